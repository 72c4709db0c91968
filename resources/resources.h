#pragma once
// The resources of Viqworks as data: the main menu (127), its accelerator table (127), the
// string table, and the command ids of the class library that the menu uses.

#include <cstdint>
#include <span>
#include <string_view>

namespace res {

// Command ids of the class library's standard commands.
enum : int {
  ID_FILE_NEW = 57600,
  ID_FILE_CLOSE = 57602,
  ID_WINDOW_ARRANGE = 57649,
  ID_WINDOW_CASCADE = 57650,
  ID_WINDOW_TILE_HORZ = 57651,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
};

// Virtual-key codes of the keys the accelerator table names.
enum : int {
  VK_CANCEL = 0x03,
  VK_RETURN = 0x0D,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_PAUSE = 0x13,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_DELETE = 0x2E,
  VK_NUMPAD0 = 0x60,
  VK_NUMPAD1 = 0x61,
  VK_NUMPAD2 = 0x62,
  VK_NUMPAD3 = 0x63,
  VK_NUMPAD4 = 0x64,
  VK_NUMPAD5 = 0x65,
  VK_NUMPAD6 = 0x66,
  VK_NUMPAD8 = 0x68,
  VK_NUMPAD9 = 0x69,
  VK_ADD = 0x6B,
  VK_SUBTRACT = 0x6D,
  VK_F1 = 0x70,
  VK_F2, VK_F3, VK_F4, VK_F5, VK_F6, VK_F7, VK_F8, VK_F9, VK_F10, VK_F11, VK_F12,
};

enum MenuKind : std::uint8_t { POPUP, ITEM, SEPARATOR };

struct MenuRow {
  int depth;         // 0: top-level popup; 1: item of it; 2: item of a sub-popup
  MenuKind kind;
  int id;            // command id of an item; 0 for popups and separators
  const char* text;  // caption; text after a tab is the key shown beside it
};

enum AccelKind : std::uint8_t { VIRTKEY, ASCII };
enum AccelMods : std::uint8_t { CTRL = 1, SHIFT = 2, ALT = 4 };

struct AccelRow {
  AccelKind kind;
  int key;   // virtual-key code, or the character of an ASCII row
  int mods;  // CTRL | SHIFT | ALT, exactly as needed (VIRTKEY rows)
  int id;
};

// The top-level popups by position in the menu bar.
enum MenuId : int {
  MenuFile, MenuCSpace, MenuBasic, MenuGeom, MenuQueue, MenuResize, MenuBlurSharpen, MenuNoise,
  MenuStacking, MenuLayer, MenuMask, MenuPaint, MenuCond, MenuOptions, MenuAutoQ, MenuProg,
  MenuWindow, MenuHelp, MenuNoOp, MenuCount
};

std::span<const MenuRow> mainMenu();
std::span<const AccelRow> mainAccelerators();

// The string table: text of an id, empty when the table has none.
std::string_view loadString(int id);

// The command of a key: the accelerator that matches a virtual key with exactly these
// modifiers, or a typed character; 0 when none.
int acceleratorFor(int virtualKey, int mods);
int acceleratorForChar(char c);

// The short name of an operation ("NoOp" for ids without one).
const char* operationName(int id);

// The caption of a command's menu item (first occurrence), empty when it has no item.
std::string_view menuCaption(int id);

}  // namespace res
