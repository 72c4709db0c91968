/*
 * Checks splitting a convolution kernel into weighted products of a row and a column profile, and
 * fitting a kernel to a pair of planes. Most tests start from repeatable noise kernels: svd()
 * yields U, w and V, and these drive the separable convolutions, which must agree with the direct
 * two-dimensional one. The operator tests rely on kernels registered globally through pointers, so
 * each registration is cleared again before its matrices go away. The fitting tests blur a plane
 * with a known kernel and expect findKernel() to return it, or to meet the constraint asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "filters/kernels.h"
#include "image/layer.h"
#include "numeric/matrix2.h"
#include "numeric/random.h"
#include "numeric/resample.h"
#include "reference.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace viqtest;

// Deterministic values in [-1, 1).
matrix noisePlane(int w, int h, unsigned seed) {
  return planeOf(w, h, [&](int x, int y) {
    // Unsigned arithmetic wraps modulo 2^32, so equal coordinates and seed give the same sample on
    // each call; a test can rebuild a kernel instead of keeping a copy.
    unsigned k = static_cast<unsigned>(x * 2654435761u) ^ static_cast<unsigned>(y * 40503u) ^ (seed * 2246822519u);
    k ^= k >> 15, k *= 2246822519u, k ^= k >> 13;
    return static_cast<double>(k % 20001) / 10000.0 - 1;
  });
}

// Sums in double so that rounding over hundreds of float products stays far below the tolerance of
// the adjoint check. b needs at least a.mn samples.
double dot(const matrix& a, const matrix& b) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += static_cast<double>(a.x[i]) * b.x[i];
  return s;
}

// The kernel rebuilt from the first `terms` terms of its decomposition.
matrix rebuild(const matrix& U, const matrix& w, const matrix& V, int terms) {
  matrix k(U.m, V.m);
  // The terms are added on top of each other, so the sum has to start from zero.
  k.zero();
  for (int t = 0; t < terms; t++)
    for (int y = 0; y < V.m; y++)
      for (int x = 0; x < U.m; x++) k.z[y][x] += w.x[t] * U.z[t][x] * V.z[t][y];
  // Row t of U runs along x and row t of V along y, so the result is U.m wide and V.m high.
  return k;
}

TEST(KernelSvd, RebuildsTheKernelTermByTerm) {
  // Wide, tall and one-row kernels; a rank-1 kernel needs one term.
  const matrix kernels[] = {noisePlane(5, 3, 1), noisePlane(3, 6, 2), noisePlane(7, 1, 3),
                            planeOf(5, 5, [](int x, int y) { return (1 + x * (4 - x)) * (2 + y % 3); })};
  for (const matrix& K : kernels) {
    matrix U, w, V;
    K.svd(U, w, V);
    // A 5 x 3 kernel has 3 terms, each with a row profile of 5 samples and a column profile of 3.
    const int terms = std::min(K.m, K.n);
    ASSERT_EQ(w.mn, terms);
    ASSERT_EQ(U.m, K.m);
    ASSERT_EQ(V.m, K.n);
    // Weights must not increase, since callers cut the series after the first few terms.
    for (int t = 1; t < terms; t++) EXPECT_GE(w.x[t - 1], w.x[t]);
    expectPlanesNear(rebuild(U, w, V, terms), K, 1e-5, "all terms");
  }
  matrix U, w, V;
  kernels[3].svd(U, w, V);
  // This kernel is a function of x times a function of y, so the second weight is only rounding
  // noise, measured against the first.
  EXPECT_LT(w.x[1], 1e-5 * w.x[0]);
  expectPlanesNear(rebuild(U, w, V, 1), kernels[3], 1e-4, "rank 1");
}

TEST(ConvolveSvd, AllTermsEqualTheTwoDimensionalConvolution) {
  const matrix S = noisePlane(19, 14, 7);
  // Odd and even sizes, a one-row kernel (its column profile is a single factor), a single
  // scaled sample, and a kernel with zero border lines (trimmed profiles).
  const matrix kernels[] = {noisePlane(5, 3, 11), noisePlane(4, 4, 12), noisePlane(7, 1, 13),
                            planeOf(1, 1, [](int, int) { return -2.5; }),
                            planeOf(7, 5, [](int x, int y) { return x == 0 || x == 6 || y == 0 || y == 4 ? 0 : x * 0.5 - y; })};
  for (const matrix& K0 : kernels) {
    for (bool normalise : {false, true}) {
      matrix K(K0), U, w, V, direct, separable;
      K0.svd(U, w, V);
      direct.convolve2d(K, S, normalise, false);
      // 100 exceeds the term count of each kernel here, so nothing is truncated and the two
      // results may differ only by rounding.
      separable.convolveSvd(S, U, w, V, 100, normalise, false);
      expectPlanesNear(separable, direct, 1e-4,
                       (std::to_string(K0.m) + " x " + std::to_string(K0.n) + (normalise ? " normalised" : "")).c_str());
    }
  }
}

TEST(ConvolveSvd, LayerFormStepsOncePerLaterTerm) {
  // The mask 0b101 selects planes 0 and 2, leaving plane 1 to show that an unselected plane is
  // untouched.
  layer L(15, 12, kSpaceRgb | 0b101);
  for (int p = 0; p < 3; p++) L.planes[p] = noisePlane(15, 12, 20 + p);
  // The layer is filtered in place, so the source samples must be saved first.
  const layer before(L);
  const matrix K = noisePlane(5, 5, 30);
  matrix U, w, V;
  K.svd(U, w, V);
  TestHooks hooks;
  L.convolveSeparable(U, w, V, 3, false, true);
  EXPECT_EQ(hooks.cancelTests(), 2 * 2);  // terms 2 and 3 of two planes
  matrix e;
  e.convolveSvd(before.planes[2], U, w, V, 3, false, false);
  expectPlanesNear(L.planes[2], e, 0, "plane 2");
  expectPlanesNear(L.planes[1], before.planes[1], 0, "plane 1 skipped");
}

TEST(DeconvolutionOperators, ForwardAndAdjointAreTrueAdjoints) {
  const int w = 23, h = 17;
  const matrix X = noisePlane(w, h, 40), Y = noisePlane(w, h, 41);
  // Tests the defining identity <AX, Y> = <X, A'Y>, which fails if the adjoint mishandles a border
  // or the centre of an even-sized kernel.
  auto check = [&](auto forward, auto adjoint, const std::string& what) {
    matrix AX, AtY(w, h);
    (AX.*forward)(X);
    (AtY.*adjoint)(Y);
    ASSERT_EQ(AX.mn, w * h) << what;
    double lhs = dot(AX, Y), rhs = dot(X, AtY);
    // The tolerance grows with the product; the + 1 keeps it from vanishing when the product is
    // near 0.
    EXPECT_NEAR(lhs, rhs, 1e-4 * (std::fabs(lhs) + 1)) << what;
  };
  const matrix kernels[] = {noisePlane(5, 5, 50), noisePlane(6, 3, 51), noisePlane(3, 7, 52), noisePlane(9, 1, 53),
                            noisePlane(4, 4, 54)};
  for (const matrix& K : kernels) {
    const std::string size = std::to_string(K.m) + " x " + std::to_string(K.n);
    matrix k(K);
    SetCallbackOperator(&k);
    check(&matrix::applyOperator, &matrix::applyOperatorAdjoint, "2-D " + size);
    // The operator was given the address of k, which dies at the end of this pass.
    SetCallbackOperator(nullptr);

    matrix U, sv, V;
    K.svd(U, sv, V);
    // A truncated series is still a linear operator, so the identity must hold for each term
    // count, including counts above what the kernel has.
    for (int terms : {1, 2, 100})
      for (bool normalise : {false, true}) {
        SetSeparableKernel(&U, &sv, &V, terms, normalise);
        check(&matrix::applySeparableOperator, &matrix::applySeparableOperatorAdjoint,
              "separable " + size + " terms " + std::to_string(terms));
      }
    SetSeparableKernel(nullptr, nullptr, nullptr, 0, false);
  }
  // Without a stored kernel the operators leave their output alone.
  matrix out(3, 3);
  // The 3 x 3 size differs from X, so a resize would show up in mn just as a write would in the
  // samples.
  out.fill(7);
  out.applyOperator(X);
  out.applySeparableOperator(X);
  EXPECT_EQ(out.mn, 9);
  EXPECT_EQ(out.x[4], 7);
}

TEST(FindKernel, RecoversTheKernelUnderItsConstraints) {
  const matrix A = noisePlane(30, 26, 60);
  // A blur that already has every symmetry of the square and sums to 1: each constraint keeps it.
  matrix truth = planeOf(5, 5, [](int x, int y) { return 1.0 / (1 + (x - 2) * (x - 2) + (y - 2) * (y - 2)); });
  // Before scaling the centre is 1 and a corner 1 / (1 + 4 + 4) = 1/9; dividing by the sum makes
  // the total 1.
  truth.scale(static_cast<float>(1 / truth.sum()));
  matrix t(truth), B;
  B.convolve2d(t, A, false, false);
  // Types 2, 5 and 8 are left out because they force the sum to 0, which this kernel cannot
  // satisfy.
  for (int type : {0, 1, 3, 4, 6, 7, 9}) {
    TestHooks hooks;
    matrix k(5, 5);
    k.findKernel(A, B, type);
    expectPlanesNear(k, truth, 1e-4, ("type " + std::to_string(type)).c_str());
    // One cancel test for each row of A beyond the kernel height: 26 - 5 = 21. The hooks are
    // created anew for each type, so the count covers a single fit.
    EXPECT_EQ(hooks.cancelTests(), 26 - 5);
  }
  // A kernel with no symmetry: the constraints produce the nearest kernel that has them.
  matrix skew = noisePlane(3, 3, 61), s(skew), C;
  C.convolve2d(s, A, false, false);
  struct Case {
    int type;
    double sum;  // the sum the result must have; NAN: any
  };
  // In this table the sum rule repeats every three types (1, 0, any), while the symmetry tightens
  // in steps: none below 3, mirrors in x and y from 3, and the diagonal swap as well from 6.
  const Case cases[] = {{1, 1}, {2, 0}, {3, NAN}, {4, 1}, {5, 0}, {6, NAN}, {7, 1}, {8, 0}};
  for (const Case& c : cases) {
    matrix k(3, 3);
    k.findKernel(A, C, c.type);
    if (!std::isnan(c.sum)) EXPECT_NEAR(k.sum(), c.sum, 1e-5) << c.type;
    auto at = [&](int i, int j) { return k.z[j][i]; };
    for (int j = 0; j < 3; j++)
      for (int i = 0; i < 3; i++) {
        if (c.type >= 3) EXPECT_NEAR(at(i, j), at(2 - i, j), 1e-5) << c.type;
        if (c.type >= 3) EXPECT_NEAR(at(i, j), at(i, 2 - j), 1e-5) << c.type;
        if (c.type >= 6) EXPECT_NEAR(at(i, j), at(j, i), 1e-5) << c.type;
      }
  }
  // The eight symmetries on a kernel that is not square: the message, and no constraint.
  TestHooks hooks;
  matrix wide(5, 3), free(5, 3);
  matrix t53 = noisePlane(5, 3, 62), D;
  D.convolve2d(t53, A, false, false);
  wide.findKernel(A, D, 7);
  free.findKernel(A, D, 0);
  // Both fits ran under the same hooks, so a single message also shows that type 0 reports
  // nothing. The assertion stops the test before messages[0] is read from an empty list.
  ASSERT_EQ(hooks.messages.size(), 1u);
  EXPECT_EQ(hooks.messages[0], "Width must equal height!");
  expectPlanesNear(wide, free, 0, "unconstrained");
  expectPlanesNear(wide, noisePlane(5, 3, 62), 1e-4, "recovered");
}

}  // namespace
