// BMP and PPM files written from the 24-bit display block, a band of rows at a time.
//
// The block is already a BMP's pixel array (B, G, R, bottom row first, rows padded to 4 bytes):
// when its rows need no padding it goes to the file as it is, else its rows are copied into a
// band with the padding zeroed. A PPM's rows go top first in R, G, B order, swapped into a band.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "image/imagefiles.h"
#include "image/rowbands.h"
#include "platform/core/files.h"

namespace {

void put16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v & 0xffff);
  put16(p + 2, v >> 16);
}

// Every row of the file through a band: pack(r, out) makes file row r.
bool writeRows(std::FILE* f, int rows, std::size_t rowBytes, const RowBands::PackRow& pack) {
  RowBands bands(rows, rowBytes);
  for (int first = 0; first < rows;) {
    const int n = bands.pack(first, static_cast<double>(rowBytes), pack);
    if (!platform::writeAll(f, bands.row(0), rowBytes * static_cast<std::size_t>(n))) return false;
    first += n;
  }
  return true;
}

}  // namespace

bool WriteBmpImage(const std::string& path, const std::uint8_t* bottomRow, int width, int height, std::size_t stride) {
  const std::size_t lineBytes = 3 * static_cast<std::size_t>(width);
  const std::size_t fileLine = (lineBytes + 3) & ~std::size_t{3};
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(fileLine) * static_cast<std::uint64_t>(height);
  if (width <= 0 || height <= 0 || pixelBytes + 54 > UINT32_MAX) {
    errno = EFBIG;
    return false;
  }
  // The file header and the 40-byte information header: 24 bits, no compression, 96 dpi (as Qt
  // writes for a picture of no stated resolution).
  std::uint8_t head[54] = {'B', 'M'};
  put32(head + 2, static_cast<std::uint32_t>(54 + pixelBytes));
  put32(head + 10, 54);
  put32(head + 14, 40);
  put32(head + 18, static_cast<std::uint32_t>(width));
  put32(head + 22, static_cast<std::uint32_t>(height));
  put16(head + 26, 1);
  put16(head + 28, 24);
  put32(head + 34, static_cast<std::uint32_t>(pixelBytes));
  put32(head + 38, 3780);
  put32(head + 42, 3780);
  return platform::writeFileAtomically(path, [&](std::FILE* f) {
    if (!platform::writeAll(f, head, sizeof head)) return false;
    if (fileLine == lineBytes && stride == lineBytes)
      return platform::writeAll(f, bottomRow, static_cast<std::size_t>(pixelBytes));
    return writeRows(f, height, fileLine, [&](int r, std::uint8_t* out) {
      std::memcpy(out, bottomRow + stride * static_cast<std::size_t>(r), lineBytes);
      std::memset(out + lineBytes, 0, fileLine - lineBytes);
    });
  });
}

bool WritePpmImage(const std::string& path, const std::uint8_t* bottomRow, int width, int height, std::size_t stride) {
  if (width <= 0 || height <= 0) {
    errno = EINVAL;
    return false;
  }
  const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  const std::size_t lineBytes = 3 * static_cast<std::size_t>(width);
  return platform::writeFileAtomically(path, [&](std::FILE* f) {
    if (!platform::writeAll(f, head.data(), head.size())) return false;
    return writeRows(f, height, lineBytes, [&](int r, std::uint8_t* out) {
      const std::uint8_t* in = bottomRow + stride * static_cast<std::size_t>(height - 1 - r);
      for (std::size_t i = 0; i < lineBytes; i += 3) {
        out[i] = in[i + 2];
        out[i + 1] = in[i + 1];
        out[i + 2] = in[i];
      }
    });
  });
}
