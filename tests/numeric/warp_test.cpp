#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/resample_kernels.h"
#include "numeric/warp.h"

namespace {

matrix ramp(int w, int h) {
  matrix a(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) a.z[y][x] = std::sin(0.5f * x) * 40 + std::cos(0.3f * y) * 25 + x * y;
  return a;
}

TEST(PhaseTable, TapsAndTable) {
  lanczostaps half;
  half.setOffset(0.5f);
  double s = 0;
  for (float w : half.w) s += w;
  EXPECT_NEAR(s, 1, 1e-6);
  EXPECT_FLOAT_EQ(half.w[0], half.w[5]);
  EXPECT_FLOAT_EQ(half.w[1], half.w[4]);
  EXPECT_FLOAT_EQ(half.w[2], half.w[3]);

  phasetable t;
  t.makeLanczos3(1000);
  ASSERT_EQ(t.count, 1000);
  const lanczostaps& first = t.items[0];
  const lanczostaps& last = t.items[999];
  EXPECT_NEAR(first.w[2], 1, 1e-7);
  EXPECT_NEAR(last.w[3], 1, 1e-5);  // p close to 1: one tap to the right
  for (int k : {0, 1, 3, 4, 5}) EXPECT_NEAR(first.w[k], 0, 1e-7);
  lanczostaps* block = t.items;
  t.makeLanczos3(1000);  // same count: refilled in place
  EXPECT_EQ(t.items, block);
  t.makeLanczos3(10);
  EXPECT_EQ(t.count, 10);
  t.makeLanczos3(1);  // no step between phases; stays defined
  EXPECT_NEAR(t.items[0].w[2], 1, 1e-7);
}

TEST(Similarity, ConstructorsAndInverse) {
  matrix s;
  s.setRotateShift(5, 7, 0, 2, -3);
  EXPECT_EQ(std::vector<float>(s.x, s.x + 4), (std::vector<float>{1, 0, -2, 3}));
  // setShiftRotate(-a, -d) undoes setRotateShift(a, d): composing the two maps gives the identity.
  matrix f, b;
  f.setRotateShift(10, 6, 0.7f, 1.5f, -2);
  b.setShiftRotate(10, 6, -0.7f, -1.5f, 2);
  auto apply = [](const matrix& t, double j, double i, double& x, double& y) {
    x = t.x[0] * j + t.x[1] * i + t.x[2];
    y = t.x[0] * i - t.x[1] * j + t.x[3];
  };
  for (auto p : {std::pair{0.0, 0.0}, {3.0, 9.0}, {17.0, 2.0}}) {
    double x, y, x2, y2;
    apply(f, p.first, p.second, x, y);
    apply(b, x, y, x2, y2);
    EXPECT_NEAR(x2, p.first, 1e-4);
    EXPECT_NEAR(y2, p.second, 1e-4);
  }
}

TEST(WarpSimilarity, IdentityKeepsPlaneAndMarksBorders) {
  matrix src = ramp(12, 9), id(4, 1), out;
  id.x[0] = 1, id.x[1] = 0, id.x[2] = 0, id.x[3] = 0;
  phasetable t;
  t.makeLanczos3(1000);
  bitmask mask;
  out.warpSimilarity(src, id, t, &mask);
  ASSERT_EQ(out.m, 12);
  ASSERT_EQ(out.n, 9);
  EXPECT_EQ(std::vector<float>(out.x, out.x + out.mn), std::vector<float>(src.x, src.x + src.mn));
  ASSERT_EQ(mask.width, 12);
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 12; x++) {
      bool border = x < 2 || y < 2 || x > 12 - 4 || y > 9 - 4;
      EXPECT_EQ(mask.get(x, y), border) << x << "," << y;
    }
}

TEST(WarpSimilarity, RotationByPiFlipsBothWays) {
  for (auto size : {std::pair{10, 7}, {9, 12}}) {
    int w = size.first, h = size.second;
    matrix src = ramp(w, h), s, out;
    s.setRotateShift((w - 1) / 2.0f, (h - 1) / 2.0f, static_cast<float>(M_PI), 0, 0);
    phasetable t;
    t.makeLanczos3(1000);
    out.warpSimilarity(src, s, t, nullptr);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) EXPECT_NEAR(out.z[y][x], src.z[h - 1 - y][w - 1 - x], 0.05) << x << "," << y;
  }
}

TEST(WarpSimilarity, ShiftMovesContentAndFarPositionsStayDefined) {
  matrix src = ramp(16, 16), s, out;
  phasetable t;
  t.makeLanczos3(1000);
  s.setRotateShift(0, 0, 0, 3, 2);
  out.warpSimilarity(src, s, t, nullptr);
  for (int y = 2; y < 16; y++)
    for (int x = 3; x < 16; x++) EXPECT_NEAR(out.z[y][x], src.z[y - 2][x - 3], 1e-3);
  // A half-sample shift of a constant plane stays constant (mirrored taps included).
  matrix c(8, 8);
  c.fill(9);
  s.setRotateShift(0, 0, 0.3f, 0.5f, -0.25f);
  out.warpSimilarity(c, s, t, nullptr);
  for (int i = 0; i < out.mn; i++) EXPECT_NEAR(out.x[i], 9, 1e-4);
  // Positions far outside the plane are mirrored and clamped, never read outside.
  s.setRotateShift(0, 0, 0, 1e9f, -1e9f);
  bitmask mask;
  out.warpSimilarity(c, s, t, &mask);
  EXPECT_TRUE(mask.get(4, 4));
  for (int i = 0; i < out.mn; i++) EXPECT_NEAR(out.x[i], 9, 1e-4);
}

}  // namespace
