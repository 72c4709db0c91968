// FITS images through CFITSIO: three planes (R, G, B) of width x height, the first row of each
// plane being the bottom row of the picture, in any of CFITSIO's integer or float sample types.
// Samples pass through the scaler of their type (color4::scaleTo..., clampRgb) on writing and
// are divided by the matching factor on reading.

#include <fitsio.h>
#include <zlib.h>

#include <cmath>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "image/imagefiles.h"
#include "image/layerpixels.h"
#include "image/rowbands.h"
#include "numeric/progress.h"
#include "platform/core/confined.h"
#include "platform/core/files.h"

// The zero offset (BZERO) and scale (BSCALE) of the current image unit; CFITSIO's status
// convention: nothing when the status is already positive, NOT_IMAGE when the unit is no image.
int GetFitsImageScaling(fitsfile* fptr, double* scale, double* zero, int* status) {
  if (*status > 0) return *status;
  int type = 0;
  if (fits_get_hdu_type(fptr, &type, status) > 0) return *status;
  if (type != IMAGE_HDU) return *status = NOT_IMAGE;
  *scale = 1;
  *zero = 0;
  int s = 0;
  if (fits_read_key_dbl(fptr, "BSCALE", scale, nullptr, &s) > 0) *scale = 1;
  s = 0;
  if (fits_read_key_dbl(fptr, "BZERO", zero, nullptr, &s) > 0) *zero = 0;
  fits_clear_errmsg();
  return *status;
}

namespace {

// The texts of the last FITS call.
std::string& fitsMessage() {
  static thread_local std::string text;
  return text;
}

const char* fail(const char* format, int status, imagefileinfo* info = nullptr) {
  fitsMessage() = FormatText(format, status);
  fits_clear_errmsg();
  if (info) info->message = fitsMessage().c_str();
  return fitsMessage().c_str();
}

struct SampleType {
  int code;
  const char* name;
  double divisor;
};

// The sample type of an image from its BITPIX and zero offset.
SampleType sampleType(int bitpix, double zero) {
  switch (bitpix) {
    case BYTE_IMG: return {BYTE_IMG, "8 bit unsigned integer", 1};
    case SHORT_IMG:
      return zero != 0 ? SampleType{USHORT_IMG, "16 bit unsigned integer", 257}
                       : SampleType{SHORT_IMG, "16 bit signed integer", 128.4980392};
    case LONG_IMG:
      return zero != 0 ? SampleType{ULONG_IMG, "32 bit unsigned integer", 16843009}
                       : SampleType{LONG_IMG, "32 bit signed integer", 842288.8117647059};
    case LONGLONG_IMG: return {LONGLONG_IMG, "64 bit signed integer", 1};
    case FLOAT_IMG: return {FLOAT_IMG, "32 bit floating point", 1};
    case DOUBLE_IMG: return {DOUBLE_IMG, "64 bit floating point", 1};
    default: return {bitpix, "Unknown bit depth", 1};
  }
}

const char* compressionName(int type) {
  switch (type) {
    case 0: return "None";
    case RICE_1: return "Rice";
    case GZIP_1: return "GZIP";
    case GZIP_2: return "GZIP 2";
    case PLIO_1: return "PLIO";
    case HCOMPRESS_1: return "HCOMPRESS";
    case BZIP2_1: return "BZIP2";
    default: return "Unknown";
  }
}

// CFITSIO's compression type for the writer's choice: 1 its default (Rice), 2 GZIP, 3 Rice,
// 4 PLIO, other none (0).
int compressionType(int choice) {
  switch (choice) {
    case 1: return RICE_1;
    case 2: return GZIP_1;
    case 3: return RICE_1;
    case 4: return PLIO_1;
    default: return 0;
  }
}

// The compression of the current image: 0 for none, else CFITSIO's code of its ZCMPTYPE.
int fileCompression(fitsfile* fptr) {
  int status = 0;
  if (!fits_is_compressed_image(fptr, &status)) return 0;
  char value[FLEN_VALUE] = "";
  if (fits_read_key(fptr, TSTRING, "ZCMPTYPE", value, nullptr, &status) > 0) {
    fits_clear_errmsg();
    return -1;
  }
  const struct {
    const char* name;
    int code;
  } names[] = {{"RICE_1", RICE_1}, {"GZIP_1", GZIP_1}, {"GZIP_2", GZIP_2}, {"PLIO_1", PLIO_1},
               {"HCOMPRESS_1", HCOMPRESS_1}, {"BZIP2_1", BZIP2_1}};
  for (const auto& n : names)
    if (std::strcmp(value, n.name) == 0) return n.code;
  return -1;
}

// A float as a sample of type T, rounded to the nearest integer and limited to the type's range
// as CFITSIO's own conversion does (CFITSIO converts floats itself only into uncompressed
// images).
template <class T>
T fitsSample(float v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    double d = std::nearbyint(static_cast<double>(v));
    double lo = static_cast<double>(std::numeric_limits<T>::min());
    double hi = static_cast<double>(std::numeric_limits<T>::max());
    return !(d > lo) ? std::numeric_limits<T>::min() : d >= hi ? std::numeric_limits<T>::max() : static_cast<T>(d);
  }
}

// f(datatype, T{}) with CFITSIO's data type code and the C type of the image's sample type
// (float for any type CFITSIO has no image of).
template <class F>
void withSampleType(int sampleType, F f) {
  switch (sampleType) {
    case BYTE_IMG: return f(TBYTE, static_cast<unsigned char>(0));
    case SHORT_IMG: return f(TSHORT, static_cast<short>(0));
    case USHORT_IMG: return f(TUSHORT, static_cast<unsigned short>(0));
    case LONG_IMG: return f(TINT, 0);
    case ULONG_IMG: return f(TUINT, 0u);
    case LONGLONG_IMG: return f(TLONGLONG, static_cast<LONGLONG>(0));
    case DOUBLE_IMG: return f(TDOUBLE, 0.0);
    default: return f(TFLOAT, 0.0f);
  }
}

// True when the value of a header card is one plain positive integer (an optional comment
// after '/').
bool positiveIntegerValue(const char* card) {
  int i = 10;
  while (i < 80 && card[i] == ' ') i++;
  int digits = 0;
  long long v = 0;
  for (; i < 80 && card[i] >= '0' && card[i] <= '9'; i++, digits++) v = v * 10 + (card[i] - '0');
  while (i < 80 && card[i] == ' ') i++;
  return digits > 0 && digits < 12 && v > 0 && (i == 80 || card[i] == '/');
}

bool keywordIs(const char* card, const char* stem, bool numbered) {
  std::size_t n = std::strlen(stem);
  if (std::strncmp(card, stem, n) != 0) return false;
  std::size_t i = n;
  if (numbered)
    while (i < 8 && card[i] >= '0' && card[i] <= '9') i++;
  if (numbered && i == n) return false;
  while (i < 8 && card[i] == ' ') i++;
  return i == 8 && card[8] == '=';
}

long long integerValue(const char* card) { return std::strtoll(std::string(card + 10, 70).c_str(), nullptr, 10); }

// True when CFITSIO can keep the value of a TTYPEn card: it copies the value with its closing
// zero into a field of 70 bytes, so an unquoted value that fills all 70 columns of the card
// (no blank at the end, no comment) overruns that field.
bool columnNameFits(const char* card) {
  if (card[10] == '\'' || card[79] == ' ') return true;
  return std::memchr(card + 10, '/', 70) != nullptr;
}

// The length of the number (integer or real, with an E or D exponent) at text[i..n), 0 when
// there is none.
int numberLength(const char* text, int i, int n) {
  const int start = i;
  if (i < n && (text[i] == '+' || text[i] == '-')) i++;
  int digits = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; i++) digits++;
  if (i < n && text[i] == '.')
    for (i++; i < n && text[i] >= '0' && text[i] <= '9'; i++) digits++;
  if (digits == 0) return 0;
  if (i < n && (text[i] == 'E' || text[i] == 'D' || text[i] == 'e' || text[i] == 'd')) {
    int j = i + 1, exponent = 0;
    if (j < n && (text[j] == '+' || text[j] == '-')) j++;
    for (; j < n && text[j] >= '0' && text[j] <= '9'; j++) exponent++;
    if (exponent == 0) return 0;
    i = j;
  }
  return i - start;
}

// True when the value of a card that has one (columns 9 and 10 "= ") is a closed string, a
// logical, a number or a complex pair "(re, im)", or is left blank, followed by blanks or a
// comment. CFITSIO copies other values (an open complex pair, say) into fixed fields of its
// messages, which they can overrun. It takes an unquoted word for a string, so other cards may
// hold one (`strict` false); those of the image's structure and its compression (every Z
// keyword) may not.
bool valueWellFormed(const char* card, bool strict) {
  int i = 10;
  auto blanks = [&] {
    while (i < 80 && card[i] == ' ') i++;
  };
  auto number = [&] {
    const int n = numberLength(card, i, 80);
    i += n;
    return n > 0;
  };
  blanks();
  if (i == 80 || card[i] == '/') return true;
  if (card[i] == '\'') {
    for (i++;; i++) {
      if (i >= 80) return false;
      if (card[i] != '\'') continue;
      if (i + 1 < 80 && card[i + 1] == '\'') {
        i++;
        continue;
      }
      i++;
      break;
    }
  } else if (card[i] == 'T' || card[i] == 'F') {
    i++;
  } else if (card[i] == '(') {
    i++;
    blanks();
    if (!number()) return false;
    blanks();
    if (i == 80 || card[i] != ',') return false;
    i++;
    blanks();
    if (!number()) return false;
    blanks();
    if (i == 80 || card[i] != ')') return false;
    i++;
  } else if (!number()) {
    const char c = card[i];
    return !strict && c != '+' && c != '-' && c != '.' && (c < '0' || c > '9');
  }
  blanks();
  return i == 80 || card[i] == '/';
}

// Keywords whose values CFITSIO reads as numbers, logicals or names to find the image.
bool structuralKeyword(const char* card) {
  static const char* const names[] = {"SIMPLE", "XTENSION", "BITPIX", "NAXIS", "PCOUNT", "GCOUNT", "TFIELDS",
                                      "THEAP", "TFORM", "TBCOL", "BSCALE", "BZERO", "BLANK", "EXTEND", "GROUPS"};
  if (card[0] == 'Z') return true;
  for (const char* n : names)
    if (keywordIs(card, n, false) || keywordIs(card, n, true)) return true;
  return false;
}

// Sizes of header units from here on are not followed.
constexpr long long kHugeUnit = 1LL << 50;

// a * b of two sizes (negative ones count as 0), kHugeUnit when the product reaches it.
long long cappedProduct(long long a, long long b) {
  long long r = 0;
  if (a <= 0 || b <= 0) return 0;
  return __builtin_mul_overflow(a, b, &r) || r > kHugeUnit ? kHugeUnit : r;
}

// Walks the header units of a FITS file for what CFITSIO mishandles before it checks it, and
// returns the status to report (0 when there is nothing): the syntax of every value, the tile
// sizes of compressed images,
// which CFITSIO divides by (every ZNAXIS, ZNAXISn and ZTILEn card must hold a positive
// integer), and the column names of tables. Other faults are left to CFITSIO, which reports them.
int headerFault(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  int fault = 0;
  char card[80];
  long long offset = 0;
  for (int unit = 0; !fault && unit < 1000; unit++) {
    if (std::fseek(f, offset, SEEK_SET) != 0) break;
    long long bitpix = 8, naxis = 0, pcount = 0, gcount = 1, product = 1;
    long long cards = 0;
    bool end = false;
    while (!end && std::fread(card, 1, 80, f) == 80) {
      cards++;
      if (std::strncmp(card, "END     ", 8) == 0) end = true;
      else if (keywordIs(card, "ZNAXIS", false) || keywordIs(card, "ZNAXIS", true) || keywordIs(card, "ZTILE", true)) {
        if (!fault && !positiveIntegerValue(card)) fault = NOT_POS_INT;
      } else if (keywordIs(card, "TTYPE", true)) {
        if (!fault && !columnNameFits(card)) fault = NO_QUOTE;
      }
      else if (keywordIs(card, "BITPIX", false)) bitpix = integerValue(card);
      else if (keywordIs(card, "NAXIS", false)) naxis = integerValue(card);
      else if (keywordIs(card, "NAXIS", true)) product = cappedProduct(product, integerValue(card));
      else if (keywordIs(card, "PCOUNT", false)) pcount = integerValue(card);
      else if (keywordIs(card, "GCOUNT", false)) gcount = integerValue(card);
      if (!fault && card[8] == '=' && card[9] == ' ' && !valueWellFormed(card, structuralKeyword(card))) fault = BAD_C2D;
    }
    if (!end) break;
    // The unit's data; a unit too large to step over ends the walk.
    const long long sampleBytes = std::clamp(bitpix, -64LL, 64LL) / 8;
    const long long data =
        naxis > 0 ? cappedProduct(cappedProduct(sampleBytes < 0 ? -sampleBytes : sampleBytes, gcount),
                                  std::clamp(pcount, 0LL, kHugeUnit) + product)
                  : 0;
    if (data >= kHugeUnit) break;
    offset += (cards * 80 + 2879) / 2880 * 2880 + (data + 2879) / 2880 * 2880;
  }
  std::fclose(f);
  return fault;
}

// The number of bytes a gzip stream inflates to, or -1 when it does not end within the bytes
// given or inflates to more than `limit`. Inflates into a scratch block whose output is dropped.
long long gzipStreamBytes(const std::vector<unsigned char>& in, double limit) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return -1;
  std::vector<unsigned char> scratch(1 << 16);
  std::size_t fed = 0;
  int result = Z_OK;
  while (result == Z_OK && static_cast<double>(z.total_out) <= limit) {
    if (z.avail_in == 0 && fed < in.size()) {
      const std::size_t chunk = std::min<std::size_t>(in.size() - fed, 1u << 30);
      z.next_in = const_cast<Bytef*>(in.data() + fed);
      z.avail_in = static_cast<uInt>(chunk);
      fed += chunk;
    }
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    result = inflate(&z, Z_NO_FLUSH);
  }
  const long long bytes = static_cast<long long>(z.total_out);
  inflateEnd(&z);
  return result == Z_STREAM_END ? bytes : -1;
}

// The tiles of a compressed image as its Z keywords set them (the default tiles are rows).
struct TileGrid {
  int axes = 0;
  long long size[6] = {}, tile[6] = {};
  int sampleBytes = 0;

  // Reads the grid; false when a keyword is missing or out of reach.
  bool read(fitsfile* fptr) {
    int status = 0;
    long value = 0;
    if (fits_read_key_lng(fptr, "ZNAXIS", &value, nullptr, &status) > 0 || value < 1 || value > 6) return false;
    axes = static_cast<int>(value);
    if (fits_read_key_lng(fptr, "ZBITPIX", &value, nullptr, &status) > 0) return false;
    sampleBytes = static_cast<int>(std::labs(value) / 8);
    for (int k = 0; k < axes; k++) {
      const std::string n = std::to_string(k + 1);
      if (fits_read_key_lng(fptr, ("ZNAXIS" + n).c_str(), &value, nullptr, &status) > 0 || value < 1) return false;
      size[k] = value;
      int missing = 0;
      if (fits_read_key_lng(fptr, ("ZTILE" + n).c_str(), &value, nullptr, &missing) > 0) value = k == 0 ? size[0] : 1;
      if (value < 1) return false;
      tile[k] = value;
    }
    return true;
  }
  // The bytes of the samples of tile `index` (from 0), smaller at the far edges.
  double bytesOf(long long index) const {
    double pixels = 1;
    for (int k = 0; k < axes; k++) {
      const long long across = (size[k] + tile[k] - 1) / tile[k], at = index % across;
      index /= across;
      pixels *= static_cast<double>(std::min(tile[k], size[k] - at * tile[k]));
    }
    return pixels * sampleBytes;
  }
};

// CFITSIO inflates a gzip tile (the COMPRESSED_DATA of a GZIP_1 or GZIP_2 image, or the
// GZIP_COMPRESSED_DATA that stands in for an empty COMPRESSED_DATA when there is no
// UNCOMPRESSED_DATA) into a buffer that it enlarges for as long as the stream has not ended, so
// a stream that stops short - cut, or a descriptor pointing at other bytes - never finishes. The
// GZIP_COMPRESSED_DATA holds the tile's samples as they are; when they are fewer than the tile
// needs, CFITSIO fails and loses its tile buffer. A stream that inflates to far more than the
// tile's samples has CFITSIO's buffer grow as far. False when such a tile is found; other
// faults are left to CFITSIO, which reports them.
bool gzipTilesWhole(fitsfile* fptr, int compression, std::uint64_t fileBytes) {
  auto column = [&](const char* name) {
    int number = 0, s = 0;
    fits_get_colnum(fptr, CASEINSEN, const_cast<char*>(name), &number, &s);
    return s > 0 ? 0 : number;
  };
  const int compressed = column("COMPRESSED_DATA"), gzipped = column("GZIP_COMPRESSED_DATA"),
            uncompressed = column("UNCOMPRESSED_DATA");
  const bool gzipImage = compression == GZIP_1 || compression == GZIP_2;
  TileGrid grid;
  const bool gridKnown = grid.read(fptr);
  int status = 0;
  LONGLONG tiles = 0;
  fits_get_num_rowsll(fptr, &tiles, &status);
  bool whole = true;
  std::vector<unsigned char> stream;
  for (LONGLONG row = 1; whole && compressed && status <= 0 && row <= tiles; row++) {
    LONGLONG length = 0, offset = 0;
    int from = 0;
    if (fits_read_descriptll(fptr, compressed, row, &length, &offset, &status) > 0) break;
    if (length > 0 && gzipImage) {
      from = compressed;
    } else if (length == 0 && !uncompressed && gzipped) {
      if (fits_read_descriptll(fptr, gzipped, row, &length, &offset, &status) > 0) break;
      if (length > 0) from = gzipped;
    }
    if (!from) continue;
    // A stream longer than the file cannot be read; CFITSIO reports that itself.
    if (static_cast<std::uint64_t>(length) > fileBytes) break;
    stream.resize(static_cast<std::size_t>(length));
    if (fits_read_col(fptr, TBYTE, from, row, 1, length, nullptr, stream.data(), nullptr, &status) > 0) break;
    // A tile's samples take at most ZBITPIX bits each; a stream that inflates to far more (one
    // that packs gigabytes into a few kilobytes) would have CFITSIO grow its buffer as long.
    const double most = gridKnown ? 2 * grid.bytesOf(row - 1) + 65536 : std::numeric_limits<double>::infinity();
    const long long bytes = gzipStreamBytes(stream, most);
    whole = bytes >= 0 && !(from == gzipped && gridKnown && static_cast<double>(bytes) < grid.bytesOf(row - 1));
  }
  fits_clear_errmsg();
  return whole;
}

// True when the table of a compressed image holds one row per tile of its grid and every
// tile's stream (in each column of variable length) lies inside the table's heap. CFITSIO reads
// a stream where its descriptor points and sizes its buffers by the descriptor.
bool tileTableSound(fitsfile* fptr) {
  TileGrid grid;
  if (!grid.read(fptr)) return false;
  std::uint64_t tiles = 1;
  for (int k = 0; k < grid.axes; k++) {
    const std::uint64_t across = static_cast<std::uint64_t>((grid.size[k] + grid.tile[k] - 1) / grid.tile[k]);
    if (__builtin_mul_overflow(tiles, across, &tiles)) return false;
  }
  int status = 0, columns = 0;
  LONGLONG rows = 0, rowBytes = 0, pcount = 0, heapStart = 0;
  if (fits_get_num_rowsll(fptr, &rows, &status) > 0 || fits_get_num_cols(fptr, &columns, &status) > 0 ||
      fits_read_key_lnglng(fptr, "NAXIS1", &rowBytes, nullptr, &status) > 0 ||
      fits_read_key_lnglng(fptr, "PCOUNT", &pcount, nullptr, &status) > 0)
    return false;
  if (rows < 0 || static_cast<std::uint64_t>(rows) != tiles || rowBytes < 0 || pcount < 0) return false;
  LONGLONG tableBytes = 0;
  if (__builtin_mul_overflow(rows, rowBytes, &tableBytes)) return false;
  int missing = 0;
  if (fits_read_key_lnglng(fptr, "THEAP", &heapStart, nullptr, &missing) > 0) heapStart = tableBytes;
  fits_clear_errmsg();
  // The heap runs from THEAP to the end of the table's data.
  if (heapStart < tableBytes || heapStart - tableBytes > pcount) return false;
  const LONGLONG heapBytes = pcount - (heapStart - tableBytes);
  for (int c = 1; c <= columns; c++) {
    int type = 0;
    LONGLONG repeat = 0, width = 0;
    if (fits_get_coltypell(fptr, c, &type, &repeat, &width, &status) > 0) return false;
    if (type >= 0) continue;  // a column of fixed size
    for (LONGLONG row = 1; row <= rows; row++) {
      LONGLONG length = 0, offset = 0, bytes = 0, end = 0;
      if (fits_read_descriptll(fptr, c, row, &length, &offset, &status) > 0) return false;
      if (length < 0 || offset < 0 || __builtin_mul_overflow(length, std::max<LONGLONG>(width, 1), &bytes) ||
          __builtin_add_overflow(offset, bytes, &end) || end > heapBytes)
        return false;
    }
  }
  return true;
}

// Tile compression codes no more than this many raw bytes per file byte.
constexpr std::uint64_t kMaxCompressionRatio = 4096;

// What the decoding process sends, record by record: a tag byte, then the record.
enum : char {
  kTextRecord = 'T',  // the description of the file (a string)
  kSizeRecord = 'S',  // width and height (two int32), which the samples follow
  kRowRecord = 'R',   // a row index (int32) and the row's scaled R, G and B floats
  kEndRecord = 'E',   // the failure text, empty on success (a string)
};

class RecordSender {
 public:
  explicit RecordSender(int fd) : fd_(fd) {}
  void send(char tag, const void* data, std::size_t bytes) {
    ok_ = ok_ && platform::SendAll(fd_, &tag, 1) && platform::SendAll(fd_, data, bytes);
  }
  void sendText(char tag, const std::string& text) {
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    std::vector<char> record(sizeof n + n);
    std::memcpy(record.data(), &n, sizeof n);
    std::memcpy(record.data() + sizeof n, text.data(), n);
    send(tag, record.data(), record.size());
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = true;
};

// Three planes of w x h with `sampleBytes` per sample, or nothing when a product overflows or
// the pixels outnumber what a layer can index.
std::optional<std::uint64_t> planeBytes(long w, long h, int sampleBytes) {
  std::uint64_t pixels = 0, bytes = 0;
  if (w <= 0 || h <= 0 || sampleBytes <= 0) return std::nullopt;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), &pixels) ||
      pixels > INT32_MAX / 3 || __builtin_mul_overflow(pixels * 3, static_cast<std::uint64_t>(sampleBytes), &bytes))
    return std::nullopt;
  return bytes;
}

// Address space a decode may take beyond the process it starts from: CFITSIO's buffers for a
// few tiles of the image (at most the whole image as doubles) and some room for the library.
constexpr std::uint64_t kDecodeRoom = std::uint64_t(192) << 20;

// Everything CFITSIO does for a read; runs in the decoding process and sends its results.
// Returns the failure text, or null.
const char* decodeFits(const std::string& path, std::uint64_t fileBytes, RecordSender& out) {
  platform::LimitGrowth(kDecodeRoom);
  fitsfile* fptr = nullptr;
  int status = 0;
  // The first unit that holds an image: a tile-compressed image lives in an extension behind an
  // empty primary unit. The name is only a name: brackets and parentheses in it are no extended
  // syntax.
  int primaryAxes = 0, unitType = IMAGE_HDU;
  if (fits_open_diskfile(&fptr, path.c_str(), READONLY, &status) <= 0 &&
      fits_get_img_dim(fptr, &primaryAxes, &status) <= 0 && primaryAxes == 0)
    fits_movrel_hdu(fptr, 1, &unitType, &status);
  if (status <= 0 && unitType != IMAGE_HDU) status = NOT_IMAGE;
  if (status > 0) {
    // A failed move to the image unit leaves the file object allocated.
    int ignored = 0;
    if (fptr) fits_close_file(fptr, &ignored);
    return fail("Problem opening file, status code = %d", status);
  }
  // Every later failure closes the file first.
  auto closeAndFail = [&](const char* format) {
    int s = status;
    int ignored = 0;
    fits_close_file(fptr, &ignored);
    return fail(format, s);
  };
  int bitpix = 0, naxis = 0, ctype = 0;
  long naxes[4] = {0, 0, 0, 0};
  if (fits_get_img_type(fptr, &bitpix, &status) > 0) return closeAndFail("Problem getting image type, status code = %d");
  if (fits_get_img_dim(fptr, &naxis, &status) > 0)
    return closeAndFail("Problem getting image dimensions, status code = %d");
  if (fits_get_img_size(fptr, 4, naxes, &status) > 0) return closeAndFail("Problem getting axes, status code = %d");
  if (fits_get_compression_type(fptr, &ctype, &status) > 0)
    return closeAndFail("Problem getting compression type, status code = %d");
  // That is the compression set for writing; the file's own is in its header.
  ctype = fileCompression(fptr);
  double scale = 1, zero = 0;
  GetFitsImageScaling(fptr, &scale, &zero, &status);
  const SampleType type = sampleType(bitpix, zero);
  const long w = naxes[0], h = naxes[1];
  out.sendText(kTextRecord,
               FormatText("\nUsed FDIB to load FITS file.\nWidth = %d, Height = %d\nNumber of Channels = %d\nBits Depth = %s\n"
                          "Compression = %s",
                          static_cast<int>(naxes[0]), static_cast<int>(naxes[1]), static_cast<int>(naxes[2]), type.name,
                          compressionName(ctype)));

  // Three planes of a size the file can hold, or the axes are refused before anything is sized.
  const int bytes = bitpix < 0 ? -bitpix / 8 : bitpix / 8;
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  int addressStatus = 0;
  fits_get_hduaddrll(fptr, &headStart, &dataStart, &dataEnd, &addressStatus);
  const std::optional<std::uint64_t> raw = planeBytes(w, h, bytes > 0 ? bytes : 1);
  if (naxis < 3 || naxes[2] < 3 || !raw || addressStatus > 0 || dataStart < 0 || dataEnd < 0 ||
      static_cast<std::uint64_t>(dataEnd) > fileBytes ||
      (ctype == 0 ? static_cast<std::uint64_t>(dataStart) + *raw > fileBytes : *raw > fileBytes * kMaxCompressionRatio)) {
    status = BAD_NAXES;
    return closeAndFail("Problem getting axes, status code = %d");
  }
  // A tile table that does not fit the image, or a gzip tile that CFITSIO cannot inflate safely,
  // fails as a read does, with the layer untouched.
  if (ctype != 0 && (!tileTableSound(fptr) || !gzipTilesWhole(fptr, ctype, fileBytes))) {
    status = DATA_DECOMPRESSION_ERR;
    return closeAndFail("Problem closing file, status code = %d");
  }
  // The decode may now take room for the image's tiles (as doubles at most) besides its rows.
  platform::LimitGrowth(kDecodeRoom + *raw / (bytes > 0 ? bytes : 1) * 8 * 2);
  const std::int32_t sizes[2] = {static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
  out.send(kSizeRecord, sizes, sizeof sizes);

  const float s = static_cast<float>(1 / type.divisor);
  std::vector<float> rows(1 + 3 * static_cast<std::size_t>(w));
  float* const samples = rows.data() + 1;
  const LONGLONG plane = static_cast<LONGLONG>(w) * h;
  for (long g = 0; g < h && status <= 0 && out.ok(); g++) {
    for (int c = 0; c < 3; c++)
      fits_read_img(fptr, TFLOAT, g * w + 1 + c * plane, w, nullptr, samples + c * w, nullptr, &status);
    if (status > 0) break;
    for (long x = 0; x < 3 * w; x++) samples[x] *= s;
    const std::int32_t row = static_cast<std::int32_t>(g);
    std::memcpy(rows.data(), &row, sizeof row);
    out.send(kRowRecord, rows.data(), rows.size() * sizeof(float));
  }
  if (fits_close_file(fptr, &status) > 0) return fail("Problem closing file, status code = %d", status);
  return nullptr;
}

// Reads a string record of the decoding process (of at most a megabyte).
bool receiveText(platform::ConfinedProcess& child, std::string& text) {
  std::uint32_t n = 0;
  if (!child.read(&n, sizeof n) || n > (1u << 20)) return false;
  text.assign(n, '\0');
  return n == 0 || child.read(text.data(), n);
}

}  // namespace

// CFITSIO decodes in a child process: whatever a damaged file makes it do (overrun a buffer,
// allocate without end, loop), this process only sees the child fail. The child's processor
// time grows with the file; its address space is bounded in decodeFits.
const char* ReadFitsImage(layer& image, const std::string& path, imagefileinfo* info) {
  info->clear();
  if (int fault = headerFault(path)) return fail("Problem opening file, status code = %d", fault, info);
  const std::optional<std::uint64_t> size = platform::fileSize(path);
  if (!size) return fail("Problem opening file, status code = %d", FILE_NOT_OPENED, info);
  platform::ConfinedProcess child;
  const unsigned seconds = 20 + static_cast<unsigned>(std::min<std::uint64_t>(*size >> 20, 3600));
  const bool started = child.start(seconds, [&](int fd) {
    RecordSender out(fd);
    const char* problem = decodeFits(path, *size, out);
    out.sendText(kEndRecord, problem ? problem : "");
  });
  if (!started) return fail("Problem opening file, status code = %d", MEMORY_ALLOCATION, info);

  std::string text;
  bool sized = false, ended = false;
  int w = 0, h = 0;
  std::vector<float> rows;
  char tag = 0;
  while (!ended && child.read(&tag, 1)) {
    if (tag == kTextRecord) {
      if (!receiveText(child, info->text)) break;
    } else if (tag == kSizeRecord && !sized) {
      std::int32_t sizes[2];
      if (!child.read(sizes, sizeof sizes) || !planeBytes(sizes[0], sizes[1], 4)) break;
      w = sizes[0];
      h = sizes[1];
      image.reformat(w, h, image.channels == 0 ? kSpaceRgb | 7 : image.flags);
      rows.resize(1 + 3 * static_cast<std::size_t>(w));
      sized = true;
    } else if (tag == kRowRecord && sized) {
      if (!child.read(rows.data(), rows.size() * sizeof(float))) break;
      std::int32_t g = 0;
      std::memcpy(&g, rows.data(), sizeof g);
      if (g < 0 || g >= h) break;
      const float* r = rows.data() + 1;
      const int base = g * w;
      for (int x = 0; x < w; x++) LayerPixelFromRgb(image, base + x, color3{r[x], r[w + x], r[2 * w + x]});
    } else if (tag == kEndRecord) {
      ended = receiveText(child, text);
      break;
    } else {
      break;
    }
  }
  child.finish();
  // A decode that died (or sent what it should not) failed as a read does.
  if (!ended)
    return sized ? fail("Problem closing file, status code = %d", DATA_DECOMPRESSION_ERR, info)
                 : fail("Problem opening file, status code = %d", FILE_NOT_OPENED, info);
  if (text.empty()) return nullptr;
  fitsMessage() = text;
  info->message = fitsMessage().c_str();
  return fitsMessage().c_str();
}

const char* WriteFitsImage(const layer& image, const std::string& path, int sampleType, int compression) {
  const char* problem = nullptr;
  auto failWith = [&](const char* format, int status) {
    problem = fail(format, status);
    return false;
  };
  // Planes the file cannot hold are refused before anything is written: the failure is the
  // writer's own, with no reason of the system's.
  if (image.count == 0 || (image.channels != 3 && image.channels != 4) || !image.planesFit())
    return fail("Can't create image, status = %d", BAD_NAXES);
  const platform::SaveResult saved = platform::writeFileAtomicallyByName(path, [&](const std::string& temp) {
    // A try in a place that ran out of room is followed by one in the next place: its failure is
    // not this one's.
    problem = nullptr;
    fitsfile* fptr = nullptr;
    int status = 0;
    if (fits_create_diskfile(&fptr, temp.c_str(), &status) > 0) return failWith("Can't create file, status = %d", status);
    // CFITSIO looks for an existing file before it creates one: that failed look is no reason
    // of a later failure.
    errno = 0;
    // The close keeps the reason of the failure it follows.
    auto closeAndFail = [&](const char* format) {
      int s = status;
      int ignored = 0;
      const int error = errno;
      fits_close_file(fptr, &ignored);
      errno = error;
      return failWith(format, s);
    };
    if (int type = compressionType(compression); type != 0) fits_set_compression_type(fptr, type, &status);
    long naxes[3] = {image.width, image.height, 3};
    if (status > 0 || fits_create_img(fptr, sampleType, 3, naxes, &status) > 0)
      return closeAndFail("Can't create image, status = %d");

    const int w = image.width, h = image.height;
    const LONGLONG plane = static_cast<LONGLONG>(w) * h;
    // A file row is the R, G and B samples of one plane row after each other (each written to
    // its plane); bands of rows are packed on all threads.
    withSampleType(sampleType, [&](int datatype, auto zero) {
      using T = decltype(zero);
      RowBands bands(h, 3 * sizeof(T) * static_cast<std::size_t>(w));
      bands.writeAll(
          60.0 * w,
          [&](int g, std::uint8_t* out) {
            for (int x = 0; x < w; x++) {
              color3 rgb = LayerPixelToRgb(image, g * w + x);
              color4 p{rgb.x, rgb.y, rgb.z, 0};
              switch (sampleType) {
                case SHORT_IMG: p.scaleToInt16(); break;
                case USHORT_IMG: p.scaleToUint16(); break;
                case LONG_IMG: p.scaleToInt32(); break;
                case ULONG_IMG: p.scaleToUint32(); break;
                case FLOAT_IMG: break;
                default: p.clampRgb(); break;
              }
              const T samples[3] = {fitsSample<T>(p.x), fitsSample<T>(p.y), fitsSample<T>(p.z)};
              for (int c = 0; c < 3; c++)
                std::memcpy(out + sizeof(T) * (static_cast<std::size_t>(c) * w + x), &samples[c], sizeof(T));
            }
          },
          [&](int g, std::uint8_t* row) {
            for (int c = 0; c < 3; c++)
              fits_write_img(fptr, datatype, static_cast<LONGLONG>(g) * w + 1 + c * plane, w, row + sizeof(T) * c * w,
                             &status);
            return status <= 0;
          });
    });
    // The flush writes the last buffers and closes the unit; the file must then hold every byte
    // CFITSIO counts, since its close may report success after a write that failed.
    if (status > 0 || fits_flush_file(fptr, &status) > 0) return closeAndFail("Can't close file, status = %d");
    const LONGLONG bytes = fptr->Fptr->logfilesize;
    if (fits_close_file(fptr, &status) > 0) return failWith("Can't close file, status = %d", status);
    auto size = platform::fileSize(temp);
    if (!size || *size < static_cast<std::uint64_t>(bytes)) return failWith("Can't close file, status = %d", FILE_NOT_CLOSED);
    return true;
  });
  if (saved) return nullptr;
  const std::string text = problem ? problem : fail("Can't create file, status = %d", FILE_NOT_CREATED);
  fitsMessage() = platform::withReason(text, saved.reason());
  return fitsMessage().c_str();
}
