// IFS decoding into layers and .bit files, and IFS enlargement in memory and in tiles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bitmap24.h"
#include "image/colorspace.h"
#include "image/layer.h"
#include "resize/ifs.h"
#include "tests/resize/ifs_fixtures.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::TempProgramFolder;

// Encodes smooth synthetic images into model files, decodes them by several routes and compares
// the routes with the source image and with each other. Decoding in memory, through scratch files
// and straight into a bitmap file must agree, as must tiled and whole-image enlargement, either
// exactly or within a small bound that leaves room for the coding error. The cancel tests rely on
// a running count of cancel checks kept by the hooks object, so the save has to come before the
// break point is set. Scratch files are looked for after each route that may create them.
const ifscoding kCoding[4] = {{4, 1, 2, 0.5f, 0.05f, 2.0f},
                              {4, 0, 2, 0.5f, 0.05f, 1.3f},
                              {3, 0, 2, 0.25f, 0.05f, 1.3f},
                              {3, 0, 2, 0.25f, 0.05f, 1.3f}};
// One flag per channel, in channel order. The values of kMedian are those the first test passes to
// openIfs as the separate arguments 1, 1, 0, 1.
const int kMean[4] = {0, 0, 0, 0};
const int kMedian[4] = {1, 1, 0, 1};

// Root mean square over all a.mn values. The planes must have the same shape, as the loop takes
// its length from the first one. A result of exactly 0 means that every pair of values is equal,
// which the scratch file comparison uses.
double rmsDifference(const matrix& a, const matrix& b) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += (static_cast<double>(a.x[i]) - b.x[i]) * (a.x[i] - b.x[i]);
  return std::sqrt(s / a.mn);
}

// The same inside a margin: the partitions' circular shifts wrap the plane's edges onto each
// other, so the coding error is largest near the edges.
double rmsInside(const matrix& a, const matrix& b, int margin) {
  // The margin has to leave an inside, or n stays 0 and the quotient is no number. With 30 x 22
  // and a margin of 4 it averages 22 x 14 = 308 values.
  double s = 0;
  int n = 0;
  for (int y = margin; y < a.n - margin; y++)
    for (int x = margin; x < a.m - margin; x++, n++) s += (static_cast<double>(a.z[y][x]) - b.z[y][x]) * (a.z[y][x] - b.z[y][x]);
  return std::sqrt(s / n);
}

// Mean absolute difference per colour byte, three to a pixel. Both bitmaps need the size of the
// first, which sets the loop bounds.
double meanByteDifference(const bitmap24& a, const bitmap24& b) {
  double s = 0;
  for (int y = 0; y < a.height; y++)
    for (int i = 0; i < 3 * a.width; i++) s += std::abs(a.rows[y][i] - b.rows[y][i]);
  return s / (3.0 * a.count);
}

// Names of the .mat scratch files directly in the folder, in no particular order. The tests use
// just whether the list is empty.
std::vector<std::string> matFiles(const TempProgramFolder& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.path()))
    if (e.path().extension() == ".mat") names.push_back(e.path().filename().string());
  return names;
}

TEST(IfsDecode, ScaleOneReproducesTheImageAndScaleTwoDoublesIt) {
  TempProgramFolder folder;
  viqtest::TestHooks hooks;
  const layer image = viqtest::SmoothLayer(30, 22);
  // The save runs on a copy, so the const image stays untouched as the reference for the decoded
  // planes.
  layer encoded = image;
  encoded.saveIfs(folder.file("m.IFS"), kCoding, 0);

  layer same;
  same.openIfs(folder.file("m.IFS"), 1, 10, 1, 1, 0, 1, false);
  ASSERT_EQ(same.width, 30);
  ASSERT_EQ(same.height, 22);
  EXPECT_EQ(same.flags, layer().flags) << "decoded into the layer's own colour space";
  for (int k = 0; k < 3; k++) {
    // Two bounds for each plane: a tight one away from the edges, and a looser one over the whole
    // plane that admits the larger error at the wrapped edges.
    EXPECT_LT(rmsInside(same.planes[k], image.planes[k], 4), 1.5) << "plane " << k;
    EXPECT_LT(rmsDifference(same.planes[k], image.planes[k]), 5.0) << "plane " << k;
  }

  // Twice the size; plane by plane through the scratch files the same values, none left over.
  layer big, bigScratch;
  big.openIfs(folder.file("m.IFS"), 2, 10, 1, 1, 0, 1, false);
  bigScratch.openIfs(folder.file("m.IFS"), 2, 10, 1, 1, 0, 1, true);
  ASSERT_EQ(big.width, 60);
  ASSERT_EQ(big.height, 44);
  for (int k = 0; k < 3; k++) EXPECT_EQ(rmsDifference(big.planes[k], bigScratch.planes[k]), 0) << "plane " << k;
  EXPECT_TRUE(matFiles(folder).empty());
  // The enlargement is near the image sampled at every other pixel.
  matrix even(30, 22);
  // Averages each 2 x 2 block of the enlargement back into one value: cell (3, 5) takes columns 6
  // and 7 of rows 10 and 11. The result has the source's 30 x 22 and can be compared with it
  // directly.
  for (int y = 0; y < 22; y++)
    for (int x = 0; x < 30; x++) even.z[y][x] = 0.25f * (big.planes[0].z[2 * y][2 * x] + big.planes[0].z[2 * y + 1][2 * x] +
                                                         big.planes[0].z[2 * y][2 * x + 1] +
                                                         big.planes[0].z[2 * y + 1][2 * x + 1]);
  EXPECT_LT(rmsInside(even, image.planes[0], 4), 2.0);

  // Straight into a .bit file: the same picture as the layer's.
  int w = 0, h = 0;
  EXPECT_FALSE(DecodeIfsToBitmap(folder.file("m.IFS"), "temp.bgr", &w, &h, 2, 10, 1, 1, 0, 1));
  EXPECT_EQ(w, 60);
  EXPECT_EQ(h, 44);
  EXPECT_TRUE(matFiles(folder).empty());
  bitmap24 decoded, rendered(60, 44);
  decoded.readBit("temp.bgr", true);
  // Renders the in-memory enlargement to bytes, so that both sides of the comparison have gone
  // through rounding to a bitmap.
  rendered.writeLayerWindow(0, 0, big, 0, 0, 0, 0);
  // There are 60 x 44 x 3 = 7920 bytes, so a mean of 0.05 leaves room for fewer than 396 of them
  // to differ by one level.
  EXPECT_LT(meanByteDifference(decoded, rendered), 0.05);
}

// A range size of 2 gives two partitions, and the median of two values is the mean of both. The
// two decoders must therefore agree up to float rounding.
TEST(IfsDecode, MedianOfTwoPartitionsIsTheirMeanAndAbsentChromaIsZero) {
  TempProgramFolder folder;
  const matrix plane = viqtest::SmoothPlane(24, 16, 2);
  ifscoding coding[4] = {{2, 0, 2, 0.5f, 0.5f, 1.3f}, {}, {}, {}};
  ifsmodel model;
  model.setParameters(coding, kSpaceYcbcr).encode(plane, plane, plane, 0).write(folder.file("y.IFS"));
  matrix mean, median;
  model.channels[0].decodeAverage(mean, 2, 3);
  model.channels[0].decodeMedian(median, 2, 3);
  ASSERT_EQ(median.m, 48);
  EXPECT_LT(rmsDifference(mean, median), 1e-3);
  EXPECT_TRUE(matFiles(folder).empty());
  // The geometry is back at scale 1 afterwards.
  EXPECT_EQ(model.channels[0].partitions[1].rangeSize, 2);
  // Decoding at scale 2 gives a plane 48 wide, yet the partition has to describe the 24 wide
  // source again, since the same model is used for two decodes in a row.
  EXPECT_EQ(model.channels[0].partitions[1].paddedWidth, 24);

  // A model of channel 0 alone is a grey image: zero chroma in YCbCr.
  layer grey(3, 3, kSpaceYcbcr | 7);
  // The layer starts as 3 x 3, so opening must also resize it. It is in YCbCr already, which lets
  // the zero chroma be read from planes 1 and 2 without a colour conversion in between.
  grey.openIfs(folder.file("y.IFS"), 1, 6, 1, 0, 0, 0, false);
  ASSERT_EQ(grey.count, 24 * 16);
  for (int i = 0; i < grey.count; i++) {
    ASSERT_EQ(grey.planes[1].x[i], 0);
    ASSERT_EQ(grey.planes[2].x[i], 0);
  }
  EXPECT_LT(rmsInside(grey.planes[0], plane, 2), 1.0);
}

TEST(IfsDecode, CancelAndUnreadableModelsLeaveTheLayer) {
  TempProgramFolder folder;
  viqtest::TestHooks hooks;
  layer image = viqtest::SmoothLayer(16, 12);
  image.saveIfs(folder.file("m.IFS"), kCoding, 0);
  const layer original = image;
  // The break point counts from the start of the hooks, and the save above has used up some
  // checks. Adding 40 to the current count puts the break inside the decode, well before the 480
  // steps of plane 0 are done.
  hooks.breakAtTest(hooks.cancelTests() + 40);
  EXPECT_THROW(image.openIfs(folder.file("m.IFS"), 2, 5, 1, 1, 1, 1, false), bool);
  // A finished decode would have made the layer 32 wide, so a width of 16 shows that the result is
  // not put in place before it is complete.
  ASSERT_EQ(image.width, 16);
  EXPECT_EQ(rmsDifference(image.planes[1], original.planes[1]), 0);
  // Plane by plane, once the first plane waits in its file (480 steps make plane 0).
  hooks.breakAtTest(hooks.cancelTests() + 600);
  EXPECT_THROW(image.openIfs(folder.file("m.IFS"), 2, 5, 1, 1, 1, 1, true), bool);
  EXPECT_TRUE(matFiles(folder).empty());
  // Disarms the break, so that the failures below come from the files.
  hooks.breakAtTest(0);

  viqtest::writeBytes(folder.file("bad.IFS"), {1, 2, 3});
  // The layer is not checked after the cancelled plane-by-plane decode, so it is set back before
  // the next comparison with the original.
  image = original;
  // The thrown type tells the two failures apart: a cancel throws a bool, an unreadable model a
  // text.
  EXPECT_THROW(image.openIfs(folder.file("bad.IFS"), 2, 5, 1, 1, 1, 1, false), const char*);
  EXPECT_THROW(image.openIfs(folder.file("none.IFS"), 2, 5, 1, 1, 1, 1, true), const char*);
  ASSERT_EQ(image.width, 16);
  EXPECT_EQ(rmsDifference(image.planes[0], original.planes[0]), 0);
}

// Renders the smooth layer to a bitmap, which gives the tile test a source already rounded to
// bytes.
bitmap24 smoothBitmap(int w, int h) {
  layer l = viqtest::SmoothLayer(w, h);
  bitmap24 b(w, h);
  b.writeLayerWindow(0, 0, l, 0, 0, 0, 0);
  return b;
}

TEST(IfsEnlarge, TilesAgreeWithTheWholeImageInMemory) {
  TempProgramFolder folder;
  viqtest::TestHooks hooks;
  const bitmap24 source = smoothBitmap(36, 28);
  layer whole(36, 28, kSpaceRgb | 7);
  whole.readBitmapWindow(source, 0, 0);
  whole.enlargeIfs(kCoding, 0, 2, 8, kMedian, false);
  ASSERT_EQ(whole.width, 72);
  ASSERT_EQ(whole.height, 56);
  EXPECT_EQ(whole.flags, kSpaceRgb | 7);
  // The tiled route writes a bitmap, so the in-memory result is rendered to one as well before the
  // two are compared.
  bitmap24 expected(72, 56);
  expected.writeLayerWindow(0, 0, whole, 0, 0, 0, 0);

  // R and S are the tile size handed to the enlargement. 1000 x 1000 exceeds the 36 x 28 source,
  // while 18 x 14 is half of it each way and 20 x 10 does not divide it evenly. A nonzero
  // modesScratch turns on both the median flags and the scratch files.
  struct Case {
    int R, S, modesScratch;
    double within;
  } cases[] = {{1000, 1000, 0, 2.0}, {18, 14, 0, 2.5}, {20, 10, 1, 2.5}};
  for (const Case& c : cases) {
    bitmap24 tiled(72, 56);
    // Starts from black, so that an area no tile has written shows up as a large difference.
    tiled.fill(0);
    // The first two cases use the mean flags although the expected picture was made with the
    // median ones, so even the single large tile needs a nonzero bound.
    tiled.enlargeIfsInTiles(source, kCoding, 0, 2, 8, c.modesScratch ? kMedian : kMean, c.modesScratch != 0, c.R, c.S);
    double d = meanByteDifference(tiled, expected);
    EXPECT_LT(d, c.within) << c.R << " x " << c.S;
  }
  EXPECT_TRUE(matFiles(folder).empty());

  // At scale 1 the tiles give the image back within the coding error.
  bitmap24 same(36, 28);
  same.enlargeIfsInTiles(source, kCoding, 0, 1, 8, kMean, false, 16, 16);
  EXPECT_LT(meanByteDifference(same, source), 2.0);
}

}  // namespace
