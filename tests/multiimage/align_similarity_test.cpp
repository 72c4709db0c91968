#include <gtest/gtest.h>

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
using viqtest::templateOf;

namespace {

// The reference scene seen through a similarity about the image centre: the content scaled by
// `scale`, rotated by `angle` and moved by (dx, dy).
layer movedLayer(int w, int h, double scale, double angle, double dx, double dy) {
  const double cx = w / 2.0, cy = h / 2.0, c = std::cos(angle), s = std::sin(angle);
  return viqtest::sceneLayerFrom(w, h, [&](int x, int y) {
    double u = x - cx - dx, v = y - cy - dy;
    return scene(cx + (c * u + s * v) / scale, cy + (-s * u + c * v) / scale);
  });
}

}  // namespace

TEST(SimilarityAlign, AnImageEqualToTheTemplateComesBackUnchanged) {
  viqtest::TestHooks hooks;
  hooks.breakAtTest(1);
  layer ref = sceneLayer(64, 48);
  matrixarray t = templateOf(ref, 12);
  for (int type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    layer l(ref);
    l.alignToTemplate(t, false, 3, 0.95f, 1.05f, 3, 1, type);
    for (int c = 0; c < 3; c++) EXPECT_LT(maxInnerDiff(l.planes[c], ref.planes[c], 0), 1e-3) << c;
  }
  EXPECT_TRUE(hooks.display.repaints.empty());
}

TEST(SimilarityAlign, ScaleOnlyRestoresAReducedImage) {
  // The reference reduced to 90 % about its centre: the corners land near -W/18 and W + W/18.
  const int w = 128, h = 96;
  layer ref = sceneLayer(w, h), moved = movedLayer(w, h, 0.9, 0, 0, 0);
  matrixarray t = templateOf(ref, 24), p;
  p.makeLuminancePyramid(moved, t.count);
  for (bool extra : {false, true}) {
    float a = 0, b = w;
    p.searchScale(t, &a, &b, h / 2, 1, 0, 0.75f, 1.3f, extra);
    const float tolerance = extra ? 0.3f : 1.1f;
    EXPECT_NEAR(a, -w / 18.0, tolerance) << extra;
    EXPECT_NEAR(b, w + w / 18.0, tolerance) << extra;
  }
  const double before = maxInnerDiff(moved.planes[1], ref.planes[1], 12);
  moved.alignToTemplate(t, true, 0, 0.75f, 1.3f, 0, 1, 2);
  EXPECT_LT(maxInnerDiff(moved.planes[1], ref.planes[1], 12), 0.05 * before);
}

TEST(SimilarityAlign, ScaleAndShiftIsUndone) {
  const int w = 96, h = 72;
  layer ref = sceneLayer(w, h), moved = movedLayer(w, h, 1 / 1.08, 0, 2.5, -1.5);
  matrixarray t = templateOf(ref, 18);
  const double before = maxInnerDiff(moved.planes[0], ref.planes[0], 10);
  moved.alignToTemplate(t, true, 4, 0.85f, 1.2f, 6, 0, 1);
  EXPECT_LT(maxInnerDiff(moved.planes[0], ref.planes[0], 10), 0.08 * before);
}

TEST(SimilarityAlign, RotationScaleAndShiftIsUndone) {
  const int w = 64, h = 48;
  layer ref = sceneLayer(w, h), moved = movedLayer(w, h, 1.02, 3 * M_PI / 180, 1.5, 1);
  matrixarray t = templateOf(ref, 12);
  const double before = maxInnerDiff(moved.planes[2], ref.planes[2], 8);
  moved.clearMask();
  moved.alignToTemplate(t, true, 3, 0.95f, 1.05f, 4, 0, 0);
  EXPECT_LT(maxInnerDiff(moved.planes[2], ref.planes[2], 8), 0.1 * before);
  // The mask now holds the pixels that read mirrored samples: the corners, not the centre.
  EXPECT_TRUE(moved.mask.get(0, 0));
  EXPECT_FALSE(moved.mask.get(w / 2, h / 2));
}

TEST(SimilarityAlign, LimitsConfineTheCandidates) {
  const int w = 96, h = 72;
  layer ref = sceneLayer(w, h), moved = movedLayer(w, h, 1, 0, 4, 3);
  matrixarray t = templateOf(ref, 18), p;
  p.makeLuminancePyramid(moved, t.count);
  // No shift allowed: the centre stays at the image centre.
  float x1 = 0, y1 = 0, z = h;
  p.searchScaleShift(t, &x1, &y1, &z, h / 2, 1, 0, 0.8f, 1.25f, 0, false);
  const float x2 = x1 + (z - y1) * w / h;
  EXPECT_NEAR(x1 + x2, w, 1e-3);
  EXPECT_NEAR(y1 + z, h, 1e-3);
  // Without a shift limit the motion is found.
  x1 = 0, y1 = 0, z = h;
  p.searchScaleShift(t, &x1, &y1, &z, h / 2, 1, 0, 0.8f, 1.25f, 20, false);
  EXPECT_NEAR(x1, -4, 1.01);  // the source corner lands where the motion is undone
  EXPECT_NEAR(y1, -3, 1.01);
  // Scale limits that no candidate meets leave the parameters as they were.
  float a = 0, b = w;
  p.searchScale(t, &a, &b, h / 2, 1, 0, 2, 3, false);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, w);
  // Pyramids of different depths are not searched.
  matrixarray shallow;
  shallow.makeLuminancePyramid(moved, t.count - 1);
  shallow.searchScale(t, &a, &b, h / 2, 1, 0, 0.5f, 2, false);
  EXPECT_EQ(a, 0);
}

TEST(SimilarityAlign, MismatchedTemplatesAndUnknownTypesChangeNothing) {
  viqtest::TestHooks hooks;
  layer l = sceneLayer(50, 40), before(l);
  matrixarray empty, other = templateOf(sceneLayer(50, 41), 16), same = templateOf(l, 16);
  l.alignToTemplate(empty, false, 0, 0.5f, 2, 10, 1, 0);
  l.alignToTemplate(other, false, 0, 0.5f, 2, 10, 1, 0);
  l.alignToTemplate(same, false, 0, 0.5f, 2, 10, 1, 3);
  EXPECT_EQ(hooks.messages, std::vector<std::string>{"Improper dimensions!\nImage: 50 x 40\nTempl: 50 x 41"});
  for (int c = 0; c < 3; c++) EXPECT_TRUE(viqtest::sameBits(l.planes[c], before.planes[c]));
}
