// The current F2/F3 operation of a window and the parameter query of the commands.

#include "app/imagewnd.h"
#include "app/properties.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "resources/resources.h"

void CImageWnd::SetCurrentOperation(int id, bool moveToFront) {
  shiftHeld = false;
  ctrlAssign = false;
  m_f2Operation = m_f3Operation = id;
  m_f2Caption = res::operationName(id);
  if (moveToFront) {
    const int n = theSettings.recentCount();
    int found = -1;
    // An id already in the list keeps its place and only recentIndex moves to it; the order
    // changes only for a new id.
    for (int i = 0; i < n; ++i) {
      if (theSettings.recentAt(i) == id) found = i;
    }
    if (found >= 0) {
      theSettings.recentIndex = found;
    } else {
      // Runs from the end so that no entry is overwritten before it is copied: 5, 6, 7 with new id
      // 9 becomes 9, 5, 6, and 7 drops out.
      for (int i = n - 1; i > 0; --i) theSettings.setRecentAt(i, theSettings.recentAt(i - 1));
      theSettings.setRecentAt(0, id);
      theSettings.recentIndex = 0;
    }
  }
  UpdateMenuAndStatus();
}

int CImageWnd::QueryParameters(int page, int row, int force) {
  // Read before the dialog, since a focus change clears ctrlAssign in OnSetFocus; result 1 puts
  // the earlier value back.
  const bool held = ctrlAssign;
  const int result = CPropertiesDlg().DoModalAtPage(page, row, force);
  ctrlAssign = result == 1 && held;
  return result;
}
