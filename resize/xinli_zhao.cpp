// The Zhao variant of the Xin Li enlargement: each doubling first interpolates the whole image
// by an anchored Lanczos-3 doubling, then re-estimates the new samples of the interior from
// twelve weights (the four nearest samples and eight half-way means further out) fitted on a
// Gaussian-blurred copy of the interpolated guide plane at the fine scale, with a fixed moment
// matrix as the ridge prior.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/progress.h"
#include "resize/enlarge.h"

// ---- The twelve-weight system ---------------------------------------------------------------------

// The prior moments of the twelve regressors and of the target with them.
const double kZhaoPriorMatrix[12][12] = {
    {5067.8057, 5054.7556, 5054.7556, 5042.6333, 5061.7819, 5061.7819,
     5040.1959, 5049.1960, 5049.1960, 5040.1959, 5028.9778, 5028.9778},
    {5054.7556, 5067.4215, 5042.6333, 5054.3709, 5040.3424, 5049.1960,
     5061.2675, 5061.3974, 5029.1243, 5028.9778, 5048.6812, 5039.8107},
    {5054.7556, 5042.6333, 5067.4215, 5054.3709, 5049.1960, 5049.1960,
     5028.9778, 5029.1243, 5061.3974, 5061.2675, 5039.8107, 5048.6812},
    {5042.6333, 5054.3709, 5054.3709, 5067.0373, 5029.1243, 5029.1243,
     5048.6812, 5039.9572, 5039.9572, 5048.6812, 5060.8830, 5060.8830},
    {5061.7819, 5040.3424, 5049.1960, 5029.1243, 5062.1634, 5055.9903,
     5024.9870, 5035.2352, 5049.5777, 5035.0887, 5014.5675, 5016.3711},
    {5061.7819, 5049.1960, 5049.1960, 5029.1243, 5055.9903, 5062.1634,
     5035.0887, 5049.5777, 5035.2352, 5024.9870, 5016.3711, 5014.5675},
    {5040.1959, 5061.2675, 5028.9778, 5048.6812, 5024.9870, 5035.0887,
     5061.5313, 5055.4757, 5014.5675, 5016.2246, 5048.9452, 5034.5735},
    {5049.1960, 5061.3974, 5029.1243, 5039.9572, 5035.2352, 5049.5777,
     5055.4757, 5061.7789, 5016.5176, 5014.5675, 5034.7200, 5024.6014},
    {5049.1960, 5029.1243, 5061.3974, 5039.9572, 5049.5777, 5035.2352,
     5014.5675, 5016.5176, 5061.7789, 5055.4757, 5024.6014, 5034.7200},
    {5040.1959, 5028.9778, 5061.2675, 5048.6812, 5035.0887, 5024.9870,
     5016.2246, 5014.5675, 5055.4757, 5061.5313, 5034.5735, 5048.9452},
    {5028.9778, 5048.6812, 5039.8107, 5060.8830, 5014.5675, 5016.3711,
     5048.9452, 5034.7200, 5024.6014, 5034.5735, 5061.1468, 5054.9611},
    {5028.9778, 5039.8107, 5048.6812, 5060.8830, 5016.3711, 5014.5675,
     5034.5735, 5024.6014, 5034.7200, 5048.9452, 5054.9611, 5061.1468},
};
const double kZhaoPriorVector[12] = {5060.7046, 5060.5087, 5060.5087, 5060.3129, 5049.7391, 5049.7391,
                                     5049.4024, 5049.5430, 5049.5430, 5049.4024, 5049.2063, 5049.2063};

namespace {

zhaosystem theSystem;

}  // namespace

zhaosystem& ZhaoSystem() { return theSystem; }

void ZhaoSystemStart(float lambda) {
  zhaosystem& z = theSystem;
  for (int i = 0; i < 12; i++) {
    for (int j = 0; j < 12; j++) z.A[i][j] = lambda * kZhaoPriorMatrix[i][j];
    z.b[i] = lambda * kZhaoPriorVector[i];
  }
}

void ZhaoSampleWeight(double w) {
  zhaosystem& z = theSystem;
  z.y *= w;
  for (double& v : z.x) v *= w;
}

void ZhaoSystemAdd() {
  // The factorisation reads the lower triangle only.
  zhaosystem& z = theSystem;
  for (int i = 0; i < 12; i++) {
    const double xi = z.x[i];
    for (int j = 0; j <= i; j++) z.A[i][j] += xi * z.x[j];
    z.b[i] += z.y * xi;
  }
}

void ZhaoSystemAddSamples(const double* X, const double* y, int count) {
  // One dot product over the samples per entry keeps two sums in registers instead of updating
  // all 90 entries per sample.
  zhaosystem& z = theSystem;
  for (int i = 0; i < 12; i++) {
    const double* xi = X + static_cast<std::ptrdiff_t>(i) * count;
    for (int j = 0; j <= i; j++) {
      const double* xj = X + static_cast<std::ptrdiff_t>(j) * count;
      double s0 = 0, s1 = 0;
      int n = 0;
      for (; n + 1 < count; n += 2) s0 += xi[n] * xj[n], s1 += xi[n + 1] * xj[n + 1];
      if (n < count) s0 += xi[n] * xj[n];
      z.A[i][j] += s0 + s1;
    }
    double s = 0;
    for (int n = 0; n < count; n++) s += y[n] * xi[n];
    z.b[i] += s;
  }
}

bool ZhaoSystemSolve() {
  zhaosystem& z = theSystem;
  if (!CholeskyFactor(z.A)) return false;
  CholeskySubstitute(z.A, z.b);
  return true;
}

void ZhaoSystemNormalise(bool exact, double mu2) { NormaliseWeights(theSystem.A, theSystem.b, exact, mu2); }

double ZhaoEstimate() {
  const zhaosystem& z = theSystem;
  double s = 0;
  for (int i = 0; i < 12; i++) s += z.b[i] * z.x[i];
  return s;
}

// ---- Doublings ------------------------------------------------------------------------------------

namespace {

// The twelve regressors around a position of a plane of row length s: four direct neighbours,
// then eight means of a farther sample with one of them.
struct Stencil {
  long long direct[4];
  long long far[8];
  int reach;  // rows and columns read on either side
};

constexpr int kPairedWith[8] = {0, 0, 1, 1, 2, 2, 3, 3};

Stencil centreStencil(long long s) {
  return {{-s - 1, -s + 1, s - 1, s + 1},
          {-s - 3, -3 * s - 1, -s + 3, -3 * s + 1, s - 3, 3 * s - 1, s + 3, 3 * s + 1},
          3};
}

Stencil edgeStencil(long long s) {
  return {{-s, s, -1, 1}, {-2 * s - 1, -2 * s + 1, 2 * s + 1, 2 * s - 1, -s - 2, s - 2, s + 2, -s + 2}, 2};
}

void setRegressors(zhaosystem& z, const float* p, const Stencil& st) {
  for (int k = 0; k < 4; k++) z.x[k] = p[st.direct[k]];
  for (int k = 0; k < 8; k++) z.x[4 + k] = 0.5 * (p[st.far[k]] + z.x[kPairedWith[k]]);
}

// One pass: the targets at (2l + dr, 2c + dc) for the interior input positions, the training
// samples at t + first + i stepI + j stepJ.
struct Pass {
  int dr, dc;
  long long first, stepI, stepJ;
  Stencil stencil;
};

// The interior input rows (or columns) of a pass: from J on and before n - J, and no further than
// every read of its window and stencils stays inside the fine side 2n.
void interiorRange(int n, int J, int N, int offset, int reach, int& from, int& to) {
  const int span = std::max(N - 1, 0) + reach;
  from = std::max(J, (span - offset + 1) / 2);
  to = std::min(n - J, (2 * n - 1 - span - offset) / 2 + 1);
}

}  // namespace

layer& layer::zhaoDouble(layer& source, float bias, int windowSize, float taper, float normalization,
                         int dominant, bool turn, float antialias, bool halo) {
  const int W = source.width, H = source.height;
  const int M = EnlargedSide(W, 2), R = EnlargedSide(H, 2);
  const int g = GuidePlane(source, dominant);
  if (turn) {
    source.flipHorizontal();
    source.flipVertical();
  }
  // The anchored Lanczos-3 doubling: output 2i lies exactly on input i.
  matrix wx, wy;
  wx.lanczosWeightsForSize(3, W, M, 0.5f);
  wy.lanczosWeightsForSize(3, H, R, 0.5f);
  const int planesInUse = std::min(channels, source.channels);
  SuspendProgress();
  for (int k = 0; k < planesInUse; k++) planes[k].resampleSeparable(source.planes[k], wx, wy, false);
  ResumeProgress();
  syncViews();
  source.clear(true);

  matrix T(planes[g - 1]);
  T.gaussianBlurY(antialias, false);
  T.gaussianBlurX(antialias, false);
  const int N = std::abs(windowSize), J = N / 2 + 1;
  const bool tapered = taper > 0, normalise = normalization != 0, exact = normalization == 10000;
  const double mu2 = static_cast<double>(normalization) * normalization;
  matrix window;
  if (tapered) {
    window.dim(N, N);
    window.fillPowerKernel(taper);
  }
  const float t0 = bias * static_cast<float>(N) * 0.25f;
  const float lambda = t0 * t0;

  const long long s = M;
  const Pass passes[3] = {
      {1, 1, (1 - N) * (s + 1), 2 * s, 2, centreStencil(s)},
      {1, 0, 1 - N, 1 - s, s + 1, edgeStencil(s)},
      {0, 1, (1 - N) * s, s - 1, s + 1, edgeStencil(s)},
  };
  zhaosystem& z = ZhaoSystem();
  // The training samples of one target, regressor by regressor.
  const int count = N * N;
  std::vector<double> samplesX(12 * static_cast<std::size_t>(count)), samplesY(count);
  for (const Pass& pass : passes) {
    int l0, l1, c0, c1;
    interiorRange(H, J, N, pass.dr, pass.stencil.reach, l0, l1);
    interiorRange(W, J, N, pass.dc, pass.stencil.reach, c0, c1);
    for (int l = l0; l < l1; l++) {
      StepProgress();
      for (int c = c0; c < c1; c++) {
        const long long t = (2LL * l + pass.dr) * s + 2 * c + pass.dc;
        ZhaoSystemStart(lambda);
        int n = 0;
        for (int i = 0; i < N; i++) {
          const float* p = T.x + t + pass.first + i * pass.stepI;
          for (int j = 0; j < N; j++, p += pass.stepJ, n++) {
            z.y = p[0];
            setRegressors(z, p, pass.stencil);
            if (tapered) ZhaoSampleWeight(window.z[i][j]);
            samplesY[n] = z.y;
            for (int k = 0; k < 12; k++) samplesX[k * count + n] = z.x[k];
          }
        }
        ZhaoSystemAddSamples(samplesX.data(), samplesY.data(), count);
        // A system without a usable factor (a flat window meets the indefinite prior) leaves the
        // Lanczos value in place.
        if (!ZhaoSystemSolve()) continue;
        if (normalise) ZhaoSystemNormalise(exact, mu2);
        for (int k = 0; k < planesInUse; k++) {
          float* p = planes[k].x + t;
          setRegressors(z, p, pass.stencil);
          *p = static_cast<float>(ZhaoEstimate());
        }
      }
    }
  }
  if (halo)
    for (int k = 0; k < planesInUse; k++) planes[k].clampInterpolated2x();
  return *this;
}

layer& layer::enlargeXinLiZhao(float bias, int windowSize, float taper, float normalization, int dominant,
                               int doublings, bool centre, float antialias, bool halo) {
  if (count == 0) return *this;
  bitmask saved;
  const bool masked = SetMaskAside(*this, saved);
  for (int i = 0; i < doublings; i++) {
    layer copy(*this);
    zhaoDouble(copy, bias, windowSize, taper, normalization, dominant, centre && i == 1, antialias, halo);
  }
  if (centre && doublings >= 2) {
    flipHorizontal();
    flipVertical();
  }
  if (masked) RestoreEnlargedMask(*this, saved);
  return *this;
}
