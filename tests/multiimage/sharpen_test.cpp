#include <gtest/gtest.h>

#include <cmath>

#include "image/layer.h"
#include "multiimage/gradient.h"
#include "numeric/matrix2.h"
#include "tests/multiimage/planes.h"
#include "tests/support/test_hooks.h"

using viqtest::planeOf;

using viqtest::layerOf;

namespace {

// Fine texture on a slope.
matrix texture(int m, int n) {
  return planeOf(m, n, [](int j, int i) { return 40 + 0.5 * j + 12 * std::sin(j * 1.1) * std::cos(i * 0.9); });
}

// The plane with its columns from j0 on blurred by a 3 x 3 box.
matrix blurredFrom(const matrix& a, int j0, int j1) {
  matrix b(a);
  for (int i = 1; i < a.n - 1; i++)
    for (int j = std::max(j0, 1); j < std::min(j1, a.m - 1); j++) {
      double s = 0;
      for (int di = -1; di <= 1; di++)
        for (int dj = -1; dj <= 1; dj++) s += a.z[i + di][j + dj];
      b.z[i][j] = static_cast<float>(s / 9);
    }
  return b;
}

// The mean |a - b| once the means are aligned.
double meanDiffUpToConstant(const matrix& a, const matrix& b) {
  double offset = viqtest::mean(a) - viqtest::mean(b), s = 0;
  for (int i = 0; i < a.mn; i++) s += std::fabs(a.x[i] - b.x[i] - offset);
  return s / a.mn;
}

}  // namespace

TEST(CombineSharpestFeatures, EachPlaceTakesTheSharperImage) {
  viqtest::TestHooks hooks;
  matrix sharp = texture(48, 32);
  matrix leftSharp = blurredFrom(sharp, 24, 48), rightSharp = blurredFrom(sharp, 0, 24);
  for (bool pyramid : {false, true}) {
    SCOPED_TRACE(pyramid ? "pyramid" : "single level");
    layer top = layerOf(leftSharp, leftSharp, leftSharp, kSpaceRgb | 7);
    layer bottom = layerOf(rightSharp, rightSharp, rightSharp, kSpaceRgb | 7);
    top.combineSharpestFeatures(bottom, 300, pyramid, false);
    EXPECT_LT(meanDiffUpToConstant(top.planes[1], sharp), 0.3 * meanDiffUpToConstant(leftSharp, sharp));
  }
}

TEST(CombineSharpestFeatures, NothingSharperLeavesTheTopAsItWas) {
  viqtest::TestHooks hooks;
  matrix sharp = texture(31, 21);  // odd sizes: the pyramid path keeps them
  matrix flat(31, 21);
  flat.fill(7);
  for (bool pyramid : {false, true}) {
    layer top = layerOf(sharp, sharp, sharp, kSpaceRgb | 7);
    layer same(top), plain = layerOf(flat, flat, flat, kSpaceRgb | 7);
    top.combineSharpestFeatures(same, 10, pyramid, false);
    top.combineSharpestFeatures(plain, 10, pyramid, false);
    for (int p = 0; p < 3; p++) EXPECT_TRUE(viqtest::sameBits(top.planes[p], sharp)) << pyramid << " " << p;
  }

  // Conditional Operations with only channel 0 enabled: plane 0 alone, iterations x 1 steps.
  layer top = layerOf(blurredFrom(sharp, 0, 31), sharp, sharp, kSpaceRgb | 1);
  layer bottom = layerOf(sharp, blurredFrom(sharp, 0, 31), blurredFrom(sharp, 0, 31), kSpaceRgb | 7);
  int before = hooks.cancelTests();
  top.combineSharpestFeatures(bottom, 7, true, true);
  EXPECT_EQ(hooks.cancelTests() - before, 7);
  EXPECT_LT(meanDiffUpToConstant(top.planes[0], sharp), 0.3 * meanDiffUpToConstant(blurredFrom(sharp, 0, 31), sharp));
  EXPECT_TRUE(viqtest::sameBits(top.planes[1], sharp));
}

TEST(PoissonSharpener, LevelFactors) {
  viqtest::TestHooks hooks;
  matrix plane = texture(40, 28);
  // Amount 2 with scale factor 0.5 gives every level the factor 2: the plane's contrast doubles.
  matrix doubled(plane);
  doubled.poissonSharpen(300, 2, 0.5f);
  matrix twice(plane);
  twice.scale(2);
  EXPECT_LT(viqtest::maxDiffUpToConstant(doubled, twice), 0.05);
  // A plane with one level: only the level-0 factor applies, whatever the scale factor. (One
  // level of diagonal differences leaves a checkerboard free besides the constant, so the
  // differences are compared.)
  matrix small = texture(6, 6), want1, want2, got1, got2;
  small.diagonalGradient(want1, want2, true);
  small.poissonSharpen(200, 2, 5);
  small.diagonalGradient(got1, got2, true);
  for (int i = 0; i < got1.mn; i++) {
    ASSERT_NEAR(got1.x[i], 2 * want1.x[i], 1e-3);
    ASSERT_NEAR(got2.x[i], 2 * want2.x[i], 1e-3);
  }
  // Amount 1 and no scale factor: the targets are the plane's own; it comes back unchanged.
  matrix same(plane);
  same.poissonSharpen(20, 1, 0);
  EXPECT_TRUE(viqtest::sameBits(same, plane));
  same.poissonSharpen(20, 1, -1);
  EXPECT_TRUE(viqtest::sameBits(same, plane));
}

TEST(PoissonSharpener, LayerPlanesAndProgress) {
  viqtest::TestHooks hooks;
  matrix plane = texture(24, 20);
  layer l = layerOf(plane, plane, plane, kSpaceYcbcr | 1);
  l.poissonSharpen(0, 2, 0.5f, true);
  EXPECT_EQ(hooks.display.barShown, 0);  // no progress run
  EXPECT_TRUE(viqtest::sameBits(l.planes[0], plane));
  l.poissonSharpen(5, 2, 0.5f, true);
  EXPECT_EQ(hooks.display.barShown, 1);
  EXPECT_EQ(hooks.cancelTests(), 5);
  EXPECT_FALSE(viqtest::sameBits(l.planes[0], plane));
  EXPECT_TRUE(viqtest::sameBits(l.planes[2], plane));
}
