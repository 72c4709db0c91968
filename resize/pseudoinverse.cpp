// Pseudo Inverse enlargement: the plane is pre-filtered by the short filter that inverts the
// chain of interpolation and reduction, then interpolated, so that reducing the result with the
// chosen kernel gives back the source; Super Rez iterations sharpen it by edge-stopping
// diffusion and curvature smoothing, each followed by a back-projection onto the source. Also
// the reduction of a layer by the same kernels, and the strip path for 24-bit bitmaps.

#include <algorithm>
#include <cmath>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/linalg.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"
#include "numeric/resample_kernels.h"
#include "resize/enlarge.h"
#include "resize/strips.h"

namespace {

// The coarse samples of the domain on which the filter is solved, and its centre.
constexpr int kFilterDomain = 99;
constexpr int kFilterCentre = 49;
// Filter taps whose pair of magnitudes stays at or below this are trimmed from both ends.
constexpr double kTrimThreshold = 0.00002;

// The Gaussian width of a kernel code -11 to -22.
float gaussianWidth(int code) {
  if (code == -21) return 0.25f;
  if (code == -22) return 0.35f;
  return static_cast<float>(-code - 10) * 0.1f;
}

// The interpolation table of enlargement code c from nIn to nOut samples; false for a code that
// names no kernel.
bool enlargementTable(matrix& t, int c, int nIn, int nOut) {
  static constexpr double kKeys[] = {-0.5, -1, 0, -1.5, -2};
  if (c >= 2 && c <= 64)
    t.lanczosWeightsForSize(c, nIn, nOut, 0);
  else if (c == 0)
    t.boxWeightsForSize(nIn, nOut, 0);
  else if (c == 1)
    t.linearWeightsForSize(nIn, nOut, 0);
  else if (c <= -1 && c >= -5)
    t.cubicWeightsForSize(kKeys[-c - 1], nIn, nOut, 0);
  else if (c <= -11 && c >= -22)
    t.gaussianWeightsForSize(gaussianWidth(c), nIn, nOut, 0, true);
  else
    return false;
  return true;
}

// The edge-stopping function of Super Rez mode 1 ("Low"), 2 ("Medium"), 3 ("High") or 4
// ("Medium Low").
template <int Mode>
double edgeStop(double s) {
  if constexpr (Mode == 1) return 1 / std::pow(s * s + 1, 0.4);
  if constexpr (Mode == 2) return 1 / (s * s + 1);
  if constexpr (Mode == 3) return std::exp(-s * s);
  return 1 / std::sqrt(s * s + 1);
}

// Row i of the curvature smoothing (and the edge-stopping weights) of smoothingPass.
template <int Mode>
void smoothingRow(matrix& x, const matrix& w, matrix& weight, int i, bool diffuse, float p2, float jaggy) {
  constexpr bool stops = Mode >= 1 && Mode <= 4;
  const float* N = w.z[i - 1];
  const float* C = w.z[i];
  const float* S = w.z[i + 1];
  for (int j = 1; j + 1 < x.m; j++) {
    const double v = C[j], vN = N[j], vS = S[j], vW = C[j - 1], vE = C[j + 1];
    const double vNW = N[j - 1], vNE = N[j + 1], vSW = S[j - 1], vSE = S[j + 1];
    if constexpr (stops) {
      if (diffuse) {
        const double axes =
            (vE - v) * (vE - v) + (v - vW) * (v - vW) + (vS - v) * (vS - v) + (v - vN) * (v - vN);
        const double diagonals =
            (vSE - v) * (vSE - v) + (v - vNW) * (v - vNW) + (vNE - v) * (vNE - v) + (v - vSW) * (v - vSW);
        const double gradient = std::sqrt(axes + 0.5 * diagonals);
        // A flat neighbourhood passes fully; a zero gradient scale stops every other one.
        weight.z[i][j] = gradient == 0 ? 1.0f : static_cast<float>(edgeStop<Mode>(gradient / p2));
      }
    }
    if (jaggy != 0) {
      const double A = (vSE - v) * (vSE - v) + (v - vNW) * (v - vNW);
      const double B = (vSW - v) * (vSW - v) + (v - vNE) * (v - vNE);
      const double den = 2 * (A + B);
      if (den > 0.0001) {
        const double curvature = B * (vNW - 2 * v + vSE) + A * (vNE - 2 * v + vSW) -
                                 (vS + vN - vW - vE) * (vSW - vNE) * 0.5 * (vSE - vNW) * 0.5;
        x.z[i][j] = static_cast<float>(x.z[i][j] + jaggy * curvature / den);
      }
    }
  }
}

// Row i of the weighted diffusion of smoothingPass.
void diffusionRow(matrix& x, const matrix& w, const matrix& weight, int i, float p1) {
  for (int j = 1; j + 1 < x.m; j++) {
    const double v = w.z[i][j];
    double flow = 0;
    for (int di = -1; di <= 1; di++) {
      const float* wr = weight.z[i + di] + j;
      const float* vr = w.z[i + di] + j;
      for (int dj = -1; dj <= 1; dj++)
        if (di != 0 || dj != 0) flow += wr[dj] * (vr[dj] - v);
    }
    x.z[i][j] = static_cast<float>(x.z[i][j] + p1 * flow);
  }
}

// One Super Rez smoothing pass over the interior of x, read from w (x before the pass): the
// curvature smoothing with step jaggy, then, for the modes with an edge-stopping function and
// p1 not 0, the diffusion weighted by that function of the local gradient over p2 (weight keeps
// the weights; its border stays 0). Each stage's rows are independent (the diffusion reads the
// weights of the rows around, all made by the stage before): they run on all threads.
template <int Mode>
void smoothingPass(matrix& x, const matrix& w, matrix& weight, float p1, float p2, float jaggy) {
  constexpr bool stops = Mode >= 1 && Mode <= 4;
  const bool diffuse = stops && p1 != 0;
  ParallelRows(1, std::max(1, x.n - 1), 40.0 * x.m, [&](long i0, long i1) {
    for (int i = static_cast<int>(i0); i < i1; i++) smoothingRow<Mode>(x, w, weight, i, diffuse, p2, jaggy);
  });
  if (!diffuse) return;
  ParallelRows(1, std::max(1, x.n - 1), 20.0 * x.m, [&](long i0, long i1) {
    for (int i = static_cast<int>(i0); i < i1; i++) diffusionRow(x, w, weight, i, p1);
  });
}

using SmoothingPass = void (*)(matrix& x, const matrix& w, matrix& weight, float p1, float p2, float jaggy);

SmoothingPass smoothingPassOf(int mode) {
  switch (mode) {
    case 1: return smoothingPass<1>;
    case 2: return smoothingPass<2>;
    case 3: return smoothingPass<3>;
    case 4: return smoothingPass<4>;
    default: return smoothingPass<0>;
  }
}

}  // namespace

// ---- The filter and the interpolation -------------------------------------------------------------

matrix& matrix::upsamplingMatrix(const matrix& kernel, int a, int n_) {
  const int K = kernel.mn, rows = EnlargedSide(n_, a);
  dim(n_, rows);
  zero();
  for (int i = 0; i < n_; i++) {
    const int start = a * i + (a - K) / 2;
    for (int k = 0; k < K; k++)
      if (start + k >= 0 && start + k < rows) z[start + k][i] = kernel.x[k];
  }
  return *this;
}

matrix& matrix::pseudoInverseFilter(int a, int b, int c, float radius, float amount) {
  matrix reduction, enlargement;
  reduction.makeShrinkKernel(a, b, radius, amount);
  enlargement.makeShrinkKernel(a, c, 0, 0);
  matrix R, Q;
  R.upsamplingMatrix(reduction, a, kFilterDomain);
  Q.upsamplingMatrix(enlargement, a, kFilterDomain);
  // g solves (Q'R) g = delta; as a row vector g (R'Q) = delta'.
  matrix RtQ(kFilterDomain, kFilterDomain), delta(kFilterDomain, 1), g;
  RtQ.transposeProduct(Q, R);
  delta.zero();
  delta.x[kFilterCentre] = 1;
  SolveLinear(g, delta, RtQ);
  NormaliseToUnitSum(g);
  int first = 0;
  while (first < kFilterCentre &&
         std::fabs(g.x[first]) + std::fabs(g.x[kFilterDomain - 1 - first]) <= kTrimThreshold)
    first++;
  const int length = kFilterDomain - 2 * first;
  dim(length, 1);
  std::copy(g.x + first, g.x + first + length, x);
  NormaliseToUnitSum(*this);
  return *this;
}

matrix& matrix::prefilterPseudoInverse(int a, int b, int c, matrix& cache, float radius, float amount) {
  if (cache.empty()) cache.pseudoInverseFilter(a, b, c, radius, amount);
  if (cache.mn < m && cache.mn < n) convolveSeparable(cache, cache, *this);
  return *this;
}

matrix& matrix::pseudoInverseEnlarge(const matrix& source, int a, int b, int c, matrix& cache, bool subtract,
                                     float radius, float amount, bool noPrefilter) {
  StepProgress();
  const int W = EnlargedSide(source.m, a), H = EnlargedSide(source.n, a);
  if (m != W || n != H) {
    dim(W, H);
    zero();
  }
  matrix s(source);
  if (!noPrefilter) s.prefilterPseudoInverse(a, b, c, cache, radius, amount);
  matrix wx, wy;
  const bool known = enlargementTable(wx, c, source.m, W) && enlargementTable(wy, c, source.n, H);
  StepProgress();
  if (known) resampleSeparableMirrored(s, wx, wy, subtract);
  StepProgress();
  return *this;
}

matrix& matrix::gaussianWeightsForSize(float width, int nIn, int nOut, float shift, bool normalise) {
  if (nOut < 0) nOut = 0;
  const double q = nOut > 0 ? static_cast<float>(static_cast<double>(nIn) / nOut) : 1.0;
  const int spread = static_cast<int>(std::clamp(6.0 * width, 0.0, 1e6));
  const int taps = q > 1 ? static_cast<int>(std::ceil(std::min(q, 1e6))) * spread : spread + 1;
  dim(taps + 2, nOut);
  if (!ip || ipCount < nOut) allocateIp(nOut);
  return makeWeightTable(Gaussian, width, q, (q - 1) / 2 + q * shift, true, normalise);
}

// ---- Super Rez -----------------------------------------------------------------------------------

matrix& matrix::superRezIterate(const matrix& source, matrix& cache, int a, int b, int c, float p1, float p2,
                                float jaggy, int iters, int mode, float radius, float amount) {
  if (iters <= 0 || mn == 0) return *this;
  const SmoothingPass smooth = smoothingPassOf(mode);
  matrix weight(m, n), w, kernel, residual(source.m, source.n);
  weight.zero();
  kernel.makeShrinkKernel(a, b, radius, amount);
  for (int it = 0; it < iters; it++) {
    StepProgress();
    w = *this;
    smooth(*this, w, weight, p1, p2, jaggy);
    // Back-projection: the reduction of this plane less the source, interpolated and subtracted.
    residual.downsampleWithKernel(*this, kernel);
    residual.subtract(source);
    pseudoInverseEnlarge(residual, a, b, c, cache, true, radius, amount, false);
  }
  return *this;
}

// ---- Layers --------------------------------------------------------------------------------------

layer& layer::enlargePseudoInverse(int a, int b, int c, int shortcut, float radius, float amount,
                                   const superrez& sr) {
  if (count == 0 || channels < 3 || a < 1 || !IsKernelCode(b) || !IsKernelCode(c)) return *this;
  EnlargedSide(width, a);
  EnlargedSide(height, a);
  const workingspace space = EnterWorkingSpace(*this, shortcut, "qtemp10.mat");
  ParkPlanes(*this, "temp", 10, 10);
  // One filter serves every plane of the call.
  matrix cache;
  auto enlarge = [&](const char* prefix, int number, bool refine) {
    matrix source, enlarged;
    source.readNumberedMat(prefix, number, "mat");
    enlarged.pseudoInverseEnlarge(source, a, b, c, cache, false, radius, amount, false);
    if (refine)
      enlarged.superRezIterate(source, cache, a, b, c, sr.p1, sr.p2, sr.jaggy, sr.iters, sr.mode, radius, amount);
    enlarged.writeNumberedMat(prefix, number, "mat");
  };
  const bool everyPlane = shortcut >= 1 && shortcut <= 3;
  enlarge("temp", 10, true);
  enlarge("temp", 20, everyPlane);
  enlarge("temp", 30, everyPlane);
  if (space.alpha) enlarge("qtemp", 10, true);
  UnparkPlanes(*this, "temp", 10, 10);
  LeaveWorkingSpace(*this, space, "qtemp10.mat");
  EnlargeFourthPlane(*this, [&](matrix& out, const matrix& in) {
    out.pseudoInverseEnlarge(in, a, b, c, cache, false, radius, amount, false);
  });
  // The selection enlarged alike: every source pixel becomes the a x a block centred on it.
  if (a > 1 && hasMask()) mask.resample(a, a, 0, 0);
  return *this;
}

layer& layer::shrinkByKernel(int a, int type, float radius, float amount) {
  if (count == 0 || a < 1 || !IsKernelCode(type)) return *this;
  if (width % a != 0 || height % a != 0) {
    ShowMessage("The dimensions of the test image must be exactly divisible by the scale factor");
    return *this;
  }
  matrix kernel;
  kernel.makeShrinkKernel(a, type, radius, amount);
  for (int k = 0; k < channels; k++) {
    matrix reduced(width / a, height / a);
    reduced.downsampleWithKernel(planes[k], kernel);
    planes[k].swapWith(reduced);
  }
  // The selection reduced alike: each output pixel stands for the a x a block it is centred on.
  if (a > 1 && hasMask()) mask.resample(1.0 / a, 1.0 / a, 0, 0);
  return syncViews();
}

bitmap24& bitmap24::pseudoInverseInStrips(const bitmap24& source, int a, int b, int c, int shortcut, float radius,
                                          float amount, const superrez& sr, int stripHeight, unsigned code) {
  if (a < 1 || !IsKernelCode(b) || !IsKernelCode(c)) return *this;
  // 20 source rows of context above and below every strip.
  constexpr int kMargin = 20;
  ProcessInStrips(*this, source, stripHeight, kMargin, a, code,
                  [&](layer& strip) { strip.enlargePseudoInverse(a, b, c, shortcut, radius, amount, sr); });
  return *this;
}
