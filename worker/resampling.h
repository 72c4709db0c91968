#pragma once
// Viqworker's resampling of single planes: the kernel vectors of integer-factor resampling, the
// operator pairs of integer-factor reduction and its adjoint, Lanczos-3 weight tables with the
// two separable resizers through them, in-place Gaussian smoothing along columns or rows, and the
// half-sample shift of the first enlargement.
//
// A kernel vector for the factor f is a 1-row plane of L taps: tap k sits at (k - c)/f small-image
// pixels from the centre, c = (L - 1)/2, L having the parity of f, so that the kernel is centred
// on the f large samples one small sample covers. Every kernel vector sums to 1.

#include <atomic>

class matrix;

// The kernel parameters that the operator selection writes just before it hands out an
// operator: the Keys-cubic parameter (start value 0) and the Gaussian's standard deviation in
// small-image pixels (start value 0.7).
extern std::atomic<float> cubicKernelParameter;
extern std::atomic<float> gaussianKernelSigma;

// ---- Kernel vectors (each fills and returns the vector) -------------------------------------------

// L = 2 a f - f mod 2; the Lanczos window of order a.
matrix& LanczosKernelVector(matrix& v, int a, int f);
// L = 4 f - f mod 2; the Keys cubic with cubicKernelParameter.
matrix& CubicKernelVector(matrix& v, int f);
// L = 2 f - f mod 2; the triangle of half-width one small pixel.
matrix& TriangleKernelVector(matrix& v, int f);
// A Gaussian of gaussianKernelSigma small pixels: L the integer part of max(6 sigma f + 0.5, 4),
// raised by one where its parity differs from f's.
matrix& ExpKernelVector(matrix& v, int f);
// The smoothing kernel of the Gaussian passes: an odd L, the integer part of max(6 sigma + 0.5, 5)
// raised to odd, centred on its middle tap.
matrix& GaussianKernelVector(matrix& v, float sigma);

// ---- Operator pairs ---------------------------------------------------------------------------------
//
// An operator takes (target, source) with the target already sized; the factor is the ratio of
// the widths. "down" reduces: each small sample is the kernel-weighted sum of the large samples
// from (L - f)/2 before its own f samples on, separably, indices reflected about the edge samples
// without repeating them. "up" is its adjoint (the transpose, not the inverse): it spreads every
// small sample with the same kernel over the same reflected positions.

using ResamplingOperator = matrix& (*)(matrix& target, const matrix& source);

enum class FixedKernel { Lanczos5, Lanczos4, Lanczos3, Lanczos2, Lanczos15, Cubic, Triangle, Gaussian };

// The operator pair of one kernel vector, built for the factor of each call.
template <FixedKernel K>
struct FixedKernelResampler {
  static matrix& down(matrix& target, const matrix& source);
  static matrix& up(matrix& target, const matrix& source);
};

// Block means of f x f samples, 1/f^2 times their sum.
matrix& BoxShrink(matrix& target, const matrix& source);
// The adjoint of BoxShrink: every sample of a block takes source/f^2.
matrix& BoxEnlarge(matrix& target, const matrix& source);

// ---- Lanczos-3 weight tables ------------------------------------------------------------------------
//
// A weight table has one row per output sample and one column per tap; ip[j] is the input index
// under tap 0 of output j (it may be negative).

// Sizes and fills a Lanczos-3 table for n input samples and s output samples per input sample:
// trunc(n s + 0.5) rows of 6 ceil(1/s) taps when reducing with `stretch` (the kernel widened by
// 1/s), else 7, plus two outer columns; output j sits at input position j/s + o/s + (1/s - 1)/2.
matrix& BuildLanczosTable(matrix& table, int n, double s, float o, bool stretch);
// Fills a sized table with Lanczos-a weights for outputs at offset + j step, each row normalised
// to sum 1 (a row summing to 0 is left as it is).
matrix& FillLanczosTable(matrix& table, double a, double step, double offset, bool stretch);
// output (sized to the table's rows) = the input resampled by the table. In front of sample 0 the
// input is reflected without repeating it (-1 reads 1), behind the last sample with repeating
// it (N reads N - 1).
matrix& ResampleByTable(matrix& output, const matrix& input, const matrix& table);
// target = the source resampled along rows by the column table and along columns by the row
// table with ResampleByTable's borders; target = (column table rows) x (row table rows).
matrix& ResizeByTablesMirrored(matrix& target, const matrix& source, const matrix& columnTable,
                               const matrix& rowTable);
// The same size; taps outside the source are dropped and the rest renormalised by their sum.
matrix& ResizeByTablesClipped(matrix& target, const matrix& source, const matrix& columnTable,
                              const matrix& rowTable);

// ---- Smoothing and the half-sample shift ------------------------------------------------------------

// In place along every column (row) with GaussianKernelVector(sigma); near the ends of a line
// only the taps inside it count, divided by their weight sum. sigma <= 0 changes nothing.
matrix& GaussianBlurColumns(matrix& plane, float sigma);
matrix& GaussianBlurRows(matrix& plane, float sigma);
// Sample i of each chosen line becomes the value halfway between samples i and i + 1 (a
// symmetric six-tap interpolator, the line reflected with its end samples repeated).
void HalfSampleShift(matrix& plane, bool alongRows, bool alongColumns);
