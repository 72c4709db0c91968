/*
 * Runs the alignment, cloning and matching operations, and the warps and searches on single
 * planes, on images from 1 x 1 to 13 x 6, on empty planes and masks and with absurd shifts. The
 * tests do not judge how good an alignment is: they ask that the calls return, with finite values,
 * an unchanged image or a fixed score where nothing can be compared.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/warp.h"
#include "tests/multiimage/align_scenes.h"
#include "tests/support/test_hooks.h"

using viqtest::sceneLayer;

namespace {

bool finite(const layer& l) {
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < l.planes[c].mn; i++)
      if (!std::isfinite(l.planes[c].x[i])) return false;
  return true;
}

}  // namespace

// Images smaller than the searches, the pyramids and the blocks: every operation ends, keeps the
// size and leaves finite values.
TEST(AlignmentEdges, TinyImagesAreHandled) {
  viqtest::TestHooks hooks;
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {2, 3}, {5, 5}, {7, 4}, {13, 6}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
    const layer ref = sceneLayer(s.w, s.h), moving = sceneLayer(s.w, s.h, 1.5, -0.5);
    // The values lie on both sides of the image sizes; 64 is larger than all the sides above.
    for (int minimum : {0, 1, 5, 64}) {
      matrixarray t = viqtest::templateOf(ref, minimum);
      layer a(moving), b(moving), c(moving);
      a.translationalAlign(t, 0.1f, 2);
      b.alignToTemplate(t, true, 2, 0.5f, 2, 3, 1, 0);
      c.elasticAlignToTemplate(t, 4, 2, 1, 1);
      for (const layer* l : {&a, &b, &c}) {
        EXPECT_EQ(l->width, s.w);
        EXPECT_TRUE(finite(*l));
      }
    }
    layer d(moving);
    d.elasticAlignLayers(ref, 8, 3, 2, 1);
    EXPECT_TRUE(finite(d));
    bitmask all(s.w, s.h);
    // Clearing and then inverting sets all bits, so the clone covers the whole image up to its
    // edges.
    all.clearAll();
    all.invert();
    layer e(moving);
    e.seamlessClone(ref, 50, 2, 3, 4, &all);
    EXPECT_TRUE(finite(e));
    float st[3][8] = {};
    layer f(moving);
    f.ladMatchTo(3, ref, false, 0, 0, false, 0, 0, false, 0, 0, false, 1e-7f, 50, false, st[0], st[1], st[2]);
    EXPECT_TRUE(finite(f));
  }
}

TEST(AlignmentEdges, EmptyPlanesAndMasks) {
  matrix empty, out;
  bitmask none;
  phasetable table;
  table.makeLanczos3(1000);
  out.shiftSubpixelX(empty, 0.5f, &none);
  out.shiftSubpixelY(empty, 0.5f, nullptr);
  out.warpSimilarityCubic(empty, matrix(4, 1).zero(), &none);
  out.warpByField(empty, empty, empty, table, nullptr);
  EXPECT_EQ(out.mn, 0);
  // Without samples to compare the score is 1e32, so large that a search for the smallest score
  // would not prefer it.
  EXPECT_EQ(empty.negCorrelation(none, empty), 1e32f);
  int dx = 0, dy = 0;
  EXPECT_EQ(empty.searchShiftExhaustive(empty, dx, dy, 0), 1e32f);
  // A clone without any masked pixel changes nothing.
  layer l = sceneLayer(10, 8), before(l);
  // The other scene is shifted by 2, 2, so a pixel cloned by mistake would show as a difference.
  bitmask clear(10, 8);
  clear.clearAll();
  l.seamlessClone(sceneLayer(10, 8, 2, 2), 100, 2, 3, 3, &clear);
  EXPECT_TRUE(viqtest::maxInnerDiff(l.planes[0], before.planes[0], 0) == 0);
  // Absurd and undefined shifts read clamped samples.
  matrix p = viqtest::scenePlane(9, 7);
  // 1e30 does not fit an int, so the shift has to be limited before it becomes an index. The NaN
  // shift below acts as no shift, which leaves the sample unchanged.
  out.shiftSubpixelX(p, 1e30f, nullptr);
  EXPECT_TRUE(std::isfinite(out.z[3][3]));
  out.shiftSubpixelY(p, std::nanf(""), nullptr);
  EXPECT_EQ(out.z[3][3], p.z[3][3]);
}
