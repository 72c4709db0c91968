// Transforms from point pairs and the perspective warp.

#include <gtest/gtest.h>

#include <cstring>

#include "numeric/bitmask.h"
#include "numeric/linalg.h"
#include "numeric/matrix2.h"
#include "numeric/warp.h"

namespace {

TEST(PointTransforms, SimilarityFromTwoPairs) {
  struct Case {
    float x1, y1, x2, y2, a1, b1, a2, b2;
    float t[4];
  } cases[] = {
      {3, 4, 10, -2, 3, 4, 10, -2, {1, 0, 0, 0}},  // the same points: the identity
      {1, 1, 5, 3, 2, 2, 10, 6, {2, 0, 0, 0}},     // sources twice the destinations
      {0, 0, 1, 0, 7, 5, 7, 6, {0, -1, 7, 5}},     // a quarter turn and a shift
      {2, 3, 2, 3, 9, 1, 0, 0, {1, 0, 7, -2}},     // one destination point: only the shift
  };
  for (const Case& c : cases) {
    matrix s;
    s.setSimilarityFromPoints(c.x1, c.y1, c.x2, c.y2, c.a1, c.b1, c.a2, c.b2);
    ASSERT_EQ(s.mn, 4);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.x[i], c.t[i], 1e-6) << i;
    // Destination (x, y) reads the source at (t0 x + t1 y + t2, t0 y - t1 x + t3).
    EXPECT_NEAR(s.x[0] * c.x1 + s.x[1] * c.y1 + s.x[2], c.a1, 1e-5);
    EXPECT_NEAR(s.x[0] * c.y1 - s.x[1] * c.x1 + s.x[3], c.b1, 1e-5);
  }
}

TEST(PointTransforms, PerspectiveFromFourPairsMapsEveryPoint) {
  const float dst[8] = {0, 0, 9, 0, 9, 7, 0, 7};
  const float src[8] = {1, 2, 8, 1, 10, 9, 2, 6};
  matrix p;
  p.perspectiveFromPoints(src, dst);
  ASSERT_EQ(p.mn, 8);
  for (int k = 0; k < 4; ++k) {
    float x = dst[2 * k], y = dst[2 * k + 1];
    float w = p.x[6] * x + p.x[7] * y + 1;
    EXPECT_NEAR((p.x[0] * x + p.x[1] * y + p.x[2]) / w, src[2 * k], 1e-3) << k;
    EXPECT_NEAR((p.x[3] * x + p.x[4] * y + p.x[5]) / w, src[2 * k + 1], 1e-3) << k;
  }
  // Three collinear destination points fix no perspective.
  const float collinear[8] = {0, 0, 1, 1, 2, 2, 5, 1};
  matrix q;
  EXPECT_THROW(q.perspectiveFromPoints(src, collinear), const char*);
}

TEST(PointTransforms, PerspectiveWarp) {
  matrix src(8, 6);
  for (int i = 0; i < src.mn; ++i) src.x[i] = static_cast<float>((i * 37) % 23);
  phasetable table;
  table.makeLanczos3(1000);

  // The identity copies the source, and marks the pixels whose taps reach past the edges.
  const float identity[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  matrix p(8, 1);
  std::memcpy(p.x, identity, sizeof identity);
  bitmask mask(8, 6);
  mask.clearAll();
  mask.set(4, 3, true);  // kept: the warp only adds marks
  matrix out(8, 6);
  out.warpPerspective(src, p, table, &mask);
  for (int i = 0; i < src.mn; ++i) EXPECT_NEAR(out.x[i], src.x[i], 1e-4) << i;
  EXPECT_TRUE(mask.get(0, 0));
  EXPECT_TRUE(mask.get(7, 5));
  EXPECT_TRUE(mask.get(4, 3));
  EXPECT_FALSE(mask.get(3, 2));

  // A whole-pixel shift by a perspective with p2 = 1: destination x reads source x + 1.
  p.x[2] = 1;
  out.warpPerspective(src, p, table, nullptr);
  EXPECT_NEAR(out.x[3 + 2 * 8], src.x[4 + 2 * 8], 1e-4);

  // A transform of another length changes nothing.
  matrix shortTransform(4, 1);
  out.fill(5);
  out.warpPerspective(src, shortTransform, table, nullptr);
  EXPECT_EQ(out.x[10], 5);
}

}  // namespace
