// Xin Li's new edge-directed interpolation, in this program's form: every doubling keeps the
// input samples at the even positions and estimates each new sample from its four nearest known
// neighbours with weights fitted by ridge-regularised least squares on the guide plane over a
// window of the coarser grid (geometric duality), the ridge pulling the weights towards the
// two-point mean along the locally flatter direction; the weights of a sample serve every plane.
// Also the routing between the regular path, the Zhao variant and the plane-by-plane path, and
// the strip path for 24-bit bitmaps.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"
#include "resize/enlarge.h"
#include "resize/strips.h"

namespace {

// Where one pass finds, relative to the new sample t (flat offsets in the doubled plane), its
// four neighbours q0..q3; the regressors of a training sample lie at twice these offsets. The
// training samples of window index (i, j) lie at t + first + i * stepI + j * stepJ.
struct PassGeometry {
  long long q[4];
  long long first, stepI, stepJ;
};

// The fitted weights of one new sample from the training window of the guide plane G.
struct Fit {
  double A[4][4];
  double b[4];
};

template <bool Tapered>
void accumulate(Fit& f, const float* G, long long t, const PassGeometry& g, int N, const matrix& taper) {
  double a00 = 0, a01 = 0, a02 = 0, a03 = 0, a11 = 0, a12 = 0, a13 = 0, a22 = 0, a23 = 0, a33 = 0;
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0;
  const long long o0 = 2 * g.q[0], o1 = 2 * g.q[1], o2 = 2 * g.q[2], o3 = 2 * g.q[3];
  for (int i = 0; i < N; i++) {
    const float* p = G + t + g.first + i * g.stepI;
    const float* w = Tapered ? taper.z[i] : nullptr;
    for (int j = 0; j < N; j++, p += g.stepJ) {
      double y = p[0], x0 = p[o0], x1 = p[o1], x2 = p[o2], x3 = p[o3];
      if constexpr (Tapered) {
        const double s = w[j];
        y *= s, x0 *= s, x1 *= s, x2 *= s, x3 *= s;
      }
      a00 += x0 * x0, a01 += x0 * x1, a02 += x0 * x2, a03 += x0 * x3;
      a11 += x1 * x1, a12 += x1 * x2, a13 += x1 * x3;
      a22 += x2 * x2, a23 += x2 * x3, a33 += x3 * x3;
      b0 += y * x0, b1 += y * x1, b2 += y * x2, b3 += y * x3;
    }
  }
  const double sums[4][4] = {{a00, a01, a02, a03}, {a01, a11, a12, a13}, {a02, a12, a22, a23}, {a03, a13, a23, a33}};
  const double right[4] = {b0, b1, b2, b3};
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 4; c++) f.A[r][c] += sums[r][c];
    f.b[r] += right[r];
  }
}

// The parameters of one doubling that every new sample shares.
struct Doubling {
  int N = 0;
  double lambda = 0;
  float prior = 0;  // lambda / 2 in single precision: the non-zero entries of lambda m
  bool tapered = false, normalise = false, exact = false;
  double mu2 = 0;
  matrix taper;
};

// Solves the weights of the new sample t with the prior m (entries 0 or 1/2); false when the
// system has no usable solution.
bool solve(const Doubling& d, const float* G, long long t, const PassGeometry& g, const float (&m)[4], double (&a)[4]) {
  Fit f{};
  for (int r = 0; r < 4; r++) {
    f.A[r][r] = d.lambda;
    f.b[r] = m[r] != 0 ? d.prior : 0;
  }
  if (d.tapered)
    accumulate<true>(f, G, t, g, d.N, d.taper);
  else
    accumulate<false>(f, G, t, g, d.N, d.taper);
  if (!CholeskyFactor(f.A)) return false;
  CholeskySubstitute(f.A, f.b);
  if (d.normalise) NormaliseWeights(f.A, f.b, d.exact, d.mu2);
  for (int r = 0; r < 4; r++) {
    if (!std::isfinite(f.b[r])) return false;
    a[r] = f.b[r];
  }
  return true;
}

}  // namespace

layer& layer::xinLiDouble(layer& source, float bias, int windowSize, float taper, float normalization,
                          int dominant, bool reversed, bool halo) {
  const int W = source.width, H = source.height;
  const int M = EnlargedSide(W, 2), R = EnlargedSide(H, 2);
  if (reversed) {
    source.flipHorizontal();
    source.flipVertical();
  }
  const int g = GuidePlane(source, dominant);
  reformat(M, R, source.flags);
  bitmask O;
  O.markDiagonalOrientation(source.planes[g - 1]);
  const int planesInUse = channels;
  for (int k = 0; k < planesInUse; k++)
    for (int l = 0; l < H; l++) {
      const float* in = source.planes[k].z[l];
      float* out = planes[k].z[2 * l];
      for (int c = 0; c < W; c++) out[2 * c] = in[c];
    }
  source.clear(true);

  Doubling d;
  d.N = std::abs(windowSize);
  const int N = d.N, P = N / 2 + 1;
  d.normalise = normalization != 0;
  d.exact = normalization == 10000;
  d.mu2 = static_cast<double>(normalization) * normalization;
  d.tapered = taper > 0;
  if (d.tapered) {
    d.taper.dim(N, N);
    d.taper.fillPowerKernel(taper);
  }
  const float t0 = bias * static_cast<float>(N) * 0.25f;
  d.lambda = static_cast<double>(t0) * t0;
  d.prior = static_cast<float>(d.lambda / 2);

  const float* G = planes[g - 1].x;
  const long long s = M;  // one row of the doubled plane
  // Pass 1: centres from the diagonal neighbours; passes 2 and 3: the edge midpoints from the
  // two known samples and the two centres beside them, trained on diamonds of known samples.
  const PassGeometry centre{{-s - 1, -s + 1, s - 1, s + 1}, (2 - N - 1) * (s + 1), 2 * s, 2};
  const PassGeometry vertical{{-s, s, -1, 1}, 1 - N, 1 - s, s + 1};
  const PassGeometry horizontal{{-s, s, -1, 1}, (1 - N) * s, s - 1, s + 1};
  auto inBand = [&](int l, int c) { return l < P || l >= H - P || c < P || c >= W - P; };
  auto mean = [&](long long t, long long u, long long v) {
    for (int k = 0; k < planesInUse; k++) {
      float* p = planes[k].x;
      p[t] = static_cast<float>(0.5 * (static_cast<double>(p[t + u]) + p[t + v]));
    }
  };
  auto apply = [&](long long t, const PassGeometry& geometry, const double (&a)[4]) {
    for (int k = 0; k < planesInUse; k++) {
      float* p = planes[k].x;
      p[t] = static_cast<float>(a[0] * p[t + geometry.q[0]] + a[1] * p[t + geometry.q[1]] +
                                a[2] * p[t + geometry.q[2]] + a[3] * p[t + geometry.q[3]]);
    }
  };

  // With an even window every training sample and regressor of a pass lies on a known sample
  // or on a centre of pass 1, never on a sample of the running pass: the rows of each pass are
  // then independent and run on all threads. An odd window trains pass 1 on centres found
  // before in the same pass, so its rows run in order on this thread.
  auto eachRow = [&](auto row) {
    if (N % 2 == 0) {
      ParallelRows(0, H, 40.0 * N * N * W, [&](long l0, long l1) {
        for (long l = l0; l < l1; l++) row(static_cast<int>(l));
      }, true);
      return;
    }
    for (int l = 0; l < H; l++) {
      StepProgress();
      row(l);
    }
  };
  // Pass 1, t = (2l + 1, 2c + 1).
  eachRow([&](int l) {
    for (int c = 0; c < W; c++) {
      const long long t = (2LL * l + 1) * s + 2 * c + 1;
      const bool lastRow = 2 * l >= R - 2, lastColumn = 2 * c >= M - 2;
      const bool mainDiagonal = O.get(c, l);
      double a[4];
      const float m[4] = {mainDiagonal ? 0.5f : 0, mainDiagonal ? 0 : 0.5f, mainDiagonal ? 0 : 0.5f,
                          mainDiagonal ? 0.5f : 0};
      if (!inBand(l, c) && solve(d, G, t, centre, m, a)) {
        apply(t, centre, a);
      } else if (!lastRow && !lastColumn) {
        if (mainDiagonal)
          mean(t, centre.q[0], centre.q[3]);
        else
          mean(t, centre.q[1], centre.q[2]);
      } else if (!lastRow) {
        mean(t, centre.q[0], centre.q[2]);
      } else if (!lastColumn) {
        mean(t, centre.q[0], centre.q[1]);
      } else {
        mean(t, centre.q[0], centre.q[0]);
      }
    }
  });
  // Pass 2, t = (2l + 1, 2c): between the known samples above and below.
  const float verticalPrior[4] = {0.5f, 0.5f, 0, 0};
  eachRow([&](int l) {
    for (int c = 0; c < W; c++) {
      const long long t = (2LL * l + 1) * s + 2 * c;
      double a[4];
      if (!inBand(l, c) && solve(d, G, t, vertical, verticalPrior, a))
        apply(t, vertical, a);
      else
        mean(t, vertical.q[0], 2 * l < R - 2 ? vertical.q[1] : vertical.q[0]);
    }
  });
  // Pass 3, t = (2l, 2c + 1): between the known samples left and right.
  const float horizontalPrior[4] = {0, 0, 0.5f, 0.5f};
  eachRow([&](int l) {
    for (int c = 0; c < W; c++) {
      const long long t = 2LL * l * s + 2 * c + 1;
      double a[4];
      if (!inBand(l, c) && solve(d, G, t, horizontal, horizontalPrior, a))
        apply(t, horizontal, a);
      else
        mean(t, horizontal.q[2], 2 * c < M - 2 ? horizontal.q[3] : horizontal.q[2]);
    }
  });
  if (halo)
    for (int k = 0; k < planesInUse; k++) planes[k].clampInterpolated2x();
  return *this;
}

layer& layer::enlargeXinLiRegular(float bias, int windowSize, float taper, float normalization, int dominant,
                                  int doublings, bool centre, bool halo) {
  if (count == 0) return *this;
  bitmask saved;
  const bool masked = SetMaskAside(*this, saved);
  for (int i = 0; i < doublings; i++) {
    layer copy(*this);
    xinLiDouble(copy, bias, windowSize, taper, normalization, dominant, centre && i == 1, halo);
  }
  if (centre && doublings >= 2) {
    flipHorizontal();
    flipVertical();
  }
  if (masked) RestoreEnlargedMask(*this, saved);
  return *this;
}

layer& layer::enlargeXinLi(float bias, int windowSize, float taper, float normalization, int dominant,
                           int doublings, bool centre, float antialias, bool zhao, bool halo) {
  const bool rgba = SpaceOf(flags) == kSpaceRgba;
  if (zhao && rgba) {
    ShowMessage("Doesn't work with alpha channel! My bad.");
    return *this;
  }
  if (zhao) return enlargeXinLiZhao(bias, windowSize, taper, normalization, dominant, doublings, centre, antialias, halo);
  if (rgba) return enlargeXinLiByPlane(bias, windowSize, doublings, centre);
  return enlargeXinLiRegular(bias, windowSize, taper, normalization, dominant, doublings, centre, halo);
}

bitmap24& bitmap24::enlargeXinLiInStrips(const bitmap24& source, float bias, int windowSize, float taper,
                                         float normalization, int dominant, int doublings, bool centre,
                                         float antialias, bool zhao, bool halo, unsigned code, int tileHeight) {
  const long long f = 1LL << std::clamp(doublings, 0, 30);
  const int margin = std::max(std::abs(windowSize), 4);
  ProcessInStrips(*this, source, tileHeight, margin, static_cast<int>(f), code, [&](layer& strip) {
    strip.enlargeXinLi(bias, windowSize, taper, normalization, dominant, doublings, centre, antialias, zhao, halo);
  });
  return *this;
}
