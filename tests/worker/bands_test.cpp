// Row bands: the band plan, and the copies out of and back into the image.

#include <gtest/gtest.h>

#include <vector>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "worker/bands.h"

namespace {

// A layer whose pixel (x, y) of plane p holds the code 10000 p + 100 y + x.
layer coded(int w, int h, unsigned code) {
  layer l(w, h, code);
  for (int p = 0; p < l.channels; p++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) l.planes[p].z[y][x] = static_cast<float>(10000 * p + 100 * y + x);
  return l;
}

float codeOf(int p, int x, int y) { return static_cast<float>(10000 * p + 100 * y + x); }

TEST(BandPlan, EveryRowBelongsToExactlyOneBand) {
  std::vector<int> heights;
  for (int h = 1; h <= 40; h++) heights.push_back(h);
  for (int h : {255, 256, 257, 299, 1000, 4097}) heights.push_back(h);
  for (int threads = 1; threads <= 16; threads++) {
    for (int height : heights) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << height << " rows");
      BandPlan plan(height, threads);
      std::vector<int> owner(static_cast<std::size_t>(height), 0);
      for (int b = 0; b < plan.threads; b++)
        for (int r = 0; r < plan.rowsOf(b); r++) owner[static_cast<std::size_t>(plan.start(b) + r)]++;
      for (int y = 0; y < height; y++) ASSERT_EQ(owner[static_cast<std::size_t>(y)], 1) << "row " << y;
      // Fewer rows per thread than threads: one band of all rows.
      if (height / threads < threads) {
        EXPECT_EQ(plan.threads, 1);
        EXPECT_EQ(plan.rowsOf(0), height);
      } else {
        EXPECT_EQ(plan.threads, threads);
        EXPECT_EQ(plan.rows, (height + threads - 1) / threads);
      }
    }
  }
}

TEST(Bands, ExtractReflectsAboutTheEdgeRowsAndColumns) {
  const int W = 12, H = 30;
  layer source = coded(W, H, kSpaceRgb | 7);
  // A band from 20 rows above the image to 3 rows below it, 2 columns wider on each side.
  layer band(W + 4, H + 23, kSpaceRgb | 7);
  ExtractBand(band, source, -2, -20);
  auto reflect = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); };
  for (int p = 0; p < 3; p++)
    for (int r = 0; r < band.height; r++)
      for (int q = 0; q < band.width; q++)
        ASSERT_EQ(band.planes[p].z[r][q], codeOf(p, reflect(q - 2, W), reflect(r - 20, H)))
            << "plane " << p << " row " << r << " column " << q;
  // The first rows are source rows 20, 19, ..., 1, then 0, 1, ...; the rows past the last are
  // H - 2, H - 3, H - 4.
  EXPECT_EQ(band.planes[0].z[0][2], codeOf(0, 0, 20));
  EXPECT_EQ(band.planes[0].z[19][2], codeOf(0, 0, 1));
  EXPECT_EQ(band.planes[0].z[20][2], codeOf(0, 0, 0));
  EXPECT_EQ(band.planes[0].z[50][2], codeOf(0, 0, H - 2));
  EXPECT_EQ(band.planes[0].z[52][2], codeOf(0, 0, H - 4));
}

TEST(Bands, ChannelCountDecidesThePlanes) {
  layer rgba = coded(6, 8, kSpaceRgba | 15);
  layer band4(6, 4, kSpaceRgba | 15), band3(6, 4, kSpaceRgb | 7);
  ExtractBand(band4, rgba, 0, 2);
  ExtractBand(band3, rgba, 0, 2);
  EXPECT_EQ(band4.planes[3].z[1][5], codeOf(3, 5, 3));
  EXPECT_EQ(band3.channels, 3);
  EXPECT_EQ(band3.planes[2].z[1][5], codeOf(2, 5, 3));

  layer target(6, 8, kSpaceRgba | 15);
  PasteBand(target, 0, 2, band4, nullptr, 0, 0, 0, 0);
  for (int p = 0; p < 4; p++) EXPECT_EQ(target.planes[p].z[3][4], codeOf(p, 4, 3));
}

TEST(Bands, PasteWritesOnlyTheInteriorInsideTheTarget) {
  const int f = 2, margin = 3, W = 8, H = 10;
  // An enlarged band of 4 rows with margins of margin*f rows above and below, starting at row 8
  // of a target 10 rows high: only its first 2 interior rows fit.
  layer band = coded(W, 4 * f + 2 * margin * f, kSpaceRgb | 7);
  layer target(W, H, kSpaceRgb | 7);
  target.fill(-1, nullptr, false);
  PasteBand(target, 0, 8, band, nullptr, 0, 0, margin * f, margin * f);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      float expected = y >= 8 ? codeOf(1, x, y - 8 + margin * f) : -1;
      ASSERT_EQ(target.planes[1].z[y][x], expected) << x << "," << y;
    }
  // Full interior: exactly its rows and columns, less the side margins.
  layer wide(W, H, kSpaceRgb | 7);
  wide.fill(-1, nullptr, false);
  PasteBand(wide, 1, 2, band, nullptr, 2, 1, margin * f, margin * f);
  int written = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if (wide.planes[0].z[y][x] != -1) {
        written++;
        ASSERT_EQ(wide.planes[0].z[y][x], codeOf(0, x - 1 + 2, y - 2 + margin * f));
      }
  EXPECT_EQ(written, (W - 3) * 4 * f);
}

TEST(Bands, PasteWithAMaskWritesOnlyItsPixels) {
  layer band = coded(4, 4, kSpaceRgb | 7);
  layer target(4, 4, kSpaceRgb | 7);
  bitmask mask(4, 4);
  mask.clearAll();
  mask.set(1, 2, true);
  mask.set(3, 0, true);
  PasteBand(target, 0, 0, band, &mask, 0, 0, 0, 0);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(target.planes[0].z[y][x], mask.get(x, y) ? codeOf(0, x, y) : 0);
}

}  // namespace
