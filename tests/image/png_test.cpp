/*
 * Checks the PNG writer and reader against each other and against libpng used directly. Most tests
 * build a small layer from a formula, save it with WritePngImage into a temporary folder, load it
 * with ReadPngImage and compare planes, flags and the fields of imagefileinfo. Where a round trip
 * could not show a mistake, or the writer has no such layout, libpng itself reads or writes the
 * file. Failures are provoked by bad arguments, size limits, a tiny disk and damaged bytes, and
 * are judged by the exact message and by what is left in the file or the layer.
 */
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/imagefiles.h"
#include "image/layer.h"
#include "platform/core/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/namespaces.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::readBytes;
using viqtest::TempProgramFolder;
using viqtest::writeBytes;

// Fills the planes with whole numbers from 0 to 255, which 8 bits store exactly. As 37 is odd, a
// plane repeats no value within 256 samples, and the 60 per plane sets the channels apart: plane 0
// starts 0, 37, 74 and plane 1 starts 60, 97, 134. A swapped channel or shifted pixel therefore
// shows up.
layer rampLayer(int w, int h, unsigned code) {
  layer L(w, h, code);
  for (int i = 0; i < L.channels; i++)
    for (int k = 0; k < L.count; k++) L.planes[i].x[k] = static_cast<float>((37 * k + 60 * i) % 256);
  return L;
}

// Row 0 is the bottom of the picture, so in a layer two rows high the top left sample is at (0,
// 1).
float at(const layer& L, int plane, int x, int y) { return L.planes[plane].x[x + y * L.width]; }

// A PNG written by libpng directly, for the layouts our writer never makes. Rows top first.
void writeRawPng(const std::string& path, int w, int h, int depth, int type, bool interlaced,
                 const std::vector<std::vector<std::uint8_t>>& rows, const std::vector<png_color>& palette = {},
                 const std::vector<png_byte>& trns = {}) {
  // The rows are handed over as the file packs them: two pixels to a byte at depth 4, eight at
  // depth 1, and the high byte first at depth 16.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency must be set before png_write_info, which writes their chunks ahead of
  // the pixels.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  png_write_info(png, info);
  // Seven passes for Adam7, else one. Each pass needs the whole picture again, as libpng picks
  // that pass's pixels out of the full rows.
  int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; p++)
    for (const auto& r : rows) png_write_row(png, r.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

TEST(Png, WriterRefusesBadArgumentsBeforeTouchingTheFile) {
  TempProgramFolder folder;
  layer L = rampLayer(2, 2, kSpaceRgb | 7);
  EXPECT_STREQ(WritePngImage(L, folder.file("a.png"), 12, 6), "Bit Depth Must be 8 or 16!");
  EXPECT_STREQ(WritePngImage(L, folder.file("a.png"), 8, 10), "Compression Must be Between 0 and 9!");
  EXPECT_STREQ(WritePngImage(L, folder.file("a.png"), 8, -1), "Compression Must be Between 0 and 9!");
  EXPECT_FALSE(platform::fileExists(folder.file("a.png")));
  // The arguments are good this time, so the call gets as far as opening the file; the folder
  // "none" does not exist, which gives ENOENT.
  EXPECT_EQ(std::string(WritePngImage(L, folder.file("none/a.png"), 8, 6)),
            std::string("Problem Opening File! ") + std::strerror(ENOENT) + ".");
}

// A disk that fills up: the write's failure and the system's reason, whether libpng meets it
// while writing rows (a large file) or the last flush does (a small one). The old file stays.
TEST(Png, AFailedWriteTellsTheSystemsReason) {
  TempProgramFolder folder;
  const std::string path = folder.file("a.png");
  // Stored rows through libpng at level 0; compressed pieces at the others.
  for (int level : {0, 6})
    for (int side : {4, 200}) {
      layer L(side, side, kSpaceRgb | 7);
      // 7919 is 239 modulo 256, so each sample is 17 below its left neighbour, modulo 256.
      // Filtered, such rows are almost constant and deflate to very little, which is why the limit
      // for the large picture at level 6 is so much lower than at level 0, where 120000 bytes of
      // samples are stored.
      for (int i = 0; i < 3; i++)
        for (int k = 0; k < L.count; k++) L.planes[i].x[k] = static_cast<float>((k * 7919 + i * 104729) % 256);
      writeBytes(path, {'o', 'l', 'd'});
      const char* message;
      {
        // Even the 4 x 4 picture exceeds 50 bytes: signature, IHDR and IEND alone take 45, and the
        // IDAT chunk adds 12 before its data. The inner block ends the limit's lifetime before the
        // checks and before the next round writes its old file.
        viqtest::FileSizeLimit disk(side == 4 ? 50 : level == 0 ? 5000 : 300);
        message = WritePngImage(L, path, 8, level);
      }
      EXPECT_STREQ(message, "Unspecified Problem! File too large.") << side << " at level " << level;
      EXPECT_EQ(readBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'})) << side << " at level " << level;
    }
}

// A hard-linked PNG is written in place: when its own small disk cannot take the new picture,
// the message gives the disk's reason, as a direct write does, and both names keep the old bytes.
TEST(Png, AnInPlaceSaveOnAFullDiskTellsTheSystemsReason) {
  TempProgramFolder folder;
  const std::string small = folder.file("small");
  std::filesystem::create_directory(small);
  // The lambda gathers its findings as text over both levels, and an empty string means success.
  // No value at all means that the disk could not be set up, which skips the test.
  const std::optional<std::string> report = viqtest::withSmallDisk(small, 16 * 1024, [&]() -> std::string {
    // Noise, which no level compresses below the disk's size.
    layer L(200, 200, kSpaceRgb | 7);
    std::uint32_t state = 1;
    // The top byte of a linear congruential generator, whose high bits vary best. The 120000
    // samples have to go into 16 KiB.
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < L.count; k++) L.planes[i].x[k] = static_cast<float>((state = state * 1664525u + 1013904223u) >> 24);
    const std::vector<unsigned char> old{'o', 'l', 'd'};
    writeBytes(small + "/a.png", old);
    // Both names now share one file. Reading both after the save shows that the old bytes are back
    // and that neither name was left with a damaged copy.
    if (link((small + "/a.png").c_str(), (small + "/b.png").c_str()) != 0) return "no link";
    std::string r;
    for (int level : {0, 6}) {
      const char* message = WritePngImage(L, small + "/a.png", 8, level);
      // A null message means that the save succeeded, which is a failure here and is reported as
      // "saved".
      if (!message || std::strcmp(message, "Unspecified Problem! No space left on device.") != 0)
        r += "level " + std::to_string(level) + ": " + (message ? message : "saved") + "\n";
      if (readBytes(small + "/a.png") != old || readBytes(small + "/b.png") != old) r += "old bytes lost\n";
    }
    return r;
  });
  if (!report) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  EXPECT_EQ(*report, "");
}

TEST(Png, RgbAndRgbaRoundTripAt8And16Bits) {
  TempProgramFolder folder;
  struct Case {
    unsigned code;
    int depth, channels, colorType;
  } cases[] = {{kSpaceRgb | 7, 8, 3, 2}, {kSpaceRgb | 7, 16, 3, 2}, {kSpaceRgba | 15, 8, 4, 6}, {kSpaceRgba | 15, 16, 4, 6}};
  for (const Case& c : cases) {
    layer L = rampLayer(5, 3, c.code);
    L.planes[0].x[0] = 255;
    // At 8 bits 254.6 + 0.5 truncates to 255. At 16 bits 254.6 * 257 = 65432.2 is stored as 65432
    // and reads back as about 254.599.
    L.planes[1].x[0] = 254.6f;  // rounds to 255 at 8 bits; 16 bits keeps it to 1/257
    std::string path = folder.file("rt.png");
    ASSERT_EQ(WritePngImage(L, path, c.depth, 9), nullptr);
    // A default layer has no colour space to keep, so its flags after reading come from the file's
    // channels.
    layer R;
    imagefileinfo info;
    ReadPngImage(R, path, &info);
    ASSERT_EQ(info.message, nullptr);
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.height, 3);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bitsPerChannel, c.depth);
    EXPECT_EQ(info.colorType, c.colorType);
    EXPECT_EQ(R.flags, c.code);
    for (int i = 0; i < L.channels; i++)
      for (int k = 0; k < L.count; k++) {
        // The writer's own arithmetic: 8 bits round to nearest, while 16 bits multiply by 257 and
        // truncate, so that 255 becomes 65535 and reads back as exactly 255.
        float expected = c.depth == 8 ? static_cast<float>(static_cast<int>(L.planes[i].x[k] + 0.5f))
                                      : static_cast<int>(L.planes[i].x[k] * 257) / 257.0f;
        EXPECT_FLOAT_EQ(R.planes[i].x[k], expected) << c.depth << " plane " << i << " at " << k;
      }
    EXPECT_EQ(R.planes[0].x[0], 255.0f);
  }
  layer L = rampLayer(5, 3, kSpaceRgb | 7);
  ASSERT_EQ(WritePngImage(L, folder.file("d.png"), 16, 0), nullptr);
  imagefileinfo info;
  layer R;
  ReadPngImage(R, folder.file("d.png"), &info);
  EXPECT_EQ(info.text, "\nUsed FDIB to load file.\nWidth = 5, Height = 3\nNumber of Channels = 3, Bits per Channel = 16\n"
                       "Color Type = 2  (RGB), (Not Interlaced)");
}

// The row order is checked with libpng, because a writer and a reader that both had the rows
// upside down would still pass a round trip.
TEST(Png, TopRowIsWrittenFirst) {
  TempProgramFolder folder;
  layer L(1, 2, kSpaceRgb | 7);
  L.planes[0].x[1] = 200;  // top row red
  ASSERT_EQ(WritePngImage(L, folder.file("t.png"), 8, 6), nullptr);
  std::FILE* f = std::fopen(folder.file("t.png").c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_info(png, info);
  std::uint8_t row[3];
  png_read_row(png, row, nullptr);
  EXPECT_EQ(row[0], 200);  // the file's first row, in R, G, B order
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
}

// A layer that already has the file's size keeps its flags and receives the picture converted to
// its colour space; one of another size and channel count takes the file's.
TEST(Png, ColourSpaceOfTheWindowsLayerIsKept) {
  TempProgramFolder folder;
  layer L = rampLayer(4, 4, kSpaceRgb | 7);
  layer Y = L;
  Y.toColorSpace(kSpaceYcbcr | 7);
  ASSERT_EQ(WritePngImage(Y, folder.file("y.png"), 16, 6), nullptr);  // stores the RGB conversion
  layer same(4, 4, kSpaceYcbcr | 3);
  imagefileinfo info;
  ReadPngImage(same, folder.file("y.png"), &info);
  EXPECT_EQ(same.flags, kSpaceYcbcr | 3u);
  // The tolerance covers the 16-bit truncation, up to 1/257 (about 0.004) per sample, and the
  // rounding of the conversions there and back.
  for (int k = 0; k < 16; k++) EXPECT_NEAR(same.planes[0].x[k], Y.planes[0].x[k], 0.02f);
  layer rgb(3, 3, kSpaceRgba | 15);  // RGBA, other size: becomes RGB
  ReadPngImage(rgb, folder.file("y.png"), &info);
  EXPECT_EQ(rgb.flags, kSpaceRgb | 7u);
  // Sixteen samples, though the layer began as 3 x 3: reading must have resized it to 4 x 4.
  for (int k = 0; k < 16; k++) EXPECT_NEAR(rgb.planes[2].x[k], L.planes[2].x[k], 0.02f);
}

TEST(Png, GreyPaletteAndLowDepthFilesAreExpandedToRgb) {
  TempProgramFolder folder;
  std::string p = folder.file("x.png");
  struct Case {
    int depth, type;
    std::vector<std::vector<std::uint8_t>> rows;  // top first
    std::vector<png_color> palette;
    std::vector<png_byte> trns;
    unsigned code;
    // The fourth value counts only for RGBA cases, since the checks stop at the layer's channel
    // count. Traced: 16-bit grey 0x0101 is 257, which reads as 1; 1-bit 0x80 starts with a set
    // bit, which expands to 255; 4-bit 0x01 holds indices 0 and 1, so its top left is the
    // palette's first colour. In the last case index 1 takes its alpha, 9, from the transparency
    // list.
    float topLeft[4], bottomRight[4];
  } cases[] = {
      {8, PNG_COLOR_TYPE_GRAY, {{10, 20}, {30, 40}}, {}, {}, kSpaceRgb | 7, {10, 10, 10}, {40, 40, 40}},
      {16, PNG_COLOR_TYPE_GRAY, {{0xFF, 0xFF, 0, 0}, {0, 0, 0x01, 0x01}}, {}, {}, kSpaceRgb | 7, {255, 255, 255}, {1, 1, 1}},
      {1, PNG_COLOR_TYPE_GRAY, {{0x80}, {0x40}}, {}, {}, kSpaceRgb | 7, {255, 255, 255}, {255, 255, 255}},
      {8, PNG_COLOR_TYPE_GRAY_ALPHA, {{10, 1, 20, 2}, {30, 3, 40, 4}}, {}, {}, kSpaceRgba | 15, {10, 10, 10, 1}, {40, 40, 40, 4}},
      {4, PNG_COLOR_TYPE_PALETTE, {{0x01}, {0x10}}, {{1, 2, 3}, {200, 100, 50}}, {}, kSpaceRgb | 7, {1, 2, 3}, {1, 2, 3}},
      {8, PNG_COLOR_TYPE_PALETTE, {{1, 0}, {0, 1}}, {{1, 2, 3}, {200, 100, 50}}, {255, 9}, kSpaceRgba | 15, {200, 100, 50, 9}, {200, 100, 50, 9}},
  };
  for (const Case& c : cases) {
    writeRawPng(p, 2, 2, c.depth, c.type, false, c.rows, c.palette, c.trns);
    layer L;
    imagefileinfo info;
    ReadPngImage(L, p, &info);
    ASSERT_EQ(info.message, nullptr) << c.type << "/" << c.depth;
    // The type and depth reported are those stored in the file, not those of the expanded layer.
    EXPECT_EQ(info.colorType, c.type);
    EXPECT_EQ(info.bitsPerChannel, c.depth);
    EXPECT_EQ(L.flags, c.code);
    for (int i = 0; i < L.channels; i++) {
      EXPECT_FLOAT_EQ(at(L, i, 0, 1), c.topLeft[i]) << c.type << "/" << c.depth << " plane " << i;
      EXPECT_FLOAT_EQ(at(L, i, 1, 0), c.bottomRight[i]) << c.type << "/" << c.depth << " plane " << i;
    }
  }
}

TEST(Png, InterlacedFilesAreDescribedButNotRead) {
  TempProgramFolder folder;
  writeRawPng(folder.file("i.png"), 2, 2, 8, PNG_COLOR_TYPE_RGB, true, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
  layer L = rampLayer(3, 3, kSpaceHsv | 7);
  imagefileinfo info;
  ReadPngImage(L, folder.file("i.png"), &info);
  EXPECT_STREQ(info.message, "Interlaced PNG format not supported!");
  EXPECT_NE(info.text.find("(RGB), (Interlaced)"), std::string::npos);
  // The layer still has its old width, not the file's 2, so the refusal comes before any resize.
  EXPECT_EQ(L.width, 3);
}

// The file with the IHDR sizes replaced and its checksum made good again.
std::vector<unsigned char> withSize(std::vector<unsigned char> b, std::uint32_t w, std::uint32_t h) {
  // IHDR's data starts at byte 16, after the 8-byte signature, the length and the type: four bytes
  // of width, then four of height, high byte first.
  for (int k = 0; k < 4; k++) {
    b[16 + k] = static_cast<unsigned char>(w >> (24 - 8 * k));
    b[20 + k] = static_cast<unsigned char>(h >> (24 - 8 * k));
  }
  // The checksum covers the 4 bytes of the type and the 13 of data, from byte 12 to 28, and is
  // stored at 29. Were it left stale, the header would be rejected for its checksum and the sizes
  // would never be put to the test.
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17));
  for (int k = 0; k < 4; k++) b[29 + k] = static_cast<unsigned char>(crc >> (24 - 8 * k));
  return b;
}

TEST(Png, BadFilesSetAMessage) {
  TempProgramFolder folder;
  ASSERT_EQ(WritePngImage(rampLayer(40, 30, kSpaceRgb | 7), folder.file("good.png"), 8, 6), nullptr);
  const std::vector<unsigned char> good = readBytes(folder.file("good.png"));
  // The cuts leave the signature alone (8), part of IHDR (20), all of IHDR and no pixels (33),
  // half the file, and a file short of IEND's 12 bytes and the last byte of the IDAT checksum.
  auto cut = [&](std::size_t n) { return std::vector<unsigned char>(good.begin(), good.begin() + n); };
  std::vector<unsigned char> signature = good;
  signature[1] = 'Q';
  const std::vector<std::vector<unsigned char>> bad = {
      {}, cut(8), cut(20), cut(33), cut(good.size() / 2), cut(good.size() - 13), signature,
      withSize(good, 0, 30), withSize(good, 40, 0), withSize(good, 0x7fffffff, 30),
      withSize(good, 100000, 100000),  // 3*10^10 samples from a few hundred bytes
      withSize(good, 70000, 70000),    // width * height * channels beyond 32 bits
  };
  for (std::size_t i = 0; i < bad.size(); i++) {
    writeBytes(folder.file("bad.png"), bad[i]);
    layer L = rampLayer(2, 2, kSpaceRgb | 7);
    imagefileinfo info;
    ReadPngImage(L, folder.file("bad.png"), &info);
    EXPECT_STREQ(info.message, "Unspecified Problem!") << "case " << i;
    // The layer may stay 2 x 2 or take the good picture's size, 1200 samples, but a size claimed
    // by a forged header must not reach it.
    EXPECT_LE(static_cast<long long>(L.count), 40 * 30) << "case " << i;
  }
  imagefileinfo info;
  layer L;
  ReadPngImage(L, folder.file("missing.png"), &info);
  // Unlike the writer's message, the reader's carries no reason from the system.
  EXPECT_STREQ(info.message, "Problem Opening File!");
}

}  // namespace
