// Least-absolute-deviations matching of the top layer to the bottom one by polynomials of the
// values, and the stored polynomials applied to a layer.

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/layer.h"
#include "multiimage/alignment.h"
#include "numeric/bitmask.h"
#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"
#include "numeric/progress.h"

namespace {

// Fits a polynomial that maps one plane's values to another's with a small sum of absolute errors,
// and applies it. ladMatchTo picks the pixels of each channel, ladPolyFit gathers them and chooses
// a solver, and ladFit repeats a weighted least-squares solve whose weights come from one position
// between 0 and 1 per sample. The coefficients land in the caller's stores, lowest power first,
// and the same polynomial then remaps the top plane. layer::applyPolynomial repeats that remapping
// from stored coefficients alone.
constexpr int kMaxDegree = 7;  // the settings hold 8 coefficients per channel

// The weighted least-squares step of the affine-scaling iteration: c from the weights w and the
// samples; the result is the product of the triangular factor's diagonal.
using WeightedSolve = double (*)(int N, const std::vector<double>& w, const float* x, const float* y, int count,
                                 std::vector<double>& c);

void basisRow(double x, int N, double* phi) {
  phi[0] = 1;
  for (int i = 1; i < N; i++) phi[i] = phi[i - 1] * x;
}

// The singularity test of the first iteration; an undefined product (a factor that broke down, as
// without any sample) fails it too.
bool usableDiagonal(double product) { return std::fabs(product) >= 1e-10; }

double solveNormal(int N, const std::vector<double>& w, const float* x, const float* y, int count,
                 std::vector<double>& c) {
  dmatrix A(N, N), b(N, 1);
  A.zero();
  b.zero();
  double phi[kMaxDegree + 1];
  for (int j = 0; j < count; j++) {
    basisRow(x[j], N, phi);
    const double wj = w[static_cast<std::size_t>(j)], wy = wj * y[j];
    for (int r = 0; r < N; r++) {
      const double wr = wj * phi[r];
      double* row = A.z[r];
      for (int s = 0; s <= r; s++) row[s] += wr * phi[s];
      b.x[r] += wy * phi[r];
    }
  }
  for (int r = 0; r < N; r++)
    for (int s = r + 1; s < N; s++) A.z[r][s] = A.z[s][r];
  A.cholesky();
  double product = 1;
  for (int r = 0; r < N; r++) product *= A.z[r][r];
  b.choleskySolve(A);
  for (int r = 0; r < N; r++) c[static_cast<std::size_t>(r)] = b.x[r];
  return product;
}

double solveGivens(int N, const std::vector<double>& w, const float* x, const float* y, int count,
                 std::vector<double>& c) {
  dmatrix F(N, N), rhs(N, 1), row(N, 1);
  F.zero();
  rhs.zero();
  for (int j = 0; j < count; j++) {
    // A least-squares row counts with the square of its scale, so the root of the weight goes on
    // both the basis row and the value.
    const double s = std::sqrt(w[static_cast<std::size_t>(j)]);
    basisRow(x[j], N, row.x);
    for (int r = 0; r < N; r++) row.x[r] *= s;
    F.givensAddRow(row, rhs, s * y[j]);
  }
  double product = 1;
  for (int r = 0; r < N; r++) product *= F.z[r][r];
  rhs.backSubstitute(F);
  for (int r = 0; r < N; r++) c[static_cast<std::size_t>(r)] = rhs.x[r];
  return product;
}

// The affine-scaling iteration on `count` samples; this = the coefficients (as floats).
matrix& ladFit(matrix& out, int degree, const float* y, const float* x, int count, float epsilon, int iterations,
               WeightedSolve solve) {
  degree = std::clamp(degree, 0, kMaxDegree);
  const int N = degree + 1;
  out.dim(N, 1);
  // Each sample starts midway at 0.5, so the first pass weighs all samples alike (0.0625 / 0.5 =
  // 0.125) and is an ordinary least-squares fit.
  std::vector<double> v(static_cast<std::size_t>(count), 0.5), w(static_cast<std::size_t>(count)),
      e(static_cast<std::size_t>(count)), c(static_cast<std::size_t>(N), 0.0), kept(c);
  for (int k = 0;; k++) {
    for (int j = 0; j < count; j++) {
      // The weight falls to 0 as v nears either end: v = 0.9 gives 0.81 * 0.01 / 0.82, about
      // 0.0099. The sum a + b is at least 0.5, so the division is defined.
      const double vj = v[static_cast<std::size_t>(j)], a = vj * vj, b = (1 - vj) * (1 - vj);
      w[static_cast<std::size_t>(j)] = a * b / (a + b);
    }
    const double product = solve(N, w, x, y, count, c);
    if (k == 0 && !usableDiagonal(product)) {
      // No unique fit (no samples, or values that fix no polynomial of this degree).
      ShowMessage(kSingular);
      break;
    }
    // A later factor that breaks down keeps the last coefficients.
    if (!std::all_of(c.begin(), c.end(), [](double t) { return std::isfinite(t); })) break;
    // kept changes only once all coefficients are finite, so each way out of the loop hands over
    // the last complete fit, or zeros if there was none.
    kept = c;
    double L1 = 0, rT1 = 0;
    for (int j = 0; j < count; j++) {
      const double xj = x[j];
      double p = 1, fit = c[0];
      for (int i = 1; i < N; i++) {
        p *= xj;
        fit += p * c[static_cast<std::size_t>(i)];
      }
      const double ej = y[j] - fit, vj = v[static_cast<std::size_t>(j)];
      e[static_cast<std::size_t>(j)] = ej;
      L1 += std::fabs(ej);
      // The factor on ej runs from -1 at v = 0 through 0 at 0.5 to 1 at v = 1. As each v moves to
      // the side of its residual's sign, rT1 approaches L1 and the ratio test below ends the loop.
      // In the first pass rT1 is 0, so only an epsilon above 1 stops there.
      rT1 += ej * (2 * vj - 1) / (vj * vj + (1 - vj) * (1 - vj));
    }
    // An exact fit leaves nothing to improve.
    if (!(L1 > 0) || epsilon > 1 - rT1 / L1) break;
    double h = 0;
    for (int j = 0; j < count; j++) {
      const double u = w[static_cast<std::size_t>(j)] * e[static_cast<std::size_t>(j)], vj = v[static_cast<std::size_t>(j)];
      h = std::max({h, -u / vj, u / (1 - vj)});
    }
    if (!(h > 0) || k + 1 >= iterations) break;
    // h is the largest share of its room towards 0 or 1 that a sample would use at step 1. The
    // factor 0.97 stops that sample just short of its end, which keeps v and 1 - v nonzero for the
    // divisions above. With v = 0.5 and u = 0.25, h is 0.5, the step 1.94 and the new v 0.985.
    const double step = 0.97 / h;
    for (int j = 0; j < count; j++)
      v[static_cast<std::size_t>(j)] += step * w[static_cast<std::size_t>(j)] * e[static_cast<std::size_t>(j)];
  }
  for (int i = 0; i < N; i++) out.x[i] = static_cast<float>(kept[static_cast<std::size_t>(i)]);
  return out;
}

}  // namespace

// ---- Fits ---------------------------------------------------------------------------------------------------------

matrix& matrix::ladPolyFitNormal(int degree, const matrix& y, const matrix& x, float epsilon, int iterations) {
  return ladFit(*this, degree, y.x, x.x, std::min(y.mn, x.mn), epsilon, iterations, solveNormal);
}

matrix& matrix::ladPolyFitGivens(int degree, const matrix& y, const matrix& x, float epsilon, int iterations) {
  return ladFit(*this, degree, y.x, x.x, std::min(y.mn, x.mn), epsilon, iterations, solveGivens);
}

matrix& matrix::ladPolyFit(int degree, const matrix& y, const matrix& x, const bitmask& set, float epsilon,
                           int iterations) {
  const int count = std::min(y.mn, x.mn);
  // A mask of another size, or without words, is passed over: all samples are then fitted by the
  // normal equations, whatever the degree.
  if (set.width != y.m || set.height != y.n || set.words == 0) return ladPolyFitNormal(degree, y, x, epsilon, iterations);
  int k = 0;
  for (int i = 0; i < count; i++) k += (set.bits[i >> 5] >> (i & 31)) & 1u;
  matrix ys(k, 1), xs(k, 1);
  for (int i = 0, j = 0; i < count; i++)
    if ((set.bits[i >> 5] >> (i & 31)) & 1u) {
      ys.x[j] = y.x[i];
      xs.x[j++] = x.x[i];
    }
  // Normal equations square the condition number of the basis, which higher powers make worse, so
  // degrees from 3 up are solved by rotations.
  return degree <= 2 ? ladPolyFitNormal(degree, ys, xs, epsilon, iterations)
                     : ladPolyFitGivens(degree, ys, xs, epsilon, iterations);
}

matrix& matrix::applyPolynomial(const matrix& c) {
  const int N = c.mn;
  for (int j = 0; j < mn; j++) {
    const double xj = x[j];
    // Without coefficients the whole plane becomes 0. For c = 1, 2, 3 a value of 2 becomes 1 + 4 +
    // 12 = 17.
    double p = 1, sum = N ? c.x[0] : 0.0;
    for (int i = 1; i < N; i++) {
      p *= xj;
      sum += p * c.x[i];
    }
    x[j] = static_cast<float>(sum);
  }
  return *this;
}

// Bits already set stay when the size fits, so several calls collect the union of their ranges.
// Both bounds are exclusive, and a NaN value is not selected.
bitmask& bitmask::selectRange(const matrix& plane, float low, float high) {
  if (width != plane.m || height != plane.n || (words == 0 && plane.mn > 0)) {
    dim(plane.m, plane.n);
    clearAll();
  }
  for (int i = 0; i < plane.mn; i++)
    if (low < plane.x[i] && plane.x[i] < high) bits[i >> 5] |= 1u << (i & 31);
  return *this;
}

// ---- The layer operations ----------------------------------------------------------------------------------------

layer& layer::ladMatchTo(int degree, const layer& bottom, bool exclude1, float low1, float high1, bool exclude2,
                         float low2, float high2, bool exclude3, float low3, float high3, bool conditional,
                         float epsilon, int iterations, bool sorted, float* store1, float* store2, float* store3) {
  if (count == 0 || bottom.width != width || bottom.height != height || degree < 0) return *this;
  // The stores hold 8 coefficients: a larger degree is fitted as 7.
  degree = std::min(degree, kMaxDegree);
  const bool exclude[3] = {exclude1, exclude2, exclude3};
  const float low[3] = {low1, low2, low3}, high[3] = {high1, high2, high3};
  float* stores[3] = {store1, store2, store3};
  for (int k = 0; k < 3; k++) {
    if (!channelProcessed(k, conditional) || !stores[k]) continue;
    matrix& top = planes[k];
    const matrix& other = bottom.planes[k];
    bitmask S;
    if (exclude[k]) {
      S.selectRange(top, low[k], high[k]);
      S.selectRange(other, low[k], high[k]);
    }
    if (hasMask() && mask.count == count) {
      if (S.width == width && S.height == height && S.words != 0)
        S.orWith(mask);
      else
        S = mask;
    }
    std::fill(stores[k], stores[k] + degree + 1, 0.0f);
    matrixview c(stores[k], degree + 1, 1);
    if (sorted) {
      // Sorted copies pair the values by rank instead of by position, so the fit matches the two
      // distributions; the plane itself keeps its order.
      matrix ts(top), bs(other);
      ts.sort();
      bs.sort();
      c.ladPolyFit(degree, bs, ts, S, epsilon, iterations);
    } else {
      c.ladPolyFit(degree, other, top, S, epsilon, iterations);
    }
    top.applyPolynomial(c);
  }
  return *this;
}

// The degree should not exceed the fitted one: ladMatchTo writes no coefficients above its own
// degree, and extra ones are read here as they stand.
layer& layer::applyPolynomial(int degree, const float* store1, const float* store2, const float* store3,
                              bool conditional) {
  if (degree < 0) return *this;
  degree = std::min(degree, kMaxDegree);
  const float* stores[3] = {store1, store2, store3};
  matrix c(degree + 1, 1);
  for (int k = 0; k < 3; k++) {
    if (!channelProcessed(k, conditional) || !stores[k] || planes[k].mn == 0) continue;
    std::copy(stores[k], stores[k] + degree + 1, c.x);
    planes[k].applyPolynomial(c);
  }
  return *this;
}
