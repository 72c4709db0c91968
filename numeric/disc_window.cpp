// The sorted sliding disc window of the median and weighted-majority filters.

#include "numeric/disc_window.h"

#include <algorithm>
#include <cstring>

#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/median_network.h"
#include "numeric/parallel_rows.h"
#include "numeric/simd.h"
#include "numeric/sort.h"

namespace {

// Straight insertion sort of a few keys.
void sortSmall(std::uint32_t* v, int n) {
  for (int i = 1; i < n; i++) {
    std::uint32_t k = v[i];
    int j = i;
    for (; j > 0 && v[j - 1] > k; j--) v[j] = v[j - 1];
    v[j] = k;
  }
}

// The disc median of one row of the unmasked plane by the selection network of the radius: in
// the SIMD form four pixels a round in the SSE lanes, else (and for the last few) one by one.
template <int R, int Cells>
void medianRowByNetwork(const matrix& P, const DiscRuns& D, int y, float* row, int m, bool simd) {
  const float* src[Cells];
  int c = 0;
  for (int j = 0; j <= 2 * R; j++) {
    int w = D.half[static_cast<std::size_t>(j)];
    for (int d = -w; d <= w; d++) src[c++] = P.z[y + j] + R + d;
  }
  int x = 0;
#if VIQ_HAVE_SSE2
  if (simd) {
    for (; x + 4 <= m; x += 4) {
      __m128 v[Cells];
      for (int k = 0; k < Cells; k++) v[k] = _mm_loadu_ps(src[k] + x);
      _mm_storeu_ps(row + x, mediannet::median<Cells>(v));
    }
  }
#endif
  for (; x < m; x++) {
    float v[Cells];
    for (int k = 0; k < Cells; k++) v[k] = src[k][x];
    row[x] = mediannet::median<Cells>(v);
  }
}

// True when the row was done by a network (radius 1 to 3).
bool medianRowByNetwork(const matrix& P, const DiscRuns& D, int y, float* row, int m, bool simd) {
  switch (D.r) {
    case 1: medianRowByNetwork<1, 9>(P, D, y, row, m, simd); return true;
    case 2: medianRowByNetwork<2, 21>(P, D, y, row, m, simd); return true;
    case 3: medianRowByNetwork<3, 37>(P, D, y, row, m, simd); return true;
    default: return false;
  }
}

}  // namespace

std::uint32_t SortedDiscWindow::encode(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b & 0x80000000u ? ~b : b | 0x80000000u;
}

float SortedDiscWindow::decode(std::uint32_t k) {
  std::uint32_t b = k & 0x80000000u ? k & 0x7fffffffu : ~k;
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

DiscRuns::DiscRuns(int radius) : r(radius < 0 ? 0 : radius) {
  int side = 2 * r + 1;
  bytematrix disc(side, side);
  cells = disc.makeDisk();
  half.assign(static_cast<std::size_t>(side), 0);
  for (int j = 0; j < side; j++)
    for (int i = 0; i < side; i++)
      if (disc.z[j][i] && i >= r) half[static_cast<std::size_t>(j)] = i - r;
}

SortedDiscWindow::SortedDiscWindow(int radius) : r_(radius < 0 ? 0 : radius), disc_(radius) {
  int side = 2 * r_ + 1;
  sorted_.resize(static_cast<std::size_t>(disc_.cells));
  merged_.resize(static_cast<std::size_t>(disc_.cells));
  scratch_.resize(static_cast<std::size_t>(disc_.cells));
  leaving_.resize(static_cast<std::size_t>(side));
  entering_.resize(static_cast<std::size_t>(side));
}

void SortedDiscWindow::load(const matrix& P, int cx, int cy) {
  cx_ = cx;
  cy_ = cy;
  std::size_t k = 0;
  for (int j = 0; j <= 2 * r_; j++) {
    const float* row = P.z[cy - r_ + j] + cx;
    int w = disc_.half[static_cast<std::size_t>(j)];
    for (int d = -w; d <= w; d++) sorted_[k++] = encode(row[d]);
  }
  std::sort(sorted_.begin(), sorted_.end());
}

void SortedDiscWindow::slideRight(const matrix& P) {
  const int rows = 2 * r_ + 1;
  for (int j = 0; j < rows; j++) {
    const float* row = P.z[cy_ - r_ + j] + cx_;
    int w = disc_.half[static_cast<std::size_t>(j)];
    leaving_[static_cast<std::size_t>(j)] = encode(row[-w]);
    entering_[static_cast<std::size_t>(j)] = encode(row[w + 1]);
  }
  cx_++;
  sortSmall(leaving_.data(), rows);
  sortSmall(entering_.data(), rows);
  // One merge pass: the old values less the leaving ones, merged with the entering ones.
  const std::uint32_t* old = sorted_.data();
  const std::uint32_t* leave = leaving_.data();
  const std::uint32_t* enter = entering_.data();
  std::uint32_t* out = merged_.data();
  const int u = cells();
  int a = 0, b = 0;
  for (int i = 0; i < u; i++) {
    std::uint32_t v = old[i];
    if (a < rows && v == leave[a]) {
      a++;
      continue;
    }
    while (b < rows && enter[b] < v) *out++ = enter[b++];
    *out++ = v;
  }
  while (b < rows) *out++ = enter[b++];
  sorted_.swap(merged_);
}

void SortedDiscWindow::values(float* out) const {
  for (std::size_t i = 0; i < sorted_.size(); i++) out[i] = decode(sorted_[i]);
}

float SortedDiscWindow::median() const {
  int u = cells();
  if (u % 2) return nth(u / 2);
  return (nth(u / 2 - 1) + nth(u / 2)) / 2;
}

void FilterDisc(matrix& plane, int r, const bitmask* mask, bool insideOnly, SortedStatistic stat) {
  const int m = plane.m, n = plane.n;
  if (plane.mn == 0) return;
  if (r < 0) r = 0;
  matrix P;
  P.padMirrored(plane, r);
  const DiscRuns D(r);
  // The median of the whole disc (an odd count) is read from the window without decoding it.
  const bool middle = stat == MedianOfSorted && D.cells % 2 == 1;
  // The unmasked median of the small discs by a selection network; the sliding window otherwise.
  const bool network = !mask && stat == MedianOfSorted;
  const bool simd = useSimd;
  // Every row reads only P and writes only itself: rows run on all threads, each chunk of rows
  // with a window of its own.
  auto rows = [&](long y0, long y1) {
    SortedDiscWindow window(r);
    auto value = [&] { return middle ? window.nth(window.cells() / 2) : window.statistic(stat); };
    std::vector<float> gathered(static_cast<std::size_t>(window.cells()));
    for (int y = static_cast<int>(y0); y < y1; y++) {
      float* row = plane.z[y];
      if (network && medianRowByNetwork(P, D, y, row, m, simd)) continue;
      if (!mask || !insideOnly) {
        // Slide across the row, or across the span from its first to its last selected pixel.
        int first = 0, last = m - 1;
        if (mask) {
          first = -1;
          for (int i = 0; i < m; i++)
            if (mask->get(i, y)) {
              if (first < 0) first = i;
              last = i;
            }
          if (first < 0) continue;
        }
        window.load(P, first + r, y + r);
        row[first] = value();
        for (int i = first + 1; i <= last; i++) {
          window.slideRight(P);
          if (!mask || mask->get(i, y)) row[i] = value();
        }
        continue;
      }
      for (int i = 0; i < m; i++) {
        if (!mask->get(i, y)) continue;
        int k = 0;
        for (int j = -r; j <= r; j++) {
          int yy = y + j;
          if (yy < 0 || yy >= n) continue;
          int w = D.half[static_cast<std::size_t>(j + r)];
          const float* src = P.z[yy + r] + r;
          for (int d = std::max(-w, -i); d <= std::min(w, m - 1 - i); d++)
            if ((j == 0 && d == 0) || mask->get(i + d, yy)) gathered[static_cast<std::size_t>(k++)] = src[i + d];
        }
        SortFloats(gathered.data(), k);
        row[i] = stat(gathered.data(), k);
      }
    }
  };
  ParallelRows(0, n, static_cast<double>(m) * D.cells, rows, true);
}
