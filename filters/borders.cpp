// Mirrored borders of a plane.

#include <algorithm>

#include "numeric/matrix2.h"

// Grows A by four margins, negatives counting as 0, through a mirrored crop starting at (-left,
// -low).
matrix& matrix::padBorders(const matrix& A, int left, int right, int low, int high) {
  if (A.mn == 0) {
    clear();
    return *this;
  }
  left = std::max(left, 0);
  right = std::max(right, 0);
  low = std::max(low, 0);
  high = std::max(high, 0);
  // Resizing this plane would also resize an aliased A, so a copy is read.
  if (&A == this) {
    matrix copy(A);
    return padBorders(copy, left, right, low, high);
  }
  dim(A.m + left + right, A.n + low + high);
  return cropMirrored(A, -left, -low);
}
