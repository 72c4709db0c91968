#include "app/commandroad.h"

#include <algorithm>
#include <cmath>

#include "app/imagewnd.h"
#include "app/properties.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "numeric/programfiles.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "resources/resources.h"

float ScaleByModifier(float x) {
  if (ctrlVariant) return x * 0.1f;
  if (shiftVariant) return x * 10.0f;
  return x;
}

float PowByModifier(float x) {
  if (ctrlVariant) return std::pow(x, 0.1f);
  if (shiftVariant) return std::pow(x, 10.0f);
  return x;
}

float PowByModifierInverse(float x) {
  if (ctrlVariant) return std::pow(x, 10.0f);
  if (shiftVariant) return std::pow(x, 0.1f);
  return x;
}

int CImageWnd::QueryParameters(int node, int row, int force) {
  bool saved = ctrlAssign;
  int result = CPropertiesDlg().DoModalAtPage(node, row, force);
  ctrlAssign = result == 1 && saved;
  return result;
}

void CImageWnd::SetCurrentOperation(int id, bool moveToFront) {
  shiftHeld = false;
  ctrlAssign = false;
  m_f2Operation = m_f3Operation = id;
  m_f2Caption = res::operationName(id);
  if (moveToFront) {
    settings& s = theSettings;
    int n = s.recentCount();
    int last = -1;
    for (int i = 0; i < n; i++)
      if (s.recentAt(i) == id) last = i;
    if (last >= 0) {
      s.recentIndex = last;
    } else if (n > 0) {
      for (int i = n - 1; i > 0; i--) s.setRecentAt(i, s.recentAt(i - 1));
      s.setRecentAt(0, id);
      s.recentIndex = 0;
    }
  }
  UpdateMenuAndStatus();
}

void CImageWnd::BackupForUndo() {
  m_undoIndex = 1;
  // The page offers 0 to 10 copies; a larger count read from a file is held to that.
  int n = std::min<std::int32_t>(theSettings.undoBackups, 10);
  if (n <= 0 || m_top->count == 0) return;
  RemoveProgramFile(NumberedFileName(kUndoFilePrefix, n, "fdib"));
  for (int k = n; k >= 2; k--) {
    RenameProgramFile(NumberedFileName(kUndoFilePrefix, k - 1, "fdib"), NumberedFileName(kUndoFilePrefix, k, "fdib"));
  }
  (void)m_top->writeFdib(NumberedFileName(kUndoFilePrefix, 1, "fdib"), true);
}

void CImageWnd::RecoverFromOutOfMemory() {
  platform::ui().message("Out of memory.", platform::kProgramName, platform::Icon::Error);
  platform::onUi([this] {
    m_topLayer.clear(false);
    m_bottomLayer.clear(false);
    m_displayA.destroy();
    m_displayB.destroy();
  });
  platform::ui().message(kTryDestroyBuffers, platform::kProgramName, platform::Icon::None);
}
