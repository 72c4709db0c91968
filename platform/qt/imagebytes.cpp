// The checks of an image file's bytes before decoding (see imagebytes.h). Each format's header is
// read the way Qt's reader for it reads it; uncompressed data must be there to the last byte, and
// compressed forms are walked to their end marker (run-length bitmaps, GIF, PNG, JPEG), which
// costs one pass over bytes that are in memory anyway.

#include "platform/qt/imagebytes.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

namespace {

// The most pixels a byte of compressed data can code in the formats walked here, with room to
// spare: GIF's codes of 12 bits stand for at most 4096 pixels, a JPEG block of 64 pixels needs at
// least one bit, and bitmap runs give 255 pixels per 2 bytes.
constexpr std::uint64_t kPixelsPerByte = 4096;
// Deflate codes at most 258 bytes in 2 bits: 1032 bytes of PNG rows per byte of the file.
constexpr std::uint64_t kDeflateRatio = 1032;

struct Bytes {
  const std::uint8_t* p;
  std::uint64_t n;

  // True when `count` bytes from `at` on are in the data.
  bool has(std::uint64_t at, std::uint64_t count) const { return at <= n && count <= n - at; }
  unsigned operator[](std::uint64_t at) const { return p[at]; }
  std::uint32_t le16(std::uint64_t at) const { return p[at] | (p[at + 1] << 8); }
  std::uint32_t le32(std::uint64_t at) const { return le16(at) | (le16(at + 2) << 16); }
  std::uint32_t be16(std::uint64_t at) const { return (p[at] << 8) | p[at + 1]; }
  std::uint32_t be32(std::uint64_t at) const { return (be16(at) << 16) | be16(at + 2); }
};

ImageBytes plausible(std::uint64_t width, std::uint64_t height, std::uint64_t size) {
  return plausiblePixels(width, height, size) ? ImageBytes::Whole : ImageBytes::TooLarge;
}

// True when rows of `stride` bytes, `rows` of them, fit in `available` bytes.
bool rowsFit(std::uint64_t stride, std::uint64_t rows, std::uint64_t available) {
  return rows == 0 || stride <= available / rows;
}

// Bytes of a row of `width` pixels of `bits` bits, padded to 4 bytes, as bitmaps keep them.
std::uint64_t dibStride(std::uint64_t width, std::uint64_t bits) { return (width * bits + 31) / 32 * 4; }

// Palette entries of a bitmap: the count the header gives, or all the depth can index when it
// gives none or too many.
std::uint64_t paletteEntries(unsigned bits, std::uint64_t used) {
  if (bits > 8) return 0;
  const std::uint64_t all = std::uint64_t(1) << bits;
  return used == 0 || used > all ? all : used;
}

bool validDibDepth(unsigned bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The run-length coded rows of a 4- or 8-bit bitmap, from `pos` on: whole when the stream ends
// with its end-of-bitmap code or has passed the last row.
ImageBytes walkBitmapRuns(const Bytes& b, std::uint64_t pos, std::uint64_t width, std::uint64_t height, bool fourBit) {
  if (!plausiblePixels(width, height, b.n)) return ImageBytes::TooLarge;
  std::uint64_t x = 0, y = 0;
  while (y < height) {
    if (!b.has(pos, 2)) return y + 1 == height && x >= width ? ImageBytes::Whole : ImageBytes::CutShort;
    const unsigned count = b[pos], code = b[pos + 1];
    pos += 2;
    if (count > 0) {
      x += count;
    } else if (code == 0) {  // end of row
      x = 0;
      ++y;
    } else if (code == 1) {  // end of bitmap
      return ImageBytes::Whole;
    } else if (code == 2) {  // skip right and up
      if (!b.has(pos, 2)) return ImageBytes::CutShort;
      x += b[pos];
      y += b[pos + 1];
      pos += 2;
    } else {  // `code` pixels as they are, padded to an even number of bytes
      std::uint64_t bytes = fourBit ? (code + 1) / 2 : code;
      bytes += bytes & 1;
      if (!b.has(pos, bytes)) return ImageBytes::CutShort;
      pos += bytes;
      x += code;
    }
  }
  return ImageBytes::Whole;
}

ImageBytes checkBmp(const Bytes& b) {
  if (!b.has(0, 18)) return ImageBytes::CutShort;
  const std::uint64_t dataOffset = b.le32(10);
  const std::uint32_t infoSize = b.le32(14);
  std::int64_t width = 0, height = 0;
  unsigned bits = 0, compression = 0;
  std::uint64_t used = 0, entrySize = 4, end = 14 + std::uint64_t(infoSize);
  if (infoSize == 12) {  // the old header: 16-bit sizes, 3-byte palette entries
    if (!b.has(14, 12)) return ImageBytes::CutShort;
    width = static_cast<std::int16_t>(b.le16(18));
    height = static_cast<std::int16_t>(b.le16(20));
    bits = b.le16(24);
    entrySize = 3;
  } else if (infoSize >= 40) {
    if (!b.has(14, 40)) return ImageBytes::CutShort;
    width = static_cast<std::int32_t>(b.le32(18));
    height = static_cast<std::int32_t>(b.le32(22));
    bits = b.le16(28);
    compression = b.le32(30);
    used = b.le32(46);
    // The shortest header keeps the colour masks after it.
    if (infoSize == 40 && compression == 3) end += 12;
    if (infoSize == 40 && compression == 6) end += 16;
  } else {
    return ImageBytes::Unchecked;
  }
  if (width <= 0 || height == 0 || !validDibDepth(bits)) return ImageBytes::Unchecked;
  const std::uint64_t w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height < 0 ? -height : height);
  end += paletteEntries(bits, used) * entrySize;
  if (end > b.n) return ImageBytes::CutShort;
  // The pixels start where the file header says, unless that points into the header.
  const std::uint64_t start = std::max(end, dataOffset);
  if (compression == 0 || compression == 3 || compression == 6) {
    return b.has(start, 0) && rowsFit(dibStride(w, bits), h, b.n - start) ? ImageBytes::Whole : ImageBytes::CutShort;
  }
  if ((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) {
    return walkBitmapRuns(b, start, w, h, bits == 4);
  }
  return ImageBytes::Unchecked;
}

// Portable any-maps. Numbers are read as Qt reads them: white space and '#' comments before,
// one character after consumed (a '#' there starts a comment).
class PnmText {
 public:
  explicit PnmText(const Bytes& b) : b_(b) {}
  std::uint64_t pos = 2;
  // The next number; -1 when the data ends first, -2 when something else comes.
  std::int64_t number() {
    std::int64_t v = -1;
    while (pos < b_.n) {
      const int c = static_cast<int>(b_[pos++]);
      if (std::isdigit(c)) {
        v = std::min<std::int64_t>((v < 0 ? 0 : v) * 10 + (c - '0'), std::int64_t(INT_MAX) + 1);
        continue;
      }
      if (c == '#') skipLine();
      if (v >= 0) return v;
      if (c != '#' && !std::isspace(c)) return -2;
    }
    return v;
  }
  // Counts numbers (single digits when `digits`) up to `wanted`.
  bool holds(std::uint64_t wanted, bool digits) {
    std::uint64_t found = 0;
    bool inNumber = false;
    while (found < wanted && pos < b_.n) {
      const int c = static_cast<int>(b_[pos++]);
      if (std::isdigit(c)) {
        if (digits || !inNumber) ++found;
        inNumber = true;
      } else {
        inNumber = false;
        if (c == '#') skipLine();
      }
    }
    return found >= wanted;
  }

 private:
  void skipLine() {
    while (pos < b_.n && b_[pos] != '\n' && b_[pos] != '\r') ++pos;
  }
  const Bytes& b_;
};

ImageBytes checkPnm(const Bytes& b) {
  if (!b.has(0, 2)) return ImageBytes::CutShort;
  const unsigned type = b[1];
  if (b[0] != 'P' || type < '1' || type > '6') return ImageBytes::Unchecked;
  PnmText text(b);
  const bool bitmap = type == '1' || type == '4';
  const std::int64_t w = text.number(), h = text.number(), maxValue = bitmap ? 1 : text.number();
  if (w == -1 || h == -1 || maxValue == -1) return ImageBytes::CutShort;
  if (w <= 0 || h <= 0 || maxValue <= 0 || w > INT_MAX || h > INT_MAX || maxValue > 65535) return ImageBytes::Unchecked;
  const std::uint64_t samples = type == '3' || type == '6' ? 3 : 1;
  if (type <= '3') return text.holds(std::uint64_t(w) * std::uint64_t(h) * samples, type == '1') ? ImageBytes::Whole : ImageBytes::CutShort;
  const std::uint64_t stride = type == '4' ? (std::uint64_t(w) + 7) / 8 : std::uint64_t(w) * samples * (maxValue > 255 ? 2 : 1);
  return rowsFit(stride, std::uint64_t(h), b.n - text.pos) ? ImageBytes::Whole : ImageBytes::CutShort;
}

std::string_view textOf(const Bytes& b) { return {reinterpret_cast<const char*>(b.p), static_cast<std::size_t>(b.n)}; }

// The number after the first `key` in `text` (blanks between), or -1.
std::int64_t numberAfter(std::string_view text, std::string_view key) {
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return -1;
  at += key.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  std::int64_t v = -1;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && v < INT_MAX; ++at) {
    v = (v < 0 ? 0 : v) * 10 + (text[at] - '0');
  }
  return v;
}

// An X bitmap: its C array must hold a "0x" byte for every 8 pixels of every row.
ImageBytes checkXbm(const Bytes& b) {
  const std::string_view text = textOf(b);
  const std::int64_t w = numberAfter(text, "_width"), h = numberAfter(text, "_height");
  const std::size_t open = text.find('{');
  if (w <= 0 || h <= 0) return ImageBytes::Unchecked;
  if (open == std::string_view::npos) return ImageBytes::CutShort;
  const std::uint64_t wanted = (std::uint64_t(w) + 7) / 8 * std::uint64_t(h);
  std::uint64_t found = 0;
  for (std::size_t at = text.find("0x", open); at != std::string_view::npos && found < wanted; at = text.find("0x", at + 2)) {
    ++found;
  }
  return found >= wanted ? ImageBytes::Whole : ImageBytes::CutShort;
}

// An X pixmap: the quoted strings of its values, colours and rows must all be there, with
// `cpp` characters for every pixel.
ImageBytes checkXpm(const Bytes& b) {
  const std::string_view text = textOf(b);
  std::size_t open = text.find('"');
  const std::size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
  if (close == std::string_view::npos) return ImageBytes::CutShort;
  const std::string values(text.substr(open + 1, close - open - 1));
  int w = 0, h = 0, colours = 0, cpp = 0;
  if (std::sscanf(values.c_str(), "%d %d %d %d", &w, &h, &colours, &cpp) != 4 || w <= 0 || h <= 0 || colours <= 0 ||
      cpp <= 0) {
    return ImageBytes::Unchecked;
  }
  if (!rowsFit(std::uint64_t(w) * std::uint64_t(cpp), std::uint64_t(h), b.n)) return ImageBytes::CutShort;
  std::uint64_t strings = 0;
  const std::uint64_t wanted = std::uint64_t(colours) + std::uint64_t(h);
  for (std::size_t at = close + 1; strings < wanted; ++strings) {
    open = text.find('"', at);
    if (open == std::string_view::npos) break;
    at = text.find('"', open + 1);
    if (at == std::string_view::npos) break;
    ++at;
  }
  return strings >= wanted ? ImageBytes::Whole : ImageBytes::CutShort;
}

// GIF data sub-blocks from `pos` to their empty terminator; false when the data ends first.
bool skipSubBlocks(const Bytes& b, std::uint64_t& pos) {
  while (b.has(pos, 1)) {
    const unsigned size = b[pos++];
    if (size == 0) return true;
    if (!b.has(pos, size)) return false;
    pos += size;
  }
  return false;
}

// A GIF is walked block by block to its trailer.
ImageBytes checkGif(const Bytes& b) {
  if (!b.has(0, 13)) return ImageBytes::CutShort;
  std::uint64_t width = b.le16(6), height = b.le16(8);
  std::uint64_t pos = 13;
  if (b[10] & 0x80) pos += 3u << ((b[10] & 7) + 1);
  bool image = false;
  while (b.has(pos, 1)) {
    const unsigned kind = b[pos++];
    if (kind == 0x3B) return image ? plausible(width, height, b.n) : ImageBytes::Unchecked;
    if (kind == 0x21) {  // an extension: its label, then sub-blocks
      if (!b.has(pos, 1)) return ImageBytes::CutShort;
      ++pos;
      if (!skipSubBlocks(b, pos)) return ImageBytes::CutShort;
    } else if (kind == 0x2C) {  // an image: its place and size, a colour table, LZW sub-blocks
      if (!b.has(pos, 9)) return ImageBytes::CutShort;
      width = std::max<std::uint64_t>(width, b.le16(pos) + b.le16(pos + 4));
      height = std::max<std::uint64_t>(height, b.le16(pos + 2) + b.le16(pos + 6));
      const unsigned flags = b[pos + 8];
      pos += 9;
      if (flags & 0x80) pos += 3u << ((flags & 7) + 1);
      if (!b.has(pos, 1)) return ImageBytes::CutShort;
      ++pos;  // the LZW code size
      if (!skipSubBlocks(b, pos)) return ImageBytes::CutShort;
      image = true;
    } else {
      return ImageBytes::Unchecked;
    }
  }
  return ImageBytes::CutShort;
}

// A PNG: its header's rows must be codable by deflate in the file, and the chunks run to IEND.
ImageBytes checkPng(const Bytes& b) {
  if (!b.has(0, 33)) return ImageBytes::CutShort;
  if (std::memcmp(b.p + 12, "IHDR", 4) != 0) return ImageBytes::Unchecked;
  const std::uint64_t w = b.be32(16), h = b.be32(20), depth = b[24];
  static const unsigned channels[] = {1, 0, 3, 1, 2, 0, 4};
  const unsigned kind = b[25];
  if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX || kind > 6 || channels[kind] == 0 || depth == 0 || depth > 16) {
    return ImageBytes::Unchecked;
  }
  const std::uint64_t rowBytes = 1 + (w * channels[kind] * depth + 7) / 8;
  if (!rowsFit(rowBytes, h, b.n * kDeflateRatio)) return ImageBytes::TooLarge;
  for (std::uint64_t pos = 8;;) {
    if (!b.has(pos, 8)) return ImageBytes::CutShort;
    const std::uint64_t length = b.be32(pos);
    if (!b.has(pos + 8, length + 4)) return ImageBytes::CutShort;
    if (std::memcmp(b.p + pos + 4, "IEND", 4) == 0) return ImageBytes::Whole;
    pos += 12 + length;
  }
}

// A JPEG: its segments are walked, and the entropy-coded data after each scan header, to the
// end-of-image marker.
ImageBytes checkJpeg(const Bytes& b) {
  if (!b.has(0, 2)) return ImageBytes::CutShort;
  if (b[0] != 0xFF || b[1] != 0xD8) return ImageBytes::Unchecked;
  std::uint64_t width = 0, height = 0, pos = 2;
  for (;;) {
    while (b.has(pos, 1) && b[pos] != 0xFF) ++pos;  // stray bytes between segments
    while (b.has(pos, 1) && b[pos] == 0xFF) ++pos;  // fill bytes
    if (!b.has(pos, 1)) return ImageBytes::CutShort;
    const unsigned marker = b[pos++];
    if (marker == 0xD9) return width && height ? plausible(width, height, b.n) : ImageBytes::Unchecked;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // markers without a segment
    if (!b.has(pos, 2)) return ImageBytes::CutShort;
    const std::uint64_t length = b.be16(pos);
    if (length < 2) return ImageBytes::Unchecked;
    if (!b.has(pos, length)) return ImageBytes::CutShort;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 7) {
      height = b.be16(pos + 3);
      width = b.be16(pos + 5);
    }
    pos += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data: 0xFF is followed by 0 (a data byte), a restart marker, or the next marker.
    for (;;) {
      const void* ff = std::memchr(b.p + pos, 0xFF, b.n - pos);
      if (!ff) return ImageBytes::CutShort;
      pos = static_cast<const std::uint8_t*>(ff) - b.p;
      if (!b.has(pos, 2)) return ImageBytes::CutShort;
      const unsigned next = b[pos + 1];
      if (next != 0 && next != 0xFF && (next < 0xD0 || next > 0xD7)) break;
      pos += next == 0xFF ? 1 : 2;
    }
  }
}

// A Windows icon or cursor: every entry of its directory lies in the file, and the first one
// (the one Qt reads) holds a whole PNG, or a bitmap header with its palette, colour rows and
// mask rows. Icons of 32 bits take their transparency from the alpha: Qt reads no mask after
// their colour rows, and some writers leave it out.
ImageBytes checkIco(const Bytes& b) {
  if (!b.has(0, 6)) return ImageBytes::CutShort;
  const std::uint64_t count = b.le16(4);
  if (count == 0) return ImageBytes::Unchecked;
  if (!b.has(6, 16 * count)) return ImageBytes::CutShort;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!b.has(b.le32(6 + 16 * i + 12), b.le32(6 + 16 * i + 8))) return ImageBytes::CutShort;
  }
  const std::uint64_t offset = b.le32(18);
  const Bytes image{b.p + offset, b.n - offset};
  if (image.has(0, 8) && std::memcmp(image.p, "\x89PNG", 4) == 0) return checkPng(image);
  if (!image.has(0, 40)) return ImageBytes::CutShort;
  const std::int64_t headerWidth = static_cast<std::int32_t>(image.le32(4));
  const std::int64_t headerHeight = static_cast<std::int32_t>(image.le32(8)) / 2;  // colour rows and mask rows
  // Qt takes the size from the directory entry, where 0 stands for the header's size.
  const std::int64_t w = b[6] ? std::int64_t(b[6]) : headerWidth, h = b[7] ? std::int64_t(b[7]) : headerHeight;
  const unsigned bits = image.le16(14) ? image.le16(14) : b.le16(12);
  if (w <= 0 || h <= 0 || !validDibDepth(bits)) return ImageBytes::Unchecked;
  const std::uint64_t palette = paletteEntries(bits, image.le32(32)) * 4;
  const std::uint64_t rows = dibStride(std::uint64_t(w), bits) + (bits == 32 ? 0 : dibStride(std::uint64_t(w), 1));
  const std::uint64_t header = image.le32(0);
  return image.has(header, palette) && rowsFit(rows, std::uint64_t(h), image.n - header - palette) ? ImageBytes::Whole
                                                                                                   : ImageBytes::CutShort;
}

}  // namespace

bool plausiblePixels(std::uint64_t width, std::uint64_t height, std::uint64_t size) {
  return rowsFit(width, height, size * kPixelsPerByte);
}

ImageBytes checkImageBytes(std::string_view format, const std::uint8_t* data, std::size_t size) {
  const Bytes b{data, size};
  if (format == "bmp") return checkBmp(b);
  if (format == "pbm" || format == "pgm" || format == "ppm") return checkPnm(b);
  if (format == "xbm") return checkXbm(b);
  if (format == "xpm") return checkXpm(b);
  if (format == "gif") return checkGif(b);
  if (format == "png") return checkPng(b);
  if (format == "jpeg" || format == "jpg") return checkJpeg(b);
  if (format == "ico" || format == "cur") return checkIco(b);
  return ImageBytes::Unchecked;
}

}  // namespace platform
