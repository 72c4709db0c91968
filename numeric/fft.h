#pragma once
// The discrete Fourier transform: a radix-2 complex FFT in double precision on dmatrix vectors
// with twiddle tables that the caller keeps, and the unitary two-dimensional transforms of float
// planes (matrix::fft2d and matrix::inverseFft2d, declared in numeric/matrix2.h).
//
// Twiddle tables are a pair of vectors (sine, cosine) of n - 2 entries for length n, laid out
// level by level: the 2 entries of size 4, the 4 of size 8, ... up to the n/2 of size n; the
// entries of size a are sin and cos of (2*pi/a)*k for k = 0..a/2-1. An empty sine table tells
// Fft1d to build both.

class dmatrix;

// 1 for n <= 1, else the smallest power of two >= n up to 65536; 0 above 65536.
int NextPowerOfTwo(int n);

// Twiddle entries for length n: 0 for 2, else TwiddleCount(n/2) + n/2.
int TwiddleCount(int n);

// Writes the levels of length n (all smaller levels first) at position next, advancing it.
void FillTwiddles(int n, dmatrix& sinTable, dmatrix& cosTable, int& next);

// One recursive step of the decimation-in-time FFT: the a = size inputs in[start + stride*j]
// give the outputs out[start + stride*k]; next is the table position of this step's smallest
// level and is advanced past the levels that the odd half uses.
void FftRecursive(int size, int start, int stride, const dmatrix& inRe, const dmatrix& inIm, dmatrix& outRe,
                  dmatrix& outIm, dmatrix& scratchRe, dmatrix& scratchIm, const dmatrix& sinTable,
                  const dmatrix& cosTable, int& next);

// The unnormalised forward transform X[k] = sum over j of x[j] exp(-2 pi i j k / N) of the
// complex vector (inRe, inIm), N = inRe.mn; the outputs are dimmed to (N, 1); the inputs are not
// changed. N must be a power of two; a length of 1 is returned unchanged, and other lengths are
// transformed by the direct sum.
void Fft1d(const dmatrix& inRe, const dmatrix& inIm, dmatrix& outRe, dmatrix& outIm, dmatrix& sinTable,
           dmatrix& cosTable);
