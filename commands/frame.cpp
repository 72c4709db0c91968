#include "commands/frame.h"

#include <cstring>
#include <new>

#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "platform/api/uithread.h"

namespace {

std::uint8_t* recordBytes() { return reinterpret_cast<std::uint8_t*>(&theSettings); }

bool runningAsProgrammed() { return f2Running || f3Running; }

// As the F2 or F3 operation: the block goes into the slot of the step being recorded, or comes
// back from the slot of the running step.
void recordOrReplayBlock(const Handler& h) {
  if (h.blockSize == 0) return;
  if (recording) {
    theSettings.recordRange(theSettings.prog.stepCount, h.blockOffset, h.blockSize);
  } else if (programRunning) {
    theSettings.replayRange(programStep, h.blockOffset, h.blockSize);
  }
}

// The run sequence: busy scope, undo copy, the operation, refresh.
void run(CImageWnd& w, const Handler& h, bool inverse, float value, bool skipAfterUndo = false) {
  layer& top = *w.m_top;
  RunContext ctx{w, top, strokeMask.words ? &strokeMask : nullptr, theSettings.conditionalOperations != 0, inverse,
                 value};
  busyscope scope(&w.m_startClock, nullptr);
  if (h.undo) w.BackupForUndo();
  if (skipAfterUndo) return;
  try {
    if (h.operation) h.operation(ctx);
  } catch (bool) {
    // Ctrl+Break: a black image (the undo copy holds the old one), then the refresh.
    if (h.cancel == CancelRule::ZeroTop) top.zero();
  } catch (const std::bad_alloc&) {
    if (h.memory != MemoryRule::Recover) throw;
    w.RecoverFromOutOfMemory();
    return;
  }
  w.RefreshAfterOperation(true, true, true);
}

bool assignedAsF2(CImageWnd& w, const Handler& h) {
  if (!ctrlAssign) return false;
  w.SetCurrentOperation(h.id, true);
  return true;
}

// The page of a handler; true when confirmed (or when the handler has none).
bool confirmed(CImageWnd& w, const Handler& h) {
  return h.node == kNoPage || w.QueryParameters(h.node, h.row, 0) == 1;
}

void runKeyPair(CImageWnd& w, const Handler& h) {
  const KeyPair& k = *h.keys;
  std::uint32_t at = h.blockOffset + k.field;
  float c;
  std::memcpy(&c, recordBytes() + at, sizeof c);
  if (runningAsProgrammed()) {
    if (recording) {
      if (k.recordFieldOnly) {
        theSettings.prog.recordBytes(theSettings.prog.stepCount, k.field, recordBytes() + at, sizeof c);
      } else {
        recordOrReplayBlock(h);
      }
    } else if (programRunning) {
      // Only the value is taken from the step; the settings keep theirs.
      theSettings.prog.replayBytes(programStep, k.field, &c, sizeof c);
    }
  }
  if ((k.skip == KeySkip::ZeroValue && c == 0) || (k.skip == KeySkip::NonPositiveValue && !(c > 0))) return;
  if (f2Running) {
    run(w, h, false, k.forward(c));
  } else if (f3Running) {
    if (k.skip == KeySkip::InverseOfOne && k.forward(c) == 1) return;
    run(w, h, true, k.inverse(c), k.skip == KeySkip::InverseOfZeroAfterUndo && c == 0);
  } else {
    // From the menu the command only becomes the F2 operation.
    ctrlAssign = false;
    if (w.QueryParameters(h.node, 1, 0) == 1) w.SetCurrentOperation(h.id, true);
  }
}

}  // namespace

bool TopHasPixels(CImageWnd& w) { return w.m_top->count != 0; }

void RunFramed(CImageWnd& w, const Handler& h) {
  if (!(h.ready ? h.ready(w) : TopHasPixels(w))) return;
  switch (h.shape) {
    case Shape::RunAfterPage:
    case Shape::Threaded:
      if (runningAsProgrammed()) {
        recordOrReplayBlock(h);
        run(w, h, f3Running, 0);
        return;
      }
      // The second call, on the worker thread.
      if (h.shape == Shape::Threaded && workerBusy) break;
      if (!confirmed(w, h) || assignedAsF2(w, h)) return;
      if (h.shape == Shape::Threaded && runInWorker) {
        w.RunInWorkerThread([&w, h] { RunFramed(w, h); });
        return;
      }
      break;
    case Shape::KeyPair:
      runKeyPair(w, h);
      return;
    case Shape::Immediate:
      if (assignedAsF2(w, h)) return;
      break;
    case Shape::KeyOnly:
      if (f2Running || (f3Running && h.runsAsF3)) {
        recordOrReplayBlock(h);
        run(w, h, f3Running, 0);
      } else if (!f3Running) {
        ctrlAssign = false;
        if (confirmed(w, h)) w.SetCurrentOperation(h.id, true);
      }
      return;
    case Shape::MaskEdit: {
      if (assignedAsF2(w, h)) return;
      RunContext ctx{w, *w.m_top, nullptr, theSettings.conditionalOperations != 0, false, 0};
      if (h.operation) h.operation(ctx);
      w.InvalidateAndClearKeys();
      return;
    }
    case Shape::ViewRoll: {
      busyscope scope(&w.m_startClock, nullptr);
      RunContext ctx{w, *w.m_top, nullptr, theSettings.conditionalOperations != 0, false, 0};
      if (h.operation) h.operation(ctx);
      platform::onUi([&w] { CImageWnd::RenderInto(*w.m_top, *w.m_topDisplay); });
      w.InvalidateAndClearKeys();
      return;
    }
  }
  run(w, h, false, 0);
}
