/*
 * Turns each window sum into one subtraction: a row's running totals are built on first request
 * and reused until a row with the same y % depth takes the slot.
 */
#include "filters/window.h"

#include "numeric/matrix2.h"

RowPrefixSums::RowPrefixSums(const matrix& P, int depth)
    : P_(P), depth_(depth), rows_(static_cast<std::size_t>(depth)), tag_(static_cast<std::size_t>(depth), -1) {}

double RowPrefixSums::sum(int y, int a, int b) {
  std::size_t slot = static_cast<std::size_t>(y % depth_);
  std::vector<double>& row = rows_[slot];
  if (tag_[slot] != y) {
    row.resize(static_cast<std::size_t>(P_.m) + 1);
    const float* p = P_.z[y];
    double s = 0;
    row[0] = 0;
    // Entry i + 1 is the total of the first i + 1 values: a row 2, 5, 1 gives 0, 2, 7, 8, so
    // sum(y, 1, 3) is 8 - 2 = 6.
    for (int i = 0; i < P_.m; i++) row[static_cast<std::size_t>(i) + 1] = s += p[i];
    tag_[slot] = y;
  }
  return row[static_cast<std::size_t>(b)] - row[static_cast<std::size_t>(a)];
}
