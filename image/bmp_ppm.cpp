// BMP, PPM and ICO files written from the 24-bit display block, a band of rows at a time.
//
// The block is already a BMP's pixel array (B, G, R, bottom row first, rows padded to 4 bytes):
// when its rows need no padding it goes to the file as it is, else its rows are copied into a
// band with the padding zeroed. A PPM's rows go top first in R, G, B order, swapped into a band.
// A band is small enough to stay in the cache until it is written, and one thread keeps up with
// the writes into the system's file cache.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/imagefiles.h"
#include "numeric/simd.h"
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

// Bytes of rows made at a time: they stay in the processor's cache until they are written.
constexpr std::size_t kBandBytes = std::size_t{512} << 10;

// Every row of the file through a band: pack(r, out) makes file row r.
template <class Pack>
bool writeRows(std::FILE* f, int rows, std::size_t rowBytes, Pack pack) {
  const int bandRows = static_cast<int>(std::clamp<std::size_t>(kBandBytes / rowBytes, 1, static_cast<std::size_t>(rows)));
  std::vector<std::uint8_t> band(rowBytes * static_cast<std::size_t>(bandRows));
  for (int first = 0; first < rows;) {
    const int n = std::min(bandRows, rows - first);
    for (int i = 0; i < n; i++) pack(first + i, band.data() + rowBytes * static_cast<std::size_t>(i));
    if (!platform::writeAll(f, band.data(), rowBytes * static_cast<std::size_t>(n))) return false;
    first += n;
  }
  return true;
}

// B, G, R pixels to R, G, B: with SSE2 four pixels (12 bytes of a 16-byte load) at a time, else
// four pixels as three 32-bit words; the rest one by one.
void swapRedBlue(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, bool simd) {
  std::size_t p = 0;
#if VIQ_HAVE_SSE2
  if (simd) {
    // Byte i of a group of whole pixels: i % 3 == 1 stays, 0 takes byte i + 2, 2 byte i - 2.
    const __m128i stay = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0, 0);
    const __m128i fromRight = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0);
    const __m128i fromLeft = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0);
    // 16 bytes are read and written for 12: the loop stops while 16 remain.
    for (; p + 6 <= pixels; p += 4, in += 12, out += 12) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      const __m128i r = _mm_or_si128(_mm_or_si128(_mm_and_si128(v, stay), _mm_and_si128(_mm_srli_si128(v, 2), fromRight)),
                                     _mm_and_si128(_mm_slli_si128(v, 2), fromLeft));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
    }
  }
#endif
  for (; p + 4 <= pixels; p += 4, in += 12, out += 12) {
    // Bytes (lowest first) w0: B0 G0 R0 B1, w1: G1 R1 B2 G2, w2: R2 B3 G3 R3.
    std::uint32_t w0, w1, w2;
    std::memcpy(&w0, in, 4);
    std::memcpy(&w1, in + 4, 4);
    std::memcpy(&w2, in + 8, 4);
    // R0 G0 B0 R1, G1 B1 R2 G2, B2 R3 G3 B3.
    const std::uint32_t o0 = (w0 >> 16 & 0xff) | (w0 & 0xff00) | (w0 & 0xff) << 16 | (w1 >> 8 & 0xff) << 24;
    const std::uint32_t o1 = (w1 & 0xff) | (w0 >> 24) << 8 | (w2 & 0xff) << 16 | (w1 & 0xff000000u);
    const std::uint32_t o2 = (w1 >> 16 & 0xff) | (w2 >> 24) << 8 | (w2 & 0xff0000u) | (w2 >> 8 & 0xff) << 24;
    std::memcpy(out, &o0, 4);
    std::memcpy(out + 4, &o1, 4);
    std::memcpy(out + 8, &o2, 4);
  }
  for (; p < pixels; p++, in += 3, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
}

}  // namespace

platform::SaveResult WriteBmpImage(const std::string& path, const std::uint8_t* bottomRow, int width, int height, std::size_t stride) {
  const std::size_t lineBytes = 3 * static_cast<std::size_t>(width);
  const std::size_t fileLine = (lineBytes + 3) & ~std::size_t{3};
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(fileLine) * static_cast<std::uint64_t>(height);
  if (width <= 0 || height <= 0 || pixelBytes + 54 > UINT32_MAX) {
    errno = EFBIG;
    return platform::SaveResult(false, EFBIG);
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

platform::SaveResult WritePpmImage(const std::string& path, const std::uint8_t* bottomRow, int width, int height, std::size_t stride) {
  if (width <= 0 || height <= 0) {
    errno = EINVAL;
    return platform::SaveResult(false, EINVAL);
  }
  const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  const std::size_t lineBytes = 3 * static_cast<std::size_t>(width);
  const bool simd = useSimd;
  return platform::writeFileAtomically(path, [&](std::FILE* f) {
    if (!platform::writeAll(f, head.data(), head.size())) return false;
    return writeRows(f, height, lineBytes, [&](int r, std::uint8_t* out) {
      const std::uint8_t* in = bottomRow + stride * static_cast<std::size_t>(height - 1 - r);
      swapRedBlue(in, out, static_cast<std::size_t>(width), simd);
    });
  });
}

platform::SaveResult WriteIcoImage(const std::string& path, const std::uint8_t* bottomRow, int width, int height, std::size_t stride) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256) {
    errno = EINVAL;
    return platform::SaveResult(false, EINVAL);
  }
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const std::size_t maskLine = (w + 31) / 32 * 4;
  const auto imageBytes = static_cast<std::uint32_t>((4 * w + maskLine) * h);
  // The directory of one entry (a side of 256 is written as 0), then the image's 40-byte
  // information header, whose height counts the pixel rows and the mask rows.
  std::uint8_t head[62] = {0, 0, 1, 0, 1, 0};
  head[6] = static_cast<std::uint8_t>(width);
  head[7] = static_cast<std::uint8_t>(height);
  put16(head + 10, 1);
  put16(head + 12, 32);
  put32(head + 14, 40 + imageBytes);
  put32(head + 18, 22);
  put32(head + 22, 40);
  put32(head + 26, static_cast<std::uint32_t>(width));
  put32(head + 30, static_cast<std::uint32_t>(2 * height));
  put16(head + 34, 1);
  put16(head + 36, 32);
  put32(head + 42, imageBytes);
  return platform::writeFileAtomically(path, [&](std::FILE* f) {
    if (!platform::writeAll(f, head, sizeof head)) return false;
    const bool pixels = writeRows(f, height, 4 * w, [&](int r, std::uint8_t* out) {
      const std::uint8_t* in = bottomRow + stride * static_cast<std::size_t>(r);
      for (std::size_t x = 0; x < w; x++, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
      }
    });
    const std::vector<std::uint8_t> mask(maskLine * h, 0);
    return pixels && platform::writeAll(f, mask.data(), mask.size());
  });
}
