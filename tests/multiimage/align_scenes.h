#pragma once
// Synthetic scenes for the registration and alignment tests: a smooth, textured, non-periodic
// function of the plane that can be sampled at any real position, so that a moved copy of a
// scene is known exactly.

#include <cmath>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/simd.h"
#include "tests/filters/reference.h"  // planeOf (w, h, f(column, row))

namespace viqtest {

struct SimdSwitch {
  bool saved = useSimd;
  explicit SimdSwitch(bool on) { useSimd = on && ProcessorHasSse2(); }
  ~SimdSwitch() { useSimd = saved; }
};

// Blobs of several widths over gentle waves; values about 40 to 220. Band-limited enough for
// Lanczos-3 resampling to reproduce it closely.
inline double scene(double x, double y) {
  struct Blob {
    double x, y, s, a;
  };
  static const Blob blobs[] = {{21, 17, 9, 70},  {63, 40, 14, -60}, {38, 70, 7, 55},  {95, 22, 11, 45},
                               {110, 80, 16, -40}, {15, 88, 12, 35}, {80, 105, 8, -50}, {130, 50, 10, 60},
                               {55, 120, 13, 40},  {150, 130, 18, -45}, {170, 20, 12, 50}, {10, 150, 15, 30}};
  double v = 130 + 18 * std::sin(0.13 * x + 0.07 * y) + 14 * std::cos(0.05 * x - 0.11 * y);
  for (const Blob& b : blobs) {
    double dx = x - b.x, dy = y - b.y;
    v += b.a * std::exp(-(dx * dx + dy * dy) / (2 * b.s * b.s));
  }
  return v;
}

// The w x h plane of the scene moved by (dx, dy) and enlarged by `scale`.
inline matrix scenePlane(int w, int h, double dx = 0, double dy = 0, double scale = 1) {
  return planeOf(w, h, [&](int x, int y) { return scene((x - dx) / scale, (y - dy) / scale); });
}

// An RGB layer whose three planes are the values f(x, y) with different gains and offsets.
template <class F>
layer sceneLayerFrom(int w, int h, F f) {
  layer l(w, h, 16 | 7);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double v = f(x, y);
      for (int k = 0; k < 3; k++) l.planes[k].z[y][x] = static_cast<float>(v * (0.6 + 0.2 * k) + 10 * k);
    }
  return l;
}
inline layer sceneLayer(int w, int h, double dx = 0, double dy = 0) {
  return sceneLayerFrom(w, h, [&](int x, int y) { return scene(x - dx, y - dy); });
}

inline matrixarray templateOf(const layer& l, int minimumDimension) {
  matrixarray t;
  t.makeAlignmentTemplate(minimumDimension, l);
  return t;
}

// The plane shifted by (sx, sy) the way the translational alignment applies a shift.
inline matrix shifted(const matrix& plane, float sx, float sy) {
  matrix t, out;
  t.shiftSubpixelY(plane, sy, nullptr);
  out.shiftSubpixelX(t, sx, nullptr);
  return out;
}

// The largest |a - b| over the pixels at least `margin` from every edge.
inline double maxInnerDiff(const matrix& a, const matrix& b, int margin) {
  double worst = 0;
  for (int y = margin; y < a.n - margin; y++)
    for (int x = margin; x < a.m - margin; x++) worst = std::fmax(worst, std::fabs(a.z[y][x] - b.z[y][x]));
  return worst;
}

inline int setBits(const bitmask& b) { return b.count ? b.countRect(0, 0, 0, 0) : 0; }

}  // namespace viqtest
