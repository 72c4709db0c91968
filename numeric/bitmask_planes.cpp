// Masks from float planes: comparisons, selections by value or colour distance, the relative
// gradient edge mask and the diagonal-orientation mask. Bits are gathered 32 at a time and
// written as whole words.

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/matrix2.h"

namespace {

// ORs bit i into the mask wherever test(i) holds, for i below n (n never exceeds the mask's
// count, so an operand of another size cannot lead outside the block).
template <class Test>
void orWhere(bitmask& mask, int n, Test test) {
  n = std::min(n, mask.count);
  for (int base = 0; base < n; base += 32) {
    int end = std::min(base + 32, n);
    std::uint32_t word = 0;
    for (int i = base; i < end; i++) word |= static_cast<std::uint32_t>(test(i)) << (i - base);
    mask.bits[base >> 5] |= word;
  }
}

// The colour selections for N channels: distances d_c = w_c * |plane_c[i] - ref_c|.
template <int N>
void selectColor(bitmask& mask, const matrix* const (&planes)[N], const float (&ref)[N], const float (&weight)[N],
                 float r, int type) {
  if (type < 0 || type > 2) return;
  int n = mask.count;
  for (int c = 0; c < N; c++) n = std::min(n, planes[c]->mn);
  const float* x[N];
  for (int c = 0; c < N; c++) x[c] = planes[c]->x;
  float fn = static_cast<float>(N);
  float sumLimit = fn * r, squareLimit = fn * r * r;
  orWhere(mask, n, [&](int i) {
    float maxD = 0, sum = 0, squares = 0;
    for (int c = 0; c < N; c++) {
      float d = weight[c] * std::fabs(x[c][i] - ref[c]);
      maxD = std::max(maxD, d);
      sum += d;
      squares += d * d;
    }
    if (type == 0) return maxD <= r;
    if (type == 1) return sum <= sumLimit;
    return squares <= squareLimit;
  });
}

}  // namespace

bitmask& bitmask::orGreater(const matrix& A, const matrix& B) {
  if (A.m != B.m || A.n != B.n) return *this;
  if (!words) {
    dim(A.m, A.n);
    clearAll();
  }
  if (!words) return *this;
  const float* a = A.x;
  const float* b = B.x;
  orWhere(*this, A.mn, [&](int i) { return a[i] > b[i]; });
  return *this;
}

bitmask& bitmask::selectByValue(const matrix& plane, float v, float w, float t) {
  if (!words) return *this;
  float limit = w >= 0 ? t / w : 1e16f;
  const float* x = plane.x;
  orWhere(*this, plane.mn, [&](int i) { return std::fabs(x[i] - v) <= limit; });
  return *this;
}

bitmask& bitmask::selectByColor2(const matrix& A, float a, float wa, const matrix& B, float b, float wb, float r,
                                 int type) {
  if (!words) return *this;
  const matrix* const planes[2] = {&A, &B};
  selectColor<2>(*this, planes, {a, b}, {wa, wb}, r, type);
  return *this;
}

bitmask& bitmask::selectByColor(const matrix& A, float a, float wa, const matrix& B, float b, float wb,
                                const matrix& C, float c, float wc, float r, int type) {
  if (!words) return *this;
  const matrix* const planes[3] = {&A, &B, &C};
  selectColor<3>(*this, planes, {a, b, c}, {wa, wb, wc}, r, type);
  return *this;
}

bitmask& bitmask::selectByColor4(const matrix& A, float a, float wa, const matrix& B, float b, float wb,
                                 const matrix& C, float c, float wc, const matrix& D, float d, float wd, float r,
                                 int type) {
  if (!words) return *this;
  const matrix* const planes[4] = {&A, &B, &C, &D};
  selectColor<4>(*this, planes, {a, b, c, d}, {wa, wb, wc, wd}, r, type);
  return *this;
}

bitmask& bitmask::fromRelativeGradient(const matrix& A, float t, bool restrictToOld) {
  bool restricted = restrictToOld && words && width == A.m && height == A.n;
  bitmask old;
  if (restricted) {
    if (t <= 0) return *this;
    old = *this;
  }
  dim(A.m, A.n);
  clearAll();
  int w = width, h = height;
  if (w < 3 || h < 3) return *this;
  // A threshold at or below zero accepts every interior pixel.
  float c = t > 0 ? (4 * t) * (4 * t) : 0.0f;
  std::vector<float> column(static_cast<std::size_t>(w));
  for (int y = 1; y < h - 1; y++) {
    const float* below = A.z[y - 1];
    const float* here = A.z[y];
    const float* above = A.z[y + 1];
    for (int x = 0; x < w; x++) column[static_cast<std::size_t>(x)] = below[x] + here[x] + above[x];
    for (int x = 1; x < w - 1; x++) {
      if (restricted && !old.get(x, y)) continue;
      std::size_t i = static_cast<std::size_t>(x);
      float gx = column[i + 1] - column[i - 1];
      float gy = (above[x - 1] + above[x] + above[x + 1]) - (below[x - 1] + below[x] + below[x + 1]);
      float S = column[i - 1] + column[i] + column[i + 1];
      if (c == 0 || c * S * S <= gx * gx + gy * gy) set(x, y, true);
    }
  }
  return *this;
}

bitmask& bitmask::markDiagonalOrientation(const matrix& A) {
  dim(A.m, A.n);
  clearAll();
  int w = width, h = height;
  if (w < 4 || h < 4) return *this;
  // cell[x] of cell row y' = |P01 - P10| - |P00 - P11| of the 2 x 2 cell whose corner is (x, y').
  int cells = w - 1;
  std::vector<float> cellRows[3];
  for (auto& r : cellRows) r.resize(static_cast<std::size_t>(cells));
  auto cellRow = [&](int y, std::vector<float>& out) {
    const float* r0 = A.z[y];
    const float* r1 = A.z[y + 1];
    for (int x = 0; x < cells; x++) out[static_cast<std::size_t>(x)] = std::fabs(r1[x] - r0[x + 1]) - std::fabs(r0[x] - r1[x + 1]);
  };
  cellRow(0, cellRows[0]);
  cellRow(1, cellRows[1]);
  for (int y = 1; y <= h - 3; y++) {
    cellRow(y + 1, cellRows[(y + 1) % 3]);
    const std::vector<float>& c0 = cellRows[(y - 1) % 3];
    const std::vector<float>& c1 = cellRows[y % 3];
    const std::vector<float>& c2 = cellRows[(y + 1) % 3];
    for (int x = 1; x <= w - 3; x++) {
      float sum = 0;
      for (int k = -1; k <= 1; k++) {
        std::size_t i = static_cast<std::size_t>(x + k);
        sum += c0[i] + c1[i] + c2[i];
      }
      if (sum > 0) set(x, y, true);
    }
  }
  // Borders: column 0 and column w-2 repeat their inner neighbours, then rows 0 and h-2.
  for (int y = 1; y <= h - 3; y++) {
    set(0, y, get(1, y));
    set(w - 2, y, get(w - 3, y));
  }
  for (int x = 0; x < w; x++) {
    set(x, 0, get(x, 1));
    set(x, h - 2, get(x, h - 3));
  }
  return *this;
}
