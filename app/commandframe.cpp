// The frame of the operation commands, and the few window functions of this kind that the
// shell itself owns.

#include "app/commandframe.h"

#include <cstring>
#include <new>

#include "app/commandroad.h"
#include "app/imagewnd.h"
#include "app/mainframe.h"
#include "app/settingsaccess.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"

namespace {

float fieldValue(std::size_t offset) {
  float v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&theSettings) + offset, sizeof v);
  return v;
}

// The commands that change only a mask or the view: no block, no page, no undo copy.
void runMaskOrViewOperation(CImageWnd& w, const OperationSpec& op) {
  OperationContext ctx;
  ctx.conditional = theSettings.conditionalOperations != 0;
  if (op.kind == OperationSpec::Kind::MaskEdit) {
    if (ctrlAssign) {
      w.SetCurrentOperation(op.id, true);
      return;
    }
    if (op.run) op.run(w, ctx);
  } else {
    busyscope scope(&w.m_startClock, nullptr);
    if (op.run) op.run(w, ctx);
    platform::onUi([&w] { CImageWnd::RenderInto(*w.m_top, *w.m_topDisplay); });
  }
  w.InvalidateAndClearKeys();
}

}  // namespace

void CImageWnd::RunOperation(const OperationSpec& op) {
  if (op.needsPlanes && m_top->count <= 0) return;
  if (op.ready && !op.ready(*this)) return;
  if (op.kind == OperationSpec::Kind::MaskEdit || op.kind == OperationSpec::Kind::ViewRoll) {
    runMaskOrViewOperation(*this, op);
    return;
  }
  // F3 of a command that runs as F2 only is handled as if it had been chosen from the menu.
  const bool asKey = f2Running || (f3Running && op.f3 != OperationSpec::F3Form::MenuPath);
  if (f3Running && op.f3 == OperationSpec::F3Form::None) return;
  const KeyPair* keys = op.keys;
  float c = keys ? fieldValue(op.blockOffset + keys->field) : 0;

  if (asKey) {
    // The program step's parameter block: recorded into the step being recorded, or taken
    // from the step being run (a key pair takes only its value, into c).
    program& prog = theSettings.prog;
    if (recording) {
      if (keys && keys->recordFieldOnly) {
        prog.recordValue(prog.stepCount, keys->field, c);
      } else if (op.blockSize > 0) {
        theSettings.recordRange(prog.stepCount, op.blockOffset, op.blockSize);
      }
    } else if (programRunning) {
      if (keys) {
        prog.replayValue(programStep, keys->field, c);
        if (keys->keepReplayed) SettingsSet(op.blockOffset + keys->field, c);
      } else if (op.blockSize > 0) {
        theSettings.replayRange(programStep, op.blockOffset, op.blockSize);
      }
    }
  }
  if (keys && ((keys->skip == KeySkip::ZeroValue && c == 0) || (keys->skip == KeySkip::NonPositiveValue && !(c > 0)))) {
    return;
  }
  if (!asKey && op.kind == OperationSpec::Kind::SetF2) {
    ctrlAssign = false;
    if (op.page != OperationSpec::kNoPage && QueryParameters(op.page, op.row, 0) != 1) return;
    if (op.moreQuery && !op.moreQuery(*this)) return;
    SetCurrentOperation(op.id, true);
    return;
  }
  if (!asKey && !workerBusy) {
    if (op.page != OperationSpec::kNoPage && QueryParameters(op.page, op.row, 0) != 1) return;
    if (op.moreQuery && !op.moreQuery(*this)) return;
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
  bool nothingAfterUndo = false;
  if (keys) {
    if (ctx.inverse && keys->skip == KeySkip::InverseOfOne && keys->forward(c) == 1) return;
    nothingAfterUndo = ctx.inverse && keys->skip == KeySkip::InverseOfZeroAfterUndo && c == 0;
    ctx.value = ctx.inverse ? keys->inverse(c) : keys->forward(c);
  }
  if (op.beforeRun && !op.beforeRun(*this)) return;
  {
    busyscope scope(&m_startClock, nullptr);
    if (op.undo) BackupForUndo();
    if (nothingAfterUndo) return;
    try {
      if (op.run) op.run(*this, ctx);
    } catch (bool) {
      // Ctrl+Break: a black image, whose undo copy holds the image as it was; then the refresh.
      if (!op.keepPlanesOnCancel) BlackenAfterCancel();
    } catch (const std::bad_alloc& e) {
      if (!op.recoverFromOutOfMemory) throw;
      RecoverFromOutOfMemory(e);
      return;
    }
    if (ctx.refresh) {
      RefreshAfterOperation(true, true, true);
    } else {
      platform::onUi([this] { FitMaskToPlanes(); });
    }
  }
}

void CImageWnd::FitMaskToPlanes() {
  KeepLayerWhole();
  layer& top = *m_top;
  bitmask& mask = top.mask;
  if (!top.hasMask() || (mask.width == top.width && mask.height == top.height)) return;
  if (top.count > 0 && mask.count > 0) {
    try {
      mask.resample(static_cast<double>(top.width) / mask.width, static_cast<double>(top.height) / mask.height, 0,
                    0);
    } catch (const std::bad_alloc&) {
      // No room for the resampled selection: none rather than one of another size.
    }
  }
  if (mask.width != top.width || mask.height != top.height) top.freeMask();
}

void CImageWnd::RefreshAfterFailure() {
  try {
    RefreshAfterOperation(false, true, true);
  } catch (...) {
    // No room even for that: the writers leave out a mask that does not fit and refuse planes of
    // different sizes.
  }
}

// ---- state of the operation commands held for the whole program ----

matrix CImageWnd::s_texture[layer::kTextureMatrices];
bool CImageWnd::s_contourletFiles = false;
void (*CImageWnd::s_dragCurveControl)(CImageWnd& w, int x, int y) = nullptr;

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
