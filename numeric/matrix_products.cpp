// Products, triangular solves, Givens updates, LU factors and row-column filters of `matrix`.
// Sums of products are accumulated in double and stored as float. Loops walk rows of the
// operands, not columns, wherever the arithmetic allows.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "numeric/check.h"
#include "numeric/dmatrix.h"
#include "numeric/linalg.h"
#include "numeric/matrix2.h"
#include "numeric/resample.h"
#include "numeric/rowsolve.h"

// ---- Products -------------------------------------------------------------------------------------

matrix& matrix::product(const matrix& A, const matrix& B) {
  // Entry j of result row i is the sum over k of B.z[i][k] * A.z[k][j], so each result row is a
  // blend of the rows of A. Row i is written before later rows read A again, so this matrix must
  // not share storage with A.
  VIQ_SHAPE_CHECK(m == A.m && n == B.n && A.n == B.m, "m==a.m && n==b.n && a.n==b.m");
  std::vector<double> acc(static_cast<std::size_t>(A.m));
  for (int i = 0; i < n; i++) {
    std::fill(acc.begin(), acc.end(), 0.0);
    const float* b = B.z[i];
    for (int k = 0; k < A.n; k++) {
      double bk = b[k];
      const float* a = A.z[k];
      for (int j = 0; j < A.m; j++) acc[j] += bk * a[j];
    }
    for (int j = 0; j < A.m; j++) z[i][j] = static_cast<float>(acc[j]);
  }
  return *this;
}

// Entry j of row i is the sum over k of B.z[k][i] * A.z[k][j]. The whole result stays in acc until
// the last k, because every element gains a term at each step.
matrix& matrix::transposeProduct(const matrix& A, const matrix& B) {
  // Row k of A and of B together give the k-th term of every element.
  std::vector<double> acc(static_cast<std::size_t>(n) * A.m, 0.0);
  for (int k = 0; k < A.n; k++) {
    const float* a = A.z[k];
    const float* b = B.z[k];
    for (int i = 0; i < n; i++) {
      double bi = b[i];
      double* t = acc.data() + static_cast<std::size_t>(i) * A.m;
      for (int j = 0; j < A.m; j++) t[j] += bi * a[j];
    }
  }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < A.m; j++) z[i][j] = static_cast<float>(acc[static_cast<std::size_t>(i) * A.m + j]);
  return *this;
}

// Each element is the dot product of row i of B and row j of A. It is stored at once, so neither
// operand may share storage with this matrix.
matrix& matrix::productTransposed(const matrix& A, const matrix& B) {
  VIQ_SHAPE_CHECK(m == A.n && n == B.n && A.m == B.m, "m==a.n && n==b.n && a.m==b.m");
  for (int i = 0; i < n; i++)
    for (int j = 0; j < m; j++) {
      const float* b = B.z[i];
      const float* a = A.z[j];
      double s = 0;
      for (int k = 0; k < A.m; k++) s += static_cast<double>(b[k]) * a[k];
      z[i][j] = static_cast<float>(s);
    }
  return *this;
}

// Rank-one update in place: entry j of row i gains a * v.x[i] * u.x[j], so v needs n values and u
// needs m.
matrix& matrix::addOuterProduct(float a, const matrix& u, const matrix& v) {
  for (int i = 0; i < n; i++) {
    double avi = static_cast<double>(a) * v.x[i];
    for (int j = 0; j < m; j++) z[i][j] = static_cast<float>(z[i][j] + avi * u.x[j]);
  }
  return *this;
}

matrix operator-(const matrix& A, const matrix& B) {
  matrix D(A.m, A.n);
  for (int i = 0; i < A.mn; i++) D.x[i] = static_cast<float>(static_cast<double>(A.x[i]) - B.x[i]);
  return D;
}

matrix operator-(const matrix& A) {
  matrix D(A);
  for (int i = 0; i < D.mn; i++) D.x[i] = -D.x[i];
  return D;
}

// ---- Triangular solves ---------------------------------------------------------------------------

matrix& matrix::forwardSubstitute(const matrix& L) {
  ForwardSubstituteRows(*this, L);
  return *this;
}

matrix& matrix::backSubstitute(const matrix& L) {
  BackSubstituteRows(*this, L);
  return *this;
}

// The forward pass leaves its result in this matrix as the right-hand side of the back pass, so
// the two calls cannot change places.
matrix& matrix::choleskySolve(const matrix& L) {
  forwardSubstitute(L);
  return backSubstitute(L);
}

// Folds the row v, with right-hand value t, into the triangular factor held in z[j][i] for j >= i,
// one rotation per i. r is rotated along with it. v is used as scratch and does not keep its input
// values.
matrix& matrix::givensAddRow(matrix& v, matrix& r, float t) {
  for (int i = 0; i < n; i++) {
    // A zero entry needs no rotation. Skipping it also keeps rho above zero when the diagonal
    // entry is zero too.
    if (v.x[i] == 0) continue;
    double d = z[i][i], e = v.x[i];
    double rho = std::sqrt(d * d + e * e);
    // The rotation turns the pair (d, e) into (rho, 0). With d = 3 and e = 4, rho is 5, co is 0.6
    // and si is 0.8.
    double co = d / rho, si = e / rho;
    z[i][i] = static_cast<float>(rho);
    for (int j = i + 1; j < n; j++) {
      // Both old values are read before either is written, as each new value depends on both.
      double f = z[j][i], g = v.x[j];
      z[j][i] = static_cast<float>(co * f + si * g);
      v.x[j] = static_cast<float>(co * g - si * f);
    }
    double f = r.x[i];
    r.x[i] = static_cast<float>(co * f + si * t);
    t = static_cast<float>(co * t - si * f);
  }
  return *this;
}

matrix& matrix::swapColumns(int i, int j) {
  if (i == j) return *this;
  for (int r = 0; r < n; r++) std::swap(z[r][i], z[r][j]);
  return *this;
}

// ---- LU factor -------------------------------------------------------------------------------------

matrix& matrix::luDecompose() {
  // ip[i] holds the column swapped with column i at step i, and ip[m] is a status: m after a
  // usable factorisation, 0 once a zero pivot is met. Hence the m + 1 entries.
  if (!ip || ipCount < m + 1) allocateIp(m + 1);
  if (m > 0) ip[m - 1] = 0;
  ip[m] = m;
  for (int i = 0; i + 1 < m; i++) {
    const float* row = z[i];
    int b = i;
    float best = std::fabs(row[i]);
    // The strict comparison keeps the first of equally large entries, and leaves b = i when the
    // rest of the row is zero.
    for (int j = i + 1; j < m; j++)
      if (std::fabs(row[j]) > best) {
        best = std::fabs(row[j]);
        b = j;
      }
    ip[i] = b;
    // Written as a negation so that a NaN pivot is also marked singular. The step is skipped, but
    // later steps still run and fill their ip entries.
    if (!(best > 0)) {
      ip[m] = 0;
      continue;
    }
    // The swap covers all rows, finished ones included, which is what lets luSolve apply every
    // swap before it starts substituting.
    swapColumns(i, b);
    float* pr = z[i];
    // Scaling the row right of the pivot makes the upper factor unit; the pivot stays on the
    // diagonal. Rows {2, 4} and {1, 5} swap to {4, 2} and {5, 1}, then become {4, 0.5} and {5,
    // -1.5}, with ip = {1, 0, 2}.
    float inv = 1.0f / pr[i];
    for (int k = i + 1; k < m; k++) pr[k] = inv * pr[k];
    // Each remaining row l loses A(l, i) times the scaled pivot row; the row order of this loop
    // does not change the result, as every element is updated once per step.
    for (int l = i + 1; l < m; l++) {
      float* rl = z[l];
      float ali = rl[i];
      for (int k = i + 1; k < m; k++)
        if (pr[k] != 0) rl[k] -= pr[k] * ali;
    }
  }
  // The loop stops before the last diagonal entry, so its zero test is made here.
  if (m > 0 && z[m - 1][m - 1] == 0) ip[m] = 0;
  return *this;
}

matrix& matrix::luSolve(const matrix& LU) {
  // Tested before anything is changed, so a throw leaves the right-hand sides as they were.
  if (!LU.ip || LU.ip[LU.m] == 0) throw kSingularMatrix;
  // The swaps are replayed in the order the factorisation made them, since each acts on columns
  // already moved by earlier ones.
  for (int i = 0; i + 1 < m; i++) swapColumns(i, LU.ip[i]);
  std::vector<double> s(static_cast<std::size_t>(m));
  for (int r = 0; r < n; r++) {
    float* y = z[r];
    // Unit upper triangle: once y[k] is final, row k of the factor is subtracted from the rest.
    for (int j = 0; j < m; j++) s[j] = y[j];
    for (int k = 0; k < m; k++) {
      float yk = static_cast<float>(s[k]);
      y[k] = yk;
      const float* u = LU.z[k];
      for (int j = k + 1; j < m; j++) s[j] -= static_cast<double>(yk) * u[j];
    }
  }
  // The other factor has the pivots on its diagonal, so it is solved second, from the y values
  // just stored.
  return backSubstitute(LU);
}

void SolveLinear(matrix& out, const matrix& B, const matrix& A) {
  matrix lu(A);
  matrix rhs(B);
  // The factorisation must come first, as luSolve reads its swaps and status. out is assigned
  // last, so it keeps its old value if luSolve throws for a singular A.
  lu.luDecompose();
  rhs.luSolve(lu);
  out = rhs;
}

// ---- 2 x 2 symmetric eigen-decomposition ----------------------------------------------------------------

matrix& matrix::eigen2x2(float& lo, float& hi) {
  // x[2] is never read, as it is taken to equal x[1]. On return the rows of this matrix are unit
  // eigenvectors, the first for lo and the second for hi. For p = s = 2 and q = 1, h is 2, lo is 1
  // and hi is 3.
  double p = x[0], q = x[1], s = x[3];
  if (q != 0) {
    double h = std::sqrt((p - s) * (p - s) + 4 * q * q);
    double l = (p + s - h) / 2, u = (p + s + h) / 2;
    lo = static_cast<float>(l);
    hi = static_cast<float>(u);
    auto unit = [&](float* row, double t) {
      double len = std::sqrt(1 + t * t);
      row[0] = static_cast<float>(1 / len);
      row[1] = static_cast<float>(t / len);
    };
    // The vector (1, t) meets the first equation p + q * t = l when t = (l - p) / q, which is why
    // q = 0 has its own branch.
    unit(x, (l - p) / q);
    unit(x + 2, (u - p) / q);
  } else {
    // A diagonal matrix has the axes as eigenvectors, and only their order must be chosen. With p
    // equal to s, the second axis comes first.
    bool pFirst = p < s;
    lo = static_cast<float>(pFirst ? p : s);
    hi = static_cast<float>(pFirst ? s : p);
    x[0] = pFirst ? 1.0f : 0.0f;
    x[1] = pFirst ? 0.0f : 1.0f;
    x[2] = pFirst ? 0.0f : 1.0f;
    x[3] = pFirst ? 1.0f : 0.0f;
  }
  return *this;
}

// ---- Rows and columns -------------------------------------------------------------------------------

matrix& matrix::putColumn(int j, const matrix& v) {
  VIQ_SHAPE_CHECK(n == v.mn && j >= 0 && j < m, "m==a.mn && j<n");
  for (int r = 0; r < n; r++) z[r][j] = v.x[r];
  return *this;
}

matrix& matrix::setColumnFromDmatrix(int j, const dmatrix& v) {
  for (int r = 0; r < n; r++) z[r][j] = static_cast<float>(v.x[r]);
  return *this;
}

matrix& matrix::subtractColumn(int j, const matrix& v) {
  // The loop follows the length of v, so a shorter v changes just the first rows; v must not have
  // more than n values.
  for (int r = 0; r < v.mn; r++) z[r][j] -= v.x[r];
  return *this;
}

matrix& matrix::setRow(int j, const matrix& v) {
  VIQ_SHAPE_CHECK(m == v.mn && j >= 0 && j < n, "n==a.mn && i<m");
  std::memcpy(z[j], v.x, sizeof(float) * static_cast<std::size_t>(m));
  return *this;
}

matrix& matrix::putRowDouble(int j, const dmatrix& v) {
  for (int i = 0; i < m; i++) z[j][i] = static_cast<float>(v.x[i]);
  return *this;
}

matrix& matrix::fromDmatrix(const dmatrix& source) {
  if (mn != source.mn) dim(source.m, source.n);
  for (int i = 0; i < mn; i++) x[i] = static_cast<float>(source.x[i]);
  if (source.ip) {
    // Equal element counts keep the present shape, so m may differ from source.m. Taking the
    // maximum leaves room for the status entry ip[m] under either width.
    int k = std::max(std::max(source.m + 1, source.ipCount), m + 1);
    allocateIp(k);
    int have = std::min(k, source.ipCount);
    std::memcpy(ip, source.ip, sizeof(int) * static_cast<std::size_t>(have));
    // Entries the source did not supply become 0, which luSolve reads as singular if one of them
    // is ip[m].
    for (int i = have; i < k; i++) ip[i] = 0;
  }
  return *this;
}

// ---- Filters along rows or columns ----------------------------------------------------------------

matrix& matrix::addCorrelateRows(const matrix& K, const matrix& S) {
  int k = K.mn, c = k / 2;
  // A kernel longer than either dimension adds nothing, even though only the width matters to a
  // row filter.
  if (m < k || n < k) return *this;
  // For k = 5 and m = 10, c is 2 and the range is 2 to 7; at 7 the window covers samples 5 to 9,
  // the last in the row.
  int inner0 = c, inner1 = m - (k - c);  // x in [inner0, inner1] reads no mirrored sample
  for (int y = 0; y < n; y++) {
    const float* s = S.z[y];
    float* t = z[y];
    for (int xi = 0; xi < m; xi++) {
      double acc = 0;
      if (xi >= inner0 && xi <= inner1) {
        const float* p = s + xi - c;
        for (int q = 0; q < k; q++) acc += static_cast<double>(K.x[q]) * p[q];
      } else {
        for (int q = 0; q < k; q++) acc += static_cast<double>(K.x[q]) * s[MirrorIndex(xi - c + q, m)];
      }
      // The result is added to what the row already holds. S must be separate storage, as later
      // positions still read samples around this one.
      t[xi] = static_cast<float>(t[xi] + acc);
    }
  }
  return *this;
}

matrix& matrix::addCorrelateColumns(const matrix& K, const matrix& S) {
  int k = K.mn, c = k / 2;
  if (m < k || n < k) return *this;
  std::vector<double> acc(static_cast<std::size_t>(m));
  for (int y = 0; y < n; y++) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int q = 0; q < k; q++) {
      double w = K.x[q];
      // Mirroring depends only on y and q, so it picks a whole source row and the inner loop needs
      // no edge case.
      const float* s = S.z[MirrorIndex(y - c + q, n)];
      for (int xi = 0; xi < m; xi++) acc[xi] += w * s[xi];
    }
    float* t = z[y];
    for (int xi = 0; xi < m; xi++) t[xi] = static_cast<float>(t[xi] + acc[xi]);
  }
  return *this;
}

matrix& matrix::convolveRows(const matrix& K, const matrix& S) {
  // The filter adds to the present contents, so they are cleared first. S is read after that and
  // so cannot be this matrix.
  zero();
  return addConvolveRows(K, S);
}

matrix& matrix::boxFilterRows3(const matrix& A) {
  return filterRows3(A, 1, 1, 1);
}

matrix& matrix::boxFilterColumns3(const matrix& A) {
  return filterColumns3(A, 1, 1, 1);
}

namespace {

// The normalised taps; equal taps are exactly one third each.
void normalisedTaps(float a, float b, float c, double& ta, double& tb, double& tc) {
  // This branch also gives thirds for three zero taps, where the division below would be 0 / 0.
  // Other taps must not sum to zero; 1, 2, 1 gives 0.25, 0.5, 0.25.
  if (a == b && b == c) {
    ta = tb = tc = 0.3333333333333333;
    return;
  }
  double s = static_cast<double>(a) + b + c;
  ta = a / s;
  tb = b / s;
  tc = c / s;
}

}  // namespace

matrix& matrix::filterRows3(const matrix& A, float a, float b, float c) {
  int m0 = m, n0 = n;
  *this = A;
  double ta, tb, tc;
  normalisedTaps(a, b, c, ta, tb, tc);
  for (int y = 0; y < n0; y++) {
    const float* s = A.z[y];
    float* t = z[y];
    // The first and last entries lack a neighbour and keep the values assigned from A. A must be
    // another matrix, or s[xi - 1] would already be filtered.
    for (int xi = 1; xi < m0 - 1; xi++) t[xi] = static_cast<float>(ta * s[xi - 1] + tb * s[xi] + tc * s[xi + 1]);
  }
  return *this;
}

matrix& matrix::filterColumns3(const matrix& A, float a, float b, float c) {
  int m0 = m, n0 = n;
  *this = A;
  double ta, tb, tc;
  normalisedTaps(a, b, c, ta, tb, tc);
  // The first and last rows stay as assigned from A, and with fewer than three rows nothing is
  // filtered.
  for (int y = 1; y < n0 - 1; y++) {
    const float* below = A.z[y - 1];
    const float* row = A.z[y];
    const float* above = A.z[y + 1];
    float* t = z[y];
    for (int xi = 0; xi < m0; xi++) t[xi] = static_cast<float>(ta * below[xi] + tb * row[xi] + tc * above[xi]);
  }
  return *this;
}

// ---- Selection and fit ---------------------------------------------------------------------------------

float matrix::selectNth(int k) {
  // Zero asks for the median, so it cannot request the smallest element. Five elements give index
  // 2, and four also give 2, the upper of the middle pair. The matrix must not be empty, and its
  // elements are reordered.
  if (k == 0) k = mn / 2;
  int lo = 0, hi = mn - 1;
  // Each pass partitions x[lo..hi] and keeps the part holding index k. {5, 1, 4, 2, 3} with k = 2
  // becomes {3, 1, 2, 4, 5} around pivot 4, then hi drops to 2.
  while (hi > lo) {
    int mid = lo + (hi - lo) / 2;
    // Median of three: afterwards x[lo] <= x[mid] <= x[hi], which bound both scans below.
    if (x[mid] < x[lo]) std::swap(x[mid], x[lo]);
    if (x[hi] < x[lo]) std::swap(x[hi], x[lo]);
    if (x[hi] < x[mid]) std::swap(x[hi], x[mid]);
    float pivot = x[mid];
    int i = lo, j = hi;
    while (i <= j) {
      while (x[i] < pivot) i++;
      while (pivot < x[j]) j--;
      // Equal indices must pass too: the swap does nothing then, but both indices move on and the
      // loop ends.
      if (i <= j) {
        std::swap(x[i], x[j]);
        i++;
        j--;
      }
    }
    // Now x[lo..j] <= pivot <= x[i..hi], and everything between equals the pivot.
    if (k <= j)
      hi = j;
    else if (k >= i)
      lo = i;
    else
      break;
  }
  return x[k];
}

// Least-squares fit of B.x by a * x + b. For x = {0, 1, 2} and B = {1, 3, 5} the means are 1 and
// 3, v is 2 and c is 4, giving a = 2 and b = 1. At least one element is needed for the means.
matrix& matrix::fitLinear(matrix& B, double& a, double& b, bool apply) {
  double mA = 0, mB = 0;
  for (int i = 0; i < mn; i++) {
    mA += x[i];
    mB += B.x[i];
  }
  mA /= mn;
  mB /= mn;
  double v = 0, c = 0;
  for (int i = 0; i < mn; i++) {
    double d = x[i] - mA;
    v += d * d;
    c += d * (B.x[i] - mB);
  }
  // With all x equal there is no slope to find, so the fit falls back to the mean of B.
  if (v > 0) {
    a = c / v;
    b = mB - a * mA;
  } else {
    a = 0;
    b = mB;
  }
  if (apply)
    for (int i = 0; i < mn; i++) x[i] = static_cast<float>(a * x[i] + b);
  return *this;
}
