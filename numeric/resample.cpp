// Integer-factor operators and their transposes, mirrored 1-D correlation and its transpose,
// the Laplacian of Gaussian and zero-crossing edges, bit-mask resampling and sparse resampling.

#include "numeric/resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/resample_kernels.h"

namespace {

// Read anew at each call of downCubic and upCubic, so the two are transposes of each other only
// while the value stays the same between the calls.
float bicubicParameter = -0.5f;
// A borrowed pointer: only the address is kept, so the kernel must outlive its use by
// applyOperatorAdjoint. Null switches that method off.
matrix* callbackOperator = nullptr;

// dst[MirrorIndex(j + offset, dstLen)] += w * src[j] for j < srcLen: direct where the target
// lies inside, mirrored only at the ends.
void addShifted(float* dst, int dstLen, const float* src, int srcLen, int offset, double w) {
  // Splits the source so that j in [lo, hi) lands inside dst. With both lengths 5 and offset 2, lo
  // = 0 and hi = 3, so samples 3 and 4 aim at 5 and 6 and are mirrored. Clamping hi from below by
  // lo keeps the three loops a partition of the source even when the shift carries it wholly
  // outside.
  int lo = std::clamp(-offset, 0, srcLen), hi = std::clamp(dstLen - offset, lo, srcLen);
  for (int j = 0; j < lo; j++) dst[MirrorIndex(j + offset, dstLen)] += static_cast<float>(w * src[j]);
  float* d = dst + offset;
  for (int j = lo; j < hi; j++) d[j] += static_cast<float>(w * src[j]);
  for (int j = hi; j < srcLen; j++) dst[MirrorIndex(j + offset, dstLen)] += static_cast<float>(w * src[j]);
}

// out[i] = sum over t of k[t] * in[MirrorIndex(i*step - o + t, inLen)] for i < outLen, sums in
// double; the mirror is computed only where the window reaches past an end.
void correlateLine(float* out, int outLen, const float* in, int inLen, const float* k, int taps, int step, int o) {
  for (int i = 0; i < outLen; i++) {
    int s = i * step - o;
    double acc = 0;
    // The window can be read directly when all its taps lie inside the line. With step 2, o = 3
    // and 8 taps, output 0 starts at -3 and takes the mirrored branch, while output 2 starts at 1
    // and is direct if the line has at least 9 samples.
    if (s >= 0 && s + taps <= inLen) {
      const float* p = in + s;
      for (int t = 0; t < taps; t++) acc += static_cast<double>(k[t]) * p[t];
    } else {
      for (int t = 0; t < taps; t++) acc += static_cast<double>(k[t]) * in[MirrorIndex(s + t, inLen)];
    }
    out[i] = static_cast<float>(acc);
  }
}

// out row = sum over t of k[t] * rows[MirrorIndex(first + t, rowCount)] of src (whole rows).
void weightedRows(float* out, const matrix& src, int first, const float* k, int taps, std::vector<double>& acc) {
  // The caller lends acc as scratch so that one allocation serves a whole chunk of rows. It is
  // cleared here because the sums of the previous row are still in it. out must have room for
  // src.m samples.
  acc.assign(static_cast<std::size_t>(src.m), 0.0);
  double* a = acc.data();
  for (int t = 0; t < taps; t++) {
    double w = k[t];
    if (w == 0) continue;
    const float* in = src.z[MirrorIndex(first + t, src.n)];
    for (int x = 0; x < src.m; x++) a[x] += w * in[x];
  }
  for (int x = 0; x < src.m; x++) out[x] = static_cast<float>(a[x]);
}

// Truncates, so 9 over 4 gives 2. The result is 0 when small is 0 or exceeds big, which callers
// catch with their f < 1 test before dividing by it or building a kernel.
int factorOf(int big, int small) { return small > 0 ? big / small : 0; }

}  // namespace

void SetBicubicParameter(float a) { bicubicParameter = a; }
float BicubicParameter() { return bicubicParameter; }
void SetCallbackOperator(matrix* k) { callbackOperator = k; }
matrix* CallbackOperator() { return callbackOperator; }

// ---- Box pair ----------------------------------------------------------------------------------------

matrix& matrix::boxDownsample(const matrix& src) {
  // The factor comes from the widths alone and is then used for the rows too, hence the separate
  // test of the height. Surplus source samples are not read: 9 x 9 into 4 x 4 gives f = 2 and
  // leaves out the last row and column.
  int f = factorOf(src.m, m);
  if (f < 1 || src.n < n * f) return *this;
  float scaleBy = 1.0f / static_cast<float>(f * f);
  std::vector<double> acc(static_cast<std::size_t>(m));
  for (int r = 0; r < n; r++) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int dy = 0; dy < f; dy++) {
      const float* in = src.z[r * f + dy];
      for (int c = 0; c < m; c++) {
        const float* p = in + c * f;
        double s = 0;
        for (int dx = 0; dx < f; dx++) s += p[dx];
        acc[static_cast<std::size_t>(c)] += s;
      }
    }
    for (int c = 0; c < m; c++) z[r][c] = static_cast<float>(acc[static_cast<std::size_t>(c)]) * scaleBy;
  }
  return *this;
}

// Transpose of boxDownsample: each sample is spread over its f x f block with the same weight
// 1/(f*f) that the mean gave it. With f = 2 a sample of 8 becomes four 2s, so the total is kept
// and not the level. Samples outside the blocks keep their old values.
matrix& matrix::boxUpsample(const matrix& src) {
  int f = factorOf(m, src.m);
  if (f < 1 || n < src.n * f) return *this;
  float scaleBy = 1.0f / static_cast<float>(f * f);
  for (int r = 0; r < src.n; r++)
    for (int dy = 0; dy < f; dy++) {
      float* out = z[r * f + dy];
      for (int c = 0; c < src.m; c++) {
        float v = src.z[r][c] * scaleBy;
        for (int dx = 0; dx < f; dx++) out[c * f + dx] = v;
      }
    }
  return *this;
}

// ---- Kernel pairs --------------------------------------------------------------------------------------

matrix& matrix::downsampleWithKernel(const matrix& src, const matrix& kernel) {
  int f = factorOf(src.m, m);
  if (f < 1 || mn == 0 || src.mn == 0) return *this;
  // The offset o centres the taps on the block of f samples that an output stands for. With f = 2
  // and 8 taps, o = 3: output 0 reads samples -3 to 4, whose middle 0.5 is that of samples 0 and
  // 1. This is exact when taps and f are both even or both odd, as the kernel makers below
  // arrange.
  const int taps = kernel.mn, o = (taps - f) / 2;
  // Both passes' output rows are independent: chunks of them run on all threads.
  matrix t(m, src.n);
  ParallelRows(0, src.n, static_cast<double>(m) * std::max(1, taps), [&](long y0, long y1) {
    for (long y = y0; y < y1; y++) correlateLine(t.z[y], m, src.z[y], src.m, kernel.x, taps, f, o);
  });
  // The column pass reads only t, so it must wait until the row pass has filled all of it.
  ParallelRows(0, n, static_cast<double>(m) * std::max(1, taps), [&](long j0, long j1) {
    std::vector<double> acc;
    for (long j = j0; j < j1; j++) weightedRows(z[j], t, static_cast<int>(j) * f - o, kernel.x, taps, acc);
  });
  return *this;
}

// Transpose of downsampleWithKernel: a sample is added, with the same weights, to the very
// positions that the reduction would read for it. A kernel of unit sum therefore keeps the total,
// and a constant plane comes out about f*f times smaller.
matrix& matrix::upsampleWithKernel(const matrix& src, const matrix& kernel) {
  int f = factorOf(m, src.m);
  if (f < 1 || mn == 0) return *this;
  const int taps = kernel.mn, o = (taps - f) / 2;
  // The plane is cleared because both passes accumulate. This happens before src is read, so src
  // must be another matrix.
  zero();
  if (src.mn == 0) return *this;
  // y pass: each source row is spread over the rows its taps reach; x pass: each sample over
  // the columns. Contributions past an edge fold back onto the mirrored samples.
  matrix t(src.m, n);
  t.zero();
  // Source rows overlap in the rows they add to, through long kernels and through mirroring, so
  // these loops cannot simply be split by source row among threads.
  for (int j = 0; j < src.n; j++)
    for (int k = 0; k < taps; k++) {
      float w = kernel.x[k];
      if (w == 0) continue;
      float* row = t.z[MirrorIndex(j * f - o + k, n)];
      const float* in = src.z[j];
      for (int x = 0; x < src.m; x++) row[x] += in[x] * w;
    }
  for (int y = 0; y < n; y++) {
    float* out = z[y];
    const float* in = t.z[y];
    for (int i = 0; i < src.m; i++) {
      float v = in[i];
      int s = i * f - o;
      if (s >= 0 && s + taps <= m) {
        for (int k = 0; k < taps; k++) out[s + k] += v * kernel.x[k];
      } else {
        for (int k = 0; k < taps; k++) out[MirrorIndex(s + k, m)] += v * kernel.x[k];
      }
    }
  }
  return *this;
}

namespace {

// A kernel of `length` taps, tap i weighted by weight(i - (length-1)/2), normalised.
template <class Weight>
matrix& makeCentredKernel(matrix& k, int length, Weight weight) {
  // The centre c falls on a tap for odd lengths and between two taps for even ones: 5 taps have
  // offsets -2 to 2, 4 taps have -1.5 to 1.5. A length of 0 or less gives an empty kernel.
  k.dim(std::max(length, 0), 1);
  double c = (length - 1) / 2.0;
  for (int i = 0; i < k.mn; i++) k.x[i] = static_cast<float>(weight(i - c));
  NormaliseToUnitSum(k);
  return k;
}

}  // namespace

// Subtracting f % 2 gives the length the parity of f, which the centring in downsampleWithKernel
// relies on. For a = 2, f = 2 gives 8 taps at -3.5 to 3.5 and f = 3 gives 11 taps at -5 to 5.
// Dividing d by f stretches the window to the coarse sample spacing.
matrix& matrix::makeLanczosKernel(int a, int f) {
  return makeCentredKernel(*this, 2 * a * f - (f % 2), [&](double d) { return LanczosWindow(d / f, a); });
}

// The cubic reaches 2 coarse samples to each side, hence 4*f taps, less one for odd f: 8 taps for
// f = 2 and 11 for f = 3.
matrix& matrix::makeCubicKernel(float a, int f) {
  return makeCentredKernel(*this, 4 * f - (f % 2), [&](double d) { return KeysCubic(d / f, a); });
}

// One coarse sample to each side: 4 taps for f = 2, 5 for f = 3. Unlike the two makers above, it
// passes the offset undivided, with f as a separate argument.
matrix& matrix::makeTriangleKernel(int f) {
  return makeCentredKernel(*this, 2 * f - (f % 2), [&](double d) { return TriangleKernel(d, f); });
}

// Defines a reduction and its transpose from one kernel expression, so that the two cannot drift
// apart. The expression uses the local f by name, which is why f is declared and tested before
// k.make: a factor of 0 returns with the plane unchanged and no kernel is built.
#define VIQ_OPERATOR_PAIR(down, up, make)            \
  matrix& matrix::down(const matrix& src) {          \
    matrix k;                                        \
    int f = factorOf(src.m, m);                      \
    if (f < 1) return *this;                         \
    k.make;                                          \
    return downsampleWithKernel(src, k);             \
  }                                                  \
  matrix& matrix::up(const matrix& src) {            \
    matrix k;                                        \
    int f = factorOf(m, src.m);                      \
    if (f < 1) return *this;                         \
    k.make;                                          \
    return upsampleWithKernel(src, k);               \
  }

// At factor 2 the kernels grow from 8 taps for downLanczos2 to 60 for downLanczos15, while the
// cubic has 8 and the triangle 4.
VIQ_OPERATOR_PAIR(downLanczos2, upLanczos2, makeLanczosKernel(2, f))
VIQ_OPERATOR_PAIR(downLanczos3, upLanczos3, makeLanczosKernel(3, f))
VIQ_OPERATOR_PAIR(downLanczos4, upLanczos4, makeLanczosKernel(4, f))
VIQ_OPERATOR_PAIR(downLanczos5, upLanczos5, makeLanczosKernel(5, f))
VIQ_OPERATOR_PAIR(downLanczos15, upLanczos15, makeLanczosKernel(15, f))
VIQ_OPERATOR_PAIR(downCubic, upCubic, makeCubicKernel(bicubicParameter, f))
VIQ_OPERATOR_PAIR(downLinear, upLinear, makeTriangleKernel(f))

#undef VIQ_OPERATOR_PAIR

// ---- Two-dimensional adjoint ------------------------------------------------------------------------------

matrix& matrix::applyOperatorAdjoint(const matrix& src) {
  // Without an operator the plane keeps both its size and its content. Otherwise it is cleared
  // before src is read, so src must be another matrix.
  if (!callbackOperator) return *this;
  dim(src.m, src.n);
  zero();
  return addKernelAdjoint(*callbackOperator, src);
}

// Adds to the plane the transpose of a mirrored correlation with the kernel: sample (j, i) of src
// goes, weighted, to each position that the correlation would read for that output. An even side
// has its extra tap on the low side: 4 taps reach from -2 to 1.
matrix& matrix::addKernelAdjoint(const matrix& kernel, const matrix& src) {
  if (mn == 0) return *this;
  const int kw = kernel.m, kh = kernel.n;
  for (int i = 0; i < src.n; i++)
    for (int k = 0; k < kh; k++) {
      float* out = z[MirrorIndex(i - kh / 2 + k, n)];
      for (int l = 0; l < kw; l++) {
        double w = kernel.z[k][l];
        if (w != 0) addShifted(out, m, src.z[i], src.m, l - kw / 2, w);
      }
    }
  return *this;
}

// ---- 1-D filters ----------------------------------------------------------------------------------------------

matrix& matrix::correlateColumns(const matrix& kernel, const matrix& src) {
  // Output rows need source rows on both sides of them, so filtering in place would read rows
  // already overwritten. The copy is a different object, so the recursion goes one level deep.
  if (this == &src) {
    matrix copy(src);
    return correlateColumns(kernel, copy);
  }
  dim(src.m, src.n);
  // The kernel is applied unflipped with tap h on the output sample. For 5 taps h = 2 and row r
  // reads r - 2 to r + 2; for 4 taps h = 1 and it reads r - 1 to r + 2.
  const int taps = kernel.mn, h = (taps - 1) / 2;
  // Output rows are independent: chunks of them run on all threads, each with its own sums.
  ParallelRows(0, n, static_cast<double>(m) * std::max(1, taps), [&](long r0, long r1) {
    std::vector<double> acc;
    for (long r = r0; r < r1; r++) weightedRows(z[r], src, static_cast<int>(r) - h, kernel.x, taps, acc);
  });
  return *this;
}

matrix& matrix::correlateRows(const matrix& kernel, const matrix& src) {
  if (this == &src) {
    matrix copy(src);
    return correlateRows(kernel, copy);
  }
  dim(src.m, src.n);
  const int taps = kernel.mn, h = (taps - 1) / 2;
  // The test is of the row length only; correlateColumns has none and folds a taller kernel back
  // through MirrorIndex.
  if (taps > src.m) {
    // No whole kernel fits a row: the plane is left zeroed rather than unwritten.
    zero();
    return *this;
  }
  ParallelRows(0, n, static_cast<double>(m) * std::max(1, taps), [&](long y0, long y1) {
    for (long y = y0; y < y1; y++) correlateLine(z[y], m, src.z[y], src.m, kernel.x, taps, 1, h);
  });
  return *this;
}

// Transpose of correlateColumns, added to what the plane holds: row q goes to the rows q - h + t
// that it was read from, with the same weights. The plane's size is not changed, and a kernel
// longer than either side adds nothing.
matrix& matrix::addConvolveColumns(const matrix& kernel, const matrix& src) {
  const int taps = kernel.mn, h = (taps - 1) / 2;
  if (taps > m || taps > n) return *this;
  for (int q = 0; q < src.n; q++)
    for (int t = 0; t < taps; t++) {
      float w = kernel.x[t];
      if (w == 0) continue;
      float* out = z[MirrorIndex(q - h + t, n)];
      const float* in = src.z[q];
      for (int x = 0; x < std::min(m, src.m); x++) out[x] += w * in[x];
    }
  return *this;
}

// The same for correlateRows, one tap at a time: a kernel of 3 taps adds the row shifted by -1, 0
// and 1, with the ends folded back by addShifted.
matrix& matrix::addConvolveRows(const matrix& kernel, const matrix& src) {
  const int taps = kernel.mn, h = (taps - 1) / 2;
  if (taps > m || taps > n) return *this;
  for (int y = 0; y < std::min(n, src.n); y++)
    for (int t = 0; t < taps; t++)
      if (kernel.x[t] != 0) addShifted(z[y], m, src.z[y], src.m, t - h, kernel.x[t]);
  return *this;
}

// ---- Laplacian of Gaussian -------------------------------------------------------------------------------------

namespace {

// About six sigma, rounded, at least 3 and made odd so that there is a centre tap: sigma 1 gives
// 7, sigma 2 gives 13 and sigma 0.4 gives 3. The clamp comes before the cast because converting a
// double outside the range of int is undefined.
int logLength(float sigma) {
  int l = static_cast<int>(std::clamp(6.0 * sigma + 0.5, 0.0, 1e6));
  if (l < 3) l = 3;
  if (l % 2 == 0) l++;
  return l;
}

// Builds the two-dimensional kernel that equals the two separable filterings of
// laplacianOfGaussian added together. g and d2 must have the same length.
void outerSum(matrix& log2d, const matrix& g, const matrix& d2) {
  int l = g.mn;
  log2d.dim(l, l);
  for (int r = 0; r < l; r++)
    for (int s = 0; s < l; s++) log2d.z[r][s] = d2.x[r] * g.x[s] + g.x[r] * d2.x[s];
}

}  // namespace

void MakeLoGKernels(float sigma, matrix& g, matrix& d2, bool zeroMean, matrix& log2d) {
  int l = logLength(sigma);
  g.dim(l, 1);
  d2.dim(l, 1);
  for (int i = 0; i < l; i++) {
    // With u the distance in sigmas, d2 is half of (1 - u*u) * exp(-u*u/2), the negated second
    // derivative up to scale. It is 0.5 at the centre, 0 at one sigma and negative beyond, so a
    // bright spot gives a positive response. sigma must be above 0.
    double u = (i - l / 2) / static_cast<double>(sigma), c = -u * u / 2;
    g.x[i] = static_cast<float>(std::exp(c));
    d2.x[i] = static_cast<float>(std::exp(c) * (c + 0.5));
  }
  NormaliseToUnitSum(g);
  outerSum(log2d, g, d2);
  if (zeroMean) {
    double s = log2d.sum();
    // As g sums to 1, the sum s of the square kernel is twice the sum of d2, hence the 0.5. If d2
    // sums to 0.14 over 7 taps, s is 0.28 and each tap loses 0.02, which brings both sums to 0 up
    // to rounding. The square kernel is then rebuilt from the changed d2.
    float d = static_cast<float>(s / l * 0.5);
    for (int i = 0; i < l; i++) d2.x[i] -= d;
    outerSum(log2d, g, d2);
  }
  // Scales the square kernel so that its absolute values sum to 1. Each of its terms holds one
  // factor from d2 and one from g, so d2 alone is scaled with it; scaling g as well would apply
  // the factor twice.
  double a = 0;
  for (int i = 0; i < log2d.mn; i++) a += std::fabs(log2d.x[i]);
  if (a > 0) {
    float f = static_cast<float>(1 / a);
    log2d.scale(f);
    d2.scale(f);
  }
}

matrix& matrix::laplacianOfGaussian(float sigma, const matrix& src, float gain, bool zeroMean) {
  matrix g, d2, log2d;
  MakeLoGKernels(sigma, g, d2, zeroMean, log2d);
  if (gain != 1) {
    // Here both factors are scaled, so each takes the square root: a gain of 4 doubles g and d2.
    // The gain must not be negative.
    float s = std::sqrt(gain);
    g.scale(s);
    d2.scale(s);
  }
  // Both column passes read src before this plane (which may be src) is written.
  matrix alongY, smoothY;
  alongY.correlateColumns(d2, src);
  smoothY.correlateColumns(g, src);
  // The order matters: correlateRows sizes and overwrites this plane, and addCorrelateRows then
  // adds the second half of the sum to it.
  correlateRows(g, alongY);
  return addCorrelateRows(d2, smoothY);
}

// Filters just the bounding box of the mask and pastes the result back through the mask. Without a
// mask the whole plane is filtered from a copy; an empty mask leaves it as it was.
matrix& matrix::laplacianOfGaussianMasked(float sigma, bitmask* mask) {
  if (!mask) {
    matrix copy(*this);
    return laplacianOfGaussian(sigma, copy, 1, true);
  }
  int count = 0, x0 = 0, y0 = 0, w = 0, h = 0;
  mask->boundingBox(count, x0, y0, w, h);
  if (count == 0) return *this;
  // Half the kernel length is the filter's reach, so with this margin no pixel of the box takes in
  // samples mirrored at the region's own edge. For sigma 1, d = 3 and a box of 10 x 8 is filtered
  // as 16 x 14.
  int d = logLength(sigma) / 2;
  matrix region(w + 2 * d, h + 2 * d), filtered;
  region.cropMirrored(*this, x0 - d, y0 - d);
  filtered.laplacianOfGaussian(sigma, region, 1, true);
  return pasteMasked(x0, y0, filtered, mask, d, d, d, d);
}

matrix& matrix::filterLaplacianOfGaussian(int sigma, bitmask* mask, int) {
  return laplacianOfGaussianMasked(static_cast<float>(sigma), mask);
}

matrix& matrix::markZeroCrossings(bitmask& mask, float threshold) {
  // A mask that already has the right size is not cleared, so new marks join the bits already set
  // in it.
  if (mask.width != m || mask.height != n || mask.words == 0) {
    // A mask of another size cannot take this plane's pixels: it is sized and cleared first.
    mask.dim(m, n);
    mask.clearAll();
  }
  // Diagonal neighbours lie farther apart by the square root of 2, so their difference is reduced
  // by that factor to compare as a slope with the straight ones.
  constexpr double kDiagonal = 0.707106781373095;
  // The outermost pixels lack some neighbours and are never marked; a plane under 3 pixels wide or
  // high gets no marks.
  for (int y = 1; y + 1 < n; y++) {
    const float *lo = z[y - 1], *mid = z[y], *hi = z[y + 1];
    for (int x = 1; x + 1 < m; x++) {
      double o = 0;
      auto pair = [&](float a, float b, double weight) {
        // A crossing needs strictly opposite signs, so a zero on either side does not count. The
        // product is taken in double because that of two tiny floats could underflow to zero.
        // Values 3 and -1 give 4 when straight and about 2.83 on a diagonal, so a threshold of 3
        // passes only the former.
        if (static_cast<double>(a) * b < 0) o = std::max(o, std::fabs(static_cast<double>(a) - b) * weight);
      };
      pair(mid[x - 1], mid[x + 1], 1);
      pair(lo[x], hi[x], 1);
      pair(lo[x - 1], hi[x + 1], kDiagonal);
      pair(lo[x + 1], hi[x - 1], kDiagonal);
      if (o > threshold) mask.set(x, y, true);
    }
  }
  return *this;
}

// The result goes to the mask alone: the filtering is done in a separate plane and this one is not
// changed.
matrix& matrix::zeroCrossingEdges(float sigma, float threshold, bitmask* mask, bool zeroMean) {
  if (!mask) return *this;
  matrix edges;
  edges.laplacianOfGaussian(sigma, *this, 1, zeroMean);
  edges.markZeroCrossings(*mask, threshold);
  return *this;
}

// ---- Sparse resampling ------------------------------------------------------------------------------------------

matrix& matrix::sparseFilter1d(const matrix& src, const matrix& table) {
  // Row i of the table holds the weights of output i, and ip[i] the position of its first input
  // sample, which may lie outside the input. With ip[i] = -1 and 4 weights, the samples read are
  // 1, 0, 1 and 2.
  dim(table.n, 1);
  for (int i = 0; i < table.n; i++) {
    const float* w = table.z[i];
    double acc = 0;
    for (int j = 0; j < table.m; j++) acc += static_cast<double>(w[j]) * src.x[MirrorIndex(table.ip[i] + j, src.mn)];
    x[i] = static_cast<float>(acc);
  }
  return *this;
}

// Transpose of sparseFilter1d: value i is handed back to the samples it was summed from, mirrored
// ones included. It adds to the plane, so results of several tables can be accumulated.
matrix& matrix::sparseFilter1dAdjointAdd(const matrix& xv, const matrix& table) {
  int count = std::min(xv.mn, table.n);
  for (int i = 0; i < count; i++) {
    const float* w = table.z[i];
    for (int j = 0; j < table.m; j++) x[MirrorIndex(table.ip[i] + j, mn)] += xv.x[i] * w[j];
  }
  return *this;
}

matrix& matrix::sparseFilter1dAdjoint(const matrix& xv, const matrix& table) {
  // The length is kept, not set: the table does not tell how long the original input was, so the
  // caller must have sized this vector.
  zero();
  return sparseFilter1dAdjointAdd(xv, table);
}

matrix& matrix::resampleSparse(const matrix& src, const matrix& wx, const matrix& wy) {
  if (this == &src) {
    matrix copy(src);
    return resampleSparse(copy, wx, wy);
  }
  // Rows by wx, then the columns as weighted sums of whole rows; each pass's output rows are
  // independent and run on all threads.
  matrix t(wx.n, src.n);
  ParallelRows(0, src.n, static_cast<double>(wx.n) * std::max(1, wx.m), [&](long y0, long y1) {
    for (long y = y0; y < y1; y++) {
      float* out = t.z[y];
      const float* in = src.z[y];
      for (int i = 0; i < wx.n; i++) {
        const float* w = wx.z[i];
        double acc = 0;
        for (int j = 0; j < wx.m; j++) acc += static_cast<double>(w[j]) * in[MirrorIndex(wx.ip[i] + j, src.m)];
        out[i] = static_cast<float>(acc);
      }
    }
  });
  dim(wx.n, wy.n);
  // With no intermediate samples there are no rows for the column pass to combine, so the sized
  // result is filled with zeros.
  if (t.mn == 0) return zero();
  ParallelRows(0, wy.n, static_cast<double>(t.m) * std::max(1, wy.m), [&](long r0, long r1) {
    std::vector<double> acc;
    for (long r = r0; r < r1; r++) weightedRows(z[r], t, wy.ip[r], wy.z[r], wy.m, acc);
  });
  return *this;
}

// The plane must already have the size of the original input of resampleSparse, since the tables
// give only the output size. src is that output, wx.n x wy.n.
matrix& matrix::resampleSparseAdjoint(const matrix& src, const matrix& wx, const matrix& wy) {
  if (this == &src) {
    matrix copy(src);
    return resampleSparseAdjoint(copy, wx, wy);
  }
  // Rows: the transpose of the wx pass into T (this.m x src.n).
  matrix t(m, src.n);
  t.zero();
  // A strict transpose would undo the columns first, but the two passes act on separate axes, so
  // their order does not change the result beyond rounding.
  for (int y = 0; y < src.n; y++) {
    float* out = t.z[y];
    const float* in = src.z[y];
    for (int i = 0; i < std::min(src.m, wx.n); i++) {
      const float* w = wx.z[i];
      for (int j = 0; j < wx.m; j++) out[MirrorIndex(wx.ip[i] + j, m)] += in[i] * w[j];
    }
  }
  // Columns: the transpose of the wy pass, whole rows at a time.
  zero();
  if (mn == 0) return *this;
  for (int r = 0; r < std::min(t.n, wy.n); r++)
    for (int j = 0; j < wy.m; j++) {
      float w = wy.z[r][j];
      if (w == 0) continue;
      float* out = z[MirrorIndex(wy.ip[r] + j, n)];
      const float* in = t.z[r];
      for (int c = 0; c < m; c++) out[c] += in[c] * w;
    }
  return *this;
}

// ---- Small routines of masks and vector arrays ------------------------------------------------------------------

bitmask& bitmask::setAt(int i, bool on) {
  // Bit i sits in word i / 32 at position i % 32: index 37 is bit 5 of word 1. The index is not
  // checked against the mask's size.
  std::uint32_t bit = 1u << (i & 31);
  if (on)
    bits[i >> 5] |= bit;
  else
    bits[i >> 5] &= ~bit;
  return *this;
}

// Counts the set bits first so that out is sized once, then lists their indices in ascending
// order. A mask with no bits set empties out, but one of no pixels leaves it untouched.
bitmask& bitmask::setIndices(intvector& out) {
  if (count == 0) return *this;
  int total = 0;
  for (int i = 0; i < count; i++) total += (bits[i >> 5] >> (i & 31)) & 1u;
  out.resize(total);
  int k = 0;
  for (int i = 0; i < count && k < total; i++)
    if ((bits[i >> 5] >> (i & 31)) & 1u) out.data[k++] = i;
  return *this;
}

bitmask& bitmask::resample(double sx, double sy, double ox, double oy) {
  if (count == 0 || words == 0) return *this;
  matrix p(width, height);
  // Bit i and sample i are the same pixel, so one index serves both. The copy into p also frees
  // this mask to be resized below.
  for (int i = 0; i < count; i++) p.x[i] = ((bits[i >> 5] >> (i & 31)) & 1u) ? 1.0f : 0.0f;
  matrix wx, wy, out;
  wx.lanczosWeights(3, width, sx, static_cast<float>(ox), true);
  wy.lanczosWeights(3, height, sy, static_cast<float>(oy), true);
  out.resampleSeparable(p, wx, wy, false);
  dim(out.m, out.n);
  if (words == 0) return *this;
  clearAll();
  for (int i = 0; i < out.mn; i++)
    if (out.x[i] > 0.5f) setAt(i, true);
  return *this;
}

intvectorarray& intvectorarray::resize(int k, int n) {
  // Only the first vector's length is looked at, which relies on all of them having the same one.
  // When the shape already fits, the contents are kept; note that the arguments change places in
  // the call below.
  if (n == count && (n == 0 || (items && items[0].count == k))) return *this;
  return allocateSized(n, k);
}
