#include "platform/qt/shortcutoverride.h"

#include <QKeyEvent>
#include <QString>

// QtGui's own shortcut check for a key press: sends the ShortcutOverride and, where no one takes
// it, tries the shortcuts; true where a shortcut took the key. Qt has no public call for it, but
// QtGui exports it for its key simulation; it is declared here as QtTest's qtestkeyboard.h
// declares it (that header would bring QtTest into the program).
//
// Checked with Qt 6.4.2 (Debian qt6-base 6.4.2+dfsg-10). A Qt that changes its parameters or
// drops it fails the link. One that changes what it does fails
// XServerTest.KeysTypedWhileACommandRunsActAfterItUnlessASignalEndsTheProgram
// (tests/xvfb/keys_test.cpp): Alt, then Down, typed during a command open the File menu after it
// only when the held Alt press reaches the menu bar through this check.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace platform {

bool tryShortcuts(QObject* target, const QKeyEvent& press) {
  // The modifiers as the window system gave them: QKeyEvent::modifiers() flips a modifier key's
  // own bit, and an Alt press with Alt already set is no Alt press to the menu bar.
  return qt_sendShortcutOverrideEvent(target, press.timestamp(), press.key(), press.QInputEvent::modifiers(),
                                      press.text(), press.isAutoRepeat(), static_cast<ushort>(press.count()));
}

}  // namespace platform
