/*
 * Exercises the layer's binary image and mask files by writing them into a temporary program
 * folder, comparing raw bytes and reading them back. The layer's file methods return true on
 * failure, so ASSERT_FALSE around a call means it must succeed. Small layers with a predictable
 * value per plane and pixel come from filledLayer, while planeValues and ints turn planes and
 * headers into vectors that compare exactly. The tests cover round trips, mask handling, adding
 * and subtracting files, rejected input that must leave the layer as it was, and deletion of
 * numbered files.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/layer.h"
#include "numeric/programfiles.h"
#include "platform/core/files.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::readBytes;
using viqtest::TempProgramFolder;
using viqtest::TestHooks;
using viqtest::writeBytes;

// A layer of the given space whose planes hold distinct values.
layer filledLayer(int w, int h, unsigned code, float start = 0.5f) {
  layer L(w, h, code);
  // A value is start + 100 * plane + pixel, so with start 7 plane 2 begins at 207. Values stay
  // distinct across planes only while a layer has at most 100 pixels.
  for (int i = 0; i < L.channels; i++)
    for (int k = 0; k < L.count; k++) L.planes[i].x[k] = start + static_cast<float>(100 * i + k);
  return L;
}

// Copies the plane's mn floats, so the result stays valid for comparison after the layer is
// changed or destroyed.
std::vector<float> planeValues(const layer& L, int i) { return {L.planes[i].x, L.planes[i].x + L.planes[i].mn}; }

// Lays the numbers out as consecutive 4-byte integers in the machine's own byte order, the form in
// which the file headers are compared.
std::vector<unsigned char> ints(std::initializer_list<std::int32_t> v) {
  std::vector<unsigned char> out(4 * v.size());
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

TEST(Fdib, EverySpaceRoundTripsByteExactlyWithAndWithoutMask) {
  TempProgramFolder folder;
  int n = 0;
  const ColorSpaceInfo* spaces = ColorSpaces(n);
  ASSERT_EQ(n, 21);
  for (int s = 0; s < n; s++)
    for (bool withMask : {false, true}) {
      // Or-ing in 5 sets the lowest and third enable bits and adds none between them, so a writer
      // or reader that simply enabled everything would fail the flags comparison.
      const unsigned code = spaces[s].code | 5;
      layer L = filledLayer(5, 3, code);
      if (withMask) {
        L.clearMask();
        L.mask.set(1, 0, true).set(4, 2, true);
      }
      ASSERT_FALSE(L.writeFdib("a.fdib", true));
      std::vector<unsigned char> bytes = readBytes(folder.file("a.fdib"));
      const std::size_t words = withMask ? 1 : 0;
      // A 16-byte header, four bytes per pixel and channel, then the mask words. The 15 pixels of
      // a 5 x 3 image fit one 32-bit word, so three channels take 196 bytes without a mask and 200
      // with one.
      ASSERT_EQ(bytes.size(), 16 + 4 * 15 * static_cast<std::size_t>(spaces[s].channels) + 4 * words)
          << spaces[s].name;
      // The header order is width, height, flags, number of mask words; a word count of 0 stands
      // for no mask.
      EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 16),
                ints({5, 3, static_cast<std::int32_t>(code), static_cast<std::int32_t>(words)}));
      float first;
      std::memcpy(&first, bytes.data() + 16, 4);
      EXPECT_EQ(first, 0.5f);

      layer R;
      ASSERT_FALSE(R.readFdib(folder.file("a.fdib"), false));
      EXPECT_EQ(R.flags, code);
      EXPECT_EQ(R.channels, spaces[s].channels);
      EXPECT_EQ(R.hasMask(), withMask);
      for (int i = 0; i < R.channels; i++) EXPECT_EQ(planeValues(R, i), planeValues(L, i));
      // Writing the layer just read must reproduce the file, which also checks the mask bits that
      // hasMask alone does not.
      ASSERT_FALSE(R.writeFdib("b.fdib", true));
      EXPECT_EQ(readBytes(folder.file("b.fdib")), bytes) << spaces[s].name;
    }
}

TEST(Fdib, FileSizesAndTheSizedMaskConstructorsExtraWord) {
  TempProgramFolder folder;
  layer L = filledLayer(3, 2, kSpaceRgb | 7);
  L.writeFdib("plain.fdib", true);
  EXPECT_EQ(readBytes(folder.file("plain.fdib")).size(), 88u);
  L.clearMask();
  L.writeFdib("masked.fdib", true);
  EXPECT_EQ(readBytes(folder.file("masked.fdib")).size(), 92u);

  // 32 pixels need one word, but the sized constructor allocates two and the writer stores both.
  // The reader must accept the surplus word yet end up with one, and pixel 31, the last that fits
  // the first word, must survive.
  layer W = filledLayer(32, 1, kSpaceRgb | 7);
  W.mask = bitmask(32, 1);  // count/32 + 1 = 2 words
  W.mask.set(31, 0, true);
  W.writeFdib("w.fdib", true);
  std::vector<unsigned char> bytes = readBytes(folder.file("w.fdib"));
  EXPECT_EQ(bytes.size(), 16 + 4 * 96 + 8u);
  EXPECT_EQ(bytes[12], 2);
  layer R;
  ASSERT_FALSE(R.readFdib("w.fdib", true));
  EXPECT_EQ(R.mask.words, 1);
  EXPECT_TRUE(R.mask.get(31, 0));
}

// A mask of another size than the planes (left by an operation that failed after it changed
// their size) is no selection of the image: the file is written as one without a mask, and opens
// without one and without the note of a mask left out. 2 x 3 has the word count of the planes'
// 3 x 2.
TEST(Fdib, ASelectionOfAnotherSizeIsNotWritten) {
  TempProgramFolder folder;
  const layer plain = filledLayer(3, 2, kSpaceRgb | 7);
  ASSERT_FALSE(plain.writeFdib("plain.fdib", true));
  // The first size differs only in width, the second only in height, and the third swaps both
  // while keeping six pixels, so comparing pixel counts would not be enough.
  for (const auto& [w, h] : {std::pair{6, 2}, std::pair{3, 4}, std::pair{2, 3}}) {
    SCOPED_TRACE(::testing::Message() << "mask " << w << "x" << h);
    layer L = filledLayer(3, 2, kSpaceRgb | 7);
    L.mask.dim(w, h).clearAll().set(1, 1, true);
    ASSERT_FALSE(L.writeFdib("a.fdib", true));
    EXPECT_EQ(readBytes(folder.file("a.fdib")), readBytes(folder.file("plain.fdib")));
    layer R;
    // Starts as true so that the later check proves readFdib itself cleared it.
    bool maskLeftOut = true;
    ASSERT_FALSE(R.readFdib("a.fdib", true, &maskLeftOut));
    EXPECT_FALSE(R.hasMask());
    EXPECT_FALSE(maskLeftOut);
  }
}

TEST(Fdib, ReadingTheSameSpaceChangesOnlyTheEnableBitsBeforeOverwriting) {
  TempProgramFolder folder;
  filledLayer(4, 2, kSpaceYcbcr | 1, 7).writeFdib("y.fdib", true);
  layer L = filledLayer(4, 2, kSpaceYcbcr | 7);
  L.clearMask();
  // The address is taken before reading, because only an unchanged pointer shows that the planes
  // were reused rather than reallocated.
  const float* block = L.planes[0].x;
  ASSERT_FALSE(L.readFdib("y.fdib", true));
  EXPECT_EQ(L.flags, kSpaceYcbcr | 1);
  EXPECT_EQ(L.planes[0].x, block);  // the planes were kept, then overwritten
  EXPECT_EQ(L.planes[2].x[0], 207.0f);
  EXPECT_FALSE(L.hasMask());        // the file had none
}

TEST(Fdib, AddAndSubtractFilesOfTheLayersSize) {
  TempProgramFolder folder;
  filledLayer(3, 2, kSpaceYcbcr | 7, 1).writeFdib("s.fdib", true);
  // Has the same six pixels as L but another shape, so it must be refused by its dimensions.
  filledLayer(2, 3, kSpaceRgb | 7, 1).writeFdib("other.fdib", true);
  layer L = filledLayer(3, 2, kSpaceRgb | 7, 10);
  layer before = L;
  EXPECT_TRUE(L.addFdibFile("other.fdib", true));
  EXPECT_TRUE(L.addFdibFile("missing.fdib", true));
  for (int i = 0; i < 3; i++) EXPECT_EQ(planeValues(L, i), planeValues(before, i));
  ASSERT_FALSE(L.addFdibFile("s.fdib", true));
  EXPECT_EQ(L.flags, kSpaceRgb | 7u);  // numbers added, nothing converted
  // Plane 1, pixel 2 is 112 in L and 103 in the file, giving 215. Such small whole numbers are
  // exact in float, so the subtraction below can be expected to restore the planes exactly.
  EXPECT_EQ(L.planes[1].x[2], (10 + 102) + (1 + 102.0f));
  ASSERT_FALSE(L.subtractFdibFile("s.fdib", true));
  for (int i = 0; i < 3; i++) EXPECT_EQ(planeValues(L, i), planeValues(before, i));
}

TEST(Fdib, MaskFileRoundTripSizeMismatchAndEmptyMask) {
  TempProgramFolder folder;
  TestHooks hooks;
  layer L = filledLayer(7, 5, kSpaceRgb | 7);
  L.clearMask();
  L.mask.set(6, 4, true).set(0, 0, true);
  ASSERT_FALSE(L.writeMask("VIQ.mask", true));
  std::vector<unsigned char> bytes = readBytes(folder.file("VIQ.mask"));
  // Three header integers take 12 bytes, and 35 pixels need two 32-bit words, another 8. Setting
  // the first and last pixels puts a bit at both ends of the mask.
  ASSERT_EQ(bytes.size(), 12 + 8u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 12), ints({7, 5, 2}));

  layer R = filledLayer(7, 5, kSpaceRgb | 7);
  ASSERT_FALSE(R.readMask("VIQ.mask", true));
  EXPECT_TRUE(R.mask.get(6, 4));
  EXPECT_TRUE(R.mask.get(0, 0));
  EXPECT_FALSE(R.mask.get(1, 0));
  R.writeMask("again.mask", true);
  EXPECT_EQ(readBytes(folder.file("again.mask")), bytes);

  // 5 x 7 also has 35 pixels and two words, so only the dimensions tell the files apart. The mask
  // already present must survive the refusal.
  layer other = filledLayer(5, 7, kSpaceRgb | 7);
  other.clearMask();
  other.mask.set(2, 2, true);
  EXPECT_TRUE(other.readMask("VIQ.mask", true));
  ASSERT_EQ(hooks.messages, std::vector<std::string>{"Incompatible dimensions.\nMask Reading Aborted"});
  EXPECT_TRUE(other.mask.get(2, 2));

  // A word count of zero is valid input: reading succeeds and removes the mask R had.
  writeBytes(folder.file("empty.mask"), ints({7, 5, 0}));
  ASSERT_FALSE(R.readMask("empty.mask", true));
  EXPECT_FALSE(R.hasMask());
  EXPECT_TRUE(R.readMask("missing.mask", true));
  // The missing file fails without a message; the single one recorded is still the size mismatch.
  EXPECT_EQ(hooks.messages.size(), 1u);
}

TEST(Fdib, BadFilesLeaveTheLayerUnchanged) {
  TempProgramFolder folder;
  layer src = filledLayer(4, 3, kSpaceRgb | 7);
  src.clearMask();
  src.writeFdib("good.fdib", true);
  const std::vector<unsigned char> good = readBytes(folder.file("good.fdib"));
  auto cut = [&](std::size_t n) { return std::vector<unsigned char>(good.begin(), good.begin() + n); };
  // The 256 zero bytes exceed the 144 that a 4 x 3 image with three planes needs, so the cases of
  // that size must fail for their header and not for lack of data.
  auto headerAnd = [](std::initializer_list<std::int32_t> h) {
    std::vector<unsigned char> v = ints(h);
    v.resize(v.size() + 256, 0);
    return v;
  };
  // The two large squares probe the size arithmetic: 65536 * 65536 wraps to 0 in 32 bits, and
  // 46341 * 46341 is 2147488281, just above the signed limit of 2147483647.
  const std::vector<std::vector<unsigned char>> bad = {
      {},
      cut(8),
      cut(16),
      cut(16 + 100),          // inside the planes
      cut(good.size() - 2),   // inside the mask words
      headerAnd({-4, 3, 23, 0}),
      headerAnd({4, 0, 23, 0}),
      headerAnd({0x7fffffff, 1, 23, 0}),
      headerAnd({65536, 65536, 23, 0}),          // 2^32 pixels
      headerAnd({46341, 46341, 23, 0}),          // pixels overflow 32 bits with 3 planes
      headerAnd({4, 3, 8, 0}),                   // no colour space
      headerAnd({4, 3, 23, -1}),
  };
  // Differs from the good file in size, space and enable bits, so a header adopted before the file
  // is rejected would show.
  layer L = filledLayer(2, 2, kSpaceHsv | 3);
  for (std::size_t i = 0; i < bad.size(); i++) {
    writeBytes(folder.file("bad.fdib"), bad[i]);
    EXPECT_TRUE(L.readFdib("bad.fdib", true)) << "case " << i;
    EXPECT_EQ(L.width, 2);
    EXPECT_EQ(L.flags, kSpaceHsv | 3u);
    EXPECT_EQ(planeValues(L, 2), planeValues(filledLayer(2, 2, kSpaceHsv | 3), 2));
  }
  // Short files added to a layer of their size change nothing either.
  layer same = filledLayer(4, 3, kSpaceRgb | 7);
  // Keeps the header and two complete planes but drops the third. Adding plane by plane while
  // reading would already have altered plane 0.
  writeBytes(folder.file("short.fdib"), cut(16 + 4 * 12 * 2));
  EXPECT_TRUE(same.addFdibFile("short.fdib", true));
  EXPECT_EQ(planeValues(same, 0), planeValues(filledLayer(4, 3, kSpaceRgb | 7), 0));
  // And short mask files.
  writeBytes(folder.file("short.mask"), ints({4, 3}));
  EXPECT_TRUE(same.readMask("short.mask", true));
  // Now the header is complete but the one word it announces is absent, and the mask set below
  // must outlast the failed read.
  writeBytes(folder.file("short.mask"), ints({4, 3, 1}));
  same.clearMask();
  same.mask.set(1, 1, true);
  EXPECT_TRUE(same.readMask("short.mask", true));
  EXPECT_TRUE(same.mask.get(1, 1));
}

TEST(Fdib, DeletingSeriesAndFailedWrites) {
  TempProgramFolder folder;
  layer L = filledLayer(2, 2, kSpaceRgb | 7);
  // Stops at 8 so that the deletion, which runs up to 9, meets a missing file. The unnumbered
  // Wavelet.fdib belongs to the series too, while Keep.fdib must remain.
  for (int i = 0; i <= 8; i++) L.writeFdib("Wavelet" + std::to_string(i) + ".fdib", true);
  L.writeFdib("Wavelet.fdib", true);
  L.writeFdib("Keep.fdib", true);
  layer::deleteFdibSeries("Wavelet", 9);  // Wavelet9.fdib is missing: skipped silently
  for (int i = 0; i <= 8; i++) EXPECT_FALSE(platform::fileExists(folder.file("Wavelet" + std::to_string(i) + ".fdib")));
  EXPECT_FALSE(platform::fileExists(folder.file("Wavelet.fdib")));
  EXPECT_TRUE(platform::fileExists(folder.file("Keep.fdib")));
  // The parent folders do not exist, so neither file can be created and both writers must report
  // failure.
  EXPECT_TRUE(L.writeFdib("no/such/folder.fdib", true));
  EXPECT_TRUE(L.writeMask("no/such/folder.mask", true));
}

}  // namespace
