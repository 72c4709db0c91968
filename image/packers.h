#pragma once
// Pixel packers and pixel vectors: where float samples become 8- and 16-bit integers (display,
// printing, image files) and back.
//
// The 8-bit packers store B, G, R(, A) and the 16-bit packers R, G, B(, A); each writer takes
// the order it needs from this. Over-bright pixels are scaled down by one common factor so
// that their hue stays. The packers run once per pixel of every display refresh and file
// row: they are inline, use no heap and keep no state.

#include <cstdint>

#include "numeric/color.h"

namespace packing {

// A float already clamped to [0, limit + 1) truncated to an integer; NaN gives 0 and
// anything at or above limit + 1 gives limit (a guard against rounding at the top end).
inline unsigned truncateToLimit(float v, unsigned limit) {
  if (!(v >= 0.0f)) return 0;
  if (v >= static_cast<float>(limit)) return limit;
  return static_cast<unsigned>(v);
}

// Negative components (and NaN) to 0, infinity to the largest float; then the largest of the
// three.
inline float clampNonNegativeMax(float& r, float& g, float& b) {
  constexpr float kMax = 3.40282347e38f;
  r = r > 0.0f ? (r < kMax ? r : kMax) : 0.0f;
  g = g > 0.0f ? (g < kMax ? g : kMax) : 0.0f;
  b = b > 0.0f ? (b < kMax ? b : kMax) : 0.0f;
  float m = r > g ? r : g;
  return m > b ? m : b;
}

}  // namespace packing

// Three floats R, G, B (0-255) to the bytes B, G, R: negatives become 0; when the largest
// exceeds 255 all three are scaled by 255/largest; each byte is rounded (+0.5, truncated).
inline void PackBgr8(std::uint8_t* out, float r, float g, float b) {
  float m = packing::clampNonNegativeMax(r, g, b);
  if (m > 255.0f) {
    float s = 255.0f / m;
    r *= s;
    g *= s;
    b *= s;
  }
  out[0] = static_cast<std::uint8_t>(packing::truncateToLimit(b + 0.5f, 255));
  out[1] = static_cast<std::uint8_t>(packing::truncateToLimit(g + 0.5f, 255));
  out[2] = static_cast<std::uint8_t>(packing::truncateToLimit(r + 0.5f, 255));
}

// As PackBgr8 for R, G, B (bytes 2, 1, 0); alpha is clamped to [0, 255] on its own and
// stored rounded at byte 3.
inline void PackBgra8(std::uint8_t* out, float r, float g, float b, float a) {
  PackBgr8(out, r, g, b);
  if (!(a > 0.0f)) a = 0.0f;
  if (a > 255.0f) a = 255.0f;
  out[3] = static_cast<std::uint8_t>(packing::truncateToLimit(a + 0.5f, 255));
}

// Three floats R, G, B (0-255) to the samples R, G, B (0-65535): each component max(c, 0)*257;
// when the largest exceeds 65535 all three are scaled by 65535/largest; truncated.
inline void PackRgb16(std::uint16_t* out, float r, float g, float b) {
  packing::clampNonNegativeMax(r, g, b);
  r *= 257.0f;
  g *= 257.0f;
  b *= 257.0f;
  float m = r > g ? r : g;
  if (b > m) m = b;
  if (m > 65535.0f) {
    float s = 65535.0f / m;
    r *= s;
    g *= s;
    b *= s;
  }
  out[0] = static_cast<std::uint16_t>(packing::truncateToLimit(r, 65535));
  out[1] = static_cast<std::uint16_t>(packing::truncateToLimit(g, 65535));
  out[2] = static_cast<std::uint16_t>(packing::truncateToLimit(b, 65535));
}

// R, G, B as PackRgb16; alpha clamped to [0, 255], times 257, truncated.
inline void PackRgba16(std::uint16_t* out, float r, float g, float b, float a) {
  PackRgb16(out, r, g, b);
  if (!(a > 0.0f)) a = 0.0f;
  if (a > 255.0f) a = 255.0f;
  out[3] = static_cast<std::uint16_t>(packing::truncateToLimit(a * 257.0f, 65535));
}

// This B, G, R pixel = trunc((1 - w)*this + w*other), byte by byte (1 - w taken as a float).
inline void BlendBgr8(std::uint8_t* self, float w, const std::uint8_t* other) {
  float v = 1.0f - w;
  for (int k = 0; k < 3; k++)
    self[k] = static_cast<std::uint8_t>(packing::truncateToLimit(v * self[k] + w * other[k], 255));
}

// The high byte of each 16-bit R, G, B sample, stored B, G, R.
inline void Rgb16ToBgr8(std::uint8_t* out, const std::uint16_t* in) {
  out[0] = static_cast<std::uint8_t>(in[2] >> 8);
  out[1] = static_cast<std::uint8_t>(in[1] >> 8);
  out[2] = static_cast<std::uint8_t>(in[0] >> 8);
}

// Bytes B, G, R, A to floats R, G, B, A (0-255).
inline void Bgra8ToFloats(float* rgba, const std::uint8_t* in) {
  rgba[0] = in[2];
  rgba[1] = in[1];
  rgba[2] = in[0];
  rgba[3] = in[3];
}

// Samples R, G, B, A to floats, each divided by 257.
inline void Rgba16ToFloats(float* rgba, const std::uint16_t* in) {
  for (int k = 0; k < 4; k++) rgba[k] = in[k] / 257.0f;
}

// ---- Pixel vectors: row buffers of the file readers and writers and the bitmap resizer ----------
//
// Each owns one block of `count` pixels; `dim` gives a new zeroed block (freeing the old one,
// so a vector never leaks). Pixel i starts at sample i*N of the block.

template <class Sample, int N>
struct pixelvector {
  int count = 0;
  Sample* x = nullptr;

  pixelvector() = default;
  explicit pixelvector(int n) { dim(n); }
  pixelvector(const pixelvector&) = delete;
  pixelvector& operator=(const pixelvector&) = delete;
  pixelvector(pixelvector&& o) noexcept : count(o.count), x(o.x) {
    o.count = 0;
    o.x = nullptr;
  }
  pixelvector& operator=(pixelvector&& o) noexcept {
    if (this != &o) {
      release();
      count = o.count;
      x = o.x;
      o.count = 0;
      o.x = nullptr;
    }
    return *this;
  }
  ~pixelvector() { release(); }

  // A new block of n zeroed pixels (none for n <= 0).
  void dim(int n) {
    release();
    if (n > 0) {
      x = new Sample[static_cast<std::size_t>(n) * N]();
      count = n;
    }
  }
  // Every pixel zero.
  void clear() {
    for (std::size_t i = 0; i < static_cast<std::size_t>(count) * N; i++) x[i] = 0;
  }
  void release() {
    delete[] x;
    x = nullptr;
    count = 0;
  }
  Sample* at(int i) const { return x + static_cast<std::size_t>(i) * N; }
  // Bytes of the whole block.
  std::size_t bytes() const { return static_cast<std::size_t>(count) * N * sizeof(Sample); }
};

using rgb8vector = pixelvector<std::uint8_t, 3>;     // B, G, R
using rgba8vector = pixelvector<std::uint8_t, 4>;    // B, G, R, A
using rgb16vector = pixelvector<std::uint16_t, 3>;   // R, G, B
using rgba16vector = pixelvector<std::uint16_t, 4>;  // R, G, B, A

// An owned array of `count` rgb8vector rows.
struct rgb8vectorarray {
  int count = 0;
  rgb8vector* items = nullptr;

  rgb8vectorarray() = default;
  rgb8vectorarray(const rgb8vectorarray&) = delete;
  rgb8vectorarray& operator=(const rgb8vectorarray&) = delete;
  ~rgb8vectorarray() { clear(); }

  // n empty vectors (the old ones released).
  void allocate(int n);
  // Nothing when the array already has n vectors whose first has `pixels` pixels; otherwise
  // n vectors of `pixels` zeroed pixels each.
  void resize(int pixels, int n);
  void clear();
};
