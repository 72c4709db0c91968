// Half-sample shifts that can be cancelled, and the two-times directional enlargement core: the
// spread plane's cell centres and edge midpoints filled along the direction of smaller change,
// the halo clamp, and the enlargement by any integer factor through the core and Lanczos-3.

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/parallel_rows.h"
#include "numeric/progress.h"
#include "numeric/resample.h"
#include "numeric/resample_kernels.h"
#include "resize/pseudolad.h"

// ---- Half-sample shifts -------------------------------------------------------------------------

bool matrix::shiftHalfSamplePlus(bool alongX, bool alongY) {
  if (alongX && ShiftHalfSampleLines(*this, true, true, PollProgress)) return true;
  return alongY && ShiftHalfSampleLines(*this, false, true, PollProgress);
}

bool matrix::shiftHalfSampleMinus(bool alongX, bool alongY) {
  if (alongX && ShiftHalfSampleLines(*this, true, false, PollProgress)) return true;
  return alongY && ShiftHalfSampleLines(*this, false, false, PollProgress);
}

// ---- Two-times directional interpolation --------------------------------------------------------

namespace {

// The weights at distances 1/2, 3/2, ... between known samples: the kernel of the order there,
// divided by twice the sum, so that every pair sum has unit gain.
std::vector<double> directionalTaps(int order) {
  std::vector<double> w;
  auto fill = [&](int count, auto kernel) {
    double sum = 0;
    for (int k = 0; k < count; k++) sum += w.emplace_back(kernel(k + 0.5));
    for (double& v : w) v /= 2 * sum;
  };
  switch (order) {
    case 1: fill(1, [](double d) { return TriangleKernel(d, 1); }); break;
    case 2: fill(2, [](double d) { return KeysCubic(d, -0.5); }); break;
    case 3: fill(3, [](double d) { return LanczosWindow(d, 3); }); break;
    case 4: fill(4, [](double d) { return LanczosWindow(d, 4); }); break;
    default: fill(5, [](double d) { return LanczosWindow(d, 5); }); break;
  }
  return w;
}

// The fine plane read at any row and column, mirrored without repeating the edge.
struct Fine {
  matrix& p;
  float operator()(int r, int c) const { return p.z[MirrorIndex(r, p.n)][MirrorIndex(c, p.m)]; }
  float& at(int r, int c) const { return p.z[r][c]; }
};

// Suspends progress counting for a scope.
struct QuietProgress {
  QuietProgress() { SuspendProgress(); }
  ~QuietProgress() { ResumeProgress(); }
  QuietProgress(const QuietProgress&) = delete;
  QuietProgress& operator=(const QuietProgress&) = delete;
};

// A cancellable half-sample move of an estimate plane, with counting suspended; a Ctrl+Break seen
// meanwhile cancels the enlargement as a step would.
void moveEstimate(matrix& E, bool alongX, bool alongY) {
  bool cancelled;
  {
    QuietProgress quiet;
    cancelled = E.shiftHalfSampleMinus(alongX, alongY);
  }
  if (cancelled) throw true;
}

// Weight of a pair of samples in the exponential scheme; equal samples weigh 1.
double pairWeight(float a, float b, float sigma) {
  const double d = static_cast<double>(a) - b;
  if (d == 0) return 1;
  const double t = d / sigma;
  return std::exp(-t * t);
}

// w1 a-pair + w2 b-pair, the weights normalised to a half sum each; both underflowing to 0
// counts as equal weights.
float exponentialMean(double w1, float a0, float a1, double w2, float b0, float b1) {
  double s = 2 * (w1 + w2);
  if (!(s > 0)) w1 = w2 = 1, s = 4;
  return static_cast<float>(w1 / s * (static_cast<double>(a0) + a1) +
                            w2 / s * (static_cast<double>(b0) + b1));
}

// body(r) for the cell rows r < rows. Each stage of the core writes samples of one kind (cell
// centres, or edge midpoints) from samples of the kinds before it only (mirroring keeps an index's
// parity), so its cell rows are independent and run on all threads; with progress the calling
// thread steps once per cell row.
template <class Body>
void eachCellRow(int rows, double workPerRow, bool progress, Body body) {
  ParallelRows(0, rows, workPerRow, [&](long r0, long r1) {
    for (long r = r0; r < r1; r++) body(static_cast<int>(r));
  }, progress);
}

void interpolateExponential(matrix& p, float sigma) {
  Fine x{p};
  const int cellsY = p.n / 2, cellsX = p.m / 2;
  eachCellRow(cellsY, 30.0 * cellsX, false, [&](int r) {
    for (int s = 0; s < cellsX; s++) {
      const float a0 = x(2 * r, 2 * s), a1 = x(2 * r + 2, 2 * s + 2);
      const float b0 = x(2 * r, 2 * s + 2), b1 = x(2 * r + 2, 2 * s);
      x.at(2 * r + 1, 2 * s + 1) =
          exponentialMean(pairWeight(a0, a1, sigma), a0, a1, pairWeight(b0, b1, sigma), b0, b1);
    }
  });
  eachCellRow(cellsY, 60.0 * cellsX, false, [&](int r) {
    for (int s = 0; s < cellsX; s++) {
      const float h0 = x(2 * r, 2 * s), h1 = x(2 * r, 2 * s + 2);
      const float v0 = x(2 * r - 1, 2 * s + 1), v1 = x(2 * r + 1, 2 * s + 1);
      x.at(2 * r, 2 * s + 1) =
          exponentialMean(pairWeight(h0, h1, sigma), h0, h1, pairWeight(v0, v1, sigma), v0, v1);
      const float u0 = x(2 * r, 2 * s), u1 = x(2 * r + 2, 2 * s);
      const float g0 = x(2 * r + 1, 2 * s - 1), g1 = x(2 * r + 1, 2 * s + 1);
      x.at(2 * r + 1, 2 * s) =
          exponentialMean(pairWeight(u0, u1, sigma), u0, u1, pairWeight(g0, g1, sigma), g0, g1);
    }
  });
}

// Picks between two interpolations by an estimate: e >= 1 the first, e <= -1 the second, else
// their mean.
float choose(float e, double first, double second) {
  if (e >= 1) return static_cast<float>(first);
  if (e <= -1) return static_cast<float>(second);
  return static_cast<float>(0.5 * (first + second));
}

}  // namespace

matrix& matrix::interpolate2xDirectional(float sigma1, float sigma2, int order, int mode, bool halo,
                                         bool progress) {
  if (mn == 0) return *this;
  if (mode == -1) {
    interpolateExponential(*this, sigma1);
    return *this;
  }
  Fine x{*this};
  // Known samples kw x kh at even indices; cells (centre inside the plane) cw x ch.
  const int kw = (m + 1) / 2, kh = (n + 1) / 2, cw = m / 2, ch = n / 2;
  const std::vector<double> w = directionalTaps(order);
  const int taps = static_cast<int>(w.size());

  // Phase 1: the estimate at the cell centres.
  matrix E(kw, kh);
  E.zero();
  if (mode >= 0 && mode <= 2) {
    for (int r = 0; r < kh; r++)
      for (int s = 0; s < kw; s++) {
        float e;
        if (mode == 0) {
          const float d1 = x(2 * r, 2 * s) - x(2 * r + 2, 2 * s + 2),
                      d2 = x(2 * r, 2 * s + 2) - x(2 * r + 2, 2 * s);
          e = d1 * d1 - d2 * d2;
        } else {
          const float c = 2 * x(2 * r, 2 * s);
          const float d1 = x(2 * r - 2, 2 * s - 2) - c + x(2 * r + 2, 2 * s + 2);
          const float d2 = x(2 * r - 2, 2 * s + 2) - c + x(2 * r + 2, 2 * s - 2);
          e = mode == 1 ? d1 * d1 - d2 * d2 : std::fabs(d1) - std::fabs(d2);
        }
        E.z[r][s] = e;
      }
    E.gaussianBlurY(sigma1, false);
    E.gaussianBlurX(sigma1, false);
    if (mode != 0) moveEstimate(E, true, true);
  }
  eachCellRow(ch, 8.0 * taps * cw, progress, [&](int r) {
    for (int s = 0; s < cw; s++) {
      double anti = 0, main = 0;
      for (int k = 0; k < taps; k++) {
        const int d = 2 * k;
        anti += w[k] * (static_cast<double>(x(2 * r - d, 2 * s + 2 + d)) + x(2 * r + 2 + d, 2 * s - d));
        main += w[k] * (static_cast<double>(x(2 * r - d, 2 * s - d)) + x(2 * r + 2 + d, 2 * s + 2 + d));
      }
      x.at(2 * r + 1, 2 * s + 1) = choose(E.z[r][s], anti, main);
    }
  });

  // Phase 2: the estimates at the two kinds of midpoint.
  matrix Eh(kw, kh), Ev(kw, kh);
  if (mode == 0) {
    for (int r = 0; r < kh; r++)
      for (int s = 0; s < kw; s++) {
        const float c = x(2 * r, 2 * s);
        const float dh = c - x(2 * r, 2 * s + 2), dv = c - x(2 * r + 2, 2 * s);
        Eh.z[r][s] = dh * dh;
        Ev.z[r][s] = dv * dv;
      }
    for (matrix* P : {&Eh, &Ev}) {
      P->gaussianBlurY(sigma2, false);
      P->gaussianBlurX(sigma2, false);
    }
    // Each plane less the other moved onto its positions.
    matrix vOnH(Ev), hOnV(Eh);
    vOnH.shiftHalfSample(-1, 1);
    hOnV.shiftHalfSample(1, -1);
    Eh.subtract(vOnH);
    Ev.subtract(hOnV);
  } else if (mode == 1 || mode == 2) {
    for (int r = 0; r < kh; r++)
      for (int s = 0; s < kw; s++) {
        const float c = 2 * x(2 * r, 2 * s);
        const float h = x(2 * r, 2 * s - 2) + x(2 * r, 2 * s + 2) - c;
        const float v = x(2 * r - 2, 2 * s) + x(2 * r + 2, 2 * s) - c;
        Eh.z[r][s] = mode == 1 ? h * h - v * v : std::fabs(h) - std::fabs(v);
      }
    Eh.gaussianBlurY(sigma2, false);
    Eh.gaussianBlurX(sigma2, false);
    Ev = Eh;
    Ev.scale(-1);
    moveEstimate(Eh, true, false);
    moveEstimate(Ev, false, true);
  } else {
    Eh.zero();
    Ev.zero();
  }
  eachCellRow(ch, 16.0 * taps * cw, progress, [&](int r) {
    for (int s = 0; s < cw; s++) {
      // Midpoint (2r, 2s+1): vertical through the centres above and below, or horizontal.
      double vertical = 0, horizontal = 0;
      for (int k = 0; k < taps; k++) {
        const int d = 2 * k;
        vertical += w[k] * (static_cast<double>(x(2 * r - 1 - d, 2 * s + 1)) + x(2 * r + 1 + d, 2 * s + 1));
        horizontal += w[k] * (static_cast<double>(x(2 * r, 2 * s - d)) + x(2 * r, 2 * s + 2 + d));
      }
      x.at(2 * r, 2 * s + 1) = choose(Eh.z[r][s], vertical, horizontal);
      // Midpoint (2r+1, 2s): horizontal through the centres left and right, or vertical.
      vertical = horizontal = 0;
      for (int k = 0; k < taps; k++) {
        const int d = 2 * k;
        horizontal += w[k] * (static_cast<double>(x(2 * r + 1, 2 * s - 1 - d)) + x(2 * r + 1, 2 * s + 1 + d));
        vertical += w[k] * (static_cast<double>(x(2 * r - d, 2 * s)) + x(2 * r + 2 + d, 2 * s));
      }
      x.at(2 * r + 1, 2 * s) = choose(Ev.z[r][s], horizontal, vertical);
    }
  });
  if (halo && order > 1) clampInterpolated2x();
  return *this;
}

matrix& matrix::clampInterpolated2x() {
  Fine x{*this};
  const int cw = m / 2, ch = n / 2;
  auto clamp4 = [](float& v, float a, float b, float c, float d) {
    v = std::max(v, std::min({a, b, c, d}));
    v = std::min(v, std::max({a, b, c, d}));
  };
  eachCellRow(ch, 12.0 * cw, false, [&](int r) {
    for (int s = 0; s < cw; s++)
      clamp4(x.at(2 * r + 1, 2 * s + 1), x(2 * r, 2 * s), x(2 * r, 2 * s + 2), x(2 * r + 2, 2 * s),
             x(2 * r + 2, 2 * s + 2));
  });
  eachCellRow(ch, 24.0 * cw, false, [&](int r) {
    for (int s = 0; s < cw; s++) {
      clamp4(x.at(2 * r, 2 * s + 1), x(2 * r, 2 * s), x(2 * r, 2 * s + 2), x(2 * r - 1, 2 * s + 1),
             x(2 * r + 1, 2 * s + 1));
      clamp4(x.at(2 * r + 1, 2 * s), x(2 * r, 2 * s), x(2 * r + 2, 2 * s), x(2 * r + 1, 2 * s - 1),
             x(2 * r + 1, 2 * s + 1));
    }
  });
  return *this;
}

// ---- Enlargement by an integer factor -----------------------------------------------------------

matrix& matrix::enlargeVia2x(const matrix& source, int f, int order) {
  if (f < 1 || source.empty()) return *this;
  QuietProgress quiet;
  // The centre of the f x f block of source sample i, f i + (f - 1)/2, falls on fine sample 2i.
  matrix wx, wy, work;
  wy.lanczosWeights(3, 2 * source.n, f / 2.0, -f / 4.0f, true);
  wx.lanczosWeights(3, 2 * source.m, f / 2.0, -f / 4.0f, true);
  work.zeroInterleave(source);
  work.interpolate2xDirectional(1.0f, 0.71f, order, 2, true, false);
  return resampleSeparableMirrored(work, wx, wy, false);
}

matrix& matrix::resampleSeparableMirrored(const matrix& source, const matrix& wx, const matrix& wy,
                                          bool subtract) {
  if (!subtract) return resampleSparse(source, wx, wy);
  matrix t;
  t.resampleSparse(source, wx, wy);
  if (m != t.m || n != t.n) {
    dim(t.m, t.n);
    zero();
  }
  return this->subtract(t);
}
