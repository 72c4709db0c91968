/*
 * Checks robust polynomial fits between image planes on data whose true polynomial is known and
 * partly spoiled by outliers. The solvers are first driven directly on sample vectors. Then
 * ladMatchTo takes the top layer's values as x and the bottom layer's as y, leaves the
 * coefficients in one store per channel and replaces the top planes by the fitted values.
 * applyPolynomial reads such stores back, so it needs an earlier fit to have filled them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "image/layer.h"
#include "multiimage/alignment.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "tests/multiimage/align_scenes.h"
#include "tests/multiimage/planes.h"
#include "tests/support/test_hooks.h"

using viqtest::layerOf;

namespace {

// Coefficients run from the constant term upward while p holds the current power: {12, 0.8,
// 0.0015} at x = 10 gives 12 + 8 + 0.15 = 20.15. An empty list gives 0.
double poly(const std::vector<double>& c, double x) {
  double s = 0, p = 1;
  for (double ci : c) {
    s += ci * p;
    p *= x;
  }
  return s;
}

// x uniform over [0, 255]; y = P(x) with small noise and every 20th sample an outlier.
void noisySamples(const std::vector<double>& c, int count, unsigned seed, matrix& x, matrix& y) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 255), noise(-0.5, 0.5);
  x.dim(count, 1);
  y.dim(count, 1);
  for (int i = 0; i < count; i++) {
    x.x[i] = static_cast<float>(u(rng));
    // The polynomial is taken at the float already stored in x, so rounding x adds no error to y.
    // Of 3000 samples 150 are raised by 150, which would lift a least-squares fit by about 7.5 on
    // average, far past the 0.3 allowed below.
    y.x[i] = static_cast<float>(poly(c, x.x[i]) + noise(rng) + (i % 20 == 0 ? 150 : 0));
  }
}

}  // namespace

TEST(LadMatch, SolversRecoverAPolynomialDespiteOutliers) {
  viqtest::TestHooks hooks;
  struct Case {
    const char* name;
    std::vector<double> c;
  } cases[] = {
      {"line", {-5, 0.5}},
      {"quadratic", {12, 0.8, 0.0015}},
      {"cubic", {3, 1.2, -0.004, 1.5e-5}},
  };
  for (const Case& k : cases) {
    matrix x, y;
    noisySamples(k.c, 3000, 7, x, y);
    const int degree = static_cast<int>(k.c.size()) - 1;
    for (bool givens : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.name << (givens ? " givens" : " normal"));
      matrix c;
      if (givens)
        c.ladPolyFitGivens(degree, y, x, 1e-7f, 50);
      else
        c.ladPolyFitNormal(degree, y, x, 1e-7f, 50);
      ASSERT_EQ(c.mn, degree + 1);
      std::vector<double> got(c.x, c.x + c.mn);
      // Values are compared instead of coefficients, because small errors in different powers can
      // cancel over the sampled range.
      for (double t : {0.0, 60.0, 128.0, 200.0, 255.0}) EXPECT_NEAR(poly(got, t), poly(k.c, t), 0.3) << t;
    }
  }
  EXPECT_TRUE(hooks.messages.empty());
}

TEST(LadMatch, TopMatchedToBottomThroughTheStores) {
  viqtest::TestHooks hooks;
  hooks.breakAtTest(1);  // no progress, no cancel
  // Top = 2 x bottom + 10 with a few outliers: bottom ~ 0.5 top - 5.
  matrix bottom = viqtest::randomPlane(40, 30, 3, 0, 100), top(bottom);
  top.scale(2);
  top.addConstant(10);
  // This raises 33 of the 1200 pixels, so at most about 97% can land on bottom; the 95% demanded
  // below leaves little slack.
  for (int i = 0; i < top.mn; i += 37) top.x[i] += 80;
  layer t = layerOf(top, bottom, top), b = layerOf(bottom, bottom, bottom);
  float stores[3][8];
  for (auto& s : stores)
    for (float& v : s) v = 99;
  t.ladMatchTo(1, b, false, 0, 0, false, 0, 0, false, 0, 0, false, 1e-7f, 50, false, stores[0], stores[1], stores[2]);
  EXPECT_NEAR(stores[0][0], -5, 0.05);
  EXPECT_NEAR(stores[0][1], 0.5, 1e-3);
  EXPECT_NEAR(stores[1][0], 0, 1e-3) << "top equal to bottom";
  EXPECT_NEAR(stores[1][1], 1, 1e-4);
  EXPECT_EQ(stores[0][2], 99) << "coefficients above the degree stay";
  int matched = 0;
  for (int i = 0; i < top.mn; i++) matched += std::fabs(t.planes[0].x[i] - bottom.x[i]) < 1e-2;
  EXPECT_GT(matched, top.mn * 0.95);
  EXPECT_NEAR(t.planes[1].x[5], bottom.x[5], 1e-2);
  // The stored polynomials applied to another image.
  layer again = layerOf(top, top, top);
  // Store 1 holds nearly the identity, so the second plane must come back as top. Pixel 1 is read
  // because pixel 0 is an outlier.
  again.applyPolynomial(1, stores[0], stores[1], stores[2], false);
  EXPECT_NEAR(again.planes[0].x[1], bottom.x[1], 1e-2);
  EXPECT_NEAR(again.planes[1].x[1], top.x[1], 1e-2);
  EXPECT_TRUE(hooks.display.repaints.empty());
}

TEST(LadMatch, PixelSetsExclusionsAndSortedValues) {
  viqtest::TestHooks hooks;
  const int w = 30, h = 20;
  matrix bottom = viqtest::randomPlane(w, h, 4, 0, 100), top(bottom);
  // bottom = top / 3 where bottom < 40; elsewhere (most pixels) top is unrelated and above 400.
  for (int i = 0; i < top.mn; i++) top.x[i] = bottom.x[i] < 40 ? 3 * bottom.x[i] : 500 - bottom.x[i];
  float s[3][8] = {};
  // Channel 1 keeps the pixels with a top or bottom value strictly inside (-1, 39.9).
  layer t = layerOf(top, top, top), b = layerOf(bottom, bottom, bottom);
  // A bottom of 30 has a top of 90 and is kept through its bottom value. A bottom of 70 has a top
  // of 430, so neither is inside and the pixel is dropped. What remains lies on bottom = top / 3.
  t.ladMatchTo(1, b, true, -1, 39.9f, false, 0, 0, false, 0, 0, false, 1e-7f, 50, false, s[0], s[1], s[2]);
  EXPECT_NEAR(s[0][0], 0, 0.01);
  EXPECT_NEAR(s[0][1], 1 / 3.0, 1e-3);
  EXPECT_GT(std::fabs(s[1][1] - 1 / 3.0), 0.05) << "without the exclusion the unrelated pixels win";
  // Bounds that select nothing leave no sample: "singular", zero coefficients, a zero plane.
  layer u = layerOf(top, top, top);
  u.ladMatchTo(1, b, true, 5, 5, false, 0, 0, false, 0, 0, true, 1e-7f, 50, false, s[0], s[1], s[2]);
  EXPECT_EQ(s[0][0], 0);
  EXPECT_EQ(s[0][1], 0);
  EXPECT_EQ(u.planes[0].x[3], 0);
  ASSERT_FALSE(hooks.messages.empty());
  EXPECT_EQ(hooks.messages.back(), kSingular);
  // Sorted values: the same values in other places match as the identity.
  matrix shuffled(bottom);
  std::mt19937 rng(5);
  std::shuffle(shuffled.x, shuffled.x + shuffled.mn, rng);
  layer v = layerOf(shuffled, shuffled, shuffled);
  // Sorting pairs the k-th smallest value of one plane with the k-th smallest of the other, so a
  // shuffled copy yields y = x. Paired by position, the values would be unrelated.
  v.ladMatchTo(2, b, false, 0, 0, false, 0, 0, false, 0, 0, false, 1e-7f, 50, true, s[0], s[1], s[2]);
  EXPECT_NEAR(s[0][0], 0, 1e-3);
  EXPECT_NEAR(s[0][1], 1, 1e-4);
  EXPECT_NEAR(s[0][2], 0, 1e-5);
  EXPECT_LT(viqtest::maxInnerDiff(v.planes[0], shuffled, 0), 1e-2);
}

TEST(LadMatch, ZeroPlaneIsSingularAndConditionalFitsEnabledChannelsOnly) {
  viqtest::TestHooks hooks;
  matrix zero(10, 10), ramp = viqtest::randomPlane(10, 10, 6, 0, 50);
  zero.zero();
  layer t = layerOf(zero, ramp, ramp), b = layerOf(ramp, ramp, ramp);
  t.flags = (t.flags & ~15u) | 2u;  // only channel 2 enabled
  float s[3][8];
  for (auto& st : s)
    for (float& v : st) v = 7;
  t.ladMatchTo(1, b, false, 0, 0, false, 0, 0, false, 0, 0, true, 1e-7f, 50, false, s[0], s[1], s[2]);
  // The sentinel 7 survives in the stores of disabled channels.
  EXPECT_EQ(s[0][0], 7);
  EXPECT_EQ(s[2][1], 7);
  EXPECT_NEAR(s[1][1], 1, 1e-4);
  EXPECT_TRUE(hooks.messages.empty());
  // Channel 1 of a zero plane has no unique line.
  t.ladMatchTo(1, b, false, 0, 0, false, 0, 0, false, 0, 0, false, 1e-7f, 50, false, s[0], s[1], s[2]);
  // With the conditional flag off, the enable bits no longer count and all three channels are
  // fitted. Only channel 1 has the same x at every pixel, which leaves its slope undetermined,
  // hence exactly one message.
  EXPECT_EQ(hooks.messages, std::vector<std::string>{kSingular});
  EXPECT_EQ(s[0][0], 0);
  EXPECT_EQ(s[0][1], 0);
  EXPECT_EQ(t.planes[0].x[9], 0);
}

TEST(LadMatch, DegreesAboveTheStoresAreHeldToSeven) {
  matrix bottom = viqtest::randomPlane(12, 12, 8, 0, 2), top(bottom);
  layer t = layerOf(top, top, top), b = layerOf(bottom, bottom, bottom);
  float s[3][9];
  for (auto& st : s) st[8] = -1;  // the value past each store of 8
  // Degree 9 needs ten coefficients but a store has eight, so the fit must stop at degree 7. The
  // ninth slot catches a write one past the end.
  t.ladMatchTo(9, b, false, 0, 0, false, 0, 0, false, 0, 0, false, 1e-7f, 50, false, s[0], s[1], s[2]);
  for (auto& st : s) EXPECT_EQ(st[8], -1);
  t.applyPolynomial(12, s[0], s[1], s[2], false);
}

TEST(LadMatch, PolynomialAndRangeSelection) {
  matrix c(3, 1);
  c.parseList("1,-2,0.5");
  matrix p = viqtest::randomPlane(7, 5, 9);
  matrix q(p);
  q.applyPolynomial(c);
  for (int i = 0; i < p.mn; i++) EXPECT_NEAR(q.x[i], 1 - 2 * p.x[i] + 0.5 * p.x[i] * p.x[i], 1e-4);

  matrix plane = viqtest::planeOf(4, 2, [](int x, int y) { return x + 4 * y; });  // 0 .. 7
  bitmask m;
  m.selectRange(plane, 1, 4);  // 2 and 3; the bounds themselves excluded
  EXPECT_EQ(viqtest::setBits(m), 2);
  // The arguments are column, then row: (2, 0) holds 2 and (2, 1) holds 6.
  EXPECT_TRUE(m.get(2, 0));
  m.selectRange(plane, 5, 7);  // adds 6, keeps the earlier bits
  EXPECT_EQ(viqtest::setBits(m), 3);
  EXPECT_TRUE(m.get(2, 1));
  m.selectRange(viqtest::planeOf(3, 3, [](int, int) { return 1; }), 0, 2);  // another size: cleared first
  EXPECT_EQ(m.width, 3);
  EXPECT_EQ(viqtest::setBits(m), 9);
}
