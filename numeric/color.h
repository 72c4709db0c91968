#pragma once
// One pixel of three or four float channels.

struct color3 {
  float x = 0, y = 0, z = 0;

  // Lexicographic on (x, y, z).
  bool operator<(const color3& b) const {
    return x < b.x || (x == b.x && (y < b.y || (y == b.y && z < b.z)));
  }
  bool operator>(const color3& b) const {
    return x > b.x || (x == b.x && (y > b.y || (y == b.y && z > b.z)));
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
};
