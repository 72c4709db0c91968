#pragma once
// Small planes and images for the tests of Viqworker's Pseudo-LAD and pyramid jobs.

#include <cmath>

#include "image/layer.h"
#include "numeric/matrix2.h"
#include "numeric/random.h"
#include "worker/joblines.h"

namespace pladtest {

inline matrix randomPlane(int m, int n, float scale = 1) {
  matrix a(m, n);
  for (int i = 0; i < a.mn; i++) a.x[i] = static_cast<float>((RandomUniform() * 2 - 1) * scale);
  return a;
}

inline double dot(const matrix& a, const matrix& b) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += static_cast<double>(a.x[i]) * b.x[i];
  return s;
}

inline double maxAbsDifference(const matrix& a, const matrix& b) {
  double d = 0;
  for (int i = 0; i < a.mn; i++) d = std::fmax(d, std::fabs(static_cast<double>(a.x[i]) - b.x[i]));
  return d;
}

// A w x h plane: a soft diagonal edge from 40 to 200 with a little texture.
inline matrix edgePlane(int w, int h) {
  matrix a(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double t = (x - 0.7 * y - w * 0.3) / 1.5;
      a.z[y][x] = static_cast<float>(40 + 160 / (1 + std::exp(-t)) + 6 * std::sin(x * 1.3 + y * 0.7));
    }
  return a;
}

// An RGB image whose three planes are edge planes of different levels.
inline layer edgeImage(int w, int h, unsigned code = 16 | 7) {
  layer image(w, h, code);
  const matrix e = edgePlane(w, h);
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < e.mn; i++) image.planes[c].x[i] = e.x[i] * (0.5f + 0.2f * c);
  return image;
}

// Pseudo-LAD values for small test images: Lanczos-3 reduction, small scales, a few iterations.
inline PseudoLadValues jobValues(int factor, int method, int colourOption = 0) {
  PseudoLadValues v;
  v.factor = factor;
  v.reduction = 3;
  v.edgeSmoothing = 0.05f;
  v.edgeSharpening = 0.05f;
  v.huberMin = 4;
  v.huberMax = 4;
  v.exponentMin = 1.2f;
  v.exponentMax = 1.5f;
  v.innerIterations = 4;
  v.outerIterations = 2;
  v.tensorSigma = 0.7f;
  v.cheapTrick = 0.2f;
  v.colourOption = colourOption;
  v.method = method;
  v.edgeThreshold = 6;
  return v;
}

}  // namespace pladtest
