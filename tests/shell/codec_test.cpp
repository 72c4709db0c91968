// The platform codec's BMP, PPM and ICO saves against the bytes of Qt's writers, and its read path
// against damaged files: every format it reads, cut short in several ways, is refused with its
// text and allocates nothing of the claimed size; headers that claim far more than the file
// holds are refused the same way; the intact files still open with their pixels; a JPEG whose
// scan is cut short before its end marker is refused in every form that writers make. The files
// are written by Qt's writers, coded with libjpeg, or put together byte by byte here.

#include <tiffio.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "platform/api/codec.h"
#include "numeric/simd.h"
#include "platform/api/surface24.h"
#include "platform/testing/scripted_ui.h"
#include "tests/support/image_samples.h"
#include "tests/support/jpeg_samples.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace viqtest;

constexpr const char* kCutShort = "The file ends before its image data does.";
constexpr const char* kTooLarge = "The image's size does not fit the file.";
constexpr const char* kNotTiff = "The file is not a readable TIFF image.";

QImage sampleImage(QImage::Format format) {
  QImage img(kSampleWidth, kSampleHeight, QImage::Format_RGB32);
  for (int y = 0; y < kSampleHeight; ++y)
    for (int x = 0; x < kSampleWidth; ++x) img.setPixel(x, y, 0xFF000000u | sampleColour(x, y));
  return img.convertToFormat(format);
}

Bytes encoded(const QImage& img, const char* format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(img.save(&buffer, format)) << format;
  return Bytes(data.begin(), data.end());
}

struct Format {
  const char* what;
  const char* name;
  Bytes bytes;
  bool picture;            // 24 or 32 bits: opens into the surface (other depths are refused later)
  std::uint32_t (*colour)(int, int);  // the pixels it must show (0xRRGGBB); null for lossy coding
  bool lastByteMatters;    // the last byte is image data or an end marker (not text after it)
  const char* headerCut = kCutShort;  // the text when the first 100 bytes end inside the header
};

std::vector<Format> formats() {
  const QImage rgb = sampleImage(QImage::Format_RGB32), icon = rgb.copy(0, 0, 32, 16);
  return {
      {"BMP 24-bit", "file.bmp", encoded(sampleImage(QImage::Format_RGB888), "BMP"), true, sampleColour, true},
      {"BMP 32-bit", "file.bmp", encoded(sampleImage(QImage::Format_ARGB32), "BMP"), true, sampleColour, true},
      {"BMP bitfields", "file.bmp", bitfieldsBitmap(), true, sampleColour, true},
      {"BMP old 12-byte header", "file.bmp", os2Bitmap(), true, sampleColour, true},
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
      {"CUR", "file.bmp", cursorFromIcon(encoded(icon, "ICO")), true, sampleColour, true},
      {"ICO 32-bit without mask", "file.bmp", maskless32BitIcon(), true, sampleColour, true},
      {"GIF", "file.bmp", gifFile(kSampleWidth, kSampleHeight, kSampleWidth * kSampleHeight), true, gifColour, true},
      {"PNG", "file.bmp", encoded(rgb, "PNG"), true, sampleColour, true},
      {"JPEG", "file.bmp", encoded(rgb, "JPG"), true, nullptr, true},
      {"JPEG with fill bytes", "file.bmp", withFillBytes(encoded(rgb, "JPG")), true, nullptr, true},
      {"TIFF", "file.tif", tiffDirectoryFirst(COMPRESSION_NONE), true, sampleColour, true, kNotTiff},
      {"TIFF LZW", "file.tif", tiffDirectoryFirst(COMPRESSION_LZW), true, sampleColour, true, kNotTiff},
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

  // Opens the saved file through the codec and expects the surface's pixels.
  static void expectOpensAs(const std::string& path, const platform::Surface24& image) {
    platform::Surface24 again;
    int bits = 0;
    ASSERT_TRUE(platform::codec().load(path, again, bits).ok);
    ASSERT_EQ(again.width(), image.width());
    ASSERT_EQ(again.height(), image.height());
    for (int y = 0; y < image.height(); y++)
      EXPECT_EQ(std::memcmp(again.row(y), image.row(y), 3 * static_cast<std::size_t>(image.width())), 0) << "row " << y;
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
    EXPECT_EQ(h, f.what == std::string("ICO") || f.what == std::string("CUR") ? 16 : kSampleHeight) << f.what;
    if (!f.colour) continue;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = image.row(h - 1 - y);
      for (int x = 0; x < w; ++x) {
        const std::uint32_t c = row[3 * x + 2] << 16 | row[3 * x + 1] << 8 | row[3 * x];
        ASSERT_EQ(c, f.colour(x, y)) << f.what << " at " << x << "," << y;
      }
    }
  }
}

// BMP and PPM saves hold the bytes that Qt's writers made of the same surface (the picture
// mirrored upright), and open again with the same pixels: widths with and without row padding,
// whose padding bytes in the surface are not zero, and one whose PPM rows take the SIMD form's
// 16-byte steps; both forms of the SIMD switch.
TEST_F(CodecTest, BmpAndPpmSavesHoldTheBytesOfQtsWriters) {
  struct RestoreSimd {
    bool was = useSimd;
    ~RestoreSimd() { useSimd = was; }
  } restore;
  for (bool sse : {true, false})
    for (int w : {5, 8, 1, 37})
      for (const char* format : {"bmp", "ppm"}) {
        useSimd = sse;
        SCOPED_TRACE(std::to_string(w) + " " + format + (sse ? ", SIMD" : ", plain"));
        const int h = 7;
        platform::Surface24 image;
        ASSERT_TRUE(image.create(w, h));
        for (std::size_t i = 0; i < image.byteCount(); i++) image.bits()[i] = static_cast<std::uint8_t>(i * 37 + 11);
        const std::string path = folder.file(std::string("saved.") + format);
        ASSERT_TRUE(platform::codec().save(path, image).ok);

        QImage view(image.bits(), w, h, image.stride(), QImage::Format_BGR888);
        const Bytes qt = encoded(view.mirrored(false, true), format);
        EXPECT_EQ(viqtest::readBytes(path), qt);

        expectOpensAs(path, image);
      }
}

// ICO and CUR saves are the same bytes on every run. Read by the ICO layout (a directory of one
// entry, a 40-byte information header, a 32-bit pixel array and a 1-bit AND mask whose rows are
// padded to 4 bytes, all bottom-up), every mask bit past the picture's width is zero and the
// mask marks every pixel opaque; the rest is Qt's icon of the same picture, and the file opens
// again with the surface's pixels. 37 pixels leave 27 bits of padding in each mask row.
TEST_F(CodecTest, IcoAndCurSavesAreTheSameBytesWithZeroMaskPadding) {
  auto u16 = [](const Bytes& b, std::size_t at) { return static_cast<unsigned>(b[at] | b[at + 1] << 8); };
  auto u32 = [&](const Bytes& b, std::size_t at) { return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16; };
  for (const char* name : {"saved.ico", "saved.cur"})
    for (const auto& [w, h] : {std::pair{37, 23}, std::pair{256, 3}}) {
      SCOPED_TRACE(::testing::Message() << name << " " << w << "x" << h);
      platform::Surface24 image;
      ASSERT_TRUE(image.create(w, h));
      for (std::size_t i = 0; i < image.byteCount(); i++) image.bits()[i] = static_cast<std::uint8_t>(i * 37 + 11);
      const std::string path = folder.file(name);
      ASSERT_TRUE(platform::codec().save(path, image).ok);
      const Bytes first = viqtest::readBytes(path);
      ASSERT_TRUE(platform::codec().save(path, image).ok);
      EXPECT_EQ(viqtest::readBytes(path), first) << "a second save";

      ASSERT_GE(first.size(), 22u);
      ASSERT_EQ(u16(first, 4), 1u) << "one image";
      EXPECT_EQ(first[6], w & 0xff);
      EXPECT_EQ(first[7], h & 0xff);
      const std::size_t at = u32(first, 18), pixelBytes = 4 * static_cast<std::size_t>(w) * h;
      const std::size_t maskRow = (static_cast<std::size_t>(w) + 31) / 32 * 4, mask = at + 40 + pixelBytes;
      ASSERT_EQ(u32(first, at), 40u);
      EXPECT_EQ(u32(first, at + 4), static_cast<std::uint32_t>(w));
      EXPECT_EQ(u32(first, at + 8), static_cast<std::uint32_t>(2 * h)) << "pixel rows and mask rows";
      ASSERT_EQ(u16(first, at + 14), 32u);
      ASSERT_EQ(first.size(), mask + maskRow * h);
      EXPECT_EQ(u32(first, 14), first.size() - at) << "the entry's byte count";
      for (int y = 0; y < h; y++)
        for (std::size_t bit = 0; bit < 8 * maskRow; bit++)
          ASSERT_EQ(first[mask + maskRow * y + bit / 8] >> (7 - bit % 8) & 1, 0)
              << "mask row " << y << ", bit " << bit << (bit < static_cast<std::size_t>(w) ? " (a pixel)" : " (padding)");

      Bytes qt = encoded(QImage(image.bits(), w, h, image.stride(), QImage::Format_BGR888).mirrored(false, true), "ICO");
      ASSERT_EQ(qt.size(), first.size());
      std::fill(qt.begin() + static_cast<std::ptrdiff_t>(mask), qt.end(), 0);
      EXPECT_EQ(first, qt) << "Qt's icon with its mask zeroed";

      expectOpensAs(path, image);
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
  for (const OverclaimingFile& f : overclaimingFiles()) expectRefused(f.bytes, f.tooLarge ? kTooLarge : kCutShort, f.what);
}

// The colour of the smooth picture coded below at x, y (0xRRGGBB, y from the top).
std::uint32_t smoothColour(int x, int y) { return (4u * y) << 16 | 90u << 8 | (3u * x); }

// Every form of JPEG that writers make opens; with one scan cut in the middle and the end-of-image
// marker after the cut, its segments are whole but its picture is not, and it is refused (Qt's
// reader would leave the missing rows grey).
TEST_F(CodecTest, JpegScansCutShortBeforeTheEndMarkerAreRefused) {
  constexpr int w = 64, h = 48;
  for (const JpegForm& form : jpegForms()) {
    const JpegBytes whole = encodeJpeg(w, h, smoothColour, 95, form);
    platform::Surface24 image;
    int bits = 0;
    const platform::CodecStatus status = load(whole, image, bits);
    ASSERT_TRUE(status.ok) << form.what << ": " << status.text;
    ASSERT_EQ(image.width(), w) << form.what;
    ASSERT_EQ(image.height(), h) << form.what;
    const std::uint8_t* bottomRight = image.row(0) + 3 * (w - 1);
    EXPECT_NEAR(bottomRight[2], smoothColour(w - 1, h - 1) >> 16, 8) << form.what;
    EXPECT_NEAR(bottomRight[0], smoothColour(w - 1, h - 1) & 0xFF, 8) << form.what;
    expectRefused(scanCutWithEnd(whole), kCutShort, std::string(form.what) + ", scan cut short");
  }
}

// The open command shows the codec's refusal in its failure text and keeps no picture; a .jpg
// file that the JPEG reader refuses goes to the codec, which refuses it too, before a picture of
// the size its header claims is made (the allocation limits would show another text).
TEST_F(CodecTest, TheOpenCommandShowsTheRefusal) {
  const Bytes whole = encoded(sampleImage(QImage::Format_RGB888), "BMP");
  const JpegBytes jpeg = encodeJpeg(16, 16, smoothColour, 75);
  const struct {
    const char* name;
    Bytes bytes;
    const char* text;
  } cases[] = {
      {"cut.bmp", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)), kCutShort},
      {"scan-cut.jpg", scanCutWithEnd(encodeJpeg(64, 48, smoothColour, 95)), kCutShort},
      {"claims-16642x1799.jpg", withFrameSize(jpeg, 16642, 1799), kTooLarge},
  };
  theSettings = settings();
  for (const auto& c : cases) {
    const std::string path = folder.file(c.name);
    viqtest::writeBytes(path, c.bytes);
    platform::testing::ScriptedUi ui;
    ui.expectMessage(std::string("Load image failed:\n80004005 - ") + c.text);
    CImageWnd w;
    EXPECT_TRUE(w.OpenImageFile(path, 0, 1)) << c.name;
    EXPECT_TRUE(w.m_topDisplay->isNull()) << c.name;
    EXPECT_EQ(w.m_top->count, 0) << c.name;
    EXPECT_TRUE(ui.done()) << c.name;
  }
}

// Icons and cursors hold at most 256 x 256 pixels, where Qt's writer would shrink a larger picture
// and report success: Save As refuses such a picture with the save-failure message naming the
// limit and leaves the file there as it was; a picture within it is saved at its size.
TEST_F(CodecTest, IcoAndCurSavesRefusePicturesLargerThan256Pixels) {
  const struct {
    const char* name;
    int width, height;
    bool saved;
  } cases[] = {
      {"out.ico", 256, 256, true}, {"out.cur", 256, 256, true},   {"out.ico", 257, 10, false},
      {"out.cur", 10, 257, false}, {"out.ico", 800, 600, false},
  };
  theSettings = settings();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " " << c.width << "x" << c.height);
    platform::Surface24 picture;
    ASSERT_TRUE(picture.create(c.width, c.height));
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        std::uint8_t* p = picture.row(y) + 3 * x;
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[2] = 200;
      }
    const std::string in = folder.file("in.bmp"), out = folder.file(c.name);
    ASSERT_TRUE(platform::codec().save(in, picture).ok);
    const Bytes earlier = {'o', 'l', 'd'};
    viqtest::writeBytes(out, earlier);
    platform::testing::ScriptedUi ui;
    CImageWnd w;
    ASSERT_FALSE(w.OpenImageFile(in, 0, 1));
    if (!c.saved) ui.expectMessage("Save image failed:\n80004005 - ICO and CUR images can be at most 256 x 256 pixels.");
    EXPECT_EQ(w.SaveImageFile(out, 0), !c.saved);
    EXPECT_TRUE(ui.done());
    if (!c.saved) {
      EXPECT_EQ(viqtest::readBytes(out), earlier);
      continue;
    }
    platform::Surface24 again;
    int bits = 0;
    ASSERT_TRUE(platform::codec().load(out, again, bits).ok);
    EXPECT_EQ(again.width(), c.width);
    EXPECT_EQ(again.height(), c.height);
    EXPECT_EQ(again.row(3)[3 * 5 + 1], 3);  // the picture's own pixels, not a shrunk copy
  }
}

}  // namespace
