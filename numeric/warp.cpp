// Similarity warps, their two constructors and the Lanczos-3 phase table.

#include "numeric/warp.h"

#include <cmath>
#include <new>

#include "numeric/bitmask.h"
#include "numeric/resample_kernels.h"

// ---- Phase table -------------------------------------------------------------------------------------------

void lanczostaps::setOffset(float p) {
  double s = 0;
  for (int k = 0; k < 6; k++) {
    w[k] = static_cast<float>(LanczosWindow((k - 2) - static_cast<double>(p), 3));
    s += w[k];
  }
  float g = static_cast<float>(1 / s);
  for (float& v : w) v *= g;
}

phasetable::~phasetable() { delete[] items; }

void phasetable::allocate(int n) {
  items = n > 0 ? new lanczostaps[static_cast<std::size_t>(n)]() : nullptr;
  count = n > 0 ? n : 0;
}

void phasetable::makeLanczos3(int n) {
  if (n != count || !items) {
    delete[] items;
    items = nullptr;
    count = 0;
    allocate(n);
  }
  if (count < 2) {
    // One phase has no step between phases: it holds the weights of offset 0.
    if (count == 1) items[0].setOffset(0);
    return;
  }
  float step = static_cast<float>(1.0 / (count - 1));
  for (int i = 0; i < count; i++) items[i].setOffset(step * static_cast<float>(i));
}

// ---- Similarities ---------------------------------------------------------------------------------------------

matrix& matrix::setRotateShift(float cx, float cy, float angle, float dx, float dy) {
  dim(4, 1);
  float t0 = std::cos(angle), t1 = std::sin(angle);
  x[0] = t0;
  x[1] = t1;
  x[2] = cx - (cx + dx) * t0 - (cy + dy) * t1;
  x[3] = cy + (cx + dx) * t1 - (cy + dy) * t0;
  return *this;
}

matrix& matrix::setShiftRotate(float cx, float cy, float angle, float dx, float dy) {
  dim(4, 1);
  float t0 = std::cos(angle), t1 = std::sin(angle);
  x[0] = t0;
  x[1] = t1;
  x[2] = cx - dx - cx * t0 - cy * t1;
  x[3] = cy - dy + cx * t1 - cy * t0;
  return *this;
}

// ---- Warp ----------------------------------------------------------------------------------------------------------

namespace {

// Integer part (toward zero) of a source position, with absurd positions held far outside any
// plane so that the conversion stays defined.
int truncPosition(float v) {
  if (!(v > -1e8f)) v = -1e8f;
  if (!(v < 1e8f)) v = 1e8f;
  return static_cast<int>(v);
}

// Taps first-2 .. first+3 against a line of `len` samples: mirrored about the edge sample
// without repeating it, clamped to the line. Returns true when a tap was mirrored.
bool mirrorTaps(int first, int len, int* taps) {
  bool marked = false;
  for (int k = 0; k < 6; k++) taps[k] = first - 2 + k;
  if (first - 2 < 0) {
    marked = true;
    for (int k = 0; k < 6; k++)
      if (taps[k] < 0) {
        taps[k] = -taps[k];
        if (taps[k] >= len) taps[k] = len - 1;
      }
  }
  if (first + 3 >= len) {
    marked = true;
    for (int k = 0; k < 6; k++)
      if (taps[k] >= len) {
        taps[k] = 2 * len - 2 - taps[k];
        if (taps[k] < 0) taps[k] = 0;
      }
  }
  return marked;
}

int phaseIndex(float fraction, int count) {
  float v = static_cast<float>(count - 1) * fraction + 0.5f;
  if (!(v > 0)) return 0;
  if (v >= static_cast<float>(count)) return count - 1;
  int i = static_cast<int>(v);
  return i < count ? i : count - 1;
}

}  // namespace

matrix& matrix::warpSimilarity(const matrix& src, const matrix& sim, const phasetable& table, bitmask* mask) {
  if (this == &src) {
    matrix copy(src);
    return warpSimilarity(copy, sim, table, mask);
  }
  const int w = src.m, h = src.n;
  dim(w, h);
  if (mask) {
    mask->dim(w, h);
    mask->clearAll();
  }
  if (mn == 0) return *this;
  if (sim.mn < 4 || table.count < 1) {
    // Nothing to warp with.
    for (int i = 0; i < mn; i++) x[i] = 0;
    return *this;
  }
  const float t0 = sim.x[0], t1 = sim.x[1], t2 = sim.x[2], t3 = sim.x[3];
  for (int i = 0; i < h; i++) {
    const float rowX = t2 + t1 * static_cast<float>(i);
    const float rowY = t3 + t0 * static_cast<float>(i);
    float* out = z[i];
    for (int j = 0; j < w; j++) {
      const float px = t0 * static_cast<float>(j) + rowX;
      const float py = rowY - t1 * static_cast<float>(j);
      const int l = truncPosition(px), r = truncPosition(py);
      const lanczostaps& wx = table.items[phaseIndex(px - static_cast<float>(l), table.count)];
      const lanczostaps& wy = table.items[phaseIndex(py - static_cast<float>(r), table.count)];
      double acc = 0;
      if (l >= 2 && l + 3 < w && r >= 2 && r + 3 < h) {
        for (int a = 0; a < 6; a++) {
          const float* s = src.z[r - 2 + a] + (l - 2);
          double row = 0;
          for (int b = 0; b < 6; b++) row += static_cast<double>(wx.w[b]) * s[b];
          acc += wy.w[a] * row;
        }
      } else {
        int cols[6], rows[6];
        bool marked = mirrorTaps(l, w, cols);
        marked = mirrorTaps(r, h, rows) || marked;
        for (int a = 0; a < 6; a++) {
          const float* s = src.z[rows[a]];
          double row = 0;
          for (int b = 0; b < 6; b++) row += static_cast<double>(wx.w[b]) * s[cols[b]];
          acc += wy.w[a] * row;
        }
        if (marked && mask) mask->set(j, i, true);
      }
      out[j] = static_cast<float>(acc);
    }
  }
  return *this;
}
