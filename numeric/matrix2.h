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
#include <limits>
#include <string>

#include "numeric/random.h"

class bitmask;
class dmatrix;
class dmatrixarray;
class edgeweightmap;
class intvector;
class intvectorarray;
class linefactors;
class matrixarray;
class matrixarray2;
class orientationField;
class phasetable;
class pointarray;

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
  // The sum of squares of blocks of 65,536 elements, each summed as sumSquares does, the block
  // sums added in order: the same bits on any number of threads (the blocks run on all of them);
  // a plane of one block gives sumSquares' value.
  double sumSquaresInBlocks() const;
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
  // The same with the tabulated curve (dmatrix::curveAt) for t^g.
  matrix& applyCurveTable(dmatrix curve, float negativeScale, float positiveScale, const bitmask* mask);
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

  // Mirrored borders come in two kinds, each operation naming its own: whole-sample (the edge
  // sample not repeated: -1 reads 1, size reads size - 2) and half-sample (the edge sample
  // repeated: -1 reads 0, size reads size - 1). Indices that reach beyond one reflection keep
  // reflecting, so no read leaves the source.

  // Exchanges the whole contents (shape, blocks, row pointers, index array) with another matrix.
  matrix& swapWith(matrix& other) noexcept;

  // The eight orientations: 0 copy, 1 left-right flip, 2 top-bottom flip, 3 quarter turn
  // (this(x, y) = A(y, n-1-x)), 4 half turn, 5 quarter turn back (A(m-1-y, x)), 6 anti-transpose,
  // 7 transpose. Any other type zeroes this matrix at its current size. orientInverse undoes
  // orient for the same type (3 and 5 exchanged).
  matrix& orient(const matrix& A, int type);
  matrix& orientInverse(const matrix& A, int type);
  matrix& flipHorizontalFrom(const matrix& A);
  matrix& flipVerticalFrom(const matrix& A);
  matrix& rotateQuarterFrom(const matrix& A);
  matrix& rotate180From(const matrix& A);
  matrix& rotateQuarterBackFrom(const matrix& A);
  matrix& antiTransposeFrom(const matrix& A);
  matrix& transposeFrom(const matrix& A);
  matrix& flipHorizontal();
  matrix& flipVertical();
  // this = (A.m/2) x (A.n/2) (or /3): each element the mean of its whole 2 x 2 (3 x 3) block of A.
  matrix& boxDecimate2(const matrix& A);
  matrix& boxDecimate3(const matrix& A);

  // Windows. crop keeps its own w x h window at (x, y), and does nothing when the window does not
  // lie inside the matrix. cropMargins drops columns and rows at both ends and, unless keepMean,
  // subtracts the mean of the result. cropCentred fills this (already sized) from A's centred
  // window; pasteCentred writes A centred into this (each does nothing when the larger operand
  // is not the larger one).
  matrix& crop(int x, int y, int w, int h);
  matrix& cropMargins(const matrix& A, int left, int right, int low, int high, bool keepMean);
  matrix& cropCentred(const matrix& A);
  matrix& pasteCentred(const matrix& A);
  // Copies B's rows 0..k-1, k = min(B.n, n - y), to rows n-y-k .. n-y-1 from column x,
  // min(B.m, m - x) elements each; nothing when (x, y) is outside this matrix.
  matrix& pasteBottomUp(int x, int y, const matrix& B);
  // this (already sized) = the window of A at (x0, y0), whole-sample mirrored outside A.
  matrix& cropMirrored(const matrix& A, int x0, int y0);
  // Copies A less its margins with the window's first element at (x, y); destinations outside
  // this matrix are skipped, and with a mask only those whose bit is set are written.
  matrix& pasteMasked(int x, int y, const matrix& A, const bitmask* mask, int left, int right, int low,
                      int high);
  // this = A with a k-wide half-sample mirrored border on every side.
  matrix& padMirrored(const matrix& A, int k);
  // this (already sized, larger or smaller than A) = A, whole-sample mirrored beyond A's size.
  matrix& extendMirrored(const matrix& A);
  // this = (before + L + after) x 1: the vector v whole-sample mirrored at both ends.
  matrix& padVectorMirrored(const matrix& v, int before, int after);
  // A's row y (column x) as an A.m x 1 (A.n x 1) vector; nothing for an index outside A.
  matrix& getRow(const matrix& A, int y);
  matrix& getColumn(const matrix& A, int x);

  // Circular rolls of every row (right, left) or column (down, up) by |k|; nothing for an empty
  // matrix, k = 0, or |k| not below the width (height). circularShift: dx <= 0 rolls left,
  // else right; then dy <= 0 rolls up, else down.
  matrix& rollRight(int k);
  matrix& rollLeft(int k);
  matrix& rollDown(int k);
  matrix& rollUp(int k);
  matrix& circularShift(int dx, int dy);

  // 1-D kernels and convolution.
  matrix& makeGaussian1d(float sigma, float k);
  matrix& convolveFull(const matrix& K, const matrix& S);
  matrix& outerProduct(const matrix& a, const matrix& b);
  // this (already sized) = one output per row of the weight table W (first input index in W.ip),
  // over v extended by whole-sample mirroring.
  matrix& resampleVectorMirrored(const matrix& v, const matrix& W);

  // Forward differences of this plane and their adjoints (added into this plane).
  matrix& gradientWeighted(matrix& gx, matrix& gy, const matrix& wx, const matrix& wy);
  matrix& addGradientAdjointWeighted(const matrix& gx, const matrix& gy, const matrix& wx, const matrix& wy);
  matrix& diagonalDiffsWeighted(matrix& gd, matrix& ga, const matrix& w);
  matrix& addDiagonalDiffsAdjoint(const matrix& gd, const matrix& ga, const matrix& w);
  matrix& diagonalDifferences(matrix& gd, matrix& ga, bool asPlanes, int prefetchDistance);
  matrix& accumulateDifferenceAdjoint(const matrix& A1, const matrix& A2, const matrix& A3, const matrix& A4,
                                      bool diagonal);
  // Edge magnitudes of the interior; with a mask, sets the bits where the squared magnitude
  // reaches (4t)^2 (Sobel) or (3t)^2 (Prewitt) and leaves the plane as it is.
  matrix& sobelMagnitude(float t, bitmask* mask);
  matrix& prewittMagnitude(float t, bitmask* mask);

  // Writes this vector's elements into A along scan path 0 (rows back and forth), 1 (columns back
  // and forth), 3 (zigzag from (0, 0)) or 2 (the zigzag from the last row).
  const matrix& scatterScan(matrix& A, int type) const;
  // Median over a disc of radius r (steps the progress once per row).
  matrix& medianFilterDisc(int r, const bitmask* mask, bool insideOnly);

  // ---- Products, triangular solves and row-column filters (matrix_products.cpp) -----------------

  // Products on rows as stored vectors (T[j][k] is element k of row j); this is already sized.
  // this = B*A: T[i][j] = sum over k < A.n of B[i][k]*A[k][j].
  matrix& product(const matrix& A, const matrix& B);
  // this = B'*A: T[i][j] = sum over k < A.n of B[k][i]*A[k][j].
  matrix& transposeProduct(const matrix& A, const matrix& B);
  // this = B*A': T[i][j] = sum over k < A.m of B[i][k]*A[j][k].
  matrix& productTransposed(const matrix& A, const matrix& B);
  // T[i][j] += a*v[i]*u[j].
  matrix& addOuterProduct(float a, const matrix& u, const matrix& v);

  // Each row of this is a right-hand side: solves L y = b (forward) and L' y = b (back) with the
  // lower-triangular L stored by rows; choleskySolve runs both.
  matrix& forwardSubstitute(const matrix& L);
  matrix& backSubstitute(const matrix& L);
  matrix& choleskySolve(const matrix& L);
  // Merges the row v (right-hand value t) into this n x n lower-triangular least-squares
  // factor and its right-hand side r by Givens rotations; v is consumed.
  matrix& givensAddRow(matrix& v, matrix& r, float t);
  matrix& swapColumns(int i, int j);
  // LU factor with column pivoting of this m x m matrix, in place; ip = the m pivot columns and
  // last the flag that is 0 for a singular matrix. luSolve turns every row b of this into the
  // x with x*A = b; it throws "Singular Matrix" on a singular factor.
  matrix& luDecompose();
  matrix& luSolve(const matrix& LU);
  // Eigen-decomposition of the symmetric 2 x 2 matrix [[p, q], [q, s]] (elements 0, 1, 3): row 0
  // becomes the unit eigenvector of lo, row 1 that of hi.
  matrix& eigen2x2(float& lo, float& hi);

  matrix& putColumn(int j, const matrix& v);
  matrix& setColumnFromDmatrix(int j, const dmatrix& v);
  matrix& subtractColumn(int j, const matrix& v);
  matrix& setRow(int j, const matrix& v);
  matrix& putRowDouble(int j, const dmatrix& v);
  // The float counterpart of dmatrix assignment: dims only when the counts differ.
  matrix& fromDmatrix(const dmatrix& source);

  // 1-D correlation of S along rows or columns added to this, indices mirrored about the edge
  // sample; nothing when the plane is smaller than the kernel in either direction.
  matrix& addCorrelateRows(const matrix& K, const matrix& S);
  matrix& addCorrelateColumns(const matrix& K, const matrix& S);
  // this = 0, then addConvolveRows (K, S): the correlation with the kernel flipped.
  matrix& convolveRows(const matrix& K, const matrix& S);
  // 3-tap filters: this = A, then the inner samples filtered (taps normalised to sum 1).
  matrix& boxFilterRows3(const matrix& A);
  matrix& boxFilterColumns3(const matrix& A);
  matrix& filterRows3(const matrix& A, float a, float b, float c);
  matrix& filterColumns3(const matrix& A, float a, float b, float c);

  // Rearranges the elements so that element k holds the k-th smallest (k = 0: mn / 2).
  float selectNth(int k);
  // Least-squares line B ~ a*this + b; with apply, this becomes a*this + b.
  matrix& fitLinear(matrix& B, double& a, double& b, bool apply);

  // ---- FFT (fft.cpp) ----------------------------------------------------------------------------

  // Unitary 2-D transforms (both directions scaled by 1/sqrt(m*n)); the spectrum has its zero
  // frequency at element (0, 0), column index the horizontal frequency. fft2d dims re and im to
  // this plane's size; inverseFft2d makes this the real part of the inverse of (re, im).
  matrix& fft2d(matrix& re, matrix& im);
  matrix& inverseFft2d(matrix& re, matrix& im);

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

  // Integer-factor operators on a pre-sized plane (f = ratio of the widths). Each reducing
  // operator D has its enlarging operator U as exact transpose: sum(D(a)*b) = sum(a*U(b)).
  // Box pair: block means and their transpose (the width ratio serves both directions).
  matrix& boxDownsample(const matrix& src);
  matrix& boxUpsample(const matrix& src);
  // Separable filtering by a 1-D kernel centred on each output sample, mirrored borders.
  matrix& downsampleWithKernel(const matrix& src, const matrix& kernel);
  matrix& upsampleWithKernel(const matrix& src, const matrix& kernel);
  // 1-D kernels for factor f, normalised to sum 1.
  matrix& makeLanczosKernel(int a, int f);
  matrix& makeCubicKernel(float a, int f);
  matrix& makeTriangleKernel(int f);
  // The operator pairs (kernel rebuilt on every call).
  matrix& downLanczos2(const matrix& src);
  matrix& upLanczos2(const matrix& src);
  matrix& downLanczos3(const matrix& src);
  matrix& upLanczos3(const matrix& src);
  matrix& downLanczos4(const matrix& src);
  matrix& upLanczos4(const matrix& src);
  matrix& downLanczos5(const matrix& src);
  matrix& upLanczos5(const matrix& src);
  matrix& downLanczos15(const matrix& src);
  matrix& upLanczos15(const matrix& src);
  matrix& downCubic(const matrix& src);
  matrix& upCubic(const matrix& src);
  matrix& downLinear(const matrix& src);
  matrix& upLinear(const matrix& src);
  // With a callback operator set: this = the transpose of its mirrored 2-D correlation of src.
  matrix& applyOperatorAdjoint(const matrix& src);
  // this += the transpose of the mirrored 2-D correlation of src by the kernel.
  matrix& addKernelAdjoint(const matrix& kernel, const matrix& src);

  // 1-D filters with mirrored borders (centre tap (n-1)/2) and their transposes.
  matrix& correlateColumns(const matrix& kernel, const matrix& src);
  matrix& correlateRows(const matrix& kernel, const matrix& src);
  matrix& addConvolveColumns(const matrix& kernel, const matrix& src);
  matrix& addConvolveRows(const matrix& kernel, const matrix& src);

  // Laplacian of Gaussian: this = LoG of src (gain scales the result).
  matrix& laplacianOfGaussian(float sigma, const matrix& src, float gain, bool zeroMean);
  // In place; with a mask only its pixels change.
  matrix& laplacianOfGaussianMasked(float sigma, bitmask* mask);
  // The per-plane filter form of laplacianOfGaussianMasked (the third argument is unused).
  matrix& filterLaplacianOfGaussian(int sigma, bitmask* mask, int unused);
  // Sets the mask bits of the interior pixels of this LoG plane where a neighbour pair changes
  // sign by more than the threshold; bits are only set.
  matrix& markZeroCrossings(bitmask& mask, float threshold);
  // With a mask: marks the zero crossings of this plane's LoG; this plane is not changed.
  matrix& zeroCrossingEdges(float sigma, float threshold, bitmask* mask, bool zeroMean);

  // Sparse resampling by weight tables with mirrored borders, and transposes.
  matrix& sparseFilter1d(const matrix& src, const matrix& table);
  matrix& sparseFilter1dAdjointAdd(const matrix& xv, const matrix& table);
  matrix& sparseFilter1dAdjoint(const matrix& xv, const matrix& table);
  matrix& resampleSparse(const matrix& src, const matrix& wx, const matrix& wy);
  // this must already have the size of the plane that resampleSparse read.
  matrix& resampleSparseAdjoint(const matrix& src, const matrix& wx, const matrix& wy);

  // ---- Shrink kernels (shrink_kernel.cpp) -------------------------------------------------------

  // The 1-D anti-aliasing kernel for reducing by the integer factor f: type 0 box, 1 triangle,
  // -1 to -5 Keys cubic, -11 to -22 Gaussians, 2 to 64 Lanczos of that order; normalised to sum
  // 1, then convolved with a Gaussian of sigma blurSigma*f (an unsharp kernel when sharpen is
  // not 0) when blurSigma > 0.
  matrix& makeShrinkKernel(int f, int type, float blurSigma, float sharpen);

  // ---- Similarity warps and phase tables (warp.cpp) ---------------------------------------------
  // The similarity that maps destination (x1, y1) to source (a1, b1) and (x2, y2) to (a2, b2);
  // coincident destination points give the shift that maps (x1, y1) to (a1, b1).
  matrix& setSimilarityFromPoints(float x1, float y1, float x2, float y2, float a1, float b1, float a2,
                                  float b2);
  // this = the perspective (8 x 1) p that maps destination point k, (dst[2k], dst[2k+1]), to
  // source point k, (src[2k], src[2k+1]): destination (x, y) takes the source at
  // ((p0 x + p1 y + p2) / w, (p3 x + p4 y + p5) / w), w = p6 x + p7 y + 1. Throws "Singular
  // Matrix" when the four pairs fix no perspective (three collinear points, for example).
  matrix& perspectiveFromPoints(const float src[8], const float dst[8]);
  // this (already sized) = src resampled through the perspective with the table's Lanczos-3 taps,
  // taps outside the source mirrored; a given mask keeps its bits and gets those of the pixels
  // whose taps were mirrored. Nothing when the perspective does not hold 8 values.
  matrix& warpPerspective(const matrix& src, const matrix& perspective, const phasetable& table, bitmask* mask);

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

  // REDUCE steps (this = the result, dimmed here; every size halved and rounded up to even):
  // binomial (1/8, 3/8, 3/8, 1/8), Lanczos-3, and the pairwise average; rows, columns, or both
  // (rows into a temporary, then columns). Borders reflect without repeating the edge sample.
  matrix& reduceBinomialRows(const matrix& src);
  matrix& reduceBinomialColumns(const matrix& src);
  matrix& reduceBinomial(const matrix& src);
  matrix& reduceLanczosRows(const matrix& src);
  matrix& reduceLanczosColumns(const matrix& src);
  matrix& reduceLanczos(const matrix& src);
  matrix& halveRows(const matrix& src);
  matrix& halveColumns(const matrix& src);
  matrix& halve(const matrix& src);
  // EXPAND steps into this destination (its size already set) from the coarser src; mode +1
  // adds the expansion, -1 subtracts it, 0 assigns it. An odd destination length leaves its
  // last sample untouched.
  matrix& expandLinearRows(const matrix& src, int mode);
  matrix& expandLinearColumns(const matrix& src, int mode);
  matrix& expandLinear(const matrix& src, int mode);
  matrix& expandLanczosRows(const matrix& src, int mode);
  matrix& expandLanczosColumns(const matrix& src, int mode);
  matrix& expandLanczos(const matrix& src, int mode);
  // Transposes of the binomial REDUCE: rows (this already has the full width and src's height;
  // rebuilt), and columns added to this.
  matrix& reduceBinomialRowsAdjoint(const matrix& src);
  matrix& reduceBinomialColumnsAdjointAdd(const matrix& src);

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

  // ---- Histograms, levels and curves (image/levels.cpp) ---------------------------------------

  // Rank values of a plane of n values: the i-th smallest has (i + 0.5)/n, equal values share the
  // median of their rank values.
  // this = the source's shape holding the rank values in ascending order of the source's values;
  // ip[i] = the position in the source of the i-th smallest value.
  matrix& rankTransform(const matrix& source);
  // Every value becomes lo + (hi - lo)*(its rank value); lo = hi takes the plane's own extremes.
  matrix& equalize(float lo, float hi);
  // Levels match to `other` (same element count, else nothing): the values in ascending order are
  // cut into windows of p percent advanced by q percent; each window's values are fitted to the
  // other's values at the same positions by a least-squares line, and every value becomes the
  // mean of the fitted values of the windows that hold it.
  matrix& matchLevels(const matrix& other, double p, double q);
  // Each value becomes the other's value of the same rank (nothing when the counts differ).
  matrix& matchHistogram(const matrix& other);
  // this = the k + 1 finite-difference coefficients of order k (1 to 8) as one row; any other k
  // gives -1, 1.
  matrix& binomialDifference(int k);

  // ---- Isophote smoothing, non-local means, Jensen kernels and geodesic distances (filters/) ----

  // Isophote smoothing (filters/isophote.cpp): `iterations` steps of the level-line curvature
  // flow on the interior pixels. c != 0: pixels with (x - d) and (y - d) both multiples of c stay
  // fixed. e: 1 axis stencil, -1 diagonal stencil, 0 alternating (diagonal first); any other
  // value changes nothing. With a selection only its pixels change.
  matrix& isophoteSmooth(int iterations, float step, int c, int d, int e, const bitmask* selection);
  // Non-local means (filters/nlmeans.cpp) with search radius b, patch radius c, filter parameter
  // hf and the weight function f of the scaled squared patch distance. useMedian: the weighted
  // median of the search window instead of the weighted mean. lowSelfWeight: the pixel's own
  // weight is multiplied by 1e-8. The caller keeps 2b + 1 and 2c + 1 within the plane's sizes.
  matrix& nlMeans(const bitmask* selection, float hf, int b, int c, bool useMedian, double (*f)(float x),
                  bool lowSelfWeight);
  // The t x t circular-harmonic kernel of the Jensen edge model (filters/jensen.cpp): type 0
  // constant, 1 cos(phi), 2 sin(phi), 3 cos(2 phi), 4 sin(2 phi), scaled by the sum of squares.
  matrix& jensenKernel(int t, int type);
  // Geodesic distances (filters/regions.cpp). this = the mask's size, b at set pixels and 1e32
  // elsewhere.
  matrix& seedFromMask(const bitmask& mask, float b);
  // d(x, y) = min(d(x, y), d(neighbour k) + w_k) over the 8 mirrored neighbours; true when it
  // became smaller.
  bool relaxDistance(const edgeweightmap& weights, int x, int y);
  // relaxDistance at every listed point (x low, y high 16 bits) in order, then in reverse order;
  // true when any value changed.
  bool sweepDistances(const edgeweightmap& weights, const intvector& points);

  // ---- Fields and windowed similarity of the layer commands (image/layer_ops.cpp) ---------------

  // even = rows 0, 2, 4, ... (ceil(n/2) rows), odd = rows 1, 3, ... (n/2 rows).
  matrix& deinterlace(matrix& even, matrix& odd);
  // this = the two fields merged, row k from even row k/2 (k even) or odd row k/2 (k odd).
  matrix& interlace(const matrix& even, const matrix& odd);
  // The mean structural similarity over Gaussian windows (sigma, extent k) of the positions
  // inside the margins; 0 when the planes differ in size. One progress step per row.
  double windowedSimilarity(const matrix& other, double C1, double C2, float sigma, int k, int left, int right,
                            int bottom, int top);

  // ---- Separable resizing of a plane (resize/resize_planes.cpp) --------------------------------

  // Weight tables by scale factor, in the layout of lanczosWeights: trunc(n*scale + 0.5) rows of
  // taps + 2 columns, each row summing to 1; output o sits at input position (o + 1/2)/scale - 1/2
  // + shift/scale (shift in output samples). Keys cubic with parameter a, the triangle and the box
  // of width 1. With expand, a reduction stretches the kernel by 1/scale (4 ceil(1/scale) cubic
  // taps, 2 ceil(1/scale) triangle or box taps; 5 and 3 otherwise).
  matrix& cubicWeights(double a, int n, double scale, float shift, bool expand);
  matrix& linearWeights(int n, double scale, float shift, bool expand);
  matrix& boxWeights(int n, double scale, float shift, bool expand);
  // This plane resampled along its rows by wx and then along its columns by wy; it becomes wx.n
  // wide and wy.n high (the rules of resampleSeparable at the borders). Counts one progress
  // step per output column and per output row through PollProgress; on Ctrl+Break it returns
  // true at once, the plane unchanged when the row pass was running, else already resized and
  // partly written.
  bool resampleInPlace(const matrix& wx, const matrix& wy);
  // The same with the row pass's intermediate (wx.n x n) in `scratch`, which keeps its storage
  // for the next plane of the same size.
  bool resampleInPlace(const matrix& wx, const matrix& wy, matrix& scratch);
  // This plane, already of the unknown's size, becomes the x minimising |R x - A|^2, R being
  // resampleSparse by wx and wy (mirrored borders), by at most `iterations` conjugate-gradient
  // steps on the normal equations from x = 0. One StepProgress per step (Ctrl+Break throws).
  matrix& solveInverseResample(const matrix& A, const matrix& wx, const matrix& wy, int iterations);

  // ---- Seam search, gathering and seam blending (resize/seam_energy.cpp, resize/seam_blend.cpp) ----
  //
  // A seam index table T holds one row per row of the current (carved) W x H image, entry (r, c)
  // being the flat index of the uncarved pixel shown there.

  // The cheapest seam through this uncarved energy map as seen through T: a vertical seam holds
  // one column per row, a horizontal one a row per column. Costs add up in double; ties prefer
  // the straight step, then the lower, then the higher neighbour, and the seam ends at the
  // lowest index of least cost.
  const matrix& findVerticalSeam(intvector& seam, const intvectorarray& T, int W, int H) const;
  const matrix& findHorizontalSeam(intvector& seam, const intvectorarray& T, int W, int H) const;
  // this (W x H) = the source element at every entry of T (source may be this).
  matrix& gatherByIndex(const matrix& source, const intvectorarray& T, int W, int H);
  // D1 to D4 (this plane's size) = neighbour minus pixel for the right, upper (next row), left
  // and lower neighbour, or with `diagonal` for (+1, +1), (+1, -1), (-1, -1) and (-1, +1)
  // (column, row); neighbours outside are mirrored without repeating the edge.
  const matrix& neighbourDifferences(matrix& D1, matrix& D2, matrix& D3, matrix& D4, bool diagonal) const;
  // N conjugate-gradient steps from this plane towards the plane whose neighbour differences
  // best match D1 to D4 in the least-squares sense, the pixels of the region mask held towards
  // their values at entry with weight v (no pins for an empty mask or v = 0).
  matrix& blendToDifferences(int N, const matrix& D1, const matrix& D2, const matrix& D3, const matrix& D4,
                             bool diagonal, const bitmask& region, float v);

  // ---- Difference operators and four-direction integration (multiimage/differences.cpp) ----------
  //
  // Forward differences of this m x n plane (x[i][j] is row i, column j): the axis pair
  // gx[i][j] = x[i][j+1] - x[i][j] ((m-1) x n) and gy[i][j] = x[i+1][j] - x[i][j] (m x (n-1)); the
  // diagonal pair g1[i][j] = x[i+1][j+1] - x[i][j] and g2[i][j] = x[i][j+1] - x[i+1][j] (both
  // (m-1) x (n-1)). With `planes` the outputs are planes of those sizes, else single rows of the
  // same values in row order. The adjoints read their operands by element order (either form),
  // take this plane's size as given, and are exact transposes of the forward operators. Weighted
  // forms multiply each difference by the matching element of a weight plane of its size; their
  // adjoints multiply by the weight again.

  matrix& gradient(matrix& gx, matrix& gy, bool planes);
  // The SIMD kernel diagonalDifferences under `useSimd`, the same values otherwise.
  matrix& diagonalGradient(matrix& g1, matrix& g2, bool planes);
  // g1 * w1 and g2 * w2; the outputs take the weight planes' shapes.
  matrix& diagonalGradientWeighted(matrix& g1, matrix& g2, const matrix& w1, const matrix& w2);
  // this = Dx' gx + Dy' gy (assigning), or += with addGradientAdjoint.
  matrix& gradientAdjoint(const matrix& gx, const matrix& gy);
  matrix& addGradientAdjoint(const matrix& gx, const matrix& gy);
  matrix& gradientAdjointWeighted(const matrix& gx, const matrix& gy, const matrix& wx, const matrix& wy);
  // this = D1' g1 + D2' g2 (assigning); the weighted form D1'(w1 g1) + D2'(w2 g2).
  matrix& diagonalGradientAdjoint(const matrix& g1, const matrix& g2);
  matrix& diagonalGradientAdjointWeighted(const matrix& g1, const matrix& g2, const matrix& w1, const matrix& w2);
  // Single directions into a resized plane `out`.
  matrix& diffX(matrix& out);
  matrix& diffY(matrix& out);
  matrix& diffDiagonal(matrix& out);
  matrix& diffAntiDiagonal(matrix& out);
  matrix& diffXWeighted(matrix& out, const matrix& w);
  matrix& diffYWeighted(matrix& out, const matrix& w);
  // this (m x n, already sized) = Dx'(w g), respectively Dy'(w g), assigning.
  matrix& diffXAdjointWeighted(const matrix& g, const matrix& w);
  matrix& diffYAdjointWeighted(const matrix& g, const matrix& w);
  // Least squares |Dx u - tx|^2 + |Dy u - ty|^2 + |D1 u - td|^2 + |D2 u - ta|^2 by conjugate
  // gradients on the normal equations, from u = this; one StepProgress per iteration. The
  // targets hold the element counts and row order of diffX, diffY, diffDiagonal and
  // diffAntiDiagonal of this plane.
  matrix& integrateFourDirections(const matrix& tx, const matrix& ty, const matrix& td, const matrix& ta,
                                  int iterations);

  // ---- Half-sample shifts with cancel and the two-times enlargement core (resize/enlarge2x.cpp) ---

  // The six-tap half-sample shifts of shiftHalfSample (+1: the value at j becomes the one at
  // j - 1/2; -1: at j + 1/2), rows first, then columns. Each row and then each column is polled
  // for Ctrl+Break (PollProgress) before it is shifted; a cancel returns true at once, the lines
  // before it shifted and the rest unchanged.
  bool shiftHalfSamplePlus(bool alongX, bool alongY);
  bool shiftHalfSampleMinus(bool alongX, bool alongY);
  // This 2w x 2h plane holds known samples at even rows and even columns (zeroInterleave); the
  // other three quarters are filled in place: first each 2 x 2 cell's centre along one diagonal,
  // then the edge midpoints along the row or the column, each choice led by an estimate of the
  // change across the two directions (mode 0: squared differences; 1: squared, 2: absolute second
  // differences; -1: exponential pair weights with scale sigma1; any other: none, so the mean of
  // both directions). sigma1 and sigma2 smooth the estimates of the two phases. The taps are those
  // of order 1 (linear), 2 (Keys a = -0.5), 3 or 4 (Lanczos of that order), else Lanczos 5. halo
  // clamps the result (orders above 1). progress: one StepProgress per row of cells and phase.
  // Indices outside the plane are mirrored without repeating the edge.
  matrix& interpolate2xDirectional(float sigma1, float sigma2, int order, int mode, bool halo, bool progress);
  // Clamps each interpolated sample of this fine plane to the range of its four neighbours on the
  // coarse grid: centres to their cell's corners, then midpoints to their two known samples and
  // two (clamped) centres.
  matrix& clampInterpolated2x();
  // this = the source enlarged by the integer factor f (f x its width and height): the two-times
  // core (mode 2, halo clamp) and Lanczos-3 resampling by f / 2, lined up so that the centre of
  // the f x f block of source sample i falls on fine sample 2i. Progress is not counted.
  matrix& enlargeVia2x(const matrix& source, int f, int order);
  // this = the source resampled along its rows by wx and then its columns by wy (wx.n x wy.n),
  // every tap used and the source mirrored at its borders; with subtract the result is
  // subtracted from this plane instead (a plane of another size starts from 0).
  matrix& resampleSeparableMirrored(const matrix& source, const matrix& wx, const matrix& wy, bool subtract);

  // ---- Model-based enlargers of a plane (resize/ddl.cpp, resize/pseudoinverse.cpp,
  //      resize/roussos_maragos.cpp, resize/xinli_plane.cpp) --------------------------------------
  //
  // Kernel codes: 0 box, 1 triangle, 2 to 64 Lanczos of that order, -1 to -5 Keys cubic with
  // a = -0.5, -1, 0, -1.5, -2, -11 to -20 Gaussians of width 0.1 to 1.0, -21 and -22 of 0.25 and
  // 0.35. A filter cache is a matrix that starts empty and keeps the pseudo-inverse filter of the
  // first call that needs it.

  // k doublings of this plane through the two-times directional core (one StepProgress per row
  // of cells and phase), the plane turned by 180 degrees for the doublings after the first and
  // back at the end; center then shifts it half a sample towards higher indices, so that source
  // sample i sits at the centre of its 2^k block. Ctrl+Break throws the cancel value.
  matrix& enlargeDdl(int k, int order, float sigma1, float sigma2, bool center, bool halo, int mode);
  // this = the (n a) x n matrix whose column i holds the kernel (K taps) at rows
  // a i + (a - K)/2 + k, entries outside the rows dropped.
  matrix& upsamplingMatrix(const matrix& kernel, int a, int n);
  // this = the 1-D filter that inverts the enlargement by code c followed by the reduction by
  // code b (with radius and amount) on a 99-sample domain, trimmed to its significant taps and
  // normalised to sum 1. A singular system throws "Singular Matrix".
  matrix& pseudoInverseFilter(int a, int b, int c, float radius, float amount);
  // Fills an empty cache with the filter, then filters this plane with it along rows and columns
  // (mirrored borders) when the filter is shorter than both sides of the plane.
  matrix& prefilterPseudoInverse(int a, int b, int c, matrix& cache, float radius, float amount);
  // this (a times the source's size; contents kept when already of it) = the source, pre-filtered
  // unless noPrefilter, interpolated by the enlargement code c; with subtract that interpolation
  // is subtracted from this instead. Three StepProgress.
  matrix& pseudoInverseEnlarge(const matrix& source, int a, int b, int c, matrix& cache, bool subtract, float radius,
                               float amount, bool noPrefilter);
  // Super Rez: iters passes over this enlarged plane of edge-stopping diffusion (step p1,
  // gradient scale p2, function mode) and curvature smoothing (step jaggy), each followed by the
  // back-projection that makes its reduction by code b agree with the source again.
  matrix& superRezIterate(const matrix& source, matrix& cache, int a, int b, int c, float p1, float p2, float jaggy,
                          int iters, int mode, float radius, float amount);
  // A weight table from nIn to nOut samples with the normal density of deviation width as the
  // kernel (stretched when reducing), output o centred on input (o + 1/2) nIn/nOut - 1/2 +
  // shift nIn/nOut.
  matrix& gaussianWeightsForSize(float width, int nIn, int nOut, float shift, bool normalise);
  // Tensor-driven diffusion of this plane, enlarged a times from the source: iters explicit steps
  // along the edges of the structure tensor (smoothed with sigma a), the tensor rebuilt and the
  // plane back-projected onto the source every `interval` steps (every step when interval < 1),
  // and back-projected once more at the end. One StepProgress per step and three per
  // back-projection.
  matrix& refineRoussosMaragos(const matrix& source, int a, int b, int c, int iters, float sigma, float step,
                               float e1, float e2, float k1, float k2, int interval, float sharpen);
  // this = the source doubled by the edge-directed fit of four neighbour weights per new sample,
  // each solved on the source alone with a ridge of strength a^2 towards the plain mean; shift
  // places source sample j at 2j + 1 instead of 2j.
  matrix& xinLiDouble(const matrix& source, float a, int windowSize, bool shift);

  // ---- Pseudo-LAD weights, directional operators and patch basis (resize/plad_weights.cpp) ------
  //
  // Differences of pixel (x, y) of a w x h plane X, with the next row r and next column c:
  // D1 = X[r][c] - X[y][x] (main diagonal) and D2 = X[r][x] - X[y][c] (anti-diagonal); with the
  // pixel's orientation (co, si) the across-edge derivative co D1 + si D2 and the along-edge
  // derivative si D1 - co D2. Full-size outputs (w x h) take r = y + 1 and c = x + 1 except that
  // the last row uses y - 1 and the last column x - 1; cell outputs ((w-1) x (h-1)) always take
  // y + 1 and x + 1. Packed outputs are n x 1 columns of the selected cells or patches in scan
  // order. Every maker and operator needs X of at least 2 x 2; for a smaller X the outputs are
  // zero (or empty) and the adjoints add nothing.
  //
  // The weight laws with multiplier m and threshold T: Huber (m up to T, then
  // m sqrt(T (2|d| - T)) / |d|), Cauchy of q = d^2 (m sqrt(ln(1 + q / 2T^2) / q), or m / (T sqrt 2)
  // for q <= 1e-10) and the variable exponent p (m up to T, then
  // m T (|d| - T (1 - p/2))^(p/2) / ((T p/2)^(p/2) |d|)). Where a law has no finite value (a
  // threshold or exponent that is not above 0) the weight is 0.

  // An operator of a plane: writes into the destination, already of its size, and returns it.
  using PlaneOperator = matrix& (*)(matrix& destination, const matrix& source);

  // Weight makers: this (and the second output where there is one) sized and filled from X.
  matrix& huberWeightsMagnitude(const matrix& X, float m, float T);        // cells, sqrt(D1^2 + D2^2)
  matrix& cauchyWeightsMagnitude(const matrix& X, float m, float T);       // cells, q = D1^2 + D2^2
  // this = Sx ((w-1) x h, |X[y][x+1] - X[y][x]|), Sy (w x (h-1), |X[y+1][x] - X[y][x]|); Huber.
  matrix& huberWeightsAxes(const matrix& X, matrix& Sy, float m, float T);
  matrix& huberWeightsAcross(const matrix& X, const orientationField& O, float T, float m);
  matrix& huberWeightsAlong(const matrix& X, const orientationField& O, float T, float m);
  // this = the along-edge Huber weights, across = the across-edge ones, in one sweep.
  matrix& huberWeightsAlongAcross(const matrix& X, matrix& across, float mAlong, float mAcross, float TAlong,
                                  float TAcross, const orientationField& O);
  matrix& powerWeightsAcross(const matrix& X, const orientationField& O, float T, float m, float p);
  matrix& powerWeightsAlong(const matrix& X, const orientationField& O, float T, float m, float p);
  matrix& cauchyWeightsAcross(const matrix& X, const orientationField& O, float T, float m);
  matrix& cauchyWeightsAlong(const matrix& X, const orientationField& O, float T, float m);
  // Packed count x 1: the Huber weight of |along| of each cell set in `cells` (bit x + y * its
  // width), at most count of them.
  matrix& huberWeightsAlongMasked(const matrix& X, int count, const bitmask& cells, const orientationField& O,
                                  float T, float m);
  // Packed: the Cauchy weight of the square of every basis coefficient of every patch, in the
  // order of patchCoefficientsWeighted.
  matrix& cauchyWeightsPatch(const matrix& X, const matrix& B, float T, float m, int offset, int stride);

  // Difference operators. A forward operator sizes and fills its output(s) from X; an adjoint adds
  // the transpose of its forward operator applied to the values into this plane (X's size).
  matrix& alongDiffsWeighted(const matrix& X, const orientationField& O, const matrix& V);  // V along
  matrix& addAlongDiffsAdjoint(const matrix& values, const orientationField& O, const matrix& V);
  // On X: along = V along, across = W across (full size).
  const matrix& alongAcrossDiffsWeighted(matrix& along, const matrix& V, matrix& across, const matrix& W,
                                         const orientationField& O) const;
  matrix& addAlongAcrossDiffsAdjoint(const matrix& along, const matrix& V, const matrix& across, const matrix& W,
                                     const orientationField& O);
  // Cells: si' D1 - co' D2 with the pairs of the orientation field already multiplied by weights.
  matrix& alongDiffsInterior(const matrix& X, const orientationField& scaled);
  matrix& addAlongDiffsInteriorAdjoint(const matrix& values, const orientationField& scaled);
  // Packed over the cells set in `cells`: weight k times the along derivative of cell k.
  matrix& alongDiffsMasked(const bitmask& cells, const matrix& X, const orientationField& O, const matrix& weights);
  matrix& addAlongDiffsMaskedAdjoint(const bitmask& cells, const matrix& values, const orientationField& O,
                                     const matrix& weights);
  // Packed: for the a x a patches of X (a = trunc(sqrt(B.m))) with top rows and left columns
  // offset, offset + stride, ... the coefficients B v of the patch v (row order), each times the
  // next weight.
  matrix& patchCoefficientsWeighted(const matrix& X, const matrix& B, const matrix& weights, int offset, int stride);
  matrix& addPatchCoefficientsAdjoint(const matrix& values, const matrix& B, const matrix& weights, int offset,
                                      int stride);
  // B0 (side^2 square) = the eigenvectors, as rows ordered by descending eigenvalue, of the
  // second moments of all side x side patches of this plane.
  const matrix& patchBasis(int side, dmatrix& B0) const;
  // this = B0's rows 1 to k-1 (the strongest eigenvector dropped) as floats, k columns each.
  matrix& fromBasisRows(const dmatrix& B0);
  // this = 2w x 2h zeros with this[2y][2x] = source[y][x].
  matrix& zeroInterleave(const matrix& source);

  // ---- Pseudo-LAD refinement (resize/plad_solve.cpp) ----------------------------------------

  // The conjugate-gradient solvers: started from this plane X, N steps on the weighted least-
  // squares problem |A X - y|^2 + sum over the terms of |weights . (D X)|^2 with fixed weights,
  // one StepProgress per step (Ctrl+Break throws the cancel value). A solve stops early when the
  // curvature or the previous squared gradient is not above 0. An empty X first becomes zeros of
  // f times y's size (not for the masked and patch solvers, which then do nothing).
  matrix& pseudoLadSolveDiagonal(int f, PlaneOperator A, PlaneOperator At, const matrix& y, const matrix& W, int N);
  matrix& pseudoLadSolveDiagonalAlong(int f, PlaneOperator A, PlaneOperator At, const orientationField& O,
                                      const matrix& y, const matrix& W, const matrix& V, int N);
  matrix& pseudoLadSolveAlongAcross(int f, PlaneOperator A, PlaneOperator At, const orientationField& O,
                                    const matrix& y, const matrix& V, const matrix& W, int N);
  matrix& pseudoLadSolveAxes(int f, PlaneOperator A, PlaneOperator At, const matrix& y, const matrix& Sx,
                             const matrix& Sy, int N);
  // The along term over the cells, its weights folded into the orientation field.
  matrix& pseudoLadSolveAxesAlong(int f, PlaneOperator A, PlaneOperator At, const orientationField& scaled,
                                  const matrix& y, const matrix& Sx, const matrix& Sy, int N);
  matrix& pseudoLadSolveDiagonalMaskedAlong(PlaneOperator A, PlaneOperator At, const bitmask& cells,
                                            const orientationField& O, const matrix& y, const matrix& W,
                                            const matrix& V, int N);
  matrix& pseudoLadSolvePatchAlong(PlaneOperator A, PlaneOperator At, const orientationField& O, const matrix& y,
                                   const matrix& B, const matrix& Wp, const matrix& V, int offset, int stride,
                                   int N);
  // Refines this enlarged plane X against y by the passes of the mode (reweighting before every
  // solve), then, unless the mode is -1 or 7, the cheap trick (amount c, restricted by the edge
  // mask M) and a second series of passes; mode 4 adds 2K passes of N/2 steps, mode 7 a series of
  // patch passes. The four unused values are passed through; sigma is in pixels of y (times f).
  // `orient` builds the orientation field of a plane for a tensor smoothing sigma (null: the
  // structure tensor of orientationField::fromStructureTensor).
  using OrientationBuilder = orientationField& (*)(orientationField& O, const matrix& X, float sigma);
  matrix& pseudoLadIterate(const bitmask& M, const matrix& y, int f, float lambdaS, float lambdaE, float Tmin,
                           float Tmax, float unused1, float unused2, float unused3, float unused4, float pMin,
                           float pMax, float sigma, float c, int N, int K, int mode, PlaneOperator A,
                           PlaneOperator At, OrientationBuilder orient = nullptr);
  // Each pixel of X's e x e block of y's pixel (i, j) (e = X.m / y.m) moves away from y[i][j]:
  // X += c (X - y). A mask of X's size limits the change to its set pixels; nothing for c = 0.
  matrix& cheapTrick(float c, const matrix& y, const bitmask* mask);

  // ---- Pseudo-LAD enlargement and deconvolution (resize/plad_enlarge.cpp, plad_deconvolve.cpp) ---

  // this = the 1-D Gaussian kernel of the reduction by f: n = trunc(max(6 sigma f + 0.5, 4))
  // values, one more when n and f differ in parity, value i the normal density of
  // (i - (n-1)/2) / f with deviation sigma, normalised to sum 1.
  matrix& makeGaussianReductionKernel(float sigma, int f);
  // The Gaussian reduction pair with the program-wide sigma (SetPseudoLadSigma): this, already
  // sized, = the source reduced (enlarged) by the ratio of the widths.
  matrix& gaussianReduce(const matrix& source);
  matrix& gaussianReduceAdjoint(const matrix& source);
  // Refines this plane X against the observed plane y (same size) by K passes of mode 1, 2 or -1
  // with N-step solves; other modes change nothing. Planes under 2 x 2 are left as they are.
  matrix& deconvolvePseudoLad(const matrix& y, float lambdaS, float lambdaE, float Tmin, float Tmax, float sigma,
                              int N, int K, int mode, PlaneOperator A, PlaneOperator At);
  // |this - B| over columns left .. m - right - 1 and rows first .. n - last - 1: the mean, the
  // root mean square and the maximum (-1 when the window is empty). One StepProgress per row.
  const matrix& errorStats(const matrix& B, double& mean, double& rms, double& max, int left, int right, int first,
                           int last) const;

  // ---- Gradient pyramids and their integration (multiimage/gradient_pyramid.cpp) ---------------
  //
  // Gradient pyramids: per level of a binomial pyramid (level 0 finest) the axis or the diagonal
  // difference pair of that level, in plane form, in two arrays gx and gy.

  // pyr = the binomial pyramid of this plane down to minSize (PyramidLevelCount), then gx, gy.
  matrix& gradientPyramids(matrixarray& pyr, matrixarray& gx, matrixarray& gy, int minSize, bool diagonal);
  // The solver's forward operator: pyr = binomial pyramid of this with `levels` levels, then gx, gy.
  matrix& pyramidGradientOperator(int levels, matrixarray& pyr, matrixarray& gx, matrixarray& gy, bool diagonal);
  // this += the transpose of one binomial REDUCE (this plane's size) applied to coarse.
  matrix& addReduceAdjoint(const matrix& coarse);
  // this = the transpose of the (non-Laplacian) pyramid build applied to the levels of pyr.
  matrix& pyramidAdjoint(const matrixarray& pyr);
  // this = the transpose of pyramidGradientOperator applied to (gx, gy); pyr (holding the level
  // sizes) serves as scratch.
  matrix& pyramidGradientAdjoint(matrixarray& pyr, const matrixarray& gx, const matrixarray& gy, bool diagonal);
  // The plane whose gradient pyramids best match the targets in the least-squares sense, by
  // conjugate gradients from this plane (kept in size); one StepProgress per iteration. The
  // work runs on the plane padded to even size; a cancel leaves this plane unchanged.
  matrix& integrateGradientPyramids(int iterations, const matrixarray& gxTarget, const matrixarray& gyTarget,
                                    bool diagonal);
  // The same on one level with the diagonal pair as flat vectors; this is updated in place.
  matrix& integrateDiagonalGradients(int iterations, const matrix& g1Target, const matrix& g2Target);
  // Each level from the coarsest up solved with levelIterations and expanded as the start of the
  // next finer one; level 0 with `iterations`.
  matrix& integrateGradientPyramidsCoarseToFine(int iterations, int levelIterations, const matrixarray& gxTarget,
                                                const matrixarray& gyTarget, bool diagonal);

  // ---- Hysteresis smoothing (multiimage/hysteresis.cpp) -------------------------------------------
  //
  // The walks 0 to 3 of scatterScan (rows back and forth, columns back and forth, the diagonal
  // zigzag from the last row, the anti-diagonal zigzag from (0, 0)). A hysteresis band of width t
  // follows a sequence and moves only when a value leaves it, so that excursions smaller than t
  // are flattened while larger steps stay.

  // this = a one-row vector of the plane's values in walk order.
  matrix& gatherScan(const matrix& plane, int type);
  // Adds this vector's values into the plane along the walk.
  const matrix& addScatterScan(matrix& plane, int type) const;
  // Each value becomes the sum of the band's L + U after it in a backward and in a forward pass
  // (four times the mean of the two band centres).
  matrix& hysteresis1d(float t);
  // this (input's size) = the four walks' hysteresis summed and fitted by least squares to the
  // input's level and contrast. The input loses its mean.
  matrix& hysteresisPass(matrix& input, float t);
  // Passes, each on a copy of the previous result; with a mask only its bounding box is worked
  // and only its pixels change.
  matrix& hysteresisSmooth(int iterations, float t, const bitmask* mask);

  // ---- Farbman smoothing (multiimage/farbman.cpp) -------------------------------------------------
  //
  // Edge-preserving smoothing by weighted least squares: u minimises |u - f|^2 + |W G u|^2, G the
  // axis or diagonal difference pair, the weights small across strong edges of the guide f. The
  // stored weight is the square root of the effective one (the operators apply it twice).

  // Smooths this plane in place: line relaxation with iterations1, then conjugate gradients with
  // iterations2 from its result.
  matrix& farbmanSmooth(int iterations1, int iterations2, float lambda, float alpha, float epsilon, bool magnitudes,
                        bool log, bool diagonal);
  // this = sqrt(L) / sqrt(|g|^alpha + epsilon) per element of g, L = lambda/2 with halve.
  matrix& farbmanWeights(const matrix& g, float lambda, float alpha, float epsilon, bool halve);
  // this = sqrt(lambda/2) / sqrt(((g1^2 + g2^2)/2)^(alpha/2) + epsilon).
  matrix& farbmanMagnitudeWeights(const matrix& g1, const matrix& g2, float lambda, float alpha, float epsilon);
  // On the guide (with log: ln(guide - min + 0.0001)): its diagonal or axis pair as planes, and
  // their weights (halved lambda for the diagonal pair).
  matrix& farbmanWeightPlanes(matrix& w1, matrix& w2, float lambda, float alpha, float epsilon, bool log,
                              bool diagonal);
  // The same guide, always the diagonal pair, one weight plane from the magnitudes.
  matrix& farbmanMagnitudeWeightPlane(matrix& w, float lambda, float alpha, float epsilon, bool log);
  // Conjugate gradients on (I + G' W^2 G) u = f from u = this; one StepProgress per iteration.
  matrix& farbmanSolveDiagonal(const matrix& f, int iterations, const matrix& w1, const matrix& w2);
  matrix& farbmanSolveAxis(const matrix& f, int iterations, const matrix& wx, const matrix& wy);
  // The conjugate-gradient phase with the weights of the guide f.
  matrix& farbmanConjugateGradient(const matrix& f, int iterations, float lambda, float alpha, float epsilon,
                                   bool magnitudes, bool log, bool diagonal);
  // this = Dx' wx^2 Dx this, respectively Dy' wy^2 Dy this.
  matrix& weightedLaplacianX(const matrix& wx);
  matrix& weightedLaplacianY(const matrix& wy);
  // Factors every row system (I + D' diag(wx row^2) D) and every column system (wy) of a plane of
  // this size; solveRows and solveColumns solve every row (column) of this with them.
  matrix& factorLines(const matrix& wx, const matrix& wy, linefactors& rowFactors, linefactors& columnFactors);
  matrix& solveRows(const linefactors& rowFactors);
  matrix& solveColumns(const linefactors& columnFactors);
  // The line phase, this = u: block Gauss-Seidel sweeps over exact row and column solves of
  // (I + Lx + Ly) u = f, one StepProgress per sweep. Empty wx, wy are made from f (axis pair).
  matrix& farbmanLineRelaxation(const matrix& f, int iterations, float lambda, float alpha, float epsilon, bool log,
                                bool startWithColumns, matrix& wx, matrix& wy);

  // ---- Stacking frames and the exposure merge (multiimage/frames.cpp) -----------------------------

  // The weighted median of this plane divided by D, each ratio weighed by |D| (a zero D gives the
  // ratio 1e100 and no weight); index receives the element it was found at. 0 for an empty
  // plane; 1 when D holds no weight at all.
  float weightedMedianRatio(const matrix& D, int& index) const;

  // ---- Pyramid fusion and extended depth of field (multiimage/fusion.cpp, multiimage/depthoffield.cpp) ----

  // this = the local contrast of three planes of one size, from each pixel's 3 x 3 neighbourhood
  // (whole-sample mirrored borders): mode 1 |c - mean of the 8 neighbours|, mode 2 the root of the
  // mean squared difference to the neighbours over the planes, any other mode the largest
  // |neighbour - c|; modes 0 and 1 average the planes. With Wc < 0 ("Infinity") M (made and
  // zeroed when empty) becomes the element-wise maximum of M and the measure.
  matrix& localContrast(matrix& M, const matrix& p0, const matrix& p1, const matrix& p2, float Wc, int mode);
  // Each element becomes 1 where |M - element| <= tolerance (equality for a tolerance <= 0), else 0.
  matrix& markMaximum(const matrix& M, float tolerance);
  // Each element divided by D's where that is not 0.
  matrix& divideByNonZero(const matrix& D);
  // This weight plane (m x n) applied to a difference pair of its size: each diagonal difference
  // times the mean of the four weights of its cell, or each axis difference times the mean of
  // its two weights.
  const matrix& weightGradients(matrix& gx, matrix& gy, bool diagonal) const;
  // Where |s - x| <= t: this += x and the count grows by 1 (x, s and counts of this size).
  matrix& accumulateWithinTolerance(const matrix& x, const matrix& s, intvector& counts, float t);
  // Each element with a non-zero count divided by it.
  matrix& divideByCounts(const intvector& counts);

  // ---- Tone maps (multiimage/tonemap.cpp) ------------------------------------------------------------
  //
  // Luminance L = eps + 0.299 R + 0.587 G + 0.114 B; colour is held as the ratios R/L, G/L, B/L.

  // this = L of the three planes; R, G and B become the ratios.
  matrix& luminanceAndRatios(matrix& R, matrix& G, matrix& B, float eps);
  // With this = the new luminance L': R = L' R^s, G = L' G^s, B = L' B^s.
  const matrix& restoreColour(matrix& R, matrix& G, matrix& B, double s) const;
  // this = L compressed against the exponentiated base Bs (see multiimage/tonemap.cpp).
  matrix& compressLuminance(const matrix& base, float contrast, float sharpener);
  // this = sqrt(a^2 + b^2), element by element, in a's shape.
  matrix& magnitude(const matrix& a, const matrix& b);
  // Every element replaced by its signed normalised rank: magnitudes ranked 0 to 1 (ties share
  // the middle position of their run), the signs kept.
  matrix& equalizeRanks();

  // ---- Hysteresis smoothing with artifact reduction (multiimage/hysteresis_artifacts.cpp) ----------

  // Passes of the four directional hysteresis results combined in the frequency domain (each
  // keeps the wedge of frequencies along its own walk; overlaps are averaged), then refined by
  // haloIterations of integrateFourDirections towards their directional differences, and at
  // last fitted to the plane's level and contrast. The plane is worked padded by mirroring to
  // powers of two (border: the padding asked for, at most a quarter of the smaller side, doubled).
  // One StepProgress per halo iteration. A padded side beyond 65536 leaves the plane as it is.
  // axisWedges: the four wedges are bounded by the axes and diagonals (-45 to 135 degrees) instead
  // of starting at -22.5 degrees.
  matrix& hysteresisReduceArtifacts(float t, int haloIterations, int iterations, int border,
                                    bool axisWedges = false);

  // ---- Hysteresis base layer (multiimage/hysteresis_base.cpp) --------------------------------------

  // Element by element this plane p = the value of smallest magnitude among p, a, b, c, d (the
  // earlier one on ties).
  matrix& keepSmallestMagnitude(const matrix& a, const matrix& b, const matrix& c, const matrix& d);
  // this (input's size) = the four directional hysteresis results d0..d3 (four times the input's
  // scale) blended with 4 x input in a Laplacian pyramid by keeping the smallest detail, their mean
  // at the top level; scaled back by 0.25.
  matrix& directionalHysteresisBlend(const matrix& input, float t, matrix& d0, matrix& d1, matrix& d2, matrix& d3);
  // this = one base pass of input; with haloIterations the blend is refined towards the
  // directional differences and fitted to the input.
  matrix& hysteresisBasePass(const matrix& input, float t, int haloIterations);
  // iterations passes of this plane, each on a copy of the previous result.
  matrix& hysteresisBase(int iterations, float t, int haloIterations);

  // ---- Combine Sharpest Features and the Poisson sharpener (multiimage/sharpen.cpp) ---------------

  // The plane's diagonal differences of every pyramid level amplified (level 0 by amount, each
  // coarser level by scaleFactor x the finer one's factor + 1 when scaleFactor > 0, else 1), then
  // the plane rebuilt from them by integrateGradientPyramids from itself.
  matrix& poissonSharpen(int iterations, float amount, float scaleFactor);

  // ---- Resampling warps of the alignment (multiimage/registration.cpp) --------------------------------
  //
  // A similarity is [t0, t1, t2, t3] (numeric/warp.h; the transforms from point pairs and the
  // perspective warp are with the similarity warp there). Shift maps X, Y: destination (x, y)
  // takes the source at (x - X, y - Y). The warps mirror taps outside the source once about the
  // edge sample (not repeated) and hold them inside beyond that. A mirrored-pixel mask gets the
  // bit of every destination pixel that read a mirrored tap; warpSimilarityCubic clears it first,
  // the others only set bits (a mask of another size than the destination is first sized to it
  // and cleared).

  // this (src's size) = src through the similarity with 4 x 4 Keys cubic taps (a = -0.5).
  matrix& warpSimilarityCubic(const matrix& src, const matrix& similarity, bitmask* mask);
  // this (src's size) = src sampled at (x - d, y), respectively (x, y - d), with six Lanczos-3 taps.
  matrix& shiftSubpixelX(const matrix& src, float d, bitmask* mask);
  matrix& shiftSubpixelY(const matrix& src, float d, bitmask* mask);
  // this = a copy of src whose pixels inside the maps are resampled through them (Lanczos-3).
  matrix& warpByField(const matrix& src, const matrix& X, const matrix& Y, const phasetable& table, bitmask* mask);

  // ---- Match measures and shift searches (multiimage/match.cpp) -----------------------------------
  //
  // Lower is better; correlations are returned negated. A whole-pixel shift (dx, dy) of this plane
  // A against a reference B compares A(x + dx, y + dy) with B(x, y); a sub-pixel shift (sx, sy)
  // compares A(x - sx, y - sy) (shiftSubpixelX/Y). The masked measures count the pixels whose
  // exclusion bit is clear; they return 0 when the other plane's or the mask's pixel count differs
  // from this plane's, and 1e32 (median, correlation, gain fit) when no pixel counts. The sums
  // run in double precision, with the SIMD kernels under `useSimd`.

  // Minus the correlation coefficient of A and B over the overlap at the shift (not a number for an
  // empty or constant overlap, which no search takes).
  float negCorrelationAtShift(const matrix& B, int dx, int dy) const;
  // The best of negCorrelationAtShift over dx, dy within r of the entry shift (rows of candidates
  // outer, ties to the earlier); 1e32 and the shift unchanged when 2r + 1 reaches the width or height.
  float searchShiftExhaustive(const matrix& B, int& dx, int& dy, int r) const;
  float negCorrelation(const bitmask& exclude, const matrix& other) const;
  float medianAbsDifference(const bitmask& exclude, const matrix& other) const;
  // The mean squared residual of the other plane after the best gain and offset from this one.
  float gainFitResidual(const bitmask& exclude, const matrix& other) const;
  // Tries the nine sub-pixel shifts (sx + kx, sy + ky), k from the step list, of this plane against
  // R by negCorrelation, excluding the base mask's pixels and those whose taps were mirrored; keeps
  // the best in (sx, sy, best) (best starts at 1e16 with reset). Nothing when R's size differs.
  const matrix& refineShiftSubpixel(const matrix& steps, const matrix& R, float& sx, float& sy, float& best,
                                    const bitmask* base, bool reset) const;

  // ---- Searches of the rotational, resized and translational alignment (multiimage/align_similarity.cpp) ----
  //
  // One level of the coarse-to-fine search: this is the moving level, Q the template level, W x H
  // the level's size in real pixels. A candidate places the source corners (0, 0) and (W, H) at
  // destination points; it is warped by warpSimilarityCubic and scored by MatchError (mode). The
  // parameters keep the best candidate (strictly lower error, first met on ties); the result is
  // its error, 1e32 when no candidate passed the scale and shift limits.

  // Corners (x1, y1) and (x2, y2), each varied by r in steps s.
  float searchSimilarity(const matrix& Q, float W, float H, float* x1, float* y1, float* x2, float* y2, float r,
                         float s, int mode, float minScale, float maxScale, float maxShift) const;
  // Corners (x1, y1) and (x1 + (z - y1) W / H, z): no rotation, the aspect ratio kept.
  float searchScaleShift(const matrix& Q, float W, float H, float* x1, float* y1, float* z, float r, float s,
                         int mode, float minScale, float maxScale, float maxShift) const;
  // Corners (a, a H / W) and (b, b H / W) on the diagonal, moved apart symmetrically.
  float searchScale(const matrix& Q, float W, float H, float* a, float* b, float r, float s, int mode, float minScale,
                    float maxScale) const;

  // ---- Alignment pyramids (multiimage/align_template.cpp) -------------------------------------------

  // this = source reduced by the factor (size divided, rounded down) along rows, then columns:
  // output i = sum over k of kernel[k] source[i f - (L - f)/2 + k] (L taps), mirrored at the ends.
  matrix& shrinkWithKernel(const matrix& source, const matrix& kernel, int factor);

  // ---- Elastic alignment (multiimage/elastic.cpp) -----------------------------------------------------
  //
  // Blocks of b x b pixels on a gx x gy grid (gx = ceil(width / b), the last blocks partial). The
  // block fields X, Y (gx x gy) hold each block's shift: the moved image samples the moving one at
  // (x - X, y - Y); `best` holds each block's best measure (from 1e16).

  // The shift maps X, Y (one value per pixel, at least the plane's size) that move this plane onto
  // the reference: block search within r, confidence-weighted median smoothing (sigma in blocks;
  // 0 is off), sub-pixel refinement, linear interpolation between block centres.
  const matrix& elasticShiftField(const matrix& reference, matrix& X, matrix& Y, int r, int b, float smoothing) const;
  // For every whole-pixel shift within r, this plane circularly shifted is measured tile by tile
  // against the reference (updateTileCorrelation). Shifts not below the plane's size are skipped.
  const matrix& blockShiftSearch(const matrix& reference, int r, int b, matrix& X, matrix& Y, matrix& best) const;
  // this = the reference: every block's minus correlation with the moved plane; a lower value than
  // the block's best replaces it and stores the shift (dx, dy).
  const matrix& updateTileCorrelation(const matrix& moved, int b, int dx, int dy, matrix& X, matrix& Y,
                                      matrix& best) const;
  // this (gx x gy) = per block of the reference the mean absolute deviation from its median; the
  // three-plane form the mean over the planes.
  matrix& blockConfidence(const matrix& reference, int b);
  matrix& blockConfidence3(const matrix& r0, const matrix& r1, const matrix& r2, int b);
  // This block field smoothed: every block becomes the weighted median of its n x n neighbours
  // (n from makeGaussian1d (sigma, 3)) with Gaussian times confidence weights. A window without
  // confidence falls back to the Gaussian weights alone.
  matrix& smoothShiftField(const matrix& confidence, float sigma);
  // Four passes of refineShiftSubpixel per block (steps 0.5 to 0.0625, the first with reset) on
  // windows of b + 2 g pixels (g = trunc(r + 3)) whose frame of width g is excluded.
  const matrix& refineBlockShifts(const matrix& reference, int r, int b, matrix& X, matrix& Y, matrix& best) const;

  // ---- Least-absolute-deviations polynomial fits (multiimage/ladmatch.cpp) ---------------------------
  //
  // this = the coefficients c0 .. cd (dimmed to (d + 1) x 1) of the polynomial P minimising the
  // sum of |y - P(x)| by the affine-scaling iteration (at most `iterations` steps, ending when
  // 1 - rT1 / L1 < epsilon). A system without samples or without full rank shows "singular" and
  // gives zero coefficients. The degree is 0 to 7.

  // The pixels whose bit is set (every pixel when the set has another size than y).
  matrix& ladPolyFit(int degree, const matrix& y, const matrix& x, const bitmask& set, float epsilon, int iterations);
  // The solvers on the sample lists y and x (the same count): normal equations by Cholesky, and
  // Givens rotations of the weighted rows.
  matrix& ladPolyFitNormal(int degree, const matrix& y, const matrix& x, float epsilon, int iterations);
  matrix& ladPolyFitGivens(int degree, const matrix& y, const matrix& x, float epsilon, int iterations);
  // Every element x becomes c0 + c1 x + ... (the coefficient vector's count - 1 is the degree).
  matrix& applyPolynomial(const matrix& c);

  // ---- Seamless cloning (multiimage/clone.cpp) --------------------------------------------------------
  //
  // Operators on a plane at the flat indices i of a list L (pixel i = x + y m); one value of a
  // value list per entry of L.

  const matrix& gatherScaled(float a, const intvector& L, matrix& out) const;  // out = a this[L]
  matrix& scatterAddScaled(float a, const intvector& L, const matrix& values);  // this[L] += a values
  const matrix& diffXAt(const intvector& L, matrix& out, float a) const;  // out = a (this[i + 1] - this[i])
  const matrix& diffYAt(const intvector& L, matrix& out, float a) const;  // out = a (this[i + m] - this[i])
  // this[i + 1] += a v, this[i] -= a v (respectively i + m): the adjoints of diffXAt, diffYAt.
  matrix& addDiffXAdjointAt(const intvector& L, const matrix& values, float a);
  matrix& addDiffYAdjointAt(const intvector& L, const matrix& values, float a);
  matrix& zeroAt(const intvector& L);
  double sumSquaresAt(const intvector& L) const;
  matrix& copyAt(const matrix& source, const intvector& L);
  matrix& addScaledAt(float a, const matrix& source, const intvector& L);
  matrix& scaleAddAt(float a, const matrix& source, const intvector& L);  // this[L] = a this[L] + source[L]
  // Least squares over the pixels of the ring and the edge lists: the ring tied to its targets with
  // weight wI, the inner differences to gx, gy, the boundary differences to bx, by with weight wO;
  // conjugate gradients on the normal equations from this plane, at most `iterations` steps.
  matrix& solveCloning(int iterations, float wI, const intvector& ring, const matrix& ringTargets,
                       const intvector& innerX, const matrix& gx, const intvector& innerY, const matrix& gy, float wO,
                       const intvector& boundaryX, const matrix& bx, const intvector& boundaryY, const matrix& by);

  // ---- Contourlets and noise profiles (filters/contourlet.cpp) -----------------------------------
  //
  // A contourlet set is a matrixarray2 of L + 1 elements: element i < L holds the directional
  // bands of Laplacian level i (each band of that level's size), element L the coarsest level.

  // this = (largest band count) columns x (directional levels) rows: the population standard
  // deviation of every band inside the rectangle (x, y, w, h) scaled by 1/2^level; 0 beyond a
  // level's band count.
  matrix& bandNoiseInRect(const matrixarray2& contourlet, int x, int y, int w, int h);
  // this = the local energy of the band: the mean of the smoothed power over the 2h + 1
  // coefficients nearest in the order of smoothed magnitude.
  matrix& sortedLocalEnergy(const matrix& band, int h);
  // this = |band| (band squared), Gaussian-blurred with sigma along columns and then rows.
  matrix& smoothedMagnitude(const matrix& band, float sigma);
  matrix& smoothedSquare(const matrix& band, float sigma);
  // x *= max(0, (V - t) / V); 0 where V is 0.
  matrix& shrinkByEnergy(const matrix& V, float t);
  // this = the sum of the matrices (empty for an empty array), times s when s is not 0.
  matrix& sumOf(const matrixarray& a, double s);
  // This plane (already of its size) = the pyramid of the summed bands collapsed with the kind.
  matrix& collapseContourlet(const matrixarray2& contourlet, unsigned kind);
  // The decomposition of this plane (lastLevel + 1 Laplacian levels, counts[i] directional bands
  // of level i, coarsest level included) streamed band by band to a .cont file of the program
  // folder. Throws kProblemOpeningFile when it cannot be written.
  matrix& writeContourlets(const std::string& name, int lastLevel, const intvector& counts, bool angleOffset,
                           unsigned kind);
  // This plane (already of its size) = the image rebuilt from a .cont file of the program folder,
  // the coarsest level scaled by factor. Throws kProblemOpeningFile for a file that cannot be
  // opened or is not a whole .cont file; the plane is then unchanged.
  matrix& readContCollapsed(const std::string& name, float factor, unsigned kind);

  // ---- PCA noise reduction (filters/pca_denoise.cpp) ---------------------------------------------
  //
  // Patches are P x P windows read row by row; a level of w x h has (w - P + 1)(h - P + 1) of
  // them. Five bases per channel: class 0 for every patch, 1 to 4 for the direction classes.

  // The five n x n covariances (n = P*P) of the mean-removed patches of this plane: all patches,
  // then each direction class (threshold 0); a class without patches stays 0.
  const matrix& patchCovariances(int P, dmatrixarray& covariances, int type) const;
  // The root mean square of the coefficients of this level's mean-removed patches in each of the
  // five bases (one n x 1 vector each). One progress step per patch row.
  const matrix& pcaCoefficientRms(dmatrixarray& rms, const dmatrixarray& bases) const;
  // this = the source level denoised by hard thresholds multiplier * rms in the basis of each
  // patch's class (mean removed, type 1, threshold 0), patches averaged over their overlaps.
  // One progress step per patch row.
  matrix& pcaDenoiseHard(const matrix& source, const dmatrixarray& rms, const dmatrixarray& bases, float multiplier,
                         float gain);
  // this = the source level denoised by soft or hard thresholds in the basis of each patch's
  // class (mean kept), patches averaged over their overlaps. One progress step per patch row.
  matrix& pcaDenoiseLevel(const matrix& source, const dmatrixarray& bases, const dmatrixarray& thresholds,
                          double classThreshold, bool soft, int type, float gain);

  // ---- Paint tools (filters/paint.cpp) -----------------------------------------------------------

  // Smudges this plane inside the selection along the first n points of the stroke with pressure
  // p, brush taper t and radius r; nothing unless n is below the stroke's point count.
  matrix& smudge(float p, float t, int r, const pointarray& stroke, int n, const bitmask& selection);
  // Fits the linear predictor of a pixel from the other values of its nx x ny window (to the
  // right and above) over this sample plane: coefficients (d x 1, d = nx*ny - 1) and the
  // prediction errors ((m - nx) x (n - ny)). Both are left empty when the sample is too small.
  // A fit that is near singular (a flat sample) is drawn towards equal coefficients 1/d.
  const matrix& fitTextureModel(matrix& coefficients, matrix& residuals, int nx, int ny) const;
  // Replaces the selected pixels (every pixel without a selection) of rows and columns 1 and up,
  // from the top right down, by the prediction from the window plus a random residual, kept
  // within lo to hi (a value that is not a number becomes lo).
  matrix& synthesizeTexture(const matrix& coefficients, const matrix& residuals, const bitmask* selection, int nx,
                            int ny, float lo = -std::numeric_limits<float>::infinity(),
                            float hi = std::numeric_limits<float>::infinity());

  // ---- Filters of the image operations (filters/) --------------------------------------------

  // Callback types of the filters.
  using Statistic = float (*)(matrix& values);  // may reorder the values
  using RangeWeight = double (*)(float x);
  using PlaneFilter = void (*)(matrix& plane, int parameter, const bitmask* selection, int flag);
  using DetailWeight = float (*)(float d, float gain, float t1, float t2, float t3);
  using NoiseGenerator = NoiseSource;

  // Borders (filters/borders.cpp): this = A enlarged by left and right columns and low and high
  // rows, filled by mirroring about the edge samples without repeating them.
  matrix& padBorders(const matrix& A, int left, int right, int low, int high);

  // Gaussian blurs (filters/gaussian.cpp). The 1-D passes use the taps of makeGaussian1d(sigma,
  // 3) and do nothing for sigma <= 0. Near the ends of a line the kernel is cut at the edge and
  // renormalised, or with keepBorders those samples keep their values.
  matrix& gaussianBlurY(double sigma, bool keepBorders);
  matrix& gaussianBlurX(double sigma, bool keepBorders);
  // Both passes; with a selection only the selected pixels change and they see mirrored data
  // beyond the plane's edges instead of the renormalised kernel.
  matrix& gaussianBlur(double sigmaX, double sigmaY, const bitmask* selection);
  // The plane-filter form (sigma in both directions; the flag is unused).
  matrix& gaussianBlurFilter(int sigma, const bitmask* selection, int flag);

  // Disc, line and periodic blurs (filters/blurs.cpp). With a selection only its pixels change;
  // maskOnly limits the neighbours to selected pixels inside the plane.
  matrix& lensBlur(int radius, const bitmask* selection, bool maskOnly);
  // radii: a plane of this size holding the disc radius of each pixel.
  matrix& gradientLensBlur(const matrix& radii, const bitmask* selection);
  // The largest absolute value of the elements (0 when empty).
  float maxAbs() const;
  matrix& motionBlur(float length, float angle, const bitmask* selection, bool maskOnly);
  // Each pass: every pixel becomes the statistic of the values at the offsets (dx[k], dy[k]),
  // mirrored about the edge samples.
  matrix& periodicSmooth(const int* dx, const int* dy, int count, Statistic statistic, int passes);

  // Window filters (filters/median.cpp).
  matrix& wmmrFilter(int radius, const bitmask* selection, bool maskOnly);
  // weights: L x L, summing to 1.
  matrix& gaussianWeightedMedian(const matrix& weights, const bitmask* selection, bool maskOnly);
  matrix& bilateralFilter(float sigmaR, int passes, int size, RangeWeight f, const bitmask* selection);
  matrix& bilateralMedian(float sigmaR, int passes, int size, RangeWeight f, const bitmask* selection);

  // Unsharp mask, noise and plane utilities (filters/unsharp.cpp).
  matrix& unsharpModified(PlaneFilter f, int parameter, DetailWeight w, float gain, float t1, float t2,
                          float t3, const bitmask* selection);
  // Each selected pixel (all without a selection) gains amplitude times a draw of g from the
  // program generator, in index order; the generator ends where that order leaves it. Bands of
  // rows run on all threads, each from the generator's state at its first draw.
  matrix& addNoise(NoiseGenerator g, float amplitude, const bitmask* selection);
  // max - min of the elements; mid = (min + max)/2.
  float range(float& mid) const;
  // Affine map of all elements so that the minimum becomes a and the maximum b.
  matrix& rescaleTo(float a, float b);
  // The smoothed structure tensor of image (this matrix is not changed).
  matrix& structureTensor(const matrix& image, matrix& Jxx, matrix& Jxy, matrix& Jyy, float sigma, float factor,
                          float offset);

  // ---- Tensor diffusion, inpainting and the shock filter (filters/tschumperle.cpp, filters/shock.cpp) ----

  // First fill of a hole (set bits of `hole`, indexed with its own width): the ring fill below,
  // then Jacobi sweeps of the 3 x 3 mean over the hole pixels (mirrored at the plane's edges)
  // until no value moves by more than tolerance, at most 10000 sweeps.
  matrix& inpaintInitialize(const bitmask* hole, float tolerance);
  // Fills the hole ring by ring from its edge inwards, each pixel the mean of its known
  // 8-neighbours; the outermost rows and columns are never written.
  matrix& fillInwards(const bitmask* hole);
  // One explicit shock step on this plane: A an unchanged copy of it, V the direction field (2
  // rows of A's pixel count, the unit vector across the edge), k the edge factor (<= 0: hard
  // sign), dt the step; only the pixels of mask change (null: every pixel). One progress step a
  // row; nothing at all when dt is 0.
  matrix& shockFilterStep(const matrix& A, const matrix& V, float k, float dt, const bitmask* mask);
  // this = a direction field from three tensor planes: mode 0, 4 rows (the unit eigenvector of
  // the larger eigenvalue, then that of the smaller); mode 1, 2 rows of the larger one's; mode 2,
  // 2 rows of the smaller one's; any other mode leaves this unchanged. freeInputs empties the
  // three planes afterwards, whatever the mode.
  matrix& orientationFromTensor(matrix* Jxx, matrix* Jxy, matrix* Jyy, int mode, bool freeInputs);
  // this = the unit vector across the local edge at every pixel of image (mode 1 of the builder
  // above on the structure tensor of image).
  matrix& tensorOrientation(const matrix& image, float factor, float sigma);

  // ---- Convolution kernels, kernel files and separable kernels (filters/kernels.cpp,
  //      filters/convolve.cpp, filters/kernel_estimate.cpp) ---------------------------------------
  //
  // A kernel is a matrix whose centre sample is (m/2, n/2); it is applied as stored (correlation):
  // out(x, y) = sum of K(i, j) * S(x + i - m/2, y + j - n/2), indices outside S mirrored about
  // the edge samples.

  // Difference of Gaussians G(min sigma) - amount*G(max sigma), N x N with N = round(2 k max
  // sigma) made odd, scaled to sum 1 (left unscaled when its sum is 0); nothing when s1 = s2.
  matrix& makeDogKernel(float amount, float s1, float s2, int k);
  // A bar of ones, `length` columns by `width` rows, in a square of the larger side rotated by
  // angle degrees about its centre (no rotation when the sides are equal); scaled to sum 1.
  matrix& makeBarKernel(int length, int width, float angle);
  // Rotation by angle degrees about ((m-1)/2, (n-1)/2) and shift by (dx, dy) with Lanczos-3
  // phases, mirrored outside; nothing when angle is 0.
  matrix& rotateAboutCentre(float angle, float dx, float dy);
  // An anti-aliased disc: the disc of radius 101*radius reduced by 101, trimmed, sum 1.
  matrix& makeDiskKernel(float radius);
  // The 21 x 21 kernel of the shipped set for a shrink mode (0..4) and size (2..9). When the set
  // cannot be read (or is not a set of 21 x 21 kernels) the message "File, \"Kernels\" (included
  // in viq.zip), not found." is shown, this is left a zero 21 x 21 kernel and the file failure is
  // thrown on.
  matrix& loadShippedKernel(int mode, int size);
  // Removes all-zero outer columns and rows: the same number on every side (symmetric), or
  // down to the first and last non-zero line on each side.
  matrix& trimZeroBorder(bool symmetric);
  // A 1-D kernel starting with 0 loses equal numbers of zero samples at both ends.
  matrix& trimZeroEnds();

  // this = S filtered by K (S may be this). With normalise K itself is scaled to sum 1 first
  // (not when its sum is 0); with progress one progress step per output row.
  matrix& convolve2d(matrix& K, const matrix& S, bool normalise, bool progress);

  // The comma-text kernel file: "w, h," then one line per row, each value printed with
  // valueFormat (one floating-point conversion; anything else prints with "%8.3f") and ",".
  // readText accepts entries "a", "a*b" and "a/b". File failures throw kProblemOpeningFile, a bad
  // entry "Invalid entry:\n<line>\nTry again!"; this is left as it was on a failure.
  matrix& writeText(const std::string& name, bool fullPath, const char* valueFormat);
  matrix& readText(const std::string& name, bool fullPath);

  // Separable decomposition of this kernel: this(x, y) = sum over t of w[t] U(x, t) V(y, t),
  // row t of U (m values) and of V (n values) holding the profiles, singular values descending
  // (a kernel taller than wide is decomposed through its transpose: min(m, n) terms).
  void svd(matrix& U, matrix& w, matrix& V) const;
  // this = S filtered by the row kernel a along x and the column kernel b along y (a kernel of
  // one element counts as the identity). addCorrelateSeparable adds the same to this;
  // addConvolveSeparable adds S convolved (kernels flipped); convolveSeparableAdjoint sets this
  // to 0 first. An even-length profile is centred on its sample length/2, as a 2-D kernel.
  matrix& convolveSeparable(const matrix& a, const matrix& b, const matrix& S);
  matrix& addCorrelateSeparable(const matrix& a, const matrix& b, const matrix& S);
  matrix& addConvolveSeparable(const matrix& a, const matrix& b, const matrix& S);
  matrix& convolveSeparableAdjoint(const matrix& a, const matrix& b, const matrix& S);
  // this = S filtered by the sum of the first `terms` separable terms of the decomposition U, w,
  // V; normalise scales the truncated kernel to sum 1. With progress one step per term after
  // the first. The adjoint needs this already sized like S.
  matrix& convolveSvd(const matrix& S, const matrix& U, const matrix& w, const matrix& V, int terms,
                      bool normalise, bool progress);
  matrix& convolveSvdAdjoint(const matrix& S, const matrix& U, const matrix& w, const matrix& V, int terms,
                             bool normalise);
  // The blur operator pairs of the deconvolution (forward: out.op(in) sizes out; adjoint: out is
  // already sized like in). applyOperator convolves with the callback operator kernel
  // (SetCallbackOperator), its adjoint is applyOperatorAdjoint; the separable pair reads the
  // decomposition stored by SetSeparableKernel. Without a kernel they leave this unchanged.
  matrix& applyOperator(const matrix& in);
  matrix& applySeparableOperator(const matrix& in);
  matrix& applySeparableOperatorAdjoint(const matrix& in);
  // this (already m x n) = the kernel that best maps A to B by least squares, under the
  // constraints of type: 0 none, 1 sum 1, 2 sum 0, 3 mirror symmetric in x and y, 4 and 5 the
  // same with sum 1 and 0, 6 the eight symmetries of the square, 7 and 8 the same with sum 1 and
  // 0 (types 6 to 8 on a non-square kernel show "Width must equal height!" and stay
  // unconstrained). Starts its own progress run, one step per row of window positions.
  matrix& findKernel(const matrix& A, const matrix& B, int type);

  // ---- Training images of the enlargement nets (resize/nets_data.cpp) ---------------------------

  // Crops to the largest width and height that are multiples of n, keeping the first columns of
  // the first rows; nothing when both are multiples already (or n < 1).
  matrix& cropToMultiple(int n);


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

// ---- Free functions of the orientations (matrix_orient.cpp) ---------------------------------------

// The m - 1 diagonal differences of one row pair: gd[x] = row1[x+1] - row0[x] and
// ga[x] = row0[x+1] - row1[x]; an SSE2 kernel with streaming stores where the build has one.
void DiagonalDifferencesRow(int m, const float* row0, const float* row1, float* gd, float* ga,
                            int prefetchDistance);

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
