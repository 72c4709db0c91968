// The Resize menu: the target size and its page, and the resizing methods, each run on the
// window's float layer or, for a window without float planes, on its 24-bit display image.

#include "commands/resize.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "app/programfolder.h"
#include "app/shellstate.h"
#include "commands/commandhelpers.h"
#include "commands/threadedframe.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "resize/enlarge.h"

namespace {

constexpr const char* kTryScratchDisk = "\n\nTry Scratch Disk Option!";

// int(x) of a size or scale product: the fraction dropped, values beyond the int range held at
// its ends (such a size then fails to be made), NaN as 0.
std::int32_t truncated(double x) {
  if (!(x == x)) return 0;
  if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<std::int32_t>(x);
}

std::string failedToCreate(bool advise) {
  std::string text = kFailedToCreateBitmap;
  if (advise) text += kTryScratchDisk;
  return text;
}

}  // namespace

ResizingFlag::ResizingFlag() { displayBusy = true; }
ResizingFlag::~ResizingFlag() { displayBusy = false; }

void RunOnLayerOfNewSize(CImageWnd& w, int id, const std::function<void()>& work) {
  try {
    // The old display image goes first, to make room for the new planes.
    platform::onUi([&w] { w.m_topDisplay->destroy(); });
    work();
  } catch (bool) {
    w.m_top->clear(false);
    platform::onUi([&w] { w.m_topDisplay->destroy(); });
    w.InvalidateAndClearKeys();
  } catch (const std::bad_alloc& e) {
    w.RecoverFromOutOfMemory(e);
  } catch (const char* text) {
    // A scratch file that could not be written or read.
    platform::ui().message(text, CImageWnd::OperationName(id), platform::Icon::Error);
    w.RefreshAfterOperation(true, true, true);
  }
}

// ---- the target size ----

int FactorReaching(double sx, double sy) {
  int k = 2;
  while (k < sx && k < sy) ++k;
  return k;
}

int ScaledSide(int n, long long f) {
  long long side = static_cast<long long>(n) * f;
  return side > INT_MAX ? INT_MAX : side < 0 ? 0 : static_cast<int>(side);
}

int DoublingsReaching(int W, int H, int targetWidth, int targetHeight) {
  if (W <= 0 || H <= 0) return 0;
  long long w = W, h = H;
  int n = 0;
  while ((w < targetWidth || h < targetHeight) && n < 30) {
    w *= 2;
    h *= 2;
    ++n;
  }
  return n;
}

void CImageWnd::ComputeTargetSize() {
  resizeparams& p = theSettings.resizeParams;
  const double W = m_topDisplay->width(), H = m_topDisplay->height();
  if (W <= 0 || H <= 0) return;
  auto rounded = [](double x) { return truncated(x + 0.5); };
  switch (p.precedence) {
    case 1:
      p.horizontalScaleFactor = p.verticalScaleFactor = p.outputWidth / W;
      p.outputHeight = rounded(H * p.verticalScaleFactor);
      break;
    case 2:
      p.horizontalScaleFactor = p.verticalScaleFactor = p.outputHeight / H;
      p.outputWidth = rounded(W * p.horizontalScaleFactor);
      break;
    case 3:
      p.verticalScaleFactor = p.horizontalScaleFactor;
      p.outputWidth = rounded(W * p.horizontalScaleFactor);
      p.outputHeight = rounded(H * p.verticalScaleFactor);
      break;
    case 4:
      p.horizontalScaleFactor = p.verticalScaleFactor;
      p.outputWidth = rounded(W * p.horizontalScaleFactor);
      p.outputHeight = rounded(H * p.verticalScaleFactor);
      break;
    case 5:
      p.horizontalScaleFactor = p.outputWidth / W;
      p.verticalScaleFactor = p.outputHeight / H;
      break;
    case 6:
      p.outputWidth = rounded(W * p.horizontalScaleFactor);
      p.outputHeight = rounded(H * p.verticalScaleFactor);
      break;
    default:
      break;
  }
}

bool CImageWnd::QueryTargetSize() {
  int row = 0;
  switch (theSettings.resizeParams.precedence) {
    case 1: case 5: row = 1; break;
    case 2: row = 2; break;
    case 3: case 6: row = 3; break;
    case 4: row = 4; break;
    default: return false;
  }
  return QueryParameters(30, row, 0) != 1;
}

// ---- the display image held while a new one is made ----

bool HeldDisplay::replace(CImageWnd& window, int w, int h, bool throughFile, bool adviseScratch) {
  return platform::onUi([&] {
    platform::Surface24& d = *window.m_topDisplay;
    const int W = d.width(), H = d.height();
    if (throughFile) {
      try {
        bitmap24(d.topRow(), W, H).writeBit(ParkedDisplayName(), true);
      } catch (const char* text) {
        platform::ui().message(text, platform::kProgramName, platform::Icon::Error);
        return false;
      }
      d.destroy();
      bool made = d.create(w, h);
      if (made) {
        try {
          old_.readBit(ParkedDisplayName(), true);
        } catch (...) {
          made = false;
          d.destroy();
        }
      }
      if (!made) {
        platform::ui().message(failedToCreate(adviseScratch), platform::kProgramName, platform::Icon::Error);
        // The picture comes back from its parking place.
        if (!d.create(W, H) || bitmap24().readBitInto(d.topRow(), W, H, ParkedDisplayName(), true)) d.destroy();
      }
      RemoveProgramFile(ParkedDisplayName());
      return made;
    }
    try {
      old_.create(W, H).copyFromDib(d.topRow());
    } catch (const std::bad_alloc&) {
      old_.clear();
      platform::ui().message(failedToCreate(true), platform::kProgramName, platform::Icon::Error);
      return false;
    }
    d.destroy();
    if (!d.create(w, h)) {
      platform::ui().message(failedToCreate(true), platform::kProgramName, platform::Icon::Error);
      restore(window);
      return false;
    }
    return true;
  });
}

void HeldDisplay::restore(CImageWnd& window) {
  platform::onUi([&] {
    if (old_.width <= 0 || old_.height <= 0) return;
    platform::Surface24& d = *window.m_topDisplay;
    d.destroy();
    if (d.create(old_.width, old_.height)) std::memcpy(d.bits(), old_.rows[0], old_.imageSize());
  });
}

// ---- the resizing methods ----

namespace {

const resizeparams& params() { return theSettings.resizeParams; }

// What one run resizes by.
struct ResizeRun {
  double sx = 1, sy = 1;  // scales of the target size
  double ox = 0, oy = 0;  // sub-pixel offsets, as stored
  int factor = 1;         // the enlargers' factor (2^doublings for the doubling ones)
  int doublings = 0;
  bool automatic = false;  // the factor was found from the target size
  double rx = 1, ry = 1;   // what the Lanczos finish still scales by
  int height = 0;          // of the display image
  unsigned space = kSpaceRgb | 7;  // the flag word of the window's float layer (also when empty)
};

enum class When { Always, NoPlanes, FactorAutomatic, StoredScaleBelowOne };
constexpr int kSizeDialog = 0;

// A page (or the size dialog) shown before a method runs from the menu.
struct QueryStep {
  int node = kSizeDialog;
  int row = 1;
  When when = When::Always;
};

// How the enlargers' factor is given: not at all (the plain resizers take the target size), as
// an integer, or as a number of doublings; 0 in the settings finds it from the target size.
enum class Factor { None, Integer, Doublings };
// The offsets of the Lanczos finish: none, as stored, or as stored less half a residual pixel.
enum class Shift { None, Stored, HalfPixel };

struct ResizeMethod {
  int id;
  QueryStep steps[3];
  int stepCount;
  // The float operation on the top layer; true when cancelled (the enlargers throw instead).
  bool (*onLayer)(layer&, const ResizeRun&);
  // The plain resizers' weight table of n samples for the 24-bit path, or null.
  void (*weights)(matrix& table, int n, double scale, double offset) = nullptr;
  // The other 24-bit operations: the source resized into the new display pixels (sized);
  // true when cancelled (or the cancel value thrown).
  bool (*onBitmap)(bitmap24& out, const bitmap24& source, const ResizeRun&) = nullptr;
  Factor factor = Factor::None;
  std::int32_t resizeparams::*factorField = nullptr;
  // The progress run of the float path (none when null).
  float (*progressSteps)(const layer&, const ResizeRun&) = nullptr;
  bool undo = true;
  bool resizingFlag = true;
  // The display pixels always wait in the parking file while the new display image is made.
  bool parkAlways = false;
  // The Lanczos finish of the float path: with the low-memory form, or with "Use Scratch Disk".
  bool finishLowMemory = true;
  Shift floatShift = Shift::Stored;
  Shift bitmapShift = Shift::None;
};

bool scratch() { return params().useScratchDisk != 0; }
bool expand() { return params().kernelExpansionForReductions != 0; }

void boxWeights(matrix& t, int n, double s, double o) { t.boxWeights(n, s, static_cast<float>(o), expand()); }
void linearWeights(matrix& t, int n, double s, double o) { t.linearWeights(n, s, static_cast<float>(o), expand()); }
void cubicWeights(matrix& t, int n, double s, double o) {
  t.cubicWeights(params().bicubicSharpeningFactor, n, s, static_cast<float>(o), expand());
}
void lanczosWeights(matrix& t, int n, double s, double o) {
  t.lanczosWeights(params().lanczosOrder, n, s, static_cast<float>(o), expand());
}

// ---- the operations of the methods ----

int xinLiWindow() { return std::abs(params().xinLiWindowSize); }
bool xinLiCentre() { return params().xinLiCenterToHalfPixel != 0 || params().xinLiNumberOfIterations == 0; }

superrez superRez() {
  const resizeparams& p = params();
  return {p.pseudoInverseSuperRezIterations, p.pseudoInverseEdgeSharpening1, p.pseudoInverseEdgeSharpening2,
          p.pseudoInverseJaggyRemovalParameter, p.pseudoInverseEdgeSharpening};
}

bool boxOnLayer(layer& l, const ResizeRun& r) {
  return l.resizeBox(r.sx, r.sy, r.ox, r.oy, scratch(), expand());
}
bool bilinearOnLayer(layer& l, const ResizeRun& r) {
  return l.resizeBilinear(r.sx, r.sy, r.ox, r.oy, scratch(), expand(), params().optimalLinear);
}
bool bicubicOnLayer(layer& l, const ResizeRun& r) {
  return l.resizeBicubic(params().bicubicSharpeningFactor, r.sx, r.sy, r.ox, r.oy, scratch(), expand(),
                         params().optimalLinear);
}
bool lanczosOnLayer(layer& l, const ResizeRun& r) {
  return l.resizeLanczos(params().lanczosOrder, r.sx, r.sy, r.ox, r.oy, scratch(), true, expand(),
                         params().optimalLinear);
}
bool triangulationOnLayer(layer& l, const ResizeRun& r) {
  return l.resizeTriangulation(params().triangulationBlurAmountForReductions, l.guideChannel(params().dominantChannel),
                               r.sx, r.sy, r.ox, r.oy, scratch());
}
bool triangulationOnBitmap(bitmap24& out, const bitmap24& source, const ResizeRun& r) {
  StartProgress(static_cast<float>(source.height));
  return out.resizeTriangulation(source, r.ox, r.oy, false);
}

bool xinLiOnLayer(layer& l, const ResizeRun& r) {
  const resizeparams& p = params();
  l.enlargeXinLi(p.xinLiBias, xinLiWindow(), p.xinLiTaperedWindowWeight, p.xinLiNormalizationWeight,
                 p.dominantChannel, r.doublings, xinLiCentre(), p.xinLiAntialiasParameterForZhao,
                 p.xinLiZhaoModified12thOrder, p.xinLiHaloSuppression);
  return false;
}
bool xinLiOnBitmap(bitmap24& out, const bitmap24& source, const ResizeRun& r);

bool ddlOnLayer(layer& l, const ResizeRun& r) {
  const resizeparams& p = params();
  l.enlargeDdl(r.doublings, p.ddlOrder, p.ddlSigma1, p.ddlSigma2, p.ddlCenter, p.ddlHaloSuppression,
               p.ddlUseScratchDisk, p.ddlMode, false);
  return false;
}

bool pseudoInverseOnLayer(layer& l, const ResizeRun& r) {
  const resizeparams& p = params();
  if (p.pseudoInverseTestReduction) {
    l.shrinkByKernel(r.factor, p.pseudoInverseReduction, p.pseudoInverseSharpeningRadius,
                     p.pseudoInverseSharpeningAmount);
  } else {
    l.enlargePseudoInverse(r.factor, p.pseudoInverseReduction, p.field1088, p.pseudoInverseShortcut,
                           p.pseudoInverseSharpeningRadius, p.pseudoInverseSharpeningAmount, superRez());
  }
  return false;
}

bool roussosMaragosOnLayer(layer& l, const ResizeRun& r) {
  const resizeparams& p = params();
  l.enlargeRoussosMaragos(r.factor, p.roussosMaragosReduction, 5, p.roussosMaragosIterations,
                          p.roussosMaragosSecondPassIterations, p.roussosMaragosTensorSigma,
                          p.roussosMaragosSecondPassTensorSigma, p.roussosMaragosStepSize, p.roussosMaragosExponent1,
                          p.roussosMaragosExponent2, 1.0f, 1.0f, p.roussosMaragosRecalculationInterval,
                          p.roussosMaragosSharpening, p.roussosMaragosShortcut);
  return false;
}

bool xinLiOnBitmap(bitmap24& out, const bitmap24& source, const ResizeRun& r) {
  const resizeparams& p = params();
  out.enlargeXinLiInStrips(source, p.xinLiBias, xinLiWindow(), p.xinLiTaperedWindowWeight,
                           p.xinLiNormalizationWeight, p.dominantChannel, r.doublings, xinLiCentre(),
                           p.xinLiAntialiasParameterForZhao, p.xinLiZhaoModified12thOrder, p.xinLiHaloSuppression,
                           r.space, p.tileHeight);
  return false;
}
bool ddlOnBitmap(bitmap24& out, const bitmap24& source, const ResizeRun& r) {
  const resizeparams& p = params();
  out.enlargeDdlInStrips(source, r.doublings, p.ddlOrder, p.ddlSigma1, p.ddlSigma2, p.ddlCenter,
                         p.ddlHaloSuppression, p.ddlMode, p.tileHeight, r.space);
  return false;
}
bool pseudoInverseOnBitmap(bitmap24& out, const bitmap24& source, const ResizeRun& r) {
  const resizeparams& p = params();
  out.pseudoInverseInStrips(source, r.factor, p.pseudoInverseReduction, p.field1088, p.pseudoInverseShortcut,
                            p.pseudoInverseSharpeningRadius, p.pseudoInverseSharpeningAmount, superRez(),
                            p.tileHeight, r.space);
  return false;
}
bool roussosMaragosOnBitmap(bitmap24& out, const bitmap24& source, const ResizeRun& r) {
  const resizeparams& p = params();
  out.enlargeRoussosMaragosInStrips(source, r.factor, p.roussosMaragosReduction, 5, p.roussosMaragosIterations,
                                    p.roussosMaragosSecondPassIterations, p.roussosMaragosTensorSigma,
                                    p.roussosMaragosSecondPassTensorSigma, p.roussosMaragosStepSize,
                                    p.roussosMaragosExponent1, p.roussosMaragosExponent2, 1.0f, 1.0f,
                                    p.roussosMaragosRecalculationInterval, p.roussosMaragosSharpening,
                                    p.roussosMaragosShortcut, p.tileHeight, r.space);
  return false;
}

// ---- the progress runs of the float path ----

float triangulationSteps(const layer& l, const ResizeRun& r) { return static_cast<float>(3.0 * l.height * r.sy); }
float xinLiSteps(const layer&, const ResizeRun& r) {
  return static_cast<float>(3.0 * (r.factor - 1) * r.height);
}
float pseudoInverseSteps(const layer&, const ResizeRun&) {
  const resizeparams& p = params();
  const int k = p.pseudoInverseShortcut == 0 || p.pseudoInverseShortcut == 4 ? 3 : 9;
  return static_cast<float>(k * p.pseudoInverseSuperRezIterations + 9);
}
float roussosMaragosSteps(const layer&, const ResizeRun&) {
  const resizeparams& p = params();
  float n = static_cast<float>(p.roussosMaragosIterations + p.roussosMaragosSecondPassIterations);
  return p.roussosMaragosShortcut == 0 || p.roussosMaragosShortcut == 4 ? 3 * n : n;
}

constexpr QueryStep kSize{};
constexpr QueryStep kSizeWhenAutomatic{kSizeDialog, 1, When::FactorAutomatic};
constexpr QueryStep kTileHeight{20, 6, When::NoPlanes};

const ResizeMethod kMethods[] = {
    {4118, {kSize}, 1, boxOnLayer, boxWeights},
    {4007, {kSize}, 1, bilinearOnLayer, linearWeights},
    {4008, {{32, 1}, kSize}, 2, bicubicOnLayer, cubicWeights},
    {4006, {{33, 1}, kSize}, 2, lanczosOnLayer, lanczosWeights},
    {4162, {kSize, {34, 1, When::StoredScaleBelowOne}}, 2, triangulationOnLayer, nullptr, triangulationOnBitmap,
     Factor::None, nullptr, triangulationSteps},
    {4005, {{22, 1}, kSizeWhenAutomatic, kTileHeight}, 3, xinLiOnLayer, nullptr, xinLiOnBitmap, Factor::Doublings,
     &resizeparams::xinLiNumberOfIterations, xinLiSteps, false, true, true, false, Shift::HalfPixel, Shift::HalfPixel},
    {4213, {kTileHeight, {31, 1}, kSizeWhenAutomatic}, 3, ddlOnLayer, nullptr, ddlOnBitmap, Factor::Doublings,
     &resizeparams::ddlSizeIterations, nullptr, true, false, true, true, Shift::Stored, Shift::Stored},
    {4234, {{29, 1}, kSizeWhenAutomatic, kTileHeight}, 3, pseudoInverseOnLayer, nullptr, pseudoInverseOnBitmap,
     Factor::Integer, &resizeparams::pseudoInverseScale, pseudoInverseSteps},
    {4330, {{149, 1}, kSizeWhenAutomatic, kTileHeight}, 3, roussosMaragosOnLayer, nullptr, roussosMaragosOnBitmap,
     Factor::Integer, &resizeparams::roussosMaragosScale, roussosMaragosSteps},
};

const ResizeMethod& method(int id) {
  for (const ResizeMethod& m : kMethods)
    if (m.id == id) return m;
  return kMethods[0];
}

bool applies(const CImageWnd& w, const ResizeMethod& m, When when) {
  switch (when) {
    case When::Always: return true;
    case When::NoPlanes: return w.m_top->count <= 0;
    case When::FactorAutomatic: return params().*m.factorField == 0;
    case When::StoredScaleBelowOne: return params().horizontalScaleFactor < 1;
  }
  return true;
}

// The scales, offsets and factor of a run; the target size is computed unless the enlarger's
// factor is given.
ResizeRun planRun(CImageWnd& w, const ResizeMethod& m) {
  const resizeparams& p = params();
  ResizeRun r;
  const int W = w.m_topDisplay->width(), H = w.m_topDisplay->height();
  r.height = H;
  r.space = w.m_top->flags;
  const int given = m.factor == Factor::None ? 0 : p.*m.factorField;
  if (given == 0) w.ComputeTargetSize();
  r.sx = p.horizontalScaleFactor;
  r.sy = p.verticalScaleFactor;
  r.ox = p.horizontalOffset;
  r.oy = p.verticalOffset;
  if (m.factor == Factor::None) return r;
  if (given != 0) {
    r.doublings = m.factor == Factor::Doublings ? std::clamp(given, 0, 30) : 0;
    r.factor = m.factor == Factor::Doublings ? 1 << r.doublings : given;
    return r;
  }
  r.automatic = true;
  if (m.factor == Factor::Integer) {
    r.factor = FactorReaching(r.sx, r.sy);
    r.rx = r.sx / r.factor;
    r.ry = r.sy / r.factor;
  } else {
    r.doublings = DoublingsReaching(W, H, p.outputWidth, p.outputHeight);
    r.factor = 1 << r.doublings;
    r.rx = static_cast<double>(p.outputWidth) / (static_cast<double>(W) * r.factor);
    r.ry = static_cast<double>(p.outputHeight) / (static_cast<double>(H) * r.factor);
  }
  return r;
}

bool finishNeeded(const ResizeRun& r) { return r.automatic && (r.rx != 1 || r.ry != 1 || r.ox != 0 || r.oy != 0); }

void finishShift(Shift s, const ResizeRun& r, double& dx, double& dy) {
  dx = s == Shift::None ? 0 : s == Shift::Stored ? r.ox : r.ox - 0.5 * r.rx;
  dy = s == Shift::None ? 0 : s == Shift::Stored ? r.oy : r.oy - 0.5 * r.ry;
}

// The float layer resized; a cancelled run leaves the layer empty (the undo copy holds it).
void resizeLayer(CImageWnd& w, const ResizeMethod& m, const ResizeRun& r) {
  RunOnLayerOfNewSize(w, m.id, [&] {
    layer& top = *w.m_top;
    if (m.progressSteps) StartProgress(m.progressSteps(top, r));
    if (m.onLayer(top, r)) throw true;
    if (m.factor != Factor::None && finishNeeded(r)) {
      double dx, dy;
      finishShift(m.floatShift, r, dx, dy);
      const bool lowMemory = m.finishLowMemory || scratch();
      // A cancelled finish ends the run without a refresh.
      if (top.resizeLanczos(3, r.rx, r.ry, dx, dy, lowMemory, true, true, false)) return;
    }
    w.RefreshAfterOperation(true, true, true);
  });
}

// The 24-bit display image resized into a new display image: resampled through the plain
// resizers' weight tables, or by the method's own bitmap operation (the enlargers in strips),
// with the enlargers' Lanczos finish. A cancelled or failed run puts the old picture back.
void resizeDisplay(CImageWnd& w, const ResizeMethod& m, const ResizeRun& r) {
  const int W = w.m_topDisplay->width(), H = w.m_topDisplay->height();
  const bool enlarger = m.factor != Factor::None;
  HeldDisplay held;
  bool replaced = false;
  try {
    matrix columns, rows;
    int newW = params().outputWidth, newH = params().outputHeight;
    if (m.weights) {
      m.weights(columns, W, r.sx, r.ox);
      m.weights(rows, H, r.sy, r.oy);
      newW = columns.n;
      newH = rows.n;
    } else if (enlarger) {
      newW = ScaledSide(W, r.factor);
      newH = ScaledSide(H, r.factor);
    }
    // Scales that leave no pixel make nothing.
    if (newW >= 1 && newH >= 1) {
      replaced = held.replace(w, newW, newH, m.parkAlways || (!enlarger && scratch()), enlarger);
      if (replaced) {
        bitmap24 out(w.m_topDisplay->topRow(), newW, newH);
        bool cancelled = false;
        try {
          cancelled = m.weights ? out.resampleSeparable(held.pixels(), columns, rows, true, true)
                                : m.onBitmap(out, held.pixels(), r);
        } catch (bool) {
          cancelled = true;
        }
        if (cancelled) {
          held.restore(w);
        } else if (enlarger && finishNeeded(r)) {
          double dx, dy;
          finishShift(m.bitmapShift, r, dx, dy);
          w.ResizeDisplayBitmap(r.rx, r.ry, dx, dy);
        }
      }
    }
  } catch (const std::bad_alloc& e) {
    if (enlarger) {
      w.RecoverFromOutOfMemory(e);
      return;
    }
    platform::messageBox("Out of Memory");
    if (replaced) held.restore(w);
  }
  w.ReportElapsedTime(true);
  w.InvalidateAndClearKeys();
  w.UpdateMenuAndStatus();
}

void runResize(CImageWnd& w, int id, void (CImageWnd::*self)()) {
  const ResizeMethod& m = method(id);
  if (w.m_topDisplay->isNull()) return;
  auto pages = [&] {
    for (int i = 0; i < m.stepCount; ++i) {
      const QueryStep& s = m.steps[i];
      if (!applies(w, m, s.when)) continue;
      if (s.node == kSizeDialog ? w.QueryTargetSize() : w.QueryParameters(s.node, s.row, 0) != 1) return false;
    }
    return true;
  };
  if (!ThreadedStepsBeforeRun(w, m.id, kResizeBlock, kResizeBlockSize, pages, self)) return;

  busyscope scope(&w.m_startClock, nullptr);
  // The planes resized one at a time wait in the folder's numbered matrix files.
  ProgramFolderHold folder;
  if (!folder.held()) return;
  if (m.undo) w.BackupForUndo();
  std::optional<ResizingFlag> resizing;
  if (m.resizingFlag) resizing.emplace();
  const ResizeRun r = planRun(w, m);
  if (w.m_top->count > 0) {
    resizeLayer(w, m, r);
  } else {
    resizeDisplay(w, m, r);
  }
}

const ViewCommand kRows[] = {
    {4118, &CImageWnd::OnBoxNearestNeighbor, nullptr},
    {4007, &CImageWnd::OnBilinear, nullptr},
    {4008, &CImageWnd::OnBicubic, nullptr},
    {4006, &CImageWnd::OnLanczos, nullptr},
    {4162, &CImageWnd::OnTriangulation, nullptr},
    {4005, &CImageWnd::OnXinLi, nullptr},
    {4213, &CImageWnd::OnDataDependentLanczos, nullptr},
    {4234, &CImageWnd::OnPseudoInverse, nullptr},
    {4330, &CImageWnd::OnRoussosMaragos, nullptr},
};

[[maybe_unused]] const bool kRegistered = [] {
  CImageWnd::RegisterCommands(kRows, static_cast<int>(std::size(kRows)));
  return true;
}();

}  // namespace

void CImageWnd::OnBoxNearestNeighbor() { runResize(*this, 4118, &CImageWnd::OnBoxNearestNeighbor); }
void CImageWnd::OnBilinear() { runResize(*this, 4007, &CImageWnd::OnBilinear); }
void CImageWnd::OnBicubic() { runResize(*this, 4008, &CImageWnd::OnBicubic); }
void CImageWnd::OnLanczos() { runResize(*this, 4006, &CImageWnd::OnLanczos); }
void CImageWnd::OnTriangulation() { runResize(*this, 4162, &CImageWnd::OnTriangulation); }
void CImageWnd::OnXinLi() { runResize(*this, 4005, &CImageWnd::OnXinLi); }
void CImageWnd::OnDataDependentLanczos() { runResize(*this, 4213, &CImageWnd::OnDataDependentLanczos); }
void CImageWnd::OnPseudoInverse() { runResize(*this, 4234, &CImageWnd::OnPseudoInverse); }
void CImageWnd::OnRoussosMaragos() { runResize(*this, 4330, &CImageWnd::OnRoussosMaragos); }
