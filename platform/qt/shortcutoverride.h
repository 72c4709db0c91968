#pragma once
// The shortcut check that Qt gives a typed key press before its delivery, for a press the
// program hands on itself (a key held back while a command ran); and whether Qt still holds
// events of the window system that it has read but not yet handed on.

class QKeyEvent;
class QObject;

namespace platform {

// Sends the press's ShortcutOverride to `target` (where the menu bar sees Alt and its mnemonics)
// and, where no one takes the override, tries the shortcuts. True where a shortcut took the key:
// the press itself is then not to be delivered.
bool tryShortcuts(QObject* target, const QKeyEvent& press);

// Whether Qt holds events it has read from the window system (typed keys among them) and not yet
// handed on: it hands them on in a later turn of the event loop.
bool windowSystemEventsWait();

}  // namespace platform
