// The Resize menu: the target size and its page, and the resizing methods, each run on the
// window's float layer or, for a window without float planes, on its 24-bit display image.

#include "commands/resize.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "app/shellstate.h"
#include "commands/commandhelpers.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"

namespace {

constexpr const char* kParkingFile = "cimage.temp";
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
        bitmap24(d.topRow(), W, H).writeBit(kParkingFile, true);
      } catch (const char* text) {
        platform::ui().message(text, platform::kProgramName, platform::Icon::Error);
        return false;
      }
      d.destroy();
      bool made = d.create(w, h);
      if (made) {
        try {
          old_.readBit(kParkingFile, true);
        } catch (...) {
          made = false;
          d.destroy();
        }
      }
      if (!made) {
        platform::ui().message(failedToCreate(adviseScratch), platform::kProgramName, platform::Icon::Error);
        // The picture comes back from its parking place.
        if (!d.create(W, H) || bitmap24().readBitInto(d.topRow(), W, H, kParkingFile, true)) d.destroy();
      }
      RemoveProgramFile(kParkingFile);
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

// What one run resizes by.
struct ResizeRun {
  double sx = 1, sy = 1;  // scales of the plain resizers (the target size)
  double ox = 0, oy = 0;  // sub-pixel offsets, as stored
};

enum class When { Always, NoPlanes, StoredScaleBelowOne };
constexpr int kSizeDialog = 0;

// A page (or the size dialog) shown before a method runs from the menu.
struct QueryStep {
  int node = kSizeDialog;
  int row = 1;
  When when = When::Always;
};

struct ResizeMethod {
  int id;
  QueryStep steps[2];
  int stepCount;
  // The float operation on the top layer; true when cancelled.
  bool (*onLayer)(layer&, const ResizeRun&);
  // The weight table of n samples for the 24-bit path.
  void (*weights)(matrix& table, int n, double scale, double offset);
};

const resizeparams& params() { return theSettings.resizeParams; }

void boxWeights(matrix& t, int n, double s, double o) {
  t.boxWeights(n, s, static_cast<float>(o), params().kernelExpansionForReductions != 0);
}
void linearWeights(matrix& t, int n, double s, double o) {
  t.linearWeights(n, s, static_cast<float>(o), params().kernelExpansionForReductions != 0);
}
void cubicWeights(matrix& t, int n, double s, double o) {
  t.cubicWeights(params().bicubicSharpeningFactor, n, s, static_cast<float>(o),
                 params().kernelExpansionForReductions != 0);
}
void lanczosWeights(matrix& t, int n, double s, double o) {
  t.lanczosWeights(params().lanczosOrder, n, s, static_cast<float>(o), params().kernelExpansionForReductions != 0);
}

const ResizeMethod kMethods[] = {
    {4118, {{}}, 1,
     [](layer& l, const ResizeRun& r) {
       const resizeparams& p = params();
       return l.resizeBox(r.sx, r.sy, r.ox, r.oy, p.useScratchDisk, p.kernelExpansionForReductions);
     },
     boxWeights},
    {4007, {{}}, 1,
     [](layer& l, const ResizeRun& r) {
       const resizeparams& p = params();
       return l.resizeBilinear(r.sx, r.sy, r.ox, r.oy, p.useScratchDisk, p.kernelExpansionForReductions,
                               p.optimalLinear);
     },
     linearWeights},
    {4008, {{32, 1}, {}}, 2,
     [](layer& l, const ResizeRun& r) {
       const resizeparams& p = params();
       return l.resizeBicubic(p.bicubicSharpeningFactor, r.sx, r.sy, r.ox, r.oy, p.useScratchDisk,
                              p.kernelExpansionForReductions, p.optimalLinear);
     },
     cubicWeights},
    {4006, {{33, 1}, {}}, 2,
     [](layer& l, const ResizeRun& r) {
       const resizeparams& p = params();
       return l.resizeLanczos(p.lanczosOrder, r.sx, r.sy, r.ox, r.oy, p.useScratchDisk, true,
                              p.kernelExpansionForReductions, p.optimalLinear);
     },
     lanczosWeights},
};

const ResizeMethod& method(int id) {
  for (const ResizeMethod& m : kMethods)
    if (m.id == id) return m;
  return kMethods[0];
}

bool applies(const CImageWnd& w, When when) {
  switch (when) {
    case When::Always: return true;
    case When::NoPlanes: return w.m_top->count <= 0;
    case When::StoredScaleBelowOne: return params().horizontalScaleFactor < 1;
  }
  return true;
}

// The float layer resized; a cancelled run leaves the layer empty (the undo copy holds it).
void resizeLayer(CImageWnd& w, const ResizeMethod& m, const ResizeRun& r) {
  layer& top = *w.m_top;
  try {
    // The old display image goes first, to make room for the new planes.
    platform::onUi([&w] { w.m_topDisplay->destroy(); });
    if (m.onLayer(top, r)) {
      top.clear(false);
      w.InvalidateAndClearKeys();
      return;
    }
    w.RefreshAfterOperation(true, true, true);
  } catch (bool) {
    top.clear(false);
    w.InvalidateAndClearKeys();
  } catch (const std::bad_alloc& e) {
    w.RecoverFromOutOfMemory(e);
  } catch (const char* text) {
    // A scratch file that could not be written or read.
    platform::ui().message(text, CImageWnd::OperationName(m.id), platform::Icon::Error);
    w.RefreshAfterOperation(true, true, true);
  }
}

// The 24-bit display image resampled through the method's weight tables into a new display
// image; a cancelled or failed run puts the old picture back.
void resizeDisplay(CImageWnd& w, const ResizeMethod& m, const ResizeRun& r) {
  const int W = w.m_topDisplay->width(), H = w.m_topDisplay->height();
  HeldDisplay held;
  bool replaced = false;
  try {
    matrix columns, rows;
    m.weights(columns, W, r.sx, r.ox);
    m.weights(rows, H, r.sy, r.oy);
    // Scales that leave no pixel make nothing.
    if (columns.n >= 1 && rows.n >= 1) {
      replaced = held.replace(w, columns.n, rows.n, params().useScratchDisk != 0, false);
      if (replaced) {
        bitmap24 out(w.m_topDisplay->topRow(), columns.n, rows.n);
        if (out.resampleSeparable(held.pixels(), columns, rows, true, true)) held.restore(w);
      }
    }
  } catch (const std::bad_alloc&) {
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
  if (f2Running || f3Running) {
    RecordOrReplayBlock(kResizeBlock, kResizeBlockSize);
  } else if (!workerBusy) {
    for (int i = 0; i < m.stepCount; ++i) {
      const QueryStep& s = m.steps[i];
      if (!applies(w, s.when)) continue;
      if (s.node == kSizeDialog ? w.QueryTargetSize() : w.QueryParameters(s.node, s.row, 0) != 1) return;
    }
    if (ctrlAssign) {
      w.SetCurrentOperation(m.id, true);
      return;
    }
    if (runInWorker) {
      w.RunInWorkerThread(self);
      return;
    }
  }

  busyscope scope(&w.m_startClock, nullptr);
  w.BackupForUndo();
  ResizingFlag resizing;
  w.ComputeTargetSize();
  const resizeparams& p = params();
  ResizeRun r{p.horizontalScaleFactor, p.verticalScaleFactor, p.horizontalOffset, p.verticalOffset};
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
