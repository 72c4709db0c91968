#include "worker/resampling.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "numeric/matrix2.h"
#include "numeric/resample_kernels.h"
#include "numeric/simd.h"

std::atomic<float> cubicKernelParameter{0.0f};
std::atomic<float> gaussianKernelSigma{0.7f};

// ---- Kernel vectors ---------------------------------------------------------------------------------

namespace {

// A 1-row vector of L taps, tap k = weight((k - c)/f) with c = (L - 1)/2 in single precision,
// normalised by the single-precision reciprocal of its sum.
template <class Weight>
matrix& fillKernel(matrix& v, int L, int f, Weight weight) {
  v.dim(std::max(L, 0), 1);
  const float c = static_cast<float>(L - 1) * 0.5f;
  for (int k = 0; k < v.mn; k++) v.x[k] = static_cast<float>(weight((k - static_cast<double>(c)) / f));
  double sum = v.sum();
  if (sum != 0) v.scale(static_cast<float>(1 / sum));
  return v;
}

double gaussianWeight(double t, double sigma) {
  return std::exp(-0.5 * t * t / (sigma * sigma)) / std::sqrt(2 * std::numbers::pi * sigma * sigma);
}

}  // namespace

matrix& LanczosKernelVector(matrix& v, int a, int f) {
  return fillKernel(v, 2 * a * f - f % 2, f, [a](double t) { return LanczosWindow(t, a); });
}

matrix& CubicKernelVector(matrix& v, int f) {
  const double a = cubicKernelParameter.load(std::memory_order_relaxed);
  return fillKernel(v, 4 * f - f % 2, f, [a](double t) { return KeysCubic(t, a); });
}

matrix& TriangleKernelVector(matrix& v, int f) {
  return fillKernel(v, 2 * f - f % 2, f, [](double t) { return TriangleKernel(t, 1); });
}

matrix& ExpKernelVector(matrix& v, int f) {
  const float sigma = gaussianKernelSigma.load(std::memory_order_relaxed);
  const float width = 6 * sigma * static_cast<float>(f);
  int L = static_cast<int>(std::max(static_cast<double>(width) + 0.5, 4.0));
  if (L % 2 != f % 2) L++;
  return fillKernel(v, L, f, [sigma](double t) { return gaussianWeight(t, sigma); });
}

matrix& GaussianKernelVector(matrix& v, float sigma) {
  const float width = 6 * sigma;
  int L = static_cast<int>(std::max(static_cast<double>(width) + 0.5, 5.0));
  if (L % 2 == 0) L++;
  return fillKernel(v, L, 1, [sigma](double t) { return gaussianWeight(t, sigma); });
}

// ---- Operator pairs -----------------------------------------------------------------------------------

namespace {

template <FixedKernel K>
matrix& kernelFor(matrix& v, int f) {
  switch (K) {
    case FixedKernel::Lanczos5: return LanczosKernelVector(v, 5, f);
    case FixedKernel::Lanczos4: return LanczosKernelVector(v, 4, f);
    case FixedKernel::Lanczos3: return LanczosKernelVector(v, 3, f);
    case FixedKernel::Lanczos2: return LanczosKernelVector(v, 2, f);
    case FixedKernel::Lanczos15: return LanczosKernelVector(v, 15, f);
    case FixedKernel::Cubic: return CubicKernelVector(v, f);
    case FixedKernel::Triangle: return TriangleKernelVector(v, f);
    case FixedKernel::Gaussian: return ExpKernelVector(v, f);
  }
  return v;
}

int ratio(int big, int small) { return small > 0 ? big / small : 0; }

}  // namespace

template <FixedKernel K>
matrix& FixedKernelResampler<K>::down(matrix& target, const matrix& source) {
  int f = ratio(source.m, target.m);
  if (f < 1) return target;
  matrix kernel;
  return target.downsampleWithKernel(source, kernelFor<K>(kernel, f));
}

template <FixedKernel K>
matrix& FixedKernelResampler<K>::up(matrix& target, const matrix& source) {
  int f = ratio(target.m, source.m);
  if (f < 1) return target;
  matrix kernel;
  return target.upsampleWithKernel(source, kernelFor<K>(kernel, f));
}

template struct FixedKernelResampler<FixedKernel::Lanczos5>;
template struct FixedKernelResampler<FixedKernel::Lanczos4>;
template struct FixedKernelResampler<FixedKernel::Lanczos3>;
template struct FixedKernelResampler<FixedKernel::Lanczos2>;
template struct FixedKernelResampler<FixedKernel::Lanczos15>;
template struct FixedKernelResampler<FixedKernel::Cubic>;
template struct FixedKernelResampler<FixedKernel::Triangle>;
template struct FixedKernelResampler<FixedKernel::Gaussian>;

// The factor 2, which the Pseudo-LAD solvers apply twice per step, runs on vectors of four block
// means with the arithmetic of matrix::boxDownsample and matrix::boxUpsample: each block row summed
// in double from 0, the rows added in double from 0, the total rounded to float and multiplied by
// the float 1/4; the enlargement spreads source times 1/4. Other factors use those routines.
matrix& BoxShrink(matrix& target, const matrix& source) {
#if defined(__AVX__)
  if (target.m > 0 && source.m / target.m == 2 && source.n >= 2 * target.n) {
    const float quarter = 1.0f / 4.0f;
    const __m256d zero = _mm256_setzero_pd();
    const __m128 qv = _mm_set1_ps(quarter);
    // The sum of the block pair of a row: (0 + left) + right, in double.
    auto pairs = [&](const float* p) {
      const __m128 lo = _mm_loadu_ps(p), hi = _mm_loadu_ps(p + 4);
      const __m256d left = _mm256_cvtps_pd(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m256d right = _mm256_cvtps_pd(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
      return _mm256_add_pd(_mm256_add_pd(zero, left), right);
    };
    for (int r = 0; r < target.n; r++) {
      const float* a = source.z[2 * r];
      const float* b = source.z[2 * r + 1];
      float* out = target.z[r];
      int c = 0;
      for (; c + 4 <= target.m; c += 4) {
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(zero, pairs(a + 2 * c)), pairs(b + 2 * c));
        _mm_storeu_ps(out + c, _mm_mul_ps(_mm256_cvtpd_ps(sum), qv));
      }
      for (; c < target.m; c++) {
        double s0 = 0, s1 = 0, acc = 0;
        s0 += a[2 * c];
        s0 += a[2 * c + 1];
        s1 += b[2 * c];
        s1 += b[2 * c + 1];
        acc += s0;
        acc += s1;
        out[c] = static_cast<float>(acc) * quarter;
      }
    }
    return target;
  }
#endif
  return target.boxDownsample(source);
}

matrix& BoxEnlarge(matrix& target, const matrix& source) {
#if defined(__AVX__)
  if (source.m > 0 && target.m / source.m == 2 && target.n >= 2 * source.n) {
    const float quarter = 1.0f / 4.0f;
    const __m128 qv = _mm_set1_ps(quarter);
    for (int r = 0; r < source.n; r++) {
      const float* in = source.z[r];
      float* a = target.z[2 * r];
      float* b = target.z[2 * r + 1];
      int c = 0;
      for (; c + 4 <= source.m; c += 4) {
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(in + c), qv);
        const __m128 lo = _mm_unpacklo_ps(v, v), hi = _mm_unpackhi_ps(v, v);
        _mm_storeu_ps(a + 2 * c, lo);
        _mm_storeu_ps(a + 2 * c + 4, hi);
        _mm_storeu_ps(b + 2 * c, lo);
        _mm_storeu_ps(b + 2 * c + 4, hi);
      }
      for (; c < source.m; c++) {
        const float v = in[c] * quarter;
        a[2 * c] = a[2 * c + 1] = b[2 * c] = b[2 * c + 1] = v;
      }
    }
    return target;
  }
#endif
  return target.boxUpsample(source);
}

// ---- Weight tables --------------------------------------------------------------------------------------

matrix& BuildLanczosTable(matrix& table, int n, double s, float o, bool stretch) {
  return table.lanczosWeights(3, n, s, o, stretch);
}

matrix& FillLanczosTable(matrix& table, double a, double step, double offset, bool stretch) {
  return table.makeWeightTable(LanczosWindow, a, step, offset, stretch, true);
}

namespace {

// Index i of a line of N samples as ResampleByTable extends it: reflected about sample 0 in
// front (-k reads k), about the end of the last sample behind (N - 1 + k reads N - k). Tables
// reaching further than one line beyond an end read the end sample.
int tableIndex(int i, int N) {
  if (i < 0) i = -i;
  if (i >= N) i = 2 * N - 1 - i;
  return std::clamp(i, 0, N - 1);
}

// out[j] for the outputs of table t over one line of N samples at stride `step` (1 along a row).
void resampleLine(float* out, const float* in, int N, const matrix& t) {
  const int T = t.m;
  for (int j = 0; j < t.n; j++) {
    const float* w = t.z[j];
    const int s = t.ip[j];
    float acc = 0;
    if (s >= 0 && s + T <= N) {
      const float* p = in + s;
      for (int k = 0; k < T; k++) acc += w[k] * p[k];
    } else {
      for (int k = 0; k < T; k++) acc += w[k] * in[tableIndex(s + k, N)];
    }
    out[j] = acc;
  }
}

}  // namespace

matrix& ResampleByTable(matrix& output, const matrix& input, const matrix& table) {
  if (input.mn == 0 || table.mn == 0 || !table.ip) return output;
  resampleLine(output.x, input.x, input.mn, table);
  return output;
}

matrix& ResizeByTablesMirrored(matrix& target, const matrix& source, const matrix& columnTable,
                               const matrix& rowTable) {
  if (source.mn == 0 || !columnTable.ip || !rowTable.ip) return target;
  // Rows through the column table.
  matrix t(columnTable.n, source.n);
  for (int y = 0; y < source.n; y++) resampleLine(t.z[y], source.z[y], source.m, columnTable);
  // Columns through the row table, a whole output row at a time: the same sums in the same
  // order as column by column, walking rows.
  target.dim(columnTable.n, rowTable.n);
  const int T = rowTable.m;
  for (int j = 0; j < rowTable.n; j++) {
    float* out = target.z[j];
    std::fill(out, out + target.m, 0.0f);
    const float* w = rowTable.z[j];
    for (int k = 0; k < T; k++) {
      const float* in = t.z[tableIndex(rowTable.ip[j] + k, t.n)];
      const float wk = w[k];
      for (int x = 0; x < target.m; x++) out[x] += wk * in[x];
    }
  }
  return target;
}

matrix& ResizeByTablesClipped(matrix& target, const matrix& source, const matrix& columnTable,
                              const matrix& rowTable) {
  if (source.mn == 0 || !columnTable.ip || !rowTable.ip) return target;
  return target.resampleSeparable(source, columnTable, rowTable, false);
}

// ---- Smoothing and the half-sample shift -------------------------------------------------------------

namespace {

// One output sample at position y of a line of n samples read through `at`: the interior sum, or
// near the ends the taps inside the line divided by their weight sum.
template <class At>
float blurSample(const float* K, int L, int h, int y, int n, At at) {
  if (y >= h && y < n - L + h) {
    float acc = 0;
    for (int k = 0; k < L; k++) acc += K[k] * at(y - h + k);
    return acc;
  }
  float acc = 0, weight = 0;
  for (int k = 0; k < L; k++) {
    int i = y - h + k;
    if (i < 0 || i >= n) continue;
    acc += K[k] * at(i);
    weight += K[k];
  }
  return weight != 0 ? acc / weight : acc;
}

}  // namespace

matrix& GaussianBlurColumns(matrix& plane, float sigma) {
  if (!(sigma > 0) || plane.mn == 0) return plane;
  matrix K;
  GaussianKernelVector(K, sigma);
  const int L = K.mn, h = (L - 1) / 2, n = plane.n;
  const matrix copy(plane);
  // Row-major: every output row is a weighted sum of whole rows of the copy.
  for (int y = 0; y < n; y++) {
    float* out = plane.z[y];
    const bool interior = y >= h && y < n - L + h;
    float total = 0;
    int first = std::max(0, h - y), last = std::min(L - 1, n - 1 - y + h);
    for (int k = first; k <= last; k++) total += K.x[k];
    const float divisor = interior || total == 0 ? 1.0f : total;
    // Eight columns at a time, each summed from 0 over the taps in order, as the plain loop below.
    int x0 = 0;
#if defined(__AVX__)
    const __m256 dv = _mm256_set1_ps(divisor);
    for (; x0 + 8 <= plane.m; x0 += 8) {
      __m256 acc = _mm256_setzero_ps();
      for (int k = first; k <= last; k++)
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(K.x[k]), _mm256_loadu_ps(copy.z[y - h + k] + x0)));
      if (divisor != 1.0f) acc = _mm256_div_ps(acc, dv);
      _mm256_storeu_ps(out + x0, acc);
    }
#endif
    std::fill(out + x0, out + plane.m, 0.0f);
    for (int k = first; k <= last; k++) {
      const float* in = copy.z[y - h + k];
      const float wk = K.x[k];
      for (int x = x0; x < plane.m; x++) out[x] += wk * in[x];
    }
    if (divisor != 1.0f)
      for (int x = x0; x < plane.m; x++) out[x] /= divisor;
  }
  return plane;
}

matrix& GaussianBlurRows(matrix& plane, float sigma) {
  if (!(sigma > 0) || plane.mn == 0) return plane;
  matrix K;
  GaussianKernelVector(K, sigma);
  const int L = K.mn, h = (L - 1) / 2, m = plane.m;
  std::vector<float> line(static_cast<std::size_t>(m));
  for (int y = 0; y < plane.n; y++) {
    float* row = plane.z[y];
    std::copy(row, row + m, line.begin());
    const float* in = line.data();
    int x = 0;
    for (; x < m && x < h; x++) row[x] = blurSample(K.x, L, h, x, m, [in](int i) { return in[i]; });
#if defined(__AVX__)
    // The interior eight samples at a time, each summed from 0 over the taps in order.
    for (; x + 8 <= m - L + h; x += 8) {
      __m256 acc = _mm256_setzero_ps();
      for (int k = 0; k < L; k++)
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(K.x[k]), _mm256_loadu_ps(in + x - h + k)));
      _mm256_storeu_ps(row + x, acc);
    }
#endif
    for (; x < m; x++) row[x] = blurSample(K.x, L, h, x, m, [in](int i) { return in[i]; });
  }
  return plane;
}

void HalfSampleShift(matrix& plane, bool alongRows, bool alongColumns) {
  plane.shiftHalfNegative(alongRows, alongColumns);
}
