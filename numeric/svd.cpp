// Singular value decomposition (Golub-Reinsch), the colour principal-axis basis, cyclic Jacobi
// eigen-decomposition, the index sort that orders both, and Gram-Schmidt orthonormalisation.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"
#include "numeric/progress.h"

namespace {

double signOf(double a, double b) { return b >= 0 ? std::fabs(a) : -std::fabs(a); }

double hypotenuse(double a, double b) { return std::sqrt(a * a + b * b); }

// The plane rotation of two stored vectors: (p, q) becomes (p c + q s, q c - p s).
void rotate(double* p, double* q, int len, double c, double s) {
  for (int j = 0; j < len; j++) {
    double a = p[j], b = q[j];
    p[j] = a * c + b * s;
    q[j] = b * c - a * s;
  }
}

}  // namespace

// ---- Gram-Schmidt ------------------------------------------------------------------------------------

dmatrix& dmatrix::gramSchmidt() {
  for (int i = 0; i < n; i++) {
    double* q = z[i];
    double s = 0;
    for (int k = 0; k < m; k++) s += q[k] * q[k];
    double inv = 1 / std::sqrt(s);
    for (int k = 0; k < m; k++) q[k] *= inv;
    for (int j = i + 1; j < n; j++) {
      double* r = z[j];
      double d = 0;
      for (int k = 0; k < m; k++) d += r[k] * q[k];
      for (int k = 0; k < m; k++) r[k] -= d * q[k];
    }
  }
  return *this;
}

// ---- Index sort -----------------------------------------------------------------------------------------

void SortIndexByDouble(int* idx, const double* keys, int count) {
  for (int i = 0; i < count; i++) idx[i] = i;
  if (count < 2) return;
  auto key = [&](int i) { return keys[idx[i]]; };
  // Pending ranges; the larger part of each split waits here while the smaller one is sorted
  // first, so the stack holds at most log2(count) ranges.
  int stack[128];
  int top = 0;
  int lo = 0, hi = count - 1;
  for (;;) {
    if (hi - lo < 11) {
      for (int i = lo + 1; i <= hi; i++) {
        int v = idx[i];
        double kv = keys[v];
        int j = i - 1;
        while (j >= lo && keys[idx[j]] > kv) {
          idx[j + 1] = idx[j];
          j--;
        }
        idx[j + 1] = v;
      }
      if (top == 0) return;
      hi = stack[--top];
      lo = stack[--top];
      continue;
    }
    int mid = lo + (hi - lo) / 2;
    if (key(mid) < key(lo)) std::swap(idx[mid], idx[lo]);
    if (key(hi) < key(lo)) std::swap(idx[hi], idx[lo]);
    if (key(hi) < key(mid)) std::swap(idx[hi], idx[mid]);
    double pivot = key(mid);
    int i = lo, j = hi;
    while (i <= j) {
      while (key(i) < pivot) i++;
      while (pivot < key(j)) j--;
      if (i <= j) {
        std::swap(idx[i], idx[j]);
        i++;
        j--;
      }
    }
    // [lo, j] and [i, hi] remain; the smaller is sorted next.
    if (j - lo < hi - i) {
      stack[top++] = i;
      stack[top++] = hi;
      hi = j;
    } else {
      stack[top++] = lo;
      stack[top++] = j;
      lo = i;
    }
  }
}

// ---- Singular value decomposition ----------------------------------------------------------------------

void dmatrix::svd(dmatrix& U, dmatrix& w, dmatrix& V) const {
  // The algorithm works on the rows x cols matrix a whose columns are the rows of this; a is
  // held in U transposed (a(r, c) = U(c, r)) and v in V transposed, so that the long loops over
  // r run along stored rows.
  const int rows = m, cols = n;
  U.dim(m, n);
  U = *this;
  w.dim(cols, 1);
  V.dim(cols, cols);
  if (cols == 0) return;
  // A matrix of very small (or very large) elements is scaled by a power of two, which is exact,
  // so that the squares and products of the iteration neither underflow nor overflow; the
  // singular values are scaled back at the end.
  int exponent = 0;
  {
    double largest = 0;
    for (int i = 0; i < U.mn; i++) largest = std::max(largest, std::fabs(U.x[i]));
    if (largest != 0 && std::isfinite(largest) && (largest < 0x1p-500 || largest > 0x1p500)) {
      exponent = std::ilogb(largest);
      for (int i = 0; i < U.mn; i++) U.x[i] = std::scalbn(U.x[i], -exponent);
    }
  }
  auto a = [&U](int r, int c) -> double& { return U.z[c][r]; };
  auto v = [&V](int r, int c) -> double& { return V.z[c][r]; };
  double* W = w.x;
  std::vector<double> rv1(static_cast<std::size_t>(cols));

  // Householder reduction to bidiagonal form.
  double g = 0, scale = 0, anorm = 0;
  int l = 0;
  for (int i = 0; i < cols; i++) {
    l = i + 1;
    rv1[i] = scale * g;
    g = scale = 0;
    double s = 0;
    if (i < rows) {
      for (int k = i; k < rows; k++) scale += std::fabs(a(k, i));
      if (scale != 0) {
        for (int k = i; k < rows; k++) {
          a(k, i) /= scale;
          s += a(k, i) * a(k, i);
        }
        double f = a(i, i);
        g = -signOf(std::sqrt(s), f);
        double h = f * g - s;
        a(i, i) = f - g;
        for (int j = l; j < cols; j++) {
          double t = 0;
          for (int k = i; k < rows; k++) t += a(k, i) * a(k, j);
          double ff = t / h;
          for (int k = i; k < rows; k++) a(k, j) += ff * a(k, i);
        }
        for (int k = i; k < rows; k++) a(k, i) *= scale;
      }
    }
    W[i] = scale * g;
    g = s = scale = 0;
    if (i < rows && i != cols - 1) {
      for (int k = l; k < cols; k++) scale += std::fabs(a(i, k));
      if (scale != 0) {
        for (int k = l; k < cols; k++) {
          a(i, k) /= scale;
          s += a(i, k) * a(i, k);
        }
        double f = a(i, l);
        g = -signOf(std::sqrt(s), f);
        double h = f * g - s;
        a(i, l) = f - g;
        for (int k = l; k < cols; k++) rv1[k] = a(i, k) / h;
        for (int j = l; j < rows; j++) {
          double t = 0;
          for (int k = l; k < cols; k++) t += a(j, k) * a(i, k);
          for (int k = l; k < cols; k++) a(j, k) += t * rv1[k];
        }
        for (int k = l; k < cols; k++) a(i, k) *= scale;
      }
    }
    anorm = std::max(anorm, std::fabs(W[i]) + std::fabs(rv1[i]));
  }

  // Accumulation of the right-hand transformations.
  for (int i = cols - 1; i >= 0; i--) {
    if (i < cols - 1) {
      if (g != 0) {
        for (int j = l; j < cols; j++) v(j, i) = (a(i, j) / a(i, l)) / g;  // two divisions avoid underflow
        for (int j = l; j < cols; j++) {
          double s = 0;
          for (int k = l; k < cols; k++) s += a(i, k) * v(k, j);
          for (int k = l; k < cols; k++) v(k, j) += s * v(k, i);
        }
      }
      for (int j = l; j < cols; j++) v(i, j) = v(j, i) = 0;
    }
    v(i, i) = 1;
    g = rv1[i];
    l = i;
  }

  // Accumulation of the left-hand transformations.
  for (int i = std::min(rows, cols) - 1; i >= 0; i--) {
    l = i + 1;
    g = W[i];
    for (int j = l; j < cols; j++) a(i, j) = 0;
    // A subnormal value counts as zero: its reciprocal would overflow.
    if (std::fabs(g) >= std::numeric_limits<double>::min()) {
      g = 1 / g;
      for (int j = l; j < cols; j++) {
        double s = 0;
        for (int k = l; k < rows; k++) s += a(k, i) * a(k, j);
        double f = (s / a(i, i)) * g;
        for (int k = i; k < rows; k++) a(k, j) += f * a(k, i);
      }
      for (int j = i; j < rows; j++) a(j, i) *= g;
    } else {
      for (int j = i; j < rows; j++) a(j, i) = 0;
    }
    a(i, i) += 1;
  }

  // Diagonalisation of the bidiagonal form by implicitly shifted QR sweeps.
  auto negligible = [&anorm](double e) { return std::fabs(e) + anorm == anorm; };
  for (int k = cols - 1; k >= 0; k--) {
    for (int its = 1; its <= 30; its++) {
      bool split = true;
      int nm = 0;
      for (l = k; l >= 0; l--) {
        nm = l - 1;
        // rv1[0] is always 0, so l = 0 always ends the search (also when the values are not
        // finite and no comparison holds).
        if (l == 0 || negligible(rv1[l])) {
          split = false;
          break;
        }
        if (negligible(W[nm])) break;
      }
      if (split) {
        // Cancellation of rv1[l] when W[l - 1] is negligible.
        double c = 0, s = 1;
        for (int i = l; i <= k; i++) {
          double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (negligible(f)) break;
          g = W[i];
          double h = hypotenuse(f, g);
          W[i] = h;
          if (h >= std::numeric_limits<double>::min()) {
            h = 1 / h;
            c = g * h;
            s = -f * h;
          } else {  // the reciprocal of a subnormal value would overflow
            c = g / h;
            s = -f / h;
          }
          rotate(U.z[nm], U.z[i], rows, c, s);
        }
      }
      double zk = W[k];
      if (l == k) {
        if (zk < 0) {
          W[k] = -zk;
          for (int j = 0; j < cols; j++) v(j, k) = -v(j, k);
        }
        break;
      }
      if (its == 30) ShowMessage("No SVD convergence in 30 iterations.");
      double xx = W[l];
      nm = k - 1;
      double y = W[nm];
      g = rv1[nm];
      double h = rv1[k];
      double f = ((y - zk) * (y + zk) + (g - h) * (g + h)) / (2 * h * y);
      g = hypotenuse(f, 1);
      f = ((xx - zk) * (xx + zk) + h * ((y / (f + signOf(g, f))) - h)) / xx;
      double c = 1, s = 1;
      for (int j = l; j <= nm; j++) {
        int i = j + 1;
        g = rv1[i];
        y = W[i];
        h = s * g;
        g = c * g;
        double zz = hypotenuse(f, h);
        rv1[j] = zz;
        c = f / zz;
        s = h / zz;
        f = xx * c + g * s;
        g = g * c - xx * s;
        h = y * s;
        y *= c;
        rotate(V.z[j], V.z[i], cols, c, s);
        zz = hypotenuse(f, h);
        W[j] = zz;
        if (zz >= std::numeric_limits<double>::min()) {
          zz = 1 / zz;
          c = f * zz;
          s = h * zz;
        } else if (zz != 0) {
          c = f / zz;
          s = h / zz;
        }
        f = c * g + s * y;
        xx = c * y - s * g;
        rotate(U.z[j], U.z[i], rows, c, s);
      }
      rv1[l] = 0;
      rv1[k] = f;
      W[k] = xx;
    }
  }

  if (exponent != 0)
    for (int k = 0; k < cols; k++) W[k] = std::scalbn(W[k], exponent);

  // Descending order of the singular values, the rows of U and V following.
  std::vector<int> order(static_cast<std::size_t>(cols));
  SortIndexByDouble(order.data(), W, cols);
  dmatrix Us(U), Vs(V), ws(w);
  for (int k = 0; k < cols; k++) {
    int from = order[static_cast<std::size_t>(cols - 1 - k)];
    W[k] = ws.x[from];
    U.setRow(k, dmatrix().getRow(Us, from));
    V.setRow(k, dmatrix().getRow(Vs, from));
  }
}

// ---- Colour principal-axis basis --------------------------------------------------------------------------

dmatrix& dmatrix::pcaColorBasis(const matrix& c0, const matrix& c1, const matrix& c2) {
  double s00 = 0, s01 = 0, s02 = 0, s11 = 0, s12 = 0, s22 = 0;
  int N = c0.mn;
  for (int i = 0; i < N; i++) {
    double a = c0.x[i], b = c1.x[i], c = c2.x[i];
    s00 += a * a;
    s01 += a * b;
    s02 += a * c;
    s11 += b * b;
    s12 += b * c;
    s22 += c * c;
  }
  dmatrix S(3, 3);
  double t[9] = {s00, s01, s02, s01, s11, s12, s02, s12, s22};
  for (int i = 0; i < 9; i++) S.x[i] = t[i];
  S.scale(1.0 / N);
  dmatrix w, V;
  S.svd(*this, w, V);
  return scale(-1);
}

// ---- Jacobi eigen-decomposition -----------------------------------------------------------------------------

void JacobiEigen(double* values, double* vectors, double* a, int n) {
  if (n <= 0) return;
  if (n == 1) {
    values[0] = a[0];
    vectors[0] = 1;
    return;
  }
  auto A = [a, n](int r, int c) -> double& { return a[static_cast<std::ptrdiff_t>(r) * n + c]; };
  auto Vv = [vectors, n](int r, int c) -> double& { return vectors[static_cast<std::ptrdiff_t>(r) * n + c]; };
  for (int r = 0; r < n; r++)
    for (int c = 0; c < n; c++) Vv(r, c) = r == c ? 1 : 0;
  double off = 0;
  for (int j = 0; j < n; j++)
    for (int k = j + 1; k < n; k++) off += A(j, k) * A(j, k);
  double c0 = std::sqrt(2 * off);
  double d = c0, e = c0 + 1;
  const double floor = c0 * std::ldexp(1.0, -52);
  while (d > floor) {
    d *= 0.1;
    if (e < d) continue;
    e = 0;
    for (int j = 0; j + 1 < n; j++) {
      for (int k = j + 1; k < n; k++) {
        double ajk = A(j, k);
        if (!(std::fabs(ajk) >= d)) continue;
        double u = (A(j, j) - A(k, k)) / (2 * ajk);
        // t = sign(u) (sqrt(u^2 + 1) - |u|), formed as sign(u) / (sqrt(u^2 + 1) + |u|): the same
        // value without the cancellation that loses t's digits when |u| is large.
        double root = 1 / (std::sqrt(u * u + 1) + std::fabs(u));
        double t = u >= 0 ? root : -root;
        double w2 = t * t / (t * t + 1);
        double si = t >= 0 ? std::sqrt(w2) : -std::sqrt(w2);
        double co = std::sqrt(1 - w2);
        double h = 2 * si * co * ajk;
        double ajj = A(j, j), akk = A(k, k);
        A(j, j) = h + akk * w2 + (1 - w2) * ajj;
        A(k, k) = akk * (1 - w2) + w2 * ajj - h;
        A(j, k) = 0;
        A(k, j) = 0;
        for (int l = 0; l < n; l++) {
          if (l == j || l == k) continue;
          double& P = A(std::min(j, l), std::max(j, l));
          double& Q = A(std::min(k, l), std::max(k, l));
          double p = P, q = Q;
          P = si * q + co * p;
          Q = co * q - si * p;
        }
        for (int r = 0; r < n; r++) {
          double vj = Vv(r, j), vk = Vv(r, k);
          Vv(r, j) = si * vk + co * vj;
          Vv(r, k) = co * vk - si * vj;
        }
      }
      for (int l = 0; l < n; l++)
        if (l != j) e = std::max(e, std::fabs(A(j, l)));
    }
  }
  for (int i = 0; i < n; i++) values[i] = A(i, i);
}

void dmatrix::symmetricEigen(dmatrix& values, dmatrix& vectors, bool inPlace) {
  int k = n;
  values.dim(k, 1);
  vectors.dim(m, n);
  if (k == 0) return;
  dmatrix copy;
  double* a = x;
  if (!inPlace) {
    copy = *this;
    a = copy.x;
  }
  std::vector<double> vals(static_cast<std::size_t>(k)), vecs(static_cast<std::size_t>(k) * k);
  JacobiEigen(vals.data(), vecs.data(), a, k);
  std::vector<int> order(static_cast<std::size_t>(k));
  SortIndexByDouble(order.data(), vals.data(), k);
  for (int i = 0; i < k; i++) {
    int from = order[static_cast<std::size_t>(k - 1 - i)];
    values.x[i] = vals[static_cast<std::size_t>(from)];
    for (int r = 0; r < k; r++) vectors.z[i][r] = vecs[static_cast<std::size_t>(r) * k + from];
  }
}
