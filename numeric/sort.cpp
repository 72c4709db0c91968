// The quicksort family, the median and shortest-half statistics of `matrix`, and the
// multivariate median of colour triples.

#include "numeric/sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "numeric/parallel_rows.h"

namespace {

// ---- The quicksort scheme ----------------------------------------------------------------------------

// The smaller part of every partition is sorted first and the larger one waits, so each waiting
// range is at least twice the size of the next one: 64 entries hold any int-sized input.
constexpr int kPendingRanges = 64;

// Sorts positions 0..n-1 ascending. `key(i)` reads the key at position i (compared with < and
// >), `swap(i, j)` exchanges two positions together with whatever travels with them.
template <class KeyAt, class SwapAt>
void QuickSort(int n, KeyAt key, SwapAt swap) {
  if (n <= 1) return;
  int pendingL[kPendingRanges], pendingR[kPendingRanges];
  int top = 0;
  int l = 0, r = n - 1;
  for (;;) {
    if (r - l > 10) {
      // Median of three: the smallest at l, the largest at r, the median (the pivot) parked at
      // r - 1. The scans stop at keys equal to the pivot, and at l and r - 1 at the latest.
      int mid = l + (r - l) / 2;
      if (key(mid) < key(l)) swap(mid, l);
      if (key(r) < key(l)) swap(r, l);
      if (key(r) < key(mid)) swap(r, mid);
      swap(mid, r - 1);
      const auto pivot = key(r - 1);
      int i = l, j = r - 1;
      for (;;) {
        while (key(++i) < pivot) {
        }
        while (key(--j) > pivot) {
        }
        if (i >= j) break;
        swap(i, j);
      }
      swap(i, r - 1);
      if (i - l > r - i) {
        pendingL[top] = l;
        pendingR[top] = i - 1;
        l = i + 1;
      } else {
        pendingL[top] = i + 1;
        pendingR[top] = r;
        r = i - 1;
      }
      top++;
    } else {
      // Straight insertion; equal keys are not passed over.
      for (int a = l + 1; a <= r; a++)
        for (int b = a; b > l && key(b) < key(b - 1); b--) swap(b, b - 1);
      if (top == 0) return;
      top--;
      l = pendingL[top];
      r = pendingR[top];
    }
  }
}

template <class K, class P>
void SortWithPayload(K* key, P* payload, int n) {
  QuickSort(
      n, [key](int i) { return key[i]; },
      [key, payload](int i, int j) {
        std::swap(key[i], key[j]);
        std::swap(payload[i], payload[j]);
      });
}

// ---- Statistics of a block of values ----------------------------------------------------------------

}  // namespace

float MedianOfSorted(const float* v, int n) { return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2; }

namespace {

// The start of the first window of h sorted values with the least spread, among the n - h
// windows that start at 0 .. n-h-1 (0 when there is none).
int LeastSpreadWindow(const float* v, int n, int h, float& least) {
  least = 1e32f;
  int best = 0;
  for (int j = 0; j < n - h; j++) {
    float spread = v[j + h - 1] - v[j];
    if (spread < least) {
      least = spread;
      best = j;
    }
  }
  return best;
}

}  // namespace

float ShortestHalfModeOfSorted(const float* v, int n) {
  int h = n / 2;
  if (h % 2 == 0) h++;
  float least;
  int best = LeastSpreadWindow(v, n, h, least);
  if (n - h > 0) {
    // Among the windows of least spread, the one whose middle lies nearest the median.
    float median = MedianOfSorted(v, n);
    float nearest = std::fabs(v[best + h / 2] - median);
    for (int j = best + 1; j < n - h; j++) {
      if (v[j + h - 1] - v[j] != least) continue;
      float d = std::fabs(v[j + h / 2] - median);
      if (d < nearest) {
        nearest = d;
        best = j;
      }
    }
  }
  return v[best + h / 2];
}

namespace {

// The values of the plane whose mask bit is set, in index order (all for a null mask), as a
// scratch column.
matrix SelectedValues(const matrix& a, const bitmask* sel) {
  if (!sel) return a;
  int limit = std::min(a.mn, sel->count);
  int words = std::min(sel->words, (limit + 31) / 32);
  // The word k with the bits past `limit` (spare bits, or values the plane lacks) removed.
  auto pixels = [&](int k) {
    int left = limit - k * 32;
    return left >= 32 ? sel->bits[k] : sel->bits[k] & ((1u << left) - 1);
  };
  int n = 0;
  for (int k = 0; k < words; k++) n += std::popcount(pixels(k));
  matrix out(n, 1);
  int j = 0;
  for (int k = 0; k < words; k++)
    for (std::uint32_t w = pixels(k); w; w &= w - 1) out.x[j++] = a.x[k * 32 + std::countr_zero(w)];
  return out;
}

double Distance(const color3& a, const color3& b) {
  double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
         dz = static_cast<double>(a.z) - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

// ---- Sorts ------------------------------------------------------------------------------------------

void SortFloats(float* v, int n) {
  QuickSort(
      n, [v](int i) { return v[i]; }, [v](int i, int j) { std::swap(v[i], v[j]); });
}

void SortIndexByFloat(int* idx, const float* key, int n) {
  for (int i = 0; i < n; i++) idx[i] = i;
  QuickSort(
      n, [idx, key](int i) { return key[idx[i]]; }, [idx](int i, int j) { std::swap(idx[i], idx[j]); });
}

void SortFloatWithPayload(float* key, std::uint32_t* payload, int n) { SortWithPayload(key, payload, n); }
void SortIntWithPayload(std::int32_t* key, float* payload, int n) { SortWithPayload(key, payload, n); }
void SortUintWithPayload(std::uint32_t* key, float* payload, int n) { SortWithPayload(key, payload, n); }

void SortTriplesLexicographic(color3** ptr, color3* v, int n) {
  for (int i = 0; i < n; i++) ptr[i] = v + i;
  QuickSort(
      n, [ptr](int i) { return *ptr[i]; }, [ptr](int i, int j) { std::swap(ptr[i], ptr[j]); });
}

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

// ---- Medians and shortest-half statistics of a plane ----------------------------------------------

matrix& matrix::sort() {
  SortFloats(x, mn);
  return *this;
}

float matrix::median() {
  if (mn <= 0) return 0;
  // The (n/2)-th smallest by selection; for even n the (n/2 - 1)-th is then the largest of the
  // values before it.
  float upper = selectNth(mn / 2);
  if (mn % 2) return upper;
  return (*std::max_element(x, x + mn / 2) + upper) / 2;
}

float matrix::medianOfFirst(int n) {
  n = std::min(n, mn);
  if (n <= 0) return 0;
  SortFloats(x, n);
  return MedianOfSorted(x, n);
}

float matrix::shortestHalfCentre(int n) {
  n = std::min(n, mn);
  if (n <= 0) return 0;
  SortFloats(x, n);
  int h = (n + 1) / 2;
  float least;
  int j = LeastSpreadWindow(x, n, h, least);
  return h % 2 ? x[j + h / 2] : (x[j + h / 2 - 1] + x[j + h / 2]) / 2;
}

float matrix::shortestHalfMode() {
  if (mn <= 0) return 0;
  SortFloats(x, mn);
  return ShortestHalfModeOfSorted(x, mn);
}

float matrix::shortestHalfMean() {
  if (mn <= 0) return 0;
  SortFloats(x, mn);
  int h = (mn + 1) / 2;
  float least;
  int j = LeastSpreadWindow(x, mn, h, least);
  double sum = 0;
  for (int i = j; i < j + h; i++) sum += x[i];
  return static_cast<float>(sum / h);
}

float matrix::medianMasked(const bitmask* sel) const { return SelectedValues(*this, sel).median(); }

float matrix::wmmrMasked(const bitmask* sel) const { return SelectedValues(*this, sel).shortestHalfMode(); }

// ---- Multivariate median of colour triples --------------------------------------------------------

void MergeDuplicateTriples(vec3array& v, intvector& counts) {
  int n = v.count;
  if (n <= 0) {
    counts.resize(0);
    return;
  }
  std::vector<color3*> order(static_cast<std::size_t>(n));
  SortTriplesLexicographic(order.data(), v.data, n);
  std::vector<color3> distinct;
  std::vector<int> runs;
  color3 first = *order[0];
  int run = 1;
  for (int i = 1; i < n; i++) {
    const color3& t = *order[static_cast<std::size_t>(i)];
    if (std::fabs(t.x - first.x) <= 1e-6f && std::fabs(t.y - first.y) <= 1e-6f && std::fabs(t.z - first.z) <= 1e-6f) {
      run++;
      continue;
    }
    distinct.push_back(first);
    runs.push_back(run);
    first = t;
    run = 1;
  }
  distinct.push_back(first);
  runs.push_back(run);
  int k = static_cast<int>(distinct.size());
  v.allocate(k);
  counts.resize(k);
  for (int i = 0; i < k; i++) {
    v.data[i] = distinct[static_cast<std::size_t>(i)];
    counts.data[i] = runs[static_cast<std::size_t>(i)];
  }
}

color3 WeiszfeldStep(color3 e, const vec3array& points, const intvector& counts, float& step) {
  int n = std::min(points.count, counts.count);
  // An estimate within 1e-4 of a repeated point snaps onto it.
  for (int k = 0; k < n; k++) {
    if (counts.data[k] != 1 && Distance(points.data[k], e) <= 0.0001) {
      e = points.data[k];
      break;
    }
  }
  bool coincide = false;
  double eta = 0, dmin = 1e16, S = 0;
  double T[3] = {0, 0, 0}, R[3] = {0, 0, 0};
  for (int k = 0; k < n; k++) {
    const color3& p = points.data[k];
    double d = Distance(p, e);
    double w = counts.data[k];
    if (d <= 0.00001) {
      coincide = true;
      eta = w;
      continue;
    }
    dmin = std::min(dmin, d);
    double u = w / d;
    S += u;
    T[0] += u * p.x;
    T[1] += u * p.y;
    T[2] += u * p.z;
    R[0] += u * (static_cast<double>(p.x) - e.x);
    R[1] += u * (static_cast<double>(p.y) - e.y);
    R[2] += u * (static_cast<double>(p.z) - e.z);
  }
  double r = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  double s = coincide ? r - eta : r;
  step = static_cast<float>(s);
  if (s <= 0.0001) return e;
  if (coincide) {
    // At a data point: move along R by a, at most half the distance to the nearest other point.
    double a = std::max(0.0, std::min(dmin / 2, s / (4 * S)));
    return color3{static_cast<float>(e.x + a / r * R[0]), static_cast<float>(e.y + a / r * R[1]),
                  static_cast<float>(e.z + a / r * R[2])};
  }
  return color3{static_cast<float>(T[0] / S), static_cast<float>(T[1] / S), static_cast<float>(T[2] / S)};
}

color3 MultivariateMedian(const vec3array& v, int maxIterations) {
  if (v.count <= 0) return color3{};
  vec3array points(v);
  intvector counts;
  MergeDuplicateTriples(points, counts);
  if (points.count == 1) return points.data[0];
  double sum[3] = {0, 0, 0};
  for (int k = 0; k < points.count; k++) {
    sum[0] += static_cast<double>(counts.data[k]) * points.data[k].x;
    sum[1] += static_cast<double>(counts.data[k]) * points.data[k].y;
    sum[2] += static_cast<double>(counts.data[k]) * points.data[k].z;
  }
  double total = v.count;
  color3 e{static_cast<float>(sum[0] / total), static_cast<float>(sum[1] / total), static_cast<float>(sum[2] / total)};
  for (int it = 0; it < maxIterations; it++) {
    float step;
    e = WeiszfeldStep(e, points, counts, step);
    if (step < 0.0001f) break;
  }
  return e;
}

namespace {

// Elements of a flat pass handed to one chunk (a fixed block: the radix sort's bucket counts are
// kept per block, so its order of blocks does not depend on the number of threads).
constexpr int kSortBlock = 1 << 16;

}  // namespace

// Three passes of a stable 11-bit radix sort on the (key bits, index) pairs. Each pass counts
// the buckets of fixed blocks of the input on all threads, places block by block in bucket
// order, and moves each block's pairs on all threads; the order is that of the sort on one
// thread.
void SortNonNegativeKeysWithIndex(const float* key, int N, std::uint64_t* sorted, std::uint64_t* work) {
  if (N <= 0) return;
  std::uint64_t* a = work;
  std::uint64_t* b = sorted;
  ParallelRows(0, N, 2, [&](long i0, long i1) {
    for (long i = i0; i < i1; i++) {
      std::uint32_t bitsOf;
      std::memcpy(&bitsOf, key + i, sizeof bitsOf);
      a[i] = (static_cast<std::uint64_t>(bitsOf) << 32) | static_cast<std::uint32_t>(i);
    }
  });
  constexpr int kBits = 11, kBuckets = 1 << kBits;
  const long blocks = (N + kSortBlock - 1) / kSortBlock;
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(blocks) * kBuckets);
  for (int shift = 32; shift < 64; shift += kBits) {
    ParallelFor(0, blocks, 1, [&](long k0, long k1) {
      for (long k = k0; k < k1; k++) {
        std::uint32_t* c = counts.data() + static_cast<std::size_t>(k) * kBuckets;
        std::fill(c, c + kBuckets, 0u);
        const long e = std::min<long>(N, (k + 1) * kSortBlock);
        for (long i = k * kSortBlock; i < e; i++) c[(a[i] >> shift) & (kBuckets - 1)]++;
      }
    });
    // Each bucket's pairs from block 0, then block 1, ...: the stable order.
    std::uint32_t sum = 0;
    for (int bucket = 0; bucket < kBuckets; bucket++)
      for (long k = 0; k < blocks; k++) {
        std::uint32_t& c = counts[static_cast<std::size_t>(k) * kBuckets + static_cast<std::size_t>(bucket)];
        const std::uint32_t next = sum + c;
        c = sum;
        sum = next;
      }
    ParallelFor(0, blocks, 1, [&](long k0, long k1) {
      for (long k = k0; k < k1; k++) {
        std::uint32_t* c = counts.data() + static_cast<std::size_t>(k) * kBuckets;
        const long e = std::min<long>(N, (k + 1) * kSortBlock);
        for (long i = k * kSortBlock; i < e; i++) b[c[(a[i] >> shift) & (kBuckets - 1)]++] = a[i];
      }
    });
    std::swap(a, b);
  }
  // Three passes: the sorted pairs end in `sorted`.
  static_assert((64 - 32 + kBits - 1) / kBits == 3);
}
