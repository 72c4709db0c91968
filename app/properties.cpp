/*
 * Decides whether the properties dialog appears, opens it at a page, and converts between node and
 * page numbers.
 */
#include "app/properties.h"

#include <algorithm>

#include "app/settingsaccess.h"
#include "platform/api/services.h"
#include "platform/api/ui.h"

// Not reversible: node 110 gives page 111, and node 111 falls through to the default and gives 111
// too.
int PageOfNode(int node) {
  switch (node) {
    case 109: return 110;
    case 110: return 111;
    case 113: return 114;
    case 114: return 115;
    case 119: return 120;
    case 120: return 121;
    case 121: return 122;
    case 122: return 123;
    case 157: return 156;
    default: return node;
  }
}

// Clamped at both ends: page -1 gives 0, and 158 or more gives 159.
int NodeIndexOfPage(int page) { return std::clamp(page + 1, 0, 159); }

bool PropertiesWouldShow(int mode) {
  if (mode == 1) return true;
  if (mode == -1) return false;
  // Modes other than 1 and -1 leave the choice to the stored setting.
  return SettingsFlag(so::kAutoQuery);
}

int CPropertiesDlg::DoModalAtPage(int page, int row, int mode) {
  if (!PropertiesWouldShow(mode)) return 1;
  // A zero mouse move wakes a sleeping monitor before the dialog shows.
  platform::monitor().wake();
  return platform::ui().properties(page, row);
}
