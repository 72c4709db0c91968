#include "platform/qt/keymap.h"

#include <QKeyEvent>

#include "resources/resources.h"

namespace platform {

namespace {

// The number row by key position (X11 key codes 10 to 19: the keys 1 to 9 and 0 of a US
// keyboard). The row acts as the digits with and without Shift whatever symbols the layout
// puts on it: on a French keyboard the unshifted keys type "&", "(" and the like, on a German
// one Shift+8 types "(". With AltGr the row types other symbols ("#", "{", "@") and is no
// digit key.
int digitAtPosition(quint32 scan) {
  if (scan >= 10 && scan <= 18) return '1' + static_cast<int>(scan - 10);
  if (scan == 19) return '0';
  return 0;
}

}  // namespace

VirtualKey virtualKeyOf(const QKeyEvent& e) {
  VirtualKey v;
  Qt::KeyboardModifiers m = e.modifiers();
  if (m & Qt::ControlModifier) v.mods |= res::CTRL;
  if (m & Qt::ShiftModifier) v.mods |= res::SHIFT;
  if (m & Qt::AltModifier) v.mods |= res::ALT;
  int key = e.key();
  if (m & Qt::KeypadModifier) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
      v.vk = res::VK_NUMPAD0 + (key - Qt::Key_0);
      return v;
    }
    if (key == Qt::Key_Plus) { v.vk = res::VK_ADD; return v; }
    if (key == Qt::Key_Minus) { v.vk = res::VK_SUBTRACT; return v; }
    if (key == Qt::Key_Enter) { v.vk = res::VK_RETURN; return v; }
  }
  const quint32 scan = e.nativeScanCode();
  if (int d = digitAtPosition(scan)) {
    if (!(m & Qt::GroupSwitchModifier)) v.vk = d;
    return v;
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    v.vk = 'A' + (key - Qt::Key_A);
    return v;
  }
  // A key event made inside the program has no key position: its digit is the one it names.
  // A key elsewhere on the keyboard that types a digit or a symbol of the number row is no
  // digit key.
  if (scan == 0 && key >= Qt::Key_0 && key <= Qt::Key_9) {
    v.vk = '0' + (key - Qt::Key_0);
    return v;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
    v.vk = res::VK_F1 + (key - Qt::Key_F1);
    return v;
  }
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: v.vk = res::VK_RETURN; break;
    case Qt::Key_Escape: v.vk = res::VK_ESCAPE; break;
    case Qt::Key_Space: v.vk = res::VK_SPACE; break;
    case Qt::Key_Home: v.vk = res::VK_HOME; break;
    case Qt::Key_Left: v.vk = res::VK_LEFT; break;
    case Qt::Key_Right: v.vk = res::VK_RIGHT; break;
    case Qt::Key_Up: v.vk = res::VK_UP; break;
    case Qt::Key_Down: v.vk = res::VK_DOWN; break;
    case Qt::Key_Delete: v.vk = res::VK_DELETE; break;
    case Qt::Key_Pause: v.vk = res::VK_PAUSE; break;
    case Qt::Key_Cancel: v.vk = res::VK_CANCEL; break;
    case Qt::Key_Shift: v.vk = res::VK_SHIFT; break;
    case Qt::Key_Control: v.vk = res::VK_CONTROL; break;
    default: break;
  }
  return v;
}

bool isBreakChord(const QKeyEvent& e) {
  if (!(e.modifiers() & Qt::ControlModifier)) return false;
  return e.key() == Qt::Key_Pause || e.key() == Qt::Key_Cancel || e.nativeVirtualKey() == 0xff6b ||
         e.nativeVirtualKey() == 0xff13;
}

}  // namespace platform
