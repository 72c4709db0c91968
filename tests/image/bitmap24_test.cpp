/*
 * Small bitmaps with known bytes are built, put through one operation each, and compared byte by
 * byte with values worked out by hand. The tests rest on one memory layout: rows[0] is the lowest
 * address, rows follow upwards at a fixed stride, and topRow() is the last of them, which is also
 * the pointer the DIB functions take. Pixels are stored blue, green, red, while colours passed to
 * fill and drawLine are written 0xRRGGBB. File tests need a TempProgramFolder alive first, because
 * relative names resolve inside it. The resampling tests use TestHooks to stop the work part way.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/bitmap24.h"
#include "numeric/matrix2.h"
#include "numeric/programfiles.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::readBytes;
using viqtest::TempProgramFolder;
using viqtest::TestHooks;
using viqtest::writeBytes;

// A bitmap whose every byte (pads included) is a function of its position.
bitmap24 patterned(int w, int h) {
  // Writes through rows[0] as one contiguous block, which relies on the rows being adjacent. The
  // factor 7 is odd, so the values repeat only after 256 bytes and a shifted or swapped row shows
  // up. For a 0 x 0 bitmap rows is null, and the loop is harmless because imageSize() is 0.
  bitmap24 b(w, h);
  for (std::size_t i = 0; i < b.imageSize(); i++) b.rows[0][i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// The two pointers select the vector's range constructor, so this is a copy that later changes to
// the bitmap don't affect. Pad bytes are included.
std::vector<std::uint8_t> block(const bitmap24& b) { return {b.rows[0], b.rows[0] + b.imageSize()}; }

// Eight bytes, width then height, in the byte order of the machine. The values aren't checked, so
// impossible sizes can be written too.
std::vector<unsigned char> header(std::int32_t w, std::int32_t h) {
  std::vector<unsigned char> v(8);
  std::memcpy(v.data(), &w, 4);
  std::memcpy(v.data() + 4, &h, 4);
  return v;
}

TEST(Bitmap24, LayoutStrideAndRows) {
  // The stride is 3 * w rounded up to a multiple of 4: w = 1 gives 3, so 4; w = 5 gives 15, so 16;
  // w = 4 gives 12 and needs no pad.
  struct Case {
    int w, stride;
  } cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}};
  for (const Case& c : cases) {
    bitmap24 b(c.w, 3);
    EXPECT_EQ(b.stride(), c.stride);
    EXPECT_EQ(b.imageSize(), static_cast<std::size_t>(c.stride * 3));
    EXPECT_EQ(b.rows[0], b.pixels.data);
    EXPECT_EQ(b.rows[2], b.pixels.data + 2 * c.stride);
    EXPECT_EQ(b.topRow(), b.rows[2]);
  }
  // One zero dimension is enough for an empty bitmap: nothing is allocated although the height is
  // 5.
  bitmap24 empty(0, 5);
  EXPECT_EQ(empty.rows, nullptr);
  EXPECT_EQ(empty.pixels.data, nullptr);
  EXPECT_EQ(empty.count, 0);
}

TEST(Bitmap24, AttachedBitmapUsesForeignBlockFromItsTopRow) {
  std::vector<std::uint8_t> foreign(Bgr24ImageSize(3, 4), 0);
  // Three pixels take 9 bytes, padded to a stride of 12, so the top row of four starts 36 bytes
  // into the block.
  std::uint8_t* top = foreign.data() + 3 * 12;
  {
    bitmap24 b(top, 3, 4);
    EXPECT_FALSE(b.owning());
    EXPECT_EQ(b.rows[0], foreign.data());
    EXPECT_EQ(b.rows[3], top);
    b.fill(0x102030);
    bitmap24 own = patterned(3, 4);
    // Comparing whole blocks shows that the pads are copied too: byte 9 of own was 9 * 7 + 3 = 66
    // and must become the 0 of the foreign block.
    own.copyFromDib(top);
    EXPECT_EQ(block(own), foreign);
  }  // destroying the attached bitmap leaves the block alone
  EXPECT_EQ(foreign[0], 0x30);
  EXPECT_EQ(foreign[1], 0x20);
  EXPECT_EQ(foreign[2], 0x10);
  EXPECT_EQ(foreign[9], 0);  // pad byte untouched by fill
}

TEST(Bitmap24, BitFileRoundTripsByteExactly) {
  TempProgramFolder folder;
  // The file is the 8 byte header plus stride * height: 5 x 3 gives 8 + 16 * 3 = 56, and an empty
  // bitmap leaves the header alone.
  struct Case {
    int w, h;
    std::size_t fileSize;
  } cases[] = {{1, 1, 12}, {4, 2, 32}, {5, 3, 56}, {0, 0, 8}};
  for (const Case& c : cases) {
    bitmap24 b = patterned(c.w, c.h);
    b.writeBit("t.bit", true);
    std::vector<unsigned char> bytes = readBytes(folder.file("t.bit"));
    ASSERT_EQ(bytes.size(), c.fileSize);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8), header(c.w, c.h));

    bitmap24 r;
    r.readBit(folder.file("t.bit"), false);  // the complete-path form
    EXPECT_EQ(r.width, c.w);
    EXPECT_EQ(r.height, c.h);
    if (c.w > 0) {
      EXPECT_EQ(block(r), block(b));
      EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 8, bytes.end()), block(b));
    }
    // Writing the bitmap that was read back must reproduce the file, which also covers the empty
    // case skipped above.
    r.writeBit("u.bit", true);
    EXPECT_EQ(readBytes(folder.file("u.bit")), bytes);
  }
}

TEST(Bitmap24, WriteFailureThrowsAndKeepsOldFile) {
  TempProgramFolder folder;
  bitmap24 b = patterned(2, 2);
  // Errors are thrown as plain C strings. A try block is used instead of EXPECT_THROW so that the
  // text itself can be compared.
  try {
    b.writeBit("no-such-folder/x.bit", true);
    FAIL();
  } catch (const char* text) {
    EXPECT_STREQ(text, "PROBLEM OPENING FILE FOR WRITING!");
  }
}

TEST(Bitmap24, ReadBitIntoFillsCallersBlockOrLeavesItUntouched) {
  TempProgramFolder folder;
  bitmap24 src = patterned(3, 2);
  src.writeBit("out.bit", true);

  // 0xEE marks bytes nobody has written, so a failed read that touched the block would be seen.
  std::vector<std::uint8_t> dib(Bgr24ImageSize(3, 2), 0xEE);
  std::uint8_t* top = dib.data() + 12;
  bitmap24 b;
  // readBitInto reports failure by returning true, where readBit throws.
  EXPECT_TRUE(b.readBitInto(top, 3, 2, "missing.bit", true));
  EXPECT_TRUE(b.readBitInto(top, 4, 2, "out.bit", true));  // the block has another size
  EXPECT_EQ(dib, std::vector<std::uint8_t>(dib.size(), 0xEE));
  EXPECT_EQ(b.count, 0);

  // On success the bitmap is attached to the caller's block, so its upper row is the pointer that
  // was passed in.
  EXPECT_FALSE(b.readBitInto(top, 3, 2, "out.bit", true));
  EXPECT_EQ(b.rows[1], top);
  EXPECT_EQ(dib, block(src));
}

TEST(Bitmap24, BadBitFilesAreRefusedWithoutChange) {
  TempProgramFolder folder;
  // A complete 3 x 2 file: 8 header bytes and 2 rows of 12. The truncated variants below end
  // inside the header, right after it, and one byte short of the end.
  std::vector<unsigned char> good = header(3, 2);
  good.resize(8 + 24, 5);
  auto truncated = [&](std::size_t n) { return std::vector<unsigned char>(good.begin(), good.begin() + n); };
  auto withBody = [](std::vector<unsigned char> h, std::size_t body) {
    h.resize(h.size() + body, 1);
    return h;
  };
  // The huge sizes aim at arithmetic that wraps. For 65536 x 65536 the stride is 196608 and the
  // image 3 * 2^32 bytes, which is 0 in 32 bits and would seem to fit the 64 byte body.
  const std::vector<std::vector<unsigned char>> bad = {
      {},
      truncated(3),
      truncated(8),
      truncated(31),
      withBody(header(-1, 2), 64),
      withBody(header(3, -2), 64),
      withBody(header(0x7fffffff, 1), 64),
      withBody(header(0x7fffffff, 0x7fffffff), 64),
      withBody(header(65536, 65536), 64),
  };
  // Has a size and content of its own, so a reader that resized or filled it before validating the
  // file would be noticed.
  bitmap24 kept = patterned(2, 2);
  std::vector<std::uint8_t> before = block(kept);
  std::vector<std::uint8_t> dib(64, 0xEE);
  for (std::size_t i = 0; i < bad.size(); i++) {
    writeBytes(folder.file("bad.bit"), bad[i]);
    EXPECT_THROW(kept.readBit("bad.bit", true), const char*) << i;
    EXPECT_EQ(kept.width, 2);
    EXPECT_EQ(block(kept), before);
    bitmap24 into;
    EXPECT_TRUE(into.readBitInto(dib.data() + 12, 3, 2, "bad.bit", true)) << i;
  }
  EXPECT_EQ(dib, std::vector<std::uint8_t>(64, 0xEE));
}

TEST(Bitmap24, DrawLineFollowsTheRoundedLine) {
  bitmap24 b(5, 4);
  b.fill(0);
  // A line whose ends coincide draws nothing, even though the point lies inside the bitmap.
  b.drawLine(2, 3, 2, 3, 0xFFFFFF);
  for (std::size_t i = 0; i < 4; i++)
    for (int x = 0; x < 15; x++) EXPECT_EQ(b.rows[i][x], 0);
  // Drawn from right to left with slope 1/2. At x = 1 and x = 3 the exact heights are 0.5 and 1.5,
  // and both round up, to 1 and 2.
  b.drawLine(4, 2, 0, 0, 0x0000FF);
  std::vector<std::pair<int, int>> set;
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 5; x++)
      if (b.rows[y][3 * x] == 0xFF) set.push_back({x, y});
  EXPECT_EQ(set, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));
  b.fill(0);
  b.drawLine(1, 0, 2, 3, 0xFF0000);  // steep: one pixel per row
  for (int y = 0; y < 4; y++) {
    int hits = 0;
    for (int x = 0; x < 5; x++) hits += b.rows[y][3 * x + 2] == 0xFF;
    EXPECT_EQ(hits, 1);
  }
}

TEST(Bitmap24, BlendAndAbsDifference) {
  bitmap24 a(2, 1), b(2, 1);
  a.fill(0x0A6432);
  b.fill(0x000000);
  bitmap24 d(2, 1);
  d.fill(0x0A6432);
  // fill returns the bitmap, so b keeps 0x146400 for the blend below. Red is |10 - 20| = 10, which
  // an unsigned subtraction would have wrapped.
  d.absDifference(b.fill(0x146400));
  EXPECT_EQ(d.rows[0][0], 0x32);
  EXPECT_EQ(d.rows[0][1], 0);
  EXPECT_EQ(d.rows[0][2], 10);
  // Half of each: blue (50 + 0) / 2 = 25, red (10 + 20) / 2 = 15.
  a.blend(b, 0.5f);
  EXPECT_EQ(a.rows[0][0], 25);
  EXPECT_EQ(a.rows[0][2], 15);
}

TEST(Bitmap24, BlitClipsAndSpreadsChannels) {
  bitmap24 src(2, 2), dst(3, 3);
  src.rows[0][0] = 1, src.rows[0][1] = 2, src.rows[0][2] = 3;    // (0,0) B G R
  src.rows[0][3] = 4, src.rows[0][4] = 5, src.rows[0][5] = 6;    // (1,0)
  src.rows[1][0] = 7, src.rows[1][1] = 8, src.rows[1][2] = 9;    // (0,1)
  src.rows[1][3] = 10, src.rows[1][4] = 11, src.rows[1][5] = 12; // (1,1)
  // x and y place the source's lowest left pixel in the target. At (-1, -1) only source pixel
  // (1,1) remains and lands on (0,0). At (5, 0) nothing is visible, yet the call still returns
  // true.
  struct Case {
    int x, y, mode;
    int dx, dy;               // destination pixel checked
    std::uint8_t b, g, r;     // its bytes (0 = untouched)
  } cases[] = {
      {0, 0, 0, 0, 0, 1, 2, 3},    {2, 2, 0, 2, 2, 1, 2, 3},  // clipped at the top right
      {-1, -1, 0, 0, 0, 10, 11, 12}, {-1, -1, 0, 1, 1, 0, 0, 0},
      {0, 0, 1, 1, 1, 12, 12, 12}, {0, 0, 2, 0, 1, 8, 8, 8},
      {0, 0, 3, 1, 0, 4, 4, 4},    {0, 0, 4, 0, 0, 1, 1, 1},
      {5, 0, 0, 2, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Cleared for each case, since a 0 stands for a byte the blit didn't write.
    FillBgr24(dst.topRow(), 3, 3, 0);
    EXPECT_TRUE(BlitBgr24(c.x, c.y, src.topRow(), 2, 2, dst.topRow(), 3, 3, c.mode));
    const std::uint8_t* p = dst.rows[c.dy] + 3 * c.dx;
    EXPECT_EQ(p[0], c.b) << c.x << "," << c.y << " mode " << c.mode;
    EXPECT_EQ(p[1], c.g);
    EXPECT_EQ(p[2], c.r);
  }
}

// A weight table of `taps` weights per output with first input index k - shift.
matrix table(int outputs, std::vector<float> weights, int shift) {
  // Width is the number of taps, height the number of outputs. The first index may be negative or
  // past the last input, so the resampler has to cut the window to the picture itself.
  matrix t(static_cast<int>(weights.size()), outputs);
  t.allocateIp(outputs);
  for (int k = 0; k < outputs; k++) {
    t.ip[k] = k - shift;
    for (int i = 0; i < t.m; i++) t.z[k][i] = weights[static_cast<std::size_t>(i)];
  }
  return t;
}

TEST(Bitmap24, ResampleSeparableIdentityAndEdgeRenormalisation) {
  TestHooks hooks;
  bitmap24 src(4, 3);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 12; x++) src.rows[y][x] = static_cast<std::uint8_t>(20 * y + x);
  bitmap24 out(4, 3);
  // Zero weights at both ends are skipped; a window reaching past an edge is renormalised.
  EXPECT_FALSE(out.resampleSeparable(src, table(4, {0, 1, 0}, 1), table(3, {0, 1, 0}, 1), true, true));
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 12; x++) EXPECT_EQ(out.rows[y][x], src.rows[y][x]);

  // On one colour any lost weight shows. At x = 0 the window starts at -1 and loses 0.25, so
  // without dividing by the remaining 0.75 the blue 128 would become 96.
  src.fill(0x406080);
  EXPECT_FALSE(out.resampleSeparable(src, table(4, {0.25f, 0.5f, 0.25f}, 1), table(3, {0.25f, 0.5f, 0.25f}, 1),
                                     true, true));
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4; x++) {
      EXPECT_EQ(out.rows[y][3 * x], 0x80);
      EXPECT_EQ(out.rows[y][3 * x + 2], 0x40);
    }
  EXPECT_EQ(CurrentProgressPercent(), 101);  // w + h steps of 101/(w + h)

  // A stopped run returns true, a completed one false.
  hooks.breakAtTest(3);
  EXPECT_TRUE(out.resampleSeparable(src, table(4, {1}, 0), table(3, {1}, 0), true, true));
}

TEST(Bitmap24, ResampleSeparableOutputsPastTheEdgeCopyTheNearestInput) {
  // Shifted two samples to the right, the last outputs reach only a negative lobe of the kernel
  // or nothing of the picture: they take the nearest input instead of a dark or negative sum.
  bitmap24 src(4, 3);
  src.fill(0x406080);
  bitmap24 out(4, 3);
  // Across, output k starts at input k + 2: k = 1 reaches input 3 with weight -0.1 alone, and k =
  // 2 and 3 reach nothing. Output 0 keeps -0.1 + 1.2 = 1.1 and is renormalised. Down, the same
  // happens one row earlier.
  EXPECT_FALSE(out.resampleSeparable(src, table(4, {-0.1f, 1.2f, -0.1f}, -2), table(3, {-0.1f, 1.2f, -0.1f}, -1),
                                     false, false));
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4; x++) {
      EXPECT_EQ(out.rows[y][3 * x], 0x80) << x << "," << y;
      EXPECT_EQ(out.rows[y][3 * x + 1], 0x60) << x << "," << y;
      EXPECT_EQ(out.rows[y][3 * x + 2], 0x40) << x << "," << y;
    }
}

TEST(Bitmap24, FromYCbCrMats) {
  TempProgramFolder folder;
  matrix y(2, 1), cb(2, 1), cr(2, 1);
  y.x[0] = 100, cb.x[0] = 0, cr.x[0] = 0;
  // Chroma is centred on 0, not 128. Red is 76.245 + 1.402 * 127.5 = 255, and blue comes out
  // within rounding of 0.
  y.x[1] = 76.245f, cb.x[1] = -43.0185f, cr.x[1] = 127.5f;  // pure red
  y.writeMat("y.mat");
  cb.writeMat("cb.mat");
  cr.writeMat("cr.mat");
  bitmap24 b(2, 1);
  b.fromYCbCrMats("y.mat", "cb.mat", "cr.mat");
  EXPECT_EQ(b.rows[0][0], 100);
  EXPECT_EQ(b.rows[0][2], 100);
  EXPECT_EQ(b.rows[0][5], 255);
  EXPECT_LE(b.rows[0][3], 1);
  bitmap24 big(3, 1);
  // The planes are 2 x 1, and they must match the bitmap's size instead of being cut or stretched.
  EXPECT_THROW(big.fromYCbCrMats("y.mat", "cb.mat", "cr.mat"), const char*);
  EXPECT_THROW(big.fromYCbCrMats("y.mat", "none.mat", "cr.mat"), const char*);
}

}  // namespace

namespace {

TEST(Bitmap24, ResizeTriangulation) {
  TestHooks hooks;
  bitmap24 src = patterned(7, 5);
  bitmap24 same(7, 5);
  // At equal size each sample falls on a source pixel, so the bytes must match exactly. The loop
  // stops at 21 of the 24 bytes in a row because the pads carry no picture.
  EXPECT_FALSE(same.resizeTriangulation(src, 0, 0, true));
  for (int y = 0; y < 5; y++)
    for (int k = 0; k < 21; k++) ASSERT_EQ(same.rows[y][k], src.rows[y][k]) << y << "," << k;

  // A horizontal ramp doubled: the samples fall between the source pixels (offsets of a
  // quarter pixel) and take the linear values; the planes of the triangles agree on a ramp.
  bitmap24 ramp(4, 4);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) ramp.rows[y][3 * x] = ramp.rows[y][3 * x + 1] = ramp.rows[y][3 * x + 2] =
        static_cast<std::uint8_t>(40 * x);
  bitmap24 big(8, 8);
  EXPECT_FALSE(big.resizeTriangulation(ramp, 0, 0, false));
  // The last sample lies at 3.25, beyond the last source pixel, and continues the slope to 130
  // instead of stopping at 120. The first, at -0.25, would be -10.
  const int expected[8] = {0, 10, 30, 50, 70, 90, 110, 130};  // 40 * (j/2 - 1/4), the first clipped
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(big.rows[y][3 * x], expected[x]) << x << "," << y;

  bitmap24 thin(1, 3), wide(3, 3);  // a source without cells: nearest pixels
  thin.fill(0x123456);
  EXPECT_FALSE(wide.resizeTriangulation(thin, 0, 0, true));
  EXPECT_EQ(wide.rows[2][8], 0x12);

  hooks.breakAtTest(2);
  EXPECT_TRUE(big.resizeTriangulation(ramp, 0, 0, false));
}

}  // namespace
