#pragma once
// The shortcut check that Qt gives a typed key press before its delivery, for a press the
// program hands on itself (a key held back while a command ran).

class QKeyEvent;
class QObject;

namespace platform {

// Sends the press's ShortcutOverride to `target` (where the menu bar sees Alt and its mnemonics)
// and, where no one takes the override, tries the shortcuts. True where a shortcut took the key:
// the press itself is then not to be delivered.
bool tryShortcuts(QObject* target, const QKeyEvent& press);

}  // namespace platform
