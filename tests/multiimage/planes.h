#pragma once
// Small planes and inner products for the gradient-domain tests.

#include <cmath>
#include <random>

#include "image/layer.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "tests/filters/reference.h"  // planeOf (w, h, f(column, row))

namespace viqtest {

inline matrix randomPlane(int w, int h, unsigned seed, float lo = -10, float hi = 10) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  return planeOf(w, h, [&](int, int) { return u(rng); });
}

// A smooth test scene: a tilted plane with a gentle bump.
inline matrix smoothScene(int w, int h) {
  return planeOf(w, h, [&](int j, int i) {
    double dx = j - w / 3.0, dy = i - h / 2.0;
    return 20 + 0.7 * j - 0.4 * i + 30 * std::exp(-(dx * dx + dy * dy) / (0.05 * w * h));
  });
}

// A layer of the colour-space code (with its channel bits) holding three given planes.
inline layer layerOf(const matrix& p0, const matrix& p1, const matrix& p2, unsigned code = 16 | 7) {
  layer l(p0.m, p0.n, code);
  l.planes[0] = p0;
  l.planes[1] = p1;
  l.planes[2] = p2;
  return l;
}

inline double dot(const matrix& a, const matrix& b) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += static_cast<double>(a.x[i]) * b.x[i];
  return s;
}

inline double dot(const matrixarray& a, const matrixarray& b) {
  double s = 0;
  for (int k = 0; k < a.count; k++) s += dot(a.items[k], b.items[k]);
  return s;
}

inline double mean(const matrix& a) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += a.x[i];
  return a.mn ? s / a.mn : 0;
}

// The largest |a - b - (mean a - mean b)|: equality up to a constant.
inline double maxDiffUpToConstant(const matrix& a, const matrix& b) {
  double offset = mean(a) - mean(b), worst = 0;
  for (int i = 0; i < a.mn; i++) worst = std::fmax(worst, std::fabs(a.x[i] - b.x[i] - offset));
  return worst;
}

inline bool sameBits(const matrix& a, const matrix& b) {
  if (a.m != b.m || a.n != b.n) return false;
  for (int i = 0; i < a.mn; i++)
    if (a.x[i] != b.x[i] && !(std::isnan(a.x[i]) && std::isnan(b.x[i]))) return false;
  return true;
}

}  // namespace viqtest
