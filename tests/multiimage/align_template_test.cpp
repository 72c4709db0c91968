/*
 * Checks the pyramids that alignment compares, then translational alignment of whole layers. The
 * scenes come from a function that can be sampled at any real position, so the shift to be found
 * is known in advance and the result can be held against the reference or against a copy resampled
 * by that shift. Alignment rewrites the layer it is called on, so each test builds its template
 * first and keeps a copy of whatever it needs to compare.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "image/colorspace.h"
#include "image/layer.h"
#include "multiimage/alignment.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "tests/multiimage/align_scenes.h"
#include "tests/multiimage/planes.h"
#include "tests/support/test_hooks.h"

using viqtest::maxInnerDiff;
using viqtest::sceneLayer;
using viqtest::scenePlane;

using viqtest::shifted;
using viqtest::templateOf;

TEST(AlignmentTemplate, LevelsHalveDownToTheMinimumDimension) {
  struct Case {
    int w, h, minimum;
    std::vector<int> widths, heights;
  } cases[] = {
      {200, 150, 32, {200, 100, 50, 25}, {150, 75, 37, 18}},
      {60, 40, 64, {60}, {40}},  // a minimum above the smaller side: one level
  };
  // Halving drops the remainder, as in 75 to 37 to 18. The last level may fall below the minimum:
  // 37 still exceeds 32, so one more halving gives 18.
  for (const Case& c : cases) {
    layer l = sceneLayer(c.w, c.h);
    matrixarray t = templateOf(l, c.minimum);
    ASSERT_EQ(t.count, static_cast<int>(c.widths.size()));
    for (int k = 0; k < t.count; k++) {
      EXPECT_EQ(t.items[k].m, c.widths[k]) << k;
      EXPECT_EQ(t.items[k].n, c.heights[k]) << k;
    }
  }
  // The moving image's own depth: halvings while the smaller side exceeds 16.
  matrixarray p;
  // A count of 0 leaves the depth to the image: 40 and 20 exceed 16 and are halved, 10 is not,
  // which makes three levels. A positive count is taken as given, even though it goes on past that
  // limit.
  p.makeLuminancePyramid(sceneLayer(100, 40), 0);
  EXPECT_EQ(p.count, 3);
  p.makeLuminancePyramid(sceneLayer(100, 40), 5);
  EXPECT_EQ(p.count, 5);
}

TEST(AlignmentTemplate, ShrinkMatchesItsDefinition) {
  matrix src = viqtest::randomPlane(13, 9, 11);
  // Random taps are neither symmetric nor normalised, so a reversed kernel or a hidden
  // normalisation would show.
  matrix k12, k7 = viqtest::randomPlane(7, 1, 12, 0, 1);
  k12.makeShrinkKernel(2, 3, 0, 0);
  ASSERT_EQ(k12.mn, 12);
  for (int f : {2, 3}) {
    const matrix& K = f == 2 ? k12 : k7;
    // Taps before the block's first pixel, which centre the kernel on the block: (12 - 2) / 2 = 5
    // and (7 - 3) / 2 = 2.
    const int A = (K.mn - f) / 2;
    // Reflects about the edge pixel without repeating it: -1 reads 1, and 13 of 13 reads 11. One
    // reflection is enough for these sizes.
    auto mirror = [](int d, int len) { return d < 0 ? -d : d >= len ? 2 * len - 2 - d : d; };
    matrix out;
    out.shrinkWithKernel(src, K, f);
    ASSERT_EQ(out.m, 13 / f);
    ASSERT_EQ(out.n, 9 / f);
    for (int i = 0; i < out.n; i++)
      for (int j = 0; j < out.m; j++) {
        double want = 0;
        for (int a = 0; a < K.mn; a++)
          for (int b = 0; b < K.mn; b++)
            want += K.x[a] * K.x[b] * src.z[mirror(i * f - A + a, 9)][mirror(j * f - A + b, 13)];
        EXPECT_NEAR(out.z[i][j], want, 1e-4) << f << ": " << j << ", " << i;
      }
  }
}

TEST(AlignmentTemplate, LuminanceByColourSpaceLeavesTheLayerAlone) {
  layer rgb = sceneLayer(40, 30);
  auto luma = [&](int i) {
    return 0.299 * rgb.planes[0].x[i] + 0.587 * rgb.planes[1].x[i] + 0.114 * rgb.planes[2].x[i];
  };
  // The minimum of 100 exceeds both sides, so the template is one full-size level that can be
  // compared pixel by pixel.
  matrixarray t = templateOf(rgb, 100), p;
  p.makeLuminancePyramid(rgb, 1);
  for (int i : {0, 77, 1199}) {
    EXPECT_NEAR(t.items[0].x[i], luma(i), 1e-3);
    EXPECT_NEAR(p.items[0].x[i], luma(i), 1e-3);
  }
  // HSV: the template takes V, the moving image the luma through RGB; the planes stay as they were.
  layer hsv(rgb);
  hsv.toColorSpace(kSpaceHsv | 7);
  layer before(hsv);
  t = templateOf(hsv, 100);
  p.makeLuminancePyramid(hsv, 1);
  EXPECT_TRUE(viqtest::sameBits(t.items[0], hsv.planes[2]));
  EXPECT_NEAR(p.items[0].x[77], luma(77), 0.01);
  for (int c = 0; c < 3; c++) EXPECT_TRUE(viqtest::sameBits(hsv.planes[c], before.planes[c])) << c;
  // YCbCr: plane 0 for both.
  layer ycc(rgb);
  ycc.toColorSpace(kSpaceYcbcr | 7);
  p.makeLuminancePyramid(ycc, 1);
  EXPECT_TRUE(viqtest::sameBits(p.items[0], ycc.planes[0]));
}

TEST(TranslationalAlign, AnImageAlignedToItselfStaysAndMarksTheZeroShift) {
  viqtest::TestHooks hooks;
  hooks.breakAtTest(1);  // neither progress nor Ctrl+Break reach the alignment
  layer l = sceneLayer(96, 64);
  matrixarray t = templateOf(l, 16);
  layer before(l);
  l.clearMask();
  l.translationalAlign(t, 0.1f, 1);
  for (int c = 0; c < 3; c++) EXPECT_LT(maxInnerDiff(l.planes[c], before.planes[c], 0), 1e-3) << c;
  // Columns 3 to 93 and rows 3 to 61 stay clear. That fits six samples from x - 3 to x + 2: column
  // 2 would reach -1 and column 94 would reach 96.
  EXPECT_EQ(viqtest::setBits(l.mask), 96 * 64 - (96 - 5) * (64 - 5));
  EXPECT_TRUE(l.mask.get(2, 30));
  EXPECT_TRUE(l.mask.get(94, 30));
  EXPECT_FALSE(l.mask.get(3, 30));
  EXPECT_FALSE(l.mask.get(93, 30));
  EXPECT_TRUE(hooks.display.repaints.empty());
  EXPECT_TRUE(hooks.messages.empty());
}

TEST(TranslationalAlign, WholePixelShiftsAreMovedBack) {
  // A template with several levels, and one that is a single full-size level.
  for (int minimum : {16, 500}) {
    SCOPED_TRACE(minimum);
    layer ref = sceneLayer(120, 80);
    layer moved = sceneLayer(120, 80, 3, -2);
    matrixarray t = templateOf(ref, minimum);
    // Output column x now reads column x + 3 of the moved layer. Column 117 asks for 120, which
    // mirrors to 118, the same sample that column 115 reads.
    moved.translationalAlign(t, 1, 2);
    for (int c = 0; c < 3; c++) EXPECT_LT(maxInnerDiff(moved.planes[c], ref.planes[c], 4), 1e-3) << c;
    // The uncovered border is filled by mirroring: column 116 + k reads 116 - k of the source.
    EXPECT_NEAR(moved.planes[0].z[40][117], moved.planes[0].z[40][115], 1e-3);
  }
}

TEST(TranslationalAlign, PrecisionSetsTheRefinementSteps) {
  // The moving image is the reference moved by 0.3 pixels along x: the exact answer is sx = -0.3.
  layer ref = sceneLayer(96, 64);
  matrixarray t = templateOf(ref, 16);
  // The step halves until it is no larger than the precision, and each answer is the multiple of
  // the last step nearest to -0.3. For 0.1 the last step is 0.0625, and -5 steps give -0.3125.
  struct Case {
    float precision, sx;
  } cases[] = {{1, 0}, {0.5f, -0.5f}, {0.25f, -0.25f}, {0.1f, -0.3125f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.precision);
    layer moved = sceneLayer(96, 64, 0.3, 0);
    layer before(moved);
    moved.translationalAlign(t, c.precision, 0);
    EXPECT_LT(maxInnerDiff(moved.planes[1], shifted(before.planes[1], c.sx, 0), 0), 1e-3);
  }
}

TEST(TranslationalAlign, SubpixelMotionIsUndone) {
  layer ref = sceneLayer(128, 96);
  matrixarray t = templateOf(ref, 20);
  layer moved = sceneLayer(128, 96, 5.4, -3.7);
  // The error before alignment sets the scale of the limit. The margin of 10 covers the 5.4 pixel
  // shift and the reach of the resampling kernel.
  const double error = maxInnerDiff(moved.planes[0], ref.planes[0], 10);
  moved.translationalAlign(t, 0.05f, 1);
  for (int c = 0; c < 3; c++) EXPECT_LT(maxInnerDiff(moved.planes[c], ref.planes[c], 10), 0.02 * error) << c;
}

TEST(TranslationalAlign, SizeMismatchAndEmptyTemplateChangeNothing) {
  viqtest::TestHooks hooks;
  layer l = sceneLayer(50, 40);
  layer before(l);
  matrixarray empty;
  l.translationalAlign(empty, 0.1f, 1);
  matrixarray other = templateOf(sceneLayer(40, 50), 16);
  l.translationalAlign(other, 0.1f, 1);
  // Comparing the whole list shows that the empty template is silent and the mismatch reports
  // once. Both sizes hold 2000 pixels, so a check of the pixel count alone would miss it.
  EXPECT_EQ(hooks.messages, std::vector<std::string>{"Improper dimensions!\nImage: 50 x 40\nTempl: 40 x 50"});
  for (int c = 0; c < 3; c++) EXPECT_TRUE(viqtest::sameBits(l.planes[c], before.planes[c]));
}
