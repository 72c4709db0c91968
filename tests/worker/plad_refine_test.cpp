// The Pseudo-LAD refinement: the derivative operators against their transposes, the orientation
// field, the robust weights, the solvers against a direct solution, and the iteration's methods.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "numeric/bitmask.h"
#include "tests/worker/plad_support.h"
#include "worker/plad_channel.h"
#include "worker/plad_jobs.h"
#include "worker/plad_refine.h"

namespace {

using pladtest::dot;
using pladtest::randomPlane;

// Adding 0.3 to a magnitude keeps the weights at 0.3 or more, so no element's term drops out of an
// operator or an objective; a random -0.5, for example, becomes 0.8.
matrix positivePlane(int m, int n) {
  matrix w = randomPlane(m, n);
  for (int i = 0; i < w.mn; i++) w.x[i] = 0.3f + std::fabs(w.x[i]);
  return w;
}

// A mask of w x h with about every third pixel set, and its count.
bitmask sparseMask(int w, int h, int& count) {
  // The loops leave out the last row and column, so a marked pixel has a neighbour to its right
  // and one below. 7x + 3y leaves the same remainder by 3 as x, so the marks form columns x = 0,
  // 3, 6 and so on: 4 columns of 8 in an 11 x 9 plane give a count of 32, 3 columns of 7 in an 8 x
  // 8 plane give 21.
  bitmask M(w, h);
  M.clearAll();
  count = 0;
  for (int y = 0; y + 1 < h; y++)
    for (int x = 0; x + 1 < w; x++)
      if ((x * 7 + y * 3) % 3 == 0) {
        M.set(x, y, true);
        count++;
      }
  return M;
}

// One linear operator: its outputs for X, and the transpose of those outputs added into G.
struct Operator {
  const char* name;
  // The outputs come as a list because some operators give one plane and others two. The k-th
  // plane handed to the transpose must have the size of the k-th output.
  std::function<std::vector<matrix>(const matrix& X)> forward;
  // G keeps what it already holds, so a caller that wants the bare transpose zeroes it first,
  // while halfGradient sums several terms in one plane.
  std::function<void(matrix& G, const std::vector<matrix>& values)> adjoint;
};

// The returned lambdas outlive this call, so they hold copies of the weight planes. O and M are
// static instead: a lambda uses a static in place and does not capture it. O is recomputed on a
// later call, but M and c stay as the first call made them, so they fit the plane size of that
// call.
std::vector<Operator> derivativeOperators(int m, int n) {
  static orientationField O;
  OrientationField(O, randomPlane(m, n), 0.8f);
  const matrix Wt = positivePlane(m, n), Wn = positivePlane(m, n);
  static int c = 0;
  static bitmask M = sparseMask(m, n, c);
  // One weight per marked pixel, so this has to follow M, whose initialiser fills in c.
  const matrix Wc = positivePlane(c, 1);
  const matrix V = randomPlane(16, 15);
  // A 4 x 4 patch fits into an m x n plane at (m - 3)(n - 3) positions, and each position has 15
  // weights: 15 * 8 * 6 = 720 for the 11 x 9 plane.
  const matrix Wp = positivePlane(15 * (m - 3) * (n - 3), 1);
  return {
      {"directional",
       [=](const matrix& X) {
         std::vector<matrix> r(2);
         DirectionalDerivativesWeighted(X, r[0], Wt, r[1], Wn, O);
         return r;
       },
       [=](matrix& G, const std::vector<matrix>& v) { DirectionalDerivativesAdjoint(G, v[0], Wt, v[1], Wn, O); }},
      {"tangent",
       [=](const matrix& X) {
         std::vector<matrix> r(1);
         TangentDerivativeWeighted(r[0], X, O, Wt);
         return r;
       },
       [=](matrix& G, const std::vector<matrix>& v) { TangentDerivativeAdjoint(G, v[0], O, Wt); }},
      {"masked tangent",
       [=](const matrix& X) {
         std::vector<matrix> r(1);
         MaskedTangentDerivative(r[0], M, X, O, Wc);
         return r;
       },
       [=](matrix& G, const std::vector<matrix>& v) { MaskedTangentDerivativeAdjoint(G, M, v[0], O, Wc); }},
      {"interior tangent",
       [=](const matrix& X) {
         std::vector<matrix> r(1);
         InteriorTangentDerivative(r[0], X, O);
         return r;
       },
       [=](matrix& G, const std::vector<matrix>& v) { InteriorTangentDerivativeAdjoint(G, v[0], O); }},
      {"patches",
       [=](const matrix& X) {
         std::vector<matrix> r(1);
         PatchCoefficientsWeighted(r[0], X, V, Wp);
         return r;
       },
       [=](matrix& G, const std::vector<matrix>& v) { PatchCoefficientsAdjoint(G, v[0], V, Wp); }},
  };
}

// Compares the products (A x, y) and (x, A' y) for random planes. They agree for all x and y just
// when A' is the transpose of A, so a wrong sign or a missed border element in either routine
// shows up as two different sums.
TEST(Operators, EveryOperatorAndItsTransposeAreAdjoint) {
  const int m = 11, n = 9;
  for (const Operator& op : derivativeOperators(m, n)) {
    SCOPED_TRACE(op.name);
    const matrix x = randomPlane(m, n);
    std::vector<matrix> ax = op.forward(x), y;
    for (const matrix& a : ax) y.push_back(randomPlane(a.m, a.n));
    matrix aty(m, n);
    aty.zero();
    op.adjoint(aty, y);
    double lhs = 0;
    for (std::size_t k = 0; k < y.size(); k++) lhs += dot(ax[k], y[k]);
    // The tolerance grows with the product because rounding does; the added 1 keeps it usable when
    // the product happens to be near 0.
    EXPECT_NEAR(lhs, dot(x, aty), 1e-4 * (std::fabs(lhs) + 1));
  }
  // The resampling pairs of the refinement, at two factors.
  for (int reduction : {0, 1, 3, -2, -15})
    for (int f : {2, 3}) {
      // Packs both parameters into one number for the failure message: reduction 3 at factor 2
      // reads 32, reduction -2 at factor 3 reads -17.
      SCOPED_TRACE(reduction * 10 + f);
      const ResamplingOperator down = viqworker::PseudoLadDownFilter(reduction);
      const ResamplingOperator up = viqworker::PseudoLadUpFilter(reduction);
      // The filters are given no factor, so the plane sizes carry it: 12 x 10 against 6 x 5 for f
      // = 2, 18 x 15 against 6 x 5 for f = 3.
      const matrix x = randomPlane(6 * f, 5 * f), y = randomPlane(6, 5);
      matrix ax(6, 5), aty(6 * f, 5 * f);
      down(ax, x);
      up(aty, y);
      EXPECT_NEAR(dot(ax, y), dot(x, aty), 1e-4);
    }
}

TEST(OrientationFieldTest, ConstantAndRampPlanes) {
  orientationField O;
  matrix flat(7, 6);
  flat.fill(3);
  OrientationField(O, flat, 1.0f);
  ASSERT_EQ(O.count, 42);
  // Where there is no gradient there is no direction to normalise, and the pair has to be (0, 0)
  // rather than the NaN of a division 0 / 0.
  for (int i = 0; i < O.count; i++) ASSERT_TRUE(O.data[i].co == 0 && O.data[i].si == 0);

  // A ramp along x: d = 1, e = -1 (reversed in the last column); the direction is -45 degrees, the
  // tangent derivative vanishes and the normal one is sqrt 2 in magnitude, the last column included.
  matrix ramp(7, 6);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 7; x++) ramp.z[y][x] = static_cast<float>(x);
  OrientationField(O, ramp, 0.0f);
  matrix ones(7, 6), Rt, Rn;
  ones.fill(1);
  DirectionalDerivativesWeighted(ramp, Rt, ones, Rn, ones, O);
  // With both components 0.7071 in size, the two differences cancel along the tangent and add up
  // along the normal: 0.7071 + 0.7071 = 1.4142. The reversed last column turns the sign of the
  // normal derivative, which is why its magnitude is compared.
  for (int i = 0; i < O.count; i++) {
    ASSERT_NEAR(O.data[i].co, std::sqrt(0.5), 1e-6);
    ASSERT_NEAR(O.data[i].si, -std::sqrt(0.5), 1e-6);
    ASSERT_NEAR(Rt.x[i], 0, 1e-6);
    ASSERT_NEAR(std::fabs(Rn.x[i]), std::sqrt(2.0), 1e-5);
  }
}

TEST(Weights, TheThreeLawsAtKnownValues) {
  // A 2 x 2 plane whose only difference is d = v (e = 0): its magnitude is v, and with the
  // orientation pair (0, 1) its tangent derivative is v too.
  orientationField O;
  O.resize(4);
  for (int i = 0; i < 4; i++) O.data[i] = {0, 1};
  struct Case {
    float v;
    // The table's weights are the root of rho(v) / v^2, so that (weight * v)^2 is the penalty
    // rho(v). Huber's rho is 2v - 1 above 1: at v = 2, sqrt(3 / 4) = 0.866. Cauchy's is ln(1 + v^2
    // / 2): at v = 1, sqrt(ln 1.5) = 0.6368, and at v = 0 the quotient takes its limit 1/2, whose
    // root is 0.7071. Exponent 1.5 gives (4v / 3 - 1 / 3)^1.5 above 1: at v = 10, 13^1.5 = 46.87
    // and sqrt(0.4687) = 0.6846.
    float huber, cauchy, power15;  // a = 1, b = 1; power exponent 1.5
  };
  const Case table[] = {
      {0.0f, 1.0f, 0.70710678f, 1.0f},
      {0.5f, 1.0f, 0.68639f, 1.0f},
      {1.0f, 1.0f, 0.63676f, 1.0f},
      {2.0f, 0.8660254f, 0.52407f, 0.94396f},
      {10.0f, 0.43588989f, 0.19829f, 0.68463f},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.v);
    matrix X(2, 2), W;
    X.zero();
    X.z[1][1] = c.v;
    DiagonalHuberWeights(W, X, 1, 1);
    EXPECT_NEAR(W.x[0], c.huber, 1e-4);
    DiagonalCauchyWeights(W, X, 1, 1);
    EXPECT_NEAR(W.x[0], c.cauchy, 1e-4);
    TangentPowerWeights(W, X, O, 1, 1, 1.5f);
    EXPECT_NEAR(W.x[0], c.power15, 1e-4);
    TangentPowerWeights(W, X, O, 1, 1, 1.0f);  // exponent 1 is the Huber weight
    EXPECT_NEAR(W.x[0], c.huber, 1e-5);
    NormalPowerWeights(W, X, O, 0.25f, 1, 2.0f);  // exponent 2: the scale everywhere
    EXPECT_FLOAT_EQ(W.x[0], 0.25f);
  }
}

// ---- Solvers ----------------------------------------------------------------------------------------

struct SolverCase {
  const char* name;
  // Has to list the same quadratic terms, with the same weights, that solve minimises beside the
  // data term: the objective and the direct solution are both built from this list.
  std::vector<Operator> terms;
  std::function<void(matrix& X, int I)> solve;
};

// Half the gradient of |down X - Y|^2 + sum |A X|^2 at X.
matrix halfGradient(const matrix& X, const matrix& Y, ResamplingOperator down, ResamplingOperator up,
                    const std::vector<Operator>& terms) {
  matrix r(Y.m, Y.n), g(X.m, X.n);
  down(r, X);
  r.subtract(Y);
  // The data term's part goes into g first; the transposes of the other terms then add to it.
  up(g, r);
  for (const Operator& t : terms) t.adjoint(g, t.forward(X));
  return g;
}

// A minimiser of the quadratic objective by Gaussian elimination of its normal equations; where
// they are singular (a pivot vanishes) the free unknown is taken as 0.
matrix directSolution(const matrix& X0, const matrix& Y, ResamplingOperator down, ResamplingOperator up,
                      const std::vector<Operator>& terms) {
  const int N = X0.mn;
  matrix zero(X0.m, X0.n);
  zero.zero();
  // The half gradient is affine in X, H X + g0. Its value at 0 is therefore g0, and its value at
  // the j-th unit plane less g0 is column j of H, so the normal equations come out of the
  // operators themselves without a second formula for them. An 8 x 8 plane gives 64 unknowns.
  const matrix g0 = halfGradient(zero, Y, down, up, terms);
  std::vector<std::vector<double>> H(N, std::vector<double>(N + 1));
  for (int j = 0; j < N; j++) {
    matrix e(zero);
    e.x[j] = 1;
    const matrix g = halfGradient(e, Y, down, up, terms);
    for (int i = 0; i < N; i++) H[i][j] = static_cast<double>(g.x[i]) - g0.x[i];
  }
  for (int i = 0; i < N; i++) H[i][N] = -static_cast<double>(g0.x[i]);
  for (int k = 0; k < N; k++) {
    int p = k;
    for (int i = k + 1; i < N; i++)
      if (std::fabs(H[i][k]) > std::fabs(H[p][k])) p = i;
    // Bringing the largest remaining entry of the column to the diagonal keeps the factors q at
    // most 1 in size, which limits the growth of rounding errors.
    std::swap(H[k], H[p]);
    for (int i = k + 1; i < N; i++) {
      const double q = H[i][k] / H[k][k];
      for (int j = k; j <= N; j++) H[i][j] -= q * H[k][j];
    }
  }
  double largest = 0;
  for (int i = 0; i < N; i++) largest = std::fmax(largest, std::fabs(H[i][i]));
  std::vector<double> x(N);
  for (int i = N - 1; i >= 0; i--) {
    double s = H[i][N];
    for (int j = i + 1; j < N; j++) s -= H[i][j] * x[j];
    // The limit is relative to the largest pivot, so it does not depend on the scale of the
    // weights. Back substitution runs from the last row up because row i needs the unknowns after
    // it.
    x[i] = std::fabs(H[i][i]) > 1e-9 * largest ? s / H[i][i] : 0;
  }
  matrix X(X0.m, X0.n);
  for (int i = 0; i < N; i++) X.x[i] = static_cast<float>(x[i]);
  return X;
}

double objective(const matrix& X, const matrix& Y, ResamplingOperator down, const std::vector<Operator>& terms) {
  matrix r(Y.m, Y.n);
  down(r, X);
  r.subtract(Y);
  double J = r.sumSquares();
  for (const Operator& t : terms)
    for (const matrix& v : t.forward(X)) J += v.sumSquares();
  return J;
}

TEST(Solvers, ReduceTheirObjectiveAndReachTheDirectSolution) {
  const int m = 8, n = 8, f = 2;
  const ResamplingOperator down = viqworker::PseudoLadDownFilter(3), up = viqworker::PseudoLadUpFilter(3);
  const matrix Y = randomPlane(m / f, n / f), X0 = randomPlane(m, n);
  static orientationField O, scaled;
  OrientationField(O, randomPlane(m, n), 0.0f);
  const matrix Wd = positivePlane(m - 1, n - 1), Wt = positivePlane(m, n), Wn = positivePlane(m, n);
  const matrix Px = positivePlane(m - 1, n), Py = positivePlane(m, n - 1);
  // InteriorTangentDerivative takes no weights, so they are multiplied into a copy of the
  // direction pairs; O itself stays unscaled for the operators that take Wt separately.
  scaled = O;
  scaled.scaleBy(Wt);
  static int c = 0;
  static const bitmask M = sparseMask(m, n, c);
  const matrix W3 = positivePlane(c, 1), V = randomPlane(16, 15), W2 = positivePlane(15 * 25, 1);

  const Operator diagonal{"diagonal",
                          [=](const matrix& X) {
                            std::vector<matrix> r(2);
                            matrix P(X);
                            P.diagonalDiffsWeighted(r[0], r[1], Wd);
                            return r;
                          },
                          [=](matrix& G, const std::vector<matrix>& v) { G.addDiagonalDiffsAdjoint(v[0], v[1], Wd); }};
  const Operator axes{"axes",
                      [=](const matrix& X) {
                        std::vector<matrix> r(2);
                        matrix P(X);
                        P.gradientWeighted(r[0], r[1], Px, Py);
                        return r;
                      },
                      [=](matrix& G, const std::vector<matrix>& v) { G.addGradientAdjointWeighted(v[0], v[1], Px, Py); }};
  // Adapts an operator with a single output plane to the list form of Operator, so that the
  // objective can treat it like those with two.
  auto one = [](const char* name, auto forward, auto adjoint) {
    return Operator{name,
                    [=](const matrix& X) {
                      std::vector<matrix> r(1);
                      forward(r[0], X);
                      return r;
                    },
                    [=](matrix& G, const std::vector<matrix>& v) { adjoint(G, v[0]); }};
  };
  const Operator tangent = one(
      "tangent", [=](matrix& R, const matrix& X) { TangentDerivativeWeighted(R, X, O, Wt); },
      [=](matrix& G, const matrix& v) { TangentDerivativeAdjoint(G, v, O, Wt); });
  const Operator normal = one(
      "normal", [=](matrix& R, const matrix& X) { TangentDerivativeWeighted(R, X, O, Wn); },
      [=](matrix& G, const matrix& v) { TangentDerivativeAdjoint(G, v, O, Wn); });
  const Operator directional{"directional",
                             [=](const matrix& X) {
                               std::vector<matrix> r(2);
                               DirectionalDerivativesWeighted(X, r[0], Wt, r[1], Wn, O);
                               return r;
                             },
                             [=](matrix& G, const std::vector<matrix>& v) {
                               DirectionalDerivativesAdjoint(G, v[0], Wt, v[1], Wn, O);
                             }};
  const Operator masked = one(
      "masked", [=](matrix& R, const matrix& X) { MaskedTangentDerivative(R, M, X, O, W3); },
      [=](matrix& G, const matrix& v) { MaskedTangentDerivativeAdjoint(G, M, v, O, W3); });
  const Operator interior = one(
      "interior", [=](matrix& R, const matrix& X) { InteriorTangentDerivative(R, X, scaled); },
      [=](matrix& G, const matrix& v) { InteriorTangentDerivativeAdjoint(G, v, scaled); });
  const Operator patches = one(
      "patches", [=](matrix& R, const matrix& X) { PatchCoefficientsWeighted(R, X, V, W2); },
      [=](matrix& G, const matrix& v) { PatchCoefficientsAdjoint(G, v, V, W2); });
  (void)normal;

  // The solve lambdas refer to this test's locals by reference, so the table must not outlive the
  // test.
  const SolverCase table[] = {
      {"Diagonal", {diagonal}, [&](matrix& X, int I) { PseudoLadSolveDiagonal(X, f, down, up, Y, Wd, I); }},
      {"DiagonalTangent",
       {diagonal, tangent},
       [&](matrix& X, int I) { PseudoLadSolveDiagonalTangent(X, f, down, up, O, Y, Wt, Wd, I); }},
      {"Directional", {directional}, [&](matrix& X, int I) { PseudoLadSolveDirectional(X, down, up, O, Y, Wt, Wn, I); }},
      {"EdgeMask",
       {diagonal, masked},
       [&](matrix& X, int I) { PseudoLadSolveEdgeMask(X, M, down, up, O, Y, W3, Wd, I); }},
      {"AxisTangent",
       {axes, interior},
       [&](matrix& X, int I) { PseudoLadSolveAxisTangent(X, down, up, scaled, Y, Px, Py, I); }},
      {"Axis", {axes}, [&](matrix& X, int I) { PseudoLadSolveAxis(X, down, up, Y, Px, Py, I); }},
      {"Patch",
       {patches, tangent},
       [&](matrix& X, int I) { PseudoLadSolvePatch(X, down, up, Y, V, W2, O, Wt, I); }},
  };
  for (const SolverCase& s : table) {
    SCOPED_TRACE(s.name);
    matrix X(X0);
    // No iterations must leave X bit for bit as it was, which also lets the next solve on the same
    // X start from X0.
    s.solve(X, 0);
    EXPECT_EQ(pladtest::maxAbsDifference(X, X0), 0);
    const double J0 = objective(X0, Y, down, s.terms);
    s.solve(X, 3);
    const double J3 = objective(X, Y, down, s.terms);
    EXPECT_LT(J3, J0);
    // Diagonal differences and patches leave some patterns free, so the minimum is compared. Solves
    // of 20 steps one after another, as the outer iterations make them: a single solve run far
    // past convergence in single precision would only follow its rounding.
    for (int k = 0; k < 20; k++) s.solve(X, 20);
    const double direct = objective(directSolution(X0, Y, down, up, s.terms), Y, down, s.terms);
    EXPECT_NEAR(objective(X, Y, down, s.terms), direct, 1e-3 * direct);
  }
}

TEST(Solvers, StopAtOnceWhenNothingIsLeftToFit) {
  // A constant plane that reduces to its constant Y, every derivative 0: X stays as it is.
  matrix X(8, 8), Y(4, 4);
  X.fill(5);
  Y.fill(5);
  // One weight per 2 x 2 block, hence 7 x 7 for the 8 x 8 plane. Residual and differences are 0,
  // so the gradient is too, and a step length taken as a quotient of such sums would be 0 / 0; a
  // NaN in X would fail the exact comparison below.
  const matrix W = positivePlane(7, 7);
  PseudoLadSolveDiagonal(X, 2, BoxShrink, BoxEnlarge, Y, W, 10);
  for (int i = 0; i < X.mn; i++) ASSERT_EQ(X.x[i], 5);
}

// ---- The iteration ----------------------------------------------------------------------------------

struct Refinement {
  matrix Y = pladtest::edgePlane(12, 12);
  matrix X0;
  bitmask mask;
  Refinement() {
    // Order matters: X0 is enlarged from Y to 24 x 24, and the mask is then taken from X0.
    PseudoLadEnlargeChannel(X0, Y, 2);
    EdgeMaskFromMean(mask, X0, 8);
  }
  // Shrinks with the same box filter that refine hands to the iteration, so this is the data term
  // which the iteration works on.
  double residual(const matrix& X) const {
    matrix r(Y.m, Y.n);
    BoxShrink(r, X);
    return r.subtract(Y).sumSquares();
  }
  // Small scales, so that the data term leads.
  matrix refine(int method, int inner, int outer, float kappa, float edgeSmoothing = 0.002f) const {
    matrix X(X0);
    const bitmask none;
    PseudoLadIterate(X, method == 3 ? mask : none, Y, 2, edgeSmoothing, 0.002f, 4, 4, 1.2f, 1.4f, 0.7f, kappa, inner,
                     outer, method, BoxShrink, BoxEnlarge);
    return X;
  }
};

TEST(Iteration, EveryMethodRefinesTowardsTheLowResolutionPlane) {
  const Refinement r;
  const double before = r.residual(r.X0);
  for (int method : {-1, 1, 2, 3, 4, 5, 6, 7}) {
    SCOPED_TRACE(method);
    const matrix X = r.refine(method, 6, 3, 0);
    // Checked element by element so that a NaN or infinity is reported as such, before the
    // residual is compared.
    for (int i = 0; i < X.mn; i++) ASSERT_TRUE(std::isfinite(X.x[i]));
    EXPECT_LT(r.residual(X), 0.5 * before);
    // Without outer iterations nothing changes.
    EXPECT_EQ(pladtest::maxAbsDifference(r.refine(method, 6, 0, 0.5f), r.X0), 0);
  }
  // Method 0 and unknown methods only amplify the block deviations, once.
  matrix amplified(r.X0);
  AmplifyBlockDeviations(amplified, 0.5f, r.Y, bitmask());
  // Three outer iterations are asked for, yet the result must equal a single amplification
  // exactly; repeating it would enlarge the deviations further.
  EXPECT_EQ(pladtest::maxAbsDifference(r.refine(0, 6, 3, 0.5f), amplified), 0);
  EXPECT_EQ(pladtest::maxAbsDifference(r.refine(9, 6, 3, 0.5f), amplified), 0);
  // The tangent term of method 1 needs a positive edge smoothing; its absence is the magnitude step.
  EXPECT_EQ(pladtest::maxAbsDifference(r.refine(1, 6, 2, 0, 0), r.refine(-1, 6, 2, 0, 0)), 0);
}

TEST(Iteration, AmplificationDoublesTheDeviationsForKappaOne) {
  // The block size follows from the two planes: 9 / 3 = 6 / 2 = 3, so pixel (x, y) belongs to
  // element (x / 3, y / 3) of Y. A pixel 0.2 above its block's value must end up 0.4 above it.
  const matrix Y = randomPlane(3, 2);
  const matrix X0 = randomPlane(9, 6);
  matrix X(X0);
  AmplifyBlockDeviations(X, 1, Y, bitmask());
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 9; x++) ASSERT_NEAR(X.z[y][x] - Y.z[y / 3][x / 3], 2 * (X0.z[y][x] - Y.z[y / 3][x / 3]), 1e-5);
  // A mask of X's size keeps the pixels it does not mark.
  bitmask M(9, 6);
  M.clearAll();
  M.set(4, 1, true);
  X = X0;
  AmplifyBlockDeviations(X, 1, Y, M);
  // The marked pixel (4, 1) has index 4 + 1 * 9 = 13 in a plane 9 wide. It alone may change, and
  // it must.
  for (int i = 0; i < X.mn; i++)
    if (i != 4 + 9) ASSERT_EQ(X.x[i], X0.x[i]);
  EXPECT_NE(X.x[13], X0.x[13]);
}

}  // namespace
