// The modified unsharp mask, added noise, the range and rescale of a plane, and the smoothed
// structure tensor.

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "filters/filters.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"
#include "numeric/random.h"

void FilterGaussianBlur(matrix& plane, int sigma, const bitmask* selection, int flag) {
  plane.gaussianBlurFilter(sigma, selection, flag);
}
void FilterLensBlur(matrix& plane, int radius, const bitmask* selection, int flag) {
  plane.lensBlur(radius, selection, flag != 0);
}
void FilterMedianDisc(matrix& plane, int radius, const bitmask* selection, int flag) {
  plane.medianFilterDisc(radius, selection, flag != 0);
}
void FilterWmmr(matrix& plane, int radius, const bitmask* selection, int flag) {
  plane.wmmrFilter(radius, selection, flag != 0);
}

void FilterLaplacianOfGaussian(matrix& plane, int sigma, const bitmask* selection, int flag) {
  // The LoG filter only reads the selection.
  plane.filterLaplacianOfGaussian(sigma, const_cast<bitmask*>(selection), flag);
}

float UnsharpWeight(float d, float gain, float t1, float t2, float t3) {
  float a = std::fabs(d);
  if (a < t1) return gain > 1 ? -d : -gain * d;
  if (a >= t2 && a < t3) return gain * d;
  return 0;
}

matrix& matrix::unsharpModified(PlaneFilter f, int parameter, DetailWeight w, float gain, float t1, float t2,
                                float t3, const bitmask* selection) {
  if (!f || !w || mn == 0) return *this;
  matrix F(*this);
  f(F, parameter, selection, 0);
  const bool detail = f == FilterLaplacianOfGaussian;
  ParallelRows(0, n, 8.0 * m, [&](long y0, long y1) {
    for (long y = y0; y < y1; y++) {
      float* row = z[y];
      const float* filtered = F.z[y];
      for (int i = 0; i < m; i++) {
        if (selection && !selection->get(i, static_cast<int>(y))) continue;
        float d = detail ? filtered[i] : row[i] - filtered[i];
        row[i] += w(d, gain, t1, t2, t3);
      }
    }
  });
  return *this;
}

matrix::NoiseGenerator NoiseGeneratorOfType(int type) {
  switch (type) {
    case 1: return kLaplaceNoise;
    case 2: return kSymmetricNoise;
    case 3: return kCauchyNoise;
    case 4: return kImpulseNoise;
    default: return kGaussianNoise;
  }
}

namespace {

// The draws call the C library's log and cos (forms with VEX-encoded instructions). On a
// processor with AVX, a thread whose 256-bit registers still hold upper halves from earlier code
// pays a state transition on every such call: inside the program (after a picture has been
// opened) the draws measured eight times slower than in a fresh thread. Clearing the upper
// halves before a band restores their speed; it changes no value.
void ClearUpperVectorHalves() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) asm volatile("vzeroupper" ::: "memory");
#endif
}

}  // namespace

matrix& matrix::addNoise(NoiseGenerator g, float amplitude, const bitmask* selection) {
  if (!g.draw || mn == 0) return *this;
  // Pixels in index order, so the sequence of draws depends only on the selection: the draws
  // before each row are counted first, and a band of rows starts from the generator's state at
  // its first draw.
  std::vector<long long> before(static_cast<std::size_t>(n) + 1, 0);
  if (selection) {
    ParallelRows(0, n, m, [&](long y0, long y1) {
      for (long y = y0; y < y1; y++) {
        long long count = 0;
        for (int i = 0; i < m; i++) count += selection->get(i, static_cast<int>(y));
        before[static_cast<std::size_t>(y) + 1] = count;
      }
    });
    for (int y = 0; y < n; y++) before[static_cast<std::size_t>(y) + 1] += before[static_cast<std::size_t>(y)];
  } else {
    for (int y = 0; y <= n; y++) before[static_cast<std::size_t>(y)] = static_cast<long long>(y) * m;
  }
  const randomstate start = programRandom;
  const long long values = g.valuesPerDraw;
  // A draw costs some 50 units of work; it is counted as about one so that a band holds some
  // 200,000 draws, next to which the jump to its first state (about a millisecond) is small.
  // A band that starts where a finished one ended (every band after the first on one thread)
  // takes that band's last state instead.
  std::vector<randomstate> endState(static_cast<std::size_t>(n) + 1);
  std::unique_ptr<std::atomic<bool>[]> ended(new std::atomic<bool>[static_cast<std::size_t>(n) + 1]);
  for (int y = 0; y <= n; y++) ended[static_cast<std::size_t>(y)].store(y == 0, std::memory_order_relaxed);
  endState[0] = start;
  ParallelRows(0, n, 1.25 * m, [&](long y0, long y1) {
    ClearUpperVectorHalves();
    randomstate s = ended[static_cast<std::size_t>(y0)].load(std::memory_order_acquire)
                        ? endState[static_cast<std::size_t>(y0)]
                        : RandomStateAfter(start, before[static_cast<std::size_t>(y0)] * values);
    for (long y = y0; y < y1; y++) {
      float* row = z[y];
      for (int i = 0; i < m; i++)
        if (!selection || selection->get(i, static_cast<int>(y))) row[i] = static_cast<float>(row[i] + amplitude * g.draw(s));
    }
    endState[static_cast<std::size_t>(y1)] = s;
    ended[static_cast<std::size_t>(y1)].store(true, std::memory_order_release);
  });
  programRandom = endState[static_cast<std::size_t>(n)];
  return *this;
}

float matrix::range(float& mid) const {
  float lo = 1e16f, hi = -1e16f;
  for (int i = 0; i < mn; i++) {
    lo = std::fmin(lo, x[i]);
    hi = std::fmax(hi, x[i]);
  }
  mid = (lo + hi) / 2;
  return hi - lo;
}

matrix& matrix::rescaleTo(float a, float b) {
  if (mn == 0) return *this;
  float lo, hi;
  minMax(lo, hi, true);
  // A flat plane has no slope to map: it takes the middle of the target range.
  if (!(hi > lo)) return fill((a + b) / 2);
  double s = (static_cast<double>(b) - a) / (static_cast<double>(hi) - lo);
  return linearMapMasked(static_cast<float>(s), static_cast<float>(a - lo * s), nullptr);
}

matrix& matrix::structureTensor(const matrix& image, matrix& Jxx, matrix& Jxy, matrix& Jyy, float sigma,
                                float factor, float offset) {
  SuspendProgress();
  matrix X(image), Y(image);
  X.shiftHalfSample(1, 0);
  Y.shiftHalfSample(0, 1);
  const int w = image.m, h = image.n;
  for (matrix* J : {&Jxx, &Jxy, &Jyy}) {
    J->dim(w, h);
    J->zero();
  }
  for (int y = 0; y + 1 < h; y++) {
    for (int i = 0; i + 1 < w; i++) {
      float gx = X.z[y][i + 1] - X.z[y][i];
      float gy = Y.z[y + 1][i] - Y.z[y][i];
      Jxx.z[y][i] = gx * gx;
      Jxy.z[y][i] = gx * gy;
      Jyy.z[y][i] = gy * gy;
    }
  }
  for (matrix* J : {&Jxx, &Jxy, &Jyy}) {
    J->gaussianBlurY(sigma, false);
    J->gaussianBlurX(sigma, false);
    if (factor > 1) {
      bitmask diagonals;
      diagonals.markDiagonalOrientation(*J);
      matrix enlarged;
      enlarged.resizeByTriangles(*J, diagonals, factor, factor, offset, offset);
      *J = enlarged;
    }
  }
  ResumeProgress();
  return *this;
}
