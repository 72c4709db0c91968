#pragma once
// Small synthetic planes and layers for the IFS and seam tests.

#include <cmath>
#include <cstdint>

#include "image/colorspace.h"
#include "image/layer.h"
#include "numeric/matrix2.h"

namespace viqtest {

// A smooth plane of values about 40 to 220.
inline matrix SmoothPlane(int w, int h, int phase) {
  matrix p(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      p.z[y][x] = static_cast<float>(130 + 60 * std::sin(0.21 * x + phase) * std::cos(0.17 * y) + 1.5 * (x - y));
  return p;
}

// A plane of irregular texture, 0 to 255, repeatable from the seed.
inline matrix TexturedPlane(int w, int h, unsigned seed) {
  matrix p(w, h);
  std::uint32_t s = 2463534242u + seed;
  for (int i = 0; i < p.mn; i++) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    p.x[i] = static_cast<float>(s % 256);
  }
  return p;
}

// An RGB layer of three smooth planes.
inline layer SmoothLayer(int w, int h) {
  layer l(w, h, kSpaceRgb | 7);
  for (int k = 0; k < 3; k++) l.planes[k] = SmoothPlane(w, h, k);
  l.syncViews();
  return l;
}

}  // namespace viqtest
