#pragma once
// Arrays of double matrices: `dmatrixarray` (of dmatrix), `dmatrixarray2` (of dmatrixarray) and
// `dmatrixarray3` (of dmatrixarray2), each a count and one array allocation of empty items
// (the layout of numeric/counted.h).

#include "numeric/counted.h"
#include "numeric/dmatrix.h"

class dmatrixarray : public countedarray<dmatrix> {
 public:
  // n empty double matrices in place of the current items.
  dmatrixarray& allocate(int n);
  // Nothing when the count is already n with items; else n empty double matrices.
  dmatrixarray& resize(int n);

  // ---- PCA noise reduction (filters/pca_denoise.cpp) ----------------------------------------------

  // Item k = the eigenvectors of the symmetric covariances[k] as rows, by decreasing eigenvalue;
  // eigenvalues[k] the eigenvalues in that order.
  dmatrixarray& eigenBases(const dmatrixarray& covariances, dmatrixarray& eigenvalues);
};

class dmatrixarray2 : public countedarray<dmatrixarray> {
 public:
  // n empty dmatrix arrays in place of the current items.
  dmatrixarray2& allocate(int n);
};

class dmatrixarray3 : public countedarray<dmatrixarray2> {
 public:
  // n empty dmatrixarray2 items in place of the current ones.
  dmatrixarray3& allocate(int n);
};
