#pragma once
// Integer-factor resampling operators and their transposes, 1-D mirrored correlation and its
// transpose, Laplacian-of-Gaussian filtering and zero-crossing edges, and sparse resampling by
// weight tables (members of `matrix` in matrix2.h; the program-wide values here).
//
// Mirrored borders here reflect about the edge sample without repeating it: for a line of L
// samples index -k reads k and index L-1+k reads L-1-k.

class matrix;

// Index i of a line of `len` samples mirrored about the edge samples (any i; 0 when len is 1).
inline int MirrorIndex(int i, int len) {
  if (i >= 0 && i < len) return i;
  if (len <= 1) return 0;
  int period = 2 * len - 2;
  i %= period;
  if (i < 0) i += period;
  return i < len ? i : period - i;
}

// The Keys-cubic parameter of the cubic operator pair (downCubic, upCubic).
void SetBicubicParameter(float a);
float BicubicParameter();

// The kernel of the two-dimensional operator callbacks (owned by the caller; null: none).
void SetCallbackOperator(matrix* k);
matrix* CallbackOperator();

// The 1-D Gaussian g, its second-derivative profile d2 and the 2-D kernel log2d of a
// Laplacian of Gaussian of width sigma (length trunc(6 sigma + 0.5), at least 3, odd). With
// zeroMean, log2d sums to 0; d2 and log2d are scaled so that log2d's absolute values sum to 1.
void MakeLoGKernels(float sigma, matrix& g, matrix& d2, bool zeroMean, matrix& log2d);
