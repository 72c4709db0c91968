// Resize/Seam Carving and the key pair that marks the regions it avoids and removes: the marks
// are drawn into the image itself (the right-button stroke avoids, the middle-button stroke
// removes), and the image as it was before the marks waits in the window's parked-image file for
// the carving.

#include "app/programfolder.h"
#include "app/shellstate.h"
#include "commands/commandhelpers.h"
#include "commands/resize.h"
#include "commands/threadedframe.h"
#include "numeric/programfiles.h"
#include "platform/api/ui.h"

namespace {

constexpr int kSeamCarving = 4252;
constexpr int kDrawRegions = 4251;

const ViewCommand kRows[] = {
    {kSeamCarving, &CImageWnd::OnSeamCarving, nullptr},
    {kDrawRegions, &CImageWnd::OnDrawSeamRegions, nullptr},
};

[[maybe_unused]] const bool kRegistered = [] {
  CImageWnd::RegisterCommands(kRows, 2);
  return true;
}();

}  // namespace

void CImageWnd::OnSeamCarving() {
  if (m_top->count <= 0) return;
  auto page = [this] { return QueryParameters(81, 1, 0) == 1; };
  if (!ThreadedStepsBeforeRun(*this, kSeamCarving, kResizeBlock, kResizeBlockSize, page, &CImageWnd::OnSeamCarving))
    return;
  busyscope scope(&m_startClock, nullptr);
  // The energy map and the difference files of a two-stage carving are the folder's.
  ProgramFolderHold folder;
  if (!folder.held()) return;
  BackupForUndo();
  ResizingFlag resizing;
  const resizeparams& p = theSettings.resizeParams;
  m_top->seamCarve(p.seamCarveWidth, p.seamCarveHeight, p.seamCarveAvoidanceEnergyValue,
                   p.seamCarveRemovalEnergyValue, p.seamCarveEnergyFunctionType, p.seamCarveUpdateEnergyFunction,
                   p.seamCarveBlendingIterations, p.seamCarveUseDiagonalDerivatives,
                   p.seamCarveBlendingAvoidanceWeight, m_parkedName);
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::OnDrawSeamRegions() {
  if (m_top->count <= 0 || SpaceOf(m_top->flags) != kSpaceRgb) return;
  if (!f2Running && !f3Running) {
    // The image without marks, which the carving takes back.
    if (m_top->writeFdib(m_parkedName, true, platform::Durability::scratch)) platform::messageBox("Problem writing TEMP.FDIB!");
    SetCurrentOperation(kDrawRegions, true);
    return;
  }
  busyscope scope(&m_startClock, nullptr);
  BackupForUndo();
  if (f2Running) {
    m_top->markAvoidRegion(StrokeSelection(*this), Conditional());
  } else {
    m_top->markRemoveRegion(StrokeSelection(*this), Conditional());
  }
  RefreshAfterOperation(true, true, true);
}
