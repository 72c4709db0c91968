#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "tests/numeric/bitmask_test_util.h"

namespace {

using viqtest::Pixels;
using viqtest::pixelsOf;
using viqtest::randomMask;

matrix randomPlane(int m, int n, unsigned seed, float lo = 0, float hi = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  matrix a(m, n);
  for (int i = 0; i < a.mn; i++) a.x[i] = u(rng);
  return a;
}

TEST(BitmaskFromPlanes, OrGreaterSizesAnEmptyMaskAndOnlySets) {
  matrix A = randomPlane(37, 5, 1), B = randomPlane(37, 5, 2);
  bitmask m;
  m.orGreater(A, B);
  ASSERT_EQ(m.width, 37);
  ASSERT_EQ(m.height, 5);
  for (int i = 0; i < A.mn; i++) EXPECT_EQ(m.get(i % 37, i / 37), A.x[i] > B.x[i]);
  // Bits already set stay set; operands of different sizes change nothing.
  bitmask all;
  all.dim(37, 5);
  all.clearAll();
  all.invert();
  all.orGreater(A, B);
  EXPECT_EQ(all.countRect(0, 0, 0, 0), 185);
  matrix C = randomPlane(5, 37, 3);
  bitmask none;
  none.orGreater(A, C);
  EXPECT_EQ(none.words, 0);
}

TEST(BitmaskFromPlanes, SelectByValueAndColourMetrics) {
  matrix R(4, 1), G(4, 1), Bl(4, 1), A(4, 1);
  const float r[] = {0.0f, 1.0f, 2.0f, 3.0f}, g[] = {0.0f, 0.5f, 3.0f, 0.5f}, b[] = {0, 0, 0, 2.5f};
  for (int i = 0; i < 4; i++) {
    R.x[i] = r[i];
    G.x[i] = g[i];
    Bl.x[i] = b[i];
    A.x[i] = 0;
  }
  auto selected = [](const bitmask& m) {
    int bits = 0;
    for (int i = 0; i < 4; i++) bits |= m.get(i, 0) << i;
    return bits;
  };
  bitmask m;
  m.dim(4, 1);
  // |R - 1| <= t / w: 2 / 2 = 1 takes 0, 1 and 2; a negative weight takes all.
  EXPECT_EQ(selected(m.clearAll().selectByValue(R, 1, 2, 2)), 0b0111);
  EXPECT_EQ(selected(m.clearAll().selectByValue(R, 1, -1, 0)), 0b1111);
  // Distances from (0, 0, 0), weights 1: pixel 1 (1, 0.5, 0), pixel 2 (2, 3, 0), pixel 3 (3, 0.5, 2.5).
  struct Case {
    int type;
    float radius;
    int expected;
  } cases[] = {
      {0, 1.0f, 0b0011},   // max <= 1
      {1, 0.5f, 0b0011},   // sum <= 1.5
      {1, 2.0f, 0b1111},   // sum <= 6: pixel 3 sums to exactly 6
      {2, 1.0f, 0b0011},   // squares <= 3
      {2, 2.5f, 0b1111},   // squares <= 18.75 (pixel 2: 13, pixel 3: 15.5)
      {3, 100.0f, 0b0000}, // no such metric
  };
  for (const Case& c : cases) {
    m.clearAll().selectByColor(R, 0, 1, G, 0, 1, Bl, 0, 1, c.radius, c.type);
    EXPECT_EQ(selected(m), c.expected) << "type " << c.type << " radius " << c.radius;
  }
  // Two and four channels use N = 2 and N = 4; weights scale the distances.
  EXPECT_EQ(selected(m.clearAll().selectByColor2(R, 0, 1, G, 0, 1, 0.75f, 1)), 0b0011);  // sum <= 1.5
  EXPECT_EQ(selected(m.clearAll().selectByColor4(R, 0, 2, G, 0, 1, Bl, 0, 1, A, 0, 1, 0.6f, 2)), 0b0001);
  EXPECT_EQ(selected(m.clearAll().selectByColor4(R, 0, 1, G, 0, 1, Bl, 0, 1, A, 0, 1, 0.6f, 2)), 0b0011);
}

// The edge mask by its definition: interior pixels whose Prewitt gradient is at least 4t times
// the 3 x 3 sum.
Pixels relativeGradientReference(const matrix& A, float t, const Pixels* only) {
  Pixels out(static_cast<std::size_t>(A.mn), false);
  float c = (4 * t) * (4 * t);
  for (int y = 1; y < A.n - 1; y++)
    for (int x = 1; x < A.m - 1; x++) {
      if (only && !(*only)[static_cast<std::size_t>(x + y * A.m)]) continue;
      auto a = [&](int i, int j) { return A.z[j][i]; };
      float gx = (a(x + 1, y - 1) + a(x + 1, y) + a(x + 1, y + 1)) - (a(x - 1, y - 1) + a(x - 1, y) + a(x - 1, y + 1));
      float gy = (a(x - 1, y + 1) + a(x, y + 1) + a(x + 1, y + 1)) - (a(x - 1, y - 1) + a(x, y - 1) + a(x + 1, y - 1));
      float s = 0;
      for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) s += a(x + i, y + j);
      out[static_cast<std::size_t>(x + y * A.m)] = c * s * s <= gx * gx + gy * gy;
    }
  return out;
}

TEST(BitmaskFromPlanes, RelativeGradient) {
  matrix A = randomPlane(23, 17, 5, 0.5f, 1.5f);
  bitmask m;
  m.fromRelativeGradient(A, 0.05f, true);  // no mask of A's size yet: no restriction
  EXPECT_EQ(pixelsOf(m), relativeGradientReference(A, 0.05f, nullptr));
  int edges = m.countRect(0, 0, 0, 0);
  EXPECT_GT(edges, 0);
  EXPECT_LT(edges, 21 * 15);

  bitmask old = randomMask(23, 17, 0.5, 9);
  Pixels oldPixels = pixelsOf(old);
  old.fromRelativeGradient(A, 0.05f, true);
  EXPECT_EQ(pixelsOf(old), relativeGradientReference(A, 0.05f, &oldPixels));

  // t <= 0: every interior pixel without a restriction, no change at all with one.
  bitmask all;
  all.fromRelativeGradient(A, 0, false);
  EXPECT_EQ(all.countRect(0, 0, 0, 0), 21 * 15);
  EXPECT_EQ(all.countRect(1, 1, 22, 16), 21 * 15);
  bitmask kept = randomMask(23, 17, 0.5, 10);
  Pixels before = pixelsOf(kept);
  kept.fromRelativeGradient(A, -1, true);
  EXPECT_EQ(pixelsOf(kept), before);
}

TEST(BitmaskFromPlanes, DiagonalOrientation) {
  const int w = 12, h = 9;
  matrix A = randomPlane(w, h, 21);
  bitmask m;
  m.markDiagonalOrientation(A);
  auto cell = [&](int x, int y) {
    return std::fabs(A.z[y + 1][x] - A.z[y][x + 1]) - std::fabs(A.z[y][x] - A.z[y + 1][x + 1]);
  };
  Pixels expected(w * h, false);
  auto at = [&](int x, int y) -> std::vector<bool>::reference { return expected[static_cast<std::size_t>(x + y * w)]; };
  for (int y = 1; y <= h - 3; y++)
    for (int x = 1; x <= w - 3; x++) {
      double s = 0;
      for (int l = -1; l <= 1; l++)
        for (int k = -1; k <= 1; k++) s += cell(x + k, y + l);
      at(x, y) = s > 0;
    }
  for (int y = 0; y < h; y++) {
    at(0, y) = static_cast<bool>(at(1, y));
    at(w - 2, y) = static_cast<bool>(at(w - 3, y));
  }
  for (int x = 0; x < w; x++) {
    at(x, 0) = static_cast<bool>(at(x, 1));
    at(x, h - 2) = static_cast<bool>(at(x, h - 3));
  }
  EXPECT_EQ(pixelsOf(m), expected);
  EXPECT_EQ(m.countRect(w - 1, 0, w, h) + m.countRect(0, h - 1, w, h), 0);

  // A plane constant along the anti-diagonal marks nothing; one constant along the main
  // diagonal marks every pixel but the last row and column.
  matrix ramp(8, 8);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) ramp.z[y][x] = static_cast<float>(x + y);
  bitmask d;
  d.markDiagonalOrientation(ramp);
  EXPECT_EQ(d.countRect(0, 0, 7, 7), 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) ramp.z[y][x] = static_cast<float>(x - y);
  d.markDiagonalOrientation(ramp);
  EXPECT_EQ(d.countRect(0, 0, 7, 7), 49);
  EXPECT_EQ(d.countRect(0, 0, 0, 0), 49);
}

}  // namespace
