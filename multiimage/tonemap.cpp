// Tone Map 1 (the luminance compressed against a smooth base of its logarithm, with a redo of
// the last stage from scratch files) and Tone Map 2 (the gradients of the log luminance reshaped
// and integrated back), with the luminance and colour-ratio helpers they share.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "image/colorspace.h"
#include "image/layer.h"
#include "multiimage/tonemap.h"
#include "numeric/containers.h"
#include "numeric/parallel_rows.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/sort.h"

unsigned toneMapRedoFlags = 0;

namespace {

constexpr float kLuminanceEpsilon = 0.0001f;

// The scratch files of Tone Map 1: luminance, smoothed log base, the three colour ratios. They
// are this program's own, kept for the redo while other programs tone-map theirs.
const std::string kLuminanceFile = OwnProgramFileName("blswas.a.mat");
const std::string kBaseFile = OwnProgramFileName("blswas.c.mat");
const std::string kRatioFiles[3] = {OwnProgramFileName("blswas.r.mat"), OwnProgramFileName("blswas.g.mat"),
                                    OwnProgramFileName("blswas.b.mat")};

// Steps 6 and 7 of Tone Map 1: the luminance compressed against exp(log base), the colour put
// back, the stretch to the byte range and the conversion to `space`.
void compressAndRestore(layer& l, matrix& L, matrix& logBase, float contrast, float saturation, float sharpener,
                        int outlierRadius, unsigned space) {
  logBase.apply([](float v) { return std::exp(v); });
  L.compressLuminance(logBase, contrast, sharpener);
  L.restoreColour(l.planes[0], l.planes[1], l.planes[2], saturation);
  l.scaleToByteRange(static_cast<float>(outlierRadius), 0.01f, 0.99f);
  l.toColorSpace(space);
}

// The layer in RGB stretched to 0..255 (radius 0: the extremes of the three planes).
void toStretchedRgb(layer& l) {
  l.toColorSpace(kSpaceRgb | (l.flags & kChannelBits));
  l.scaleToByteRange(0, 0.01f, 0.99f);
}

// The steps of the final stretch: its outlier removal (radius 1 or more) median-filters the
// three planes, one step per row.
float outlierSteps(const layer& l, int outlierRadius) {
  return outlierRadius >= 1 ? 3.0f * static_cast<float>(l.height) : 0.0f;
}

}  // namespace

// ---- Luminance and colour ratios ----------------------------------------------------------------------

matrix& matrix::luminanceAndRatios(matrix& R, matrix& G, matrix& B, float eps) {
  dim(R.m, R.n);
  const int count = std::min({mn, G.mn, B.mn});
  float *r = R.x, *g = G.x, *b = B.x;
  for (int i = 0; i < count; i++) {
    const float L = eps + 0.299f * r[i] + 0.587f * g[i] + 0.114f * b[i];
    x[i] = L;
    r[i] /= L;
    g[i] /= L;
    b[i] /= L;
  }
  return *this;
}

const matrix& matrix::restoreColour(matrix& R, matrix& G, matrix& B, double s) const {
  for (matrix* P : {&R, &G, &B}) {
    const int count = std::min(mn, P->mn);
    float* p = P->x;
    if (s == 1) {
      for (int i = 0; i < count; i++) p[i] *= x[i];
    } else {
      // A ratio a hair below 0 (rounding after a stretch) keeps its sign instead of becoming no
      // number under a fractional power.
      for (int i = 0; i < count; i++) {
        const double r = p[i];
        const double f = r < 0 ? -std::pow(-r, s) : std::pow(r, s);
        p[i] = static_cast<float>(x[i] * f);
      }
    }
  }
  return *this;
}

matrix& matrix::compressLuminance(const matrix& base, float contrast, float sharpener) {
  const int count = std::min(mn, base.mn);
  const float* Bs = base.x;
  // The detail term sharpener * Bs * ln(Bs / L).
  auto detail = [&](int i) { return sharpener != 0 ? sharpener * Bs[i] * std::log(Bs[i] / x[i]) : 0.0f; };
  if (contrast == 0) {
    for (int i = 0; i < count; i++) x[i] -= detail(i);
    return *this;
  }
  const float d = static_cast<float>(contrast * (mn ? sum() / mn : 0.0));
  float largest = -1;
  for (int i = 0; i < count; i++) {
    x[i] = x[i] / (x[i] + d + detail(i));
    largest = std::max(largest, x[i]);
  }
  if (largest != 0) scale(255 / largest);
  return *this;
}

// ---- Gradients ---------------------------------------------------------------------------------------------

matrix& matrix::magnitude(const matrix& a, const matrix& b) {
  dim(a.m, a.n);
  const int count = std::min(mn, b.mn);
  for (int i = 0; i < count; i++) x[i] = std::sqrt(a.x[i] * a.x[i] + b.x[i] * b.x[i]);
  return *this;
}

void ScaleGradientsToMagnitude(const matrix& oldMagnitude, const matrix& newMagnitude, matrix& gx, matrix& gy) {
  const int count = std::min({oldMagnitude.mn, newMagnitude.mn, gx.mn, gy.mn});
  for (int i = 0; i < count; i++) {
    const float r = oldMagnitude.x[i];
    if (r > 0) {
      const float f = newMagnitude.x[i] / r;
      gx.x[i] *= f;
      gy.x[i] *= f;
    }
  }
}

matrix& matrix::equalizeRanks() {
  const int count = mn;
  if (count == 0) return *this;
  // The magnitudes in ascending order with their positions (a run of equal magnitudes takes one
  // rank, so the order within it does not matter), sorted on all threads.
  std::unique_ptr<float[]> magnitude(new float[static_cast<std::size_t>(count)]);
  ParallelRows(0, count, 1, [&](long b, long e) {
    for (long i = b; i < e; i++) magnitude[static_cast<std::size_t>(i)] = std::fabs(x[i]);
  });
  std::unique_ptr<std::uint64_t[]> pairs(new std::uint64_t[static_cast<std::size_t>(count)]);
  {
    std::unique_ptr<std::uint64_t[]> work(new std::uint64_t[static_cast<std::size_t>(count)]);
    SortNonNegativeKeysWithIndex(magnitude.get(), count, pairs.get(), work.get());
  }
  auto key = [&](int p) {
    const std::uint32_t bits = static_cast<std::uint32_t>(pairs[static_cast<std::size_t>(p)] >> 32);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  };
  auto position = [&](int p) { return static_cast<std::uint32_t>(pairs[static_cast<std::size_t>(p)]); };
  // A single value has no rank range; it takes 0.
  const float last = static_cast<float>(std::max(count - 1, 1));
  // Chunks of sorted places on all threads; a chunk finds the runs that its places belong to
  // (reaching into its neighbours' places) and writes its own places only. Each element is
  // written once, so its sign is still its own when it is read.
  ParallelRows(0, count, 8, [&](long p0, long p1) {
    int first = static_cast<int>(p0);
    while (first > 0 && key(first - 1) == key(static_cast<int>(p0))) first--;
    for (int p = static_cast<int>(p0); p < p1;) {
      int end = p;
      while (end + 1 < count && key(end + 1) == key(first)) end++;
      const float rank = static_cast<float>((first + end) / 2) / last;
      for (int q = p; q <= end && q < p1; q++) {
        const std::uint32_t i = position(q);
        x[i] = x[i] < 0 ? -rank : rank;
      }
      p = end + 1;
      first = p;
    }
  });
  return *this;
}

// ---- Tone Map 1 -------------------------------------------------------------------------------------------

layer& layer::toneMap1(float contrast, float saturation, float sharpener, int hysteresisIterations,
                       float hysteresisTolerance, int haloIterations, int farbmanIterations1, int farbmanIterations2,
                       float lambda, float alpha, float epsilon, int outlierRadius) {
  if (count == 0 || channels < 3) return *this;
  StartProgress(static_cast<float>(std::max(farbmanIterations1, 0) +
                                   std::max(hysteresisIterations, 0) * std::max(haloIterations, 0) +
                                   std::max(farbmanIterations2, 0)) +
                outlierSteps(*this, outlierRadius));
  const unsigned space = flags;
  // The picture as it came, put back when the redo files cannot be written, so that a program
  // folder without room or rights leaves the image whole.
  matrix original[4];
  for (int c = 0; c < channels; c++) original[c] = planes[c];
  toStretchedRgb(*this);
  matrix L;
  L.luminanceAndRatios(planes[0], planes[1], planes[2], kLuminanceEpsilon);
  matrix base(L);
  base.apply([](float v) { return std::log(v); });
  base.hysteresisBase(hysteresisIterations, hysteresisTolerance, haloIterations);
  base.farbmanSmooth(farbmanIterations1, farbmanIterations2, lambda, alpha, epsilon, false, false, false);
  try {
    L.writeMat(kLuminanceFile);
    base.writeMat(kBaseFile);
    for (int c = 0; c < 3; c++) planes[c].writeMat(kRatioFiles[c]);
  } catch (...) {
    for (int c = 0; c < channels; c++) planes[c].swapWith(original[c]);
    setColorSpace(space);
    syncViews();
    throw;
  }
  toneMapRedoFlags = space;
  compressAndRestore(*this, L, base, contrast, saturation, sharpener, outlierRadius, space);
  return *this;
}

layer& layer::toneMapRedo(float contrast, float saturation, float sharpener, int outlierRadius) {
  if (toneMapRedoFlags == 0) return *this;
  // Every file is read before the layer changes, so that a missing one leaves it as it was.
  matrix L, base, ratio[3];
  L.readMat(kLuminanceFile);
  base.readMat(kBaseFile);
  for (int c = 0; c < 3; c++) ratio[c].readMat(kRatioFiles[c]);
  for (const matrix* p : {&L, &ratio[0], &ratio[1], &ratio[2]})
    if (p->m != base.m || p->n != base.n) throw kProblemOpeningFile;
  if (base.mn == 0) throw kProblemOpeningFile;
  reformat(base.m, base.n, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) planes[c].swapWith(ratio[c]);
  syncViews();
  if (const float steps = outlierSteps(*this, outlierRadius); steps > 0) StartProgress(steps);
  compressAndRestore(*this, L, base, contrast, saturation, sharpener, outlierRadius, toneMapRedoFlags);
  return *this;
}

// ---- Tone Map 2 -------------------------------------------------------------------------------------------

layer& layer::toneMap2(int iterations, int secondaryIterations, float saturation, bool equalize, int preset, float p,
                       bool diagonal, bool magnitudes, int outlierRadius) {
  if (count == 0 || channels < 3) return *this;
  const ToneCurve fn = ToneCurveFunction(preset, false);
  const unsigned space = flags;
  toStretchedRgb(*this);
  matrix Lg;
  Lg.luminanceAndRatios(planes[0], planes[1], planes[2], kLuminanceEpsilon);
  // The logarithms on all threads: each value's own.
  ParallelRows(0, Lg.mn, 16, [&](long b, long e) {
    for (long i = b; i < e; i++) Lg.x[i] = std::log(Lg.x[i]);
  });
  if (magnitudes) diagonal = true;
  matrixarray pyramid, gx, gy;
  Lg.gradientPyramids(pyramid, gx, gy, 4, diagonal);
  pyramid.clear();
  matrix r, q;
  for (int k = 0; k < gx.count; k++) {
    matrix &x = gx[k], &y = gy[k];
    if (magnitudes) {
      r.magnitude(x, y);
      q.dim(r.m, r.n);
      q.copyData(r);
      if (equalize) q.equalizeRanks();
      if (fn) {
        const float u = q.maxAbs();
        q.applyCurve(fn, p, -u, u, nullptr);
      }
      ScaleGradientsToMagnitude(r, q, x, y);
    } else {
      if (equalize) {
        x.equalizeRanks();
        y.equalizeRanks();
      }
      if (fn) {
        for (matrix* g : {&x, &y}) {
          const float u = g->maxAbs();
          g->applyCurve(fn, p, -u, u, nullptr);
        }
      }
    }
  }
  const float mid = std::log(127.5f);
  Lg.fill(mid);
  StartProgress(static_cast<float>(std::max(iterations, 0) + std::max(secondaryIterations, 0) * (gx.count - 1)) +
                outlierSteps(*this, outlierRadius));
  Lg.integrateGradientPyramidsCoarseToFine(iterations, secondaryIterations, gx, gy, diagonal);
  gx.clear();
  gy.clear();

  // Anchored so that the median maps to ln 127.5 and the maximum to ln 255, then exponentiated
  // and stretched so that the minimum maps to 0 while 255 stays. A flat result has no anchor and
  // stays at 127.5.
  float v = -1e16f;
  for (int i = 0; i < Lg.mn; i++) v = std::max(v, Lg.x[i]);
  matrix sorted(Lg);
  const float A = sorted.median();
  sorted.clear();
  if (v > A) {
    const float ln2 = std::log(2.0f);
    const float a = ln2 / (v - A), b = mid - ln2 * A / (v - A);
    Lg.linearMapNoMask(a, b);
    Lg.apply([](float t) { return std::exp(t); });
    const float E = static_cast<float>(Lg.minimum());
    Lg.linearMapNoMask(255 / (255 - E), -255 * E / (255 - E));
  } else {
    Lg.fill(127.5f);
  }
  Lg.restoreColour(planes[0], planes[1], planes[2], saturation);
  scaleToByteRange(static_cast<float>(outlierRadius), 0.01f, 0.99f);
  toColorSpace(space);
  return *this;
}
