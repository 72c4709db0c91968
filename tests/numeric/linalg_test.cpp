/*
 * Checks the dense solvers and products of the numeric matrix types on small problems, mostly
 * random. An answer is judged by its residual, by a second route to the same solution, or by a
 * plain triple loop written out in the test. Matrices are built as (columns, rows) and read as
 * z[row][column], so a right-hand side or a vector is one row, and several of them are solved as
 * several rows. Solvers that work in place get a copy, because the untouched input is needed again
 * for the check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "numeric/dmatrix.h"
#include "numeric/linalg.h"
#include "numeric/matrix2.h"

namespace {

// One generator with a fixed seed feeds the random inputs, so its state runs on from test to test.
// Adding a draw, or running one test alone, changes the numbers later tests see; tolerances must
// not be tuned to one particular sequence.
std::mt19937 rng(12345);

// Copies the elements into a vector so that two matrices can be compared exactly with EXPECT_EQ.
std::vector<double> values(const dmatrix& a) { return std::vector<double>(a.x, a.x + a.mn); }

double uniform() { return std::uniform_real_distribution<double>(-1, 1)(rng); }

dmatrix randomD(int m, int n) {
  dmatrix a(m, n);
  for (int i = 0; i < a.mn; i++) a.x[i] = uniform();
  return a;
}

matrix randomF(int m, int n) {
  matrix a(m, n);
  for (int i = 0; i < a.mn; i++) a.x[i] = static_cast<float>(uniform());
  return a;
}

// A symmetric positive definite k x k matrix: M'M + k I.
dmatrix spd(int k) {
  // M'M has no negative eigenvalue, so adding k to the diagonal puts them all at k or above.
  // Cholesky therefore meets positive pivots at every size; for k = 1 the single entry lies
  // between 1 and 2.
  dmatrix M = randomD(k, k), A(k, k);
  for (int i = 0; i < k; i++)
    for (int j = 0; j < k; j++) {
      double s = i == j ? k : 0;
      for (int r = 0; r < k; r++) s += M.z[r][i] * M.z[r][j];
      A.z[i][j] = s;
    }
  return A;
}

// Largest |sum over i of X(r, i) A(i, j) - B(r, j)|: the residual of x*A = b, row by row.
template <class Mat>
double rowResidual(const Mat& X, const Mat& A, const Mat& B) {
  // Sums run in double for float matrices too, so the figure reflects the error in X rather than
  // rounding in this check.
  double worst = 0;
  for (int r = 0; r < X.n; r++)
    for (int j = 0; j < A.m; j++) {
      double s = -static_cast<double>(B.z[r][j]);
      for (int i = 0; i < A.n; i++) s += static_cast<double>(X.z[r][i]) * A.z[i][j];
      worst = std::max(worst, std::fabs(s));
    }
  return worst;
}

TEST(DenseSolves, CholeskyAtDoubleAndFloatPrecision) {
  for (int k : {1, 2, 7, 33, 100}) {
    dmatrix A = spd(k);
    dmatrix L(A);
    L.cholesky();
    dmatrix B = randomD(k, 3);  // three right-hand sides, one per row
    dmatrix X(B);
    X.choleskySolve(L);
    // A is symmetric, so x*A = b is A x = b.
    EXPECT_LT(rowResidual(X, A, B), 1e-12 * k) << k;
    for (int i = 0; i < k; i++)
      for (int j = i + 1; j < k; j++) EXPECT_EQ(L.z[i][j], A.z[i][j]) << "upper triangle untouched";

    // The float solve gets the double factor rounded to float, so this part exercises the float
    // substitutions and not a float factorisation.
    matrix Lf, Af, Bf;
    Lf.fromDmatrix(L);
    Af.fromDmatrix(A);
    Bf.fromDmatrix(B);
    matrix Xf(Bf);
    Xf.choleskySolve(Lf);
    EXPECT_LT(rowResidual(Xf, Af, Bf), 2e-5 * k) << k;
  }
}

TEST(DenseSolves, LuSolveGivesRowsWithXTimesAEqualToB) {
  for (int k : {1, 2, 5, 17, 64}) {
    matrix A = randomF(k, k);
    for (int i = 0; i < k; i++) A.z[i][i] += 2.0f;  // keeps the system well conditioned
    matrix B = randomF(k, 4), X;
    // X goes in empty and must come out shaped like B: k columns, one row per right-hand side.
    SolveLinear(X, B, A);
    EXPECT_EQ(X.m, k);
    EXPECT_EQ(X.n, 4);
    EXPECT_LT(rowResidual(X, A, B), 1e-5 * k) << k;
  }
}

TEST(DenseSolves, SingularMatricesAreFlaggedAndRefused) {
  struct Case {
    const char* what;
    int k;
    std::vector<float> a;
  } cases[] = {
      {"zero row at the first step", 3, {0, 0, 0, 1, 2, 3, 4, 5, 7}},
      {"row left zero after elimination", 3, {1, 2, 3, 2, 4, 6, 1, 0, 1}},
      {"zero last pivot", 2, {1, 2, 2, 4}},
      {"1 x 1 zero", 1, {0}},
  };
  // In the second case row 1 is twice row 0, so elimination clears it. In the third, 1 2 / 2 4
  // leaves a last pivot of 4 - 2 * 2 = 0.
  for (const Case& c : cases) {
    matrix A(c.k, c.k);
    std::copy(c.a.begin(), c.a.end(), A.x);
    matrix lu(A);
    lu.luDecompose();
    ASSERT_NE(lu.ip, nullptr);
    // The entry just past the k row indices is the flag: 0 marks a singular matrix.
    EXPECT_EQ(lu.ip[c.k], 0) << c.what;
    matrix B = randomF(c.k, 1), X;
    try {
      SolveLinear(X, B, A);
      ADD_FAILURE() << c.what;
    } catch (const char* text) {
      EXPECT_STREQ(text, "Singular Matrix") << c.what;
    }
  }
}

TEST(DenseSolves, GivensLeastSquaresMatchesTheNormalEquations) {
  for (int k : {1, 3, 12}) {
    // More rows than unknowns, 7 for k = 1 and 51 for k = 12, so the system is overdetermined and
    // has a true least squares answer.
    int rows = 4 * k + 3;
    dmatrix obs = randomD(k, rows), rhsValues = randomD(rows, 1);

    // Normal equations by Cholesky: (O'O) u = O'y.
    dmatrix N(k, k), g(k, 1);
    N.zero();
    g.zero();
    for (int r = 0; r < rows; r++)
      for (int i = 0; i < k; i++) {
        g.x[i] += obs.z[r][i] * rhsValues.x[r];
        for (int j = 0; j < k; j++) N.z[i][j] += obs.z[r][i] * obs.z[r][j];
      }
    N.cholesky();
    dmatrix expected(g);
    expected.choleskySolve(N);

    dmatrix F(k, k), rhs(k, 1), row;
    // The triangular factor must start at zero, since rows are rotated into it one at a time and
    // it carries everything seen so far.
    F.zero();
    rhs.zero();
    matrix Ff(k, k), rhsf(k, 1), rowf;
    Ff.zero();
    rhsf.zero();
    for (int r = 0; r < rows; r++) {
      row.getRow(obs, r);
      F.givensAddRow(row, rhs, rhsValues.x[r]);
      // The row is fetched again so that the float run starts from the original observation,
      // whatever the double call left in it.
      rowf.fromDmatrix(row.getRow(obs, r));
      Ff.givensAddRow(rowf, rhsf, static_cast<float>(rhsValues.x[r]));
    }
    rhs.backSubstitute(F);
    rhsf.backSubstitute(Ff);
    for (int i = 0; i < k; i++) {
      EXPECT_NEAR(rhs.x[i], expected.x[i], 1e-10) << k;
      EXPECT_NEAR(rhsf.x[i], expected.x[i], 1e-4) << k;
    }
  }
}

TEST(DenseSolves, BandedSmoothingMatchesTheDenseSystem) {
  const int M = 40;
  dmatrix f = randomD(M, 1);
  matrix w(M - 1, 1);
  // One weight per pair of neighbours, each between 1 and 3.
  for (int i = 0; i < M - 1; i++) w.x[i] = static_cast<float>(1 + 2 * std::fabs(uniform()));

  // Dense: (I + D' W^2 D) u = f.
  dmatrix A(M, M);
  A.zero().setDiagonal(1);
  for (int i = 0; i < M - 1; i++) {
    // A link of weight w adds w * w to both its diagonal entries and subtracts it from the two
    // beside them: w = 2 gives +4 and -4. Squaring in double keeps float rounding out of a
    // comparison made to 1e-12.
    double q = static_cast<double>(w.x[i]) * w.x[i];
    A.z[i][i] += q;
    A.z[i + 1][i + 1] += q;
    A.z[i][i + 1] -= q;
    A.z[i + 1][i] -= q;
  }
  dmatrix L(A);
  L.cholesky();
  dmatrix expected(f);
  expected.choleskySolve(L);

  dmatrix u(f), band;
  u.wlsSmooth1d(w, band, false);
  EXPECT_EQ(band.m, M);
  // The system is tridiagonal, so its factor needs only the diagonal and one neighbour, stored as
  // two rows of M.
  EXPECT_EQ(band.n, 2);
  for (int i = 0; i < M; i++) EXPECT_NEAR(u.x[i], expected.x[i], 1e-12);

  // The factor alone, then R'y = f and R u = y by the two band substitutions.
  dmatrix factorOnly(f), R, v(f);
  // With true the call only builds the factor in R and must leave the data as it was.
  factorOnly.wlsSmooth1d(w, R, true);
  EXPECT_EQ(values(factorOnly), values(f));
  v.bandForwardSubstitute(R).bandBackSubstitute(R);
  for (int i = 0; i < M; i++) EXPECT_NEAR(v.x[i], expected.x[i], 1e-12);
}

TEST(DenseSolves, BandRowsAndPenalisedFit) {
  dmatrix F(6, 3);
  // A constant fill makes a stray write show. The row's leading entry is 0, and the call must
  // change neither F nor the row.
  F.fill(2);
  dmatrix before(F), row(3, 1), rhs(6, 1);
  row.x[0] = 0;
  row.x[1] = 5;
  row.x[2] = 1;
  rhs.fill(1);
  F.givensAddBandRow(1, row, rhs, 3);
  EXPECT_EQ(values(F), values(before));
  EXPECT_EQ(row.x[1], 5);

  // A second-difference stencil fitted through the line 0, 1, 2 (control points on the line):
  // the straight line itself has no penalty, so the fit returns it.
  dmatrix stencil(3, 1), controls(3, 1), u(9, 1);
  stencil.x[0] = 1;
  stencil.x[1] = -2;
  stencil.x[2] = 1;
  for (int i = 0; i < 3; i++) controls.x[i] = i;
  u.penalisedFit(stencil, controls, 10, 100);
  // Nine samples span two control intervals, so there are 8 / 2 = 4 steps per interval: sample 4
  // falls on control value 1 and sample 8 on 2.
  for (int i = 0; i < 9; i++) EXPECT_NEAR(u.x[i], i * 0.25, 1e-10);

  dmatrix odd(8, 1);
  odd.fill(-1);
  odd.penalisedFit(stencil, controls, 10, 100);  // 7 is not a multiple of 2
  EXPECT_EQ(values(odd), std::vector<double>(8, -1));
}

TEST(DenseSolves, InvertedCurveUndoesTheCurve) {
  const int N = 257;
  dmatrix curve(N, 1), inverse;
  for (int i = 0; i < N; i++) {
    double t = i / double(N - 1);
    // The slope 6t(1 - t) is zero at both ends, so the inverse is steepest there, which is the
    // hard part for interpolation.
    curve.x[i] = t * t * (3 - 2 * t);  // increasing on [0, 1]
  }
  inverse.invertCurve(curve);
  ASSERT_EQ(inverse.mn, N);
  EXPECT_DOUBLE_EQ(inverse.x[0], 0);
  EXPECT_DOUBLE_EQ(inverse.x[N - 1], 1);
  for (int i = 0; i < N; i += 8) {
    double t = i / double(N - 1);
    // Sending the inverse back through the curve must return t, so no closed formula for the
    // inverse is needed.
    EXPECT_NEAR(curve.curveAt(inverse.x[i]), t, 2e-4) << t;
  }
}

TEST(DenseProducts, DoubleProductsAgreeWithTheirDefinitions) {
  dmatrix A = randomD(4, 3), B = randomD(3, 5);  // A: 3 rows of 4; B: 5 rows of 3
  dmatrix P(4, 5);
  // The second argument supplies the rows: P[i][j] sums B[i][k] A[k][j], which is B times A in the
  // usual row notation.
  P.product(A, B);
  dmatrix v = randomD(4, 1), d(3, 1);
  d.rowDots(A, v);
  dmatrix b = randomD(3, 1), t(4, 1);
  // Starting from 1 instead of 0 proves that the product is added to what t holds; the check below
  // starts its sum at 1 for the same reason.
  t.fill(1).addTransposeProduct(A, b);
  dmatrix u = randomD(4, 1), w = randomD(3, 1), o(A);
  o.addOuterProduct(0.5, u, w);
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 4; j++) {
      double s = 0;
      for (int k = 0; k < 3; k++) s += B.z[i][k] * A.z[k][j];
      EXPECT_NEAR(P.z[i][j], s, 1e-15);
    }
  for (int i = 0; i < 3; i++) {
    double s = 0;
    for (int k = 0; k < 4; k++) s += A.z[i][k] * v.x[k];
    EXPECT_NEAR(d.x[i], s, 1e-15);
    // The second vector runs over rows and the first over columns; swapping them would not even
    // fit the 4 by 3 shape.
    for (int j = 0; j < 4; j++) EXPECT_NEAR(o.z[i][j], A.z[i][j] + 0.5 * w.x[i] * u.x[j], 1e-15);
  }
  for (int q = 0; q < 4; q++) {
    double s = 1;
    for (int i = 0; i < 3; i++) s += b.x[i] * A.z[i][q];
    EXPECT_NEAR(t.x[q], s, 1e-15);
  }
}

TEST(DenseProducts, FloatProductsAgreeWithTheirDefinitions) {
  matrix A = randomF(6, 4);  // 4 rows of 6
  matrix B1 = randomF(4, 3), B2 = randomF(2, 4), B3 = randomF(6, 3);
  matrix P(6, 3), T(6, 2), Q(4, 3);
  P.product(A, B1);            // P[i][j] = sum over k < 4 of B1[i][k] A[k][j]
  T.transposeProduct(A, B2);   // T[i][j] = sum over k < 4 of B2[k][i] A[k][j]
  Q.productTransposed(A, B3);  // Q[i][j] = sum over k < 6 of B3[i][k] A[j][k]
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 6; j++) {
      double s = 0;
      for (int k = 0; k < 4; k++) s += double(B1.z[i][k]) * A.z[k][j];
      EXPECT_NEAR(P.z[i][j], s, 1e-6);
    }
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 6; j++) {
      double s = 0;
      for (int k = 0; k < 4; k++) s += double(B2.z[k][i]) * A.z[k][j];
      EXPECT_NEAR(T.z[i][j], s, 1e-6);
    }
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++) {
      double s = 0;
      for (int k = 0; k < 6; k++) s += double(B3.z[i][k]) * A.z[j][k];
      EXPECT_NEAR(Q.z[i][j], s, 1e-6);
    }

  matrix u = randomF(6, 1), v = randomF(4, 1), O(A);
  O.addOuterProduct(2, u, v);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 6; j++) EXPECT_NEAR(O.z[i][j], A.z[i][j] + 2 * v.x[i] * u.x[j], 1e-6);

  matrix D = A - O, N = -A;
  EXPECT_EQ(D.m, 6);
  EXPECT_EQ(D.n, 4);
  for (int i = 0; i < A.mn; i++) {
    // Exact equality is fair here: a float difference taken in double and then rounded equals the
    // one taken directly in float.
    EXPECT_EQ(D.x[i], static_cast<float>(double(A.x[i]) - O.x[i]));
    EXPECT_EQ(N.x[i], -A.x[i]);
  }
}

}  // namespace
