// Match measures of two planes, whole-pixel shift searches (exhaustive and coarse-to-fine) and
// the sub-pixel refinements of one and of three planes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "multiimage/alignment.h"
#include "multiimage/moments.h"
#include "multiimage/warp_taps.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/progress.h"

namespace {

constexpr float kNoResult = 1e32f;
constexpr float kStartBest = 1e16f;

// The size test of the masked measures: the other plane and the mask must hold this plane's count.
bool sameCount(const matrix& a, const bitmask& exclude, const matrix& b) {
  return b.mn == a.mn && exclude.count == a.mn;
}

}  // namespace

float MatchError(int mode, const matrix& candidate, const bitmask& exclude, const matrix& reference) {
  switch (mode) {
    case 1:
      return static_cast<float>(MeanAbsDifferenceUnmasked(candidate, exclude, reference));
    case 2:
      return candidate.medianAbsDifference(exclude, reference);
    case 3:
      return candidate.negCorrelation(exclude, reference);
    case 4:
      return candidate.gainFitResidual(exclude, reference);
    default:
      return static_cast<float>(MeanSquaredDifferenceUnmasked(candidate, exclude, reference));
  }
}

// ---- Whole-pixel shifts ---------------------------------------------------------------------------------------------

float matrix::negCorrelationAtShift(const matrix& B, int dx, int dy) const {
  // Overlap: x in B with x + dx in A (both read within the smaller of the two sizes).
  const int w = std::min(m, B.m), h = std::min(n, B.n);
  const int x0 = std::max(0, -dx), x1 = std::min(w, m - dx);
  const int y0 = std::max(0, -dy), y1 = std::min(h, n - dy);
  if (x1 <= x0 || y1 <= y0) return std::nanf("");
  const int run = x1 - x0;
  double sa = 0, sb = 0;
  for (int y = y0; y < y1; y++) AddPairSums(z[y + dy] + x0 + dx, B.z[y] + x0, run, sa, sb);
  const double k = static_cast<double>(run) * (y1 - y0);
  const float ma = static_cast<float>(sa * (1 / k)), mb = static_cast<float>(sb * (1 / k));
  double sab = 0, saa = 0, sbb = 0;
  for (int y = y0; y < y1; y++) AddCentredProducts(z[y + dy] + x0 + dx, B.z[y] + x0, run, ma, mb, sab, saa, sbb);
  return static_cast<float>(-sab / std::sqrt(saa * sbb));
}

float matrix::searchShiftExhaustive(const matrix& B, int& dx, int& dy, int r) const {
  if (2 * r + 1 >= m || 2 * r + 1 >= n) return kNoResult;
  const int cx = dx, cy = dy;
  float best = kNoResult;
  for (int sy = cy - r; sy <= cy + r; sy++)
    for (int sx = cx - r; sx <= cx + r; sx++) {
      const float e = negCorrelationAtShift(B, sx, sy);
      if (e < best) {
        best = e;
        dx = sx;
        dy = sy;
      }
    }
  return best;
}

matrixarray& matrixarray::searchShiftCoarseToFine(const matrixarray& reference, int& dx, int& dy, int topRadius) {
  if (reference.count != count) return *this;
  dx = dy = 0;
  if (count == 0) return *this;
  items[count - 1].searchShiftExhaustive(reference.items[count - 1], dx, dy, topRadius);
  for (int k = count - 2; k >= 0; k--) {
    dx *= 2;
    dy *= 2;
    items[k].searchShiftExhaustive(reference.items[k], dx, dy, 1);
  }
  return *this;
}

// ---- Masked measures -----------------------------------------------------------------------------------------------

float matrix::negCorrelation(const bitmask& exclude, const matrix& other) const {
  if (!sameCount(*this, exclude, other)) return 0;
  if (mn == 0) return kNoResult;
  MomentSums s;
  AddMomentsUnmasked(x, other.x, mn, exclude, s);
  if (s.k == 0) return kNoResult;
  const double S = 1.0 / static_cast<double>(s.k);
  return static_cast<float>((s.a * s.b * S - s.ab) / std::sqrt((s.bb - s.b * s.b * S) * (s.aa - s.a * s.a * S)));
}

float matrix::medianAbsDifference(const bitmask& exclude, const matrix& other) const {
  if (!sameCount(*this, exclude, other)) return 0;
  int k = 0;
  ForCountedRuns(exclude, 0, mn, [&](int from, int to) { k += to - from; });
  // The median of no difference at all is no result.
  if (k == 0) return kNoResult;
  matrix d(k, 1);
  float* out = d.x;
  ForCountedRuns(exclude, 0, mn, [&](int from, int to) {
    for (int i = from; i < to; i++) *out++ = std::fabs(x[i] - other.x[i]);
  });
  return d.median();
}

float matrix::gainFitResidual(const bitmask& exclude, const matrix& other) const {
  if (!sameCount(*this, exclude, other)) return 0;
  if (mn == 0) return kNoResult;
  double sa = 0, sb = 0;
  long long k = 0;
  ForCountedRuns(exclude, 0, mn, [&](int from, int to) {
    AddPairSums(x + from, other.x + from, to - from, sa, sb);
    k += to - from;
  });
  if (k == 0) return kNoResult;
  const float invK = static_cast<float>(1.0 / static_cast<double>(k));
  const float ma = static_cast<float>(sa / static_cast<double>(k));
  const float mb = invK * static_cast<float>(sb);
  double sab = 0, saa = 0, sbb = 0;
  ForCountedRuns(exclude, 0, mn,
                 [&](int from, int to) { AddCentredProducts(x + from, other.x + from, to - from, ma, mb, sab, saa, sbb); });
  const double g = saa > 0 ? sab / saa : 1.0;
  // sum (db - g da)^2 expanded over the centred sums.
  const double residual = std::max(0.0, sbb - 2 * g * sab + g * g * saa);
  return static_cast<float>(residual) * invK;
}

// ---- Sub-pixel refinements ----------------------------------------------------------------------------------------

namespace {

// The correlation measure of a refinement candidate: S shifted along columns by gy against R,
// over the pixels clear in xMask outside the rows whose taps were mirrored. These are the values
// of Q.shiftSubpixelY(S, gy, &yMask) and Q.negCorrelation(yMask, R) with yMask a copy of xMask,
// formed row by row without the plane Q and the mask copy.
float shiftedColumnsCorrelation(const matrix& S, float gy, const bitmask& xMask, const matrix& R,
                                std::vector<float>& row) {
  int first;
  lanczostaps taps;
  warptaps::shiftTaps(gy, first, taps);
  row.resize(static_cast<std::size_t>(S.m));
  MomentSums s;
  for (int y = 0; y < S.n; y++)
    if (!warptaps::columnShiftRow(S, y, first, taps, row.data()))
      AddMomentsUnmasked(row.data(), R.z[y], S.m, xMask, s, y * S.m);
  if (s.k == 0) return kNoResult;
  const double k = 1.0 / static_cast<double>(s.k);
  return static_cast<float>((s.a * s.b * k - s.ab) / std::sqrt((s.bb - s.b * s.b * k) * (s.aa - s.a * s.a * k)));
}

// The nine candidates (sx + kx, sy + ky) of a refinement, kx outer: shiftX(gx, xMask) moves the
// planes along x marking xMask (a copy of the base mask, or clear); score(gy, xMask) moves them
// along y and measures. The best candidate is kept.
template <class ShiftX, class Score>
void refineCandidates(const matrix& steps, int w, int h, float& sx, float& sy, float& best, const bitmask* base,
                      bool reset, ShiftX shiftX, Score score) {
  if (reset) best = kStartBest;
  float bx = sx, by = sy;
  bitmask xMask;
  for (int i = 0; i < steps.mn; i++) {
    const float gx = sx + steps.x[i];
    if (base) {
      xMask = *base;
    } else {
      xMask.dim(w, h);
      xMask.clearAll();
    }
    shiftX(gx, xMask);
    for (int j = 0; j < steps.mn; j++) {
      const float gy = sy + steps.x[j];
      const float e = score(gy, xMask);
      if (e < best) {
        best = e;
        bx = gx;
        by = gy;
      }
    }
  }
  sx = bx;
  sy = by;
}

}  // namespace

const matrix& matrix::refineShiftSubpixel(const matrix& steps, const matrix& R, float& sx, float& sy, float& best,
                                          const bitmask* base, bool reset) const {
  if (R.m != m || R.n != n) return *this;
  matrix S;
  std::vector<float> row;
  refineCandidates(
      steps, m, n, sx, sy, best, base, reset, [&](float gx, bitmask& xMask) { S.shiftSubpixelX(*this, gx, &xMask); },
      [&](float gy, const bitmask& xMask) { return shiftedColumnsCorrelation(S, gy, xMask, R, row); });
  return *this;
}

matrixarray& matrixarray::bestShift(const matrix& steps, const matrixarray& reference, float& sx, float& sy,
                                   float& best, const bitmask* base, bool reset) {
  auto conformable = [](const matrixarray& a, int w, int h) {
    if (a.count != 3) return false;
    for (int k = 0; k < 3; k++)
      if (a.items[k].m != w || a.items[k].n != h) return false;
    return true;
  };
  if (count != 3 || reference.count != 3 || !conformable(*this, items[0].m, items[0].n) ||
      !conformable(reference, items[0].m, items[0].n)) {
    ShowMessage(kNonconformable1);
    return *this;
  }
  if (steps.mn == 0) return *this;
  matrix S[3];
  std::vector<float> row;
  refineCandidates(
      steps, items[0].m, items[0].n, sx, sy, best, base, reset,
      [&](float gx, bitmask& xMask) {
        for (int c = 0; c < 3; c++) S[c].shiftSubpixelX(items[c], gx, c == 0 ? &xMask : nullptr);
      },
      [&](float gy, const bitmask& xMask) {
        // The planes have one size, so plane 0's mirrored rows are those of all three.
        const float e0 = shiftedColumnsCorrelation(S[0], gy, xMask, reference.items[0], row);
        const float e1 = shiftedColumnsCorrelation(S[1], gy, xMask, reference.items[1], row);
        const float e2 = shiftedColumnsCorrelation(S[2], gy, xMask, reference.items[2], row);
        return (e2 + static_cast<float>(e1 + e0)) * 0.33333334f;
      });
  return *this;
}
