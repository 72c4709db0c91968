// Pseudo-LAD enlargement of a layer: the reduction operator pairs (with the Gaussian pair), the
// edge mask, the layer method that parks its planes in scratch files while each is enlarged and
// refined, and the strip path for 24-bit bitmaps.

#include <algorithm>
#include <cmath>
#include <string>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/resample.h"
#include "numeric/resample_kernels.h"
#include "resize/pseudolad.h"
#include "resize/strips.h"

// ---- Reduction operator pairs -------------------------------------------------------------------

namespace {

float gaussianSigma = 0.7f;

struct OperatorPair {
  matrix::PlaneOperator down = nullptr;
  matrix::PlaneOperator up = nullptr;
};

template <matrix& (matrix::*Down)(const matrix&), matrix& (matrix::*Up)(const matrix&)>
constexpr OperatorPair pairOf() {
  return {PlaneOperatorOf<Down>, PlaneOperatorOf<Up>};
}

// The Gaussian sigma of a code, or 0 for a code that is not a Gaussian one.
float gaussianSigmaOf(int code) {
  if (code <= -11 && code >= -20) return static_cast<float>(-code - 10) * 0.1f;
  if (code == -21) return 0.25f;
  if (code == -22) return 0.35f;
  if (code <= -31 && code >= -35) return 1 + static_cast<float>(-code - 30) * 0.1f;
  return 0;
}

// The pair of a code; choosing a cubic or Gaussian pair sets its program-wide parameter.
OperatorPair choosePair(int code) {
  static constexpr float kCubic[] = {-0.5f, -1.0f, 0.0f, -1.5f, -2.0f};
  switch (code) {
    case 0: return pairOf<&matrix::boxDownsample, &matrix::boxUpsample>();
    case 1: return pairOf<&matrix::downLinear, &matrix::upLinear>();
    case 2: return pairOf<&matrix::downLanczos2, &matrix::upLanczos2>();
    case 3: return pairOf<&matrix::downLanczos3, &matrix::upLanczos3>();
    case 4: return pairOf<&matrix::downLanczos4, &matrix::upLanczos4>();
    case 5: return pairOf<&matrix::downLanczos5, &matrix::upLanczos5>();
    case 15: return pairOf<&matrix::downLanczos15, &matrix::upLanczos15>();
    default: break;
  }
  if (code <= -1 && code >= -5) {
    SetBicubicParameter(kCubic[-code - 1]);
    return pairOf<&matrix::downCubic, &matrix::upCubic>();
  }
  if (float s = gaussianSigmaOf(code); s > 0) {
    SetPseudoLadSigma(s);
    return pairOf<&matrix::gaussianReduce, &matrix::gaussianReduceAdjoint>();
  }
  return {};
}

}  // namespace

matrix::PlaneOperator PseudoLadDownFilter(int code) { return choosePair(code).down; }
matrix::PlaneOperator PseudoLadUpFilter(int code) { return choosePair(code).up; }
void SetPseudoLadSigma(float sigma) { gaussianSigma = sigma; }
float PseudoLadSigma() { return gaussianSigma; }

matrix& matrix::makeGaussianReductionKernel(float sigma, int f) {
  f = std::max(f, 1);
  int count = static_cast<int>(std::clamp(6.0 * sigma * f + 0.5, 4.0, 1e6));
  if ((count - f) % 2 != 0) count++;
  dim(count, 1);
  for (int i = 0; i < count; i++) {
    // A sigma that is not above 0 has no density: equal taps stand in for it.
    x[i] = sigma > 0 ? static_cast<float>(Gaussian((i - (count - 1) * 0.5) / f, sigma)) : 1.0f;
  }
  NormaliseToUnitSum(*this);
  return *this;
}

matrix& matrix::gaussianReduce(const matrix& source) {
  if (m < 1 || source.m < m) return *this;
  matrix kernel;
  kernel.makeGaussianReductionKernel(gaussianSigma, source.m / m);
  return downsampleWithKernel(source, kernel);
}

matrix& matrix::gaussianReduceAdjoint(const matrix& source) {
  if (source.m < 1 || m < source.m) return *this;
  matrix kernel;
  kernel.makeGaussianReductionKernel(gaussianSigma, m / source.m);
  return upsampleWithKernel(source, kernel);
}

// ---- Edge mask ----------------------------------------------------------------------------------

bitmask& bitmask::markEdges(const matrix& P, float threshold) {
  if (count == 0) {
    dim(P.m, P.n);
    clearAll();
  }
  if (words == 0) return *this;
  const float third = 1.0f / 3.0f, t2 = threshold * threshold;
  const int w = std::min(P.m, width), h = std::min(P.n, height);
  for (int y = 1; y + 1 < h; y++) {
    const float* a = P.z[y - 1];
    const float* b = P.z[y];
    const float* c = P.z[y + 1];
    for (int i = 1; i + 1 < w; i++) {
      const float gx = ((a[i + 1] + b[i + 1] + c[i + 1]) - (a[i - 1] + b[i - 1] + c[i - 1])) * third;
      const float gy = ((c[i - 1] + c[i] + c[i + 1]) - (a[i - 1] + a[i] + a[i + 1])) * third;
      const float gd = ((b[i + 1] + c[i] + c[i + 1]) - (a[i - 1] + a[i] + b[i - 1])) * third;
      const float ge = ((a[i] + a[i + 1] + b[i + 1]) - (b[i - 1] + c[i - 1] + c[i])) * third;
      if (gx * gx + gy * gy >= t2 || gd * gd + ge * ge >= t2) set(i, y, true);
    }
  }
  return *this;
}

// ---- Enlargement of a layer ---------------------------------------------------------------------

namespace {

bool validEnlargement(int f, int reduction) { return f >= 2 && f <= 10 && PseudoLadDownFilter(reduction); }

}  // namespace

unsigned PseudoLadWorkingSpace(int shortcut) {
  switch (shortcut) {
    case 1: return kSpaceYcbcr;
    case 2: return kSpaceYcbcr2;
    case 3: return kSpaceYcbcrx;
    case 4: return kSpaceRgbx;
    case 5: return kSpaceRgb;
    default: return 0;
  }
}

layer& layer::enlargePseudoLad(int f, int reduction, float lambdaS, float lambdaE, float Tmin, float Tmax,
                               float unused1, float unused2, float unused3, float unused4, float pMin,
                               float pMax, int N, int K, float sigma, float c, int shortcut, int mode,
                               bool showEdgeMask, float edgeThreshold) {
  // A factor outside 2 to 10 or a reduction code without an operator pair is refused before
  // anything changes.
  if (!validEnlargement(f, reduction) || count == 0 || channels < 3) return *this;
  const matrix::PlaneOperator A = PseudoLadDownFilter(reduction), At = PseudoLadUpFilter(reduction);
  mask.release();
  const unsigned remembered = flags, enabled = flags & kChannelBits;
  const bool alpha = channels == 4 && SpaceOf(flags) == kSpaceRgba;
  if (alpha) {
    planes[3].writeNumberedMat("qtemp", 0, "mat");
    toColorSpace(kSpaceRgb | enabled);
  }
  if (shortcut < 0 || shortcut > 5) shortcut = 0;
  dmatrix basis;
  if (shortcut != 0) toColorSpace(PseudoLadWorkingSpace(shortcut) | enabled);
  if (shortcut == 5) {
    basis.pcaColorBasis(planes[0], planes[1], planes[2]);
    layer copy(*this);
    colorTransform(copy, basis, false);
  }
  for (int k = 0; k < 3; k++) {
    planes[k].writeNumberedMat("temp", k, "mat");
    views[k].detach();
    planes[k].clear();
  }

  // The initial enlargements, one plane in memory at a time, and the edge mask of mode 3.
  auto enlarge = [&](const char* prefix, int from, int to) {
    matrix y, X;
    y.readNumberedMat(prefix, from, "mat", false);
    X.enlargeVia2x(y, f, 5);
    y.clear();
    X.writeNumberedMat(prefix, to, "mat");
    if (mode == 3) mask.markEdges(X, edgeThreshold);
  };
  for (int k = 0; k < 3; k++) enlarge("temp", k, k + 3);
  if (alpha) enlarge("qtemp", 0, 1);
  mask.grow(f / 2);

  auto refine = [&](const char* prefix, int from, int to) {
    matrix y, X;
    y.readNumberedMat(prefix, from, "mat", true);
    X.readNumberedMat(prefix, to, "mat", false);
    X.pseudoLadIterate(mask, y, f, lambdaS, lambdaE, Tmin, Tmax, unused1, unused2, unused3, unused4, pMin,
                       pMax, sigma, c, N, K, mode, A, At);
    X.writeNumberedMat(prefix, to, "mat");
  };
  refine("temp", 0, 3);
  if (shortcut == 0 || shortcut == 4) {
    refine("temp", 1, 4);
    refine("temp", 2, 5);
  }
  if (alpha) refine("qtemp", 0, 1);
  if (!showEdgeMask) mask.release();

  for (int k = 0; k < 3; k++) planes[k].readNumberedMat("temp", k + 3, "mat", true);
  syncViews();
  if (shortcut == 5) {
    layer copy(*this);
    colorTransform(copy, basis, true);
  }
  toColorSpace(remembered);
  setColorSpace(remembered);
  if (alpha) {
    planes[3].readNumberedMat("qtemp", 1, "mat", true);
    syncViews();
  }
  // The fourth plane of another four-channel space is not refined; where no conversion has
  // rebuilt it from the other three, it takes the initial enlargement, so that every plane has
  // the layer's size.
  if (channels == 4 && planes[3].mn != count) {
    matrix fourth;
    fourth.enlargeVia2x(planes[3], f, 5);
    planes[3].swapWith(fourth);
    syncViews();
  }
  return *this;
}

// ---- Strips of a 24-bit bitmap ------------------------------------------------------------------

bitmap24& bitmap24::enlargePseudoLadInStrips(const bitmap24& source, int f, int reduction, float lambdaS,
                                             float lambdaE, float Tmin, float Tmax, float unused1,
                                             float unused2, float unused3, float unused4, float pMin,
                                             float pMax, int N, int K, float sigma, float c, int shortcut,
                                             int mode, bool showEdgeMask, float edgeThreshold,
                                             int stripHeight, unsigned spaceCode) {
  if (!validEnlargement(f, reduction)) return *this;
  // 20 source rows of context above and below every strip.
  constexpr int kMargin = 20;
  ProcessInStrips(*this, source, stripHeight, kMargin, f, spaceCode, [&](layer& strip) {
    strip.enlargePseudoLad(f, reduction, lambdaS, lambdaE, Tmin, Tmax, unused1, unused2, unused3, unused4,
                           pMin, pMax, N, K, sigma, c, shortcut, mode, showEdgeMask, edgeThreshold);
  });
  return *this;
}
