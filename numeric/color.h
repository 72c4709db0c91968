#pragma once
// One pixel of three or four float channels.

#include <cstdint>

struct color3 {
  float x = 0, y = 0, z = 0;

  // Lexicographic on (x, y, z).
  bool operator<(const color3& b) const {
    return x < b.x || (x == b.x && (y < b.y || (y == b.y && z < b.z)));
  }
  bool operator>(const color3& b) const {
    return x > b.x || (x == b.x && (y > b.y || (y == b.y && z > b.z)));
  }

  // ---- Pixel packing (image/packers.h) ----
  // R, G, B from 16-bit samples, each divided by 257.
  static color3 fromRgb16(const std::uint16_t* rgb) {
    return {rgb[0] / 257.0f, rgb[1] / 257.0f, rgb[2] / 257.0f};
  }
  // Each negative component becomes 0.
  void clampNonNegative() {
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (z < 0) z = 0;
  }
};

struct color4 {
  float x = 0, y = 0, z = 0, w = 0;

  // Limits an RGB pixel to 0..255 keeping its hue: negative components become 0, then when the
  // largest component exceeds 255 all three are scaled by 255/largest.
  static void clampRgb(color3& p) { clampComponents(p.x, p.y, p.z); }
  void clampRgb() { clampComponents(x, y, z); }
  // clampRgb on the colour, and the fourth component clamped to 0..255.
  void clampRgba() {
    clampComponents(x, y, z);
    w = w < 0 ? 0 : (w > 255 ? 255 : w);
  }

  // ---- FITS sample scaling (image/packers.h) ----
  // In place on the first three values: clamp below, multiply, and when the largest of the
  // three exceeds the cap scale all three by cap/largest (the hue stays). The FITS reader
  // divides by the same factors.
  void scaleToUint16() { scaleSamples(0.0f, 257.0f, 65535.0f); }
  void scaleToInt16() { scaleSamples(-255.0f, 128.4980392f, 32767.0f); }
  void scaleToUint32() { scaleSamples(0.0f, 4294966016.0f * (1.0f / 255.0f), 4294966016.0f); }
  void scaleToInt32() { scaleSamples(-255.0f, 214783648.0f * (1.0f / 255.0f), 214783648.0f); }

 private:
  static void clampComponents(float& r, float& g, float& b) {
    if (r < 0) r = 0;
    if (g < 0) g = 0;
    if (b < 0) b = 0;
    float m = r > g ? r : g;
    if (b > m) m = b;
    if (m > 255) {
      float f = 255 / m;
      r *= f;
      g *= f;
      b *= f;
    }
  }

  void scaleSamples(float lower, float multiplier, float cap) {
    float* c[3] = {&x, &y, &z};
    for (float* v : c) {
      if (!(*v >= lower)) *v = lower;
      *v *= multiplier;
    }
    float m = x > y ? x : y;
    if (z > m) m = z;
    if (m > cap) {
      float s = cap / m;
      for (float* v : c) *v *= s;
    }
  }
};
