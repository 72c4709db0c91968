// The quicksort family, the median and shortest-half statistics of `matrix`, and the
// multivariate median of colour triples.

#include "numeric/sort.h"

#include "numeric/containers.h"
#include "numeric/matrix2.h"

// ---- intvector ------------------------------------------------------------------------------------

intvector& intvector::resize(int n) {
  resizeBlock(n);
  return *this;
}

const intvector& intvector::minMax(int& lo, int& hi) const {
  lo = hi = data[0];
  for (int i = 1; i < count; i++) {
    if (data[i] < lo) lo = data[i];
    if (data[i] > hi) hi = data[i];
  }
  return *this;
}
