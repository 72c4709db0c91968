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

  double sum() const;
  double sumSquares() const;
  double average() const;
  double mean(const bitmask* mask) const;
  double minimum() const;
  matrix& minMax(float& lo, float& hi, bool reset);
  double maxNeighbourDifference() const;
  double rectStdDev(int x0, int y0, int w, int h) const;
  int histogram256(int* counts, float lo, float hi) const;

  matrix& fill(float v);
  matrix& zero();
  matrix& zeroBytes();
  matrix& add(const matrix& X);
  matrix& subtract(const matrix& X);
  matrix& reverseSubtract(const matrix& X);
  matrix& multiplyElementwise(const matrix& X);
  matrix& addConstant(float c);
  matrix& subtractConst(float c);
  matrix& scale(float a);
  matrix& addScaled(float a, const matrix& X);
  matrix& scaleThenAdd(float a, const matrix& X);
  matrix& blend(float a, const matrix& X, const bitmask* mask);
  matrix& linearMapMasked(float a, float b, const bitmask* mask);
  matrix& linearMapNoMask(float a, float b);
  matrix& subtractFromConstant(float c, const bitmask* mask);
  matrix& minWith(const matrix& X, const bitmask* mask);
  matrix& maxWith(const matrix& X, const bitmask* mask);
  matrix& maxAbsMerge(const matrix& X);
  matrix& addSignedPower(const matrix& X, float p);
  matrix& softThreshold(float t);
  matrix& hardThreshold(float t);
  matrix& clampNegative();
  matrix& applyGamma(float g, float negativeScale, float positiveScale, const bitmask* mask);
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
  matrix& fillLinear(double a, double b);
  matrix& fillRamp(float a, float xa, float ya, float b, float xb, float yb, const bitmask* mask);
  matrix& fillPowerKernel(float p);
  matrix& setDiagonal(float v);

  // The SIMD kernels behind the operations above (SSE2; aligned blocks, then a plain tail).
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

  // ---- Box, separable and sparse resampling (resample.cpp) --------------------------------------

  // ---- Shrink kernels (shrink_kernel.cpp) -------------------------------------------------------

  // ---- Similarity warps and phase tables (warp.cpp) ---------------------------------------------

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

double SumElements(const matrix& A);
double DotProductFloat(const matrix& A, const matrix& B);
double DotProductSse(const matrix& A, const matrix& B);
double LeastSquaresScale(const matrix& A, const matrix& B);
double MeanSquaredDifferenceUnmasked(const matrix& A, const bitmask& mask, const matrix& B);
double MeanAbsDifferenceUnmasked(const matrix& A, const bitmask& mask, const matrix& B);
float SignOf(float x, float y);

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
