// Tone operations that look at the distribution of values: display histograms, equalisation by
// rank values, histogram and levels matching, clipping, the "change minimum, keep maximum" remap,
// and the finite-difference rows of the curve editor.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "image/layer.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/sort.h"

// ---- Plane helpers ------------------------------------------------------------------------------------

matrix& matrix::rankTransform(const matrix& source) {
  const int count = source.mn;
  // The keys are copied first: the source may be this matrix.
  std::vector<float> keys(source.x, source.x + count);
  dim(source.m, source.n);
  allocateIp(count);
  for (int i = 0; i < count; i++) {
    ip[i] = i;
    x[i] = static_cast<float>((i + 0.5) / count);
  }
  SortFloatWithPayload(keys.data(), reinterpret_cast<std::uint32_t*>(ip), count);
  // Equal values share the median of their rank values (already ascending here).
  for (int i = 0; i < count;) {
    int j = i + 1;
    while (j < count && keys[static_cast<std::size_t>(j)] == keys[static_cast<std::size_t>(i)]) j++;
    if (j - i >= 2) std::fill(x + i, x + j, MedianOfSorted(x + i, j - i));
    i = j;
  }
  return *this;
}

matrix& matrix::equalize(float lo, float hi) {
  if (mn == 0) return *this;
  if (lo == hi) minMax(lo, hi, true);
  matrix R;
  R.rankTransform(*this);
  const double a = lo, span = static_cast<double>(hi) - lo;
  for (int i = 0; i < mn; i++) x[R.ip[i]] = static_cast<float>(a + span * R.x[i]);
  return *this;
}

matrix& matrix::matchHistogram(const matrix& other) {
  // Planes of different counts have no rank-to-rank pairing; the plane stays as it is.
  if (mn == 0 || other.mn != mn) return *this;
  std::vector<float> keys(x, x + mn), target(other.x, other.x + mn);
  std::vector<std::uint32_t> position(static_cast<std::size_t>(mn));
  std::iota(position.begin(), position.end(), 0u);
  SortFloatWithPayload(keys.data(), position.data(), mn);
  SortFloats(target.data(), mn);
  // The i-th smallest value of this plane takes the i-th smallest value of the other.
  for (int i = 0; i < mn; i++) x[position[static_cast<std::size_t>(i)]] = target[static_cast<std::size_t>(i)];
  return *this;
}

matrix& matrix::matchLevels(const matrix& other, double p, double q) {
  const int count = mn;
  if (count == 0 || other.mn != count) return *this;
  // The positions in ascending order of this plane's values, and those values (sorted with the
  // positions as payload: contiguous keys sort much faster than keys read through an index).
  std::vector<float> xs(x, x + count);
  std::vector<std::uint32_t> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0u);
  SortFloatWithPayload(xs.data(), order.data(), count);

  // Window and increment in values. At least one value each: an empty window covers nothing and a
  // zero increment would never reach the end of the values.
  long long w = static_cast<long long>(count * p * 0.01 + 0.5);
  long long s = static_cast<long long>(count * q * 0.01 + 0.5);
  w = std::max(1LL, std::min(w, static_cast<long long>(count)));
  s = std::max(1LL, s);
  const long long windows = w >= count ? 1 : 1 + (count - w + s - 1) / s;

  // The other plane's values in the same order, and the means used to centre the running sums.
  std::vector<float> ys(static_cast<std::size_t>(count));
  double gx = 0, gy = 0;
  for (int i = 0; i < count; i++) {
    const std::uint32_t k = order[static_cast<std::size_t>(i)];
    ys[static_cast<std::size_t>(i)] = other.x[k];
    gx += xs[static_cast<std::size_t>(i)];
    gy += other.x[k];
  }
  gx /= count;
  gy /= count;

  // Least-squares line of every window from running sums over the sorted values (windows advance
  // in order, so each value enters and leaves the sums once); cumulative sums of the slopes and
  // intercepts follow, so that each value can add up the lines of all windows that hold it.
  std::vector<double> sumA(static_cast<std::size_t>(windows + 1)), sumB(static_cast<std::size_t>(windows + 1));
  long double Sx = 0, Sy = 0, Sxx = 0, Sxy = 0;
  long long lo = 0, hi = 0;
  auto enter = [&](long long i, int sign) {
    long double dx = xs[static_cast<std::size_t>(i)] - gx, dy = ys[static_cast<std::size_t>(i)] - gy;
    Sx += sign * dx;
    Sy += sign * dy;
    Sxx += sign * dx * dx;
    Sxy += sign * dx * dy;
  };
  for (long long k = 0; k < windows; k++) {
    long long start = k * s, end = std::min(start + w, static_cast<long long>(count));
    if (start >= hi) {
      Sx = Sy = Sxx = Sxy = 0;
      lo = hi = start;
    }
    while (lo < start) enter(lo++, -1);
    while (hi < end) enter(hi++, 1);
    long double c = static_cast<long double>(end - start);
    long double meanY = gy + Sy / c, meanX = gx + Sx / c;
    long double v = Sxx - Sx * Sx / c;
    double a = 0, b = static_cast<double>(meanY);
    // A window of equal values (first and last sorted value the same) has no slope.
    if (xs[static_cast<std::size_t>(start)] != xs[static_cast<std::size_t>(end - 1)] && v > 0) {
      long double slope = (Sxy - Sx * Sy / c) / v;
      a = static_cast<double>(slope);
      b = static_cast<double>(meanY - slope * meanX);
    }
    sumA[static_cast<std::size_t>(k + 1)] = sumA[static_cast<std::size_t>(k)] + a;
    sumB[static_cast<std::size_t>(k + 1)] = sumB[static_cast<std::size_t>(k)] + b;
  }

  // Sorted position i lies in the windows k with k*s <= i < k*s + w.
  for (long long i = 0; i < count; i++) {
    long long kHi = std::min(windows - 1, i / s);
    long long kLo = i < w ? 0 : (i - w) / s + 1;
    if (kHi < kLo) continue;  // no window holds it (increment above the window): value kept
    double A = sumA[static_cast<std::size_t>(kHi + 1)] - sumA[static_cast<std::size_t>(kLo)];
    double B = sumB[static_cast<std::size_t>(kHi + 1)] - sumB[static_cast<std::size_t>(kLo)];
    x[order[static_cast<std::size_t>(i)]] =
        static_cast<float>((xs[static_cast<std::size_t>(i)] * A + B) / static_cast<double>(kHi - kLo + 1));
  }
  return *this;
}

matrix& matrix::binomialDifference(int k) {
  static const float rows[8][9] = {
      {-1, 1},
      {1, -2, 1},
      {1, -3, 3, -1},
      {1, -4, 6, -4, 1},
      {1, -5, 10, -10, 5, -1},
      {1, -6, 15, -20, 15, -6, 1},
      {1, -7, 21, -35, 35, -21, 7, -1},
      {1, -8, 28, -56, 70, -56, 28, -8, 1},
  };
  if (k < 1 || k > 8) k = 1;
  dim(k + 1, 1);
  std::copy(rows[k - 1], rows[k - 1] + k + 1, x);
  return *this;
}

// ---- Layer methods ------------------------------------------------------------------------------------

void layer::histograms(std::uint8_t* h0, std::uint8_t* h1, std::uint8_t* h2, std::uint8_t* h3) const {
  float lo[4], hi[4];
  channelRanges(lo, hi);
  std::uint8_t* out[4] = {h0, h1, h2, h3};
  static thread_local int counts[4][256];
  const int used = std::min(channels, 4);
  long long highest = 0;
  for (int i = 0; i < used; i++) {
    std::fill(counts[i], counts[i] + 256, 0);
    highest = std::max<long long>(highest, planes[i].histogram256(counts[i], lo[i], hi[i]));
  }
  if (highest == 0) return;
  for (int i = 0; i < used; i++) {
    if (!out[i]) continue;
    for (int b = 0; b < 256; b++) out[i][b] = static_cast<std::uint8_t>(counts[i][b] * 255LL / highest);
  }
}

namespace {

// f(i) for every processed plane i; the planes are independent and, each a sort of the whole
// plane, run on as many threads.
template <class F>
void eachProcessedPlane(const layer& L, bool cond, F f) {
  ParallelRows(0, L.channels, 30.0 * L.count, [&](long c0, long c1) {
    for (long i = c0; i < c1; i++)
      if (L.channelProcessed(static_cast<int>(i), cond)) f(static_cast<int>(i));
  });
}

}  // namespace

layer& layer::equalizeHistogram(bool cond) {
  float lo[4], hi[4];
  channelRanges(lo, hi);
  eachProcessedPlane(*this, cond, [&](int i) { planes[i].equalize(lo[i], hi[i]); });
  return *this;
}

layer& layer::matchLevels(const layer& other, double p, double q, bool cond) {
  eachProcessedPlane(*this, cond, [&](int i) { planes[i].matchLevels(other.planes[i], p, q); });
  return *this;
}

layer& layer::matchHistograms(const layer& other, bool cond) {
  eachProcessedPlane(*this, cond, [&](int i) { planes[i].matchHistogram(other.planes[i]); });
  return *this;
}

layer& layer::changeMinimumKeepMaximum(float x, bitmask* sel, bool cond) {
  float lo[4], hi[4];
  channelRanges(lo, hi);
  const unsigned space = SpaceOf(flags);
  const bool scaleAboutZero = space == kSpaceCmy || space == kSpaceLogCmy;
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) {
    const double e = hi[i], f = static_cast<double>(x) * (static_cast<double>(hi[i]) - lo[i]);
    if (scaleAboutZero) {
      // 0 stays fixed; the values are scaled.
      double g = f > 0 ? (e + f) / e : e / (e - f);
      p.linearMapMasked(static_cast<float>(g), 0.0f, s);
    } else {
      // The channel maximum stays fixed; 0 moves to h.
      double g = f > 0 ? e / (e + f) : (e - f) / e;
      p.linearMapMasked(static_cast<float>(g), static_cast<float>(e * (1 - g)), s);
    }
  });
  return *this;
}
