/*
 * Checks the TIFF writer and the two readers, one filling a float layer and one a BGR display
 * image, against each other and against files made directly with libtiff. The readers accept
 * different layouts, so the case tables state for each reader whether it takes the file. Writer
 * and readers return true on failure. File rows run from the top while layers and display blocks
 * start at the bottom, which is why the row index is turned round in the comparisons.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/bitmap24.h"
#include "image/imagefiles.h"
#include "image/layer.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::readBytes;
using viqtest::TempProgramFolder;
using viqtest::writeBytes;

// 41 and 256 have no common factor, so a plane repeats a value only after 256 samples.
layer rampLayer(int w, int h, unsigned code) {
  layer L(w, h, code);
  for (int i = 0; i < L.channels; i++)
    for (int k = 0; k < L.count; k++) L.planes[i].x[k] = static_cast<float>((41 * k + 70 * i) % 256) + 0.25f;
  return L;
}

// A display image made by the test: the block and how often it was made.
struct Display {
  std::vector<std::uint8_t> block;
  int made = 0, w = 0, h = 0;
  // The returned function makes a zeroed block, notes the size asked for and returns the address
  // of the top row, which is the last one in memory. It holds this, so the Display must outlive it
  // and stay where it is.
  DisplayImageCreator creator() {
    return [this](int width, int height) {
      made++;
      w = width, h = height;
      block.assign(Bgr24ImageSize(width, height), 0);
      return block.data() + Bgr24Stride(width) * (height - 1);
    };
  }
};

// A TIFF in a layout our writer never makes. Rows top first, `samples` per pixel.
void writeRawTiff(const std::string& path, int w, int h, int bits, int samples, int planar, int compression) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  // Sized for all samples of a row. With separate planes one scanline needs only a part: 6 pixels
  // of 3 samples at 16 bits make 36 bytes, of which a call then uses 12.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * samples * bits / 8, 200);
  for (int s = 0; s < (planar == PLANARCONFIG_SEPARATE ? samples : 1); s++)
    for (int r = 0; r < h; r++) TIFFWriteScanline(t, row.data(), r, static_cast<std::uint16_t>(s));
  TIFFClose(t);
}

TEST(Tiff, LayersRoundTripAt8_16And32Bits) {
  TempProgramFolder folder;
  std::string path = folder.file("t.tif");
  layer L = rampLayer(5, 3, kSpaceRgb | 7);
  L.planes[0].x[0] = 255;
  // 32-bit files hold the floats themselves, which must come back exactly. At 16 bits a value is
  // stored as v * 257 in whole numbers, so up to 1/257 may be lost.
  for (int bits : {16, 32}) {
    ASSERT_FALSE(WriteTiffImage(L, path, bits));
    layer R;
    ASSERT_FALSE(ReadTiffImage(R, path)) << bits;
    ASSERT_EQ(R.width, 5);
    EXPECT_EQ(R.planes[0].x[0], 255.0f);  // 65535 reads as 255
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < 15; k++)
        EXPECT_NEAR(R.planes[i].x[k], L.planes[i].x[k], bits == 32 ? 0.0f : 1 / 257.0f) << bits;
  }
  // 8 bits: the float layer reader refuses it, the bitmap reader takes it (and 16 and 32).
  ASSERT_FALSE(WriteTiffImage(L, path, 8));
  layer R;
  EXPECT_TRUE(ReadTiffImage(R, path));
  EXPECT_EQ(R.width, 0);
  for (int bits : {8, 16, 32}) {
    ASSERT_FALSE(WriteTiffImage(L, path, bits));
    Display d;
    ASSERT_FALSE(ReadTiffBitmap(d.creator(), path)) << bits;
    bitmap24 b(d.block.data() + Bgr24Stride(5) * 2, 5, 3);
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 5; x++) {
        int k = x + 5 * y;
        float v = L.planes[0].x[k];
        // The two ways differ for bright values: 205.25 * 257 is 52749, whose high byte is 206,
        // while rounding 205.25 gives 205.
        int expected = bits == 16 ? static_cast<int>(v * 257) >> 8 : static_cast<int>(v + 0.5f);  // 16: high byte
        EXPECT_EQ(b.rows[y][3 * x + 2], expected) << bits << " at " << x << "," << y;
      }
  }
}

TEST(Tiff, FileRowsAreTopFirstAndTheLayerKeepsItsSpace) {
  TempProgramFolder folder;
  std::string path = folder.file("o.tif");
  layer L(1, 2, kSpaceRgb | 7);
  L.planes[1].x[1] = 100;  // top row green
  ASSERT_FALSE(WriteTiffImage(L, path, 8));
  TIFF* t = TIFFOpen(path.c_str(), "r");
  std::uint16_t photometric = 0, orientation = 0, compression = 0;
  std::uint32_t rowsPerStrip = 0;
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
  EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
  EXPECT_EQ(compression, COMPRESSION_NONE);
  EXPECT_EQ(rowsPerStrip, 1u);
  std::uint8_t row[3];
  // The first scanline of the file has to be the layer's second row, x[1].
  TIFFReadScanline(t, row, 0, 0);
  EXPECT_EQ(row[1], 100);
  TIFFClose(t);

  layer Y = rampLayer(4, 4, kSpaceRgb | 7);
  Y.toColorSpace(kSpaceYcbcr | 7);
  ASSERT_FALSE(WriteTiffImage(Y, path, 32));
  // The size comes from the file, but the colour space and the low flag bits stay those of the
  // target: the RGB samples are converted to YCbCr on reading. The tolerance below covers both
  // conversions.
  layer R(2, 2, kSpaceYcbcr | 2);
  ASSERT_FALSE(ReadTiffImage(R, path));
  EXPECT_EQ(R.flags, kSpaceYcbcr | 2u);
  for (int k = 0; k < 16; k++) EXPECT_NEAR(R.planes[1].x[k], Y.planes[1].x[k], 0.02f);  // through RGB and back
}

// Sample c of pixel (x, y) of the files below, spread over the whole range of `bits`.
std::uint32_t sampleAt(int x, int y, int c, int bits) {
  // Mixes the position in 64 bits and takes bits 16 to 31, or the low 32. The file writer and the
  // checks both call this, so no copy of the picture is kept, and a swapped row, column or plane
  // gives other numbers.
  const std::uint64_t v = (static_cast<std::uint64_t>(x) * 7919 + y * 104729 + c * 15485863 + 12345) * 2654435761u;
  return static_cast<std::uint32_t>(bits == 16 ? (v >> 16) & 0xffff : v & 0xffffffff);
}

// A w x h RGB TIFF of the samples above, in strips of `rowsPerStrip` rows or tiles of 16 x 16.
void writeLayoutTiff(const std::string& path, int w, int h, int bits, int format, int planar, bool tiled,
                     int rowsPerStrip, int compression) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // A block is one strip or one tile. Strips have the full width; a 37 x 21 picture takes three
  // tiles across and two down, the last ones with only 5 columns or rows in use.
  const int bw = tiled ? 16 : w, bh = tiled ? 16 : rowsPerStrip;
  if (tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, bw);
    TIFFSetField(t, TIFFTAG_TILELENGTH, bh);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  }
  const bool separate = planar == PLANARCONFIG_SEPARATE;
  // With separate planes a block holds one sample per pixel and the outer loop runs over the
  // planes; otherwise one pass writes the three samples side by side.
  const int perPixel = separate ? 1 : 3, bytes = bits / 8;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(bw) * bh * perPixel * bytes);
  for (int s = 0; s < (separate ? 3 : 1); s++)
    for (int y0 = 0; y0 < h; y0 += bh)
      for (int x0 = 0; x0 < w; x0 += bw) {
        // Edge tiles are filled only in part; clearing keeps the samples of the tile before out of
        // the rest.
        std::fill(block.begin(), block.end(), 0);
        for (int y = y0; y < std::min(h, y0 + bh); y++)
          for (int x = x0; x < std::min(w, x0 + bw); x++)
            for (int c = 0; c < perPixel; c++) {
              const std::uint32_t v = sampleAt(x, y, separate ? s : c, bits);
              // The row step is the block's width, not the picture's. In the tile at x0 = 16, y0 =
              // 0, pixel (20, 2) with three 16-bit samples starts at (2 * 16 + 4) * 3 * 2 = 216.
              std::uint8_t* at = block.data() + ((static_cast<std::size_t>(y - y0) * bw + (x - x0)) * perPixel + c) * bytes;
              if (bits == 16) {
                const std::uint16_t v16 = static_cast<std::uint16_t>(v);
                std::memcpy(at, &v16, 2);
              } else if (format == SAMPLEFORMAT_IEEEFP) {
                const float f = static_cast<float>(v % 1000) / 4;
                std::memcpy(at, &f, 4);
              } else {
                std::memcpy(at, &v, 4);
              }
            }
        // The last strip has only its real length: 21 rows in strips of 5 leave one row, which for
        // a separate 16-bit plane is 37 * 2 = 74 bytes.
        const tmsize_t n = static_cast<tmsize_t>(tiled ? block.size() : static_cast<std::size_t>(w) *
                                                                          std::min(bh, h - y0) * perPixel * bytes);
        if (tiled)
          TIFFWriteTile(t, block.data(), x0, y0, 0, static_cast<std::uint16_t>(s));
        else
          TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y0, static_cast<std::uint16_t>(s)), block.data(), n);
      }
  TIFFClose(t);
}

// 16- and 32-bit files of every layout keep their precision; 32-bit unsigned samples scale as
// 16-bit ones do (the largest is 255), floats are taken as they are, other sample kinds are
// refused.
TEST(Tiff, SamplesOfEveryLayoutAndKindAreReadAsTheyAre) {
  TempProgramFolder folder;
  const std::string path = folder.file("l.tif");
  const int w = 37, h = 21;
  struct Case {
    int bits, format, planar;
    bool tiled;
    int rowsPerStrip, compression;
    bool image, bitmap;  // read by ReadTiffImage, by ReadTiffBitmap
  } cases[] = {
      {16, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, true, 0, COMPRESSION_LZW, true, false},
      {16, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE, false, 5, COMPRESSION_LZW, true, false},
      {16, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE, true, 0, COMPRESSION_NONE, true, false},
      {32, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, false, 4, COMPRESSION_NONE, true, true},
      {32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_SEPARATE, true, 0, COMPRESSION_ADOBE_DEFLATE, true, false},
      {32, SAMPLEFORMAT_INT, PLANARCONFIG_CONTIG, false, 4, COMPRESSION_NONE, false, false},
      {16, SAMPLEFORMAT_INT, PLANARCONFIG_CONTIG, false, 4, COMPRESSION_NONE, false, false},
      {16, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, false, 4, COMPRESSION_NONE, false, false},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.bits) + "/" + std::to_string(c.format) + "/" + std::to_string(c.planar) +
                             (c.tiled ? " tiled" : " strips");
    writeLayoutTiff(path, w, h, c.bits, c.format, c.planar, c.tiled, c.rowsPerStrip, c.compression);
    layer L(2, 2, kSpaceRgb | 7);
    ASSERT_EQ(ReadTiffImage(L, path), !c.image) << name;
    Display d;
    ASSERT_EQ(ReadTiffBitmap(d.creator(), path), !c.bitmap) << name;
    if (c.image) {
      ASSERT_EQ(L.width, w);
      ASSERT_EQ(L.height, h);
    }
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int p = 0; p < 3; p++) {
          const std::uint32_t v = sampleAt(x, y, p, c.bits);
          // 65535 / 257 and 4294967295 / 16843009 are both 255, so the two integer depths span the
          // same range.
          const double expected = c.format == SAMPLEFORMAT_IEEEFP ? (v % 1000) / 4.0 : c.bits == 16 ? v / 257.0 : v / 16843009.0;
          if (c.image)
            ASSERT_NEAR(L.planes[p].x[(h - 1 - y) * w + x], expected, 1e-5 * expected) << name << " at " << x << "," << y;
          // The shift by 24 suits 32-bit samples, the only ones marked for the bitmap reader in
          // this table; a 16-bit case would need a shift by 8. The index 2 - p turns R, G, B into
          // B, G, R.
          if (c.bitmap)  // the high byte, as for 16 bits
            ASSERT_EQ(d.block[Bgr24Stride(w) * (h - 1 - y) + 3 * x + 2 - p], v >> 24) << name << " at " << x << "," << y;
        }
  }
}

TEST(Tiff, UnsupportedAndBadFilesAreRefused) {
  TempProgramFolder folder;
  const std::string path = folder.file("b.tif");
  struct Layout {
    int bits, samples, planar, compression;
    bool image, bitmap;  // accepted by ReadTiffImage, ReadTiffBitmap
  } layouts[] = {
      {16, 4, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, false},
      {16, 1, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, false},
      {16, 3, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, true, false},
      {16, 3, PLANARCONFIG_CONTIG, COMPRESSION_LZW, true, false},
      {8, 3, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, true},
  };
  for (const Layout& l : layouts) {
    writeRawTiff(path, 6, 4, l.bits, l.samples, l.planar, l.compression);
    layer L;
    Display d;
    EXPECT_EQ(ReadTiffImage(L, path), !l.image) << l.samples << " " << l.planar << " " << l.compression;
    EXPECT_EQ(ReadTiffBitmap(d.creator(), path), !l.bitmap) << l.samples << " " << l.planar;
    // An unsupported layout has to be refused before the display image is asked for, so the
    // creator must not have been called.
    if (!l.bitmap) {
      EXPECT_EQ(d.made, 0);
    }
  }

  layer src = rampLayer(40, 30, kSpaceRgb | 7);
  ASSERT_FALSE(WriteTiffImage(src, path, 16));
  const std::vector<unsigned char> good = readBytes(path);
  auto cut = [&](std::size_t n) { return std::vector<unsigned char>(good.begin(), good.begin() + n); };
  // The directory follows the pixel data: find ImageWidth (256) and ImageLength (257) entries.
  auto withSize = [&](std::uint32_t w, std::uint32_t h) {
    std::vector<unsigned char> b = good;
    // Bytes 4 to 7 give the offset of the directory: a 16-bit count, then entries of 12 bytes with
    // the tag at 0, the type at 2 and the value at 8. They are copied in the machine's own byte
    // order, which libtiff uses for new files by default.
    std::uint32_t dir;
    std::memcpy(&dir, b.data() + 4, 4);
    std::uint16_t n;
    std::memcpy(&n, b.data() + dir, 2);
    for (int e = 0; e < n; e++) {
      unsigned char* entry = b.data() + dir + 2 + 12 * e;
      std::uint16_t tag, type;
      std::memcpy(&tag, entry, 2);
      std::memcpy(&type, entry + 2, 2);
      std::uint32_t v = tag == 256 ? w : h;
      if (tag == 256 || tag == 257) {
        // A SHORT entry takes only the low 16 bits, so a width of 100000 becomes 34464 there,
        // still far more than the pixel data holds.
        if (type == TIFF_SHORT) {
          std::uint16_t s = static_cast<std::uint16_t>(v);
          std::memcpy(entry + 8, &s, 2);
        } else {
          std::memcpy(entry + 8, &v, 4);
        }
      }
    }
    return b;
  };
  std::vector<unsigned char> signature = good;
  signature[0] = 'X';
  // The cuts leave nothing, half of the 8-byte header, the header alone, pixels without their
  // directory, and a file ten bytes short.
  const std::vector<std::vector<unsigned char>> bad = {
      {}, cut(4), cut(8), cut(good.size() / 2), cut(good.size() - 10), signature,
      withSize(0, 30), withSize(40, 0), withSize(0x7fffffff, 30), withSize(65535, 65535), withSize(100000, 100000),
  };
  for (std::size_t i = 0; i < bad.size(); i++) {
    writeBytes(path, bad[i]);
    layer L = rampLayer(2, 2, kSpaceRgb | 7);
    Display d;
    EXPECT_TRUE(ReadTiffImage(L, path)) << "case " << i;
    EXPECT_TRUE(ReadTiffBitmap(d.creator(), path)) << "case " << i;
    // A damaged file may get as far as asking for a display image, but not for one with more
    // pixels than the real 40 x 30, so a false size has to be caught before the creator is called.
    EXPECT_LE(static_cast<long long>(d.w) * d.h, 40 * 30) << "case " << i;
  }
  EXPECT_TRUE(WriteTiffImage(src, folder.file("none/x.tif"), 8));
}

}  // namespace
