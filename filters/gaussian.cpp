// The separable Gaussian blur of a plane and its masked form.
//
// Each 1-D pass splits a line into the interior, where the whole kernel fits and the sum needs
// no tests, and the short end runs, where the kernel is cut at the edge and renormalised. The
// row pass works along contiguous rows; the column pass forms each output row from whole rows
// of a copy of the plane, so that it, too, reads contiguous memory instead of walking columns.
// Sums are accumulated in double precision and stored as floats. Rows are independent in both
// passes and run on all threads.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"

namespace {

constexpr int kChunk = 512;  // outputs per block of a line (their sums stay in L1)

struct Kernel {
  std::vector<double> g;  // the taps
  int L = 0;              // tap count (odd)
  int h = 0;              // half-length L/2
};

Kernel gaussianKernel(double sigma) {
  matrix k;
  k.makeGaussian1d(static_cast<float>(sigma), 3);
  Kernel K;
  K.L = k.mn;
  K.h = k.mn / 2;
  K.g.assign(k.x, k.x + k.mn);
  return K;
}

// The two sums below are also compiled for AVX2 processors (four doubles a vector instead of
// two; the same operations in the same order, so the same values), chosen when the program
// starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VIQ_SUM_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VIQ_SUM_CLONES
#endif

// acc[i] = sum over k < L of g[k]*src[i + k*stride], for i < count; four taps a round.
VIQ_SUM_CLONES void weightedSums(const float* __restrict src, std::ptrdiff_t stride, int count, const double* g, int L,
                  double* __restrict acc) {
  for (int i = 0; i < count; i++) acc[i] = 0;
  int k = 0;
  for (; k + 4 <= L; k += 4) {
    const float* __restrict s0 = src + k * stride;
    const float* __restrict s1 = s0 + stride;
    const float* __restrict s2 = s1 + stride;
    const float* __restrict s3 = s2 + stride;
    const double g0 = g[k], g1 = g[k + 1], g2 = g[k + 2], g3 = g[k + 3];
    for (int i = 0; i < count; i++)
      acc[i] += g0 * s0[i] + g1 * s1[i] + g2 * s2[i] + g3 * s3[i];
  }
  for (; k < L; k++) {
    const float* __restrict s0 = src + k * stride;
    const double g0 = g[k];
    for (int i = 0; i < count; i++) acc[i] += g0 * s0[i];
  }
}

// The same sums for a symmetric kernel (g[k] = g[L-1-k], L odd): the two samples under equal
// taps are added first, which halves the multiplications.
VIQ_SUM_CLONES void symmetricSums(const float* __restrict src, std::ptrdiff_t stride, int count, const double* g, int L,
                   double* __restrict acc) {
  const int h = L / 2;
  const float* __restrict centre = src + h * stride;
  const double gc = g[h];
  for (int i = 0; i < count; i++) acc[i] = gc * centre[i];
  int k = 0;
  // Four tap pairs a round: the sums make one trip through memory per eight taps.
  for (; k + 4 <= h; k += 4) {
    const float* __restrict a0 = src + k * stride;
    const float* __restrict a1 = a0 + stride;
    const float* __restrict a2 = a1 + stride;
    const float* __restrict a3 = a2 + stride;
    const float* __restrict b0 = src + (L - 1 - k) * stride;
    const float* __restrict b1 = b0 - stride;
    const float* __restrict b2 = b1 - stride;
    const float* __restrict b3 = b2 - stride;
    const double g0 = g[k], g1 = g[k + 1], g2 = g[k + 2], g3 = g[k + 3];
    for (int i = 0; i < count; i++)
      acc[i] += g0 * (static_cast<double>(a0[i]) + b0[i]) + g1 * (static_cast<double>(a1[i]) + b1[i]) +
                g2 * (static_cast<double>(a2[i]) + b2[i]) + g3 * (static_cast<double>(a3[i]) + b3[i]);
  }
  for (; k < h; k++) {
    const float* __restrict a0 = src + k * stride;
    const float* __restrict b0 = src + (L - 1 - k) * stride;
    const double g0 = g[k];
    for (int i = 0; i < count; i++) acc[i] += g0 * (static_cast<double>(a0[i]) + b0[i]);
  }
}

// The end samples of a line of N samples: 0 .. h-1 and N-h-1 .. N-1 (each once, clipped to the
// line), in ascending order.
std::vector<int> endSamples(int N, int h) {
  std::vector<int> r;
  for (int i = 0; i < std::min(h, N); i++) r.push_back(i);
  for (int i = std::max(h, N - h - 1); i < N; i++) r.push_back(i);
  return r;
}

// The taps k of output r that fall inside the line: k0 <= k < k1.
void tapsInside(int r, int N, const Kernel& K, int& k0, int& k1) {
  k0 = std::max(0, K.h - r);
  k1 = std::min(K.L, N + K.h - r);
}

}  // namespace

matrix& matrix::gaussianBlurX(double sigma, bool keepBorders) {
  if (sigma <= 0 || mn == 0) return *this;
  const Kernel K = gaussianKernel(sigma);
  const int N = m;
  const std::vector<int> ends = keepBorders ? std::vector<int>() : endSamples(N, K.h);
  // Rows are independent: chunks of rows run on all threads, each with its own line buffers.
  ParallelRows(0, n, static_cast<double>(N) * (K.h + 1), [&](long y0, long y1) {
    std::vector<float> s(static_cast<std::size_t>(N));
    std::vector<double> acc(kChunk);
    for (long y = y0; y < y1; y++) {
      float* out = z[y];
      std::copy(out, out + N, s.begin());
      for (int p0 = 0; p0 < N - K.L; p0 += kChunk) {
        int count = std::min(kChunk, N - K.L - p0);
        symmetricSums(s.data() + p0, 1, count, K.g.data(), K.L, acc.data());
        for (int i = 0; i < count; i++) out[p0 + i + K.h] = static_cast<float>(acc[static_cast<std::size_t>(i)]);
      }
      for (int r : ends) {
        int k0, k1;
        tapsInside(r, N, K, k0, k1);
        double sum = 0, weight = 0;
        for (int k = k0; k < k1; k++) {
          sum += K.g[static_cast<std::size_t>(k)] * s[static_cast<std::size_t>(r - K.h + k)];
          weight += K.g[static_cast<std::size_t>(k)];
        }
        out[r] = static_cast<float>(sum / weight);
      }
    }
  });
  return *this;
}

matrix& matrix::gaussianBlurY(double sigma, bool keepBorders) {
  if (sigma <= 0 || mn == 0) return *this;
  const Kernel K = gaussianKernel(sigma);
  const int N = n;
  const std::vector<int> ends = keepBorders ? std::vector<int>() : endSamples(N, K.h);
  // Every output row is a weighted sum of whole rows of a copy of the plane, read along
  // contiguous memory: rows are independent and run on all threads, a block of columns at a
  // time so that the sums stay in L1.
  matrix S(m, n);
  ParallelRows(0, n, m, [&](long y0, long y1) { std::copy(z[y0], z[y1 - 1] + m, S.z[y0]); });
  const std::ptrdiff_t stride = m;
  ParallelRows(0, std::max(0, N - K.L), static_cast<double>(m) * (K.h + 1), [&](long p0, long p1) {
    std::vector<double> acc(kChunk);
    for (long p = p0; p < p1; p++)
      for (int c0 = 0; c0 < m; c0 += kChunk) {
        const int count = std::min(kChunk, m - c0);
        symmetricSums(S.z[p] + c0, stride, count, K.g.data(), K.L, acc.data());
        float* out = z[p + K.h] + c0;
        for (int i = 0; i < count; i++) out[i] = static_cast<float>(acc[static_cast<std::size_t>(i)]);
      }
  });
  ParallelRows(0, static_cast<long>(ends.size()), static_cast<double>(m) * K.L, [&](long e0, long e1) {
    std::vector<double> sum(kChunk);
    for (long e = e0; e < e1; e++) {
      const int r = ends[static_cast<std::size_t>(e)];
      int k0, k1;
      tapsInside(r, N, K, k0, k1);
      double weight = 0;
      for (int k = k0; k < k1; k++) weight += K.g[static_cast<std::size_t>(k)];
      for (int c0 = 0; c0 < m; c0 += kChunk) {
        const int count = std::min(kChunk, m - c0);
        weightedSums(S.z[r - K.h + k0] + c0, stride, count, K.g.data() + k0, k1 - k0, sum.data());
        float* out = z[r] + c0;
        for (int i = 0; i < count; i++) out[i] = static_cast<float>(sum[static_cast<std::size_t>(i)] / weight);
      }
    }
  });
  return *this;
}

matrix& matrix::gaussianBlur(double sigmaX, double sigmaY, const bitmask* selection) {
  if (!selection) {
    gaussianBlurY(sigmaY, false);
    return gaussianBlurX(sigmaX, false);
  }
  auto windowSize = [](double sigma) {
    int e = static_cast<int>(std::max(3.0, 6 * sigma + 0.5));
    return e % 2 ? e : e + 1;
  };
  const int ex = windowSize(sigmaX), ey = windowSize(sigmaY);
  const int ax = ex / 2, ay = ey / 2;
  int count, x0, y0, w, h;
  selection->boundingBox(count, x0, y0, w, h);
  if (count == 0 || mn == 0) return *this;
  matrix window(w + ex, h + ey);
  window.cropMirrored(*this, x0 - ax, y0 - ay);
  window.gaussianBlurY(sigmaY, true);
  window.gaussianBlurX(sigmaX, true);
  return pasteMasked(x0, y0, window, selection, ax, ex - ax, ay, ey - ay);
}

matrix& matrix::gaussianBlurFilter(int sigma, const bitmask* selection, int flag) {
  return gaussianBlur(sigma, sigma, selection);
}
