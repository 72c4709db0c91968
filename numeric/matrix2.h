#pragma once
// `matrix`: the float matrix of the whole system: an image plane, a kernel, a weight table,
// a vector of parameters or a small dense matrix.
//
// Element (i, j), column i of row j, is x[i + j*m]; row 0 of an image plane is the bottom row
// of the picture. x is one 16-byte-aligned block; z holds the n row pointers; ip is an optional
// index array (LU pivots, first input index of each row of a weight table).
//
// Element-wise operations run over this matrix's element count and read as many elements of
// their other operand; shapes are never compared (the caller sizes the operands).
//
// The members are grouped by topic; each group's definitions live in the .cpp file named in
// its heading.

#include <cstdint>
#include <string>

class bitmask;
class dmatrix;
class phasetable;

class matrix {
 public:
  int m = 0;            // elements per row
  int n = 0;            // rows
  int mn = 0;           // element count, m * n
  int* ip = nullptr;    // optional index array, owned
  float* x = nullptr;   // the elements, owned (not by a view)
  float** z = nullptr;  // row pointers, owned
  int ipCount = 0;      // entries held by ip

  // ---- Storage (matrix.cpp) ------------------------------------------------------------------

  matrix() = default;
  matrix(int m, int n);
  matrix(const matrix& source);
  matrix(matrix&& source) noexcept;
  ~matrix();

  // Assignment keeps this matrix's shape when the element counts agree (a 3 x 2 matrix
  // assigned from a 2 x 3 one stays 3 x 2), and keeps its ip when the source has none.
  matrix& operator=(const matrix& source);

  // Sets m, n, mn to 0 and releases x, z and ip.
  void clear();
  // Resizes: the same shape changes nothing; the same element count keeps x (a reshape, ip
  // released); otherwise x is reallocated (values undefined).
  matrix& dim(int m, int n);
  // Copies this matrix's mn values from the source without reallocation; ip as well when the
  // source has one and the same m.
  matrix& copyData(const matrix& source);
  // Turns this matrix into a view of a foreign buffer, and back.
  matrix& attach(float* buffer, int m, int n);
  matrix& detach();

  float* at(int i, int j) const { return z[j] + i; }
  bool empty() const { return mn == 0; }

  void allocateX();
  void allocateZ();
  void allocateIp(int k);

  // .mat files: int32 m, n, mn, then mn float32 values row after row. Names are joined to the
  // program folder unless `fullPath` is set. Failures throw kProblemOpeningFile.
  matrix& writeMat(const std::string& name, bool fullPath = false);
  matrix& writeNumberedMat(const std::string& prefix, int number, const std::string& extension);
  matrix& readMat(const std::string& name, bool deleteAfter = false, bool fullPath = false);
  matrix& readMatSimple(const std::string& name);
  matrix& readNumberedMat(const std::string& prefix, int number, const std::string& extension,
                          bool deleteAfter = false);

  // Text forms. toText appends, per column, lineFormat then one itemFormat per row; both
  // formats start with "%s" standing for the text so far.
  matrix& toText(std::string& out, const char* itemFormat, const char* lineFormat);
  // Fills from comma-separated entries "a", "a*b" or "a/b"; elements without an entry are 0.
  // Throws the text "Invalid entry:\n<text>\nTry again!" (as const char*) on a bad entry.
  matrix& parseList(const std::string& text);
  matrix& parseListDim(const std::string& text, int k);

  // ---- Arithmetic (matrix_arith.cpp) ---------------------------------------------------------
  //
  // The operations marked SIMD read `useSimd` once per call: on, a 4-float SSE2 kernel (element
  // results in float, sums in two double lanes: even positions in lane 0, odd ones in lane 1);
  // off, a plain loop computing in double and rounding once to float. The two agree exactly
  // element-wise, and to the last bits in sums and in addScaled / scaleThenAdd.
  // An operand matrix X is read element i against element i over the smaller of the two element
  // counts; the elements of this matrix past X's count stay as they are. A mask selects element i
  // by its bit i (bits it does not hold select nothing); a null mask selects every element.

  double sum() const;         // SIMD; 0 for an empty matrix
  double sumSquares() const;  // SIMD
  double average() const;     // sum() / mn; not a number for an empty matrix
  // Without a mask the plain sum / mn; with one the mean of the selected elements, 0 when none.
  double mean(const bitmask* mask) const;
  double minimum() const;  // from 1e16
  // With reset lo = 1e16 and hi = -1e16 first; then lo and hi take every smaller / larger element.
  matrix& minMax(float& lo, float& hi, bool reset);
  // The largest |difference| of horizontal, vertical and diagonal neighbours.
  double maxNeighbourDifference() const;
  // Population standard deviation of the w x h window at column x0, row y0, clipped to the
  // matrix; 0 for an empty window.
  double rectStdDev(int x0, int y0, int w, int h) const;
  // 256 bins of floor(k (v - lo) + 0.5) with k = 255 / (hi - lo) (floor(v + 0.5) for 0..255);
  // values outside are dropped. Returns the largest count; 0 at once, counts untouched, when
  // lo = hi.
  int histogram256(int* counts, float lo, float hi) const;

  matrix& fill(float v);  // SIMD (streaming stores)
  matrix& zero();         // SIMD fill of 0, else a byte fill
  matrix& zeroBytes();
  matrix& add(const matrix& X);                  // SIMD: x += X
  matrix& subtract(const matrix& X);             // SIMD: x -= X
  matrix& reverseSubtract(const matrix& X);      // SIMD: x = X - x
  matrix& multiplyElementwise(const matrix& X);  // SIMD: x *= X
  matrix& addConstant(float c);                  // SIMD: x += c
  matrix& subtractConst(float c);                // addConstant(-c)
  matrix& scale(float a);                        // SIMD: x *= a
  matrix& addScaled(float a, const matrix& X);   // SIMD: x += a X; nothing at all when a = 0
  matrix& scaleThenAdd(float a, const matrix& X);  // SIMD: x = a x + X
  // x = a X + (1 - a) x, 1 - a rounded to float first.
  matrix& blend(float a, const matrix& X, const bitmask* mask);
  matrix& linearMapMasked(float a, float b, const bitmask* mask);  // x = a x + b
  matrix& linearMapNoMask(float a, float b);
  matrix& subtractFromConstant(float c, const bitmask* mask);  // x = c - x
  matrix& minWith(const matrix& X, const bitmask* mask);
  matrix& maxWith(const matrix& X, const bitmask* mask);
  matrix& maxAbsMerge(const matrix& X);  // x = X where |x| < |X|
  // For 0 < p <= 16: x += sign(X) |X|^p; any other p: maxAbsMerge.
  matrix& addSignedPower(const matrix& X, float p);
  matrix& softThreshold(float t);  // x = sign(x) max(|x| - t, 0); nothing when t = 0
  matrix& hardThreshold(float t);  // x = 0 where |x| < t
  matrix& clampNegative();
  // v > 0 becomes s (v / s)^g; v < 0 becomes n (v / n)^g with a negative scale n, else
  // -s (v / -s)^g; 0 stays.
  matrix& applyGamma(float g, float negativeScale, float positiveScale, const bitmask* mask);
  // The same with fn(t, p) for t^g; nothing when fn is null or p = 0.
  matrix& applyCurve(double (*fn)(double t, double p), double p, float negativeScale, float positiveScale,
                     const bitmask* mask);
  template <class F>
  matrix& apply(F fn) {
    for (int i = 0; i < mn; i++) x[i] = fn(x[i]);
    return *this;
  }
  template <class F>
  matrix& fillFrom(F fn) {
    for (int i = 0; i < mn; i++) x[i] = fn();
    return *this;
  }
  matrix& fillLinear(double a, double b);  // element i = a + i b, accumulated in double
  // The linear ramp equal to a at (xa, ya) and b at (xb, yb); nothing when the points are closer
  // than 1e-5. The mask is indexed by column + row * its width.
  matrix& fillRamp(float a, float xa, float ya, float b, float xb, float yb, const bitmask* mask);
  // r^-p of the distance from ((m-1)/2, (n-1)/2), scaled to sum to mn; the centre element of an
  // odd-sized matrix takes r = 1/2.
  matrix& fillPowerKernel(float p);
  matrix& setDiagonal(float v);  // element (i, i) for i < min(m, n)

  // The SIMD kernels behind the operations above (SSE2 blocks, then a plain tail). They take any
  // float address (views of rows included); without SSE2 in the build they run the plain loops.
  matrix& fillSse(float v);
  matrix& copySse(const matrix& source);
  double sumSse() const;
  double sumSquaresSse() const;
  matrix& addScaledSse(float a, const matrix& X);
  matrix& scaleThenAddSse(float a, const matrix& X);
  matrix& addSse(const matrix& X);
  matrix& subtractSse(const matrix& X);
  matrix& reverseSubtractSse(const matrix& X);
  matrix& multiplyElementwiseSse(const matrix& X);
  matrix& addConstantSse(float c);
  matrix& scaleSse(float a);

  // ---- Orientations, windows, borders, rolls, gradients and 1-D convolution (matrix_orient.cpp) ----

  // ---- Products, triangular solves and row-column filters (matrix_products.cpp) -----------------

  // ---- FFT (fft.cpp) ----------------------------------------------------------------------------

  // ---- Resampling kernels and weight tables (resample_kernels.cpp) ------------------------------

  // Weight tables (rows = outputs, columns = taps, ip = first input index of each output).
  // makeWeightTable fills this pre-sized table: output i is centred at offset + step*i, tap j
  // sits at distance (j - (m-1)/2 - frac) from it; the kernel is widened by step when reducing
  // with `stretch`; `normalise` divides each row by its non-zero sum.
  matrix& makeWeightTable(double (*kernel)(double, double), double param, double step, double offset,
                          bool stretch, bool normalise);
  // Tables for resampling inCount samples to outCount (shift in output samples).
  matrix& lanczosWeightsForSize(int a, int inCount, int outCount, float shift);
  matrix& cubicWeightsForSize(double a, int inCount, int outCount, float shift);
  matrix& linearWeightsForSize(int inCount, int outCount, float shift);
  matrix& boxWeightsForSize(int inCount, int outCount, float shift);
  // A Lanczos table by scale factor; outputs trunc(inCount*scale + 0.5).
  matrix& lanczosWeights(int a, int inCount, double scale, float shift, bool stretch);
  // this = src resampled along x by wx and along y by wy (dimmed to wx.n x wy.n); taps reaching
  // outside the source are dropped and the rest renormalised. With `subtract` the result is
  // subtracted from this matrix's current values instead.
  matrix& resampleSeparable(const matrix& src, const matrix& wx, const matrix& wy, bool subtract);
  // Half-sample shifts in place with the six-tap interpolator (edge-repeating mirrors).
  // dx, dy: +1 moves the content half a sample towards higher indices, -1 towards lower ones.
  matrix& shiftHalfSample(int dx, int dy);
  matrix& shiftHalfPositive(bool alongX, bool alongY);
  matrix& shiftHalfNegative(bool alongX, bool alongY);
  // this = src resized by (sx, sy) with sub-pixel offsets, linear on the two triangles of each
  // cell, the diagonal chosen by `diagonals` (set: TL-BR). Returns true when cancelled.
  bool resizeByTriangles(const matrix& src, const bitmask& diagonals, double sx, double sy, double ox,
                         double oy);
  // this = the normalised 2-D Gaussian with widths sx, sy rotated by angleDegrees.
  matrix& makeAnisotropicGaussian(float sx, float sy, float angleDegrees, int extent);

  // ---- Box, separable and sparse resampling (resample.cpp) --------------------------------------

  // ---- Shrink kernels (shrink_kernel.cpp) -------------------------------------------------------

  // ---- Similarity warps and phase tables (warp.cpp) ---------------------------------------------

  // this = the similarity (4 x 1) of a rotation by angle (radians) about (cx, cy) followed by a
  // shift (dx, dy): the content moves by (dx, dy).
  matrix& setRotateShift(float cx, float cy, float angle, float dx, float dy);
  // The similarity of a shift by -(dx, dy) then a rotation about (cx, cy); with (-angle, -dx,
  // -dy) it undoes setRotateShift (angle, dx, dy).
  matrix& setShiftRotate(float cx, float cy, float angle, float dx, float dy);
  // this (dimmed to src's size) = src resampled through the similarity with the phase table's
  // Lanczos-3 taps; taps outside the source are mirrored. A given mask is dimmed to this size,
  // cleared, and marks every pixel whose interpolation reached outside the source.
  matrix& warpSimilarity(const matrix& src, const matrix& similarity, const phasetable& table, bitmask* mask);

  // ---- Pyramids (pyramid.cpp) -------------------------------------------------------------------

  // ---- Singular value and eigen-decompositions (svd.cpp) ----------------------------------------

  // ---- Random fills (random.cpp) ----------------------------------------------------------------

  // ---- Sorting, medians and robust statistics (sort.cpp) ---------------------------------------


  matrix& sort();
  float median();
  float medianOfFirst(int n);
  float shortestHalfCentre(int n);
  float shortestHalfMode();
  float shortestHalfMean();
  float medianMasked(const bitmask* sel) const;
  float wmmrMasked(const bitmask* sel) const;

  // ---- Filters of the image operations (filters/) --------------------------------------------


 private:
  void release();
  void copyIpFrom(const matrix& source);
};

// A matrix over a buffer that another object owns. Destroying it frees only z and ip.
class matrixview : public matrix {
 public:
  matrixview() = default;
  matrixview(float* buffer, int m, int n);
  matrixview(const matrixview&) = delete;
  matrixview& operator=(const matrixview&) = delete;
  ~matrixview();
};

// ---- Free functions of the arithmetic (matrix_arith.cpp) -----------------------------------------

double SumElements(const matrix& A);  // A.sum()
// Sum of A[i] B[i] over the common element count (SIMD: blocks of 12, then the tail).
double DotProductFloat(const matrix& A, const matrix& B);
double DotProductSse(const matrix& A, const matrix& B);
// Sum A B / sum A^2 (the s minimising |B - s A|); 1 when the count or sum A^2 is 0.
double LeastSquaresScale(const matrix& A, const matrix& B);
// The mean of (A - B)^2, or |A - B|, over the elements whose mask bit is clear (the sum itself,
// 0, when none is); 0 when A, B and the mask differ in count.
double MeanSquaredDifferenceUnmasked(const matrix& A, const bitmask& mask, const matrix& B);
double MeanAbsDifferenceUnmasked(const matrix& A, const bitmask& mask, const matrix& B);
float SignOf(float x, float y);  // |x| when y >= 0, else -|x|

// Edge-stopping weight functions.
double WeightInverseQuadratic(float x);
double WeightExpAbs(float x);
double WeightGaussian(float x);
double WeightBox(float x);
double WeightInverseRoot(float x);
double WeightInversePower(float x);
double WeightInverseLinear(float x);
double WeightExpSqrt(float x);
double WeightExp(float x);

// The value of one entry "a", "a*b" or "a/b" (the last entry of the text); throws
// "Invalid entry:\n<text>\nTry again!" as const char* on a bad entry.
double ParseEntry(const std::string& text);
