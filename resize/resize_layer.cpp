// Separable resizing of a layer by the box, triangle, Keys-cubic and Lanczos kernels: forward
// resampling in memory or through scratch files, and the Optimal Linear least-squares path.

#include <cmath>
#include <string>
#include <utility>

#include "image/layer.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"

namespace {

// Conjugate-gradient steps of the Optimal Linear path, and its progress steps per plane.
constexpr int kOptimalIterations = 15;

// The scratch file of plane i (counted from 0): "temp1.mat", "temp2.mat", ...
std::string scratchName(int i) { return NumberedFileName("temp", i + 1, "mat"); }

void removeScratch(int planes) {
  for (int i = 0; i < planes; i++) RemoveProgramFile(scratchName(i));
}

// trunc(n*s + 0.5), held inside the int range (a size too large for memory then fails as
// memory does).
int scaledSize(int n, double s) { return static_cast<int>(std::fmin(n * s + 0.5, 2e9)); }

// Whether a resize by (sx, sy) with offsets (dx, dy) changes the layer at all.
bool resizes(const layer& L, double sx, double sy, double dx, double dy) {
  if (!(sx > 0) || !(sy > 0) || !std::isfinite(dx) || !std::isfinite(dy)) return false;
  if (sx == 1 && sy == 1 && dx == 0 && dy == 0) return false;
  if (L.count == 0 || L.channels == 0) return false;
  return scaledSize(L.width, sx) >= 1 && scaledSize(L.height, sy) >= 1;
}

// The front every resizer shares. byFactor(table, n, scale, shift) makes a forward table,
// bySize(table, inCount, outCount, shift) a table by size for the Optimal Linear path.
template <class ByFactor, class BySize>
bool resizeLayer(layer& L, double sx, double sy, double dx, double dy, bool scratch, bool progress, bool optimal,
                 ByFactor byFactor, BySize bySize) {
  if (!resizes(L, sx, sy, dx, dy)) return false;
  if (!optimal) {
    matrix wx, wy;
    byFactor(wx, L.width, sx, static_cast<float>(dx));
    byFactor(wy, L.height, sy, static_cast<float>(dy));
    if (L.resampleByTables(wx, wy, scratch, progress)) return true;
  } else {
    // The tables map the new size back to the old one, with the offsets turned around.
    const int w = scaledSize(L.width, sx), h = scaledSize(L.height, sy);
    StartProgress(static_cast<float>(kOptimalIterations * L.channels));
    matrix wx, wy;
    bySize(wy, h, L.height, static_cast<float>(-dy / sy));
    bySize(wx, w, L.width, static_cast<float>(-dx / sx));
    try {
      L.inverseResample(w, h, wx, wy, kOptimalIterations);
    } catch (bool) {
      return true;
    }
  }
  L.mask.resample(sx, sy, dx, dy);
  return false;
}

}  // namespace

bool layer::resizeLanczos(int a, double sx, double sy, double dx, double dy, bool scratch, bool progress,
                          bool expand, bool optimal) {
  if (a < 1) return false;
  return resizeLayer(
      *this, sx, sy, dx, dy, scratch, progress, optimal,
      [&](matrix& t, int n, double s, float shift) { t.lanczosWeights(a, n, s, shift, expand); },
      [&](matrix& t, int in, int out, float shift) { t.lanczosWeightsForSize(a, in, out, shift); });
}

bool layer::resizeBicubic(float a, double sx, double sy, double dx, double dy, bool scratch, bool expand,
                          bool optimal) {
  return resizeLayer(
      *this, sx, sy, dx, dy, scratch, true, optimal,
      [&](matrix& t, int n, double s, float shift) { t.cubicWeights(a, n, s, shift, expand); },
      [&](matrix& t, int in, int out, float shift) { t.cubicWeightsForSize(a, in, out, shift); });
}

bool layer::resizeBilinear(double sx, double sy, double dx, double dy, bool scratch, bool expand, bool optimal) {
  return resizeLayer(
      *this, sx, sy, dx, dy, scratch, true, optimal,
      [&](matrix& t, int n, double s, float shift) { t.linearWeights(n, s, shift, expand); },
      [&](matrix& t, int in, int out, float shift) { t.linearWeightsForSize(in, out, shift); });
}

bool layer::resizeBox(double sx, double sy, double dx, double dy, bool scratch, bool expand) {
  return resizeLayer(
      *this, sx, sy, dx, dy, scratch, true, false,
      [&](matrix& t, int n, double s, float shift) { t.boxWeights(n, s, shift, expand); },
      [&](matrix& t, int in, int out, float shift) { t.boxWeightsForSize(in, out, shift); });
}

bool layer::resampleByTables(const matrix& wx, const matrix& wy, bool scratch, bool progress) {
  if (!scratch) return resampleByTablesInMemory(wx, wy, progress);
  if (progress) StartProgress(static_cast<float>(channels) * static_cast<float>(wx.n + wy.n));
  const int k = channels;
  const unsigned kept = flags;
  // Park every plane; a file that cannot be written leaves the layer as it was.
  for (int i = 0; i < k; i++) {
    try {
      planes[i].writeMat(scratchName(i));
    } catch (...) {
      removeScratch(i);
      throw;
    }
  }
  // One plane at a time in memory; the selection waits aside, since clear and reformat drop it.
  bitmask keptMask = std::move(mask);
  clear(true);
  try {
    for (int i = 0; i < k; i++) {
      matrix work;
      work.readMat(scratchName(i));
      if (work.resampleInPlace(wx, wy)) {
        removeScratch(k);
        return true;
      }
      work.writeMat(scratchName(i));
    }
    reformat(wx.n, wy.n, kept);
    for (int i = 0; i < k; i++) planes[i].readMat(scratchName(i), true);
  } catch (...) {
    removeScratch(k);
    clear(true);
    throw;
  }
  syncViews();
  mask = std::move(keptMask);
  return false;
}

bool layer::resampleByTablesInMemory(const matrix& wx, const matrix& wy, bool progress) {
  if (progress) StartProgress(static_cast<float>(channels) * static_cast<float>(wx.n + wy.n));
  // Between the planes the layer holds planes of two sizes and its views are stale: a cancel or
  // a failure leaves it without planes rather than in that state.
  try {
    // One intermediate for all the planes: a new one per plane would be filled page by page.
    matrix rowPass;
    for (int i = 0; i < channels; i++) {
      if (planes[i].resampleInPlace(wx, wy, rowPass)) {
        clear(true);
        return true;
      }
    }
  } catch (...) {
    clear(true);
    throw;
  }
  syncViews();
  return false;
}

layer& layer::inverseResample(int w, int h, const matrix& wx, const matrix& wy, int iterations) {
  try {
    for (int i = 0; i < channels; i++) {
      matrix a(planes[i]);
      planes[i].dim(w, h);
      planes[i].solveInverseResample(a, wx, wy, iterations);
    }
  } catch (...) {
    clear(true);
    throw;
  }
  return syncViews();
}
