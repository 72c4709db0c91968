// Pseudo-LAD weights and directional operators: the orientation field, the robust weight laws and
// their makers, the along- and across-edge difference operators with their adjoints, the patch
// basis with its coefficient operator, and the two-times spread of a plane.

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/dmatrix.h"
#include "numeric/simd.h"
#include "resize/plad_rows.h"
#include "resize/pseudolad.h"

namespace {

constexpr double kSqrt2 = 1.4142135623730951;

// The operators that mirror at the border difference each pixel with a neighbouring row and
// column, so a plane with one row or one column has no partner to read: the last row would look at
// row -1.
bool atLeast2x2(const matrix& X) { return X.m >= 2 && X.n >= 2; }

// O is indexed by X's pixel index x + y w. Just the number of entries is compared, so a longer
// field passes and its first X.mn entries are used.
bool fits(const matrix& X, const orientationField& O) { return atLeast2x2(X) && O.count >= X.mn; }

// Calls f(i, D1, D2) for every pixel i of X in row order, full-size layout.
template <class F>
void forFullDifferences(const matrix& X, F&& f) {
  const int w = X.m, h = X.n;
  for (int y = 0; y < h; y++) {
    const float* a = X.z[y];
    // The last row is differenced with the one above it. This needs at least two rows and two
    // columns, which callers check first.
    const float* b = X.z[y + 1 < h ? y + 1 : y - 1];
    const int base = y * w;
    for (int c = 0; c + 1 < w; c++) f(base + c, b[c + 1] - a[c], b[c] - a[c + 1]);
    // The last column takes column w - 2 as its partner in the same two formulas: D1 is the
    // partner in b less the pixel itself, D2 the pixel's column in b less the partner. FullRows
    // repeats this rule and must agree with it.
    f(base + w - 1, b[w - 2] - a[w - 1], b[w - 1] - a[w - 2]);
  }
}

// Calls f(cell, pixel, D1, D2) for every cell of X ((w-1) x (h-1), cell index x + y (w-1),
// pixel index x + y w).
template <class F>
void forCellDifferences(const matrix& X, F&& f) {
  // A plane with a single row or column gives no calls, so callers need no size check.
  const int w = X.m, h = X.n;
  for (int y = 0; y + 1 < h; y++) {
    const float* a = X.z[y];
    const float* b = X.z[y + 1];
    const int cell = y * (w - 1), pixel = y * w;
    for (int c = 0; c + 1 < w; c++) f(cell + c, pixel + c, b[c + 1] - a[c], b[c] - a[c + 1]);
  }
}

// Calls f(k, pixel, column, row) for the cells set in the mask (bit x + y * its width) that lie
// inside X's cells, in scan order, k counting them from 0, at most `limit` of them.
template <class F>
void forMaskedCells(const bitmask& cells, const matrix& X, int limit, F&& f) {
  if (cells.words == 0 || !atLeast2x2(X)) return;
  // The mask may be larger or smaller than X's cell grid; only the overlap is scanned.
  const int cols = std::min(cells.width, X.m - 1), rows = std::min(cells.height, X.n - 1);
  int k = 0;
  for (int y = 0; y < rows && k < limit; y++) {
    // The bit index is formed in 64 bits because row times width can exceed an int.
    const long long row = static_cast<long long>(y) * cells.width;
    for (int c = 0; c < cols && k < limit; c++) {
      const long long i = row + c;
      // Bits are packed 32 to a word: in a mask 40 wide, column 5 of row 2 is bit 85, that is word
      // 2, bit 21. k advances for set cells only, so values made with one mask pair up with
      // another call's values only if mask and plane size are the same.
      if ((cells.bits[i >> 5] >> (i & 31)) & 1u) f(k++, y * X.m + c, c, y);
    }
  }
}

// The number of patch origins along one axis: offset, offset + stride, ... up to len - a.
int patchOrigins(int len, int a, int offset, int stride) {
  if (stride < 1 || offset < 0 || a < 1 || len - a - offset < 0) return 0;
  // With len 10, a 4, offset 0 and stride 2 this gives 6 / 2 + 1 = 4 origins: 0, 2, 4 and 6. With
  // len 11 it is still 4, and the last sample lies in no patch.
  return (len - a - offset) / stride + 1;
}

// Each row of B holds one a x a filter, so its width is a^2: 16 values mean side 4.
int patchSide(const matrix& B) { return static_cast<int>(std::sqrt(static_cast<double>(B.m))); }

// Calls f(k, v, top, left) for every patch in scan order: v the a x a patch values in row order
// (a = side of B), k the index of its first coefficient in the packed column.
template <class F>
int forPatches(const matrix& X, const matrix& B, int offset, int stride, F&& f) {
  const int a = patchSide(B);
  const int across = patchOrigins(X.m, a, offset, stride), down = patchOrigins(X.n, a, offset, stride);
  if (across == 0 || down == 0 || B.n == 0) return 0;
  // One buffer serves all patches and is overwritten by the next, so f must not keep the pointer.
  std::vector<float> v(static_cast<std::size_t>(a) * a);
  int k = 0;
  for (int py = 0; py < down; py++) {
    const int t = offset + py * stride;
    for (int px = 0; px < across; px++) {
      const int l = offset + px * stride;
      for (int r = 0; r < a; r++) std::copy(X.z[t + r] + l, X.z[t + r] + l + a, v.data() + r * a);
      f(k, v.data(), t, l);
      k += B.n;
    }
  }
  return k;
}

// Equals what forPatches returns for the same arguments, so outputs can be sized before the walk.
// It is 0 when no patch fits.
int patchValueCount(const matrix& X, const matrix& B, int offset, int stride) {
  const int a = patchSide(B);
  return patchOrigins(X.m, a, offset, stride) * patchOrigins(X.n, a, offset, stride) * B.n;
}

// Coefficient r of a patch: row r of B times the patch values (a^2 of them).
float coefficient(const matrix& B, int r, const float* v, int count) {
  const float* b = B.z[r];
  double s = 0;
  for (int j = 0; j < count; j++) s += static_cast<double>(b[j]) * v[j];
  return static_cast<float>(s);
}

// An infinite or NaN weight becomes 0, which takes that value out of the weighted sum instead of
// spreading through it.
float finiteOrZero(double w) { return std::isfinite(w) ? static_cast<float>(w) : 0.0f; }

}  // namespace

// ---- Weight laws and orientation ----------------------------------------------------------------

float HuberWeight(float d, float m, float T) {
  const double a = std::fabs(d);
  // This branch also takes d = 0, which would otherwise divide by zero below.
  if (a <= T) return m;
  // The weight is meant to multiply d before squaring: (w d)^2 = m^2 T (2a - T), quadratic up to T
  // and linear in a beyond, and w is continuous at a = T. With m = T = 1 and a = 5, w = sqrt(9) /
  // 5 = 0.6 and (w d)^2 = 9.
  return finiteOrZero(m * std::sqrt(static_cast<double>(T) * (2 * a - T)) / a);
}

// q is the squared difference, not the difference itself, so callers square first. The weighted
// square w^2 q comes to m^2 log(1 + q / (2 T^2)).
float CauchyWeight(float q, float m, float T) {
  // 2 T^2 formed from the float rounding of T sqrt 2.
  const double s = static_cast<float>(T * kSqrt2);
  if (q > 1e-10) return finiteOrZero(m * std::sqrt(std::log(1 + q / (s * s)) / q));
  // The limit of the law above as q goes to 0, where the quotient would become 0 / 0. With m = T =
  // 1 it is about 0.707, and at q = 2 the weight has fallen to about 0.589.
  return finiteOrZero(m / s);
}

float PowerWeight(float d, float m, float T, float p) {
  const double a = std::fabs(d);
  if (a <= T) return m;
  const double h = p / 2.0;
  // At a = T the base of the upper power is T h, so the powers cancel and the weight joins m
  // without a jump. Beyond T, (w d)^2 grows as the power p of a shifted a: p = 2 gives m
  // everywhere, and p = 1 gives the same values as HuberWeight.
  return finiteOrZero(m * static_cast<double>(T) * std::pow(a - T * (1 - h), h) / (std::pow(T * h, h) * a));
}

orientationPair DominantOrientation(float J11, float J12, float J22) {
  // An isotropic tensor has no dominant direction, and c and s both 0 would make the quotient
  // below 0 / 0; the default pair is returned instead.
  if (std::fabs(J12) < 1e-8f && std::fabs(J11 - J22) < 1e-8f) return {};
  // phi = atan2(2 J12, J11 - J22) / 2 lies in [-pi/2, pi/2]: its cosine and sine follow from the
  // double angle by the half-angle formulas, the sine taking the sign of 2 J12 (of -0 included,
  // as atan2 does), without evaluating the angle.
  const double c = static_cast<double>(J11) - J22, s = 2.0 * J12;
  // With J11 = J22 and J12 = 1, cos2 is 0 and both results are about 0.707; J12 = -1 flips the
  // sign of the sine only.
  const double cos2 = c / std::hypot(c, s);
  return {static_cast<float>(std::sqrt(0.5 * (1 + cos2))),
          static_cast<float>(std::copysign(std::sqrt(0.5 * (1 - cos2)), s))};
}

orientationField& orientationField::resize(int n) {
  resizeBlock(n);
  return *this;
}

// The tensor is built from the two diagonal differences, so the resulting cosine and sine refer to
// the (D1, D2) axes, not to x and y. They must be combined with differences taken in that same
// order.
orientationField& orientationField::fromStructureTensor(const matrix& X, float sigma) {
  resize(X.mn);
  if (!atLeast2x2(X)) {
    std::fill(data, data + count, orientationPair{});
    return *this;
  }
  matrix J11(X.m, X.n), J12(X.m, X.n), J22(X.m, X.n);
  forFullDifferences(X, [&](int i, float d1, float d2) {
    J11.x[i] = d1 * d1;
    J12.x[i] = d1 * d2;
    J22.x[i] = d2 * d2;
  });
  // The products are smoothed, not the differences: opposite gradients on the two sides of a thin
  // line give equal products and reinforce each other instead of cancelling. With sigma 0 each
  // pixel's orientation follows from its own differences alone.
  if (sigma > 0)
    for (matrix* J : {&J11, &J12, &J22}) {
      J->gaussianBlurY(sigma, false);
      J->gaussianBlurX(sigma, false);
    }
  for (int i = 0; i < X.mn; i++) data[i] = DominantOrientation(J11.x[i], J12.x[i], J22.x[i]);
  return *this;
}

// Folds a weight into each pair, so that a difference taken with the field comes out already
// weighted, as alongDiffsInterior expects. The pairs are then no longer of unit length, and a
// second call multiplies again. Entries past the shorter of the two lengths stay as they are.
orientationField& orientationField::scaleBy(const matrix& weights) {
  const int k = std::min(count, weights.mn);
  for (int i = 0; i < k; i++) {
    data[i].co *= weights.x[i];
    data[i].si *= weights.x[i];
  }
  return *this;
}

// ---- Weight makers ------------------------------------------------------------------------------

matrix& matrix::huberWeightsMagnitude(const matrix& X, float m, float T) {
  // The output is sized before X is read, so X must be a different matrix. There is one weight per
  // cell, hence one column and one row fewer than X.
  dim(std::max(X.m - 1, 0), std::max(X.n - 1, 0));
  forCellDifferences(
      X, [&](int c, int, float d1, float d2) { x[c] = HuberWeight(std::sqrt(d1 * d1 + d2 * d2), m, T); });
  return *this;
}

matrix& matrix::cauchyWeightsMagnitude(const matrix& X, float m, float T) {
  dim(std::max(X.m - 1, 0), std::max(X.n - 1, 0));
  // The squared magnitude goes in without a root, because CauchyWeight takes a square where
  // HuberWeight takes the difference.
  forCellDifferences(X,
                     [&](int c, int, float d1, float d2) { x[c] = CauchyWeight(d1 * d1 + d2 * d2, m, T); });
  return *this;
}

// Horizontal differences lose a column and vertical ones lose a row, so this matrix becomes (w -
// 1) x h and Sy becomes w x (h - 1).
matrix& matrix::huberWeightsAxes(const matrix& X, matrix& Sy, float m, float T) {
  dim(std::max(X.m - 1, 0), X.n);
  Sy.dim(X.m, std::max(X.n - 1, 0));
  for (int y = 0; y < n; y++) {
    const float* r = X.z[y];
    float* s = z[y];
    // The parameter m, the weight scale, hides the member m, so the width has to be written
    // this->m.
    for (int c = 0; c < this->m; c++) s[c] = HuberWeight(r[c + 1] - r[c], m, T);
  }
  for (int y = 0; y < Sy.n; y++) {
    const float* r0 = X.z[y];
    const float* r1 = X.z[y + 1];
    float* s = Sy.z[y];
    for (int c = 0; c < Sy.m; c++) s[c] = HuberWeight(r1[c] - r0[c], m, T);
  }
  return *this;
}

namespace {

// this = law(along or across value of each pixel), full size; zeros where X or O does not fit.
template <class Law>
matrix& fullWeights(matrix& out, const matrix& X, const orientationField& O, bool along, Law law) {
  out.dim(X.m, X.n);
  if (!fits(X, O)) return out.zero();
  forFullDifferences(X, [&](int i, float d1, float d2) {
    const orientationPair o = O.data[i];
    // Across projects (D1, D2) on the pair, along on its perpendicular. With D1 = 3, D2 = 4 and
    // the pair (0.6, 0.8), across is 1.8 + 3.2 = 5 and along is 2.4 - 2.4 = 0.
    out.x[i] = law(along ? o.si * d1 - o.co * d2 : o.co * d1 + o.si * d2);
  });
  return out;
}

}  // namespace

// The makers take T before m, while the laws take m before T. Both are floats, so a swapped pair
// compiles without complaint.
matrix& matrix::huberWeightsAcross(const matrix& X, const orientationField& O, float T, float m) {
  return fullWeights(*this, X, O, false, [&](float d) { return HuberWeight(d, m, T); });
}

matrix& matrix::huberWeightsAlong(const matrix& X, const orientationField& O, float T, float m) {
  return fullWeights(*this, X, O, true, [&](float d) { return HuberWeight(d, m, T); });
}

matrix& matrix::huberWeightsAlongAcross(const matrix& X, matrix& across, float mAlong, float mAcross,
                                        float TAlong, float TAcross, const orientationField& O) {
  dim(X.m, X.n);
  across.dim(X.m, X.n);
  if (!fits(X, O)) {
    across.zero();
    return zero();
  }
  // Gives what separate along and across calls would, with the differences formed once for both.
  forFullDifferences(X, [&](int i, float d1, float d2) {
    const orientationPair o = O.data[i];
    x[i] = HuberWeight(o.si * d1 - o.co * d2, mAlong, TAlong);
    across.x[i] = HuberWeight(o.co * d1 + o.si * d2, mAcross, TAcross);
  });
  return *this;
}

matrix& matrix::powerWeightsAcross(const matrix& X, const orientationField& O, float T, float m, float p) {
  return fullWeights(*this, X, O, false, [&](float d) { return PowerWeight(d, m, T, p); });
}

matrix& matrix::powerWeightsAlong(const matrix& X, const orientationField& O, float T, float m, float p) {
  return fullWeights(*this, X, O, true, [&](float d) { return PowerWeight(d, m, T, p); });
}

matrix& matrix::cauchyWeightsAcross(const matrix& X, const orientationField& O, float T, float m) {
  // The projected difference is squared here, as CauchyWeight requires.
  return fullWeights(*this, X, O, false, [&](float d) { return CauchyWeight(d * d, m, T); });
}

matrix& matrix::cauchyWeightsAlong(const matrix& X, const orientationField& O, float T, float m) {
  return fullWeights(*this, X, O, true, [&](float d) { return CauchyWeight(d * d, m, T); });
}

// Gives a column with one weight per set cell in scan order. Entries beyond the number of set
// cells stay 0, and set cells beyond count are skipped.
matrix& matrix::huberWeightsAlongMasked(const matrix& X, int count, const bitmask& cells,
                                        const orientationField& O, float T, float m) {
  dim(std::max(count, 0), 1);
  zero();
  if (!fits(X, O)) return *this;
  forMaskedCells(cells, X, count, [&](int k, int i, int c, int y) {
    const float* a = X.z[y];
    const float* b = X.z[y + 1];
    const float d1 = b[c + 1] - a[c], d2 = b[c] - a[c + 1];
    // O is read at the pixel index i, in the full-size layout, although the mask counts in cells.
    x[k] = HuberWeight(O.data[i].si * d1 - O.data[i].co * d2, m, T);
  });
  return *this;
}

matrix& matrix::cauchyWeightsPatch(const matrix& X, const matrix& B, float T, float m, int offset,
                                   int stride) {
  dim(patchValueCount(X, B, offset, stride), 1);
  const int a2 = patchSide(B) * patchSide(B);
  forPatches(X, B, offset, stride, [&](int k, const float* v, int, int) {
    for (int r = 0; r < B.n; r++) {
      // The weight comes from the unweighted coefficient and is stored at the place
      // patchCoefficientsWeighted reads it from: the B.n coefficients of one patch together, patch
      // after patch.
      const float c = coefficient(B, r, v, a2);
      x[k + r] = CauchyWeight(c * c, m, T);
    }
  });
  return *this;
}

// ---- Difference operators -----------------------------------------------------------------------

namespace {

// The full-size layout row by row: the row kernels over the w - 1 cells of row y and the row it
// is differenced with (y + 1, or y - 1 for the last row), then the last column, which looks left.
struct FullRows {
  // The field and the weights are held by reference and pointer, so they must outlive the object.
  FullRows(const orientationField& O, const matrix* V, const matrix* W) : O(O), V(V), W(W) {}

  const orientationField& O;
  const matrix* V;  // along-edge weights, or null
  const matrix* W;  // across-edge weights, or null
  bool simd = useSimd;
  // Scratch space handed to the adjoint kernel and kept from row to row, which is why adjoint is
  // not const.
  std::vector<float> buffer;

  pladrows::DirectionalRow row(int y, int w) const {
    const int i = y * w;
    return {O.data + i, V ? V->x + i : nullptr, W ? W->x + i : nullptr};
  }

  // along and across (either may be null) of X, both of X's size.
  void forward(const matrix& X, float* along, float* across) const {
    const int w = X.m, h = X.n;
    for (int y = 0; y < h; y++) {
      const float* a = X.z[y];
      const float* b = X.z[y + 1 < h ? y + 1 : y - 1];
      const int i = y * w;
      const pladrows::DirectionalRow r = row(y, w);
      pladrows::directionalForward(a, b, r, along ? along + i : nullptr, across ? across + i : nullptr, w - 1,
                                   simd);
      // The kernel covers the first w - 1 columns; the last is done by hand with its partner on
      // the left. A null weight counts as 1.
      const float d1 = b[w - 2] - a[w - 1], d2 = b[w - 1] - a[w - 2];
      const orientationPair o = r.o[w - 1];
      if (along) along[i + w - 1] = (V ? V->x[i + w - 1] : 1.0f) * (o.si * d1 - o.co * d2);
      if (across) across[i + w - 1] = (W ? W->x[i + w - 1] : 1.0f) * (o.co * d1 + o.si * d2);
    }
  }

  // G += the transpose of forward applied to the values (either may be null).
  void adjoint(matrix& G, const float* along, const float* across) {
    const int w = G.m, h = G.n;
    for (int y = 0; y < h; y++) {
      float* a = G.z[y];
      // Each row scatters into itself and into its partner row, so neighbouring rows write to the
      // same memory and cannot simply be run in parallel.
      float* b = G.z[y + 1 < h ? y + 1 : y - 1];
      const int i = y * w;
      const pladrows::DirectionalRow r = row(y, w);
      pladrows::directionalAdjoint(a, b, r, along ? along + i : nullptr, across ? across + i : nullptr, w - 1,
                                   simd, buffer);
      const int k = i + w - 1;
      const orientationPair o = r.o[w - 1];
      const float s = along ? (V ? V->x[k] : 1.0f) * along[k] : 0.0f;
      const float t = across ? (W ? W->x[k] : 1.0f) * across[k] : 0.0f;
      // p and q are the transposed factors of D1 and D2, read off along = V (si D1 - co D2) and
      // across = W (co D1 + si D2). With s = 1, t = 0 and the pair (0.6, 0.8), p = 0.8 and q =
      // -0.6.
      const float p = s * o.si + t * o.co, q = t * o.si - s * o.co;
      // p is added where forward reads D1 with a plus and subtracted where it reads it with a
      // minus, and q likewise for D2. A change to forward's differences must be mirrored here, or
      // the two are no longer transposes.
      b[w - 2] += p;
      a[w - 1] -= p;
      b[w - 1] += q;
      a[w - 2] -= q;
    }
  }
};

}  // namespace

matrix& matrix::alongDiffsWeighted(const matrix& X, const orientationField& O, const matrix& V) {
  dim(X.m, X.n);
  // Inputs that do not fit make the operator zero, and its adjoint then adds nothing, so the two
  // stay consistent.
  if (!fits(X, O) || V.mn < X.mn) return zero();
  FullRows(O, &V, nullptr).forward(X, x, nullptr);
  return *this;
}

// Accumulates into this matrix, so the caller clears it first if the bare adjoint is wanted.
matrix& matrix::addAlongDiffsAdjoint(const matrix& values, const orientationField& O, const matrix& V) {
  if (!fits(*this, O) || V.mn < mn || values.mn < mn) return *this;
  FullRows(O, &V, nullptr).adjoint(*this, values.x, nullptr);
  return *this;
}

const matrix& matrix::alongAcrossDiffsWeighted(matrix& along, const matrix& V, matrix& across,
                                               const matrix& W, const orientationField& O) const {
  along.dim(m, n);
  across.dim(m, n);
  // Here this matrix is the source, and its size decides what O, V and W must cover.
  if (!fits(*this, O) || V.mn < mn || W.mn < mn) {
    along.zero();
    across.zero();
    return *this;
  }
  FullRows(O, &V, &W).forward(*this, along.x, across.x);
  return *this;
}

matrix& matrix::addAlongAcrossDiffsAdjoint(const matrix& along, const matrix& V, const matrix& across,
                                           const matrix& W, const orientationField& O) {
  if (!fits(*this, O) || V.mn < mn || W.mn < mn || along.mn < mn || across.mn < mn) return *this;
  FullRows(O, &V, &W).adjoint(*this, along.x, across.x);
  return *this;
}

// No weights are passed: they are expected inside the pairs, as scaleBy leaves them. The border
// column and row have no cell and get no value.
matrix& matrix::alongDiffsInterior(const matrix& X, const orientationField& scaled) {
  dim(std::max(X.m - 1, 0), std::max(X.n - 1, 0));
  if (!fits(X, scaled)) return zero();
  const bool simd = useSimd;
  for (int y = 0; y < n; y++)
    pladrows::directionalForward(X.z[y], X.z[y + 1], {scaled.data + y * X.m}, z[y], nullptr, m, simd);
  return *this;
}

matrix& matrix::addAlongDiffsInteriorAdjoint(const matrix& values, const orientationField& scaled) {
  if (!fits(*this, scaled) || values.mn < (m - 1) * (n - 1)) return *this;
  const bool simd = useSimd;
  std::vector<float> buffer;
  // In this method m and n are the full plane size, so rows of values are m - 1 apart and rows of
  // the field m apart.
  for (int y = 0; y + 1 < n; y++)
    pladrows::directionalAdjoint(z[y], z[y + 1], {scaled.data + y * m}, values.x + y * (m - 1), nullptr,
                                 m - 1, simd, buffer);
  return *this;
}

matrix& matrix::alongDiffsMasked(const bitmask& cells, const matrix& X, const orientationField& O,
                                 const matrix& weights) {
  // The length follows the weights, and the column is cleared before they are read, so weights
  // must be a different matrix.
  dim(weights.mn, 1);
  zero();
  if (!fits(X, O)) return *this;
  forMaskedCells(cells, X, weights.mn, [&](int k, int i, int c, int y) {
    const float* a = X.z[y];
    const float* b = X.z[y + 1];
    const float d1 = b[c + 1] - a[c], d2 = b[c] - a[c + 1];
    x[k] = weights.x[k] * (O.data[i].si * d1 - O.data[i].co * d2);
  });
  return *this;
}

matrix& matrix::addAlongDiffsMaskedAdjoint(const bitmask& cells, const matrix& values,
                                           const orientationField& O, const matrix& weights) {
  if (!fits(*this, O)) return *this;
  // The same mask and plane size as in alongDiffsMasked give the same k for the same cell, which
  // pairs each value with its own four pixels.
  forMaskedCells(cells, *this, std::min(values.mn, weights.mn), [&](int k, int i, int c, int y) {
    const float t = weights.x[k] * values.x[k];
    const float p = t * O.data[i].si, q = -t * O.data[i].co;
    float* a = z[y];
    float* b = z[y + 1];
    b[c + 1] += p;
    a[c] -= p;
    b[c] += q;
    a[c + 1] -= q;
  });
  return *this;
}

matrix& matrix::patchCoefficientsWeighted(const matrix& X, const matrix& B, const matrix& weights, int offset,
                                          int stride) {
  const int total = patchValueCount(X, B, offset, stride);
  dim(total, 1);
  // Too few weights give a zero column of the full length; the adjoint leaves its target alone in
  // the same case.
  if (weights.mn < total) return zero();
  const int a2 = patchSide(B) * patchSide(B);
  forPatches(X, B, offset, stride, [&](int k, const float* v, int, int) {
    for (int r = 0; r < B.n; r++) x[k + r] = weights.x[k + r] * coefficient(B, r, v, a2);
  });
  return *this;
}

matrix& matrix::addPatchCoefficientsAdjoint(const matrix& values, const matrix& B, const matrix& weights,
                                            int offset, int stride) {
  const int total = patchValueCount(*this, B, offset, stride);
  if (weights.mn < total || values.mn < total) return *this;
  const int a = patchSide(B);
  std::vector<double> u(static_cast<std::size_t>(B.n)), patch(static_cast<std::size_t>(a) * a);
  // The copied patch values are ignored, as just the origin is needed. Writing to this matrix
  // during the walk is therefore harmless to the result.
  forPatches(*this, B, offset, stride, [&](int k, const float*, int t, int l) {
    for (int r = 0; r < B.n; r++) u[r] = static_cast<double>(weights.x[k + r]) * values.x[k + r];
    std::fill(patch.begin(), patch.end(), 0.0);
    for (int r = 0; r < B.n; r++) {
      const float* b = B.z[r];
      // Forms the transpose of B times the weighted values, in double, before anything is rounded
      // to float.
      for (int j = 0; j < a * a; j++) patch[j] += u[r] * b[j];
    }
    for (int r = 0; r < a; r++) {
      float* row = z[t + r] + l;
      // With a stride below a, patches overlap and a pixel collects a share from each one that
      // covers it, so this must add and not assign.
      for (int c = 0; c < a; c++) row[c] = static_cast<float>(row[c] + patch[r * a + c]);
    }
  });
  return *this;
}

// ---- Patch basis and the two-times spread -------------------------------------------------------

const matrix& matrix::patchBasis(int side, dmatrix& B0) const {
  // Sums the products v v' over every a x a patch at stride 1, without removing a mean, and hands
  // the matrix to the eigen solver. It is a^2 on a side, so side 8 already means 64 x 64. A plane
  // smaller than the patch leaves it zero.
  const int a = std::max(side, 1), k = a * a;
  dmatrix S(k, k);
  S.zero();
  std::vector<float> v(static_cast<std::size_t>(k));
  for (int t = 0; t + a <= n; t++)
    for (int l = 0; l + a <= m; l++) {
      for (int r = 0; r < a; r++) std::copy(z[t + r] + l, z[t + r] + l + a, v.data() + r * a);
      for (int i = 0; i < k; i++) {
        double* s = S.z[i];
        const float vi = v[i];
        // By symmetry only the lower triangle is accumulated; the loop after the walk mirrors it.
        for (int j = 0; j <= i; j++) s[j] += vi * v[j];
      }
    }
  for (int i = 0; i < k; i++)
    for (int j = 0; j < i; j++) S.z[j][i] = S.z[i][j];
  dmatrix values;
  S.symmetricEigen(values, B0, true);
  return *this;
}

// Row 0 of B0 is dropped and the others move up by one: a 16 x 16 basis becomes 15 rows of 16
// values. The width is kept, as patchSide derives the patch side from it.
matrix& matrix::fromBasisRows(const dmatrix& B0) {
  dim(B0.m, std::max(B0.n - 1, 0));
  for (int r = 0; r < n; r++)
    for (int j = 0; j < m; j++) z[r][j] = static_cast<float>(B0.z[r + 1][j]);
  return *this;
}

matrix& matrix::zeroInterleave(const matrix& source) {
  // Resizing and clearing this matrix would destroy the source when they are the same, so a copy
  // is read instead.
  if (this == &source) {
    matrix copy(source);
    return zeroInterleave(copy);
  }
  dim(2 * source.m, 2 * source.n);
  zero();
  for (int y = 0; y < source.n; y++) {
    const float* in = source.z[y];
    float* out = z[2 * y];
    // Samples land on even columns of even rows: a row 5, 7 becomes 5, 0, 7, 0, followed by a row
    // of zeros.
    for (int c = 0; c < source.m; c++) out[2 * c] = in[c];
  }
  return *this;
}
