#pragma once
// Similarity warps with a six-by-six Lanczos-3 interpolator whose weights come from a table of
// precomputed sub-pixel phases.
//
// A similarity is a 4 x 1 `matrix` [t0, t1, t2, t3] = [s cos a, s sin a, tx, ty]: destination
// pixel (column j, row i) takes the source value at (t0 j + t1 i + t2, t0 i - t1 j + t3). It is
// made by matrix::setRotateShift / matrix::setShiftRotate and used by matrix::warpSimilarity.

#include "numeric/matrix2.h"

using similarity = matrix;

// Six weights for the taps at offsets -2 .. +3 from the integer part of a sample position.
struct lanczostaps {
  float w[6] = {0, 0, 0, 0, 0, 0};

  // Lanczos-3 weights for the fractional offset p, each rounded to float, scaled to sum 1.
  void setOffset(float p);
};

// `count` phases evenly spaced over [0, 1]: entry i holds the taps for p = i/(count - 1).
class phasetable {
 public:
  int count = 0;
  lanczostaps* items = nullptr;

  phasetable() = default;
  phasetable(const phasetable&) = delete;
  phasetable& operator=(const phasetable&) = delete;
  ~phasetable();

  // A zeroed array of n entries; the previous array is not freed (used on empty tables).
  void allocate(int n);
  // Sizes the table to n entries (reallocating only when n changes) and fills every entry.
  // Needs n >= 2.
  void makeLanczos3(int n);
};

// A plane warped with back-projection refinement: plane = warp of its old values S through
// `forward`; then `passes` times plane += 0.5 * (warp through `forward` of S - warp of plane
// through `backward`). warp(out, in, transform, mask) resamples `in` into `out` at in's size; the
// mask (may be null) goes to the first warp only.
template <class Warp>
void WarpRefined(matrix& plane, const matrix& forward, const matrix& backward, int passes, bitmask* mask,
                 Warp&& warp) {
  matrix s(plane), L, D, W;
  warp(plane, s, forward, mask);
  for (int k = 0; k < passes; k++) {
    warp(L, plane, backward, nullptr);
    D = s;
    D.subtract(L);
    warp(W, D, forward, nullptr);
    plane.addScaled(0.5f, W);
  }
}

// The value of src at (px, py) from the 6 x 6 Lanczos-3 taps of the table's phases (integer part
// truncated toward zero, phase trunc(fraction (count - 1) + 0.5) held to the table); a tap
// mirrored into the source (once about the edge sample, then held inside) sets `marked`.
float SampleLanczos3(const matrix& src, float px, float py, const phasetable& table, bool& marked);
