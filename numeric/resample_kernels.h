#pragma once
// One-dimensional resampling kernels and the weight tables built from them.
//
// A weight table is a `matrix` with one row per output sample and one column per tap (m = taps,
// n = outputs); ip[i] is the input index under tap 0 of output i, so tap j of output i weights
// input ip[i] + j. Indices may fall outside the input: the resamplers handle the borders.
// The table builders (members of `matrix`, see matrix2.h) make two columns more than the kernel
// needs; those outer taps fall outside the kernel's support and hold 0.

// A kernel: weight at distance x (in input samples) for a parameter (order, width, ...).
using KernelFunction = double (*)(double x, double param);

// 1 at x = 0, else sin(pi x)/(pi x).
double Sinc(double x);
// Sinc(x) * Sinc(x/a) inside |x| < a, else 0.
double LanczosWindow(double x, double a);
// With c = x/b: c + 1 on (-1, 0], 1 - c on (0, 1), else 0.
double TriangleKernel(double x, double b);
// With c = x/b: 1 on [-0.5, 0.5), else 0 (left end included, right end not).
double BoxKernel(double x, double b);
// Keys' cubic convolution kernel with parameter a (support |x| < 2).
double KeysCubic(double x, double a);
// The normal density of standard deviation s.
double Gaussian(double x, double s);

// 1 for x > 0, -1 for x < 0, x itself otherwise (0 and NaN pass through).
double Signum(double x);
float Signum(float x);

class matrix;

// Scales a kernel to sum 1 (nothing when its sum is 0).
void NormaliseToUnitSum(matrix& kernel);

// Shifts every row (alongRows) or every column of a by half a sample with the six-tap
// interpolator (edge-repeating mirrors): positive makes the value at j the one at j - 1/2, else
// the one at j + 1/2. With a poll function each line is polled in order first; a true answer
// stops the pass there (the lines before it shifted, the rest unchanged) and returns true.
bool ShiftHalfSampleLines(matrix& a, bool alongRows, bool positive, bool (*poll)());
