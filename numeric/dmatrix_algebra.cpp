// Rows, columns, products, Cholesky factors, triangular and banded solves, Givens updates and
// curve fits of `dmatrix`.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"
#include "numeric/rowsolve.h"

// ---- Rows, columns and products ----------------------------------------------------------------------

dmatrix& dmatrix::getColumn(const matrix& A, int j) {
  dim(A.n, 1);
  for (int k = 0; k < A.n; k++) x[k] = A.z[k][j];
  return *this;
}

dmatrix& dmatrix::getRow(const matrix& A, int i) {
  dim(A.m, 1);
  // The source elements are floats, so they are widened one at a time; the dmatrix overload can
  // copy the whole row as bytes.
  for (int k = 0; k < A.m; k++) x[k] = A.z[i][k];
  return *this;
}

dmatrix& dmatrix::getRow(const dmatrix& A, int i) {
  // A row taken from this object itself would be lost here, because dim releases the old block
  // when the shape changes.
  dim(A.m, 1);
  if (mn) std::memcpy(x, A.z[i], sizeof(double) * static_cast<std::size_t>(mn));
  return *this;
}

dmatrix& dmatrix::setRow(int i, const dmatrix& v) {
  // Copies m elements, so v must hold at least that many.
  if (m) std::memcpy(z[i], v.x, sizeof(double) * static_cast<std::size_t>(m));
  return *this;
}

// Row i is built as a sum of whole rows of A weighted by b[k], which reads A in storage order.
// Each row is cleared before the sums start, so neither A nor B may be this object.
dmatrix& dmatrix::product(const dmatrix& A, const dmatrix& B) {
  for (int i = 0; i < n; i++) {
    double* t = z[i];
    std::fill(t, t + m, 0.0);
    const double* b = B.x + static_cast<std::ptrdiff_t>(i) * A.n;
    for (int k = 0; k < A.n; k++) {
      double bk = b[k];
      const double* a = A.z[k];
      for (int j = 0; j < m; j++) t[j] += bk * a[j];
    }
  }
  return *this;
}

// The row stride of A is taken as v.mn, not A.m. Results are written while v is still being read,
// so v must be another vector.
dmatrix& dmatrix::rowDots(const dmatrix& A, const dmatrix& v) {
  for (int i = 0; i < mn; i++) {
    const double* a = A.x + static_cast<std::ptrdiff_t>(i) * v.mn;
    double s = 0;
    for (int k = 0; k < v.mn; k++) s += a[k] * v.x[k];
    x[i] = s;
  }
  return *this;
}

dmatrix& dmatrix::addTransposeProduct(const dmatrix& A, const dmatrix& b) {
  // The sums are formed row by row of A, then added, so that A is read in storage order.
  std::vector<double> s(static_cast<std::size_t>(mn), 0.0);
  for (int i = 0; i < b.mn; i++) {
    double bi = b.x[i];
    const double* a = A.x + static_cast<std::ptrdiff_t>(i) * mn;
    for (int q = 0; q < mn; q++) s[q] += bi * a[q];
  }
  for (int q = 0; q < mn; q++) x[q] += s[q];
  return *this;
}

// Clearing comes first, so b must not be this vector here, although addTransposeProduct alone
// reads all of b before it changes x.
dmatrix& dmatrix::transposeProduct(const dmatrix& A, const dmatrix& b) {
  zero();
  return addTransposeProduct(A, b);
}

dmatrix& dmatrix::addOuterProduct(double a, const dmatrix& u, const dmatrix& v) {
  for (int i = 0; i < n; i++) {
    double avi = a * v.x[i];
    double* t = z[i];
    for (int j = 0; j < m; j++) t[j] += avi * u.x[j];
  }
  return *this;
}

// ---- Cholesky factor and triangular solves -------------------------------------------------------------

dmatrix& dmatrix::cholesky() {
  // Works column by column and touches only the diagonal and below; the upper triangle keeps its
  // old values. For rows (4, 2) and (2, 5), the first pivot is 2, the element below it 2/2 = 1,
  // and the second pivot sqrt(5 - 1) = 2. A pivot s that is not positive spoils the rest with
  // infinities or NaN.
  for (int i = 0; i < m; i++) {
    const double* ri = z[i];
    double s = ri[i];
    for (int j = 0; j < i; j++) s -= ri[j] * ri[j];
    double root = std::sqrt(s);
    z[i][i] = root;
    double inv = 1 / root;
    for (int k = i + 1; k < m; k++) {
      double* rk = z[k];
      double t = rk[i];
      for (int j = 0; j < i; j++) t -= ri[j] * rk[j];
      rk[i] = t * inv;
    }
  }
  return *this;
}

dmatrix& dmatrix::forwardSubstitute(const dmatrix& L) {
  ForwardSubstituteRows(*this, L);
  return *this;
}

dmatrix& dmatrix::backSubstitute(const dmatrix& L) {
  BackSubstituteRows(*this, L);
  return *this;
}

// With A = L L', L must be undone before its transpose, so the order of the two solves is fixed.
dmatrix& dmatrix::choleskySolve(const dmatrix& L) {
  forwardSubstitute(L);
  return backSubstitute(L);
}

// ---- Givens updates ---------------------------------------------------------------------------------------

dmatrix& dmatrix::givensAddRow(dmatrix& row, dmatrix& rhs, double value) {
  for (int c = 0; c < n; c++) {
    double r = row.x[c];
    // A zero entry needs no rotation, and skipping it also keeps h from being zero below.
    if (r == 0) continue;
    double d = z[c][c];
    double h = std::sqrt(d * d + r * r);
    z[c][c] = h;
    double inv = 1 / h;
    // The rotation moves r into the diagonal: d = 3 and r = 4 give h = 5, co = 0.6 and si = 0.8.
    double co = d * inv, si = r * inv;
    for (int i = c + 1; i < n; i++) {
      double f = z[i][c], g = row.x[i];
      z[i][c] = co * f + si * g;
      row.x[i] = co * g - si * f;
    }
    double f = rhs.x[c];
    rhs.x[c] = co * f + si * value;
    // What remains of the right-hand side travels on with the row; after the last column it is the
    // part no solution can fit, and it is dropped.
    value = value * co - si * f;
  }
  return *this;
}

dmatrix& dmatrix::givensAddBandRow(int start, dmatrix& row, dmatrix& rhs, double value) {
  int B = n;
  for (int c = start; c < m; c++) {
    double r = row.x[0];
    if (r == 0) break;
    double d = z[0][c];
    double h = std::sqrt(d * d + r * r);
    z[0][c] = h;
    double co = d / h, si = r / h;
    for (int i = 1; i < B; i++) {
      double f = z[i][c], g = row.x[i];
      z[i][c] = co * f + si * g;
      // Storing one place to the left keeps row.x[0] as the entry under the diagonal of the next
      // column.
      row.x[i - 1] = co * g - si * f;
    }
    row.x[B - 1] = 0;
    double f = rhs.x[c];
    rhs.x[c] = co * f + si * value;
    value = value * co - si * f;
  }
  return *this;
}

namespace {

// A weighted first-difference row (-w at start, +w at start + 1) merged into a two-band factor;
// rhs null merges the factor alone.
void mergeDifference(dmatrix& F, int start, double w, dmatrix* rhs) {
  // b is the row's entry in column c, v its entry in the next column and s its right-hand side,
  // which starts at 0 because the difference should vanish.
  double b = -w, v = w, s = 0;
  for (int c = start; c < F.m; c++) {
    if (b == 0) break;  // the row is used up: every later column would be skipped
    double d = F.z[0][c];
    double h = std::sqrt(d * d + b * b);
    F.z[0][c] = h;
    double co = d / h, si = b / h;
    double e = F.z[1][c];
    F.z[1][c] = co * e + si * v;
    double f = 0;
    if (rhs) {
      f = rhs->x[c];
      rhs->x[c] = co * f + si * s;
    }
    // The rotation leaves a new entry in the next column. On an identity factor with w = 1, b goes
    // from -1 to about 0.707, and the diagonal becomes sqrt(2).
    b = co * v - si * e;
    s = s * co - f * si;
    v = 0;
  }
}

}  // namespace

dmatrix& dmatrix::givensMergeDifference(int start, double w, dmatrix& rhs) {
  mergeDifference(*this, start, w, &rhs);
  return *this;
}

dmatrix& dmatrix::givensMergeDifferenceFactor(int start, double w) {
  mergeDifference(*this, start, w, nullptr);
  return *this;
}

dmatrix& dmatrix::bandBackSubstitute(const dmatrix& F) {
  int M = mn, B = F.n;
  if (M == 0) return *this;
  x[M - 1] = x[M - 1] / F.z[0][M - 1];
  for (int c = M - 2; c >= 0; c--) {
    double s = x[c];
    // Clips the band at the last unknown, so x is not read past its end.
    int kmax = std::min(B - 1, M - 1 - c);
    for (int k = 1; k <= kmax; k++) s -= F.z[k][c] * x[c + k];
    x[c] = s / F.z[0][c];
  }
  return *this;
}

dmatrix& dmatrix::bandForwardSubstitute(const dmatrix& F) {
  int M = m, B = F.n;
  for (int r = 0; r < n; r++) {
    double* y = z[r];
    for (int c = 0; c < M; c++) {
      double s = y[c];
      int kmax = std::min(B - 1, c);
      // Superdiagonal k is stored at the column of its diagonal element, so F.z[k][c - k] is the
      // factor's element in row c - k, column c.
      for (int k = 1; k <= kmax; k++) s -= F.z[k][c - k] * y[c - k];
      y[c] = s / F.z[0][c];
    }
  }
  return *this;
}

// ---- Smoothing and curve fits -------------------------------------------------------------------------

dmatrix& dmatrix::wlsSmooth1d(const matrix& weights, dmatrix& band, bool factorOnly) {
  int M = mn;
  band.dim(M, 2);
  if (M == 0) return *this;
  // The identity stands for the data equations u[i] = f[i], with f already in this vector as the
  // right-hand side. Each weighted difference is then rotated in. For f = (0, 3) and weight 1 the
  // result is (1, 2). With factorOnly this vector stays unchanged and only band is produced.
  std::fill(band.z[0], band.z[0] + M, 1.0);
  std::fill(band.z[1], band.z[1] + M, 0.0);
  for (int i = 0; i + 1 < M; i++) {
    if (factorOnly)
      band.givensMergeDifferenceFactor(i, weights.x[i]);
    else
      band.givensMergeDifference(i, weights.x[i], *this);
  }
  if (!factorOnly) bandBackSubstitute(band);
  return *this;
}

dmatrix& dmatrix::penalisedFit(const dmatrix& stencil, const dmatrix& values, double a, double b) {
  int D = mn, K = values.mn, E = stencil.mn;
  // Control values must sit on whole samples: D - 1 a multiple of K - 1 (and at least two).
  if (D == 0 || K < 2 || (D - 1) % (K - 1) != 0 || E == 0) return *this;
  // Spacing of the control values: D = 9 and K = 3 give s = 4, so they sit on samples 0, 4 and 8.
  int s = (D - 1) / (K - 1);
  dmatrix F(D, E);
  F.zero();
  zero();
  for (int i = 0; i < K; i++) {
    F.z[0][i * s] = a;
    x[i * s] = a * values.x[i];
  }
  // The two end samples take weight b in place of a.
  F.z[0][0] = b;
  x[0] = b * values.x[0];
  F.z[0][D - 1] = b;
  x[D - 1] = b * values.x[K - 1];
  dmatrix row;
  for (int i = 0; i <= D - E; i++) {
    // A fresh copy each time, since givensAddBandRow consumes the row. These rows also fill the
    // diagonal of samples without a control value, which is still zero and is divided by in
    // bandBackSubstitute.
    row = stencil;
    F.givensAddBandRow(i, row, *this, 0);
  }
  return bandBackSubstitute(F);
}

dmatrix& dmatrix::invertCurve(const dmatrix& curve) {
  int N = curve.mn;
  dim(N, 1);
  // A single sample spans no interval, and last would be a zero divisor.
  if (N == 1) x[0] = 0;
  if (N < 2) return *this;
  double last = N - 1;
  for (int i = 0; i < N; i++) {
    double t = i / last;
    int c = curve.nearestIndex(t);
    const double* y = curve.x;
    // Interpolates between the nearest sample and its neighbour on the side of t, so neighbouring
    // samples must differ. For the curve (0, 0.25, 1) and t = 0.5, c is 1 and the result is (1 +
    // 0.25/0.75)/2, about 0.667. Beyond either end of the curve the end position is used.
    if (y[c] <= t && c + 1 < N)
      x[i] = (c + (t - y[c]) / (y[c + 1] - y[c])) / last;
    else if (y[c] > t && c >= 1)
      x[i] = (c - 1 + (t - y[c - 1]) / (y[c] - y[c - 1])) / last;
    else
      x[i] = c / last;
  }
  return *this;
}
