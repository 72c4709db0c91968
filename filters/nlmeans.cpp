// Non-local means. Every pixel becomes the weighted mean (or weighted median) of the pixels of
// its D x D search window (shifted inward at the edges, never shrunk), each weighted by the
// distance between the n x n patches around the two pixels.
//
// The patch distances are not formed patch by patch. For one offset (du, dv) between a pixel
// and its candidate, the squared differences of the two shifted planes are summed over the patch
// by running sums: down the columns over 2c + 1 rows, then along the row over 2c + 1 columns.
// So one offset costs a few operations per pixel whatever the patch size. The offsets are taken
// row by row over the window, which is the order in which a pixel visits its candidates, and the
// pixels for which an offset lies in the window form a rectangle (the window start moves
// monotonically with the pixel). The image is worked in bands of rows that keep the accumulators
// small; bands finish whole rows, so a cancel leaves every row either done or untouched. The
// bands are independent (each restarts its running sums at its first row) and run on all
// processor threads; a band's result does not depend on which thread worked it.

#include "filters/nlmeans.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "filters/filters.h"
#include "image/layer.h"
#include "numeric/parallel.h"
#include "numeric/progress.h"
#include "numeric/simd.h"

#if VIQ_HAVE_SSE2 && defined(VIQ_HAVE_LIBMVEC)
#include <immintrin.h>
// The C library's vector exp of two doubles, and of four on processors with AVX2 (libmvec).
extern "C" __m128d _ZGVbN2v_exp(__m128d x);
extern "C" __attribute__((target("avx2"))) __m256d _ZGVdN4v_exp(__m256d x);
#endif

namespace {

constexpr int kMeanBandRows = 32;
// The per-candidate weights of a band in median mode stay within this many bytes (at least one
// row is always taken).
constexpr std::size_t kMedianBandBytes = std::size_t{64} << 20;
constexpr int kMedianBandsInFlight = 4;

struct NlMeansJob {
  matrix* target[3];
  matrix padded[3];  // the planes extended by c, edge samples repeated: every patch lies inside
  int m = 0, n = 0, b = 0, c = 0, D = 0;
  double scale = 0;  // 1/(hf^2 n^2), and 1/3 of it for three planes
  double (*f)(float) = nullptr;
  bool useMedian = false, lowSelfWeight = false;
  const bitmask* selection = nullptr;
};

// The first position of the search window of position i on an axis of the given size.
inline int WindowStart(int i, int b, int size, int D) { return std::min(std::max(i - b, 0), size - D); }

// For every offset o in -2b..2b (stored at o + 2b): the first and last position whose search
// window holds the position plus o. The window start minus the position never grows with the
// position, so those positions form one run.
void OffsetRuns(int size, int b, int D, std::vector<int>& first, std::vector<int>& last) {
  first.assign(static_cast<std::size_t>(4 * b + 1), INT_MAX);
  last.assign(static_cast<std::size_t>(4 * b + 1), INT_MIN);
  for (int i = 0; i < size; i++) {
    int g = WindowStart(i, b, size, D) - i;
    for (int o = g; o < g + D; o++) {
      std::size_t k = static_cast<std::size_t>(o + 2 * b);
      first[k] = std::min(first[k], i);
      last[k] = std::max(last[k], i);
    }
  }
}

// The weight of one patch distance: f of the scaled distance in single precision (0 for a zero
// distance, so that an infinite scale still gives identical patches the weight f(0)).
inline float ScaledArgument(double distance, double scale) {
  return distance == 0 ? 0.0f : static_cast<float>(distance * scale);
}

// exp(-x) rounds to a float 0 for every x beyond this (exp(-104) < 2^-150, half the smallest
// float). Arguments are clamped to it: the weight stays exactly 0, and the exponential never
// reaches the slow path of far underflow.
constexpr double kExpZeroArgument = 104;

#if VIQ_HAVE_SSE2 && defined(VIQ_HAVE_LIBMVEC) && defined(__x86_64__)
// The exp weights of distance[j .. j + 3] with the four-double vector exp (AVX2 processors); four
// arguments at or beyond the limit give four zeros without it.
__attribute__((target("avx2"))) void ExpWeights4(const double* distance, float* w, double scale) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d d = _mm256_max_pd(zero, _mm256_loadu_pd(distance));  // a NaN stays NaN
  // The argument rounded to float, 0 for a zero distance (whatever the scale).
  __m256d x = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(d, _mm256_set1_pd(scale))));
  x = _mm256_andnot_pd(_mm256_cmp_pd(d, zero, _CMP_EQ_OQ), x);
  const __m256d limit = _mm256_set1_pd(kExpZeroArgument);
  __m128 r = _mm_setzero_ps();
  if (_mm256_movemask_pd(_mm256_cmp_pd(x, limit, _CMP_NGE_UQ)))
    r = _mm256_cvtpd_ps(_ZGVdN4v_exp(_mm256_sub_pd(zero, _mm256_min_pd(limit, x))));
  _mm_storeu_ps(w, r);
}

const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

// The weights of a row of patch distances (negative running sums read as 0), rounded to float.
// With the SIMD switch on, exp(-x) is taken four or two at a time from the C library's vector
// exp; its double result differs from the scalar one by a few units in the last place at most,
// which the rounding to float absorbs.
void RowWeights(double (*f)(float), const double* distance, float* w, int count, double scale) {
  int j = 0;
  if (f == WeightExp) {
#if VIQ_HAVE_SSE2 && defined(VIQ_HAVE_LIBMVEC)
    if (useSimd) {
#if defined(__x86_64__)
      if (kHaveAvx2)
        for (; j + 4 <= count; j += 4) ExpWeights4(distance + j, w + j, scale);
#endif
      const __m128d limit = _mm_set1_pd(kExpZeroArgument);
      for (; j + 2 <= count; j += 2) {
        __m128d x = _mm_set_pd(static_cast<double>(ScaledArgument(std::max(distance[j + 1], 0.0), scale)),
                               static_cast<double>(ScaledArgument(std::max(distance[j], 0.0), scale)));
        x = _mm_sub_pd(_mm_setzero_pd(), _mm_min_pd(limit, x));  // a NaN stays NaN
        __m128 r = _mm_cvtpd_ps(_ZGVbN2v_exp(x));
        _mm_storel_pi(reinterpret_cast<__m64*>(w + j), r);
      }
    }
#endif
    for (; j < count; j++) {
      const float x = ScaledArgument(std::max(distance[j], 0.0), scale);
      w[j] = x >= kExpZeroArgument ? 0.0f : static_cast<float>(f(x));
    }
    return;
  }
  for (; j < count; j++) w[j] = static_cast<float>(f(ScaledArgument(std::max(distance[j], 0.0), scale)));
}

// One slide of the column sums by a row: sq[j] = the squared differences of the K plane rows A
// and B at j summed in double; cs[j] += sq[j] - old[j], and old[j] takes sq[j]. old holds the
// squared differences of the row that leaves the patch (zeros while the sums are filled), so
// every row's squares are formed once.
template <int K>
void SlideColumns(const float* const* A, const float* const* B, double* __restrict cs, double* __restrict old,
                  int L) {
  int j = 0;
#if VIQ_HAVE_SSE2
  if (useSimd) {
    for (; j + 2 <= L; j += 2) {
      __m128d add = _mm_setzero_pd();
      for (int p = 0; p < K; p++) {
        __m128d a = _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(A[p] + j)));
        __m128d b = _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(B[p] + j)));
        __m128d d = _mm_sub_pd(a, b);
        add = _mm_add_pd(add, _mm_mul_pd(d, d));
      }
      _mm_storeu_pd(cs + j, _mm_add_pd(_mm_loadu_pd(cs + j), _mm_sub_pd(add, _mm_loadu_pd(old + j))));
      _mm_storeu_pd(old + j, add);
    }
  }
#endif
  for (; j < L; j++) {
    double add = 0;
    for (int p = 0; p < K; p++) {
      double d = static_cast<double>(A[p][j]) - B[p][j];
      add += d * d;
    }
    cs[j] += add - old[j];
    old[j] = add;
  }
}

// ws[j] += w[j] and vs_p[j] += w[j] * value_p[j] for the K planes.
template <int K>
void AccumulateRow(const float* w, float* ws, float* const* vs, const float* const* value, int count) {
  int j = 0;
#if VIQ_HAVE_SSE2
  if (useSimd) {
    for (; j + 4 <= count; j += 4) {
      const __m128 wj = _mm_loadu_ps(w + j);
      _mm_storeu_ps(ws + j, _mm_add_ps(_mm_loadu_ps(ws + j), wj));
      for (int p = 0; p < K; p++)
        _mm_storeu_ps(vs[p] + j, _mm_add_ps(_mm_loadu_ps(vs[p] + j), _mm_mul_ps(wj, _mm_loadu_ps(value[p] + j))));
    }
  }
#endif
  for (; j < count; j++) {
    ws[j] += w[j];
    for (int p = 0; p < K; p++) vs[p][j] += w[j] * value[p][j];
  }
}

template <int K>
void RunNlMeans(NlMeansJob& J) {
  const int m = J.m, n = J.n, b = J.b, c = J.c, D = J.D, span = 2 * c + 1;
  std::vector<int> colFirst, colLast, rowFirst, rowLast;
  OffsetRuns(m, b, D, colFirst, colLast);
  OffsetRuns(n, b, D, rowFirst, rowLast);

  // Only the bounding box of the selection is worked.
  int bx0 = 0, by0 = 0, bw = m, bh = n;
  if (J.selection) {
    int set;
    J.selection->boundingBox(set, bx0, by0, bw, bh);
    bw = std::min(bw, m - bx0);
    bh = std::min(bh, n - by0);
  }
  const int bx1 = bx0 + bw - 1, by1 = by0 + bh - 1;

  const std::size_t windowCells = static_cast<std::size_t>(D) * D;
  int bandRows = kMeanBandRows;
  if (J.useMedian) {
    std::size_t perRow = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(bw, 1)) * windowCells * sizeof(float));
    bandRows = static_cast<int>(std::clamp<std::size_t>(kMedianBandBytes / perRow, 1, kMeanBandRows));
  }
  const std::size_t bandCells = static_cast<std::size_t>(bandRows) * static_cast<std::size_t>(std::max(bw, 1));

  // The work of a band in cells: one cell is one candidate weighed for one pixel, and in
  // median mode one candidate of a pixel's window in the median that ends the band.
  std::int64_t offsetColumns = 0;
  for (int du = -2 * b; du <= 2 * b; du++) {
    const int xa = std::max(bx0, colFirst[static_cast<std::size_t>(du + 2 * b)]);
    const int xb = std::min(bx1, colLast[static_cast<std::size_t>(du + 2 * b)]);
    if (xa <= xb) offsetColumns += xb - xa + 1;
  }
  auto bandWork = [&](int y0) -> std::int64_t {
    const int y1 = std::min(n, y0 + bandRows) - 1;
    const int ry0 = std::max(y0, by0), ry1 = std::min(y1, by1);
    if (bw <= 0 || ry0 > ry1) return 0;
    std::int64_t rows = 0;
    for (int dv = -2 * b; dv <= 2 * b; dv++) {
      const int ya = std::max(ry0, rowFirst[static_cast<std::size_t>(dv + 2 * b)]);
      const int yb = std::min(ry1, rowLast[static_cast<std::size_t>(dv + 2 * b)]);
      if (ya <= yb) rows += yb - ya + 1;
    }
    std::int64_t cells = rows * offsetColumns;
    if (J.useMedian) cells += static_cast<std::int64_t>(ry1 - ry0 + 1) * bw * static_cast<std::int64_t>(windowCells);
    return cells;
  };

  // One band of rows from y0, with its own accumulators. `worked` is told the cells done every
  // row of an offset (and every row of the medians); when it returns false the band stops and
  // returns false, its result incomplete.
  auto band = [&](int y0, std::vector<float>* result, const std::function<bool(std::int64_t)>& worked) {
    const int y1 = std::min(n, y0 + bandRows) - 1;
    const int ry0 = std::max(y0, by0), ry1 = std::min(y1, by1);
    if (bw <= 0 || ry0 > ry1) return true;
    std::vector<float> weightSum, valueSum[K], weights;
    if (J.useMedian) {
      weights.resize(bandCells * windowCells);
    } else {
      weightSum.assign(bandCells, 0.0f);
      for (auto& v : valueSum) v.assign(bandCells, 0.0f);
    }
    const std::size_t sumLength = static_cast<std::size_t>(m + 2 * c);
    std::vector<double> colSum(sumLength), squares(static_cast<std::size_t>(span) * sumLength);
    std::vector<float> rowWeight(static_cast<std::size_t>(m));
    std::vector<double> rowDistance(static_cast<std::size_t>(m));
    matrix cellWeights(static_cast<int>(windowCells), 1), cellValues(static_cast<int>(windowCells), 1);

    for (int dv = -2 * b; dv <= 2 * b; dv++) {
      const int ya = std::max(ry0, rowFirst[static_cast<std::size_t>(dv + 2 * b)]);
      const int yb = std::min(ry1, rowLast[static_cast<std::size_t>(dv + 2 * b)]);
      if (ya > yb) continue;
      for (int du = -2 * b; du <= 2 * b; du++) {
        const int xa = std::max(bx0, colFirst[static_cast<std::size_t>(du + 2 * b)]);
        const int xb = std::min(bx1, colLast[static_cast<std::size_t>(du + 2 * b)]);
        if (xa > xb) continue;
        // colSum[j]: the squared differences of padded column xa + j summed over the patch rows;
        // squares holds those of the patch's rows, the row r in slot (r - ya) mod span.
        const int L = xb - xa + 1 + 2 * c;
        double* cs = colSum.data();
        auto slide = [&](int r) {
          const float* A[K];
          const float* B[K];
          for (int p = 0; p < K; p++) {
            A[p] = J.padded[p].z[r] + xa;
            B[p] = J.padded[p].z[r + dv] + xa + du;
          }
          SlideColumns<K>(A, B, cs, squares.data() + static_cast<std::size_t>((r - ya) % span) * sumLength, L);
        };
        std::fill(cs, cs + L, 0.0);
        std::fill(squares.begin(), squares.end(), 0.0);
        for (int r = ya; r < ya + span; r++) slide(r);
        const int count = xb - xa + 1;
        const bool self = du == 0 && dv == 0;
        for (int y = ya; y <= yb; y++) {
          if (y > ya) slide(y + 2 * c);
          // The patch distances of the row by a running sum along it, then their weights.
          double s = 0;
          for (int j = 0; j < span; j++) s += cs[j];
          for (int j = 0; j < count; j++) {
            rowDistance[static_cast<std::size_t>(j)] = s;
            if (j + 1 < count) s += cs[j + span] - cs[j];
          }
          if (self && J.lowSelfWeight) {
            for (int j = 0; j < count; j++)
              rowWeight[static_cast<std::size_t>(j)] = static_cast<float>(
                  J.f(ScaledArgument(std::max(rowDistance[static_cast<std::size_t>(j)], 0.0), J.scale)) * 1e-8);
          } else {
            RowWeights(J.f, rowDistance.data(), rowWeight.data(), count, J.scale);
          }
          const float* wr = rowWeight.data();
          const std::size_t at = static_cast<std::size_t>(y - ry0) * static_cast<std::size_t>(bw) +
                                 static_cast<std::size_t>(xa - bx0);
          if (J.useMedian) {
            // Slot of the candidate in its pixel's window, row by row.
            const int slotRow = dv - (WindowStart(y, b, n, D) - y);
            for (int j = 0; j < count; j++) {
              const int x = xa + j;
              const int slot = slotRow * D + (du - (WindowStart(x, b, m, D) - x));
              weights[(static_cast<std::size_t>(y - ry0) * windowCells + static_cast<std::size_t>(slot)) *
                          static_cast<std::size_t>(bw) +
                      static_cast<std::size_t>(x - bx0)] = wr[j];
            }
          } else {
            float* vs[K];
            const float* value[K];
            for (int p = 0; p < K; p++) {
              vs[p] = valueSum[p].data() + at;
              value[p] = J.padded[p].z[y + dv + c] + xa + du + c;
            }
            AccumulateRow<K>(wr, weightSum.data() + at, vs, value, count);
          }
          if (!worked(count)) return false;
        }
      }
    }
    // The band's results, row by row over the box's columns (the selection's pixels only).
    for (int p = 0; p < K; p++)
      result[p].assign(static_cast<std::size_t>(ry1 - ry0 + 1) * static_cast<std::size_t>(bw), 0.0f);
    for (int y = ry0; y <= ry1; y++) {
      const std::size_t rowBase = static_cast<std::size_t>(y - ry0) * static_cast<std::size_t>(bw);
      const int wy = WindowStart(y, b, n, D);
      for (int x = bx0; x <= bx1; x++) {
        if (J.selection && !J.selection->get(x, y)) continue;
        const std::size_t at = rowBase + static_cast<std::size_t>(x - bx0);
        if (!J.useMedian) {
          for (int p = 0; p < K; p++) result[p][at] = valueSum[p][at] / weightSum[at];
          continue;
        }
        for (std::size_t k = 0; k < windowCells; k++)
          cellWeights.x[k] = weights[(static_cast<std::size_t>(y - ry0) * windowCells + k) * static_cast<std::size_t>(bw) +
                                     static_cast<std::size_t>(x - bx0)];
        cellWeights.scale(static_cast<float>(1 / cellWeights.sum()));
        const int wx = WindowStart(x, b, m, D);
        for (int p = 0; p < K; p++) {
          for (int r = 0; r < D; r++)
            std::copy_n(J.padded[p].z[wy + r + c] + wx + c, D, cellValues.x + static_cast<std::size_t>(r) * D);
          result[p][at] = WeightedMedian(cellWeights, cellValues);
        }
      }
      if (J.useMedian && !worked(static_cast<std::int64_t>(bw) * static_cast<std::int64_t>(windowCells))) return false;
    }
    return true;
  };

  // The bands are handed to the threads one at a time, each into a result of its own. Only the
  // calling thread counts the progress and looks at Ctrl+Break: it steps the progress by the
  // rows' worth of work that all threads have done, between the rows of its own bands and, once
  // no band is left to start, while it waits for the others'; and it moves the finished bands
  // into the planes in band order. On Ctrl+Break it raises a flag that every thread reads after
  // each row of an offset, so the bands in flight stop within a row of work. Those are dropped:
  // a cancel leaves the first bands done and the others untouched, as one thread would. In
  // median mode only a few bands are in flight at once (their weights are large).
  const int bands = (n + bandRows - 1) / bandRows;
  std::int64_t totalWork = 0;
  for (int k = 0; k < bands; k++) totalWork += bandWork(k * bandRows);
  // The threads add their work to the common count in pieces of about a quarter row's.
  const std::int64_t piece = std::max<std::int64_t>(1, totalWork / (4 * static_cast<std::int64_t>(n)));
  std::atomic<std::int64_t> workDone{0};
  std::atomic<bool> stop{false};

  std::vector<std::vector<float>> results(static_cast<std::size_t>(bands) * K);
  std::unique_ptr<std::atomic<bool>[]> finished(new std::atomic<bool>[static_cast<std::size_t>(bands)]);
  for (int k = 0; k < bands; k++) finished[k] = false;
  auto commit = [&](int k) {
    const int y0 = k * bandRows, y1 = std::min(n, y0 + bandRows) - 1;
    const int ry0 = std::max(y0, by0), ry1 = std::min(y1, by1);
    for (int y = ry0; bw > 0 && y <= ry1; y++)
      for (int x = bx0; x <= bx1; x++) {
        if (J.selection && !J.selection->get(x, y)) continue;
        const std::size_t at = static_cast<std::size_t>(y - ry0) * static_cast<std::size_t>(bw) + static_cast<std::size_t>(x - bx0);
        for (int p = 0; p < K; p++) J.target[p]->z[y][x] = results[static_cast<std::size_t>(k) * K + p][at];
      }
    for (int p = 0; p < K; p++) std::vector<float>().swap(results[static_cast<std::size_t>(k) * K + p]);
  };

  // The calling thread's round: the progress steps due, then the finished bands in order.
  const std::thread::id caller = std::this_thread::get_id();
  int committed = 0, stepped = 0;
  bool cancelled = false;
  auto oversee = [&] {
    if (!cancelled) {
      const std::int64_t done = workDone.load(std::memory_order_relaxed);
      const int due = totalWork > 0 ? static_cast<int>(static_cast<long double>(done) * n / totalWork) : 0;
      try {
        for (; stepped < std::min(due, n); stepped++) StepProgress();
      } catch (bool) {
        cancelled = true;
        stop.store(true, std::memory_order_relaxed);
      }
    }
    while (committed < bands && finished[committed].load(std::memory_order_acquire)) commit(committed++);
  };

  std::mutex settleMutex;
  std::condition_variable settledOne;
  const int group = J.useMedian ? kMedianBandsInFlight : bands;
  for (int g = 0; g < bands && !cancelled; g += group) {
    const int end = std::min(bands, g + group), count = end - g;
    std::atomic<int> started{0}, settled{0};
    auto settle = [&] {
      {
        std::lock_guard<std::mutex> lock(settleMutex);
        settled.fetch_add(1);
      }
      settledOne.notify_all();
    };
    // The calling thread, once every band has been started (or the run stops), oversees until
    // the bands in flight have ended.
    auto overseeToTheEnd = [&] {
      for (;;) {
        oversee();
        std::unique_lock<std::mutex> lock(settleMutex);
        const int s = settled.load(), begun = started.load();
        if (s >= begun && (begun >= count || stop.load(std::memory_order_relaxed))) break;
        settledOne.wait_for(lock, std::chrono::milliseconds(1));
      }
    };
    ParallelFor(
        g, end, 1,
        [&](long first, long last) {
          const bool overseer = std::this_thread::get_id() == caller;
          for (long k = first; k < last; k++) {
            started.fetch_add(1);
            std::int64_t unreported = 0;
            auto report = [&] {
              workDone.fetch_add(unreported, std::memory_order_relaxed);
              unreported = 0;
              if (overseer) oversee();
            };
            const std::function<bool(std::int64_t)> worked = [&](std::int64_t cells) {
              unreported += cells;
              if (unreported >= piece) report();
              return !stop.load(std::memory_order_relaxed);
            };
            bool complete = false;
            try {
              complete = !stop.load(std::memory_order_relaxed) &&
                         band(static_cast<int>(k) * bandRows, &results[static_cast<std::size_t>(k) * K], worked);
            } catch (...) {
              stop.store(true, std::memory_order_relaxed);
              settle();
              throw;
            }
            if (complete) finished[k].store(true, std::memory_order_release);
            settle();
            report();
          }
          if (overseer && (started.load() >= count || stop.load(std::memory_order_relaxed))) overseeToTheEnd();
        },
        [&](long) {
          oversee();
          if (started.load() >= count) overseeToTheEnd();
          return !cancelled;
        });
    oversee();
  }
  if (cancelled) throw true;
  // Ctrl+Break during the last steps still cancels, with every row done.
  for (; stepped < n; stepped++) StepProgress();
}

bool PrepareJob(NlMeansJob& J, matrix* const* planes, int K, const bitmask* selection, float hf, int b, int c,
                bool useMedian, double (*f)(float), bool lowSelfWeight) {
  const matrix& a = *planes[0];
  if (!f || b < 0 || c < 0 || a.mn == 0) return false;
  if (2 * b + 1 > a.m || 2 * b + 1 > a.n || 2 * c + 1 > a.m || 2 * c + 1 > a.n) return false;
  for (int p = 1; p < K; p++)
    if (planes[p]->m != a.m || planes[p]->n != a.n) return false;
  J.m = a.m;
  J.n = a.n;
  J.b = b;
  J.c = c;
  J.D = 2 * b + 1;
  const double patch = 2.0 * c + 1;
  J.scale = 1 / (static_cast<double>(hf) * hf * patch * patch * K);
  J.f = f;
  J.useMedian = useMedian;
  J.lowSelfWeight = lowSelfWeight;
  J.selection = selection;
  for (int p = 0; p < K; p++) {
    J.target[p] = planes[p];
    J.padded[p].padMirrored(*planes[p], c);
  }
  return true;
}

}  // namespace

double (*NlMeansWeight(int type))(float x) {
  switch (type) {
    case 1: return WeightInverseLinear;
    case 2: return WeightExpSqrt;
    case 4: return WeightBox;
    default: return WeightExp;
  }
}

matrix& matrix::nlMeans(const bitmask* selection, float hf, int b, int c, bool useMedian, double (*f)(float x),
                        bool lowSelfWeight) {
  NlMeansJob J;
  matrix* planes[1] = {this};
  if (PrepareJob(J, planes, 1, selection, hf, b, c, useMedian, f, lowSelfWeight)) RunNlMeans<1>(J);
  return *this;
}

void NlMeansColour(matrix& p0, matrix& p1, matrix& p2, const bitmask* selection, float hf, int b, int c,
                   bool useMedian, double (*f)(float x), bool lowSelfWeight) {
  NlMeansJob J;
  matrix* planes[3] = {&p0, &p1, &p2};
  if (PrepareJob(J, planes, 3, selection, hf, b, c, useMedian, f, lowSelfWeight)) RunNlMeans<3>(J);
}

layer& layer::nlMeans(bitmask* sel, float hf, int b, int c, bool useMedian, int type, bool colour, bool cond,
                      bool lowSelfWeight) {
  const bitmask* s = channelSelection(sel, cond);
  if (2 * b + 1 > width || 2 * b + 1 > height || 2 * c + 1 > width || 2 * c + 1 > height) {
    ShowMessage("Search and window radii must be smaller than half image dimensions.");
    return *this;
  }
  double (*f)(float) = NlMeansWeight(type);
  if (colour) {
    NlMeansColour(planes[0], planes[1], planes[2], s, hf, b, c, useMedian, f, lowSelfWeight);
    return *this;
  }
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, cond)) planes[i].nlMeans(s, hf, b, c, useMedian, f, lowSelfWeight);
  return *this;
}
