// Resampling kernels, weight tables, separable resampling, half-sample shifts, resizing by
// triangles and the rotated anisotropic Gaussian.

#include "numeric/resample_kernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "numeric/parallel_rows.h"
#include "numeric/resample_taps.h"
#include "numeric/simd.h"

#if VIQ_HAVE_SSE2
#include <immintrin.h>
#endif

// ---- Kernels ------------------------------------------------------------------------------------------

double Sinc(double x) {
  if (x == 0) return 1;
  double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double LanczosWindow(double x, double a) {
  if (std::fabs(x) >= a) return 0;
  return Sinc(x) * Sinc(x / a);
}

double TriangleKernel(double x, double b) {
  double c = x / b;
  if (c > -1 && c <= 0) return c + 1;
  if (c > 0 && c < 1) return 1 - c;
  return 0;
}

double BoxKernel(double x, double b) {
  double c = x / b;
  return (c >= -0.5 && c < 0.5) ? 1 : 0;
}

double KeysCubic(double x, double a) {
  double t = std::fabs(x);
  if (t < 1) return (a + 2) * t * t * t - (a + 3) * t * t + 1;
  if (t < 2) return a * (t * t * t - 5 * t * t + 8 * t - 4);
  return 0;
}

double Gaussian(double x, double s) {
  return std::exp(-x * x / (2 * s * s)) / std::sqrt(2 * std::numbers::pi * s * s);
}

double Signum(double x) {
  if (x > 0) return 1;
  if (x < 0) return -1;
  return x;
}

float Signum(float x) {
  if (x > 0) return 1;
  if (x < 0) return -1;
  return x;
}

void NormaliseToUnitSum(matrix& kernel) {
  double s = kernel.sum();
  if (s != 0) kernel.scale(static_cast<float>(1 / s));
}

// ---- Weight tables --------------------------------------------------------------------------------------

matrix& matrix::makeWeightTable(double (*kernel)(double, double), double param, double step, double offset,
                                bool stretch, bool normalise) {
  if (!ip || ipCount < n) allocateIp(n);
  int e = (m - 1) / 2;
  double k = (step > 1 && stretch) ? 1 / step : 1;
  for (int i = 0; i < n; i++) {
    double h = offset + step * i;
    // Truncation toward zero: a centre just before input 0 stays in cell 0 with a negative
    // fraction. Absurd centres are held inside the int range.
    double lt = std::trunc(std::clamp(h, -1e9, 1e9));
    int l = static_cast<int>(lt);
    ip[i] = l - e;
    double f = h - lt;
    float* w = z[i];
    double s = 0;
    for (int j = 0; j < m; j++) {
      w[j] = static_cast<float>(kernel(((j - e) - f) * k, param));
      s += w[j];
    }
    if (normalise && s != 0) {
      float g = static_cast<float>(1 / s);
      for (int j = 0; j < m; j++) w[j] *= g;
    }
  }
  return *this;
}

namespace {

// Sizes a table for `taps` kernel taps (plus the two zero outer columns) and outCount outputs,
// and fills it with step r and the output-centred offset.
matrix& buildTable(matrix& t, KernelFunction kernel, double param, int taps, double r, float shift, int outCount,
                   bool stretch) {
  if (outCount < 0) outCount = 0;
  t.dim(taps + 2, outCount);
  if (!t.ip || t.ipCount < outCount) t.allocateIp(outCount);
  double offset = (r - 1) / 2 + r * shift;
  return t.makeWeightTable(kernel, param, r, offset, stretch, true);
}

// inCount/outCount rounded to float, as the by-size builders use it.
double ratioForSize(int inCount, int outCount) {
  return outCount > 0 ? static_cast<double>(static_cast<float>(static_cast<double>(inCount) / outCount)) : 1.0;
}

int ceilInt(double r) { return static_cast<int>(std::ceil(std::min(r, 1e6))); }

}  // namespace

matrix& matrix::lanczosWeightsForSize(int a, int inCount, int outCount, float shift) {
  double r = ratioForSize(inCount, outCount);
  int taps = r > 1 ? 2 * a * ceilInt(r) : 2 * a + 1;
  return buildTable(*this, LanczosWindow, a, taps, r, shift, outCount, true);
}

matrix& matrix::cubicWeightsForSize(double a, int inCount, int outCount, float shift) {
  double r = ratioForSize(inCount, outCount);
  int taps = r > 1 ? 4 * ceilInt(r) : 5;
  return buildTable(*this, KeysCubic, a, taps, r, shift, outCount, true);
}

matrix& matrix::linearWeightsForSize(int inCount, int outCount, float shift) {
  double r = ratioForSize(inCount, outCount);
  int taps = r > 1 ? 2 * ceilInt(r) : 3;
  return buildTable(*this, TriangleKernel, 1, taps, r, shift, outCount, true);
}

matrix& matrix::boxWeightsForSize(int inCount, int outCount, float shift) {
  double r = ratioForSize(inCount, outCount);
  int taps = r > 1 ? 2 * ceilInt(r) : 3;
  return buildTable(*this, BoxKernel, 1, taps, r, shift, outCount, true);
}

matrix& matrix::lanczosWeights(int a, int inCount, double scale, float shift, bool stretch) {
  double r = 1 / scale;
  int outCount = static_cast<int>(std::clamp(inCount * scale + 0.5, 0.0, 2e9));
  int taps = (r > 1 && stretch) ? 2 * a * ceilInt(r) : 2 * a + 1;
  return buildTable(*this, LanczosWindow, a, taps, r, shift, outCount, stretch);
}

// ---- Separable resampling ---------------------------------------------------------------------------------

namespace resampletaps {

// The window of output i of table w over an input of `length` samples. Rows lying wholly inside
// the input use their taps from the first to the last non-zero one (every tap when all are
// zero); rows reaching outside use only the taps whose input exists, renormalised by their sum
// when that sum is positive.
TapWindow tapWindow(const matrix& w, int i, int length) {
  TapWindow t;
  const float* row = w.z[i];
  t.start = w.ip[i];
  int first = 0, last = w.m - 1;
  while (first < w.m && row[first] == 0) first++;
  if (first == w.m) {
    first = 0;
  } else {
    while (last > first && row[last] == 0) last--;
  }
  if (t.start >= 0 && static_cast<long long>(t.start) + w.m <= length) {
    t.first = first;
    t.last = last;
    return t;
  }
  // Border: inputs outside [0, length) are dropped (and outer zero taps add nothing).
  t.first = std::max(first, -t.start);
  t.last = static_cast<int>(std::min<long long>(last, static_cast<long long>(length) - 1 - t.start));
  double u = 0;
  for (int j = t.first; j <= t.last; j++) u += row[j];
  if (u > 0) t.divisor = u;
  if (!(u > 0) && length > 0) {
    // No input under the kernel carries weight (a narrow kernel centred just past the edge), or
    // only the negative lobes of a cubic or Lanczos kernel reach the input (an output far past
    // the edge): the output takes the input nearest to the kernel's peak instead of becoming 0
    // or a negative multiple of the picture.
    int peak = 0;
    for (int j = 1; j < w.m; j++)
      if (std::fabs(row[j]) > std::fabs(row[peak])) peak = j;
    t.copyFrom = static_cast<int>(std::clamp<long long>(static_cast<long long>(t.start) + peak, 0, length - 1));
  }
  return t;
}

std::vector<TapWindow> tapWindows(const matrix& w, int length) {
  std::vector<TapWindow> windows(static_cast<std::size_t>(w.n));
  for (int i = 0; i < w.n; i++) windows[static_cast<std::size_t>(i)] = tapWindow(w, i, length);
  return windows;
}

// The sum of w[j] * in[j] for j < count, in double.
double dotTaps(const float* w, const float* in, int count) {
  int j = 0;
  const int last = count - 1;
  double acc = 0;
#if VIQ_HAVE_SSE2
  __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
  for (; j + 4 <= last + 1; j += 4) {
    __m128 wv = _mm_loadu_ps(w + j), iv = _mm_loadu_ps(in + j);
    s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_cvtps_pd(wv), _mm_cvtps_pd(iv)));
    s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(wv, wv)), _mm_cvtps_pd(_mm_movehl_ps(iv, iv))));
  }
  double lanes[2];
  _mm_storeu_pd(lanes, _mm_add_pd(s0, s1));
  acc = lanes[0] + lanes[1];
#endif
  for (; j <= last; j++) acc += static_cast<double>(w[j]) * in[j];
  return acc;
}

namespace {

// The 4-double AVX2 forms of the two passes. A product of two floats is exact in double, so a
// fused multiply-add rounds exactly as the multiply and add of the SSE2 forms; the lanes are
// summed in the SSE2 forms' order. Both give the SSE2 forms' bits.
bool wideTapKernels = true;

bool processorHasAvx2Fma() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

bool useWideKernels() { return VIQ_HAVE_SSE2 && wideTapKernels && useSimd && processorHasAvx2Fma(); }

#if VIQ_HAVE_SSE2
__attribute__((target("avx2,fma"))) void resampleRowAvx2(const float* s, const matrix& wx,
                                                          const std::vector<TapWindow>& cols, float* out) {
  for (int c = 0; c < wx.n; c++) {
    const TapWindow& win = cols[static_cast<std::size_t>(c)];
    if (win.copyFrom >= 0) {
      out[c] = s[win.copyFrom];
      continue;
    }
    const float* w = wx.z[c] + win.first;
    const float* in = s + win.start + win.first;
    const int count = win.last - win.first + 1;
    // Lane l sums taps j = l mod 4; the SSE2 form's two registers hold lanes (0, 1) and (2, 3).
    __m256d acc = _mm256_setzero_pd();
    int j = 0;
    for (; j + 4 <= count; j += 4)
      acc = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(w + j)), _mm256_cvtps_pd(_mm_loadu_ps(in + j)), acc);
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(acc), _mm256_extractf128_pd(acc, 1));
    double sum = _mm_cvtsd_f64(pair) + _mm_cvtsd_f64(_mm_unpackhi_pd(pair, pair));
    for (; j < count; j++) sum += static_cast<double>(w[j]) * in[j];
    out[c] = static_cast<float>(sum / win.divisor);
  }
}

// Outputs [0, count - count % 8) of resampleColumnsRow's inner case when it stores; returns how
// many it did.
__attribute__((target("avx2,fma"))) int columnsAvx2(const float* const* rows, const float* w, int first, int last,
                                                    double inv, float* out, int count) {
  const __m256d scale = _mm256_set1_pd(inv);
  int c = 0;
  for (; c + 8 <= count; c += 8) {
    __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
    for (int j = first; j <= last; j++) {
      const __m256d wj = _mm256_set1_pd(w[j]);
      const float* r = rows[j] + c;
      lo = _mm256_fmadd_pd(wj, _mm256_cvtps_pd(_mm_loadu_ps(r)), lo);
      hi = _mm256_fmadd_pd(wj, _mm256_cvtps_pd(_mm_loadu_ps(r + 4)), hi);
    }
    lo = _mm256_mul_pd(lo, scale);
    hi = _mm256_mul_pd(hi, scale);
    _mm_storeu_ps(out + c, _mm256_cvtpd_ps(lo));
    _mm_storeu_ps(out + c + 4, _mm256_cvtpd_ps(hi));
  }
  return c;
}
#endif

}  // namespace

void SetWideTapKernels(bool on) { wideTapKernels = on; }

long ResampleBand(int width) { return std::max(8, 16384 / std::max(1, width)); }
bool WideTapKernels() { return useWideKernels(); }

void resampleRow(const float* s, const matrix& wx, const std::vector<TapWindow>& cols, float* out) {
#if VIQ_HAVE_SSE2
  if (useWideKernels()) return resampleRowAvx2(s, wx, cols, out);
#endif
  for (int c = 0; c < wx.n; c++) {
    const TapWindow& win = cols[static_cast<std::size_t>(c)];
    if (win.copyFrom >= 0) {
      out[c] = s[win.copyFrom];
      continue;
    }
    const float* w = wx.z[c];
    // Only inputs inside the row are read: first..last were cut to them at the borders.
    double acc = dotTaps(w + win.first, s + win.start + win.first, win.last - win.first + 1);
    out[c] = static_cast<float>(acc / win.divisor);
  }
}

void resampleColumnsRow(const matrix& t, const float* w, const TapWindow& win, float* out, bool subtract) {
  const int count = t.m;
  const double inv = 1 / win.divisor;
  if (win.copyFrom >= 0) {
    const float* in = t.z[win.copyFrom];
    for (int c = 0; c < count; c++)
      out[c] = subtract ? static_cast<float>(out[c] - static_cast<double>(in[c])) : in[c];
    return;
  }
  // Each block of outputs sums its taps in registers, so that the rows are only read.
  const float* const* rows = t.z + win.start;
  const int first = win.first, last = win.last;
  int c = 0;
#if VIQ_HAVE_SSE2
  // Only storing has a wide form: every resize stores, and subtracting takes the SSE2 form.
  if (useWideKernels() && !subtract) c = columnsAvx2(rows, w, first, last, inv, out, count);
  const __m128d scale = _mm_set1_pd(inv);
  for (; c + 4 <= count; c += 4) {
    __m128d lo = _mm_setzero_pd(), hi = _mm_setzero_pd();
    for (int j = first; j <= last; j++) {
      const __m128d wj = _mm_set1_pd(w[j]);
      const __m128 v = _mm_loadu_ps(rows[j] + c);
      lo = _mm_add_pd(lo, _mm_mul_pd(wj, _mm_cvtps_pd(v)));
      hi = _mm_add_pd(hi, _mm_mul_pd(wj, _mm_cvtps_pd(_mm_movehl_ps(v, v))));
    }
    lo = _mm_mul_pd(lo, scale);
    hi = _mm_mul_pd(hi, scale);
    if (subtract) {
      const __m128 o = _mm_loadu_ps(out + c);
      lo = _mm_sub_pd(_mm_cvtps_pd(o), lo);
      hi = _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(o, o)), hi);
    }
    _mm_storeu_ps(out + c, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
#endif
  for (; c < count; c++) {
    double a = 0;
    for (int j = first; j <= last; j++) a += static_cast<double>(w[j]) * rows[j][c];
    out[c] = subtract ? static_cast<float>(out[c] - a * inv) : static_cast<float>(a * inv);
  }
}

}  // namespace resampletaps

matrix& matrix::resampleSeparable(const matrix& src, const matrix& wx, const matrix& wy, bool subtract) {
  using namespace resampletaps;
  // x pass, bands of rows on the thread team: T (wx.n x src.n).
  const long band = ResampleBand(wx.n);
  matrix t(wx.n, src.n);
  {
    std::vector<TapWindow> cols = tapWindows(wx, src.m);
    ParallelFor(0, src.n, band, [&](long y0, long y1) {
      for (long y = y0; y < y1; y++) resampleRow(src.z[y], wx, cols, t.z[y]);
    });
  }
  // y pass: every output row is a weighted sum of whole rows of T.
  dim(wx.n, wy.n);
  std::vector<TapWindow> rows = tapWindows(wy, t.n);
  ParallelFor(0, wy.n, band, [&](long r0, long r1) {
    for (long r = r0; r < r1; r++)
      resampleColumnsRow(t, wy.z[r], rows[static_cast<std::size_t>(r)], z[r], subtract);
  });
  return *this;
}

// ---- Half-sample shifts --------------------------------------------------------------------------------------

namespace {

constexpr double kHalf1 = 225.0 / 368;
constexpr double kHalf2 = 50.0 / 368;
constexpr double kHalf3 = 9.0 / 368;

// Index i of a line of `len` samples mirrored with the edge sample repeated (-1 reads 0, len
// reads len - 1), for any i.
int mirrorRepeat(int i, int len) {
  int period = 2 * len;
  i %= period;
  if (i < 0) i += period;
  return i < len ? i : period - 1 - i;
}

// out[j] = value at j - 1/2 (positive) or j + 1/2 (negative) from the mirrored taps p[-3..3]
// around j, where p(k) reads sample j + k.
template <class Read>
float halfShift(bool positive, Read p) {
  if (positive)
    return static_cast<float>((p(-1) + p(0)) * kHalf1 - (p(-2) + p(1)) * kHalf2 + (p(-3) + p(2)) * kHalf3);
  return static_cast<float>((p(0) + p(1)) * kHalf1 - (p(-1) + p(2)) * kHalf2 + (p(-2) + p(3)) * kHalf3);
}

bool shiftRows(matrix& a, bool positive, bool (*poll)()) {
  std::vector<double> line(static_cast<std::size_t>(a.m) + 6);
  for (int y = 0; y < a.n; y++) {
    if (poll && poll()) return true;
    float* row = a.z[y];
    for (int k = -3; k < a.m + 3; k++) line[static_cast<std::size_t>(k + 3)] = row[mirrorRepeat(k, a.m)];
    const double* b = line.data() + 3;
    for (int j = 0; j < a.m; j++) row[j] = halfShift(positive, [&](int k) { return b[j + k]; });
  }
  return false;
}

bool shiftColumns(matrix& a, bool positive, bool (*poll)()) {
  // Strips of columns, whole rows at a time: each output row of a strip is a weighted sum of six
  // mirrored rows of the strip's copy. The columns of a strip are polled in order before it is
  // shifted, so a cancel leaves the columns before it shifted and the rest as they were.
  constexpr int kStrip = 64;
  std::vector<float> strip(static_cast<std::size_t>(std::min(a.m, kStrip)) * static_cast<std::size_t>(a.n));
  for (int c0 = 0; c0 < a.m; c0 += kStrip) {
    int width = std::min(kStrip, a.m - c0);
    bool cancelled = false;
    for (int c = 0; c < width && poll; c++)
      if (poll()) {
        width = c;
        cancelled = true;
      }
    for (int y = 0; y < a.n; y++)
      std::copy(a.z[y] + c0, a.z[y] + c0 + width, strip.data() + static_cast<std::size_t>(y) * width);
    for (int y = 0; y < a.n; y++) {
      const float* r[7];
      for (int k = -3; k <= 3; k++)
        r[k + 3] = strip.data() + static_cast<std::size_t>(mirrorRepeat(y + k, a.n)) * width;
      float* out = a.z[y] + c0;
      for (int j = 0; j < width; j++)
        out[j] = halfShift(positive, [&](int k) { return static_cast<double>(r[k + 3][j]); });
    }
    if (cancelled) return true;
  }
  return false;
}

}  // namespace

bool ShiftHalfSampleLines(matrix& a, bool alongRows, bool positive, bool (*poll)()) {
  if (a.mn == 0) return false;
  return alongRows ? shiftRows(a, positive, poll) : shiftColumns(a, positive, poll);
}

matrix& matrix::shiftHalfPositive(bool alongX, bool alongY) {
  if (mn == 0) return *this;
  if (alongX) shiftRows(*this, true, nullptr);
  if (alongY) shiftColumns(*this, true, nullptr);
  return *this;
}

matrix& matrix::shiftHalfNegative(bool alongX, bool alongY) {
  if (mn == 0) return *this;
  if (alongX) shiftRows(*this, false, nullptr);
  if (alongY) shiftColumns(*this, false, nullptr);
  return *this;
}

matrix& matrix::shiftHalfSample(int dx, int dy) {
  bool px = dx == 1, nx = dx == -1, py = dy == 1, ny = dy == -1;
  if (px && ny) {
    shiftHalfPositive(true, false);
    return shiftHalfNegative(false, true);
  }
  if (nx && py) {
    shiftHalfPositive(false, true);
    return shiftHalfNegative(true, false);
  }
  if (px || py) shiftHalfPositive(px, py);
  if (nx || ny) shiftHalfNegative(nx, ny);
  return *this;
}

// ---- Anisotropic Gaussian -------------------------------------------------------------------------------------

matrix& matrix::makeAnisotropicGaussian(float sx, float sy, float angleDegrees, int extent) {
  double size = std::max(sx, sy) * 2.0 * extent + 0.5;
  int g = static_cast<int>(std::clamp(size, 0.0, 1e5));
  if (g % 2 == 0) g++;
  dim(g, g);
  int h = g / 2;
  double th = angleDegrees * std::numbers::pi / 180;
  double c = std::cos(th), s = std::sin(th);
  for (int i = 0; i < g; i++) {
    double t = i - h;
    for (int j = 0; j < g; j++) {
      double u = j - h;
      double p = u * c - t * s, q = t * c + u * s;
      z[i][j] = static_cast<float>(std::exp(-p * p / (2.0 * sx * sx) - q * q / (2.0 * sy * sy)));
    }
  }
  NormaliseToUnitSum(*this);
  return *this;
}

// ---- Resizing by triangles -------------------------------------------------------------------------------------

bool matrix::resizeByTriangles(const matrix& src, const bitmask& diagonals, double sx, double sy, double ox,
                               double oy) {
  if (this == &src) {
    matrix copy(src);
    return resizeByTriangles(copy, diagonals, sx, sy, ox, oy);
  }
  auto outSize = [](int n, double s) { return static_cast<int>(std::clamp(n * s + 0.5, 0.0, 1e9)); };
  dim(outSize(src.m, sx), outSize(src.n, sy));
  if (mn == 0 || src.mn == 0) return false;
  double gx = 1 / sx, gy = 1 / sy;
  double x0 = (gx - 1) / 2 + gx * ox, y0 = (gy - 1) / 2 + gy * oy;
  // The last full cell; a plane one sample wide or high has no full cell, and then the second
  // corner of a cell repeats the first.
  const int lastCol = std::max(src.m - 2, 0), lastRow = std::max(src.n - 2, 0);
  const int stepCol = src.m > 1 ? 1 : 0, stepRow = src.n > 1 ? 1 : 0;
  // A diagonal mask that does not cover the source selects the TR-BL diagonal everywhere.
  const bool haveDiagonals = diagonals.words > 0 && diagonals.width == src.m && diagonals.height == src.n;
  // Output rows are independent: they run on all threads, the calling thread polling once per row.
  return ParallelRowsPolled(0, n, 30.0 * m, [&](long i0, long i1) {
    for (int i = static_cast<int>(i0); i < i1; i++) {
      double v = y0 + gy * i;
      int t = static_cast<int>(std::clamp(v, -1e9, 1e9));
      t = std::clamp(t, 0, lastRow);
      double dy = v - t;
      const float* top = src.z[t];
      const float* bottom = src.z[t + stepRow];
      float* out = z[i];
      for (int j = 0; j < m; j++) {
        double u = x0 + gx * j;
        int c = static_cast<int>(std::clamp(u, -1e9, 1e9));
        c = std::clamp(c, 0, lastCol);
        double dx = u - c;
        double tl = top[c], tr = top[c + stepCol], bl = bottom[c], br = bottom[c + stepCol];
        double value;
        if (haveDiagonals && diagonals.get(c, t)) {
          value = dy < dx ? tl + dx * (tr - tl) + dy * (br - tr) : tl + dy * (bl - tl) + dx * (br - bl);
        } else {
          value = dx + dy < 1 ? tl + dx * (tr - tl) + dy * (bl - tl) : bl + tr - br + dx * (br - bl) + dy * (br - tr);
        }
        out[j] = static_cast<float>(value);
      }
    }
  });
}
