// The Pseudo-LAD job drivers: whole images, row bands on a team of threads, bitmaps, the edge
// mask and the bitmap rows of a band.

#include <gtest/gtest.h>

#include <algorithm>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/parallel.h"
#include "tests/support/threads.h"
#include "tests/worker/plad_support.h"
#include "worker/jobs.h"
#include "worker/plad_channel.h"
#include "worker/plad_jobs.h"

namespace {

using pladtest::edgeImage;
using pladtest::jobValues;
using pladtest::maxAbsDifference;

// The size of the default team for the duration of a test.
struct TeamSize : viqtest::Threads {
  explicit TeamSize(int n) : viqtest::Threads(n, false) {}
};

TEST(PseudoLadImageTest, SizeFlagsAndTheEdgeMask) {
  struct Case {
    int factor, method;
    bool keep;
    bool mask;  // the result carries an edge mask
  };
  const Case table[] = {{2, 3, true, true}, {2, 3, false, false}, {3, 1, true, false}, {1, 2, true, false},
                        {0, 1, true, false}, {-2, 1, true, false}};
  for (const Case& c : table) {
    SCOPED_TRACE(c.factor * 10 + c.method);
    layer image = edgeImage(14, 12);
    image.clearMask();  // a mask that comes with the input is dropped
    PseudoLadValues v = jobValues(c.factor, c.method);
    v.keepEdgeMask = c.keep;
    PseudoLadImage(image, v);
    // A factor below 1 enlarges nothing.
    EXPECT_EQ(image.width, 14 * std::max(c.factor, 1));
    EXPECT_EQ(image.height, 12 * std::max(c.factor, 1));
    EXPECT_EQ(image.flags, kSpaceRgb | 7);
    for (int p = 0; p < 3; p++) EXPECT_EQ(image.planes[p].mn, image.count);
    EXPECT_EQ(image.hasMask(), c.mask);
    if (c.mask) {
      EXPECT_EQ(image.mask.width, image.width);
      EXPECT_EQ(image.mask.height, image.height);
    }
  }
}

TEST(PseudoLadImageTest, ShortcutsIterateOnlyTheLuma) {
  // In YCbCr with colour option 1 the chroma planes keep their first enlargement.
  layer image = edgeImage(12, 12);
  image.toColorSpace(kSpaceYcbcr | 7);
  const layer before(image);
  PseudoLadImage(image, jobValues(2, 1, 1));
  EXPECT_EQ(image.flags, kSpaceYcbcr | 7);
  for (int p = 1; p < 3; p++) {
    matrix first;
    PseudoLadEnlargeChannel(first, before.planes[p], 2);
    EXPECT_LT(maxAbsDifference(image.planes[p], first), 1e-3) << p;
  }
  matrix luma;
  PseudoLadEnlargeChannel(luma, before.planes[0], 2);
  EXPECT_GT(maxAbsDifference(image.planes[0], luma), 1e-2);
}

TEST(PseudoLadImageTest, AlphaIsEnlargedAndRefinedLikeAChannel) {
  layer image = edgeImage(12, 10, kSpaceRgba | 15);
  for (int i = 0; i < image.count; i++) image.planes[3].x[i] = static_cast<float>(i % 12 < 6 ? 30 : 220);
  const matrix alpha = image.planes[3];
  PseudoLadImage(image, jobValues(2, 4));
  EXPECT_EQ(image.flags, kSpaceRgba | 15);
  ASSERT_EQ(image.planes[3].mn, 24 * 20);
  matrix first;
  PseudoLadEnlargeChannel(first, alpha, 2);
  EXPECT_GT(maxAbsDifference(image.planes[3], first), 1e-2);  // refined, not just enlarged
  EXPECT_NEAR(image.planes[3].z[10][2], 30, 15);
  EXPECT_NEAR(image.planes[3].z[10][21], 220, 15);
}

TEST(EdgeMask, MeanDifferencesAgainstTheThreshold) {
  matrix flat(9, 8);
  flat.fill(4);
  bitmask mask;
  EdgeMaskFromMean(mask, flat, 0.5f);
  ASSERT_EQ(mask.width, 9);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 9; x++) ASSERT_FALSE(mask.get(x, y));
  // Threshold 0: every interior pixel; the outer ring never.
  EdgeMaskFromMean(mask, flat, 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 9; x++) ASSERT_EQ(mask.get(x, y), x > 0 && y > 0 && x < 8 && y < 7) << x << "," << y;
  // One pass of dilation spreads the interior bits onto the ring.
  DilateMask(mask, 1);
  EXPECT_TRUE(mask.get(0, 0));
}

TEST(BandDrivers, TheTeamSizeDoesNotChangeTheResult) {
  const layer input = edgeImage(16, 40);
  const PseudoLadValues v = jobValues(2, 3);
  layer one(input), four(input);
  {
    TeamSize team(1);
    PseudoLadParallel(one, v, 3);
  }
  {
    TeamSize team(4);
    PseudoLadParallel(four, v, 3);
    EXPECT_TRUE(team.shared());
  }
  ASSERT_EQ(one.width, 32);
  ASSERT_EQ(one.height, 80);
  EXPECT_FALSE(one.hasMask());  // the band's edge masks go with the bands
  for (int p = 0; p < 3; p++) EXPECT_EQ(maxAbsDifference(one.planes[p], four.planes[p]), 0) << p;
  // A single band sees the image with 20 reflected rows above and below; the whole-image job
  // sees none, and the two stay close.
  layer whole(input), band(input);
  PseudoLadImage(whole, v);
  PseudoLadParallel(band, v, 1);
  for (int p = 0; p < 3; p++) EXPECT_LT(maxAbsDifference(whole.planes[p], band.planes[p]), 8) << p;
}

TEST(BandDrivers, BitmapsAreEnlargedBandByBand) {
  const layer source = edgeImage(15, 30);
  bitmap24 input(15, 30);
  LayerBandToBitmap(input, 0, 0, source, nullptr, 0, 0, 0, 0);
  const PseudoLadValues v = jobValues(2, 1);
  bitmap24 one(input), three(input);
  {
    TeamSize team(1);
    PseudoLadBitmap(one, v, kSpaceRgb | 7, 2);
  }
  {
    TeamSize team(3);
    PseudoLadBitmap(three, v, kSpaceRgb | 7, 2);
    EXPECT_TRUE(team.shared());
  }
  ASSERT_EQ(one.width, 30);
  ASSERT_EQ(one.height, 60);
  for (int y = 0; y < 60; y++)
    for (int k = 0; k < 90; k++) ASSERT_EQ(one.rows[y][k], three.rows[y][k]);
  // The enlarged bitmap keeps the picture: row 2y, column 2x near pixel (x, y).
  EXPECT_NEAR(one.rows[20][3 * 4 + 2], input.rows[10][3 * 2 + 2], 30);
  EXPECT_NEAR(one.rows[40][3 * 26 + 2], input.rows[20][3 * 13 + 2], 30);
}

TEST(BandDrivers, BandRowsMoveBetweenBitmapsAndLayers) {
  bitmap24 source(6, 5);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 6; x++) {
      std::uint8_t* px = source.rows[y] + 3 * x;
      px[0] = static_cast<std::uint8_t>(x), px[1] = static_cast<std::uint8_t>(y), px[2] = 200;
    }
  // Rows -2 .. 4 read rows 2, 1, 0, 1, 2, 3, 4; columns reflect the same way.
  layer band(8, 7, kSpaceRgb | 7);
  BitmapBandToLayer(band, source, -1, -2);
  EXPECT_EQ(band.planes[1].z[0][0], 2);  // G is the row
  EXPECT_EQ(band.planes[1].z[2][0], 0);
  EXPECT_EQ(band.planes[2].z[3][0], 1);  // B is the column: column -1 reads 1
  EXPECT_EQ(band.planes[0].z[3][3], 200);
  // Back without the margins, and only where a mask allows.
  bitmap24 target(6, 5);
  target.fill(0);
  bitmask mask(6, 5);
  mask.clearAll();
  mask.set(2, 1, true);
  LayerBandToBitmap(target, 0, 0, band, &mask, 1, 1, 2, 0);
  EXPECT_EQ(target.rows[1][3 * 2 + 0], 2);
  EXPECT_EQ(target.rows[1][3 * 2 + 1], 1);
  EXPECT_EQ(target.rows[1][3 * 2 + 2], 200);
  EXPECT_EQ(target.rows[1][3 * 1 + 2], 0);
  LayerBandToBitmap(target, 0, 0, band, nullptr, 1, 1, 2, 0);
  for (int y = 0; y < 5; y++)
    for (int k = 0; k < 18; k++) ASSERT_EQ(target.rows[y][k], source.rows[y][k]);
}

}  // namespace
