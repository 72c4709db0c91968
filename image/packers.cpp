/*
 * Allocates, resizes and frees an array of pixel rows.
 */
#include "image/packers.h"

void rgb8vectorarray::allocate(int n) {
  clear();
  if (n > 0) {
    items = new rgb8vector[n];
    // Set last: if new throws, count stays 0.
    count = n;
  }
}

void rgb8vectorarray::resize(int pixels, int n) {
  // A match keeps the old pixels, not zeros.
  if (count == n && items && items[0].count == pixels) return;
  allocate(n);
  for (int i = 0; i < count; i++) items[i].dim(pixels);
}

void rgb8vectorarray::clear() {
  delete[] items;
  items = nullptr;
  count = 0;
}
