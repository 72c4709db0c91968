#pragma once
// The running row sums of a padded plane, shared by the window filters of filters/.

#include <cstddef>
#include <vector>

#include "numeric/disc_window.h"

class matrix;

// Prefix sums (double) of the rows of a padded plane P, computed once per row and kept for the
// last `depth` rows asked for: sum(y, a, b) is P(a, y) + ... + P(b - 1, y).
class RowPrefixSums {
 public:
  RowPrefixSums(const matrix& P, int depth);
  double sum(int y, int a, int b);

 private:
  const matrix& P_;
  int depth_;
  std::vector<std::vector<double>> rows_;
  std::vector<int> tag_;
};
