// The weighted median, the weighted-majority (WMMR) filter, the Gaussian-weighted median and the
// bilateral mean and median.

#include <algorithm>
#include <vector>

#include "filters/filters.h"
#include "numeric/bitmask.h"
#include "numeric/disc_window.h"
#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"
#include "numeric/simd.h"
#include "numeric/sort.h"

#if VIQ_HAVE_SSE2 && defined(VIQ_HAVE_LIBMVEC)
#include <immintrin.h>
// The C library's vector exp of two doubles, and of four on processors with AVX2 (libmvec).
extern "C" __m128d _ZGVbN2v_exp(__m128d x);
extern "C" __attribute__((target("avx2"))) __m256d _ZGVdN4v_exp(__m256d x);
#endif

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

// The work of one cell of a bilateral window at one pixel, in the units of RowGrain: the product
// and sums of the mean, a range weight through the vector exp, one through the scalar function,
// and the sorting of a cell in the weighted median.
constexpr double kCellWork = 1, kVectorWeightWork = 8, kScalarWeightWork = 20, kMedianCellWork = 40;

// The shared walk of the bilateral filters: each pass takes a copy R of the plane; every pixel
// of the interior h <= x < width - h - 1, h <= y < height - h - 1 (every selected one) gets its
// value from R. The rows of a pass are independent and run on all processor threads in
// chunks of `grain` rows (sized by their work, so that the progress and Ctrl+Break come soon
// whatever the window): rows(R, y0, y1, scratch) sets rows y0 .. y1 - 1 of the plane, with a
// scratch object of the running thread. The calling thread steps the progress once per finished
// row.
template <class Scratch, class Rows>
void bilateralWalk(matrix& plane, int passes, int h, long grain, Rows rows) {
  matrix R;
  for (int pass = 0; pass < passes; pass++) {
    R = plane;
    const long first = h, last = plane.n - h - 1;
    long stepped = 0;
    ParallelFor(
        first, last, grain,
        [&](long y0, long y1) {
          Scratch scratch;
          rows(R, static_cast<int>(y0), static_cast<int>(y1), scratch);
        },
        [&](long done) {
          for (; stepped < done; stepped++) StepProgress();
          return true;
        });
    for (; stepped < last - first; stepped++) StepProgress();
  }
}

struct NoScratch {};

#if VIQ_HAVE_SSE2 && defined(VIQ_HAVE_LIBMVEC)
// The Gaussian range weight of four differences: float(exp(-x^2)) as the scalar WeightGaussian
// forms it, the exponential from the C library's vector exp (two doubles at a time). x^2 at or
// beyond 104 gives a float 0 and is clamped there (no far-underflow slow path); when all four
// lie there the exponential is skipped.
inline __m128 GaussianWeights(__m128 x) {
  const __m128d limit = _mm_set1_pd(104);
  __m128d lo = _mm_cvtps_pd(x), hi = _mm_cvtps_pd(_mm_movehl_ps(x, x));
  lo = _mm_mul_pd(lo, lo);
  hi = _mm_mul_pd(hi, hi);
  // !(t >= limit) holds for a NaN too, which then goes through the exponential.
  const __m128d liveLo = _mm_cmpnge_pd(lo, limit), liveHi = _mm_cmpnge_pd(hi, limit);
  __m128 lw = _mm_setzero_ps(), hw = _mm_setzero_ps();
  if (_mm_movemask_pd(liveLo)) lw = _mm_cvtpd_ps(_ZGVbN2v_exp(_mm_sub_pd(_mm_setzero_pd(), _mm_min_pd(limit, lo))));
  if (_mm_movemask_pd(liveHi)) hw = _mm_cvtpd_ps(_ZGVbN2v_exp(_mm_sub_pd(_mm_setzero_pd(), _mm_min_pd(limit, hi))));
  return _mm_movelh_ps(lw, hw);
}

#if defined(__x86_64__)
// The Gaussian weights of eight differences with the four-double vector exp (AVX2 processors).
__attribute__((target("avx2"))) void GaussianWeights8(const float* a, const float* b, float* w, float s) {
  const __m256 x = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(a), _mm256_loadu_ps(b)), _mm256_set1_ps(s));
  const __m256d limit = _mm256_set1_pd(104);
  for (int half = 0; half < 2; half++) {
    __m256d t = _mm256_cvtps_pd(half ? _mm256_extractf128_ps(x, 1) : _mm256_castps256_ps128(x));
    t = _mm256_mul_pd(t, t);
    __m128 r = _mm_setzero_ps();
    // !(t >= limit) holds for a NaN too, which then goes through the exponential.
    if (_mm256_movemask_pd(_mm256_cmp_pd(t, limit, _CMP_NGE_UQ)))
      r = _mm256_cvtpd_ps(_ZGVdN4v_exp(_mm256_sub_pd(_mm256_setzero_pd(), _mm256_min_pd(limit, t))));
    _mm_storeu_ps(w + 4 * half, r);
  }
}

const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#else
constexpr bool kHaveAvx2 = false;
#endif

// w[t] = the Gaussian weight of (a[t] - b[t]) * s for t < count, eight or four at a time (the
// last ones through a padded copy, so that every weight comes from the same vector form).
inline void GaussianWeightRow(const float* a, const float* b, float* w, int count, float s) {
  const __m128 scale = _mm_set1_ps(s);
  int t = 0;
  if (kHaveAvx2) {
    for (; t + 8 <= count; t += 8) GaussianWeights8(a + t, b + t, w + t, s);
    if (t < count) {
      float pa[8] = {}, pb[8] = {}, pw[8];
      std::copy(a + t, a + count, pa);
      std::copy(b + t, b + count, pb);
      GaussianWeights8(pa, pb, pw, s);
      std::copy(pw, pw + (count - t), w + t);
    }
    return;
  }
  for (; t + 4 <= count; t += 4)
    _mm_storeu_ps(w + t, GaussianWeights(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(a + t), _mm_loadu_ps(b + t)), scale)));
  if (t < count) {
    alignas(16) float pa[4] = {0, 0, 0, 0}, pb[4] = {0, 0, 0, 0}, pw[4];
    std::copy(a + t, a + count, pa);
    std::copy(b + t, b + count, pb);
    _mm_store_ps(pw, GaussianWeights(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(pa), _mm_load_ps(pb)), scale)));
    std::copy(pw, pw + (count - t), w + t);
  }
}

// The weights of one cell and the sums of one thread's tile of the Gaussian bilateral mean.
struct GaussianScratch {
  std::vector<float> weights, sums, totals;
};

constexpr int kBilateralTile = 256;  // output columns per tile

// Rows y0 .. y1 - 1 of the Gaussian bilateral mean from R into out, four pixels at a time over
// the columns h .. h + 4k - 1 of the interior (the remaining columns are the caller's), in tiles
// of columns whose sums stay in the first-level cache: for each cell of the window in raster
// order, the weights of the tile's pixels and their neighbours at that offset, added into the
// pixels' sums. Each pixel thus adds its cells in raster order as the scalar form does, and a
// row costs the same whatever the rows around it: the work of a chunk is its rows' and no more.
void GaussianBilateralRows(const matrix& R, matrix& out, int y0, int y1, int h, float s, const bitmask* selection,
                           GaussianScratch& scratch) {
  const int xEnd = h + (R.m - 2 * h - 1) / 4 * 4;
  for (int y = y0; y < y1; y++) {
    float* o = out.z[y];
    for (int x0 = h; x0 < xEnd; x0 += kBilateralTile) {
      const int x1 = std::min(x0 + kBilateralTile, xEnd), count = x1 - x0;
      if (selection) {
        int x = x0;
        while (x < x1 && !selection->get(x, y)) x++;
        if (x == x1) continue;
      }
      scratch.weights.resize(static_cast<std::size_t>(count));
      scratch.sums.assign(static_cast<std::size_t>(count), 0.0f);
      scratch.totals.assign(static_cast<std::size_t>(count), 0.0f);
      float* w = scratch.weights.data();
      float* sums = scratch.sums.data();
      float* totals = scratch.totals.data();
      for (int j = -h; j <= h; j++)
        for (int i = -h; i <= h; i++) {
          const float* v = R.z[y + j] + x0 + i;
          GaussianWeightRow(R.z[y] + x0, v, w, count, s);
          for (int t = 0; t < count; t += 4) {
            const __m128 wk = _mm_loadu_ps(w + t);
            _mm_storeu_ps(sums + t, _mm_add_ps(_mm_loadu_ps(sums + t), _mm_mul_ps(wk, _mm_loadu_ps(v + t))));
            _mm_storeu_ps(totals + t, _mm_add_ps(_mm_loadu_ps(totals + t), wk));
          }
        }
      for (int t = 0; t < count; t += 4) {
        const __m128 sum = _mm_loadu_ps(sums + t), total = _mm_loadu_ps(totals + t);
        const __m128 nonzero = _mm_cmpneq_ps(total, _mm_setzero_ps());
        alignas(16) float result[4];
        _mm_store_ps(result, _mm_or_ps(_mm_and_ps(nonzero, _mm_div_ps(sum, total)), _mm_andnot_ps(nonzero, sum)));
        for (int k = 0; k < 4; k++)
          if (!selection || selection->get(x0 + t + k, y)) o[x0 + t + k] = result[k];
      }
    }
  }
}
#endif

}  // namespace

matrix& matrix::bilateralFilter(float sigmaR, int passes, int size, RangeWeight f, const bitmask* selection) {
  if (!f || mn == 0) return *this;
  const float s = 1 / sigmaR;
  const int h = size / 2;
  auto pixel = [&](const matrix& R, int x, int y) {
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
  };
  const bool gaussianSimd = useSimd && f == WeightGaussian;
  auto scalarRows = [&](const matrix& R, int y0, int y1, int x) {
    for (int y = y0; y < y1; y++)
      for (int xx = x; xx < m - h - 1; xx++)
        if (!selection || selection->get(xx, y)) z[y][xx] = pixel(R, xx, y);
  };
  // The work of a row of the interior, for chunks of rows sized by it.
  const double width = std::max(1, m - 2 * h - 1), cells = static_cast<double>(2 * h + 1) * (2 * h + 1);
#if VIQ_HAVE_SSE2 && defined(VIQ_HAVE_LIBMVEC)
  if (gaussianSimd) {
    bilateralWalk<GaussianScratch>(*this, passes, h, RowGrain(width * cells * (kCellWork + kVectorWeightWork)),
                                   [&](const matrix& R, int y0, int y1, GaussianScratch& scratch) {
                                     GaussianBilateralRows(R, *this, y0, y1, h, s, selection, scratch);
                                     scalarRows(R, y0, y1, std::max(h, h + (m - 2 * h - 1) / 4 * 4));
                                   });
    return *this;
  }
#else
  (void)gaussianSimd;
#endif
  bilateralWalk<NoScratch>(*this, passes, h, RowGrain(width * cells * (kCellWork + kScalarWeightWork)),
                           [&](const matrix& R, int y0, int y1, NoScratch&) { scalarRows(R, y0, y1, h); });
  return *this;
}

namespace {

// The window values and weights of one thread of the bilateral median.
struct MedianScratch {
  std::vector<float> v, w;
};

}  // namespace

matrix& matrix::bilateralMedian(float sigmaR, int passes, int size, RangeWeight f, const bitmask* selection) {
  if (!f || mn == 0) return *this;
  const float s = 1 / sigmaR;
  const int h = size / 2, side = 2 * h + 1;
  const std::size_t cells = static_cast<std::size_t>(side) * side;
  auto row = [&](const matrix& R, int y, MedianScratch& scratch) {
    std::vector<float>& v = scratch.v;
    std::vector<float>& w = scratch.w;
    v.resize(cells);
    w.resize(cells);
    matrixview values(v.data(), side * side, 1), weights(w.data(), side * side, 1);
    for (int x = h; x < m - h - 1; x++) {
      if (selection && !selection->get(x, y)) continue;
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
      if (total == 0) {
        z[y][x] = c;
        continue;
      }
      for (float& e : w) e *= 1 / total;
      z[y][x] = WeightedMedian(weights, values);
    }
  };
  const double width = std::max(1, m - 2 * h - 1);
  bilateralWalk<MedianScratch>(*this, passes, h, RowGrain(width * static_cast<double>(cells) * kMedianCellWork),
                               [&](const matrix& R, int y0, int y1, MedianScratch& scratch) {
                                 for (int y = y0; y < y1; y++) row(R, y, scratch);
                               });
  return *this;
}
