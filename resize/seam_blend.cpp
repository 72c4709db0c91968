// Gathering planes and masks through a seam index table, and the gradient-domain refinement of
// a carved plane towards the neighbour differences of the uncarved one.

#include <algorithm>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/resample.h"

namespace {

// The neighbour offsets (column, row) of the four difference planes.
constexpr int kStraightX[4] = {1, 0, -1, 0}, kStraightY[4] = {0, 1, 0, -1};
// Entries k and k + 2 point in opposite directions, here as in the straight set.
constexpr int kDiagonalX[4] = {1, 1, -1, -1}, kDiagonalY[4] = {1, -1, -1, 1};

}  // namespace

// T holds flat positions in the source, row times source width plus column. With a source 10 wide,
// entry 23 reads row 2, column 3. Entries are not range-checked.
matrix& matrix::gatherByIndex(const matrix& source, const intvectorarray& T, int W, int H) {
  // Gathering in place needs a copy, since resizing and writing would destroy values still to be
  // read.
  if (this == &source) {
    matrix copy(source);
    return gatherByIndex(copy, T, W, H);
  }
  dim(W, H);
  for (int r = 0; r < H; r++) {
    const int* t = T[r].data;
    float* out = z[r];
    for (int c = 0; c < W; c++) out[c] = source.x[t[c]];
  }
  return *this;
}

bitmask& bitmask::gatherByIndex(const bitmask& source, const intvectorarray& T, int W, int H) {
  if (source.words == 0) return release();
  if (this == &source) {
    bitmask copy(source);
    return gatherByIndex(copy, T, W, H);
  }
  dim(W, H);
  // The loop below writes only the set bits, so the rest must be zero beforehand.
  clearAll();
  for (int r = 0; r < H; r++) {
    const int* t = T[r].data;
    for (int c = 0; c < W; c++) {
      const int i = t[c];
      // Index 37 is bit 5 of word 1.
      if ((source.bits[i >> 5] >> (i & 31)) & 1u) set(c, r, true);
    }
  }
  return *this;
}

// Plane k receives neighbour minus self for offset k, with neighbours beyond an edge mirrored. The
// outputs must not be this matrix, which is read throughout.
const matrix& matrix::neighbourDifferences(matrix& D1, matrix& D2, matrix& D3, matrix& D4, bool diagonal) const {
  matrix* D[4] = {&D1, &D2, &D3, &D4};
  const int* dx = diagonal ? kDiagonalX : kStraightX;
  const int* dy = diagonal ? kDiagonalY : kStraightY;
  for (int k = 0; k < 4; k++) {
    matrix& out = *D[k];
    out.dim(m, n);
    if (mn == 0) continue;
    // With m = 5, an offset of +1 gives columns 0 to 3 here and leaves column 4 to the mirrored
    // loop; -1 leaves column 0.
    const int lo = dx[k] < 0 ? 1 : 0, hi = dx[k] > 0 ? m - 1 : m;  // columns whose neighbour is inside
    for (int r = 0; r < n; r++) {
      const float* self = z[r];
      const float* other = z[MirrorIndex(r + dy[k], n)];
      float* o = out.z[r];
      const int shift = dx[k];
      for (int c = lo; c < hi; c++) o[c] = other[c + shift] - self[c];
      for (int c = 0; c < lo; c++) o[c] = other[MirrorIndex(c + shift, m)] - self[c];
      for (int c = std::max(hi, 0); c < m; c++) o[c] = other[MirrorIndex(c + shift, m)] - self[c];
    }
  }
  return *this;
}

// Runs up to N conjugate gradient steps on the least-squares problem of matching the four targets,
// starting from the current values. Each pin adds a squared term v * (entry value - x), so its
// pull grows with v squared. The targets must have this plane's size, and the region's indices
// must fit it.
matrix& matrix::blendToDifferences(int N, const matrix& D1, const matrix& D2, const matrix& D3, const matrix& D4,
                                   bool diagonal, const bitmask& region, float v) {
  if (N <= 0 || mn == 0) return *this;
  // The pinned pixels, held towards their values at entry with weight v.
  intvector pins;
  if (region.words != 0 && v != 0) bitmask(region).setIndices(pins);
  const int P = pins.count;
  std::vector<float> pinResidual(static_cast<std::size_t>(P), 0.0f), h(static_cast<std::size_t>(P));

  const matrix* target[4] = {&D1, &D2, &D3, &D4};
  matrix E[4], Q[4];
  neighbourDifferences(E[0], E[1], E[2], E[3], diagonal);
  for (int k = 0; k < 4; k++) E[k].reverseSubtract(*target[k]);  // Ek = target k - Dk x

  matrix t(m, n), p;
  auto residual = [&]() {
    t.zero();
    t.accumulateDifferenceAdjoint(E[0], E[1], E[2], E[3], diagonal);
    for (int i = 0; i < P; i++) t.x[pins[i]] += v * pinResidual[i];
  };
  residual();
  float c = static_cast<float>(t.sumSquares());
  p = t;
  for (int iteration = 0; iteration < N; iteration++) {
    p.neighbourDifferences(Q[0], Q[1], Q[2], Q[3], diagonal);
    float F = static_cast<float>(Q[0].sumSquares() + Q[1].sumSquares() + Q[2].sumSquares() + Q[3].sumSquares());
    if (P > 0) {
      double pinSquares = 0;
      for (int i = 0; i < P; i++) {
        h[i] = v * p.x[pins[i]];
        pinSquares += static_cast<double>(h[i]) * h[i];
      }
      F += static_cast<float>(pinSquares);
    }
    // A zero direction, or one that changes no difference and no pin, has no step length; NaN
    // stops here too.
    if (!(F > 0)) break;
    const float alpha = c / F;
    addScaled(alpha, p);
    // The residuals follow the step by recurrence, which spares recomputing the differences of x.
    for (int k = 0; k < 4; k++) E[k].addScaled(-alpha, Q[k]);
    for (int i = 0; i < P; i++) pinResidual[i] += -alpha * h[i];
    residual();
    const float cNew = static_cast<float>(t.sumSquares());
    if (c == 0) break;
    // The ratio of new to old squared gradient keeps successive directions conjugate.
    p.scaleThenAdd(cNew / c, t);
    c = cNew;
  }
  return *this;
}
