#pragma once
// Small planes for the enlargement and refinement tests: functions of (x, y), seeded noise, and
// the inner product that adjoint checks compare.

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "numeric/matrix2.h"

namespace pladtest {

inline matrix planeOf(int w, int h, const std::function<float(int x, int y)>& f) {
  matrix p(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p.z[y][x] = f(x, y);
  return p;
}

inline matrix noise(int w, int h, unsigned seed, float lo = -1, float hi = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  return planeOf(w, h, [&](int, int) { return u(rng); });
}

// A smooth picture on 0..255: two slow waves and a soft diagonal edge.
inline matrix smooth(int w, int h) {
  return planeOf(w, h, [&](int x, int y) {
    double e = std::tanh((x - 0.6 * y - 0.3 * w) / 6.0);
    return static_cast<float>(128 + 50 * std::sin(x * 0.21) * std::cos(y * 0.17) + 60 * e);
  });
}

inline double dot(const matrix& a, const matrix& b) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += static_cast<double>(a.x[i]) * b.x[i];
  return s;
}

inline std::vector<float> values(const matrix& a) { return std::vector<float>(a.x, a.x + a.mn); }

inline double maxAbsDifference(const matrix& a, const matrix& b) {
  double d = 0;
  for (int i = 0; i < a.mn; i++) d = std::max(d, std::fabs(static_cast<double>(a.x[i]) - b.x[i]));
  return d;
}

}  // namespace pladtest
