// The platform codec's read path against damaged files: every format it reads, cut short in
// several ways, is refused with its text and allocates nothing of the claimed size; headers that
// claim far more than the file holds are refused the same way; the intact files still open with
// their pixels. The files are written by Qt's writers or put together byte by byte here.

#include <tiffio.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "platform/api/codec.h"
#include "platform/api/surface24.h"
#include "platform/testing/scripted_ui.h"
#include "tests/support/test_hooks.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* kCutShort = "The file ends before its image data does.";
constexpr const char* kTooLarge = "The image's size does not fit the file.";
constexpr const char* kNotTiff = "The file is not a readable TIFF image.";

constexpr int kWidth = 37, kHeight = 23;  // odd, so that bitmap rows carry padding

QRgb sampleColour(int x, int y) { return qRgb((7 * x + 3 * y) % 256, (11 * y + 5 * x * x) % 256, (x * y + 40) % 256); }

QImage sampleImage(QImage::Format format) {
  QImage img(kWidth, kHeight, QImage::Format_RGB32);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) img.setPixel(x, y, sampleColour(x, y));
  return img.convertToFormat(format);
}

Bytes encoded(const QImage& img, const char* format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(img.save(&buffer, format)) << format;
  return Bytes(data.begin(), data.end());
}

void put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A bitmap with the short information header; `extra` (colour masks, palette) follows it.
Bytes bitmap(int width, int height, int bits, int compression, const Bytes& extra, const Bytes& pixels,
             std::uint32_t colours = 0) {
  Bytes b = {'B', 'M'};
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(extra.size());
  put32(b, offset + static_cast<std::uint32_t>(pixels.size()));
  put32(b, 0);
  put32(b, offset);
  for (std::uint32_t v : {40u, std::uint32_t(width), std::uint32_t(height)}) put32(b, v);
  put16(b, 1);
  put16(b, bits);
  for (std::uint32_t v : {std::uint32_t(compression), std::uint32_t(pixels.size()), 2835u, 2835u, colours, 0u}) put32(b, v);
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// 32-bit pixels with colour masks, rows bottom-up.
Bytes bitfieldsBitmap() {
  Bytes masks, pixels;
  for (std::uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu}) put32(masks, m);
  for (int y = kHeight - 1; y >= 0; --y)
    for (int x = 0; x < kWidth; ++x) put32(pixels, sampleColour(x, y) & 0xFFFFFF);
  return bitmap(kWidth, kHeight, 32, 3, masks, pixels);
}

// Run-length coded 8- or 4-bit rows: runs, a row of pixels as they are, end of row, end of
// bitmap.
Bytes runLengthBitmap(bool fourBit) {
  Bytes palette, data;
  for (int i = 0; i < 4; ++i) put32(palette, 0x102030u * (i + 1));
  for (int y = 0; y < kHeight; ++y) {
    const unsigned a = fourBit ? 0x12 : 1, b = fourBit ? 0x30 : 3;
    data.insert(data.end(), {20, static_cast<unsigned char>(a), 0, 4});
    if (fourBit) {
      data.insert(data.end(), {0x01, 0x23});
    } else {
      data.insert(data.end(), {0, 1, 2, 3});
    }
    data.insert(data.end(), {13, static_cast<unsigned char>(b), 0, 0});
  }
  data.insert(data.end(), {0, 1});
  return bitmap(kWidth, kHeight, fourBit ? 4 : 8, fourBit ? 2 : 1, palette, data, 4);
}

// Portable any-map in its text form: P1 bits, P2 grey or P3 colour samples.
Bytes textAnymap(char type) {
  std::string s = std::string("P") + type + "\n# made by the test\n" + std::to_string(kWidth) + " " +
                  std::to_string(kHeight) + "\n" + (type == '1' ? "" : "255\n");
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const QRgb c = sampleColour(x, y);
      if (type == '1') s += (x + y) % 3 ? "0 " : "1 ";
      if (type == '2') s += std::to_string(qGreen(c)) + " ";
      if (type == '3') s += std::to_string(qRed(c)) + " " + std::to_string(qGreen(c)) + " " + std::to_string(qBlue(c)) + " ";
    }
    s += "\n";
  }
  return Bytes(s.begin(), s.end());
}

// A GIF of four colours; its LZW codes stay 3 bits wide because the table is cleared every two
// pixels. `width` and `height` are what the headers claim; `pixels` are coded.
Bytes gif(int width, int height, int pixels) {
  Bytes b;
  append(b, "GIF89a");
  put16(b, width);
  put16(b, height);
  b.insert(b.end(), {0x81, 0, 0});  // a global table of 4 colours
  for (int i = 0; i < 4; ++i) b.insert(b.end(), {static_cast<unsigned char>(60 * i), 200, static_cast<unsigned char>(255 - 50 * i)});
  b.push_back(0x2C);
  put16(b, 0);
  put16(b, 0);
  put16(b, width);
  put16(b, height);
  b.push_back(0);
  std::vector<unsigned> codes;
  for (int i = 0; i < pixels; ++i) {
    if (i % 2 == 0) codes.push_back(4);  // clear
    codes.push_back(static_cast<unsigned>((i % kWidth + i / kWidth) % 4));
  }
  codes.push_back(5);  // end of information
  Bytes lzw;
  unsigned acc = 0, count = 0;
  for (unsigned c : codes) {
    acc |= c << count;
    count += 3;
    for (; count >= 8; count -= 8, acc >>= 8) lzw.push_back(acc & 0xFF);
  }
  if (count) lzw.push_back(acc & 0xFF);
  b.push_back(2);  // the LZW code size
  for (std::size_t at = 0; at < lzw.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, lzw.size() - at);
    b.push_back(static_cast<unsigned char>(n));
    b.insert(b.end(), lzw.begin() + at, lzw.begin() + at + n);
  }
  b.push_back(0);
  b.push_back(0x3B);
  return b;
}

QRgb gifColour(int x, int y) {
  const int i = (x + y) % 4;
  return qRgb(60 * i, 200, 255 - 50 * i);
}

// An 8-bit RGB TIFF in strips of 4 rows with its directory first, as many writers put it (so
// that a cut leaves the directory whole): the strips as libtiff codes them.
Bytes tiff(int compression) {
  char name[] = "/tmp/codec_test_XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  close(fd);
  TIFF* t = TIFFOpen(name, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
  for (int y = 0; y < kHeight; ++y) {
    Bytes row;
    for (int x = 0; x < kWidth; ++x) {
      const QRgb c = sampleColour(x, y);
      row.insert(row.end(), {static_cast<unsigned char>(qRed(c)), static_cast<unsigned char>(qGreen(c)),
                             static_cast<unsigned char>(qBlue(c))});
    }
    TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(t);
  std::vector<Bytes> strips;
  t = TIFFOpen(name, "r");
  for (tstrip_t i = 0; i < TIFFNumberOfStrips(t); ++i) {
    Bytes strip(static_cast<std::size_t>(TIFFRawStripSize(t, i)));
    TIFFReadRawStrip(t, i, strip.data(), static_cast<tmsize_t>(strip.size()));
    strips.push_back(strip);
  }
  TIFFClose(t);
  std::remove(name);
  // The header, a directory of ten entries at byte 8, the values that do not fit an entry, the
  // strips.
  const auto count = static_cast<std::uint32_t>(strips.size());
  const std::uint32_t values = 8 + 2 + 10 * 12 + 4, offsets = values + 6, counts = offsets + 4 * count;
  Bytes b = {'I', 'I', 42, 0};
  put32(b, 8);
  put16(b, 10);
  auto entry = [&](unsigned tag, unsigned type, std::uint32_t n, std::uint32_t value) {
    put16(b, tag);
    put16(b, type);
    put32(b, n);
    put32(b, value);
  };
  entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, kWidth);
  entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, kHeight);
  entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 3, values);
  entry(TIFFTAG_COMPRESSION, TIFF_SHORT, 1, static_cast<std::uint32_t>(compression));
  entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_RGB);
  entry(TIFFTAG_STRIPOFFSETS, TIFF_LONG, count, offsets);
  entry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 3);
  entry(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, 4);
  entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, count, counts);
  entry(TIFFTAG_PLANARCONFIG, TIFF_SHORT, 1, PLANARCONFIG_CONTIG);
  put32(b, 0);  // no next directory
  for (int i = 0; i < 3; ++i) put16(b, 8);
  std::uint32_t at = counts + 4 * count;
  for (const Bytes& strip : strips) {
    put32(b, at);
    at += static_cast<std::uint32_t>(strip.size());
  }
  for (const Bytes& strip : strips) put32(b, static_cast<std::uint32_t>(strip.size()));
  for (const Bytes& strip : strips) b.insert(b.end(), strip.begin(), strip.end());
  return b;
}

// Qt's icon, turned into a cursor (type 2; the planes and depth fields hold the hot spot).
Bytes cursor(Bytes icon) {
  icon[2] = 2;
  icon[10] = 3, icon[11] = 0, icon[12] = 4, icon[13] = 0;
  return icon;
}

struct Format {
  const char* what;
  const char* name;
  Bytes bytes;
  bool picture;            // 24 or 32 bits: opens into the surface (other depths are refused later)
  QRgb (*colour)(int, int);  // the pixels it must show; null for lossy coding
  bool lastByteMatters;    // the last byte is image data or an end marker (not text after it)
  const char* headerCut = kCutShort;  // the text when the first 100 bytes end inside the header
};

std::vector<Format> formats() {
  const QImage rgb = sampleImage(QImage::Format_RGB32), icon = rgb.copy(0, 0, 32, 16);
  return {
      {"BMP 24-bit", "file.bmp", encoded(sampleImage(QImage::Format_RGB888), "BMP"), true, sampleColour, true},
      {"BMP 32-bit", "file.bmp", encoded(sampleImage(QImage::Format_ARGB32), "BMP"), true, sampleColour, true},
      {"BMP bitfields", "file.bmp", bitfieldsBitmap(), true, sampleColour, true},
      {"BMP 8-bit runs", "file.bmp", runLengthBitmap(false), false, nullptr, false},
      {"BMP 4-bit runs", "file.bmp", runLengthBitmap(true), false, nullptr, false},
      {"PPM", "file.bmp", encoded(rgb, "PPM"), true, sampleColour, true},
      {"PGM", "file.bmp", encoded(sampleImage(QImage::Format_Grayscale8), "PGM"), false, nullptr, true},
      {"PBM", "file.bmp", encoded(sampleImage(QImage::Format_Mono), "PBM"), false, nullptr, true},
      {"PPM text", "file.bmp", textAnymap('3'), true, sampleColour, false},
      {"PGM text", "file.bmp", textAnymap('2'), false, nullptr, false},
      {"PBM text", "file.bmp", textAnymap('1'), false, nullptr, false},
      {"XBM", "file.bmp", encoded(sampleImage(QImage::Format_Mono), "XBM"), false, nullptr, false},
      {"XPM", "file.bmp", encoded(rgb, "XPM"), true, sampleColour, false},
      {"ICO", "file.bmp", encoded(icon, "ICO"), true, sampleColour, true},
      {"CUR", "file.bmp", cursor(encoded(icon, "ICO")), true, sampleColour, true},
      {"GIF", "file.bmp", gif(kWidth, kHeight, kWidth * kHeight), true, gifColour, true},
      {"PNG", "file.bmp", encoded(rgb, "PNG"), true, sampleColour, true},
      {"JPEG", "file.bmp", encoded(rgb, "JPG"), true, nullptr, true},
      {"TIFF", "file.tif", tiff(COMPRESSION_NONE), true, sampleColour, true, kNotTiff},
      {"TIFF LZW", "file.tif", tiff(COMPRESSION_LZW), true, sampleColour, true, kNotTiff},
  };
}

class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing of a claimed size may be allocated: were it tried, Qt and the surface would
    // refuse with texts of their own, which the cases tell from the codec's.
    previousQtLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(16);
    platform::Surface24::setAllocationLimit(16 << 20);
  }
  void TearDown() override {
    QImageReader::setAllocationLimit(previousQtLimit);
    platform::Surface24::setAllocationLimit(0);
    theSettings = settings();
  }

  // Loads the bytes from a file of that name: one named .bmp goes to Qt, which takes the format
  // from the content, one named .tif to libtiff.
  platform::CodecStatus load(const Bytes& bytes, platform::Surface24& image, int& bits, const std::string& name = "file.bmp") {
    const std::string path = folder.file(name);
    viqtest::writeBytes(path, bytes);
    return platform::codec().load(path, image, bits);
  }

  void expectRefused(const Bytes& bytes, const std::string& text, const std::string& what,
                     const std::string& name = "file.bmp") {
    platform::Surface24 image;
    int bits = -1;
    platform::CodecStatus status = load(bytes, image, bits, name);
    EXPECT_FALSE(status.ok) << what;
    EXPECT_EQ(status.code, 0x80004005u) << what;
    EXPECT_EQ(status.text, text) << what;
    EXPECT_TRUE(image.isNull()) << what;
  }

  viqtest::TempProgramFolder folder;
  int previousQtLimit = 0;
};

TEST_F(CodecTest, IntactFilesOfEveryFormatStillOpen) {
  for (const Format& f : formats()) {
    platform::Surface24 image;
    int bits = 0;
    platform::CodecStatus status = load(f.bytes, image, bits, f.name);
    ASSERT_TRUE(status.ok) << f.what << ": " << status.text;
    ASSERT_EQ(image.isNull(), !f.picture) << f.what << " (" << bits << " bits)";
    if (!f.picture) continue;
    const int w = image.width(), h = image.height();
    EXPECT_EQ(h, f.what == std::string("ICO") || f.what == std::string("CUR") ? 16 : kHeight) << f.what;
    if (!f.colour) continue;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = image.row(h - 1 - y);
      for (int x = 0; x < w; ++x) {
        const QRgb c = f.colour(x, y);
        ASSERT_EQ(qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]), c) << f.what << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(CodecTest, FilesCutShortAreRefused) {
  for (const Format& f : formats()) {
    const std::size_t n = f.bytes.size();
    ASSERT_GT(n, 110u) << f.what;
    std::vector<std::pair<std::string, std::size_t>> cuts = {{"half", n / 2}, {"first 100 bytes", 100}};
    if (f.lastByteMatters) cuts.push_back({"all but the last byte", n - 1});
    for (const auto& [how, length] : cuts) {
      expectRefused(Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(length)),
                    length == 100 ? f.headerCut : kCutShort,
                    std::string(f.what) + ", " + how, f.name);
    }
  }
}

// Small files whose headers claim a picture of many megapixels.
TEST_F(CodecTest, HeadersClaimingMoreThanTheFileHoldsAreRefused) {
  Bytes palette;
  for (int i = 0; i < 2; ++i) put32(palette, 0xFFFFFFu * i);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
               0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 2, 0, 0, 0, 1, 2, 3, 4,  // 100000 x 100000 RGB
               0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0,  // 65535 x 65535 grey
                0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x12, 0x34, 0xFF, 0xD9};
  const struct {
    const char* what;
    Bytes bytes;
    const char* text;
  } cases[] = {
      {"56-byte BMP of 16642 x 1799", bitmap(16642, 1799, 24, 0, {}, {0, 0}), kCutShort},
      {"1-bit BMP of 30000 x 30000", bitmap(30000, 30000, 1, 0, palette, {0, 0, 0, 0}, 2), kCutShort},
      {"8-bit run-length BMP of 30000 x 30000", bitmap(30000, 30000, 8, 1, palette, {0, 1}, 2), kTooLarge},
      {"PPM of 30000 x 30000", Bytes{'P', '6', ' ', '3', '0', '0', '0', '0', ' ', '3', '0', '0', '0', '0', ' ', '2', '5', '5', '\n', 0, 0, 0}, kCutShort},
      {"GIF of 65535 x 65535", gif(65535, 65535, 40), kTooLarge},
      {"PNG of 100000 x 100000", png, kTooLarge},
      {"JPEG of 65535 x 65535", jpeg, kTooLarge},
  };
  for (const auto& c : cases) expectRefused(c.bytes, c.text, c.what);
  // The text forms.
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  expectRefused(text("#define a_width 1500\n#define a_height 1500\nstatic char a_bits[] = {\n0x00, 0x01 };\n"), kCutShort, "XBM");
  expectRefused(text("/* XPM */\nstatic char *a[] = {\n\"8000 8000 1 1\",\n\"a c #000000\",\n\"aaaa\"};\n"), kCutShort, "XPM");
  expectRefused(text("P3\n8000 8000\n255\n0 0 0\n"), kCutShort, "PPM text");
}

// The open command shows the codec's refusal in its failure text and keeps no picture.
TEST_F(CodecTest, TheOpenCommandShowsTheRefusal) {
  const Bytes whole = encoded(sampleImage(QImage::Format_RGB888), "BMP");
  const std::string path = folder.file("cut.bmp");
  viqtest::writeBytes(path, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  theSettings = settings();
  platform::testing::ScriptedUi ui;
  ui.expectMessage(std::string("Load image failed:\n80004005 - ") + kCutShort);
  CImageWnd w;
  EXPECT_TRUE(w.OpenImageFile(path, 0, 1));
  EXPECT_TRUE(w.m_topDisplay->isNull());
  EXPECT_EQ(w.m_top->count, 0);
  EXPECT_TRUE(ui.done());
}

}  // namespace
