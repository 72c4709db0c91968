// PNG files compressed in pieces on all threads: their rows filtered as libpng filters them, the
// file no more than 0.5 % larger than libpng's own file of one stream, and every pixel read back
// the same by libpng, PIL, ImageMagick and libvips (each where it is installed).

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image/imagefiles.h"
#include "image/layer.h"
#include "image/png_idat.h"
#include "numeric/simd.h"
#include "tests/support/test_hooks.h"
#include "tests/support/threads.h"

namespace {

using Bytes = std::vector<unsigned char>;
using viqtest::readBytes;
using viqtest::TempProgramFolder;

// A picture given as samples k / 256 (k from 0 to 65280), so that both depths are exact: the
// 8-bit file holds (k + 128) / 256 (rounded), the 16-bit file k * 257 / 256 (times 257,
// truncated).
struct Picture {
  int w = 0, h = 0, channels = 3;
  std::vector<int> k;  // file order: top row first, R, G, B(, A) per pixel

  layer toLayer() const {
    layer L(w, h, channels == 4 ? kSpaceRgba | 15 : kSpaceRgb | 7);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int c = 0; c < channels; c++)
          L.planes[c].x[(h - 1 - y) * w + x] = static_cast<float>(k[(static_cast<std::size_t>(y) * w + x) * channels + c]) / 256.0f;
    return L;
  }

  // The file's rows as they should decode: samples big-endian at 16 bits.
  Bytes samples(int depth) const {
    Bytes out;
    for (int v : k) {
      if (depth == 8) {
        out.push_back(static_cast<unsigned char>((v + 128) / 256));
      } else {
        const int s = v * 257 / 256;
        out.push_back(static_cast<unsigned char>(s >> 8));
        out.push_back(static_cast<unsigned char>(s & 255));
      }
    }
    return out;
  }
};

// Smooth shading, fine grain, hard edges and a flat patch: each of the five filters wins rows.
Picture photoLike(int w, int h, int channels, unsigned seed) {
  Picture p{w, h, channels, {}};
  std::mt19937 rng(seed);
  std::normal_distribution<double> grain(0, 400);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < channels; c++) {
        double v = 30000 + 18000 * std::sin(x * 0.031 + c) * std::cos(y * 0.043) + 6000.0 * ((x / 17 + y / 13) % 3);
        if (c == 3) v = x < w / 3 ? 65280 : 20000 + 150.0 * y;
        if (y % 29 < 3 && x > w / 2) v = 65280 - 10000.0 * c;  // flat bands
        else v += grain(rng);
        p.k.push_back(std::clamp(static_cast<int>(v), 0, 65280));
      }
  return p;
}

// Samples that halve from pixel to pixel along the row and down the columns, 200, 100, 50 ... 1
// and again: the Average filter, which halves its neighbours, beats the others wherever libpng
// lets it look left or up.
Picture halving(int w, int h, int channels) {
  Picture p{w, h, channels, {}};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < channels; c++) p.k.push_back((200 >> ((x + y + c) % 8)) * 256);
  return p;
}

// Pictures that deflate very well, as users save them: all of one colour, a vertical gradient, a
// wallpaper of diagonal stripes, a screenshot (a shaded title bar, a grey side panel with menu
// entries and lines of text in a few repeated words on white), or random rows that repeat every
// `period` rows (they deflate to almost nothing, but only with the rows before them in reach).
Picture flatPicture(const std::string& kind, int w, int h, int period = 0) {
  Picture p{w, h, 3, {}};
  std::mt19937 rng(9);
  std::vector<int> noise(static_cast<std::size_t>(w) * 3 * std::max(period, 1));
  for (int& v : noise) v = static_cast<int>(rng() % 256) * 256;
  // Eight-pixel glyphs of eight rows, the bits of a word of each.
  const std::uint64_t glyphs[6] = {0x3c66666e76663c00, 0x1818381818187e00, 0x3c66060c30607e00,
                                   0x7e0c180c06663c00, 0x0c1c3c6c7e0c0c00, 0x7e607c0606663c00};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int rgb[3] = {40, 120, 200};
      if (kind == "gradient") {
        rgb[0] = 255 * y / h, rgb[1] = 128 * y / h;
      } else if (kind == "stripes") {
        const bool light = (x + y) / 24 % 2 != 0;
        rgb[0] = light ? 230 : 30, rgb[1] = light ? 200 : 60, rgb[2] = light ? 90 : 120;
      } else if (kind == "screenshot") {
        const int line = y / 16, gy = y % 16 - 4, word = x / 72 + line * 7, gx = x % 72;
        const bool ink = gy >= 0 && gy < 8 && gx < 64 &&
                         (glyphs[(word * 5 + gx / 8) % 6] >> (63 - gy * 8 - gx % 8) & 1) != 0;
        if (y < 24) rgb[0] = 30 + 60 * x / w, rgb[1] = 60, rgb[2] = 140;
        else if (x < w / 5) rgb[0] = rgb[1] = rgb[2] = ink && line % 2 == 0 ? 20 : 225;
        else rgb[0] = rgb[1] = rgb[2] = ink && word % 9 != 0 ? 0 : 255;
      }
      for (int c = 0; c < 3; c++)
        p.k.push_back(kind == "repeats" ? noise[(static_cast<std::size_t>(y % period) * w + x) * 3 + c] : rgb[c] * 256);
    }
  return p;
}

// The same rows written by libpng in one stream, with its default filters, at the level.
void writeWithLibpng(const std::string& path, const Picture& p, int depth, int level) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, p.w, p.h, depth, p.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  png_write_info(png, info);
  const Bytes rows = p.samples(depth);
  const std::size_t rowBytes = rows.size() / p.h;
  for (int y = 0; y < p.h; y++) png_write_row(png, rows.data() + rowBytes * y);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

struct Chunks {
  std::vector<std::string> types;  // in order, runs of IDAT as one
  Bytes header;                    // IHDR's data
  Bytes data;                      // the IDAT data joined
  bool crcsGood = true;
};

Chunks chunksOf(const Bytes& file) {
  Chunks c;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t n = static_cast<std::size_t>(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    const std::string type(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
    if (at + 12 + n > file.size()) break;
    const unsigned char* body = file.data() + at + 8;
    const uLong crc = crc32(crc32(0, file.data() + at + 4, 4), body, static_cast<uInt>(n));
    const unsigned char* stored = body + n;
    c.crcsGood = c.crcsGood && crc == (static_cast<uLong>(stored[0]) << 24 | stored[1] << 16 | stored[2] << 8 | stored[3]);
    if (type != "IDAT" || c.types.empty() || c.types.back() != "IDAT") c.types.push_back(type);
    if (type == "IHDR") c.header.assign(body, body + n);
    if (type == "IDAT") c.data.insert(c.data.end(), body, body + n);
    at += 12 + n;
  }
  return c;
}

// The filtered rows of a zlib stream, or nothing when it is not one whole valid stream.
Bytes inflated(const Bytes& stream, std::size_t expected) {
  Bytes out(expected + 1);
  uLongf size = static_cast<uLongf>(out.size());
  uLong used = static_cast<uLong>(stream.size());
  if (uncompress2(out.data(), &size, stream.data(), &used) != Z_OK || used != stream.size()) return {};
  out.resize(size);
  return out;
}

// What libpng decodes, in the file's order (16-bit samples big-endian).
Bytes decodeWithLibpng(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_read_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    out.resize(rowBytes * h);
    for (png_uint_32 y = 0; y < h; y++) png_read_row(png, out.data() + rowBytes * y, nullptr);
    png_read_end(png, nullptr);
  } else {
    out.clear();
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return out;
}

// Compares our file with libpng's of the same picture: the same chunks in the same order, the
// same header, valid checksums, the same filtered rows (so the same filter on every row), and
// libpng reads our file back pixel for pixel.
void expectSameRowsAsLibpng(const TempProgramFolder& folder, const Picture& p, int depth, int level,
                            const std::string& what) {
  SCOPED_TRACE(what);
  const std::string ours = folder.file("ours.png"), theirs = folder.file("libpng.png");
  ASSERT_EQ(WritePngImage(p.toLayer(), ours, depth, level), nullptr);
  writeWithLibpng(theirs, p, depth, level);
  const Chunks a = chunksOf(readBytes(ours)), b = chunksOf(readBytes(theirs));
  EXPECT_EQ(a.types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(a.types, b.types);
  EXPECT_EQ(a.header, b.header);
  EXPECT_TRUE(a.crcsGood);
  const std::size_t expected = static_cast<std::size_t>(p.h) * (1 + static_cast<std::size_t>(p.w) * p.channels * depth / 8);
  const Bytes rowsA = inflated(a.data, expected), rowsB = inflated(b.data, expected);
  ASSERT_EQ(rowsB.size(), expected);
  ASSERT_EQ(rowsA.size(), expected) << "not one valid zlib stream of the rows";
  EXPECT_TRUE(viqtest::SameBits(rowsA, rowsB));
  EXPECT_TRUE(viqtest::SameBits(decodeWithLibpng(ours), p.samples(depth))) << "libpng's reading";
}

struct PieceBytes {
  explicit PieceBytes(std::size_t n) { SetPngPieceBytes(n); }
  ~PieceBytes() { SetPngPieceBytes(0); }
};

TEST(PngPieces, RowsAreFilteredAsLibpngFiltersThem) {
  TempProgramFolder folder;
  struct Case {
    int w, h, channels, depth, level;
    bool halves;
  } cases[] = {
      {57, 41, 3, 8, 6, false}, {57, 41, 4, 8, 1, false}, {57, 41, 3, 16, 9, false}, {57, 41, 4, 16, 3, false},
      {57, 41, 3, 8, 6, true},
      // libpng keeps only the filters that look left on a picture of one row, and those that look
      // up on a picture one pixel wide.
      {40, 1, 3, 8, 6, true}, {1, 40, 4, 16, 6, true}, {1, 1, 3, 8, 6, false},
  };
  struct RestoreSimd {
    bool was = useSimd;
    ~RestoreSimd() { useSimd = was; }
  } restore;
  for (bool sse : {true, false})
    for (const Case& c : cases) {
      useSimd = sse;
      const Picture p = c.halves ? halving(c.w, c.h, c.channels) : photoLike(c.w, c.h, c.channels, 7);
      const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h) + " x " + std::to_string(c.channels) +
                               " at " + std::to_string(c.depth) + " bits, level " + std::to_string(c.level) +
                               (sse ? ", SIMD" : ", plain");
      expectSameRowsAsLibpng(folder, p, c.depth, c.level, what);
      // Cut into a piece per row, every row crossing an edge of pieces.
      PieceBytes tiny(1);
      expectSameRowsAsLibpng(folder, p, c.depth, c.level, what + ", a piece per row");
    }
}

// At every level, a photo-like picture of several pieces: the filtered rows are libpng's, and
// the file is at most 0.5 % larger than libpng's.
TEST(PngPieces, EveryLevelStaysWithinHalfAPercentOfOneStream) {
  TempProgramFolder folder;
  const Picture p = photoLike(500, 400, 3, 11);  // 600 kB of rows: three pieces
  for (int level = 1; level <= 9; level++) {
    expectSameRowsAsLibpng(folder, p, 8, level, "level " + std::to_string(level));
    const double ours = static_cast<double>(readBytes(folder.file("ours.png")).size());
    const double theirs = static_cast<double>(readBytes(folder.file("libpng.png")).size());
    EXPECT_LE(ours, theirs * 1.005) << "level " << level;
  }
}

// Pictures that deflate to a small part of their rows: at every level no more than 0.5 % larger
// than libpng's one stream (each cut between pieces costs the end of a block and the start of a
// new one, tens to hundreds of bytes on such rows; on tall narrow pictures at levels 1 to 3 a
// cut costs up to half the rest of the picture), and a picture of one pixel no larger at all
// (0.5 % of its 69 bytes is less than a byte).
TEST(PngPieces, FlatPicturesStayWithinHalfAPercentOfOneStream) {
  TempProgramFolder folder;
  struct Case {
    const char* kind;
    int w, h;
  } cases[] = {{"constant", 1000, 750}, {"stripes", 960, 720}, {"screenshot", 1280, 800}, {"constant", 90000, 20},
               {"constant", 40, 60000},  {"gradient", 40, 60000}, {"constant", 1, 1}};
  for (const Case& c : cases) {
    const Picture p = flatPicture(c.kind, c.w, c.h);
    for (int level = 1; level <= 9; level++) {
      const std::string what = std::string(c.kind) + " " + std::to_string(c.w) + " x " + std::to_string(c.h) + ", level " +
                               std::to_string(level);
      expectSameRowsAsLibpng(folder, p, 8, level, what);
      const double ours = static_cast<double>(readBytes(folder.file("ours.png")).size());
      const double theirs = static_cast<double>(readBytes(folder.file("libpng.png")).size());
      EXPECT_LE(ours, theirs * 1.005) << what;
    }
  }
}

// Random rows that repeat every 60 rows (18 KiB): libpng's one stream codes each repeat as
// matches 18 KiB back, and so must every piece from its first row on, its dictionary being the
// 32 KiB before it. Without it each piece would cost a whole period again.
TEST(PngPieces, EveryPieceFindsMatchesInTheRowsBeforeIt) {
  TempProgramFolder folder;
  const Picture p = flatPicture("repeats", 100, 2400, 60);  // 723 kB of rows: three pieces
  for (std::size_t pieceBytes : {std::size_t{0}, std::size_t{20000}}) {
    PieceBytes size(pieceBytes);
    const std::string what = pieceBytes ? "pieces of 66 rows" : "pieces of the built-in size";
    expectSameRowsAsLibpng(folder, p, 8, 9, what);
    const double ours = static_cast<double>(readBytes(folder.file("ours.png")).size());
    const double theirs = static_cast<double>(readBytes(folder.file("libpng.png")).size());
    EXPECT_LE(ours, theirs * 1.005) << what;
  }
}

TEST(PngPieces, ThreadsGiveTheBytesOfOneThread) {
  TempProgramFolder folder;
  // A photo, whose pieces stand alone, a screenshot, whose pieces are deflated again in groups,
  // and a picture of one colour, whose pieces keep only their few bytes other than zeros.
  const layer pictures[] = {photoLike(300, 200, 4, 5).toLayer(), flatPicture("screenshot", 320, 240).toLayer(),
                            flatPicture("constant", 320, 240).toLayer()};
  for (const layer& L : pictures)
    for (int level : {1, 9}) {
      // Pieces of a few rows, so that eight threads each take several.
      PieceBytes small(4000);
      const std::string what = std::to_string(L.width) + " x " + std::to_string(L.height) + ", level " + std::to_string(level);
      viqtest::ExpectThreadsKeepBits(what, [&] {
        EXPECT_EQ(WritePngImage(L, folder.file("t.png"), 16, level), nullptr);
        return readBytes(folder.file("t.png"));
      });
    }
}

// ---- Other decoders ----

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string python() {
  for (const char* p : {"/usr/bin/python3", "python3"})
    if (run(std::string(p) + " -c 'import PIL' >/dev/null 2>&1")) return p;
  return "";
}

Bytes highBytes(const Bytes& sixteen) {
  Bytes out;
  for (std::size_t i = 0; i < sixteen.size(); i += 2) out.push_back(sixteen[i]);
  return out;
}

Bytes swapPairs(Bytes b) {
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

TEST(PngPieces, EveryDecoderReadsEveryPixel) {
  TempProgramFolder folder;
  const std::string py = python();
  const bool magick = run("convert -version 2>/dev/null | grep -q ImageMagick");
  const bool vips = run("vips --version >/dev/null 2>&1");
  if (py.empty()) std::printf("PIL is not installed: its reading is not checked\n");
  if (!magick) std::printf("ImageMagick is not installed: its reading is not checked\n");
  if (!vips) std::printf("libvips is not installed: its reading is not checked\n");

  struct Case {
    const char* name;
    int w, h, channels, depth, level;
    const char* flat = nullptr;  // a flatPicture of this kind, else photo-like
    std::size_t pieceBytes = 0;  // 0: the built-in size
  } cases[] = {
      // Smaller than a piece, and several pieces (the rows of a piece take 256 KiB).
      {"rgb8-small", 61, 37, 3, 8, 9},     {"rgb8-large", 400, 300, 3, 8, 6},
      {"rgba8-small", 61, 37, 4, 8, 1},    {"rgba8-large", 300, 300, 4, 8, 9},
      {"rgb16-small", 61, 37, 3, 16, 6},   {"rgb16-large", 250, 200, 3, 16, 2},
      {"rgba16-small", 61, 37, 4, 16, 9},  {"rgba16-large", 200, 200, 4, 16, 4},
      // Pieces deflated again in groups (small pieces: several groups), and a stream of more than
      // one IDAT chunk (1 MiB each).
      {"rgb8-screenshot", 1280, 800, 3, 8, 9, "screenshot", 20000}, {"rgb16-chunks", 800, 500, 3, 16, 6},
  };
  auto picture = [](const Case& c) { return c.flat ? flatPicture(c.flat, c.w, c.h) : photoLike(c.w, c.h, c.channels, 3); };
  std::string pilScript = "from PIL import Image\nimport sys\nfor n in sys.argv[1:]:\n"
                          "    im = Image.open(n + '.png'); im.load()\n"
                          "    open(n + '.pil', 'wb').write(im.tobytes())\n";
  std::string pilFiles;
  for (const Case& c : cases) {
    const Picture p = picture(c);
    const std::string base = folder.file(c.name);
    PieceBytes size(c.pieceBytes);
    ASSERT_EQ(WritePngImage(p.toLayer(), base + ".png", c.depth, c.level), nullptr) << c.name;
    pilFiles += " " + base;
  }
  if (!py.empty()) {
    viqtest::writeBytes(folder.file("pil.py"), Bytes(pilScript.begin(), pilScript.end()));
    ASSERT_TRUE(run(py + " " + folder.file("pil.py") + pilFiles));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture p = picture(c);
    const Bytes expected = p.samples(c.depth);
    const std::string base = folder.file(c.name);
    const std::string format = c.channels == 4 ? "rgba" : "rgb";
    EXPECT_TRUE(viqtest::SameBits(decodeWithLibpng(base + ".png"), expected)) << "libpng";
    if (!py.empty()) {
      // PIL holds RGB(A) pictures at 8 bits: a 16-bit file gives the high byte of each sample.
      EXPECT_TRUE(viqtest::SameBits(readBytes(base + ".pil"), c.depth == 8 ? expected : highBytes(expected))) << "PIL";
    }
    if (magick) {
      ASSERT_TRUE(run("convert " + base + ".png -depth " + std::to_string(c.depth) + " -endian MSB " + format + ":" + base +
                      ".magick"));
      EXPECT_TRUE(viqtest::SameBits(readBytes(base + ".magick"), expected)) << "ImageMagick";
    }
    if (vips) {
      // Raw samples in the machine's order.
      ASSERT_TRUE(run("vips rawsave " + base + ".png " + base + ".vips"));
      EXPECT_TRUE(viqtest::SameBits(readBytes(base + ".vips"), c.depth == 8 ? expected : swapPairs(expected))) << "libvips";
    }
  }
}

}  // namespace
