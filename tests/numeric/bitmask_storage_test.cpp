/*
 * Checks how a bitmask stores its pixels: the number of 32-bit words, when a block is kept, which
 * bit a pixel takes and who owns the block after copies and moves. A sized mask and a dimmed one
 * can differ in words for the same pixel count, which the last test exercises. Masks are cleared
 * before pixels are set, so no result depends on what a new block held.
 */
#include <gtest/gtest.h>

#include <utility>

#include "numeric/bitmask.h"

namespace {

// The expected words are count / 32 + 1 for the constructor and the ceiling of count / 32 for dim,
// so they differ when the count is a multiple of 32: 64x3 is 192 pixels, 7 words against 6.
TEST(BitmaskStorage, WordCountsOfSizedConstructorAndDim) {
  struct Case {
    int w, h, sizedWords, dimWords;
  } cases[] = {{32, 1, 2, 1}, {33, 1, 2, 2}, {8, 4, 2, 1}, {1, 1, 1, 1}, {0, 5, 1, 0}, {64, 3, 7, 6}};
  for (const Case& c : cases) {
    bitmask sized(c.w, c.h);
    EXPECT_EQ(sized.words, c.sizedWords) << c.w << "x" << c.h;
    EXPECT_EQ(sized.count, c.w * c.h);
    bitmask dimmed;
    dimmed.dim(c.w, c.h);
    EXPECT_EQ(dimmed.words, c.dimWords) << c.w << "x" << c.h;
    EXPECT_EQ(dimmed.width, c.w);
    EXPECT_EQ(dimmed.height, c.h);
  }
}

TEST(BitmaskStorage, DimToSameCountKeepsBlockAndBits) {
  bitmask a(6, 4);
  a.clearAll();
  a.set(5, 0, true);  // index 5
  a.set(2, 3, true);  // index 20
  std::uint32_t* block = a.bits;
  // Both shapes hold 24 pixels, so the bits stay put and only their coordinates change: at width
  // 4, index 5 is 1 + 1*4.
  a.dim(4, 6);
  EXPECT_EQ(a.bits, block);
  EXPECT_EQ(a.words, 1);
  EXPECT_TRUE(a.get(1, 1));   // index 5 read with the new width
  EXPECT_TRUE(a.get(0, 5));   // index 20
  EXPECT_EQ(a.countRect(0, 0, 0, 0), 2);
  a.dim(5, 5);
  EXPECT_EQ(a.count, 25);
  EXPECT_EQ(a.words, 1);
}

TEST(BitmaskStorage, PixelLayoutIsLeastSignificantBitFirst) {
  bitmask a(10, 7);
  a.clearAll();
  a.set(3, 0, true);
  a.set(2, 3, true);  // index 32
  EXPECT_EQ(a.bits[0], 1u << 3);
  EXPECT_EQ(a.bits[1], 1u);
  a.set(3, 0, false);
  EXPECT_EQ(a.bits[0], 0u);
  EXPECT_FALSE(a.get(3, 0));
  EXPECT_TRUE(a.get(2, 3));
}

TEST(BitmaskStorage, CopiesMovesAndRelease) {
  bitmask a(40, 2);
  a.clearAll();
  a.set(39, 1, true);
  bitmask b(a);
  EXPECT_NE(b.bits, a.bits);
  EXPECT_EQ(b.words, a.words);
  EXPECT_TRUE(b.get(39, 1));
  bitmask c;
  c = a;
  EXPECT_EQ(c.words, 3);  // sized by dim: ceil(80 / 32)
  EXPECT_TRUE(c.get(39, 1));
  bitmask d(std::move(b));
  EXPECT_EQ(b.bits, nullptr);
  EXPECT_EQ(b.words, 0);
  EXPECT_TRUE(d.get(39, 1));
  d.release();
  EXPECT_EQ(d.width, 0);
  EXPECT_EQ(d.count, 0);
  EXPECT_EQ(d.words, 0);
  EXPECT_EQ(d.bits, nullptr);
}

// A mask built at a size (with the spare word) and one sized by dim (without it) of the same
// count combine and assign within the smaller block.
TEST(BitmaskStorage, SpareWordOfEqualCountsIsNeverReadPastTheBlock) {
  bitmask sized(32, 2);   // 3 words
  bitmask dimmed;         // 2 words
  dimmed.dim(32, 2);
  sized.clearAll();
  sized.invert();
  dimmed.clearAll();
  dimmed.set(0, 1, true);
  sized.andWith(dimmed);
  EXPECT_EQ(sized.countRect(0, 0, 0, 0), 1);
  sized.orWith(dimmed).xorWith(dimmed);
  EXPECT_EQ(sized.countRect(0, 0, 0, 0), 0);
  sized.set(5, 0, true);
  dimmed = sized;
  EXPECT_EQ(dimmed.words, 2);
  EXPECT_TRUE(dimmed.get(5, 0));
  // Equal counts keep the destination's own block, so sized still has 3 words after taking a
  // 2-word source, and its spare word must read 0.
  sized = dimmed;
  EXPECT_EQ(sized.words, 3);
  EXPECT_EQ(sized.bits[2], 0u);
}

}  // namespace
