/*
 * Checks the conversions between float colours on a 0 to 255 scale and packed 8-bit or 16-bit
 * pixels, the scalers for signed and unsigned integer ranges, and the zeroed pixel buffers. A
 * colour with a component over the top is scaled down as a whole so its hue stays, while negatives
 * become 0 on unsigned targets. Packed bytes are stored B, G, R but 16-bit values R, G, B, so the
 * expected columns change order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "image/packers.h"
#include "numeric/color.h"

namespace {

TEST(Packers, PackBgr8RoundsClipsAndKeepsHue) {
  struct Case {
    float r, g, b;
    std::uint8_t B, G, R;
  } cases[] = {
      {300, 150, -20, 0, 128, 255},   // common scale-down keeps the hue
      {254.4f, 0.5f, 0, 0, 1, 254},   // rounding by +0.5
      {255, 255, 255, 255, 255, 255},
      {-1, -0.4f, 0.49f, 0, 0, 0},
      {510, 510, 0, 0, 255, 255},
      {NAN, INFINITY, 10, 0, 255, 0},  // no number and infinity stay in range
  };
  for (const Case& c : cases) {
    std::uint8_t out[3];
    // For 300, 150, -20 the factor is 255 / 300: green becomes 127.5, plus 0.5 gives 128, and the
    // negative blue is stored as 0.
    PackBgr8(out, c.r, c.g, c.b);
    EXPECT_EQ(out[0], c.B) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(out[1], c.G) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(out[2], c.R) << c.r << " " << c.g << " " << c.b;
  }
}

TEST(Packers, PackRgb16ScalesBy257AndTruncates) {
  struct Case {
    float r, g, b;
    std::uint16_t R, G, B;
  } cases[] = {
      {255, 255, 255, 65535, 65535, 65535},
      {1, 1, 1, 257, 257, 257},
      {300, 0, 0, 65535, 0, 0},
      {0.999f, -5, 510, 128, 0, 65535},  // 0.999 * 257 = 256.7 truncated, then halved by 510's scale
  };
  for (const Case& c : cases) {
    std::uint16_t out[3];
    PackRgb16(out, c.r, c.g, c.b);
    EXPECT_EQ(out[0], c.R);
    EXPECT_EQ(out[1], c.G);
    EXPECT_EQ(out[2], c.B);
  }
}

TEST(Packers, AlphaIsClampedOnItsOwn) {
  struct Case {
    float a;
    std::uint8_t a8;
    std::uint16_t a16;
  } cases[] = {{300, 255, 65535}, {-3, 0, 0}, {127.5f, 128, 32767}, {1, 1, 257}};
  // Alpha 127.5 shows both roundings: 8 bits add 0.5 and give 128, while 16 bits truncate 127.5 *
  // 257 = 32767.5 to 32767.
  for (const Case& c : cases) {
    std::uint8_t b8[4];
    std::uint16_t b16[4];
    PackBgra8(b8, 600, 300, 0, c.a);
    PackRgba16(b16, 600, 300, 0, c.a);
    EXPECT_EQ(b8[3], c.a8);
    EXPECT_EQ(b16[3], c.a16);
    EXPECT_EQ(b8[2], 255);  // R, G, B scaled down together, alpha untouched by it
    EXPECT_EQ(b8[1], 128);
    EXPECT_EQ(b16[0], 65535);
  }
}

TEST(Packers, ConvertersBackToFloatsAndBytes) {
  const std::uint16_t s16[4] = {0x1234, 0xABCD, 0x00FF, 65535};
  std::uint8_t bgr[3];
  // Keeps just the high byte without rounding, so 0x00FF becomes 0, and reverses the channel
  // order.
  Rgb16ToBgr8(bgr, s16);
  EXPECT_EQ(bgr[0], 0x00);
  EXPECT_EQ(bgr[1], 0xAB);
  EXPECT_EQ(bgr[2], 0x12);

  float f[4];
  Rgba16ToFloats(f, s16);
  EXPECT_FLOAT_EQ(f[3], 255.0f);
  EXPECT_FLOAT_EQ(f[0], 0x1234 / 257.0f);
  color3 c = color3::fromRgb16(s16);
  EXPECT_FLOAT_EQ(c.y, 0xABCD / 257.0f);

  const std::uint8_t s8[4] = {1, 2, 3, 4};
  Bgra8ToFloats(f, s8);
  EXPECT_EQ(f[0], 3.0f);
  EXPECT_EQ(f[1], 2.0f);
  EXPECT_EQ(f[2], 1.0f);
  EXPECT_EQ(f[3], 4.0f);

  std::uint8_t p[3] = {100, 200, 0};
  const std::uint8_t q[3] = {200, 0, 255};
  // The weight belongs to the second colour: 0.75 * 100 + 0.25 * 200 = 125. The last byte, 63.75,
  // is cut to 63, not rounded.
  BlendBgr8(p, 0.25f, q);
  EXPECT_EQ(p[0], 125);
  EXPECT_EQ(p[1], 150);
  EXPECT_EQ(p[2], 63);
}

TEST(Packers, FitsScalersClampScaleAndCap) {
  color4 a{-300, 0, 0, 0};
  a.scaleToInt16();
  EXPECT_FLOAT_EQ(a.x, -255 * 128.4980392f);
  EXPECT_NEAR(a.x, -32767.0f, 0.01f);

  color4 b{-1000, 300, 10, 7};
  b.scaleToInt32();
  EXPECT_LE(std::fabs(b.x), 214783648.0f);
  EXPECT_FLOAT_EQ(b.y, 214783648.0f);  // capped
  EXPECT_EQ(b.w, 7.0f);                // the fourth value is not touched

  color4 c{-4, 255, 510, 0};
  c.scaleToUint16();
  EXPECT_EQ(c.x, 0.0f);
  EXPECT_FLOAT_EQ(c.z, 65535.0f);
  // 510 is twice the limit, so the shared factor is one half and 255 lands on 32767.5 rather than
  // 65535.
  EXPECT_FLOAT_EQ(c.y, 65535.0f * 0.5f * 257 * 255 / 65535.0f);

  color4 d{255, 255, 1, 0};
  d.scaleToUint32();
  EXPECT_LE(d.x, 4294966016.0f);
  EXPECT_NEAR(d.z, 4294966016.0f / 255, 4.0f);

  color4 e{-300, -200, -100, 0};  // all negative: the signed cap never applies
  e.scaleToInt16();
  EXPECT_FLOAT_EQ(e.y, -200 * 128.4980392f);
}

TEST(PixelVectors, DimZeroesAndArrayResizeKeepsRows) {
  rgba16vector v(3);
  EXPECT_EQ(v.count, 3);
  for (int i = 0; i < 12; i++) EXPECT_EQ(v.x[i], 0);
  v.at(2)[3] = 9;
  v.clear();
  EXPECT_EQ(v.at(2)[3], 0);

  rgb8vectorarray a;
  a.resize(4, 2);
  ASSERT_EQ(a.count, 2);
  a.items[1].at(3)[2] = 77;
  std::uint8_t* kept = a.items[1].x;
  // The same length and count must keep the storage itself, not just equal contents; the new
  // length below gives zeroed pixels though the count is still 2.
  a.resize(4, 2);
  EXPECT_EQ(a.items[1].x, kept);
  EXPECT_EQ(a.items[1].at(3)[2], 77);
  a.resize(5, 2);
  EXPECT_EQ(a.items[1].count, 5);
  EXPECT_EQ(a.items[1].at(3)[2], 0);
  a.resize(0, 3);
  EXPECT_EQ(a.items[2].x, nullptr);
}

}  // namespace
