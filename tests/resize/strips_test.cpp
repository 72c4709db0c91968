// Windows of 24-bit bitmaps read into layers and written back, and processing by strips.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/resample_kernels.h"
#include "resize/strips.h"

namespace {

bitmap24 randomBitmap(int w, int h, unsigned seed) {
  bitmap24 b(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; y++)
    for (int i = 0; i < 3 * w; i++) b.rows[y][i] = static_cast<std::uint8_t>(rng() & 255);
  return b;
}

std::vector<std::uint8_t> pixelBytes(const bitmap24& b) {
  std::vector<std::uint8_t> v;
  for (int y = 0; y < b.height; y++) v.insert(v.end(), b.rows[y], b.rows[y] + 3 * b.width);
  return v;
}

// Mirrors i about the ends of 0..n-1 without repeating the edge (-1 reads 1, n reads n-2).
int mirror(int i, int n) {
  while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
  return i;
}

TEST(ReadBitmapWindow, ReadsMirroredAcrossEveryEdgeInTheLayersSpace) {
  bitmap24 b = randomBitmap(5, 4, 1);
  struct Case {
    int x0, y0, w, h;
  } cases[] = {{0, 0, 5, 4}, {-2, -3, 4, 3}, {3, 2, 4, 4}, {-4, -3, 13, 10}};
  for (unsigned code : {kSpaceRgb | 7, kSpaceYcbcr | 7, kSpaceRgba | 15})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "code " << code << " window " << c.x0 << ", " << c.y0);
      layer L(c.w, c.h, code);
      L.readBitmapWindow(b, c.x0, c.y0);
      for (int r = 0; r < c.h; r++)
        for (int col = 0; col < c.w; col++) {
          const std::uint8_t* px = b.rows[mirror(c.y0 + r, 4)] + 3 * mirror(c.x0 + col, 5);
          color3 rgb{static_cast<float>(px[2]), static_cast<float>(px[1]), static_cast<float>(px[0])}, v;
          if (code == (kSpaceYcbcr | 7))
            L.fromRgb3(v, rgb);
          else
            v = rgb;
          ASSERT_EQ(L.planes[0].z[r][col], v.x);
          ASSERT_EQ(L.planes[1].z[r][col], v.y);
          ASSERT_EQ(L.planes[2].z[r][col], v.z);
        }
    }
}

TEST(ReadBitmapWindow, WindowsFarBeyondATinyBitmapStayInside) {
  bitmap24 b = randomBitmap(2, 1, 2);
  layer L(9, 7, kSpaceRgb | 7);
  L.readBitmapWindow(b, -20, 13);
  for (int r = 0; r < 7; r++)
    for (int c = 0; c < 9; c++) {
      const std::uint8_t* px = b.rows[0] + 3 * mirror(c - 20, 2);
      ASSERT_EQ(L.planes[0].z[r][c], px[2]);
    }
}

TEST(WriteLayerWindow, CutsTheMarginsAndClipsToTheBitmap) {
  // A 6 x 5 layer less 1 column left, 2 right, 1 row at the bottom and 1 at the top, placed at
  // (-1, 2) in a 5 x 4 bitmap: source (c, r) lands on (c - 2, r + 1).
  layer L(6, 5, kSpaceRgb | 7);
  for (int r = 0; r < 5; r++)
    for (int c = 0; c < 6; c++)
      for (int k = 0; k < 3; k++) L.planes[k].z[r][c] = static_cast<float>(10 * r + c + 100 * k);
  bitmap24 b(5, 4);
  b.fill(0x777777);
  b.writeLayerWindow(-1, 2, L, 1, 2, 1, 1);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 5; x++) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
      int c = x + 2, r = y - 1;
      bool written = c >= 1 && c <= 3 && r >= 1 && r <= 3;
      const std::uint8_t* px = b.rows[y] + 3 * x;
      if (!written) {
        EXPECT_EQ(px[0], 0x77);
        continue;
      }
      // B, G, R bytes from planes 2, 1, 0; values above 255 scale all three down together.
      float red = 10.0f * r + c, green = red + 100, blue = red + 200;
      float s = blue > 255 ? 255 / blue : 1;
      EXPECT_EQ(px[2], static_cast<int>(red * s + 0.5f));
      EXPECT_EQ(px[1], static_cast<int>(green * s + 0.5f));
      EXPECT_EQ(px[0], static_cast<int>(blue * s + 0.5f));
    }
}

TEST(WriteLayerWindow, ReadingAndWritingTheSameWindowGivesTheBitmapBack) {
  bitmap24 b = randomBitmap(17, 9, 3);
  struct Case {
    unsigned code;
    int tolerance;
  } cases[] = {{kSpaceRgb | 7, 0},     {kSpaceRgba | 15, 0}, {kSpaceYcbcr | 7, 1}, {kSpaceHsv | 7, 1},
               {kSpaceLab | 7, 1},     {kSpaceLogRgb | 7, 1}, {kSpaceYuv | 7, 1},  {kSpaceHsLogV | 7, 1},
               {kSpaceYcbcr2 | 7, 1},  {kSpaceCmy | 7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    layer L(17, 9, c.code);
    L.readBitmapWindow(b, 0, 0);
    bitmap24 out(17, 9);
    out.fill(0);
    out.writeLayerWindow(0, 0, L, 0, 0, 0, 0);
    std::vector<std::uint8_t> a = pixelBytes(b), o = pixelBytes(out);
    for (std::size_t i = 0; i < a.size(); i++) ASSERT_LE(std::abs(a[i] - o[i]), c.tolerance) << i;
  }
}

// Enlarges every plane of a layer by two with Lanczos-3 weights, borders mirrored, so that a strip
// read with mirrored rows beyond the picture sees what the whole picture would.
void enlargeByTwo(layer& L) {
  matrix wx, wy;
  wx.lanczosWeights(3, L.width, 2, 0, true);
  wy.lanczosWeights(3, L.height, 2, 0, true);
  for (int i = 0; i < 3; i++) {
    matrix out;
    out.resampleSparse(L.planes[i], wx, wy);
    L.planes[i] = out;
  }
  L.syncViews();
}

TEST(ProcessInStrips, GivesTheWholeImageResultForEveryStripHeight) {
  const unsigned code = kSpaceYcbcr | 7;
  bitmap24 in = randomBitmap(13, 37, 4);
  layer whole(13, 37, code);
  whole.readBitmapWindow(in, 0, 0);
  enlargeByTwo(whole);
  bitmap24 expected(26, 74);
  expected.writeLayerWindow(0, 0, whole, 0, 0, 0, 0);
  // 8 and 10 do not divide 37; 37 is one strip; 64 is taller than the picture; 1 is a row a strip.
  for (int S : {8, 10, 37, 64, 1}) {
    SCOPED_TRACE(testing::Message() << "strip height " << S);
    bitmap24 out(26, 74);
    out.fill(0x010203);
    int strips = 0;
    ProcessInStrips(out, in, S, 4, 2, code, [&](layer& strip) {
      EXPECT_EQ(strip.width, 13);
      EXPECT_EQ(strip.height, std::min(S, 37) + 8);
      EXPECT_EQ(strip.flags, code);
      enlargeByTwo(strip);
      strips++;
    });
    EXPECT_EQ(strips, (37 + std::min(S, 37) - 1) / std::min(S, 37));
    EXPECT_EQ(pixelBytes(out), pixelBytes(expected));
  }
}

TEST(ProcessInStrips, PassesFailuresOnAndLeavesTheStripsWritten) {
  bitmap24 in = randomBitmap(6, 10, 5);
  bitmap24 out(6, 10);
  out.fill(0);
  int calls = 0;
  EXPECT_THROW(ProcessInStrips(out, in, 4, 1, 1, kSpaceRgb | 7,
                               [&](layer&) {
                                 if (++calls == 2) throw true;
                               }),
               bool);
  // The first strip (rows 0 to 3) is written, the rest untouched.
  for (int y = 0; y < 10; y++)
    for (int i = 0; i < 18; i++) ASSERT_EQ(out.rows[y][i], y < 4 ? in.rows[y][i] : 0) << y;
}

}  // namespace
