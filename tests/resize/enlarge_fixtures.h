#pragma once
// Layers, bitmaps and comparisons for the tests of the model-based enlargers.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "tests/resize/plad_fixtures.h"
#include "tests/support/test_hooks.h"

namespace enlargetest {

using pladtest::maxAbsDifference;
using pladtest::planeOf;
using pladtest::smooth;
using pladtest::smoothLayer;
using pladtest::values;

// The picture with a ripple in a different direction per plane, so that the fits have texture
// to fit.
inline layer texturedLayer(int w, int h, unsigned code) {
  layer L = smoothLayer(w, h, code);
  for (int k = 0; k < L.channels; k++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) L.planes[k].z[y][x] += 25.0f * std::sin(0.9f * x + 0.4f * y * (k + 1));
  return L;
}

// The alpha plane of an RGBA layer set to a repeating staircase (base, base + step, ...).
inline layer& staircaseAlpha(layer& L, float base, int period, float step) {
  for (int i = 0; i < L.count; i++) L.planes[3].x[i] = base + static_cast<float>(i % period) * step;
  return L;
}

// A layer whose every plane is the ramp a + bx x + by y (plane k offset by 10 k).
inline layer rampLayer(int w, int h, unsigned code, float a, float bx, float by) {
  layer L(w, h, code);
  for (int k = 0; k < L.channels; k++)
    L.planes[k] = planeOf(w, h, [&](int x, int y) { return a + 10 * k + bx * x + by * y; });
  return L;
}

inline layer constantLayer(int w, int h, unsigned code, float v) {
  layer L(w, h, code);
  for (int k = 0; k < L.channels; k++) L.planes[k].fill(v + 30 * k);
  return L;
}

// The largest difference of two layers' planes (infinite when their shapes differ).
inline double layerDifference(const layer& a, const layer& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) return INFINITY;
  double d = 0;
  for (int k = 0; k < a.channels; k++) {
    if (a.planes[k].m != b.planes[k].m || a.planes[k].n != b.planes[k].n) return INFINITY;
    d = std::max(d, maxAbsDifference(a.planes[k], b.planes[k]));
  }
  return d;
}

// The bitmap of a layer (each pixel packed from RGB).
inline bitmap24 bitmapOf(const layer& L) {
  bitmap24 b(L.width, L.height);
  b.writeLayerWindow(0, 0, L, 0, 0, 0, 0);
  return b;
}

// The layer of a whole bitmap in a colour space.
inline layer layerOf(const bitmap24& b, unsigned code) {
  layer L(b.width, b.height, code);
  L.readBitmapWindow(b, 0, 0);
  return L;
}

// Byte differences of two bitmaps of one size: the largest, and how many bytes differ at all.
struct ByteDifference {
  int largest = 0;
  int differing = 0;
  int bytes = 0;
};

inline ByteDifference compareBitmaps(const bitmap24& a, const bitmap24& b) {
  ByteDifference d;
  if (a.width != b.width || a.height != b.height) {
    d.largest = 256;
    return d;
  }
  for (int y = 0; y < a.height; y++)
    for (int i = 0; i < 3 * a.width; i++) {
      const int e = std::abs(int(a.rows[y][i]) - int(b.rows[y][i]));
      d.largest = std::max(d.largest, e);
      d.differing += e != 0;
      d.bytes++;
    }
  return d;
}

// The largest byte difference of two bitmaps of one size in their rows within `edge` rows of the
// top or the bottom, and in the rows between.
struct EdgeAndInner {
  int edge = 0;
  int inner = 0;
};

inline EdgeAndInner compareAwayFromEdges(const bitmap24& a, const bitmap24& b, int edge) {
  EdgeAndInner d;
  for (int y = 0; y < a.height; y++) {
    int& worst = y < edge || y >= a.height - edge ? d.edge : d.inner;
    for (int i = 0; i < 3 * a.width; i++) worst = std::max(worst, std::abs(int(a.rows[y][i]) - int(b.rows[y][i])));
  }
  return d;
}

// The .mat files left in a folder.
inline std::vector<std::string> matFiles(const viqtest::TempProgramFolder& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.path()))
    if (e.path().extension() == ".mat") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace enlargetest
