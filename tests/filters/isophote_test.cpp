/*
 * Checks the smoothing of planes along their level lines and the smoothing of mask outlines. A
 * slow reference computes each iteration from a full copy of the plane, and the tests compare the
 * tested method with it over stencils, selections and fixed grids. Further tests pin down pixels
 * that must keep their value, the number of cancel tests and the state after a cancel. Mask
 * smoothing has no reference, so its test checks chosen pixels and an outer bound.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "reference.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace viqtest;

// Isophote smoothing by its definition: a whole copy per iteration, every interior pixel updated
// from the copy with the stencil of the iteration.
matrix isophoteReference(matrix a, int iterations, float step, int c, int d, int e, const bitmask* sel) {
  for (int it = 0; it < iterations; it++) {
    const matrix I = a;
    // An e outside -1 to 1 selects no stencil, so the plane stays as it is; the case with e = 7
    // relies on this.
    if (e < -1 || e > 1) continue;
    // With e = 0 the stencils alternate, starting with the diagonal one: iterations 0 and 2 are
    // diagonal, iteration 1 is axis-aligned.
    const bool diagonal = e == -1 || (e == 0 && it % 2 == 0);
    for (int y = 1; y < a.n - 1; y++)
      for (int x = 1; x < a.m - 1; x++) {
        if (sel && !sel->get(x, y)) continue;
        // Pixels on the grid keep their value: c = 3, d = 1 holds those with x and y both in 1, 4,
        // 7 and so on. Testing c first avoids a remainder by zero, and since only a zero remainder
        // counts, a negative c acts like its absolute value.
        if (c != 0 && (x - d) % c == 0 && (y - d) % c == 0) continue;
        auto at = [&](int i, int j) { return I.z[y + j][x + i]; };
        float Ix, Iy, Ixx, Iyy, Ixy;
        if (diagonal) {
          Ix = (at(1, 1) - at(-1, -1)) / 2;
          Iy = (at(-1, 1) - at(1, -1)) / 2;
          Ixx = at(1, 1) + at(-1, -1) - 2 * at(0, 0);
          Iyy = at(-1, 1) + at(1, -1) - 2 * at(0, 0);
          // The axis neighbours are half steps along both diagonals, so the usual divisor 4
          // becomes 4 * (1/2)^2 = 1 and no division is needed.
          Ixy = at(0, -1) + at(0, 1) - at(-1, 0) - at(1, 0);
        } else {
          Ix = (at(1, 0) - at(-1, 0)) / 2;
          Iy = (at(0, 1) - at(0, -1)) / 2;
          Ixx = at(1, 0) + at(-1, 0) - 2 * at(0, 0);
          Iyy = at(0, 1) + at(0, -1) - 2 * at(0, 0);
          Ixy = (at(-1, -1) + at(1, 1) - at(-1, 1) - at(1, -1)) / 4;
        }
        // The 0.01 keeps the divisor above zero on flat ground, where the numerator is 0 and the
        // pixel stays. All derivatives come from the copy, so the scan order has no influence.
        a.z[y][x] += step * (Iyy * Ix * Ix - 2 * Ixy * Ix * Iy + Ixx * Iy * Iy) / (Ix * Ix + Iy * Iy + 0.01f);
      }
  }
  return a;
}

matrix wavy(int w, int h) {
  return planeOf(w, h, [](int x, int y) { return 100 + 60 * std::sin(0.7 * x + 0.3 * y * y) + 9 * ((x * y) % 5); });
}

TEST(IsophoteSmooth, MatchesTheDefinitionForEveryStencilSelectionAndGrid) {
  struct Case {
    int iterations, c, d, e;
    bool selection;
  };
  const Case cases[] = {
      {1, 0, 0, 1, false},  {1, 0, 0, -1, false}, {3, 0, 0, 0, false}, {2, 0, 0, 1, true},
      {2, 2, 0, -1, false}, {2, 3, 1, 0, true},   {2, -2, 5, 1, false}, {2, 0, 0, 7, false},
  };
  const matrix a = wavy(19, 13);
  const bitmask sel = maskOf(19, 13, [](int x, int y) { return (x * 3 + y) % 4 != 0; });
  for (const Case& c : cases) {
    matrix got = a;
    got.isophoteSmooth(c.iterations, 0.2f, c.c, c.d, c.e, c.selection ? &sel : nullptr);
    matrix want = isophoteReference(a, c.iterations, 0.2f, c.c, c.d, c.e, c.selection ? &sel : nullptr);
    expectPlanesNear(got, want, 1e-4, "isophote");
  }
}

TEST(IsophoteSmooth, PixelsThatMustNotMove) {
  // A linear ramp has no curvature; the border rows and columns never change; a plane without
  // interior stays; e = 0 with one iteration is the diagonal stencil alone.
  matrix ramp = planeOf(9, 7, [](int x, int y) { return 3 * x - 2 * y + 1; });
  matrix r = ramp;
  // Four iterations with e = 0 run each stencil twice, so the ramp tests both.
  r.isophoteSmooth(4, 0.25f, 0, 0, 0, nullptr);
  expectPlanesNear(r, ramp, 1e-5, "ramp");

  const matrix a = wavy(12, 9);
  matrix b = a;
  b.isophoteSmooth(3, 0.2f, 2, 0, 1, nullptr);
  int moved = 0;
  for (int y = 0; y < a.n; y++)
    for (int x = 0; x < a.m; x++) {
      bool border = x == 0 || y == 0 || x == a.m - 1 || y == a.n - 1;
      bool grid = x % 2 == 0 && y % 2 == 0;
      if (border || grid) {
        EXPECT_EQ(b.z[y][x], a.z[y][x]) << x << " " << y;
      } else {
        moved += b.z[y][x] != a.z[y][x];
      }
    }
  // The interior has 10 * 7 = 70 pixels and 15 of them lie on the grid, which leaves 55 that may
  // move. Without this check a method that does nothing would pass.
  EXPECT_GT(moved, 30);

  matrix thin = planeOf(2, 6, [](int x, int y) { return x * y * y; }), thinCopy = thin;
  thin.isophoteSmooth(2, 0.2f, 0, 0, 1, nullptr);
  expectPlanesNear(thin, thinCopy, 0, "width 2");

  matrix once = a, diag = a;
  once.isophoteSmooth(1, 0.2f, 0, 0, 0, nullptr);
  diag.isophoteSmooth(1, 0.2f, 0, 0, -1, nullptr);
  expectPlanesNear(once, diag, 0, "alternating, first iteration");
}

TEST(IsophoteSmooth, StepsOncePerInteriorRowAndCancelKeepsTheRowsDone) {
  const matrix a = wavy(10, 8);
  {
    TestHooks hooks;
    matrix b = a;
    b.isophoteSmooth(3, 0.2f, 0, 0, 1, nullptr);
    // Eight rows have six interior ones, and each iteration tests for cancel once per interior
    // row.
    EXPECT_EQ(hooks.cancelTests(), 3 * 6);
  }
  TestHooks hooks;
  hooks.breakAtTest(9);  // the third row of the second iteration
  matrix b = a;
  EXPECT_THROW(b.isophoteSmooth(3, 0.2f, 0, 0, 1, nullptr), bool);
  matrix once = isophoteReference(a, 1, 0.2f, 0, 0, 1, nullptr);
  matrix twice = isophoteReference(a, 2, 0.2f, 0, 0, 1, nullptr);
  // Tests 1 to 6 belong to the first iteration and 7 to 9 to rows 1 to 3 of the second. The ninth
  // throws before row 3 is updated, so rows 1 and 2 hold two iterations and the rows from 3 on
  // hold one.
  for (int x = 0; x < a.m; x++) {
    EXPECT_NEAR(b.z[1][x], twice.z[1][x], 1e-4);
    EXPECT_NEAR(b.z[2][x], twice.z[2][x], 1e-4);
    EXPECT_NEAR(b.z[3][x], once.z[3][x], 1e-4);
    EXPECT_NEAR(b.z[6][x], once.z[6][x], 1e-4);
  }
}

TEST(IsophoteSmooth, LayerFollowsTheChannelConvention) {
  layer a(11, 9, kSpaceL1 | 8);  // 4 channels, only channel 3 enabled
  for (int c = 0; c < 4; c++) a.planes[c] = wavy(11, 9);
  a.isophoteSmooth(1, 0.2f, 0, 0, 1, nullptr, true);
  const matrix want = isophoteReference(wavy(11, 9), 1, 0.2f, 0, 0, 1, nullptr);
  for (int c = 0; c < 3; c++) expectPlanesNear(a.planes[c], wavy(11, 9), 0, "disabled plane");
  expectPlanesNear(a.planes[3], want, 1e-4, "enabled plane");
}

TEST(SmoothMask, SmoothsTheOutlineWithinTheGrownMask) {
  // A block with a one-pixel spike and a one-pixel notch.
  bitmask m = maskOf(16, 14, [](int x, int y) {
    bool block = x >= 3 && x <= 11 && y >= 3 && y <= 10;
    if (x == 12 && y == 6) return true;   // spike
    if (x == 7 && y == 10) return false;  // notch
    return block;
  });
  bitmask unchanged = m;
  unchanged.smooth(0);
  for (int y = 0; y < m.height; y++)
    for (int x = 0; x < m.width; x++) EXPECT_EQ(unchanged.get(x, y), m.get(x, y));

  bitmask grown = m;
  grown.grow(1);
  bitmask s = m;
  s.smooth(6);
  EXPECT_FALSE(s.get(12, 6)) << "the spike is smoothed away";
  EXPECT_TRUE(s.get(7, 10)) << "the notch is filled";
  EXPECT_TRUE(s.get(7, 7));
  // The smoothed mask may gain pixels, as at the notch, but only within one step of growth from
  // the original.
  for (int y = 0; y < m.height; y++)
    for (int x = 0; x < m.width; x++)
      EXPECT_TRUE(grown.get(x, y) || !s.get(x, y)) << x << " " << y;

  bitmask empty;
  EXPECT_EQ(empty.smooth(3).count, 0);
}

}  // namespace
