#pragma once
// Helpers of the mask tests: random masks and a plain per-pixel picture of a mask.

#include <random>
#include <vector>

#include "numeric/bitmask.h"

namespace viqtest {

// One bool per pixel, index x + y*width.
using Pixels = std::vector<bool>;

inline Pixels pixelsOf(const bitmask& m) {
  Pixels p(static_cast<std::size_t>(m.count));
  for (int y = 0; y < m.height; y++)
    for (int x = 0; x < m.width; x++) p[static_cast<std::size_t>(x + y * m.width)] = m.get(x, y);
  return p;
}

// A w x h mask sized by dim with about `density` of its pixels set; the spare bits are set too,
// so that a routine that counts them shows it.
inline bitmask randomMask(int w, int h, double density, unsigned seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution on(density);
  bitmask m;
  m.dim(w, h);
  for (int k = 0; k < m.words; k++) m.bits[k] = ~0u;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) m.set(x, y, on(rng));
  return m;
}

}  // namespace viqtest
