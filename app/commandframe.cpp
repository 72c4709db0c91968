// The frame of the operation commands, and the few window functions of this kind that the
// shell itself owns.

#include "app/commandframe.h"

#include "app/commandroad.h"
#include "app/imagewnd.h"
#include "app/mainframe.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"

void CImageWnd::RunOperation(const OperationSpec& op) {
  if (m_top->count <= 0) return;
  if (op.ready && !op.ready(*this)) return;
  const bool asKey = f2Running || f3Running;
  if (f3Running && op.f3 == OperationSpec::F3Form::None) return;

  if (asKey) {
    // The program step's parameter block: recorded into the step being recorded, or taken
    // from the step being run.
    if (op.blockSize > 0) {
      if (recording) {
        theSettings.recordRange(theSettings.prog.stepCount, op.blockOffset, op.blockSize);
      } else if (programRunning) {
        theSettings.replayRange(programStep, op.blockOffset, op.blockSize);
      }
    }
  } else if (!workerBusy) {
    if (op.kind == OperationSpec::Kind::SetF2) {
      ctrlAssign = false;
      if (op.page != OperationSpec::kNoPage && QueryParameters(op.page, op.row, 0) != 1) return;
      SetCurrentOperation(op.id, true);
      return;
    }
    if (op.page != OperationSpec::kNoPage && QueryParameters(op.page, op.row, 0) != 1) return;
    if (ctrlAssign) {
      SetCurrentOperation(op.id, true);
      return;
    }
    if (op.isLong && runInWorker) {
      RunInWorkerThread([this, &op] { RunOperation(op); });
      return;
    }
  }

  OperationContext ctx;
  // The paint stroke's region, when one of this image's size is being painted.
  bool stroke = strokeMask.words != 0 && strokeMask.width == m_top->width && strokeMask.height == m_top->height;
  ctx.selection = stroke ? &strokeMask : nullptr;
  ctx.conditional = theSettings.conditionalOperations != 0;
  ctx.inverse = f3Running && op.f3 == OperationSpec::F3Form::Inverse;
  {
    busyscope scope(&m_startClock, nullptr);
    if (op.undo) BackupForUndo();
    try {
      if (op.run) op.run(*this, ctx);
    } catch (bool) {
      // Ctrl+Break: what was done stays and the window is refreshed.
    }
    RefreshAfterOperation(true, true, true);
  }
}

// ---- Noise/Destroy PCA Matrices ----

namespace {

const OperationSpec kDestroyPcaMatrices = [] {
  OperationSpec op;
  op.id = 4352;
  op.blockOffset = offsetof(settings, noiseParams);
  op.blockSize = sizeof(noiseparams);
  op.isLong = true;
  op.f3 = OperationSpec::F3Form::SameAsF2;
  op.ready = [](CImageWnd& w) { return w.HasPcaMatrices(); };
  op.run = [](CImageWnd& w, const OperationContext&) { w.FreePcaMatrices(); };
  return op;
}();

}  // namespace

void CImageWnd::OnDestroyPcaMatrices() { RunOperation(kDestroyPcaMatrices); }

// ---- net training progress ----

void TrainingProgressCallback(int i, int n, float nu, float error, std::string& text) {
  text = FormatText(" %d of %d, (nu = %f)  %e", i + 1, n, static_cast<double>(nu), static_cast<double>(error));
  std::string shown = text;
  platform::postUi([shown] {
    if (theMainFrame && theMainFrame->host()) {
      theMainFrame->host()->setPaneText(4, shown);
      theMainFrame->host()->invalidateStatusBar();
    }
  });
}
