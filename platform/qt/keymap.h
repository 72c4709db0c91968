#pragma once
// Turns a Qt key event into the virtual-key code and Ctrl/Shift/Alt modifiers of the
// accelerator table, and recognises the Ctrl+Break chord.

class QKeyEvent;

namespace platform {

struct VirtualKey {
  int vk = 0;    // 0: no virtual key for this event
  int mods = 0;  // res::CTRL | res::SHIFT | res::ALT
};

VirtualKey virtualKeyOf(const QKeyEvent& e);

// Ctrl together with Pause, Break (X11 keysym 0xff6b) or Cancel.
bool isBreakChord(const QKeyEvent& e);

}  // namespace platform
