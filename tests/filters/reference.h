#pragma once
// Small fixtures and brute-force references for the filter tests: each reference computes a
// pixel straight from its definition, with no sliding, no running sums and no padding copy.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "tests/support/threads.h"

namespace viqtest {

// A plane w x h filled from f(x, y).
template <class F>
matrix planeOf(int w, int h, F f) {
  matrix a(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) a.z[y][x] = static_cast<float>(f(x, y));
  return a;
}

// Values from a small set (many ties), repeatable: a hash of the position and the seed.
inline matrix tiedPlane(int w, int h, unsigned seed, int levels = 5) {
  return planeOf(w, h, [&](int x, int y) {
    std::uint32_t k = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^ seed * 83492791u;
    k ^= k >> 13;
    k *= 0x5bd1e995u;
    k ^= k >> 15;
    return static_cast<int>(k % static_cast<std::uint32_t>(levels)) * 10 - 20;
  });
}

// An RGB layer w x h of shading (frequencies fx along x, fy along y), an edge that steps up by 50
// right of x = edge + y / 3, and a few tied levels: every sample well above 0, and every branch of
// the window filters sees work.
inline layer shadedLayer(int w, int h, double fx, double fy, int edge) {
  layer L(w, h, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) {
    const matrix ties = tiedPlane(w, h, static_cast<unsigned>(c + 1));
    L.planes[c] = planeOf(w, h, [&](int x, int y) {
      return 100 + 40 * std::sin(fx * x + fy * y + c) + (x > edge + y / 3 ? 50 : 0) + ties.z[y][x];
    });
  }
  return L;
}

// A selection of the plane's size from f(x, y).
template <class F>
bitmask maskOf(int w, int h, F f) {
  bitmask b(w, h);
  b.clearAll();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) b.set(x, y, f(x, y));
  return b;
}

// Mirrors: whole-sample (-d reads d) and half-sample (-1 - d reads d), within one reflection.
inline int mirrorWholeRef(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); }
inline int mirrorHalfRef(int i, int n) { return i < 0 ? -1 - i : (i >= n ? 2 * n - 1 - i : i); }

// The cells of the disc of radius r as offsets, row by row.
struct Offset {
  int dx, dy;
};
inline std::vector<Offset> discOffsets(int r) {
  std::vector<Offset> out;
  for (int dy = -r; dy <= r; dy++)
    for (int dx = -r; dx <= r; dx++)
      if (dx * dx + dy * dy <= (r + 0.5) * (r + 0.5)) out.push_back({dx, dy});
  return out;
}

inline void expectPlanesNear(const matrix& a, const matrix& b, double tol, const char* what) {
  ASSERT_EQ(a.m, b.m) << what;
  ASSERT_EQ(a.n, b.n) << what;
  for (int y = 0; y < a.n; y++)
    for (int x = 0; x < a.m; x++) ASSERT_NEAR(a.z[y][x], b.z[y][x], tol) << what << " at (" << x << ", " << y << ")";
}

// The parallel ranges on n threads for the life of the object, every range on its whole team
// and every row a chunk of its own (the default after); shared() tells whether a range ran on
// more than one thread.
using ThreadCount = viqtest::Threads;

// The two planes hold the same bits (a threaded result against the one-thread one).
inline void expectSameBits(const matrix& a, const matrix& b, const char* what) {
  ASSERT_EQ(a.m, b.m) << what;
  ASSERT_EQ(a.n, b.n) << what;
  for (int y = 0; y < a.n; y++)
    ASSERT_EQ(std::memcmp(a.z[y], b.z[y], sizeof(float) * static_cast<std::size_t>(a.m)), 0) << what << ", row " << y;
}

}  // namespace viqtest
