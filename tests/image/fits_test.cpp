#include <fitsio.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/imagefiles.h"
#include "image/layer.h"
#include "tests/support/full_disk.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::readBytes;
using viqtest::TempProgramFolder;
using viqtest::writeBytes;

layer rampLayer(int w, int h, unsigned code) {
  layer L(w, h, code);
  for (int i = 0; i < L.channels; i++)
    for (int k = 0; k < L.count; k++) L.planes[i].x[k] = static_cast<float>((59 * k + 90 * i) % 255) + 0.375f;
  return L;
}

std::string textOf(const char* message) { return message ? message : "(null)"; }

TEST(Fits, EverySampleTypeRoundTrips) {
  TempProgramFolder folder;
  struct Case {
    int type;
    const char* name;
    float tolerance;
  } cases[] = {
      {BYTE_IMG, "8 bit unsigned integer", 0.5f},      {SHORT_IMG, "16 bit signed integer", 1 / 128.0f},
      {USHORT_IMG, "16 bit unsigned integer", 1 / 257.0f}, {LONG_IMG, "32 bit signed integer", 1e-4f},
      {ULONG_IMG, "32 bit unsigned integer", 1e-4f},  {LONGLONG_IMG, "64 bit signed integer", 0.5f},
      {FLOAT_IMG, "32 bit floating point", 0.0f},      {DOUBLE_IMG, "64 bit floating point", 0.0f},
  };
  layer L = rampLayer(6, 4, kSpaceRgb | 7);
  L.planes[2].x[5] = -20;  // clipped (or kept by the float type)
  for (const Case& c : cases) {
    std::string path = folder.file("f.fits");
    ASSERT_EQ(WriteFitsImage(L, path, c.type, 0), nullptr) << c.type;
    layer R;
    imagefileinfo info;
    ASSERT_EQ(ReadFitsImage(R, path, &info), nullptr) << c.type;
    EXPECT_EQ(info.message, nullptr);
    EXPECT_EQ(info.text, std::string("\nUsed FDIB to load FITS file.\nWidth = 6, Height = 4\nNumber of Channels = 3\n"
                                     "Bits Depth = ") + c.name + "\nCompression = None");
    ASSERT_EQ(R.width, 6);
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < 24; k++) {
        float expected = L.planes[i].x[k];
        if (expected < 0 && c.type != FLOAT_IMG) expected = c.type == SHORT_IMG || c.type == LONG_IMG ? -20 : 0;
        EXPECT_NEAR(R.planes[i].x[k], expected, c.tolerance + 1e-5f * std::fabs(expected)) << c.name << " plane " << i;
      }
  }
}

TEST(Fits, ColourSpacesTheFirstRowAndCompression) {
  TempProgramFolder folder;
  layer Y = rampLayer(5, 3, kSpaceRgb | 7);
  layer rgb = Y;
  Y.toColorSpace(kSpaceYcbcr | 7);
  std::string path = folder.file("c.fits");
  ASSERT_EQ(WriteFitsImage(Y, path, FLOAT_IMG, 2), nullptr);  // the RGB values, GZIP tiles
  layer R;
  imagefileinfo info;
  ASSERT_EQ(ReadFitsImage(R, path, &info), nullptr);
  EXPECT_NE(info.text.find("Compression = GZIP"), std::string::npos) << info.text;
  for (int k = 0; k < 15; k++) EXPECT_NEAR(R.planes[0].x[k], rgb.planes[0].x[k], 0.01f);

  ASSERT_EQ(WriteFitsImage(rgb, path, SHORT_IMG, 3), nullptr);
  ASSERT_EQ(ReadFitsImage(R, path, &info), nullptr);
  EXPECT_NE(info.text.find("Compression = Rice"), std::string::npos) << info.text;

  // The first row of each plane is the picture's bottom row.
  ASSERT_EQ(WriteFitsImage(rgb, path, FLOAT_IMG, 0), nullptr);
  fitsfile* f = nullptr;
  int status = 0;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  float first[5];
  fits_read_img(f, TFLOAT, 1 + 2 * 15, 5, nullptr, first, nullptr, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  for (int x = 0; x < 5; x++) EXPECT_EQ(first[x], rgb.planes[2].x[x]);
}

// A FITS image made by CFITSIO directly, of any axes.
void writeRawFits(const std::string& path, int bitpix, std::vector<long> axes) {
  std::remove(path.c_str());
  fitsfile* f = nullptr;
  int status = 0;
  fits_create_file(&f, path.c_str(), &status);
  fits_create_img(f, bitpix, static_cast<int>(axes.size()), axes.data(), &status);
  long n = 1;
  for (long a : axes) n *= a;
  std::vector<float> v(static_cast<std::size_t>(n), 7);
  fits_write_img(f, TFLOAT, 1, n, v.data(), &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

// The file with the value of one header card replaced (right-aligned at column 30).
std::vector<unsigned char> withCard(std::vector<unsigned char> b, const char* key, long long value) {
  char card[81];
  std::snprintf(card, sizeof card, "%-8s= %20lld", key, value);
  for (std::size_t i = 0; i + 80 <= 2880; i += 80)
    if (std::memcmp(b.data() + i, key, std::strlen(key)) == 0 && b[i + std::strlen(key)] == ' ') {
      std::memcpy(b.data() + i, card, 30);
      return b;
    }
  ADD_FAILURE() << key;
  return b;
}

TEST(Fits, UnsupportedLayoutsAndBadFilesAreRefused) {
  TempProgramFolder folder;
  std::string path = folder.file("b.fits");
  const std::string axesText = "Problem getting axes, status code = 213";
  writeRawFits(path, SHORT_IMG, {4, 3});  // a grey image: two axes
  layer L = rampLayer(2, 2, kSpaceRgb | 7);
  imagefileinfo info;
  EXPECT_EQ(textOf(ReadFitsImage(L, path, &info)), axesText);
  EXPECT_EQ(textOf(info.message), axesText);
  EXPECT_EQ(L.width, 2);
  writeRawFits(path, SHORT_IMG, {4, 3, 1});
  EXPECT_EQ(textOf(ReadFitsImage(L, path, &info)), axesText);

  ASSERT_EQ(WriteFitsImage(rampLayer(8, 6, kSpaceRgb | 7), path, SHORT_IMG, 0), nullptr);
  const std::vector<unsigned char> good = readBytes(path);
  auto cut = [&](std::size_t n) { return std::vector<unsigned char>(good.begin(), good.begin() + n); };
  std::vector<unsigned char> signature = good;
  signature[0] = 'X';
  struct Bad {
    std::vector<unsigned char> bytes;
    const char* prefix;
  } bad[] = {
      {{}, "Problem opening file, status code = "},
      {cut(100), "Problem opening file, status code = "},
      {signature, "Problem opening file, status code = "},
      {cut(2880), axesText.c_str()},                      // header without its data
      {cut(2880 + 100), axesText.c_str()},
      {withCard(good, "NAXIS1", 0), axesText.c_str()},
      {withCard(good, "NAXIS2", 2147483647), axesText.c_str()},
      {withCard(withCard(good, "NAXIS1", 70000), "NAXIS2", 70000), axesText.c_str()},
      {withCard(withCard(good, "NAXIS1", 1LL << 33), "NAXIS2", 1LL << 31), axesText.c_str()},  // w * h wraps to 0
      {withCard(good, "BITPIX", 12), "Problem"},
  };
  for (const Bad& b : bad) {
    writeBytes(path, b.bytes);
    layer K = rampLayer(2, 2, kSpaceRgb | 7);
    const char* text = ReadFitsImage(K, path, &info);
    EXPECT_EQ(textOf(text).rfind(b.prefix, 0), 0u) << textOf(text);
    EXPECT_EQ(K.width, 2);
  }
}

TEST(Fits, CompressedImagesWithBadTileSizesAreRefusedBeforeCfitsioDividesByThem) {
  TempProgramFolder folder;
  std::string path = folder.file("z.fits");
  ASSERT_EQ(WriteFitsImage(rampLayer(7, 5, kSpaceRgb | 7), path, FLOAT_IMG, 2), nullptr);
  std::vector<unsigned char> bytes = readBytes(path);
  std::string text(bytes.begin(), bytes.end());
  std::size_t at = text.find("ZTILE1  =");
  ASSERT_NE(at, std::string::npos);
  for (const char* value : {"                   0", "             0     7", "                  -7"}) {
    std::memcpy(bytes.data() + at + 10, value, 20);
    writeBytes(path, bytes);
    layer L = rampLayer(2, 2, kSpaceRgb | 7);
    imagefileinfo info;
    EXPECT_EQ(textOf(ReadFitsImage(L, path, &info)), "Problem opening file, status code = 209") << value;
    EXPECT_EQ(L.width, 2);
  }
}

// CFITSIO formats a value it cannot convert into a message field of fixed size: a damaged value
// of a compression keyword used to overrun it (and abort the program).
TEST(Fits, DamagedKeywordValuesAreRefusedBeforeCfitsioConvertsThem) {
  TempProgramFolder folder;
  std::string path = folder.file("v.fits");
  ASSERT_EQ(WriteFitsImage(rampLayer(7, 5, kSpaceRgb | 7), path, SHORT_IMG, 3), nullptr);  // Rice tiles
  const std::vector<unsigned char> good = readBytes(path);
  const std::string text(good.begin(), good.end());
  struct Edit {
    const char* key;
    std::string value;  // columns 11 to 80 of the card
  };
  const std::vector<Edit> cases[] = {
      {{"ZVAL2   = ", "(2"}},
      {{"ZVAL2   = ", "(2" + std::string(68, '2')}},
      {{"ZVAL2   = ", "(2, 3"}},
      {{"ZVAL2   = ", "2)"}},
      {{"ZVAL1   = ", "32 32"}},
      {{"ZVAL1   = ", "3.2.1"}},
      {{"ZBITPIX = ", "16" + std::string(68, 'x')}},
      {{"ZCMPTYPE= ", "'RICE_1"}},
      // a table too large to step over still has the rest of its header checked
      {{"NAXIS1  = ", "1099511627776"}, {"NAXIS2  = ", "2048"}, {"ZVAL2   = ", "(2"}},
  };
  for (const std::vector<Edit>& edits : cases) {
    std::vector<unsigned char> bytes = good;
    std::string what;
    for (const Edit& e : edits) {
      const std::size_t at = text.find(e.key, text.find("XTENSION"));
      ASSERT_NE(at, std::string::npos) << e.key;
      const std::string value = (e.value + std::string(70, ' ')).substr(0, 70);
      std::memcpy(bytes.data() + at + 10, value.data(), 70);
      what += std::string(e.key) + e.value + " ";
    }
    writeBytes(path, bytes);
    layer L = rampLayer(2, 2, kSpaceRgb | 7);
    imagefileinfo info;
    EXPECT_EQ(textOf(ReadFitsImage(L, path, &info)), "Problem opening file, status code = 409") << what;
    EXPECT_EQ(L.width, 2);
  }
}

// CFITSIO copies a column name with its closing zero into 70 bytes: an unquoted name filling all
// 70 columns of its card used to overrun them (and abort the program).
TEST(Fits, ColumnNamesThatWouldOverrunCfitsioAreRefused) {
  TempProgramFolder folder;
  std::string path = folder.file("n.fits");
  ASSERT_EQ(WriteFitsImage(rampLayer(7, 5, kSpaceRgb | 7), path, FLOAT_IMG, 2), nullptr);
  const std::vector<unsigned char> good = readBytes(path);
  const std::string text(good.begin(), good.end());
  const std::size_t at = text.find("TTYPE2  = ");
  ASSERT_NE(at, std::string::npos);
  struct Case {
    std::string value;  // columns 11 to 80 of the card
    const char* result;
  } cases[] = {
      {std::string(70, '\xC5'), "Problem opening file, status code = 205"},
      {std::string(70, 'A'), "Problem opening file, status code = 205"},
      {std::string(69, 'A') + " ", "(null)"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes = good;
    std::memcpy(bytes.data() + at + 10, c.value.data(), 70);
    writeBytes(path, bytes);
    layer L = rampLayer(2, 2, kSpaceRgb | 7);
    imagefileinfo info;
    EXPECT_EQ(textOf(ReadFitsImage(L, path, &info)), c.result) << c.value;
  }
}

// A gzip tile whose stream stops short used to keep CFITSIO enlarging its buffer forever; one
// whose samples are fewer than the tile needs made it lose its tile buffer.
TEST(Fits, GzipTilesCfitsioCannotInflateSafelyAreRefused) {
  TempProgramFolder folder;
  std::string path = folder.file("g.fits");
  struct Case {
    int sampleType;     // a float image keeps its tiles in GZIP_COMPRESSED_DATA, an integer one in COMPRESSED_DATA
    const char* column;
    long row;
    long length;        // bytes of the tile's stream from now on
    bool toHeapStart;   // the stream then starts at the heap's first byte
  } cases[] = {
      {FLOAT_IMG, "COMPRESSED_DATA", 1, 32, true},  // an empty column pointed into another tile's stream
      {SHORT_IMG, "COMPRESSED_DATA", 2, 17, false},
      {FLOAT_IMG, "GZIP_COMPRESSED_DATA", 3, 20, false},
  };
  for (const Case& c : cases) {
    std::remove(path.c_str());
    ASSERT_EQ(WriteFitsImage(rampLayer(7, 5, kSpaceRgb | 7), path, c.sampleType, 2), nullptr);
    fitsfile* f = nullptr;
    int status = 0, column = 0;
    LONGLONG length = 0, offset = 0;
    fits_open_image(&f, path.c_str(), READWRITE, &status);
    fits_get_colnum(f, CASEINSEN, const_cast<char*>(c.column), &column, &status);
    fits_read_descriptll(f, column, c.row, &length, &offset, &status);
    if (c.toHeapStart)
      ASSERT_EQ(length, 0) << c.column;
    else
      ASSERT_GT(length, c.length) << c.column;
    fits_write_descript(f, column, c.row, c.length, c.toHeapStart ? 0 : static_cast<long>(offset), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    layer L = rampLayer(2, 2, kSpaceRgb | 7);
    imagefileinfo info;
    EXPECT_EQ(textOf(ReadFitsImage(L, path, &info)), "Problem closing file, status code = 414") << c.column << c.row;
    EXPECT_EQ(L.width, 2);
  }
  // The float samples of the lossless tiles taken for doubles: half the bytes each tile needs.
  std::remove(path.c_str());
  ASSERT_EQ(WriteFitsImage(rampLayer(7, 5, kSpaceRgb | 7), path, FLOAT_IMG, 2), nullptr);
  std::vector<unsigned char> bytes = readBytes(path);
  const std::size_t at = std::string(bytes.begin(), bytes.end()).find("ZBITPIX =");
  ASSERT_NE(at, std::string::npos);
  std::memcpy(bytes.data() + at + 10, "                 -64", 20);
  writeBytes(path, bytes);
  layer L = rampLayer(2, 2, kSpaceRgb | 7);
  imagefileinfo info;
  EXPECT_EQ(textOf(ReadFitsImage(L, path, &info)), "Problem closing file, status code = 414");
  EXPECT_EQ(L.width, 2);

  // A tile whose stream of 64 kB inflates to 64 MB: CFITSIO would grow its buffer as far.
  std::remove(path.c_str());
  ASSERT_EQ(WriteFitsImage(rampLayer(7, 5, kSpaceRgb | 7), path, SHORT_IMG, 2), nullptr);
  std::vector<unsigned char> bomb(1 << 17);
  {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> zeros(1 << 20, 0);
    z.next_out = bomb.data();
    z.avail_out = static_cast<uInt>(bomb.size());
    for (int i = 0; i < 64; i++) {
      z.next_in = zeros.data();
      z.avail_in = static_cast<uInt>(zeros.size());
      ASSERT_NE(deflate(&z, i == 63 ? Z_FINISH : Z_NO_FLUSH), Z_STREAM_ERROR);
    }
    bomb.resize(z.total_out);
    deflateEnd(&z);
  }
  fitsfile* f = nullptr;
  int status = 0, column = 0;
  fits_open_image(&f, path.c_str(), READWRITE, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("COMPRESSED_DATA"), &column, &status);
  fits_write_col(f, TBYTE, column, 1, 1, static_cast<LONGLONG>(bomb.size()), bomb.data(), &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(textOf(ReadFitsImage(L, path, &info)), "Problem closing file, status code = 414");
  EXPECT_EQ(L.width, 2);
}

// Every tile's stream must lie inside the heap of the compressed image's table: CFITSIO reads
// and sizes its buffers by what the descriptors say.
TEST(Fits, TileDescriptorsOutsideTheHeapAreRefused) {
  TempProgramFolder folder;
  std::string path = folder.file("t.fits");
  struct Case {
    const char* what;
    long length, offset;  // the new descriptor of row 2 of COMPRESSED_DATA
  } cases[] = {
      {"a stream past the heap", 20, 1L << 30},
      {"a stream longer than the heap", 1L << 30, 0},
      {"a stream ending past the heap", 400, 0},
  };
  for (const Case& c : cases) {
    std::remove(path.c_str());
    ASSERT_EQ(WriteFitsImage(rampLayer(7, 5, kSpaceRgb | 7), path, SHORT_IMG, 3), nullptr);  // Rice tiles
    fitsfile* f = nullptr;
    int status = 0, column = 0;
    fits_open_image(&f, path.c_str(), READWRITE, &status);
    fits_get_colnum(f, CASEINSEN, const_cast<char*>("COMPRESSED_DATA"), &column, &status);
    fits_write_descript(f, column, 2, c.length, c.offset, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << c.what;
    layer L = rampLayer(2, 2, kSpaceRgb | 7);
    imagefileinfo info;
    EXPECT_EQ(textOf(ReadFitsImage(L, path, &info)), "Problem closing file, status code = 414") << c.what;
    EXPECT_EQ(L.width, 2) << c.what;
  }
}

TEST(Fits, FailedWritesKeepThePreviousFile) {
  TempProgramFolder folder;
  std::string path = folder.file("k.fits");
  layer L = rampLayer(3, 2, kSpaceRgb | 7);
  ASSERT_EQ(WriteFitsImage(L, path, FLOAT_IMG, 0), nullptr);
  const std::vector<unsigned char> before = readBytes(path);
  EXPECT_EQ(textOf(WriteFitsImage(L, path, 7, 0)).rfind("Can't create image, status = ", 0), 0u);
  EXPECT_EQ(readBytes(path), before);
  EXPECT_EQ(textOf(WriteFitsImage(L, folder.file("none/x.fits"), FLOAT_IMG, 0)).rfind("Can't create file, status = ", 0),
            0u);
  ASSERT_EQ(WriteFitsImage(L, path, BYTE_IMG, 0), nullptr);  // an existing file is replaced
  EXPECT_NE(readBytes(path), before);
}

// Brackets and parentheses are part of a file name, not a request to CFITSIO: such files are
// written under their own name, plain and compressed, and read back.
TEST(Fits, NamesWithBracketsAndParenthesesAreOnlyNames) {
  TempProgramFolder folder;
  const layer L = rampLayer(5, 3, kSpaceRgb | 7);
  for (const char* name : {"img[1].fit", "out(1).fit", "a[compress].fit", "b(2)[x].fit", "c[1:2,1:2].fit", "+.fit"}) {
    for (int compression : {0, 2}) {
      const std::string path = folder.file(name);
      ASSERT_EQ(textOf(WriteFitsImage(L, path, FLOAT_IMG, compression)), "(null)") << name;
      layer R;
      imagefileinfo info;
      ASSERT_EQ(textOf(ReadFitsImage(R, path, &info)), "(null)") << name;
      ASSERT_EQ(R.count, L.count) << name;
      for (int i = 0; i < 3; i++)
        for (int k = 0; k < L.count; k++) EXPECT_NEAR(R.planes[i].x[k], L.planes[i].x[k], 0.01f) << name;
      EXPECT_NE(info.text.find(compression ? "Compression = GZIP" : "Compression = None"), std::string::npos) << name;
      EXPECT_EQ(viqtest::folderEntries(folder.path()), std::vector<std::string>{name}) << name;
      std::remove(path.c_str());
    }
  }
}

}  // namespace
