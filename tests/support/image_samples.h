#pragma once
// Image files put together byte by byte, for the forms that Qt cannot write: bitmaps with colour
// masks or run-length coded rows, the text forms of the portable any-maps, GIF, a cursor, a TIFF
// with its directory before its strips; and small files whose headers claim huge pictures. The
// codec tests and the codec fuzz target's seeds share them. Qt-free.

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace viqtest {

using Bytes = std::vector<unsigned char>;

// The sample picture: odd in width, so that bitmap rows carry padding.
constexpr int kSampleWidth = 37, kSampleHeight = 23;

// Its colour at column x, row y from the top, as 0xRRGGBB.
inline std::uint32_t sampleColour(int x, int y) {
  return ((7u * x + 3u * y) % 256) << 16 | ((11u * y + 5u * x * x) % 256) << 8 | ((x * y + 40u) % 256);
}

inline void put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A bitmap with the short information header; `extra` (colour masks, palette) follows it.
inline Bytes bitmapFile(int width, int height, int bits, int compression, const Bytes& extra, const Bytes& pixels,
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

// The sample at 24 bits with the old 12-byte information header (16-bit sizes, the depth in
// bytes 24-25 of the file), as ImageMagick's BMP2 output has it; rows bottom-up, padded.
inline Bytes os2Bitmap() {
  const std::uint32_t stride = (3 * kSampleWidth + 3) / 4 * 4, offset = 14 + 12;
  Bytes b = {'B', 'M'};
  put32(b, offset + stride * kSampleHeight);
  put32(b, 0);
  put32(b, offset);
  put32(b, 12);
  for (unsigned v : {unsigned(kSampleWidth), unsigned(kSampleHeight), 1u, 24u}) put16(b, v);
  for (int y = kSampleHeight - 1; y >= 0; --y) {
    for (int x = 0; x < kSampleWidth; ++x) {
      const std::uint32_t c = sampleColour(x, y);
      b.insert(b.end(), {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c >> 16)});
    }
    b.resize(b.size() + stride - 3 * kSampleWidth, 0);
  }
  return b;
}

// The sample as an icon of 32-bit pixels, opaque, without the 1-bit mask after them (readers take
// the transparency of such icons from their alpha).
inline Bytes maskless32BitIcon() {
  const std::uint32_t pixels = 4 * kSampleWidth * kSampleHeight;
  Bytes b;
  for (unsigned v : {0u, 1u, 1u}) put16(b, v);  // an icon directory of one entry
  b.insert(b.end(), {static_cast<unsigned char>(kSampleWidth), static_cast<unsigned char>(kSampleHeight), 0, 0});
  put16(b, 1);
  put16(b, 32);
  put32(b, 40 + pixels);
  put32(b, 22);
  // The bitmap header counts the colour rows and the mask rows in its height.
  for (std::uint32_t v : {40u, std::uint32_t(kSampleWidth), std::uint32_t(2 * kSampleHeight)}) put32(b, v);
  put16(b, 1);
  put16(b, 32);
  for (std::uint32_t v : {0u, pixels, 0u, 0u, 0u, 0u}) put32(b, v);
  for (int y = kSampleHeight - 1; y >= 0; --y)
    for (int x = 0; x < kSampleWidth; ++x) put32(b, 0xFF000000u | sampleColour(x, y));
  return b;
}

// The sample in 32-bit pixels with colour masks, rows bottom-up.
inline Bytes bitfieldsBitmap() {
  Bytes masks, pixels;
  for (std::uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu}) put32(masks, m);
  for (int y = kSampleHeight - 1; y >= 0; --y)
    for (int x = 0; x < kSampleWidth; ++x) put32(pixels, sampleColour(x, y));
  return bitmapFile(kSampleWidth, kSampleHeight, 32, 3, masks, pixels);
}

// Run-length coded 8- or 4-bit rows of the sample's size: two runs around four pixels as they
// are, the end of each row, the end of the bitmap.
inline Bytes runLengthBitmap(bool fourBit) {
  Bytes palette, data;
  for (std::uint32_t i = 0; i < 4; ++i) put32(palette, 0x102030u * (i + 1));
  const unsigned char first = (kSampleWidth - 4) / 2, second = kSampleWidth - 4 - first;
  for (int y = 0; y < kSampleHeight; ++y) {
    data.insert(data.end(), {first, static_cast<unsigned char>(fourBit ? 0x12 : 1), 0, 4});
    if (fourBit) {
      data.insert(data.end(), {0x01, 0x23});
    } else {
      data.insert(data.end(), {0, 1, 2, 3});
    }
    data.insert(data.end(), {second, static_cast<unsigned char>(fourBit ? 0x30 : 3), 0, 0});
  }
  data.insert(data.end(), {0, 1});
  return bitmapFile(kSampleWidth, kSampleHeight, fourBit ? 4 : 8, fourBit ? 2 : 1, palette, data, 4);
}

// The sample as a portable any-map in text: P1 bits, P2 grey (its green) or P3 colour samples.
inline Bytes textAnymap(char type) {
  std::string s = std::string("P") + type + "\n# made by hand\n" + std::to_string(kSampleWidth) + " " +
                  std::to_string(kSampleHeight) + "\n" + (type == '1' ? "" : "255\n");
  for (int y = 0; y < kSampleHeight; ++y) {
    for (int x = 0; x < kSampleWidth; ++x) {
      const std::uint32_t c = sampleColour(x, y);
      if (type == '1') s += (x + y) % 3 ? "0 " : "1 ";
      if (type == '2') s += std::to_string((c >> 8) & 0xFF) + " ";
      if (type == '3') s += std::to_string(c >> 16) + " " + std::to_string((c >> 8) & 0xFF) + " " + std::to_string(c & 0xFF) + " ";
    }
    s += "\n";
  }
  return textBytes(s);
}

// The colour of a GIF below at column x, row y from the top.
inline std::uint32_t gifColour(int x, int y) {
  const unsigned i = (x + y) % 4;
  return (60 * i) << 16 | 200 << 8 | (255 - 50 * i);
}

// A GIF of four colours whose headers claim width x height and whose LZW codes give `pixels`
// pixels in rows of the sample's width. The codes stay 3 bits wide because the table is cleared
// every two pixels.
inline Bytes gifFile(int width, int height, int pixels) {
  Bytes b = textBytes("GIF89a");
  put16(b, width);
  put16(b, height);
  b.insert(b.end(), {0x81, 0, 0});  // a global table of 4 colours
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t c = gifColour(i, 0);
    b.insert(b.end(), {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)});
  }
  b.push_back(0x2C);
  put16(b, 0);
  put16(b, 0);
  put16(b, width);
  put16(b, height);
  b.push_back(0);
  std::vector<unsigned> codes;
  for (int i = 0; i < pixels; ++i) {
    if (i % 2 == 0) codes.push_back(4);  // clear
    codes.push_back(static_cast<unsigned>((i % kSampleWidth + i / kSampleWidth) % 4));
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

// The sample as an 8-bit RGB TIFF in strips of 4 rows with its directory first, as many writers
// put it (so that a cut leaves the directory whole); the strips as libtiff codes them.
inline Bytes tiffDirectoryFirst(int compression) {
  char name[] = "/tmp/viq-samples-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  close(fd);
  TIFF* t = TIFFOpen(name, "w");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSampleWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSampleHeight);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
  for (int y = 0; y < kSampleHeight; ++y) {
    Bytes row;
    for (int x = 0; x < kSampleWidth; ++x) {
      const std::uint32_t c = sampleColour(x, y);
      row.insert(row.end(), {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)});
    }
    TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(t);
  std::vector<Bytes> strips;
  t = TIFFOpen(name, "r");
  for (tstrip_t i = 0; t && i < TIFFNumberOfStrips(t); ++i) {
    Bytes strip(static_cast<std::size_t>(TIFFRawStripSize(t, i)));
    TIFFReadRawStrip(t, i, strip.data(), static_cast<tmsize_t>(strip.size()));
    strips.push_back(strip);
  }
  if (t) TIFFClose(t);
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
  entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, kSampleWidth);
  entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, kSampleHeight);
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

// An icon file turned into a cursor (type 2; the planes and depth fields hold the hot spot).
inline Bytes cursorFromIcon(Bytes icon) {
  if (icon.size() < 14) return icon;
  icon[2] = 2;
  icon[10] = 3, icon[11] = 0, icon[12] = 4, icon[13] = 0;
  return icon;
}

// Small files whose headers claim a picture of many megapixels. `tooLarge`: a compressed form
// whose bytes could not code that many pixels; otherwise the data simply is not there.
struct OverclaimingFile {
  const char* what;
  Bytes bytes;
  bool tooLarge;
};

inline std::vector<OverclaimingFile> overclaimingFiles() {
  Bytes palette;
  for (std::uint32_t i = 0; i < 2; ++i) put32(palette, 0xFFFFFFu * i);
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                     0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 2, 0, 0, 0, 1, 2, 3, 4,  // 100000 x 100000 RGB
                     0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0,  // 65535 x 65535 grey
                      0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x12, 0x34, 0xFF, 0xD9};
  return {
      {"56-byte BMP of 16642 x 1799", bitmapFile(16642, 1799, 24, 0, {}, {0, 0}), false},
      {"1-bit BMP of 30000 x 30000", bitmapFile(30000, 30000, 1, 0, palette, {0, 0, 0, 0}, 2), false},
      {"8-bit run-length BMP of 30000 x 30000", bitmapFile(30000, 30000, 8, 1, palette, {0, 1}, 2), true},
      {"PPM of 30000 x 30000", textBytes(std::string("P6 30000 30000 255\n") + std::string(3, '\0')), false},
      {"PPM text of 8000 x 8000", textBytes("P3\n8000 8000\n255\n0 0 0\n"), false},
      {"XBM of 1500 x 1500", textBytes("#define a_width 1500\n#define a_height 1500\nstatic char a_bits[] = {\n0x00, 0x01 };\n"), false},
      {"XPM of 8000 x 8000", textBytes("/* XPM */\nstatic char *a[] = {\n\"8000 8000 1 1\",\n\"a c #000000\",\n\"aaaa\"};\n"), false},
      {"GIF of 65535 x 65535", gifFile(65535, 65535, 40), true},
      {"PNG of 100000 x 100000", png, true},
      {"JPEG of 65535 x 65535", jpeg, true},
  };
}

}  // namespace viqtest
