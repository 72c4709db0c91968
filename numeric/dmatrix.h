#pragma once
// `dmatrix`: the double-precision twin of `matrix`, and the dense linear algebra on it:
// Cholesky factors and triangular solves, Givens updates of triangular and banded factors
// (least-absolute-deviation fits, curve fits, one-dimensional weighted smoothing), the inverse
// of a sampled curve, the singular value and symmetric eigen-decompositions.
//
// Element (i, j), row i and column j, is z[i][j] = x[i*m + j]. A vector is a dmatrix whose
// elements are used in storage order; the system makes vectors with dim(count, 1), one row of
// count elements. Sums of products are accumulated in double.

#include <string>

class matrix;

class dmatrix {
 public:
  int m = 0;             // elements per row (columns)
  int n = 0;             // rows
  int mn = 0;            // element count, m * n
  int* ip = nullptr;     // optional index array (m + 1 entries when a routine sets it), owned
  double* x = nullptr;   // the elements, row after row, owned
  double** z = nullptr;  // row pointers, owned
  int ipCount = 0;       // entries held by ip

  // ---- Storage (dmatrix.cpp) -----------------------------------------------------------------

  dmatrix() = default;
  dmatrix(int m, int n);
  dmatrix(const dmatrix& source);
  explicit dmatrix(const matrix& source);
  dmatrix(dmatrix&& source) noexcept;
  ~dmatrix();

  // Assignment dims to the source's shape only when the element counts differ (a 3 x 2 object
  // assigned from a 2 x 3 one stays 3 x 2); the source's ip replaces this one's, and this one's
  // ip stays when the source has none.
  dmatrix& operator=(const dmatrix& source);

  // Releases x, z and ip and sets m, n, mn to 0.
  void clear();
  // Nothing when the shape is unchanged; otherwise a new block (values undefined), ip released.
  dmatrix& dim(int m, int n);

  double* at(int i, int j) const { return z[i] + j; }
  bool empty() const { return mn == 0; }

  // Text, one line per column: lineFormat, then itemFormat with each element (row j, column i);
  // both formats start with "%s" standing for the text so far.
  dmatrix& toText(std::string& out, const char* itemFormat, const char* lineFormat);

  // ---- Element-wise operations and reductions (dmatrix.cpp) ------------------------------------

  dmatrix& fill(double v);
  dmatrix& zero();
  dmatrix& subtractConst(double v);
  dmatrix& scale(double a);
  // x[i*(m+1)] = v for i < m; needs n >= m.
  dmatrix& setDiagonal(double v);
  // x += a*X; nothing at all when a == 0.
  dmatrix& addScaled(double a, const dmatrix& X);
  template <class F>
  dmatrix& apply(F fn) {
    for (int i = 0; i < mn; i++) x[i] = fn(x[i]);
    return *this;
  }
  // x[i] = 0 wherever a*T[i] > |x[i]|.
  dmatrix& hardThresholdBy(const dmatrix& T, double a);
  double sumSquares() const;
  // Index of the element nearest to v (the first on ties); 0 when empty.
  int nearestIndex(double v) const;
  // Smallest signed x[i+1] - x[i]; 1e16 with fewer than two elements.
  double minGap() const;
  // The tabulated curve of N samples over [0, 1] at t: linear between samples, the first sample
  // below 0 and the last from 1 on.
  double curveAt(double t) const;

  // ---- Rows, columns and products (dmatrix_algebra.cpp) ------------------------------------------

  dmatrix& getColumn(const matrix& A, int j);
  dmatrix& getRow(const matrix& A, int i);
  dmatrix& getRow(const dmatrix& A, int i);
  dmatrix& setRow(int i, const dmatrix& v);
  // this = B*A: this(i, j) = sum over k < A.n of B.x[i*A.n + k]*A(k, j); this already sized.
  dmatrix& product(const dmatrix& A, const dmatrix& B);
  // x[i] = sum over k < v.mn of A.x[i*v.mn + k]*v.x[k], for i < mn.
  dmatrix& rowDots(const dmatrix& A, const dmatrix& v);
  // x[q] += sum over i < b.mn of b.x[i]*A.x[i*mn + q].
  dmatrix& addTransposeProduct(const dmatrix& A, const dmatrix& b);
  dmatrix& transposeProduct(const dmatrix& A, const dmatrix& b);
  // this(i, j) += a*v[i]*u[j].
  dmatrix& addOuterProduct(double a, const dmatrix& u, const dmatrix& v);

  // ---- Factorisations, solves and fits (dmatrix_algebra.cpp) -------------------------------------

  // In-place Cholesky factor (lower triangle) of a symmetric positive definite m x m matrix.
  dmatrix& cholesky();
  // Each row y of this is a right-hand side: solves L y' = y, L' y' = y, and both in turn.
  dmatrix& forwardSubstitute(const dmatrix& L);
  dmatrix& backSubstitute(const dmatrix& L);
  dmatrix& choleskySolve(const dmatrix& L);
  // Merges one observation row into the triangular factor this (R transposed); row is consumed.
  dmatrix& givensAddRow(dmatrix& row, dmatrix& rhs, double value);
  // Banded factors: m = unknowns, n = bandwidth; row 0 the diagonal, row k the k-th
  // superdiagonal stored at the column of its diagonal element.
  dmatrix& givensAddBandRow(int start, dmatrix& row, dmatrix& rhs, double value);
  dmatrix& givensMergeDifference(int start, double w, dmatrix& rhs);
  dmatrix& givensMergeDifferenceFactor(int start, double w);
  dmatrix& bandBackSubstitute(const dmatrix& F);
  dmatrix& bandForwardSubstitute(const dmatrix& F);
  // Minimises sum (u[i] - f[i])^2 + sum w[i]^2 (u[i+1] - u[i])^2 over this vector f.
  dmatrix& wlsSmooth1d(const matrix& weights, dmatrix& band, bool factorOnly);
  dmatrix& penalisedFit(const dmatrix& stencil, const dmatrix& values, double a, double b);
  dmatrix& invertCurve(const dmatrix& curve);

  // ---- Singular value and eigen-decompositions (svd.cpp) -----------------------------------------

  dmatrix& gramSchmidt();
  // this (n rows of m) = sum over k of V(k, i) w[k] U(k, j); w descending. This is unchanged.
  void svd(dmatrix& U, dmatrix& w, dmatrix& V) const;
  dmatrix& pcaColorBasis(const matrix& c0, const matrix& c1, const matrix& c2);
  // values.x[i] the i-th largest eigenvalue, row i of vectors its eigenvector.
  void symmetricEigen(dmatrix& values, dmatrix& vectors, bool inPlace);

  // ---- PCA noise reduction (filters/pca_denoise.cpp) ----------------------------------------------

  // The direction class 0 to 4 of this patch (n rows of m): the activities of its horizontal,
  // vertical, diagonal and anti-diagonal neighbour pairs, by type 0 (mean absolute difference,
  // diagonals also divided by sqrt 2), 1 (mean squared difference, diagonals also halved) or 2
  // (largest absolute difference); 0 when largest - smallest < threshold, else 1 + the index of
  // the largest (1 horizontal, 2 vertical, 3 diagonal, 4 anti-diagonal).
  int directionClass(double threshold, int type) const;
  // Every coefficient but the first (the component of largest variance):
  // soft c = sign(c) max(0, |c| - T[k]); hard c = 0 where |c| < T[k].
  dmatrix& softThreshold(const dmatrix& T);
  dmatrix& hardThreshold(const dmatrix& T);

 private:
  void release();
  void copyIp(const int* source, int count, int sourceM);
};

// Sum over i < A.mn of A.x[i]*B.x[i]; 0 for an empty A.
double DmatrixDot(const dmatrix& A, const dmatrix& B);

// Cyclic Jacobi eigen-solver on row-major n x n arrays: a (symmetric) is overwritten; column i
// of vectors is the eigenvector of values[i].
void JacobiEigen(double* values, double* vectors, double* a, int n);

// idx = 0..count-1 ordered so that keys[idx[0]] <= keys[idx[1]] <= ...
void SortIndexByDouble(int* idx, const double* keys, int count);
