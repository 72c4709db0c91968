// Levels of a layer matched to another layer's by piecewise least-squares lines.

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/layer.h"
#include "numeric/sort.h"

matrix& matrix::matchLevels(const matrix& other, double p, double q) {
  const int n = mn;
  if (other.mn != n || n == 0) return *this;
  std::vector<int> idx(static_cast<std::size_t>(n));
  SortIndexByFloat(idx.data(), x, n);
  // A window of at least one value, advanced by at least one (an increment of 0 would never
  // reach the end).
  const int w = std::max(1, static_cast<int>(n * p * 0.01 + 0.5));
  const int s = std::max(1, static_cast<int>(n * q * 0.01 + 0.5));
  int windows = 1;
  while (w + static_cast<long long>(windows - 1) * s < n) windows++;
  std::vector<double> sum(static_cast<std::size_t>(n), 0.0);
  std::vector<int> hits(static_cast<std::size_t>(n), 0);
  matrix xs, ys;
  for (int k = 0; k < windows; k++) {
    const int start = k * s, end = std::min(start + w, n);
    if (start >= end) break;
    xs.dim(end - start, 1);
    ys.dim(end - start, 1);
    for (int i = start; i < end; i++) {
      xs.x[i - start] = x[idx[static_cast<std::size_t>(i)]];
      ys.x[i - start] = other.x[idx[static_cast<std::size_t>(i)]];
    }
    double a = 0, b = 0;
    xs.fitLinear(ys, a, b, false);
    for (int i = start; i < end; i++) {
      const int j = idx[static_cast<std::size_t>(i)];
      sum[static_cast<std::size_t>(j)] += a * xs.x[i - start] + b;
      hits[static_cast<std::size_t>(j)]++;
    }
  }
  // A pixel that no window holds (an increment above the window) keeps its value.
  for (std::size_t j = 0; j < sum.size(); j++)
    if (hits[j]) x[j] = static_cast<float>(sum[j] / hits[j]);
  return *this;
}

layer& layer::matchLevels(const layer& other, double p, double q, bool cond) {
  for (int i = 0; i < channels && i < other.channels; i++)
    if (channelProcessed(i, cond)) planes[i].matchLevels(other.planes[i], p, q);
  return *this;
}
