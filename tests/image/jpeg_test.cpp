#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/bitmap24.h"
#include "image/imagefiles.h"
#include "tests/support/test_hooks.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

using viqtest::readBytes;
using viqtest::TempProgramFolder;
using viqtest::writeBytes;

// A smooth w x h picture: blue rises to the right, red upwards, green constant.
bitmap24 gradient(int w, int h) {
  bitmap24 b(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      std::uint8_t* p = b.rows[y] + 3 * x;
      p[0] = static_cast<std::uint8_t>(255 * x / (w - 1));
      p[1] = 90;
      p[2] = static_cast<std::uint8_t>(255 * y / (h - 1));
    }
  return b;
}

int maxDifference(const bitmap24& a, const bitmap24& b) {
  int d = 0;
  for (int y = 0; y < a.height; y++)
    for (int k = 0; k < 3 * a.width; k++) d = std::max(d, std::abs(a.rows[y][k] - b.rows[y][k]));
  return d;
}

// A CMYK JPEG, which our writer never makes.
void writeCmykJpeg(const std::string& path, int w, int h) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(4 * w, 100);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r[1] = {row.data()};
    jpeg_write_scanlines(&c, r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

TEST(Jpeg, WrittenFilesReadBackAtSeveralQualities) {
  TempProgramFolder folder;
  bitmap24 src = gradient(24, 16);
  struct Case {
    int quality, tolerance;
  } cases[] = {{100, 10}, {90, 16}, {50, 40}};  // chroma is subsampled
  std::size_t lastSize = SIZE_MAX;
  for (const Case& c : cases) {
    std::string path = folder.file("q.jpg");
    ASSERT_FALSE(WriteJpegImage(path, src.topRow(), 24, 16, c.quality, JCS_YCbCr));
    imagefileinfo info;
    ASSERT_FALSE(ReadJpegInfo(path, &info));
    EXPECT_EQ(info.width, 24);
    EXPECT_EQ(info.height, 16);
    EXPECT_EQ(info.channels, 3);
    EXPECT_EQ(info.bitsPerChannel, 8);
    EXPECT_EQ(info.colorType, 3);
    EXPECT_EQ(info.message, nullptr);
    EXPECT_EQ(info.text, "\nWidth = 24, Height = 16\nNumber of Channels = 3, Bits per Channel = 8\n"
                         "Color Type = 3  (YCbCr (YUV))");
    bitmap24 back(24, 16);
    ASSERT_FALSE(ReadJpegBitmap(path, back.topRow(), 24, 16));
    EXPECT_LE(maxDifference(src, back), c.tolerance) << "quality " << c.quality;
    std::size_t size = readBytes(path).size();
    EXPECT_LT(size, lastSize);  // the quality reaches the encoder
    lastSize = size;
  }
}

TEST(Jpeg, TopScanlineGoesToTopRow) {
  TempProgramFolder folder;
  bitmap24 src(3, 2);
  src.fill(0);
  for (int k = 0; k < 9; k++) src.rows[1][k] = 255;  // top row white, bottom row black
  std::string path = folder.file("tb.jpg");
  ASSERT_FALSE(WriteJpegImage(path, src.topRow(), 3, 2, 100, JCS_YCbCr));
  bitmap24 back(3, 2);
  ASSERT_FALSE(ReadJpegBitmap(path, back.topRow(), 3, 2));
  EXPECT_GT(back.rows[1][1], 200);
  EXPECT_LT(back.rows[0][1], 55);
}

TEST(Jpeg, GreyAndCmykFilesAreDescribed) {
  TempProgramFolder folder;
  bitmap24 src = gradient(8, 8);
  imagefileinfo info;
  ASSERT_FALSE(WriteJpegImage(folder.file("g.jpg"), src.topRow(), 8, 8, 80, JCS_GRAYSCALE));
  ASSERT_FALSE(ReadJpegInfo(folder.file("g.jpg"), &info));
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.colorType, 1);
  bitmap24 back(8, 8);
  EXPECT_FALSE(ReadJpegBitmap(folder.file("g.jpg"), back.topRow(), 8, 8));
  EXPECT_EQ(back.rows[3][0], back.rows[3][2]);  // grey: B = R

  writeCmykJpeg(folder.file("c.jpg"), 8, 8);
  ASSERT_FALSE(ReadJpegInfo(folder.file("c.jpg"), &info));
  EXPECT_EQ(info.channels, 4);
  EXPECT_EQ(info.colorType, 4);
  EXPECT_NE(info.text.find("Color Type = 4  (CMYK)"), std::string::npos);
  EXPECT_TRUE(ReadJpegBitmap(folder.file("c.jpg"), back.topRow(), 8, 8));  // no CMYK to RGB
}

TEST(Jpeg, BadFilesAreRefused) {
  TempProgramFolder folder;
  bitmap24 src = gradient(64, 48);
  std::string good = folder.file("good.jpg");
  ASSERT_FALSE(WriteJpegImage(good, src.topRow(), 64, 48, 90, JCS_YCbCr));
  std::vector<unsigned char> bytes = readBytes(good);
  std::size_t sof = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i++)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) sof = i;
  ASSERT_GT(sof, 0u);
  auto withSize = [&](int w, int h) {
    std::vector<unsigned char> b = bytes;
    b[sof + 5] = static_cast<unsigned char>(h >> 8), b[sof + 6] = static_cast<unsigned char>(h);
    b[sof + 7] = static_cast<unsigned char>(w >> 8), b[sof + 8] = static_cast<unsigned char>(w);
    return b;
  };
  auto cut = [&](std::size_t n) { return std::vector<unsigned char>(bytes.begin(), bytes.begin() + n); };
  std::vector<unsigned char> wrongSignature = bytes;
  wrongSignature[1] = 0xD9;
  const std::vector<std::vector<unsigned char>> bad = {
      {}, cut(2), cut(sof + 4), cut(bytes.size() / 2), cut(bytes.size() - 2), wrongSignature,
      withSize(0, 48), withSize(64, 0), withSize(65500, 65500),
  };
  std::string path = folder.file("bad.jpg");
  bitmap24 block(64, 48);
  for (std::size_t i = 0; i < bad.size(); i++) {
    writeBytes(path, bad[i]);
    imagefileinfo info;
    bool infoFailed = ReadJpegInfo(path, &info);
    bool bitmapFailed = ReadJpegBitmap(path, block.topRow(), 64, 48);
    EXPECT_TRUE(infoFailed || bitmapFailed) << "case " << i;
    if (i != 3 && i != 4) {  // the truncated scans have whole headers
      EXPECT_TRUE(infoFailed) << "case " << i;
    }
    EXPECT_TRUE(bitmapFailed) << "case " << i;
  }
  EXPECT_TRUE(ReadJpegBitmap(good, block.topRow(), 63, 48));  // block of another size
  EXPECT_TRUE(ReadJpegBitmap(folder.file("missing.jpg"), block.topRow(), 64, 48));
  imagefileinfo info;
  EXPECT_TRUE(ReadJpegInfo(folder.file("missing.jpg"), &info));
}

TEST(Jpeg, FailedWriteKeepsThePreviousFile) {
  TempProgramFolder folder;
  bitmap24 src = gradient(8, 8);
  std::string path = folder.file("keep.jpg");
  ASSERT_FALSE(WriteJpegImage(path, src.topRow(), 8, 8, 75, JCS_YCbCr));
  std::vector<unsigned char> before = readBytes(path);
  EXPECT_TRUE(WriteJpegImage(path, src.topRow(), 8, 8, 75, JCS_CMYK));  // no RGB to CMYK
  EXPECT_EQ(readBytes(path), before);
  EXPECT_TRUE(WriteJpegImage(folder.file("none/x.jpg"), src.topRow(), 8, 8, 75, JCS_YCbCr));
}

}  // namespace
