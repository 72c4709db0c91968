// Resize/Pseudo LAD: enlargement by an integer factor refined by least absolute deviations, in
// Viqworks or by Viqworker, on the float layer or on the 24-bit display image of a window
// without float planes; a factor taken from the target size is finished by Lanczos-3 to the
// target.

#include <cmath>
#include <new>

#include "app/programfolder.h"
#include "app/shellstate.h"
#include "commands/commandhelpers.h"
#include "commands/resize.h"
#include "commands/threadedframe.h"
#include "commands/viqworker.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "worker/joblines.h"

namespace {

constexpr int kPseudoLad = 4212;
constexpr int kLargestFactor = 10;
const char* const kFactorRange = "Enlargement Factor Must be Between 2 and 10!";

const resizeparams& params() { return theSettings.resizeParams; }

// The job's values in the order of the Pseudo-LAD line.
PseudoLadValues pseudoLadValues(int f) {
  const resizeparams& p = params();
  PseudoLadValues v;
  v.factor = f;
  v.reduction = p.pseudoLadReduction;
  v.edgeSmoothing = p.pseudoLadEdgeSmoothingParameter;
  v.edgeSharpening = p.pseudoLadEdgeSharpeningParameter;
  v.huberMin = p.pseudoLadHuberParameterMin;
  v.huberMax = p.pseudoLadHuberParameterMax;
  v.p8 = p.field1208;
  v.p9 = p.pseudoLadExperimentalParameter1;
  v.p10 = p.field1216;
  v.p11 = p.pseudoLadExperimentalParameter2;
  v.exponentMin = p.pseudoLadVariableExponentMin;
  v.exponentMax = p.pseudoLadVariableExponentMax;
  v.innerIterations = p.pseudoLadInnerIterations;
  v.outerIterations = p.pseudoLadOuterIterations;
  v.tensorSigma = p.pseudoLadTensorSigma;
  v.cheapTrick = p.pseudoLadCheapTrickAmount;
  v.colourOption = p.pseudoLadShortcut;
  v.method = p.pseudoLadMode;
  v.keepEdgeMask = p.pseudoLadShowEdgeMask != 0;
  v.edgeThreshold = p.pseudoLadEdgeDetectorParameter;
  v.threads = p.pseudoLadNumberOfThreads;
  return v;
}

// Progress steps of an enlargement of `strips` strips: the refinement's steps per plane, three
// planes unless only the luminance is refined, the alpha plane of an RGBA layer, twice with the
// cheap trick.
float progressSteps(const PseudoLadValues& v, bool rgba, double strips) {
  const double perPlane = static_cast<double>(v.innerIterations) * v.outerIterations;
  double n = perPlane * strips;
  if (v.colourOption == 0 || v.colourOption == 4) n *= 3;
  if (rgba) n += perPlane;
  if (v.cheapTrick != 0 && v.method != -1) n *= 2;
  return static_cast<float>(n);
}

// The worker's mode: the float image or the 24-bit one, on one thread or several.
int workerMode(const PseudoLadValues& v, bool bitmap) {
  if (bitmap) return v.threads > 1 ? 4 : 5;
  return v.threads > 1 ? 1 : 0;
}

// The float layer enlarged by Viqworker. False when the job was not started, the wait was ended
// by Ctrl+Break or Viqworker ended without its result (the layer then is as it was).
bool enlargeByWorker(CImageWnd& w, const PseudoLadValues& v) {
  layer& top = *w.m_top;
  RemoveProgramFiles({"output.fdib"});
  std::vector<std::string> arguments = JobArguments(workerMode(v, false), v);
  WriteWorkerInput(top);
  const WorkerJob job = StartViqworker(arguments);
  w.QueueToRgb();
  bool done = WaitForWorker(job, [&top] { return !top.readFdib("output.fdib", true); },
                            {"input.fdib", "output.fdib"}) == WorkerWait::Result;
  w.m_bottom->toColorSpace(top.flags);
  w.QueueFromRgb();
  return done;
}

void enlargeInProcess(layer& top, const PseudoLadValues& v) {
  // The refinement's scratch planes are deleted however the enlargement ends.
  struct Scratch {
    ~Scratch() { DeleteProgramFiles("*.mat"); }
  } scratch;
  top.enlargePseudoLad(v.factor, v.reduction, v.edgeSmoothing, v.edgeSharpening, v.huberMin, v.huberMax, v.p8, v.p9,
                       v.p10, v.p11, v.exponentMin, v.exponentMax, v.innerIterations, v.outerIterations,
                       v.tensorSigma, v.cheapTrick, v.colourOption, v.method, v.keepEdgeMask, v.edgeThreshold);
}

// What the target size leaves for the Lanczos-3 finish after the integer factor.
struct Finish {
  bool needed = false;
  double rx = 1, ry = 1;
};

void enlargeLayer(CImageWnd& w, const PseudoLadValues& v, const Finish& finish) {
  RunOnLayerOfNewSize(w, kPseudoLad, [&] {
    layer& top = *w.m_top;
    StartProgress(progressSteps(v, SpaceOf(top.flags) == kSpaceRgba, 1));
    if (params().pseudoLadUseViqworker) {
      // An abandoned or unstarted job leaves the image as it was: no finish.
      if (!enlargeByWorker(w, v)) {
        w.RefreshAfterOperation(true, true, true);
        return;
      }
    } else {
      enlargeInProcess(top, v);
    }
    // A cancelled finish ends the run without a refresh.
    if (finish.needed && top.resizeLanczos(3, finish.rx, finish.ry, params().horizontalOffset,
                                           params().verticalOffset, true, true, true, false)) {
      return;
    }
    w.RefreshAfterOperation(true, true, true);
  });
}

// The 24-bit display image enlarged by Viqworker into the new display image; false (the old
// picture put back) when the job was not started, its wait was ended or it ended without its
// result.
bool enlargeDisplayByWorker(CImageWnd& w, const PseudoLadValues& v, HeldDisplay& held) {
  platform::Surface24& d = *w.m_topDisplay;
  const int W = d.width(), H = d.height();
  RemoveProgramFiles({"output.bit"});
  std::vector<std::string> arguments = JobArguments(workerMode(v, true), v);
  try {
    platform::onUi([&] { bitmap24(d.topRow(), W, H).writeBit("input.bit", true); });
  } catch (const char* text) {
    platform::ui().message(text, CImageWnd::OperationName(kPseudoLad), platform::Icon::Error);
    return false;
  }
  const int fW = ScaledSide(W, v.factor), fH = ScaledSide(H, v.factor);
  if (!held.replace(w, fW, fH, false, true)) {
    RemoveProgramFiles({"input.bit"});
    return false;
  }
  platform::onUi([&d] { FillBgr24(d.topRow(), d.width(), d.height(), 0); });
  const WorkerJob job = StartViqworker(arguments);
  bool done = WaitForWorker(job, [&] {
                return platform::onUi(
                    [&] { return !bitmap24().readBitInto(d.topRow(), fW, fH, "output.bit", true); });
              }, {"input.bit", "output.bit"}) == WorkerWait::Result;
  if (!done) held.restore(w);
  return done;
}

bool enlargeDisplayInProcess(CImageWnd& w, const PseudoLadValues& v, HeldDisplay& held) {
  platform::Surface24& d = *w.m_topDisplay;
  const int W = d.width(), H = d.height();
  int strip = params().tileHeight;
  if (strip < 1 || strip > H) strip = H;
  StartProgress(progressSteps(v, false, std::ceil(static_cast<double>(H) / strip)));
  if (!held.replace(w, ScaledSide(W, v.factor), ScaledSide(H, v.factor), false, true)) return false;
  try {
    bitmap24 out(d.topRow(), d.width(), d.height());
    out.enlargePseudoLadInStrips(held.pixels(), v.factor, v.reduction, v.edgeSmoothing, v.edgeSharpening, v.huberMin,
                                 v.huberMax, v.p8, v.p9, v.p10, v.p11, v.exponentMin, v.exponentMax,
                                 v.innerIterations, v.outerIterations, v.tensorSigma, v.cheapTrick, v.colourOption,
                                 v.method, v.keepEdgeMask, v.edgeThreshold, params().tileHeight, w.m_top->flags);
  } catch (bool) {
    // Ctrl+Break: the picture from before the command.
    held.restore(w);
    return false;
  }
  return true;
}

void enlargeDisplay(CImageWnd& w, const PseudoLadValues& v, const Finish& finish) {
  HeldDisplay held;
  try {
    bool done = params().pseudoLadUseViqworker ? enlargeDisplayByWorker(w, v, held)
                                               : enlargeDisplayInProcess(w, v, held);
    if (done && finish.needed) w.ResizeDisplayBitmap(finish.rx, finish.ry, 0, 0);
  } catch (const std::bad_alloc& e) {
    w.RecoverFromOutOfMemory(e);
    return;
  }
  w.ReportElapsedTime(true);
  w.InvalidateAndClearKeys();
  w.UpdateMenuAndStatus();
}

const ViewCommand kRows[] = {{kPseudoLad, &CImageWnd::OnPseudoLad, nullptr}};

[[maybe_unused]] const bool kRegistered = [] {
  CImageWnd::RegisterCommands(kRows, 1);
  return true;
}();

}  // namespace

void CImageWnd::OnPseudoLad() {
  if (m_topDisplay->isNull()) return;
  const resizeparams& p = params();
  // The page, the size page when the factor comes from the target size, and the strip height
  // for an enlargement in Viqworks without float planes.
  auto pages = [&] {
    if (QueryParameters(25, 1, 0) != 1) return false;
    if (p.pseudoLadScale == 0 && QueryTargetSize()) return false;
    return m_top->count > 0 || p.pseudoLadUseViqworker || QueryParameters(20, 6, 0) == 1;
  };
  if (!ThreadedStepsBeforeRun(*this, kPseudoLad, kResizeBlock, kResizeBlockSize, pages, &CImageWnd::OnPseudoLad))
    return;

  int f = p.pseudoLadScale;
  Finish finish;
  if (f == 0) {
    ComputeTargetSize();
    f = FactorReaching(p.horizontalScaleFactor, p.verticalScaleFactor);
    finish.rx = p.horizontalScaleFactor / f;
    finish.ry = p.verticalScaleFactor / f;
    finish.needed = finish.rx != 1 || finish.ry != 1 || p.horizontalOffset != 0 || p.verticalOffset != 0;
  }
  // The enlargement knows the factors 2 to 10: another one is reported and changes nothing.
  if (f < 2 || f > kLargestFactor) {
    platform::ui().message(kFactorRange, OperationName(kPseudoLad), platform::Icon::Error);
    return;
  }
  busyscope scope(&m_startClock, nullptr);
  // Viqworker's exchange files and the enlargement's working files are the folder's.
  ProgramFolderHold folder;
  if (!folder.held()) return;
  BackupForUndo();
  ResizingFlag resizing;
  const PseudoLadValues v = pseudoLadValues(f);
  if (m_top->count > 0) {
    enlargeLayer(*this, v, finish);
  } else {
    enlargeDisplay(*this, v, finish);
  }
}
