/*
 * Tests block-wise elastic alignment from its parts up to whole layers. Synthetic scenes are moved
 * by a known amount, and the field that brings them back must have the opposite sign. The block
 * search, the block confidence and the smoothing of the shift field are checked separately, then
 * the per-pixel maps built from them, and finally the template and layer forms, including input
 * they must refuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "image/layer.h"
#include "multiimage/alignment.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "tests/multiimage/align_scenes.h"
#include "tests/multiimage/planes.h"
#include "tests/support/test_hooks.h"

using viqtest::maxInnerDiff;
using viqtest::scene;
using viqtest::sceneLayer;
using viqtest::scenePlane;

namespace {

// A smooth deformation: the content at (x, y) comes from (x - u, y - v).
double du(double x, double y) { return 1.2 * std::sin(x / 25.0) + 0.3 * std::cos(y / 40.0); }
// The shift is at most 1.2 + 0.3 = 1.5 pixels in x and 0.8 + 0.4 = 1.2 in y, inside the search
// radius of 3 that the deformation test passes.
double dv(double x, double y) { return 0.8 * std::cos(y / 20.0) - 0.4 * std::sin(x / 35.0); }

// The scene function is evaluated at the displaced coordinates, so no resampling error enters the
// input.
layer deformedLayer(int w, int h) {
  return viqtest::sceneLayerFrom(w, h, [](int x, int y) { return scene(x - du(x, y), y - dv(x, y)); });
}

struct Fields {
  matrix X, Y, best;
};

// Runs one search from zero shifts and a very large best score. The grid is rounded up so that
// partial blocks count: 100x70 with b = 16 gives 115 / 16 = 7 by 85 / 16 = 5 blocks.
Fields blockSearch(const matrix& moving, const matrix& reference, int r, int b) {
  Fields f;
  const int gx = (moving.m + b - 1) / b, gy = (moving.n + b - 1) / b;
  f.X.dim(gx, gy);
  f.Y.dim(gx, gy);
  f.best.dim(gx, gy);
  f.X.zero();
  f.Y.zero();
  f.best.fill(1e16f);
  moving.blockShiftSearch(reference, r, b, f.X, f.Y, f.best);
  return f;
}

}  // namespace

TEST(ElasticAlign, WholePixelShiftIsFoundInEveryBlockAndKeptByTheSmoothing) {
  // The moving plane is the reference rolled by (2, -1): every block reports (-2, 1).
  const int w = 100, h = 70, b = 16;  // partial last blocks in both directions
  matrix ref = scenePlane(w, h), moving(ref);
  moving.circularShift(2, -1);
  Fields f = blockSearch(moving, ref, 3, b);
  ASSERT_EQ(f.X.m, 7);
  ASSERT_EQ(f.X.n, 5);
  for (int i = 0; i < f.X.mn; i++) {
    EXPECT_EQ(f.X.x[i], -2) << i;
    EXPECT_EQ(f.Y.x[i], 1) << i;
  }
  matrix confidence;
  confidence.blockConfidence(ref, b);
  matrix smoothed(f.X);
  smoothed.smoothShiftField(confidence, 1.5f);
  // A weighted median of equal values is that value whatever the weights, so a constant field must
  // survive bit for bit.
  EXPECT_TRUE(viqtest::sameBits(smoothed, f.X));
  // The maps cover every pixel; between the centres of the blocks that the roll leaves whole they
  // are constant.
  matrix X, Y;
  moving.elasticShiftField(ref, X, Y, 3, b, 1.5f);
  ASSERT_GE(X.m, w);
  ASSERT_GE(X.n, h);
  // Block centres lie at 8, 24, 40 and so on, so this range runs from the centre of block 1 to
  // that of block 2 in y and block 4 in x, clear of the blocks at the border.
  for (int y = 24; y <= 40; y += 4)
    for (int x = 24; x <= 72; x += 6) {
      EXPECT_NEAR(X.z[y][x], -2, 1.0 / 32) << x << ", " << y;
      EXPECT_NEAR(Y.z[y][x], 1, 1.0 / 32) << x << ", " << y;
    }
}

TEST(ElasticAlign, ConfidenceIsTheMeanDeviationFromTheBlockMedian) {
  const int w = 11, h = 7, b = 4;
  matrix ref = viqtest::randomPlane(w, h, 21, 0, 100);
  matrix c;
  c.blockConfidence(ref, b);
  ASSERT_EQ(c.m, 3);
  ASSERT_EQ(c.n, 2);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) {
      std::vector<double> v;
      for (int y = i * b; y < std::min(h, (i + 1) * b); y++)
        for (int x = j * b; x < std::min(w, (j + 1) * b); x++) v.push_back(ref.z[y][x]);
      std::sort(v.begin(), v.end());
      size_t k = v.size();
      // Both branches are used: a full block has 16 values, while the corner block of 3x3 has 9
      // and takes the middle one.
      double median = k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2, s = 0;
      for (double e : v) s += std::fabs(e - median);
      EXPECT_NEAR(c.z[i][j], s / k, 1e-3) << j << ", " << i;
    }
}

TEST(ElasticAlign, SmoothingIsAConfidenceWeightedMedian) {
  matrix field(5, 5), confidence(5, 5);
  field.fill(1);
  field.z[2][2] = 9;  // one stray block
  confidence.fill(1);
  matrix s(field);
  s.smoothShiftField(confidence, 1);
  EXPECT_EQ(s.z[2][2], 1);
  // A block trusted far more than its neighbours keeps its own value.
  confidence.z[2][2] = 1000;
  // Smoothing works in place, so each case starts again from the raw field. Here the centre weighs
  // 1000, while the other 24 blocks have confidence 1 each and cannot reach half of the total.
  s = field;
  s.smoothShiftField(confidence, 1);
  EXPECT_EQ(s.z[2][2], 9);
  // No confidence anywhere: the Gaussian weights alone.
  confidence.zero();
  s = field;
  s.smoothShiftField(confidence, 1);
  EXPECT_EQ(s.z[2][2], 1);
}

TEST(ElasticAlign, RadiusZeroStillRefinesBelowOnePixel) {
  // Moved by (0.7, -0.4): the sub-pixel start is (-0.7, 0.4), within the refinement's reach.
  const int w = 64, h = 48;
  matrix ref = scenePlane(w, h), moving = scenePlane(w, h, 0.7, -0.4);
  matrix X, Y;
  moving.elasticShiftField(ref, X, Y, 0, 16, 0);
  // Column 32 is halfway between the block centres 24 and 40, so this also checks the values
  // between blocks.
  EXPECT_NEAR(X.z[24][32], -0.7, 0.04);
  EXPECT_NEAR(Y.z[24][32], 0.4, 0.04);
}

TEST(ElasticAlign, IdenticalImagesComeBackUnchanged) {
  viqtest::TestHooks hooks;
  // A break is armed for the first cancel test, yet both calls must return normally with the image
  // intact.
  hooks.breakAtTest(1);
  layer ref = sceneLayer(80, 56);
  matrixarray t = viqtest::templateOf(ref, 16);
  layer a(ref), b(ref);
  a.elasticAlignToTemplate(t, 16, 2, 1, 1);
  b.elasticAlignLayers(ref, 16, 2, 1, 1);
  for (int c = 0; c < 3; c++) {
    EXPECT_LT(maxInnerDiff(a.planes[c], ref.planes[c], 0), 1e-3) << c;
    EXPECT_LT(maxInnerDiff(b.planes[c], ref.planes[c], 0), 1e-3) << c;
  }
  EXPECT_TRUE(hooks.display.repaints.empty());
}

TEST(ElasticAlign, SmoothDeformationIsUndone) {
  const int w = 144, h = 112;
  layer ref = sceneLayer(w, h);
  matrixarray t = viqtest::templateOf(ref, 16);
  for (bool toTemplate : {true, false}) {
    SCOPED_TRACE(toTemplate ? "template" : "layers");
    layer moved = deformedLayer(w, h);
    const double before = maxInnerDiff(moved.planes[1], ref.planes[1], 12);
    if (toTemplate)
      moved.elasticAlignToTemplate(t, 16, 3, 1, 1);
    else
      moved.elasticAlignLayers(ref, 16, 3, 1, 1);
    // Both errors are taken over the same area, without a 12 pixel border, so the bound is a true
    // ratio: an error of 20 before must fall below 3.
    EXPECT_LT(maxInnerDiff(moved.planes[1], ref.planes[1], 12), 0.15 * before);
  }
}

TEST(ElasticAlign, MismatchedReferencesChangeNothing) {
  viqtest::TestHooks hooks;
  layer l = sceneLayer(40, 30), before(l);
  l.elasticAlignLayers(sceneLayer(40, 31), 8, 1, 1, 1);
  l.elasticAlignLayers(layer(), 8, 1, 1, 1);
  EXPECT_TRUE(hooks.messages.empty()) << "the layer form is silent";
  matrixarray t = viqtest::templateOf(sceneLayer(41, 30), 16);
  l.elasticAlignToTemplate(t, 8, 1, 1, 1);
  EXPECT_EQ(hooks.messages, std::vector<std::string>{"Improper dimensions!\nImage: 40 x 30\nTempl: 41 x 30"});
  for (int c = 0; c < 3; c++) EXPECT_TRUE(viqtest::sameBits(l.planes[c], before.planes[c]));
  // Blocks larger than the image, and no blocks at all, still leave every pixel in place.
  for (int b : {64, 0}) {
    layer m(before);
    m.elasticAlignLayers(before, b, 1, 1, 0);
    EXPECT_LT(maxInnerDiff(m.planes[0], before.planes[0], 0), 1e-3) << b;
  }
}
