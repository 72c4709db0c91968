#pragma once
// Tap indices and one-dimensional shift taps of the alignment warps (registration.cpp, match.cpp).
//
// A tap index outside a line of `size` samples is mirrored once about the edge sample without
// repeating it (-d reads d, size - 1 + d reads size - 1 - d) and held inside the line when one
// reflection is not enough. Source positions are split into an integer part truncated toward
// zero and the fraction left over (negative between -1 and 0).

#include <cmath>

#include "numeric/matrix2.h"
#include "numeric/warp.h"

namespace warptaps {

inline int mirror(int d, int size) {
  if (d < 0) {
    d = -d;
    if (d >= size) d = size - 1;
  } else if (d >= size) {
    d = 2 * size - 2 - d;
    if (d < 0) d = 0;
  }
  return d;
}

// Integer part of a source position; absurd and undefined positions are held far outside any
// plane so that the conversion stays defined (they then read mirrored, clamped samples).
inline int integerPart(double v) {
  if (!(v > -1e8)) v = -1e8;
  if (!(v < 1e8)) v = 1e8;
  return static_cast<int>(v);
}

// Fills taps[0 .. k-1] with first, first + 1, ... mirrored into the line; true when any tap
// lay outside it.
inline bool fill(int first, int k, int size, int* taps) {
  bool mirrored = first < 0 || first + k - 1 >= size;
  for (int t = 0; t < k; t++) taps[t] = mirrored ? mirror(first + t, size) : first + t;
  return mirrored;
}

// The first tap n (taps n + x - 2 .. n + x + 3 give output x) and the Lanczos-3 weights of a
// one-dimensional shift by d: output x samples the source at x - d.
void shiftTaps(float d, int& n, lanczostaps& taps);

// Row y of src shifted along columns with those taps, into out (src.m values); true when a tap
// row was mirrored.
bool columnShiftRow(const matrix& src, int y, int first, const lanczostaps& taps, float* out);

}  // namespace warptaps
