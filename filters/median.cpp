// The weighted median, the weighted-majority (WMMR) filter, the Gaussian-weighted median and the
// bilateral mean and median.

#include <algorithm>
#include <vector>

#include "filters/filters.h"
#include "numeric/bitmask.h"
#include "numeric/disc_window.h"
#include "numeric/matrix2.h"
#include "numeric/progress.h"
#include "numeric/sort.h"

float WeightedMedian(const matrix& weights, const matrix& values) {
  const int n = values.mn;
  if (n <= 0) return 0;
  if (n == 1) return values.x[0];
  if (n == 2) return weights.x[0] > weights.x[1] ? values.x[0] : values.x[1];
  // The index list is sorted, not the values, so that each weight stays with its value.
  thread_local std::vector<int> order;
  order.resize(static_cast<std::size_t>(n));
  SortIndexByFloat(order.data(), values.x, n);
  double running = 0;
  for (int i = 0; i < n; i++) {
    int k = order[static_cast<std::size_t>(i)];
    running += weights.x[k];
    if (running > 0.5) return values.x[k];
  }
  return values.x[order[static_cast<std::size_t>(n - 1)]];
}

matrix& matrix::wmmrFilter(int radius, const bitmask* selection, bool maskOnly) {
  FilterDisc(*this, radius, selection, maskOnly, ShortestHalfModeOfSorted);
  return *this;
}

matrix& matrix::gaussianWeightedMedian(const matrix& weights, const bitmask* selection, bool maskOnly) {
  if (mn == 0 || weights.mn == 0) return *this;
  const int L = weights.m, g = L / 2;
  matrix P;
  P.padMirrored(*this, g);
  std::vector<float> v(static_cast<std::size_t>(L) * L), w(static_cast<std::size_t>(L) * L);
  for (int y = 0; y < n; y++) {
    StepProgress();
    for (int i = 0; i < m; i++) {
      if (selection && !selection->get(i, y)) continue;
      if (!selection || !maskOnly) {
        // The L x L window of P centred on the pixel, row by row: cell k pairs with weight k.
        for (int j = 0; j < L; j++) std::copy(P.z[y + j] + i, P.z[y + j] + i + L, v.begin() + j * L);
        matrixview values(v.data(), L * L, 1);
        z[y][i] = WeightedMedian(weights, values);
        continue;
      }
      // Limited to the plane: the cells outside it are left out and the weights of the others
      // scaled back to sum 1.
      int k = 0;
      double total = 0;
      for (int j = 0; j < L; j++) {
        int yy = y + j - g;
        if (yy < 0 || yy >= n) continue;
        for (int c = 0; c < L; c++) {
          int xx = i + c - g;
          if (xx < 0 || xx >= m) continue;
          v[static_cast<std::size_t>(k)] = P.z[y + j][i + c];
          w[static_cast<std::size_t>(k)] = weights.z[j][c];
          total += weights.z[j][c];
          k++;
        }
      }
      if (total > 0)
        for (int q = 0; q < k; q++) w[static_cast<std::size_t>(q)] = static_cast<float>(w[static_cast<std::size_t>(q)] / total);
      matrixview values(v.data(), k, 1), cellWeights(w.data(), k, 1);
      z[y][i] = WeightedMedian(cellWeights, values);
    }
  }
  return *this;
}

namespace {

// The shared walk of the bilateral filters: each pass takes a copy R of the plane; every pixel
// of the interior h <= x < width - h - 1, h <= y < height - h - 1 (every selected one) gets
// value(R, x, y); the progress steps once per row.
template <class Value>
void bilateralWalk(matrix& plane, int passes, int h, const bitmask* selection, Value value) {
  matrix R;
  for (int pass = 0; pass < passes; pass++) {
    R = plane;
    for (int y = h; y < plane.n - h - 1; y++) {
      StepProgress();
      for (int x = h; x < plane.m - h - 1; x++)
        if (!selection || selection->get(x, y)) plane.z[y][x] = value(R, x, y);
    }
  }
}

}  // namespace

matrix& matrix::bilateralFilter(float sigmaR, int passes, int size, RangeWeight f, const bitmask* selection) {
  if (!f || mn == 0) return *this;
  const float s = 1 / sigmaR;
  const int h = size / 2;
  bilateralWalk(*this, passes, h, selection, [&](const matrix& R, int x, int y) {
    const float c = R.z[y][x];
    float sum = 0, total = 0;
    for (int j = y - h; j <= y + h; j++) {
      const float* row = R.z[j];
      for (int i = x - h; i <= x + h; i++) {
        float w = static_cast<float>(f((c - row[i]) * s));
        sum += w * row[i];
        total += w;
      }
    }
    return total != 0 ? sum / total : sum;
  });
  return *this;
}

matrix& matrix::bilateralMedian(float sigmaR, int passes, int size, RangeWeight f, const bitmask* selection) {
  if (!f || mn == 0) return *this;
  const float s = 1 / sigmaR;
  const int h = size / 2, side = 2 * h + 1;
  std::vector<float> v(static_cast<std::size_t>(side) * side), w(v.size());
  matrixview values(v.data(), side * side, 1), weights(w.data(), side * side, 1);
  bilateralWalk(*this, passes, h, selection, [&](const matrix& R, int x, int y) {
    const float c = R.z[y][x];
    float total = 0;
    std::size_t k = 0;
    for (int j = y - h; j <= y + h; j++)
      for (int i = x - h; i <= x + h; i++, k++) {
        v[k] = R.z[j][i];
        w[k] = static_cast<float>(f((c - v[k]) * s));
        total += w[k];
      }
    // No weight at all (a range function that is 0 at 0): the pixel keeps its value.
    if (total == 0) return c;
    for (float& e : w) e *= 1 / total;
    return WeightedMedian(weights, values);
  });
  return *this;
}
