// Arrays of double matrices.

#include "numeric/dmatrixarray.h"

// Forwards sizing to the countedarray base and returns the derived type, so calls can be chained.
dmatrixarray& dmatrixarray::allocate(int n) {
  newItems(n);
  return *this;
}

// With a matching count the old matrices stay, so items may not be empty.
dmatrixarray& dmatrixarray::resize(int n) {
  resizeItems(n);
  return *this;
}

dmatrixarray2& dmatrixarray2::allocate(int n) {
  newItems(n);
  return *this;
}

dmatrixarray3& dmatrixarray3::allocate(int n) {
  newItems(n);
  return *this;
}
