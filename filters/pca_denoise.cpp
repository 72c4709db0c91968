// PCA noise reduction: patch bases learned from the covariance of a plane's patches (all patches
// and four direction classes), the noise measured as coefficient RMS over a plain rectangle, and
// the patch-wise thresholding of every Laplacian level in the basis of each patch's class.
//
// Patches are handled in doubles in preallocated vectors. The coefficients are formed as sums of
// the basis columns scaled by the patch values and the patches rebuilt as sums of the basis rows
// scaled by the coefficients, so that both inner loops run over contiguous rows.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/layer.h"
#include "numeric/containers.h"
#include "numeric/dmatrix.h"
#include "numeric/dmatrixarray.h"
#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "numeric/progress.h"
#include "numeric/simd.h"

namespace {

constexpr int kClasses = 5;
// Patch rows rebuilt per band before their overlap sums are added.
constexpr int kPatchRowsPerBand = 32;

// The class of a patch of `rows` rows of `cols` values (see dmatrix::directionClass).
int classOfPatch(const double* p, int cols, int rows, double threshold, int type) {
  double d[4] = {0, 0, 0, 0};
  auto measure = [type](double& acc, double a, double b) {
    double e = a - b;
    if (type == 0)
      acc += std::fabs(e);
    else if (type == 1)
      acc += e * e;
    else
      acc = std::max(acc, std::fabs(e));
  };
  for (int i = 0; i < rows; i++) {
    const double* r = p + static_cast<std::ptrdiff_t>(i) * cols;
    const double* u = r + cols;
    for (int j = 0; j + 1 < cols; j++) measure(d[0], r[j], r[j + 1]);
    if (i + 1 < rows) {
      for (int j = 0; j < cols; j++) measure(d[1], r[j], u[j]);
      for (int j = 0; j + 1 < cols; j++) {
        measure(d[2], r[j], u[j + 1]);
        measure(d[3], r[j + 1], u[j]);
      }
    }
  }
  if (type == 0 || type == 1) {
    const double axis = static_cast<double>(rows) * (cols - 1), upright = static_cast<double>(rows - 1) * cols;
    const double diagonal = static_cast<double>(rows - 1) * (cols - 1) * (type == 0 ? 1.414213562 : 2.0);
    if (axis > 0) d[0] /= axis;
    if (upright > 0) d[1] /= upright;
    if (diagonal > 0) {
      d[2] /= diagonal;
      d[3] /= diagonal;
    }
  }
  int idx[4];
  SortIndexByDouble(idx, d, 4);
  if (d[idx[3]] - d[idx[0]] < threshold) return 0;
  return 1 + idx[3];
}

// One class's basis B (rows: basis vectors) with its transpose, for the two products.
struct Basis {
  int n = 0;
  std::vector<double> rows;     // B, row-major
  std::vector<double> columns;  // B transposed, row-major

  void set(const dmatrix& B) {
    n = B.m;
    rows.assign(B.x, B.x + static_cast<std::ptrdiff_t>(n) * n);
    columns.resize(rows.size());
    for (int i = 0; i < n; i++)
      for (int q = 0; q < n; q++)
        columns[static_cast<std::size_t>(q) * n + i] = rows[static_cast<std::size_t>(i) * n + q];
  }
  // c = B v: c[i] summed over q in order.
  void coefficients(const double* v, double* c) const { SumOfScaledRows(columns.data(), n, v, nullptr, n, c); }
  // v = B' c: v[q] summed over i in order, leaving out the coefficients that are 0 (most of them
  // after thresholding; a zero term changes no sum).
  void rebuild(const double* c, double* v) const {
    thread_local std::vector<int> live;
    live.clear();
    for (int i = 0; i < n; i++)
      if (c[i] != 0) live.push_back(i);
    SumOfScaledRows(rows.data(), n, c, live.data(), static_cast<int>(live.size()), v);
  }

 private:
  // out[j] = the sum over the terms t, in their order, of s[t] * M[t * n + j], for j < n; the
  // terms are terms[0 .. count - 1], or 0 .. count - 1 when terms is null. The SIMD form keeps
  // blocks of out in registers across the sum (the same order per element, so the same values)
  // instead of rewriting out once per term.
  static void SumOfScaledRows(const double* M, int n, const double* s, const int* terms, int count, double* out) {
    auto term = [terms](int k) { return terms ? terms[k] : k; };
    int j0 = 0;
#if VIQ_HAVE_SSE2
    if (useSimd) {
      for (; j0 + 8 <= n; j0 += 8) {
        __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < count; k++) {
          const int t = term(k);
          const __m128d st = _mm_set1_pd(s[t]);
          const double* row = M + static_cast<std::ptrdiff_t>(t) * n + j0;
          a0 = _mm_add_pd(a0, _mm_mul_pd(st, _mm_loadu_pd(row)));
          a1 = _mm_add_pd(a1, _mm_mul_pd(st, _mm_loadu_pd(row + 2)));
          a2 = _mm_add_pd(a2, _mm_mul_pd(st, _mm_loadu_pd(row + 4)));
          a3 = _mm_add_pd(a3, _mm_mul_pd(st, _mm_loadu_pd(row + 6)));
        }
        _mm_storeu_pd(out + j0, a0);
        _mm_storeu_pd(out + j0 + 2, a1);
        _mm_storeu_pd(out + j0 + 4, a2);
        _mm_storeu_pd(out + j0 + 6, a3);
      }
    }
#endif
    std::fill(out + j0, out + n, 0.0);
    for (int k = 0; k < count; k++) {
      const int t = term(k);
      const double st = s[t];
      const double* row = M + static_cast<std::ptrdiff_t>(t) * n;
      for (int j = j0; j < n; j++) out[j] += st * row[j];
    }
  }
};

// The side P of the patches of n = P*P values.
int patchSide(int n) {
  int P = static_cast<int>(std::lround(std::sqrt(static_cast<double>(n))));
  return P * P == n ? P : 0;
}

// True when bases holds five n x n matrices.
bool basesOfSize(const dmatrixarray& bases, int n) {
  if (bases.count < kClasses || n <= 0) return false;
  for (int k = 0; k < kClasses; k++)
    if (bases[k].m != n || bases[k].n != n) return false;
  return true;
}

void gatherPatch(const matrix& S, int x, int y, int P, double* v) {
  for (int i = 0; i < P; i++) {
    const float* r = S.z[y + i] + x;
    for (int j = 0; j < P; j++) v[i * P + j] = r[j];
  }
}

double removeMean(double* v, int n) {
  double s = 0;
  for (int q = 0; q < n; q++) s += v[q];
  const double mean = s / n;
  for (int q = 0; q < n; q++) v[q] -= mean;
  return mean;
}

// The overlap average of patches: each rebuilt patch is added at its position with a 16-bit
// counter per pixel (at most P*P contributions); pixels no patch covers keep the source value.
class OverlapAverage {
 public:
  explicit OverlapAverage(const matrix& source) : source_(source), sum_(static_cast<std::size_t>(source.mn), 0.0),
                                         hits_(static_cast<std::size_t>(source.mn), 0) {}
  // Adds the P values of one patch row at (x, y) .. (x + P - 1, y).
  void addRow(int x, int y, int P, const double* v) {
    std::size_t base = static_cast<std::size_t>(y) * source_.m + x;
    double* s = sum_.data() + base;
    std::uint16_t* h = hits_.data() + base;
    for (int j = 0; j < P; j++) {
      s[j] += v[j];
      h[j]++;
    }
  }
  void writeTo(matrix& out) const {
    out.dim(source_.m, source_.n);
    for (int i = 0; i < out.mn; i++) {
      std::size_t k = static_cast<std::size_t>(i);
      out.x[i] = hits_[k] ? static_cast<float>(sum_[k] / hits_[k]) : source_.x[i];
    }
  }

 private:
  const matrix& source_;
  std::vector<double> sum_;
  std::vector<std::uint16_t> hits_;
};

// The patch length N and side P of five bases that have five per-class vectors of at least N
// values beside them; false when they do not fit together.
bool patchShapeOf(const dmatrixarray& bases, const dmatrixarray& perClass, int& N, int& P) {
  N = bases.count > 0 ? bases[0].m : 0;
  P = patchSide(N);
  if (P == 0 || !basesOfSize(bases, N) || perClass.count < kClasses) return false;
  for (int k = 0; k < kClasses; k++)
    if (perClass[k].mn < N) return false;
  return true;
}

// Every P x P patch of the source (one progress step per patch row) is turned by step(v, c, B)
// into its rebuilt values in place, v holding the patch and c a coefficient vector, B the five
// bases; out = the overlap average of the rebuilt patches.
//
// The patches are independent: a band of patch rows is rebuilt on all processor threads into a
// store, and then added into the overlap sums, also on all threads but each output row by one
// thread, in the order of one thread (patch rows down, patches along), so that every sum is
// formed in the same order whatever the number of threads. The calling thread steps the
// progress once per rebuilt patch row; a cancel leaves out unwritten.
template <class Step>
void denoisePatches(const matrix& source, const dmatrixarray& bases, int P, matrix& out, Step step) {
  const int N = P * P;
  Basis B[kClasses];
  for (int k = 0; k < kClasses; k++) B[k].set(bases[k]);
  OverlapAverage average(source);
  const int cols = source.m - P + 1, rows = source.n - P + 1;
  const std::size_t rowValues = static_cast<std::size_t>(std::max(cols, 0)) * static_cast<std::size_t>(N);
  std::vector<double> store(static_cast<std::size_t>(kPatchRowsPerBand) * rowValues);
  long stepped = 0;
  for (int Y0 = 0; Y0 < rows; Y0 += kPatchRowsPerBand) {
    const int Y1 = std::min(rows, Y0 + kPatchRowsPerBand);
    ParallelFor(
        Y0, Y1, 1,
        [&](long first, long last) {
          dmatrix c(N, 1);
          for (long y = first; y < last; y++) {
            double* v = store.data() + static_cast<std::size_t>(y - Y0) * rowValues;
            for (int x0 = 0; x0 < cols; x0++, v += N) {
              gatherPatch(source, x0, static_cast<int>(y), P, v);
              step(v, c, B);
            }
          }
        },
        [&](long done) {
          for (; stepped < Y0 + done; stepped++) StepProgress();
          return true;
        });
    for (; stepped < Y1; stepped++) StepProgress();
    // Output row r takes row r - y of the patches of every stored patch row y that covers it.
    ParallelFor(Y0, Y1 + P - 1, 1, [&](long first, long last) {
      for (long r = first; r < last; r++)
        for (long y = std::max<long>(Y0, r - P + 1); y <= std::min<long>(Y1 - 1, r); y++) {
          const double* v = store.data() + static_cast<std::size_t>(y - Y0) * rowValues +
                            static_cast<std::size_t>(r - y) * static_cast<std::size_t>(P);
          for (int x0 = 0; x0 < cols; x0++, v += N) average.addRow(x0, static_cast<int>(r), P, v);
        }
    });
  }
  average.writeTo(out);
}

// The pyramid levels below the coarsest of a channel of L levels.
int detailLevels(int L) { return std::max(L - 1, 0); }

// The gain of (channel c, level): levels 0 to 3 from the 3 x 4 table, deeper levels 0.
float gainOf(const float* gains, int c, int level) { return level < 4 ? gains[4 * c + level] : 0.0f; }

// Colour handling around both operations: into the colour PCA coordinates or the given colour
// space, and back.
class ColourFrame {
 public:
  ColourFrame(layer& L, unsigned colorSpace, bool colorPca) : L_(L), before_(L.flags), pca_(colorPca) {
    if (pca_ && L.channels >= 3 && L.count > 0) {
      basis_.pcaColorBasis(L.planes[0], L.planes[1], L.planes[2]);
      // colorTransform reads the three values of a pixel before writing them: in place is safe.
      L.colorTransform(L, basis_, false);
    } else if (!pca_ && colorSpace != 0) {
      L.toColorSpace(colorSpace);
    }
  }
  // Not a destructor: a cancel leaves the planes where they are.
  void restore() {
    if (pca_) {
      if (L_.channels >= 3 && L_.count > 0) L_.colorTransform(L_, basis_, true);
    } else {
      L_.toColorSpace(before_);
    }
  }

 private:
  layer& L_;
  unsigned before_;
  bool pca_;
  dmatrix basis_;
};

}  // namespace

// ---- Classes and thresholds -------------------------------------------------------------------------------

int dmatrix::directionClass(double threshold, int type) const { return classOfPatch(x, m, n, threshold, type); }

dmatrix& dmatrix::softThreshold(const dmatrix& T) {
  const int k = std::min(mn, T.mn);
  for (int i = 1; i < k; i++) {
    double a = std::fabs(x[i]) - T.x[i];
    x[i] = a > 0 ? std::copysign(a, x[i]) : 0.0;
  }
  return *this;
}

dmatrix& dmatrix::hardThreshold(const dmatrix& T) {
  const int k = std::min(mn, T.mn);
  for (int i = 1; i < k; i++)
    if (std::fabs(x[i]) < T.x[i]) x[i] = 0;
  return *this;
}

// ---- Learning ---------------------------------------------------------------------------------------------

const matrix& matrix::patchCovariances(int P, dmatrixarray& covariances, int type) const {
  P = std::max(P, 1);
  const int N = P * P;
  covariances.resize(kClasses);
  for (int k = 0; k < kClasses; k++) {
    covariances[k].dim(N, N);
    covariances[k].zero();
  }
  const int cols = m - P + 1, rows = n - P + 1;
  long long counts[kClasses] = {};
  std::vector<double> v(static_cast<std::size_t>(N));
  for (int y = 0; y < rows; y++)
    for (int x0 = 0; x0 < cols; x0++) {
      gatherPatch(*this, x0, y, P, v.data());
      const int c = classOfPatch(v.data(), P, P, 0, type);
      removeMean(v.data(), N);
      // Upper triangle of the class's sum of outer products; the sum over all patches is the
      // sum of the classes, formed at the end.
      double* C = covariances[c].x;
      for (int i = 0; i < N; i++) {
        const double vi = v[static_cast<std::size_t>(i)];
        double* row = C + static_cast<std::ptrdiff_t>(i) * N;
        for (int j = i; j < N; j++) row[j] += vi * v[static_cast<std::size_t>(j)];
      }
      counts[c]++;
    }
  for (int c = 1; c < kClasses; c++) {
    covariances[0].addScaled(1.0, covariances[c]);
    counts[0] += counts[c];
  }
  for (int k = 0; k < kClasses; k++) {
    dmatrix& C = covariances[k];
    for (int i = 0; i < N; i++)
      for (int j = 0; j < i; j++) C.z[i][j] = C.z[j][i];
    if (counts[k] > 0) C.scale(1.0 / static_cast<double>(counts[k]));
  }
  return *this;
}

dmatrixarray& dmatrixarray::eigenBases(const dmatrixarray& covariances, dmatrixarray& eigenvalues) {
  resize(covariances.count);
  eigenvalues.resize(covariances.count);
  for (int k = 0; k < covariances.count; k++) {
    dmatrix work(covariances[k]);
    work.symmetricEigen(eigenvalues[k], items[k], true);
  }
  return *this;
}

const matrix& matrix::pcaCoefficientRms(dmatrixarray& rms, const dmatrixarray& bases) const {
  const int N = bases.count > 0 ? bases[0].m : 0;
  const int P = patchSide(N);
  rms.resize(kClasses);
  for (int k = 0; k < kClasses; k++) {
    rms[k].dim(N, 1);
    rms[k].zero();
  }
  if (P == 0 || !basesOfSize(bases, N)) return *this;
  Basis B[kClasses];
  for (int k = 0; k < kClasses; k++) B[k].set(bases[k]);
  const int cols = m - P + 1, rows = n - P + 1;
  std::vector<double> v(static_cast<std::size_t>(N)), c(static_cast<std::size_t>(N));
  long long count = 0;
  for (int y = 0; y < rows; y++) {
    StepProgress();
    for (int x0 = 0; x0 < cols; x0++) {
      gatherPatch(*this, x0, y, P, v.data());
      removeMean(v.data(), N);
      for (int k = 0; k < kClasses; k++) {
        B[k].coefficients(v.data(), c.data());
        double* s = rms[k].x;
        for (int i = 0; i < N; i++) s[i] += c[static_cast<std::size_t>(i)] * c[static_cast<std::size_t>(i)];
      }
      count++;
    }
  }
  if (count > 0)
    for (int k = 0; k < kClasses; k++) rms[k].apply([count](double s) { return std::sqrt(s / count); });
  return *this;
}

// ---- Denoising a level ------------------------------------------------------------------------------------

matrix& matrix::pcaDenoiseHard(const matrix& source, const dmatrixarray& rms, const dmatrixarray& bases,
                               float multiplier, float gain) {
  if (&source == this) {
    matrix copy(source);
    return pcaDenoiseHard(copy, rms, bases, multiplier, gain);
  }
  int N, P;
  if (!patchShapeOf(bases, rms, N, P)) {
    OverlapAverage(source).writeTo(*this);
    return *this;
  }
  denoisePatches(source, bases, P, *this, [&](double* v, dmatrix& c, const Basis* B) {
    const int k = classOfPatch(v, P, P, 0, 1);
    const double mean = removeMean(v, N);
    B[k].coefficients(v, c.x);
    c.hardThresholdBy(rms[k], multiplier);
    if (gain > 0) c.scale(gain);
    B[k].rebuild(c.x, v);
    for (int q = 0; q < N; q++) v[q] += mean;
  });
  return *this;
}

matrix& matrix::pcaDenoiseLevel(const matrix& source, const dmatrixarray& bases, const dmatrixarray& thresholds,
                                double classThreshold, bool soft, int type, float gain) {
  if (&source == this) {
    matrix copy(source);
    return pcaDenoiseLevel(copy, bases, thresholds, classThreshold, soft, type, gain);
  }
  int N, P;
  if (!patchShapeOf(bases, thresholds, N, P)) {
    OverlapAverage(source).writeTo(*this);
    return *this;
  }
  if (P == 1) {
    dim(source.m, source.n);
    copyData(source);
    const float t = static_cast<float>(thresholds[0].x[0]);
    if (soft)
      softThreshold(t);
    else
      hardThreshold(t);
    if (gain > 0) scale(gain);
    return *this;
  }
  denoisePatches(source, bases, P, *this, [&](double* v, dmatrix& c, const Basis* B) {
    const int k = classOfPatch(v, P, P, classThreshold, type);
    B[k].coefficients(v, c.x);
    if (soft)
      c.softThreshold(thresholds[k]);
    else
      c.hardThreshold(thresholds[k]);
    if (gain > 0) c.scale(gain);
    B[k].rebuild(c.x, v);
  });
  return *this;
}

// ---- The layer operations ---------------------------------------------------------------------------------

layer& layer::createPcaMatrices(int iterations, int x, int y, int width, int height, dmatrixarray2& bases,
                                dmatrixarray3& noise, const float* multipliers, const float* gains,
                                const std::uint8_t* patchSizes, const std::uint8_t* levels, const std::uint8_t* types,
                                unsigned colorSpace, bool colorPca) {
  if (count == 0) return *this;
  iterations = std::max(iterations, 0);
  width = std::max(width, 1);
  height = std::max(height, 1);
  ColourFrame colour(*this, colorSpace, colorPca);
  // The per-channel parameters come in threes.
  const int used = std::min(channels, 3);
  auto enabled = [this](int c) { return (flags & (1u << c)) != 0; };

  // Progress: iterations x the plane's and the selection's rows, halved per level; when that is
  // 0 (learning only), the selection's rows of the coefficient pass.
  double both = 0, selectionOnly = 0;
  for (int c = 0; c < used; c++) {
    if (!enabled(c)) continue;
    for (int L = 0, d = detailLevels(std::max<int>(levels[c], 1)); L < d; L++) {
      both += (static_cast<double>(this->height) + height) / (1 << L);
      selectionOnly += static_cast<double>(height) / (1 << L);
    }
  }
  double total = iterations * both;
  if (total <= 0) total = selectionOnly;
  StartProgress(static_cast<float>(std::max(total, 1.0)));

  if (bases.count != channels) bases.allocate(channels);
  if (noise.count != channels) noise.allocate(channels);
  for (int c = 0; c < used; c++) {
    if (!enabled(c)) continue;
    const int P = std::max<int>(patchSizes[c], 1);
    const int L = std::max<int>(levels[c], 1);
    matrix window(width, height);
    window.cropMirrored(planes[c], x, y);
    matrixarray selectionPyramid, planePyramid;
    selectionPyramid.buildPyramidBinomial(L, window, true);
    planePyramid.buildPyramidBinomial(L, planes[c], true);
    dmatrixarray covariances, eigenvalues;
    planes[c].patchCovariances(P, covariances, types[c]);
    bases[c].eigenBases(covariances, eigenvalues);
    noise[c].allocate(detailLevels(L));
    for (int level = 0; level < detailLevels(L); level++) {
      selectionPyramid[level].pcaCoefficientRms(noise[c][level], bases[c]);
      for (int k = 0; k < iterations; k++) {
        matrix copy(planePyramid[level]);
        planePyramid[level].pcaDenoiseHard(copy, noise[c][level], bases[c], multipliers[c], gainOf(gains, c, level));
      }
    }
    planePyramid.collapseLinear();
    planes[c].extendMirrored(planePyramid[0]);
  }
  colour.restore();
  return *this;
}

layer& layer::pcaNoiseReduction(const dmatrixarray2& bases, const dmatrixarray3& noise, const float* multipliers,
                                const float* gains, const float* classThresholds, const std::uint8_t* soft,
                                const std::uint8_t* types, unsigned colorSpace, bool colorPca) {
  if (bases.count == 0 || noise.count == 0 || count == 0) return *this;
  ColourFrame colour(*this, colorSpace, colorPca);
  const int used = std::min({channels, 3, bases.count, noise.count});
  // A channel takes part when it is enabled and holds bases and RMS vectors of one patch size.
  auto takesPart = [&](int c) {
    if ((flags & (1u << c)) == 0 || bases[c].count < kClasses) return false;
    const int N = bases[c][0].m;
    if (patchSide(N) == 0 || !basesOfSize(bases[c], N)) return false;
    for (int L = 0; L < noise[c].count; L++) {
      if (noise[c][L].count < kClasses) return false;
      for (int k = 0; k < kClasses; k++)
        if (noise[c][L][k].mn < N) return false;
    }
    return true;
  };

  double total = 0;
  for (int c = 0; c < used; c++)
    if (takesPart(c))
      for (int L = 0; L < noise[c].count; L++) total += static_cast<double>(height) / (1 << L);
  StartProgress(static_cast<float>(std::max(total, 1.0)));

  for (int c = 0; c < used; c++) {
    if (!takesPart(c)) continue;
    const int depth = noise[c].count + 1;
    matrixarray pyramid;
    pyramid.buildPyramidBinomial(depth, planes[c], true);
    dmatrixarray thresholds;
    thresholds.resize(kClasses);
    for (int level = 0; level < depth - 1; level++) {
      for (int k = 0; k < kClasses; k++) {
        thresholds[k] = noise[c][level][k];
        thresholds[k].scale(multipliers[c]);
      }
      matrix copy(pyramid[level]);
      pyramid[level].pcaDenoiseLevel(copy, bases[c], thresholds, classThresholds[c], soft[c] != 0, types[c],
                                     gainOf(gains, c, level));
    }
    pyramid.collapseLinear();
    planes[c].extendMirrored(pyramid[0]);
  }
  colour.restore();
  return *this;
}
