#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "image/bitmap24.h"
#include "image/imagefiles.h"
#include "tests/support/jpeg_samples.h"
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

// The colour of the smooth picture coded below at x, y (0xRRGGBB, y from the top).
std::uint32_t smoothColour(int x, int y) { return (4u * y) << 16 | 90u << 8 | (3u * x); }

// Every form that writers make opens with its pixels; the same file with one scan cut in the
// middle and the end-of-image marker after the cut is refused, although its segments are whole
// (libjpeg reports a premature end of the scan's data and would leave the rows grey).
TEST(Jpeg, ScansCutShortBeforeTheEndMarkerAreRefusedInEveryForm) {
  TempProgramFolder folder;
  const std::string path = folder.file("form.jpg");
  constexpr int w = 64, h = 48;
  for (const viqtest::JpegForm& form : viqtest::jpegForms()) {
    const viqtest::JpegBytes whole = viqtest::encodeJpeg(w, h, smoothColour, 95, form);
    writeBytes(path, whole);
    imagefileinfo info;
    ASSERT_FALSE(ReadJpegInfo(path, &info)) << form.what;
    ASSERT_EQ(info.width, w) << form.what;
    ASSERT_EQ(info.height, h) << form.what;
    bitmap24 back(w, h);
    ASSERT_FALSE(ReadJpegBitmap(path, back.topRow(), w, h)) << form.what;
    int worst = 0;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = back.rows[h - 1 - y];
      for (int x = 0; x < w; ++x) {
        const std::uint32_t c = smoothColour(x, y);
        worst = std::max({worst, std::abs(row[3 * x + 2] - int(c >> 16)), std::abs(row[3 * x + 1] - int((c >> 8) & 0xFF)),
                          std::abs(row[3 * x] - int(c & 0xFF))});
      }
    }
    EXPECT_LE(worst, 8) << form.what;

    writeBytes(path, viqtest::scanCutWithEnd(whole));
    EXPECT_FALSE(ReadJpegInfo(path, &info)) << form.what << ": the header is whole";
    EXPECT_TRUE(ReadJpegBitmap(path, back.topRow(), w, h)) << form.what << ", scan cut short";
  }
}

// A header that claims more pixels than the file's bytes could code (a block of 64 pixels needs
// at least a bit, and no file codes more than 4096 pixels a byte) is refused by the header read,
// before the open command makes a picture of that size; the files that code the most pixels a
// byte, a flat picture in both codings, still open.
TEST(Jpeg, HeadersClaimingMorePixelsThanTheBytesCanCodeAreRefused) {
  TempProgramFolder folder;
  const std::string path = folder.file("claim.jpg");
  const viqtest::JpegBytes small = viqtest::encodeJpeg(16, 16, smoothColour, 75);
  for (const auto& [w, h] : {std::pair{16642u, 1799u}, std::pair{4000u, 3000u}, std::pair{65500u, 65500u}}) {
    const viqtest::JpegBytes claim = viqtest::withFrameSize(small, w, h);
    ASSERT_LT(claim.size(), std::size_t(w) * h / 4096) << w << " x " << h;
    writeBytes(path, claim);
    imagefileinfo info;
    EXPECT_TRUE(ReadJpegInfo(path, &info)) << w << " x " << h << " in " << claim.size() << " bytes";
    bitmap24 block(16, 16);
    EXPECT_TRUE(ReadJpegBitmap(path, block.topRow(), 16, 16));
  }
  auto flat = [](int, int) { return 0x808080u; };
  for (const viqtest::JpegForm& form : {viqtest::JpegForm{"baseline"}, viqtest::JpegForm{"progressive", true}}) {
    writeBytes(path, viqtest::encodeJpeg(2048, 2048, flat, 50, form));
    imagefileinfo info;
    ASSERT_FALSE(ReadJpegInfo(path, &info)) << form.what << " flat, " << readBytes(path).size() << " bytes";
    bitmap24 block(2048, 2048);
    EXPECT_FALSE(ReadJpegBitmap(path, block.topRow(), 2048, 2048)) << form.what;
  }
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
