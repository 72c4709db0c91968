/*
 * Checks the double-precision matrix factorisations, chiefly by multiplying their factors back
 * together and by testing that the vectors are orthonormal. A dmatrix holds n rows of m elements:
 * z[i] is row i, and x runs over the same mn elements in one sequence. Row k of U and row k of V
 * belong to the singular value w.x[k], so a.z[i][j] is the sum over k of V.z[k][i] * w.x[k] *
 * U.z[k][j]. Random inputs come from one generator shared by the tests, so the values a test gets
 * depend on which tests ran before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"
#include "tests/support/test_hooks.h"

namespace {

std::mt19937 rng(99);

dmatrix randomD(int m, int n) {
  dmatrix a(m, n);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < a.mn; i++) a.x[i] = u(rng);
  return a;
}

// The length is taken from a alone, so the rows of b must have at least a.m elements.
double rowDot(const dmatrix& a, int i, const dmatrix& b, int j) {
  double s = 0;
  for (int k = 0; k < a.m; k++) s += a.z[i][k] * b.z[j][k];
  return s;
}

// Rows 0..count-1 of a are orthonormal.
void expectOrthonormalRows(const dmatrix& a, int count, double tol, const char* what) {
  // Both (i, j) and (j, i) are visited, and i == j checks unit length. A count of 0 checks
  // nothing, which is what a matrix of rank 0 needs.
  for (int i = 0; i < count; i++)
    for (int j = 0; j < count; j++) EXPECT_NEAR(rowDot(a, i, a, j), i == j ? 1 : 0, tol) << what << " " << i << "," << j;
}

TEST(Svd, ReconstructsAndIsOrthogonal) {
  struct Case {
    const char* what;
    dmatrix a;
  };
  std::vector<Case> cases;
  cases.push_back({"1 x 1", randomD(1, 1)});
  cases.push_back({"1 x 1 negative", dmatrix(1, 1).fill(-2.5)});
  cases.push_back({"square", randomD(6, 6)});
  cases.push_back({"rows longer than their count", randomD(9, 4)});
  cases.push_back({"more rows than elements", randomD(3, 7)});
  dmatrix rank2(5, 6);  // every row a combination of two vectors
  {
    // p holds two rows of 5 and c holds six pairs of coefficients, so each of the six rows of
    // rank2 is a mix of the same two vectors and at most two singular values differ from 0 beyond
    // rounding.
    dmatrix p = randomD(5, 2), c = randomD(2, 6);
    for (int i = 0; i < 6; i++)
      for (int j = 0; j < 5; j++) rank2.z[i][j] = c.z[i][0] * p.z[0][j] + c.z[i][1] * p.z[1][j];
  }
  cases.push_back({"rank 2", rank2});
  dmatrix zeroRow = randomD(4, 4);
  std::fill(zeroRow.z[2], zeroRow.z[2] + 4, 0.0);
  cases.push_back({"zero row", zeroRow});

  for (const Case& c : cases) {
    const dmatrix& a = c.a;
    // Taken before the call, to show that svd leaves its input as it was.
    dmatrix before(a), U, w, V;
    a.svd(U, w, V);
    EXPECT_EQ(std::vector<double>(a.x, a.x + a.mn), std::vector<double>(before.x, before.x + before.mn));
    ASSERT_EQ(U.m, a.m);
    ASSERT_EQ(U.n, a.n);
    ASSERT_EQ(w.mn, a.n);
    ASSERT_EQ(V.m, a.n);
    ASSERT_EQ(V.n, a.n);
    // Singular values must be non-negative and sorted descending; the rank count below relies on
    // that order, as it stops at the first small value.
    for (int k = 0; k < w.mn; k++) {
      EXPECT_GE(w.x[k], 0) << c.what;
      if (k) {
        EXPECT_LE(w.x[k], w.x[k - 1]) << c.what;
      }
    }
    for (int i = 0; i < a.n; i++)
      for (int j = 0; j < a.m; j++) {
        double s = 0;
        for (int k = 0; k < a.n; k++) s += V.z[k][i] * w.x[k] * U.z[k][j];
        EXPECT_NEAR(s, a.z[i][j], 1e-12) << c.what;
      }
    expectOrthonormalRows(V, a.n, 1e-12, c.what);
    // Only rows of U with a singular value clearly above 0 are held to be orthonormal. With 7 rows
    // of 3 elements w has 7 values but the rank is at most 3, and 7 orthonormal rows of length 3
    // cannot exist. V is square, so it is checked in full.
    int rank = 0;
    while (rank < w.mn && w.x[rank] > 1e-10) rank++;
    expectOrthonormalRows(U, rank, 1e-12, c.what);
  }
  EXPECT_EQ(cases[1].a.x[0], -2.5);
}

TEST(Svd, RankAndZeroRows) {
  dmatrix zeroRow = randomD(3, 3);
  std::fill(zeroRow.z[1], zeroRow.z[1] + 3, 0.0);
  dmatrix U, w, V;
  zeroRow.svd(U, w, V);
  // The two random rows are independent, so exactly one singular value, the last in descending
  // order, vanishes.
  EXPECT_GT(w.x[1], 1e-6);
  EXPECT_NEAR(w.x[2], 0, 1e-14);

  dmatrix one(1, 1);
  one.x[0] = -3;
  // U, w and V still hold the 3 x 3 results, so this also covers reusing outputs for a smaller
  // matrix. Here -3 = V * 3 * U, hence the product of -1.
  one.svd(U, w, V);
  EXPECT_EQ(w.x[0], 3);
  EXPECT_EQ(U.x[0] * V.x[0], -1);  // the sign goes to the right singular vector
}

TEST(Svd, TinyAndSubnormalSingularValuesGiveFiniteFactors) {
  // The smallest positive normal double, about 2.2e-308; entries such as 1e-310 lie below it and
  // carry fewer significant bits.
  const double tiny = std::numeric_limits<double>::min();
  struct Case {
    const char* what;
    double a00, a01, a10, a11;
  } cases[] = {
      {"normal and subnormal", 1e-300, 0, 0, 1e-310},
      {"one and subnormal", 1, 0, 0, 1e-310},
      {"both subnormal", 1e-310, 0, 0, 1e-310},
      {"subnormal, full", 1e-310, 2e-310, 3e-310, 0},
      {"smallest normal", tiny, 0, 0, tiny},
      {"zero", 0, 0, 0, 0},
      {"huge", 1e300, 1e300, 1e300, -1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dmatrix a(2, 2), U, w, V;
    a.z[0][0] = c.a00, a.z[0][1] = c.a01, a.z[1][0] = c.a10, a.z[1][1] = c.a11;
    a.svd(U, w, V);
    // Asserted before the other checks, since comparisons and sums over NaN or infinity would say
    // little about the cause.
    for (const dmatrix* f : {&U, &w, &V})
      for (int i = 0; i < f->mn; i++) ASSERT_TRUE(std::isfinite(f->x[i])) << i;
    EXPECT_GE(w.x[1], 0);
    EXPECT_LE(w.x[1], w.x[0]);
    const double scale = std::max({std::fabs(c.a00), std::fabs(c.a01), std::fabs(c.a10), std::fabs(c.a11)});
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) {
        double s = 0;
        for (int k = 0; k < 2; k++) s += V.z[k][i] * w.x[k] * U.z[k][j];
        // The tolerance follows the largest entry, about 1e288 for entries of 1e300. For entries
        // near 1e-310 the relative part all but vanishes, and the fixed 1e-308 takes over.
        EXPECT_NEAR(s, a.z[i][j], 1e-12 * scale + 1e-308) << i << "," << j;
    if (scale > 1e299) {
      // The matrix is 1e300 times {1, 1; 1, -1}, whose singular values are both sqrt(2). Squaring
      // such entries would overflow a double, so a norm taken without scaling would be infinite.
      EXPECT_NEAR(w.x[0] / std::sqrt(2) / 1e300, 1, 1e-12);
      EXPECT_NEAR(w.x[1] / std::sqrt(2) / 1e300, 1, 1e-12);
    }
      }
    expectOrthonormalRows(V, 2, 1e-12, c.what);
    // Subnormal singular values are left out of the rank, as too few bits remain to demand unit
    // rows of U to 1e-12. "one and subnormal" checks one row, "zero" none.
    int rank = 0;
    while (rank < 2 && w.x[rank] >= tiny) rank++;
    expectOrthonormalRows(U, rank, 1e-12, c.what);
  }
}

TEST(Svd, NonConvergenceShowsTheMessageAndGoesOn) {
  // Must exist before svd runs, so that the message lands in hooks.messages.
  viqtest::TestHooks hooks;
  dmatrix a = randomD(3, 3);
  a.z[1][2] = std::numeric_limits<double>::quiet_NaN();
  dmatrix U, w, V;
  a.svd(U, w, V);
  ASSERT_FALSE(hooks.messages.empty());
  for (const std::string& text : hooks.messages) EXPECT_EQ(text, "No SVD convergence in 30 iterations.");
  EXPECT_LE(hooks.messages.size(), 3u);  // at most once per singular value
  EXPECT_EQ(w.mn, 3);
}

TEST(Svd, ColourBasisIsTheNegatedLeftVectorsOfTheSecondMoments) {
  const int N = 500;
  matrix c0(N, 1), c1(N, 1), c2(N, 1);
  std::normal_distribution<double> g(0, 1);
  for (int i = 0; i < N; i++) {
    // Planes with a large common offset and correlated spread: the moments about 0 (not about
    // the mean) decide the basis.
    double t = g(rng);
    c0.x[i] = static_cast<float>(5 + 2 * t + 0.1 * g(rng));
    c1.x[i] = static_cast<float>(3 - t + 0.3 * g(rng));
    c2.x[i] = static_cast<float>(1 + 0.5 * g(rng));
  }
  dmatrix basis;
  basis.pcaColorBasis(c0, c1, c2);
  ASSERT_EQ(basis.m, 3);
  ASSERT_EQ(basis.n, 3);

  // S is computed here in double from the same float planes, divided by N and without subtracting
  // the means.
  dmatrix S(3, 3);
  const matrix* c[3] = {&c0, &c1, &c2};
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) {
      double s = 0;
      for (int i = 0; i < N; i++) s += double(c[a]->x[i]) * c[b]->x[i];
      S.z[a][b] = s / N;
    }
  dmatrix U, w, V;
  S.svd(U, w, V);
  // Singular vectors are fixed only up to sign, so this also pins the sign of the basis to that of
  // svd.
  for (int i = 0; i < 9; i++) EXPECT_NEAR(basis.x[i], -U.x[i], 1e-9);
  expectOrthonormalRows(basis, 3, 1e-12, "basis");
  // Row 0 is the principal axis: S r = w0 r.
  for (int a = 0; a < 3; a++) EXPECT_NEAR(rowDot(S, a, basis, 0), w.x[0] * basis.z[0][a], 1e-9);

  // Three equal planes give a multiple of the all-ones matrix, with principal axis (1, 1, 1) /
  // sqrt(3), about 0.577 each. The absolute value allows either sign, and the two comparisons
  // after it require all three signs to agree.
  matrix same(N, 1);
  for (int i = 0; i < N; i++) same.x[i] = static_cast<float>(g(rng));
  basis.pcaColorBasis(same, same, same);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(std::fabs(basis.z[0][k]), 1 / std::sqrt(3.0), 1e-9);
  EXPECT_NEAR(basis.z[0][0], basis.z[0][1], 1e-9);
  EXPECT_NEAR(basis.z[0][1], basis.z[0][2], 1e-9);
  dmatrix S3(3, 3);
  S3.fill(1);
  S3.svd(U, w, V);
  EXPECT_NEAR(w.x[1], 0, 1e-12);
  EXPECT_NEAR(w.x[2], 0, 1e-12);
}

TEST(SymmetricEigen, DecomposesSortedDescending) {
  for (int k : {1, 2, 5, 20}) {
    dmatrix M = randomD(k, k), A(k, k);
    // Adding the transpose makes A symmetric, as the decomposition requires.
    for (int i = 0; i < k; i++)
      for (int j = 0; j < k; j++) A.z[i][j] = M.z[i][j] + M.z[j][i];
    dmatrix values, vectors, copy(A);
    copy.symmetricEigen(values, vectors, false);
    EXPECT_EQ(std::vector<double>(copy.x, copy.x + copy.mn), std::vector<double>(A.x, A.x + A.mn));
    ASSERT_EQ(values.mn, k);
    ASSERT_EQ(vectors.m, k);
    ASSERT_EQ(vectors.n, k);
    expectOrthonormalRows(vectors, k, 1e-12, "eigenvectors");
    for (int i = 0; i < k; i++) {
      if (i) {
        EXPECT_LE(values.x[i], values.x[i - 1]);
      }
      // Element r of A v = lambda v, with eigenvector i stored as row i.
      for (int r = 0; r < k; r++) EXPECT_NEAR(rowDot(A, r, vectors, i), values.x[i] * vectors.z[i][r], 1e-11) << k;
    }
    // Run on a separate copy, because nothing here requires the matrix to keep its entries when
    // the last argument is true. v2 receives the eigenvalues.
    dmatrix inPlace(A), v2, e2;
    inPlace.symmetricEigen(v2, e2, true);
    for (int i = 0; i < k; i++) EXPECT_NEAR(v2.x[i], values.x[i], 1e-12);
  }

  dmatrix diag(3, 3);
  diag.zero();
  diag.z[0][0] = 1;
  diag.z[1][1] = 5;
  diag.z[2][2] = 3;
  dmatrix values, vectors;
  diag.symmetricEigen(values, vectors, false);
  EXPECT_EQ(std::vector<double>(values.x, values.x + 3), (std::vector<double>{5, 3, 1}));
  EXPECT_EQ(std::vector<double>(vectors.x, vectors.x + 9), (std::vector<double>{0, 1, 0, 0, 0, 1, 1, 0, 0}));

  dmatrix one(1, 1);
  // Eigenvalues keep their sign and sort by signed value, unlike singular values, where -3 gave 3.
  one.x[0] = -4;
  one.symmetricEigen(values, vectors, false);
  EXPECT_EQ(values.x[0], -4);
  EXPECT_EQ(vectors.x[0], 1);
}

TEST(SortIndexByDouble, OrdersIndicesByKey) {
  double keys[] = {3, 1, 2};
  int idx[3];
  // idx[i] becomes the position of the i-th smallest key: 1 is at position 1, 2 at 2 and 3 at 0.
  // The old contents of idx are ignored, as the 7 below shows.
  SortIndexByDouble(idx, keys, 3);
  EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{1, 2, 0}));
  int one[1] = {7};
  SortIndexByDouble(one, keys, 1);
  EXPECT_EQ(one[0], 0);
  SortIndexByDouble(nullptr, nullptr, 0);

  for (int count : {12, 1000, 200000}) {
    std::vector<double> k(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < k.size(); i++) k[i] = static_cast<double>(rng() % 50);  // many ties
    if (count == 200000) std::sort(k.begin(), k.end());  // sorted input too
    std::vector<int> order(k.size());
    SortIndexByDouble(order.data(), k.data(), count);
    // Counts how often each index appears. If all counts are 1 the result is a permutation; the
    // order among equal keys is left open.
    std::vector<int> seen(k.size(), 0);
    for (std::size_t i = 0; i < k.size(); i++) {
      seen[static_cast<std::size_t>(order[i])]++;
      if (i) {
        EXPECT_LE(k[static_cast<std::size_t>(order[i - 1])], k[static_cast<std::size_t>(order[i])]);
      }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), count);
  }
}

TEST(GramSchmidt, OrthonormalisesRowsInOrder) {
  // Four rows of six elements can all be orthonormal. The copy is needed because gramSchmidt
  // overwrites its matrix.
  dmatrix a = randomD(6, 4), before(a);
  a.gramSchmidt();
  expectOrthonormalRows(a, 4, 1e-12, "rows");
  // Row 0 keeps its direction; row 1 lies in the span of the first two input rows.
  double n0 = std::sqrt(rowDot(before, 0, before, 0));
  for (int k = 0; k < 6; k++) EXPECT_NEAR(a.z[0][k], before.z[0][k] / n0, 1e-14);
  EXPECT_NEAR(rowDot(a, 1, before, 0), 0, 1e-12);
}

}  // namespace
