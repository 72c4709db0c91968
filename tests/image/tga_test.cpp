/*
 * Writes small layers as TGA files, reads them back, and feeds the reader hand-made headers and
 * damaged files. One helper builds both the expected header and the hand-made files, so writer and
 * reader are held to the same layout. Messages are collected by TestHooks, whose list has to be
 * cleared between cases. A refused file must leave the target layer as it was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/imagefiles.h"
#include "image/layer.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::readBytes;
using viqtest::TempProgramFolder;
using viqtest::TestHooks;
using viqtest::writeBytes;

// The quarter is lost when 8 bits are written, an error within 0.5, but at 16 bits it must survive
// to within 1/257, so the low byte counts as well.
layer rampLayer(int w, int h, unsigned code) {
  layer L(w, h, code);
  for (int i = 0; i < L.channels; i++)
    for (int k = 0; k < L.count; k++) L.planes[i].x[k] = static_cast<float>((53 * k + 80 * i) % 256) + 0.25f;
  return L;
}

// Builds the 18 header bytes with the sizes low byte first: a width of 300 gives 44 and 1 at
// offsets 12 and 13.
std::vector<unsigned char> header(int bpp, int alpha, int w = 2, int h = 1, int type = 2, int idLength = 0) {
  return {static_cast<unsigned char>(idLength), 0, static_cast<unsigned char>(type), 0, 0, 0, 0, 0, 0, 0, 0, 0,
          static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(h),
          static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(bpp), static_cast<unsigned char>(alpha)};
}

TEST(Tga, WrittenFilesReadBack) {
  TempProgramFolder folder;
  TestHooks hooks;
  // The sizes are the header plus packed pixels without row padding: 5 x 3 RGB at 8 bits is 18 +
  // 45 = 63 bytes.
  struct Case {
    unsigned code;
    int bits;
    std::size_t size;
    float tolerance;
  } cases[] = {{kSpaceRgb | 7, 8, 18 + 5 * 3 * 3, 0.5f}, {kSpaceRgb | 7, 16, 18 + 5 * 3 * 6, 1 / 257.0f},
               {kSpaceRgba | 15, 8, 18 + 5 * 3 * 4, 0.5f}, {kSpaceRgba | 15, 16, 18 + 5 * 3 * 8, 1 / 257.0f}};
  for (const Case& c : cases) {
    layer L = rampLayer(5, 3, c.code);
    std::string path = folder.file("t.tga");
    WriteTgaImage(L, path, c.bits);
    std::vector<unsigned char> bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), c.size);
    const bool rgba = L.channels == 4;
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 18),
              header((rgba ? 4 : 3) * c.bits, rgba ? 8 : 0, 5, 3));
    layer R;
    ReadTgaImage(R, path, false);
    ASSERT_EQ(R.flags, c.code);
    for (int i = 0; i < L.channels; i++)
      for (int k = 0; k < 15; k++) EXPECT_NEAR(R.planes[i].x[k], L.planes[i].x[k], c.tolerance) << c.bits;
  }
  EXPECT_TRUE(hooks.messages.empty());

  // A YCbCr layer at 48 bits stores its RGB values as B, G, R; the first row is the bottom.
  layer Y(1, 2, kSpaceRgb | 7);
  Y.planes[0].x[0] = 255;  // bottom pixel red
  Y.toColorSpace(kSpaceYcbcr | 7);
  WriteTgaImage(Y, folder.file("y.tga"), 16);
  std::vector<unsigned char> bytes = readBytes(folder.file("y.tga"));
  EXPECT_EQ(bytes[18 + 4], 0xFF);
  EXPECT_EQ(bytes[18 + 5], 0xFF);
  EXPECT_EQ(bytes[18 + 1], 0);  // B close to 0
}

TEST(Tga, HeaderTextAndRefusedLayouts) {
  TempProgramFolder folder;
  TestHooks hooks;
  std::string path = folder.file("h.tga");
  std::vector<unsigned char> top = header(24, 0x20, 2, 1);  // top-left origin: still bottom row first
  top.insert(top.end(), {1, 2, 3, 4, 5, 6});
  writeBytes(path, top);
  layer L;
  ReadTgaImage(L, path, true);
  ASSERT_EQ(hooks.messages.size(), 1u);
  EXPECT_EQ(hooks.messages[0],
            "TGA Header:\nIdLength = 0\nHasColorMap = 0\nImageType = 2\nFirstColorMapIndex = 0\nColorMapLength = 0\n"
            "ColorMapBitsPerPixel = 0\nX0 = 0\nY0 = 0\nW = 2\nH = 1\nBitsPerPixel = 24\nAlpha = 32");
  // Pixel 1 is the bytes 4, 5, 6 in B, G, R order, so its red is 6.
  EXPECT_EQ(L.planes[0].x[1], 6.0f);

  struct Refused {
    std::vector<unsigned char> file;
    const char* start;
  } refused[] = {
      {header(32, 0), "Cannot read because\nBitsPerPixel must be:"},
      {header(16, 0), "Cannot read because"},
      {header(24, 0, 2, 1, 10), "Only ImageType = 2 supported!\n\nTGA Header:"},
  };
  for (const Refused& r : refused) {
    std::vector<unsigned char> f = r.file;
    // The 64 extra bytes are more than a 2 x 1 picture needs, so the refusal comes from the header
    // and not from a short file.
    f.resize(f.size() + 64, 9);
    writeBytes(path, f);
    hooks.messages.clear();
    layer kept = layer(3, 3, kSpaceHsv | 7);
    ReadTgaImage(kept, path, false);
    ASSERT_EQ(hooks.messages.size(), 1u);
    EXPECT_EQ(hooks.messages[0].rfind(r.start, 0), 0u) << hooks.messages[0];
    EXPECT_EQ(kept.width, 3);
  }
  // 32 bits per pixel were refused above with alpha 0; with 8 the file is taken, and the bytes 1,
  // 2, 3, 4 are B, G, R, A.
  std::vector<unsigned char> alpha = header(32, 8, 1, 1);
  alpha.insert(alpha.end(), {1, 2, 3, 4});
  writeBytes(path, alpha);
  ReadTgaImage(L, path, false);
  EXPECT_EQ(L.flags, kSpaceRgba | 15u);
  EXPECT_EQ(L.planes[3].x[0], 4.0f);
  EXPECT_EQ(L.planes[0].x[0], 3.0f);
}

TEST(Tga, BadFilesShowAMessageAndKeepTheLayer) {
  TempProgramFolder folder;
  TestHooks hooks;
  std::string path = folder.file("b.tga");
  WriteTgaImage(rampLayer(6, 4, kSpaceRgb | 7), path, 8);
  // The good file has 18 + 6 * 4 * 3 = 90 bytes, so the cuts below leave nothing, part of a
  // header, a bare header, just under half of the pixels, and all but the last byte.
  const std::vector<unsigned char> good = readBytes(path);
  auto cut = [&](std::size_t n) { return std::vector<unsigned char>(good.begin(), good.begin() + n); };
  auto padded = [](std::vector<unsigned char> h) {
    h.resize(h.size() + 100, 1);
    return h;
  };
  // The padded files hold 118 bytes: 65535 x 65535 pixels need far more, and a 255-byte
  // identification would end at 273.
  const std::vector<std::vector<unsigned char>> bad = {
      {}, cut(10), cut(18), cut(18 + 35), cut(good.size() - 1),
      padded(header(24, 0, 0, 4)), padded(header(24, 0, 6, 0)), padded(header(24, 0, 65535, 65535)),
      padded(header(24, 0, 2, 1, 2, 255)),  // the identification runs past the end
  };
  for (std::size_t i = 0; i < bad.size(); i++) {
    writeBytes(path, bad[i]);
    hooks.messages.clear();
    layer L(2, 2, kSpaceYcbcr | 7);
    L.planes[0].x[3] = 42;
    ReadTgaImage(L, path, false);
    EXPECT_EQ(hooks.messages, std::vector<std::string>{"PROBLEM OPENING FILE!"}) << "case " << i;
    EXPECT_EQ(L.width, 2);
    EXPECT_EQ(L.planes[0].x[3], 42.0f);
  }
  hooks.messages.clear();
  // The folder "none" does not exist, so opening fails with ENOENT, and the system's text for it
  // has to appear in the message.
  WriteTgaImage(rampLayer(2, 2, kSpaceRgb | 7), folder.file("none/x.tga"), 8);
  EXPECT_EQ(hooks.messages, std::vector<std::string>{std::string("PROBLEM OPENING FILE FOR WRITING! ") +
                                                     std::strerror(ENOENT) + "."});
}

}  // namespace
