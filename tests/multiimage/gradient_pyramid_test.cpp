/*
 * Checks the pyramids of gradients built from a plane and the solvers that turn them back into
 * one. gradientPyramids fills a pyramid and its x and y differences, and the integrators then
 * change a start plane in place until its own differences match. Gradients carry no constant, so
 * results are compared up to an offset. The solvers rely on the adjoints being true transposes,
 * which is tested with dot products. TestHooks counts the cancel tests and can break at a chosen
 * one, which shows when a solver stops early.
 */
#include <gtest/gtest.h>

#include "multiimage/gradient.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/simd.h"
#include "tests/multiimage/planes.h"
#include "tests/support/test_hooks.h"

using viqtest::dot;
using viqtest::randomPlane;

TEST(GradientPyramid, LevelCounts) {
  struct Case {
    int w, h, minSize, levels;
  };
  // With a minimum of 4, a shorter side of 80 halves to 40, 20, 10 and 5, which makes five levels.
  // The long side does not help a 4 x 100 plane, and a plane below the minimum still has one
  // level.
  for (Case c : {Case{100, 80, 4, 5}, {5, 5, 4, 1}, {4, 100, 4, 1}, {256, 256, 4, 7}, {3, 3, 4, 1}, {64, 9, 8, 2}}) {
    EXPECT_EQ(PyramidLevelCount(c.w, c.h, c.minSize), c.levels) << c.w << "x" << c.h << " min " << c.minSize;
  }
  matrixarray pyr, gx, gy;
  matrix plane = randomPlane(100, 80, 1);
  plane.gradientPyramids(pyr, gx, gy, 4, true);
  ASSERT_EQ(pyr.count, 5);
  ASSERT_EQ(gx.count, 5);
  for (int k = 0; k < 5; k++) {
    EXPECT_EQ(gx.items[k].m, pyr.items[k].m - 1);
    EXPECT_EQ(gy.items[k].n, pyr.items[k].n - 1);
  }

  // A sub-pyramid from beyond the top holds just the top level.
  matrixarray sub;
  // The start level 9 is clamped to the top, level 4. Starting at 3 leaves levels 3 and 4, with
  // level 3 becoming item 0.
  sub.subPyramid(9, pyr);
  ASSERT_EQ(sub.count, 1);
  EXPECT_TRUE(viqtest::sameBits(sub.items[0], pyr.items[4]));
  sub.subPyramid(3, pyr);
  ASSERT_EQ(sub.count, 2);
  EXPECT_TRUE(viqtest::sameBits(sub.items[0], pyr.items[3]));
}

TEST(GradientPyramid, AdjointsAreTransposes) {
  // One REDUCE step, for even and odd sizes.
  for (auto [m, n] : {std::pair{12, 10}, {9, 7}, {6, 5}}) {
    matrix fine = randomPlane(m, n, 2), coarse;
    coarse.reduceBinomial(fine);
    matrix c = randomPlane(coarse.m, coarse.n, 3);
    matrix back(m, n);
    // The adjoint adds to what the plane holds, so it must start from zero.
    back.zero();
    back.addReduceAdjoint(c);
    // For a transpose, the product of the reduced plane with c equals that of the fine plane with
    // the adjoint of c. Random planes make an accidental match unlikely, and odd sizes exercise
    // the border handling.
    EXPECT_NEAR(dot(coarse, c), dot(fine, back), 1e-3) << m << "x" << n;
  }
  // The whole operator: pyramid then level differences, on the even sizes the solver uses.
  for (bool diagonal : {false, true}) {
    matrix c = randomPlane(40, 26, 4);
    matrixarray pyr, gx, gy;
    c.pyramidGradientOperator(4, pyr, gx, gy, diagonal);
    matrixarray rx, ry;
    rx.allocLike(gx);
    ry.allocLike(gy);
    for (int k = 0; k < gx.count; k++) {
      // The stand-alone random differences are not gradients of any plane, so the identity is
      // tested on general input. Each level and direction has its own seed.
      rx.items[k].copyData(randomPlane(gx.items[k].m, gx.items[k].n, 20 + k));
      ry.items[k].copyData(randomPlane(gy.items[k].m, gy.items[k].n, 30 + k));
    }
    matrix back;
    back.pyramidGradientAdjoint(pyr, rx, ry, diagonal);
    ASSERT_EQ(back.m, 40);
    double lhs = dot(gx, rx) + dot(gy, ry);
    EXPECT_NEAR(lhs, dot(c, back), 1e-4 * std::fabs(lhs)) << "diagonal " << diagonal;

    // pyramidAdjoint is the same transpose without the differences.
    matrixarray p2(pyr);
    matrix viaCopy;
    viaCopy.pyramidAdjoint(p2);
    matrix inPlace;
    // A second run with the same arguments must repeat the bits, so nothing the first run left in
    // pyr may influence the result.
    inPlace.pyramidGradientAdjoint(pyr, rx, ry, diagonal);
    EXPECT_TRUE(viqtest::sameBits(inPlace, back));
  }
}

// Integrating a plane's own gradient pyramids from a flat start gives the plane back, up to the
// constant the start fixes (its mean), within 1e-3 on a scene whose values span about 60.
TEST(GradientPyramid, IntegrationGivesThePlaneBack) {
  viqtest::TestHooks hooks;
  for (bool simd : {false, true}) {
    // The switch is global, so its value is remembered and put back at the end of the loop body.
    bool saved = useSimd;
    useSimd = simd;
    for (bool diagonal : {false, true}) {
      for (auto [m, n] : {std::pair{64, 48}, {37, 29}}) {
        SCOPED_TRACE(testing::Message() << m << "x" << n << " diagonal " << diagonal << " simd " << simd);
        matrix truth = viqtest::smoothScene(m, n);
        matrixarray pyr, gx, gy;
        truth.gradientPyramids(pyr, gx, gy, 4, diagonal);
        matrix u(m, n);
        // The flat start holds none of the scene's structure, so all of it must come from the
        // gradients. The start's mean is what remains undetermined by them.
        u.fill(10);
        u.integrateGradientPyramids(200, gx, gy, diagonal);
        ASSERT_EQ(u.m, m);
        ASSERT_EQ(u.n, n);
        EXPECT_LT(viqtest::maxDiffUpToConstant(u, truth), 1e-3);

        matrix v(m, n);
        v.fill(10);
        v.integrateGradientPyramidsCoarseToFine(100, 60, gx, gy, diagonal);
        EXPECT_LT(viqtest::maxDiffUpToConstant(v, truth), 1e-3);
      }
    }
    useSimd = saved;
  }
}

TEST(GradientPyramid, NothingToDoLeavesThePlaneAsItWas) {
  viqtest::TestHooks hooks;
  for (bool diagonal : {false, true}) {
    matrix plane = randomPlane(31, 22, 5);
    matrix before(plane);
    matrixarray pyr, gx, gy;
    plane.gradientPyramids(pyr, gx, gy, 4, diagonal);
    plane.integrateGradientPyramids(0, gx, gy, diagonal);
    EXPECT_TRUE(viqtest::sameBits(plane, before));
    // The plane's own pyramids: the first residual is zero and the first iteration stops.
    int tests = hooks.cancelTests();
    plane.integrateGradientPyramids(20, gx, gy, diagonal);
    EXPECT_TRUE(viqtest::sameBits(plane, before));
    // One cancel test means that the solver entered its first iteration and left it, instead of
    // running all 20 without effect.
    EXPECT_EQ(hooks.cancelTests() - tests, 1);
    tests = hooks.cancelTests();
    matrix g1, g2;
    plane.diagonalGradient(g1, g2, false);
    plane.integrateDiagonalGradients(20, g1, g2);
    EXPECT_TRUE(viqtest::sameBits(plane, before));
    EXPECT_EQ(hooks.cancelTests() - tests, 1);
  }
}

TEST(GradientPyramid, CancelLeavesThePlaneUnchanged) {
  viqtest::TestHooks hooks;
  matrix truth = viqtest::smoothScene(40, 30);
  matrixarray pyr, gx, gy;
  truth.gradientPyramids(pyr, gx, gy, 4, true);
  matrix u(40, 30);
  u.zero();
  // By the third test earlier iterations have already run, so a plane still at 0 shows that
  // partial results are not written to it.
  hooks.breakAtTest(3);
  EXPECT_THROW(u.integrateGradientPyramids(50, gx, gy, true), bool);
  EXPECT_EQ(hooks.cancelTests(), 3);
  for (int i = 0; i < u.mn; i++) ASSERT_EQ(u.x[i], 0);
}

TEST(GradientPyramid, CombineKeepsTheLargerPair) {
  matrix a1 = viqtest::planeOf(4, 1, [](int j, int) { return j; });       // 0 1 2 3
  matrix a2 = viqtest::planeOf(4, 1, [](int, int) { return 1; });         // |a|^2: 1 2 5 10
  matrix b1 = viqtest::planeOf(4, 1, [](int j, int) { return j == 3 ? 0 : 2; });
  matrix b2 = viqtest::planeOf(4, 1, [](int j, int) { return j == 1 ? 0 : -0.5; });  // 4.25 4 4.25 0.25
  matrix b2tie = b2;
  b2tie.x[2] = 1;  // |b|^2 = 5 at j = 2: a tie keeps a
  // The pair moves as a whole, chosen by its squared length. At j = 1, a is (1, 1) with 2 and b is
  // (2, 0) with 4, so b wins and the second component becomes 0 although a's was larger. At j = 3,
  // a has 10 against 0.25 and stays.
  CombineLargerGradients(a1, a2, b1, b2tie);
  float want1[] = {2, 2, 2, 3}, want2[] = {-0.5, 0, 1, 1};
  for (int j = 0; j < 4; j++) {
    EXPECT_EQ(a1.x[j], want1[j]) << j;
    EXPECT_EQ(a2.x[j], want2[j]) << j;
  }
}
