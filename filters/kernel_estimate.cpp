// The least-squares estimate of the kernel that maps a sharp plane to a blurred one, with
// optional symmetry and sum constraints.

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "filters/kernels.h"
#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"
#include "numeric/progress.h"

namespace {

// A sparse constraint vector d: (index, value) pairs.
using Constraint = std::vector<std::pair<int, double>>;

// The constraints in the metric of Q, the inverse of the normal matrix. A linear constraint
// d'k = 0 moves k by the least change in that metric and removes the direction from Q; a sum
// constraint moves k to the target sum. A constraint that earlier ones already imply leaves a
// (rounding-level) remainder a = d'Qd, which must not be divided by: it is skipped.
class ConstrainedFit {
 public:
  ConstrainedFit(dmatrix& Q, std::vector<double>& k) : Q_(Q), k_(k), N_(Q.m) {
    for (int i = 0; i < N_; i++) scale_ = std::max(scale_, std::fabs(Q.z[i][i]));
  }

  void linear(const Constraint& d) {
    std::vector<double> p(static_cast<std::size_t>(N_), 0.0);
    double dd = 0;
    for (const auto& [idx, v] : d) {
      const double* q = Q_.z[idx];
      for (int r = 0; r < N_; r++) p[static_cast<std::size_t>(r)] += v * q[r];
      dd += v * v;
    }
    double a = 0, dk = 0;
    for (const auto& [idx, v] : d) {
      a += v * p[static_cast<std::size_t>(idx)];
      dk += v * k_[static_cast<std::size_t>(idx)];
    }
    if (!(a > negligible(dd))) return;
    for (int r = 0; r < N_; r++) k_[static_cast<std::size_t>(r)] -= dk / a * p[static_cast<std::size_t>(r)];
    for (int r = 0; r < N_; r++) {
      const double f = p[static_cast<std::size_t>(r)] / a;
      if (f == 0) continue;
      double* q = Q_.z[r];
      for (int c = 0; c < N_; c++) q[c] -= f * p[static_cast<std::size_t>(c)];
    }
  }

  void sum(double target) {
    std::vector<double> p(static_cast<std::size_t>(N_), 0.0);
    for (int r = 0; r < N_; r++) {
      double s = 0;
      for (int c = 0; c < N_; c++) s += Q_.z[r][c];
      p[static_cast<std::size_t>(r)] = s;
    }
    double l = 0, sk = 0;
    for (int r = 0; r < N_; r++) l += p[static_cast<std::size_t>(r)], sk += k_[static_cast<std::size_t>(r)];
    if (!(l > negligible(N_))) return;
    for (int r = 0; r < N_; r++) k_[static_cast<std::size_t>(r)] += (target - sk) / l * p[static_cast<std::size_t>(r)];
  }

 private:
  double negligible(double dd) const { return 1e-10 * scale_ * dd; }

  dmatrix& Q_;
  std::vector<double>& k_;
  int N_;
  double scale_ = 0;
};

}  // namespace

matrix& matrix::findKernel(const matrix& A, const matrix& B, int type) {
  const int N = mn, hx = m / 2, hy = n / 2;
  if (N == 0) return *this;
  // Window positions (j, i) with 0 <= i < height(A) - n and 0 <= j < width(A) - m whose target
  // B(j + hx, i + hy) exists.
  const int rows = std::min(A.n - n, B.n - hy), columns = std::min(A.m - m, B.m - hx);
  if (A.n - n > 0) StartProgress(static_cast<float>(A.n - n));

  dmatrix F(N, N), rhs(N, 1), row(N, 1);
  F.zero();
  rhs.zero();
  for (int i = 0; i < rows; i++) {
    StepProgress();
    for (int j = 0; j < columns; j++) {
      double* r = row.x;
      for (int y = 0; y < n; y++) {
        const float* a = A.z[i + y] + j;
        for (int x = 0; x < m; x++) *r++ = a[x];
      }
      F.givensAddRow(row, rhs, B.z[i + hy][j + hx]);
    }
  }
  // A coefficient that no equation reaches is pinned to 0 instead of dividing by a zero pivot.
  for (int c = 0; c < N; c++) {
    if (F.z[c][c] != 0) continue;
    row.zero();
    row.x[c] = 1;
    F.givensAddRow(row, rhs, 0);
  }
  dmatrix solution(rhs);
  solution.backSubstitute(F);
  std::vector<double> k(solution.x, solution.x + N);

  const bool square = type >= 6 && type <= 8;
  if (square && m != n) ShowMessage(kWidthMustEqualHeight);
  if (type >= 1 && type <= 8 && (!square || m == n)) {
    dmatrix Q(N, N);
    Q.zero();
    Q.setDiagonal(1);
    Q.choleskySolve(F);
    ConstrainedFit fit(Q, k);
    const int symmetry = type >= 6 ? 6 : type >= 3 ? 3 : 0;
    auto pair = [&](int i0, int j0, int i1, int j1) { fit.linear({{i0 + j0 * m, 1.0}, {i1 + j1 * m, -1.0}}); };
    if (symmetry != 0) {
      for (int j = 0; j < n; j++)
        for (int i = 0; i < m - 1 - i; i++) pair(i, j, m - 1 - i, j);
      if (symmetry == 3) {
        for (int i = 0; i < m; i++)
          for (int j = 0; j < n - 1 - j; j++) pair(i, j, i, n - 1 - j);
      } else {
        for (int j = 0; j < n; j++)
          for (int i = 0; i < j; i++) pair(i, j, j, i);
      }
    }
    const int sumKind = symmetry == 0 ? type : type - symmetry;  // 1: sum 1, 2: sum 0
    if (sumKind == 1) fit.sum(1);
    if (sumKind == 2) fit.sum(0);
  }
  for (int i = 0; i < N; i++) x[i] = static_cast<float>(k[static_cast<std::size_t>(i)]);
  return *this;
}
