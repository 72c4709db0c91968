/*
 * Expands the .inc row lists into constant tables at compile time and answers each lookup by
 * scanning from the top, so the earliest matching row wins. No set-up call is needed, and returned
 * spans, views and names stay valid for the whole run.
 */
#include "resources/resources.h"

namespace res {

namespace {

constexpr MenuRow kMainMenu[] = {
#define MENU(depth, kind, id, text) {depth, kind, id, text},
#include "resources/menu_main.inc"
#undef MENU
};

constexpr AccelRow kMainAccelerators[] = {
#define ACCEL(kind, key, mods, id) {kind, key, mods, id},
#include "resources/accel_main.inc"
#undef ACCEL
};

struct StringRow {
  int id;
  const char* text;
};

constexpr StringRow kStrings[] = {
#define STR(id, text) {id, text},
#include "resources/strings.inc"
#undef STR
};

struct NameRow {
  int id;
  const char* name;
};

constexpr NameRow kOperationNames[] = {
#define OPNAME(id, name) {id, name},
#include "resources/operation_names.inc"
#undef OPNAME
};

constexpr int countTopLevel() {
  int n = 0;
  for (const auto& row : kMainMenu) n += row.depth == 0 ? 1 : 0;
  return n;
}
// Compares only the number of depth 0 rows with MenuId; their order must be kept in step by hand.
static_assert(countTopLevel() == MenuCount, "the menu bar has 19 popups");

}  // namespace

std::span<const MenuRow> mainMenu() { return kMainMenu; }
std::span<const AccelRow> mainAccelerators() { return kMainAccelerators; }

std::string_view loadString(int id) {
  for (const auto& row : kStrings) {
    if (row.id == id) return row.text;
  }
  return {};
}

int acceleratorFor(int virtualKey, int mods) {
  for (const auto& a : kMainAccelerators) {
    // Modifiers must be equal as a whole: CTRL | SHIFT is 3 and does not match a row holding CTRL
    // alone, 1.
    if (a.kind == VIRTKEY && a.key == virtualKey && a.mods == mods) return a.id;
  }
  return 0;
}

int acceleratorForChar(char c) {
  for (const auto& a : kMainAccelerators) {
    if (a.kind == ASCII && a.key == c) return a.id;
  }
  return 0;
}

const char* operationName(int id) {
  for (const auto& row : kOperationNames) {
    if (row.id == id) return row.name;
  }
  return "NoOp";
}

std::string_view menuCaption(int id) {
  for (const auto& row : kMainMenu) {
    // Popups and separators carry id 0, so without the kind test id 0 would find one of them.
    if (row.kind == ITEM && row.id == id) return row.text;
  }
  return {};
}

}  // namespace res
