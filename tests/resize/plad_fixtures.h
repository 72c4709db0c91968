#pragma once
// Small planes for the enlargement and refinement tests: the shared plane helpers, seeded noise
// on -1 .. 1, a smooth picture (as a plane and as a layer), and plane comparisons.

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/layer.h"
#include "numeric/matrix2.h"
#include "tests/multiimage/planes.h"  // viqtest::planeOf, randomPlane, dot

namespace pladtest {

using viqtest::dot;
using viqtest::planeOf;

inline matrix noise(int w, int h, unsigned seed, float lo = -1, float hi = 1) {
  return viqtest::randomPlane(w, h, seed, lo, hi);
}

// A smooth picture on 0..255: two slow waves and a soft diagonal edge.
inline matrix smooth(int w, int h) {
  return planeOf(w, h, [&](int x, int y) {
    double e = std::tanh((x - 0.6 * y - 0.3 * w) / 6.0);
    return 128 + 50 * std::sin(x * 0.21) * std::cos(y * 0.17) + 60 * e;
  });
}

// A layer whose planes are the smooth picture scaled and offset per plane (kept in 0..255).
inline layer smoothLayer(int w, int h, unsigned code) {
  layer L(w, h, code);
  const matrix base = smooth(w, h);
  for (int k = 0; k < L.channels; k++)
    for (int i = 0; i < L.count; i++)
      L.planes[k].x[i] = std::clamp(base.x[i] * (0.6f + 0.2f * k) + 20 * k, 0.0f, 255.0f);
  return L;
}

inline std::vector<float> values(const matrix& a) { return std::vector<float>(a.x, a.x + a.mn); }

inline double maxAbsDifference(const matrix& a, const matrix& b) {
  double d = 0;
  for (int i = 0; i < a.mn; i++) d = std::max(d, std::fabs(static_cast<double>(a.x[i]) - b.x[i]));
  return d;
}

}  // namespace pladtest
