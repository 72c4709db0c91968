#pragma once
// Free functions and callbacks of the single-image filters. The plane filters themselves are
// members of `matrix` (numeric/matrix2.h, group "Filters of the image operations") and the
// layer filters members of `layer` (image/layer.h, group "Filters").
//
// The kernel tools (generators, files, convolution and the deconvolution operators) have their
// free functions in filters/kernels.h.

#include "numeric/matrix2.h"

// The weighted median of values (n = values.mn) with weights[i] belonging to values[i]; the
// weights are expected to sum to 1. n = 1: values[0]; n = 2: values[0] when weights[0] >
// weights[1], else values[1]; otherwise the value at which the running weight, taken in
// ascending order of the values, first exceeds 0.5 (the largest value when it never does).
float WeightedMedian(const matrix& weights, const matrix& values);

// The statistic of periodic smoothing by type: 0 median, 1 shortest-half mode, 2 shortest-half
// mean, 3 mean; any other value the median.
matrix::Statistic PeriodicStatistic(int type);

// The range weight of the bilateral filters by type: 1 inverse quadratic, 2 exp(-|x|), 4 box;
// any other value the Gaussian exp(-x^2).
matrix::RangeWeight BilateralRangeWeight(int type);

// The plane filters in the callback form of the modified unsharp mask: (plane, parameter,
// selection, flag). The flag limits the neighbours of the disc filters to the selection.
void FilterGaussianBlur(matrix& plane, int sigma, const bitmask* selection, int flag);
void FilterLensBlur(matrix& plane, int radius, const bitmask* selection, int flag);
void FilterMedianDisc(matrix& plane, int radius, const bitmask* selection, int flag);
void FilterWmmr(matrix& plane, int radius, const bitmask* selection, int flag);
// The Laplacian of Gaussian: its response is already the detail, so the unsharp mask takes it
// as the difference itself.
void FilterLaplacianOfGaussian(matrix& plane, int sigma, const bitmask* selection, int flag);

// The detail weight of the Unsharp Mask (modified) command, with a = |d|: below t1 the
// difference is pulled back (-d for gain > 1, else -gain*d); in t2 <= a < t3 it is amplified
// (gain*d); otherwise 0. The first band that holds wins.
float UnsharpWeight(float d, float gain, float t1, float t2, float t3);

// The noise generator of layer::addNoise by type: 1 Laplace, 2 uniform in [-1, 1), 3 Cauchy,
// 4 impulse (with the program-wide impulse probability); any other value Gaussian.
matrix::NoiseGenerator NoiseGeneratorOfType(int type);
