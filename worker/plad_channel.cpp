#include "worker/plad_channel.h"

#include <cmath>
#include <vector>

#include "numeric/matrix2.h"
#include "numeric/resample.h"
#include "numeric/resample_kernels.h"

// ---- The first enlargement --------------------------------------------------------------------------

matrix& PseudoLadEnlargeChannel(matrix& target, const matrix& source, int f) {
  // Output sample j sits at (2j + 1)/f - 1 of the doubled grid, so that the f-times image is
  // centred on the input pixels (grid position 2x).
  matrix Tx, Ty, G;
  BuildLanczosTable(Ty, 2 * source.n, f / 2.0, -f / 4.0f, true);
  BuildLanczosTable(Tx, 2 * source.m, f / 2.0, -f / 4.0f, true);
  ZeroInsert2x(G, source);
  EnlargeChannelEdgeDirected(G);
  return ResizeByTablesMirrored(target, G, Tx, Ty);
}

matrix& ZeroInsert2x(matrix& target, const matrix& source) { return target.zeroInterleave(source); }

matrix& ClampToNeighbours(matrix& grid) { return grid.clampInterpolated2x(); }

namespace {

// The doubled grid read with reflected indices.
class Grid {
 public:
  explicit Grid(matrix& g) : g_(g) {}
  float operator()(int r, int c) const { return g_.z[MirrorIndex(r, g_.n)][MirrorIndex(c, g_.m)]; }
  float& at(int r, int c) { return g_.z[r][c]; }
  int rows() const { return g_.n / 2; }
  int columns() const { return g_.m / 2; }

 private:
  matrix& g_;
};

// The five weights of a symmetric ten-tap interpolation: the Lanczos window of five lobes at the
// distances 0.5 to 4.5, divided by twice their sum (so that the ten taps sum to 1).
struct TenTaps {
  double w[5];
  TenTaps() {
    double sum = 0;
    for (int t = 0; t < 5; t++) sum += w[t] = LanczosWindow(t + 0.5, 5);
    for (double& v : w) v /= 2 * sum;
  }

  // The interpolation at (r, c) from the grid positions at the odd distances 1 to 9 along (dr, dc)
  // on both sides; the two samples of a pair are added in single precision.
  float along(const Grid& g, int r, int c, int dr, int dc) const {
    double s = 0;
    for (int t = 0; t < 5; t++) {
      const int k = 2 * t + 1;
      const float pair = g(r - k * dr, c - k * dc) + g(r + k * dr, c + k * dc);
      s += w[t] * pair;
    }
    return static_cast<float>(s);
  }
};

// The value of a new position from its indicator: with |e| >= 1 the sum along `ifPositive` or
// `ifNegative` by the sign of e, else the mean of both.
template <class A, class B>
float chooseBy(float e, A ifPositive, B ifNegative) {
  if (std::fabs(e) >= 1) return e >= 0 ? ifPositive() : ifNegative();
  return 0.5f * (ifPositive() + ifNegative());
}

}  // namespace

matrix& EnlargeChannelEdgeDirected(matrix& grid) {
  Grid g(grid);
  const int h = g.rows(), w = g.columns();
  if (w == 0 || h == 0) return grid;
  const TenTaps taps;

  // Diagonal indicator at the base samples: the second difference along the main diagonal less
  // the one along the cross diagonal; smoothed and moved half a sample onto the centres.
  matrix D(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int r = 2 * y, c = 2 * x;
      const float v = 2 * g(r, c);
      D.z[y][x] = std::fabs(g(r - 2, c - 2) - v + g(r + 2, c + 2)) - std::fabs(g(r - 2, c + 2) - v + g(r + 2, c - 2));
    }
  GaussianBlurColumns(D, 1.0f);
  GaussianBlurRows(D, 1.0f);
  HalfSampleShift(D, true, true);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int r = 2 * y + 1, c = 2 * x + 1;
      g.at(r, c) = chooseBy(
          D.z[y][x], [&] { return taps.along(g, r, c, 1, -1); }, [&] { return taps.along(g, r, c, 1, 1); });
    }

  // Axis indicator: horizontal less vertical second difference at the base samples, smoothed; E
  // moved half a sample along the rows onto the row in-betweens, its negative F along the columns
  // onto the column in-betweens.
  matrix E(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int r = 2 * y, c = 2 * x;
      const float v = 2 * g(r, c);
      E.z[y][x] = std::fabs(g(r, c - 2) + g(r, c + 2) - v) - std::fabs(g(r - 2, c) + g(r + 2, c) - v);
    }
  GaussianBlurColumns(E, 0.71f);
  GaussianBlurRows(E, 0.71f);
  matrix F(E);
  F.scale(-1);
  HalfSampleShift(E, true, false);
  HalfSampleShift(F, false, true);
  // Each in-between reads base samples and centres only.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int r = 2 * y, c = 2 * x + 1;
      g.at(r, c) = chooseBy(
          E.z[y][x], [&] { return taps.along(g, r, c, 1, 0); }, [&] { return taps.along(g, r, c, 0, 1); });
      r = 2 * y + 1, c = 2 * x;
      g.at(r, c) = chooseBy(
          F.z[y][x], [&] { return taps.along(g, r, c, 0, 1); }, [&] { return taps.along(g, r, c, 1, 0); });
    }
  return ClampToNeighbours(grid);
}

// ---- The operator selection ---------------------------------------------------------------------

namespace viqworker {
namespace {

struct OperatorPair {
  ResamplingOperator down = nullptr;
  ResamplingOperator up = nullptr;
};

template <FixedKernel K>
constexpr OperatorPair fixedPair() {
  return {FixedKernelResampler<K>::down, FixedKernelResampler<K>::up};
}

// The Gaussian sigma of an index, or 0 for an index that is not a Gaussian one.
float gaussianSigmaOf(int reduction) {
  if (reduction <= -11 && reduction >= -20) return static_cast<float>(-reduction - 10) * 0.1f;
  if (reduction == -21) return 0.25f;
  if (reduction == -22) return 0.35f;
  if (reduction <= -31 && reduction >= -35) return static_cast<float>(-reduction - 20) * 0.1f;
  return 0;
}

OperatorPair select(int reduction) {
  switch (reduction) {
    case 0: return {BoxShrink, BoxEnlarge};
    case 1: return fixedPair<FixedKernel::Triangle>();
    case 2: return fixedPair<FixedKernel::Lanczos2>();
    case 3: return fixedPair<FixedKernel::Lanczos3>();
    case 4: return fixedPair<FixedKernel::Lanczos4>();
    case 5: return fixedPair<FixedKernel::Lanczos5>();
    case 15: return fixedPair<FixedKernel::Lanczos15>();
    default: break;
  }
  if (reduction <= -1 && reduction >= -5) {
    static constexpr float kCubic[] = {-0.5f, -1.0f, 0.0f, -1.5f, -2.0f};
    cubicKernelParameter.store(kCubic[-reduction - 1]);
    return fixedPair<FixedKernel::Cubic>();
  }
  if (const float sigma = gaussianSigmaOf(reduction); sigma > 0) {
    gaussianKernelSigma.store(sigma);
    return fixedPair<FixedKernel::Gaussian>();
  }
  return {};
}

}  // namespace

ResamplingOperator PseudoLadDownFilter(int reduction) { return select(reduction).down; }
ResamplingOperator PseudoLadUpFilter(int reduction) { return select(reduction).up; }

}  // namespace viqworker
