// Farbman smoothing: the weighted-least-squares smoother (I + G' W^2 G) u = f, solved by exact
// line solves along rows and columns (block Gauss-Seidel) and then by conjugate gradients on the
// whole system. Every pass walks the planes row by row; the column solves sweep strips of
// columns at once.

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/layer.h"
#include "multiimage/cgls.h"
#include "multiimage/linefactors.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"

namespace {

// Columns solved together: one strip of doubles per sweep (n x kStrip), a few cache lines a row.
constexpr int kStrip = 64;

// The guide of the weights: the plane itself, or ln(plane - min + 0.0001).
matrix weightGuide(const matrix& f, bool log) {
  matrix g(f);
  if (log && g.mn > 0) {
    double lo = g.minimum();
    ParallelRows(0, g.mn, 20, [&](long b, long e) {
      for (long i = b; i < e; i++) g.x[i] = static_cast<float>(std::log(g.x[i] - lo + 0.0001));
    });
  }
  return g;
}

// out = L u (f null) or f - L u, L = D' w^2 D along the rows or the columns of u: element k
// gets g_(k-1) - g_k with g_k = w_k (w_k (u_(k+1) - u_k)), g = 0 beyond the line's ends.
void laplacian(matrix& out, const matrix& u, const matrix& w, bool alongRows, const matrix* f) {
  const int m = u.m, n = u.n;
  out.dim(m, n);
  if (u.mn == 0) return;
  auto link = [](float wk, float a, float b) { return wk * (wk * (b - a)); };
  // Rows on all threads: each output row reads rows of u and w only.
  ParallelRows(0, n, 8.0 * m, [&](long i0, long i1) {
    std::vector<float> lu(static_cast<std::size_t>(m));
    std::vector<float> zeros;
    for (int i = static_cast<int>(i0); i < i1; i++) {
      const float* r = u.z[i];
      float* l = lu.data();
      if (alongRows) {
        const float* wr = w.x + static_cast<std::ptrdiff_t>(i) * (m - 1);
        if (m == 1) {
          l[0] = 0;
        } else {
          l[0] = -link(wr[0], r[0], r[1]);
          for (int j = 1; j < m - 1; j++) l[j] = link(wr[j - 1], r[j - 1], r[j]) - link(wr[j], r[j], r[j + 1]);
          l[m - 1] = link(wr[m - 2], r[m - 2], r[m - 1]);
        }
      } else {
        // Beyond the first and last row the link weight is 0.
        const bool hasUp = i + 1 < n, hasDown = i > 0;
        if ((!hasUp || !hasDown) && zeros.empty()) zeros.assign(static_cast<std::size_t>(m), 0.0f);
        const float* up = hasUp ? u.z[i + 1] : r;
        const float* dn = hasDown ? u.z[i - 1] : r;
        const float* wu = hasUp ? w.z[i] : zeros.data();
        const float* wd = hasDown ? w.z[i - 1] : zeros.data();
        for (int j = 0; j < m; j++) l[j] = link(wd[j], dn[j], r[j]) - link(wu[j], r[j], up[j]);
      }
      float* o = out.z[i];
      if (f) {
        const float* fr = f->z[i];
        for (int j = 0; j < m; j++) o[j] = fr[j] - l[j];
      } else {
        for (int j = 0; j < m; j++) o[j] = l[j];
      }
    }
  });
}

// The factors of every row (couplings from wx, (m - 1) per row) and of every column (couplings
// from wy, row i coupling rows i and i + 1).
void factorRows(const matrix& w, int m, int n, linefactors& F) {
  F.p.dim(m, n);
  F.q.dim(m, n);
  ParallelRows(0, n, 4.0 * m, [&](long i0, long i1) {
    for (long i = i0; i < i1; i++) {
      const float* wr = w.x + static_cast<std::ptrdiff_t>(i) * (m - 1);
      double* p = F.p.z[i];
      double* q = F.q.z[i];
      double cPrev = 0, qPrev = 0;
      for (int k = 0; k < m; k++) {
        double c = k < m - 1 ? static_cast<double>(wr[k]) * wr[k] : 0.0;
        double d = 1 + cPrev + c - cPrev * qPrev;
        p[k] = 1 / d;
        q[k] = c / d;
        cPrev = c;
        qPrev = q[k];
      }
    }
  });
}

void factorColumns(const matrix& w, int m, int n, linefactors& F) {
  F.p.dim(m, n);
  F.q.dim(m, n);
  // Each column's factors depend on the rows above in that column only: strips of columns on
  // all threads, each swept down the rows.
  const long strips = (m + kStrip - 1) / kStrip;
  ParallelRows(0, strips, 4.0 * kStrip * n, [&](long s0, long s1) {
    const int j0 = static_cast<int>(s0) * kStrip, j1 = std::min(m, static_cast<int>(s1) * kStrip);
    for (int i = 0; i < n; i++) {
      const float* wr = i < n - 1 ? w.z[i] : nullptr;
      const float* wPrev = i > 0 ? w.z[i - 1] : nullptr;
      const double* qPrev = i > 0 ? F.q.z[i - 1] : nullptr;
      double* p = F.p.z[i];
      double* q = F.q.z[i];
      for (int j = j0; j < j1; j++) {
        double c = wr ? static_cast<double>(wr[j]) * wr[j] : 0.0;
        double cPrev = wPrev ? static_cast<double>(wPrev[j]) * wPrev[j] : 0.0;
        double d = 1 + cPrev + c - (qPrev ? cPrev * qPrev[j] : 0.0);
        p[j] = 1 / d;
        q[j] = c / d;
      }
    }
  });
}

}  // namespace

// ---- Weights ----------------------------------------------------------------------------------------------

matrix& matrix::farbmanWeights(const matrix& g, float lambda, float alpha, float epsilon, bool halve) {
  dim(g.m, g.n);
  const float root = static_cast<float>(std::sqrt(halve ? lambda / 2.0 : static_cast<double>(lambda)));
  ParallelRows(0, mn, 40, [&](long b, long e) {
    for (long i = b; i < e; i++) x[i] = root / std::sqrt(std::pow(std::fabs(g.x[i]), alpha) + epsilon);
  });
  return *this;
}

matrix& matrix::farbmanMagnitudeWeights(const matrix& g1, const matrix& g2, float lambda, float alpha, float epsilon) {
  dim(g1.m, g1.n);
  const double root = std::sqrt(lambda / 2.0);
  ParallelRows(0, mn, 40, [&](long b, long e) {
    for (long i = b; i < e; i++) {
      double s = (static_cast<double>(g1.x[i]) * g1.x[i] + static_cast<double>(g2.x[i]) * g2.x[i]) / 2;
      x[i] = static_cast<float>(root / std::sqrt(std::pow(s, alpha / 2.0) + epsilon));
    }
  });
  return *this;
}

matrix& matrix::farbmanWeightPlanes(matrix& w1, matrix& w2, float lambda, float alpha, float epsilon, bool log,
                                    bool diagonal) {
  matrix guide = weightGuide(*this, log), g1, g2;
  if (diagonal)
    guide.diagonalGradient(g1, g2, true);
  else
    guide.gradient(g1, g2, true);
  w1.farbmanWeights(g1, lambda, alpha, epsilon, diagonal);
  w2.farbmanWeights(g2, lambda, alpha, epsilon, diagonal);
  return *this;
}

matrix& matrix::farbmanMagnitudeWeightPlane(matrix& w, float lambda, float alpha, float epsilon, bool log) {
  matrix guide = weightGuide(*this, log), g1, g2;
  guide.diagonalGradient(g1, g2, true);
  w.farbmanMagnitudeWeights(g1, g2, lambda, alpha, epsilon);
  return *this;
}

// ---- Conjugate gradients ------------------------------------------------------------------------------------

namespace {

// CGLS on [I; W G] u ~ [f; 0]: the identity part's residual f - u kept apart, the other parts
// start as -W G u.
template <class Forward, class Adjoint>
void solveWeighted(matrix& u, const matrix& f, int iterations, matrix& q1, matrix& q2, Forward&& forward,
                   Adjoint&& adjoint) {
  if (iterations <= 0 || u.mn == 0) return;
  matrix r1, r2, r0(f);
  r0.subtract(u);
  forward(u);
  r1 = q1;
  r1.scale(-1);
  r2 = q2;
  r2.scale(-1);
  cgls::Solve(u, {&r1, &r2}, {&q1, &q2}, &r0, iterations, forward, [&](matrix& g) { adjoint(g, r1, r2); });
}

}  // namespace

matrix& matrix::farbmanSolveDiagonal(const matrix& f, int iterations, const matrix& w1, const matrix& w2) {
  matrix q1, q2;
  solveWeighted(
      *this, f, iterations, q1, q2, [&](matrix& d) { d.diagonalGradientWeighted(q1, q2, w1, w2); },
      [&](matrix& g, const matrix& r1, const matrix& r2) { g.diagonalGradientAdjointWeighted(r1, r2, w1, w2); });
  return *this;
}

matrix& matrix::farbmanSolveAxis(const matrix& f, int iterations, const matrix& wx, const matrix& wy) {
  matrix q1, q2;
  solveWeighted(
      *this, f, iterations, q1, q2, [&](matrix& d) { d.gradientWeighted(q1, q2, wx, wy); },
      [&](matrix& g, const matrix& r1, const matrix& r2) { g.gradientAdjointWeighted(r1, r2, wx, wy); });
  return *this;
}

matrix& matrix::farbmanConjugateGradient(const matrix& f, int iterations, float lambda, float alpha, float epsilon,
                                         bool magnitudes, bool log, bool diagonal) {
  if (iterations <= 0) return *this;
  matrix guide(f), w1, w2;
  if (magnitudes) {
    guide.farbmanMagnitudeWeightPlane(w1, lambda, alpha, epsilon, log);
    return farbmanSolveDiagonal(f, iterations, w1, w1);
  }
  guide.farbmanWeightPlanes(w1, w2, lambda, alpha, epsilon, log, diagonal);
  return diagonal ? farbmanSolveDiagonal(f, iterations, w1, w2) : farbmanSolveAxis(f, iterations, w1, w2);
}

// ---- Line solves ----------------------------------------------------------------------------------------------

matrix& matrix::weightedLaplacianX(const matrix& wx) {
  matrix out;
  laplacian(out, *this, wx, true, nullptr);
  return copyData(out);
}

matrix& matrix::weightedLaplacianY(const matrix& wy) {
  matrix out;
  laplacian(out, *this, wy, false, nullptr);
  return copyData(out);
}

matrix& matrix::factorLines(const matrix& wx, const matrix& wy, linefactors& rowFactors, linefactors& columnFactors) {
  factorRows(wx, m, n, rowFactors);
  factorColumns(wy, m, n, columnFactors);
  return *this;
}

matrix& matrix::solveRows(const linefactors& F) {
  ParallelRows(0, n, 6.0 * m, [&](long i0, long i1) {
    std::vector<double> y(static_cast<std::size_t>(std::max(m, 0)));
    for (long i = i0; i < i1; i++) {
      float* r = z[i];
      const double* p = F.p.z[i];
      const double* q = F.q.z[i];
      double prev = 0;
      for (int k = 0; k < m; k++) prev = y[static_cast<std::size_t>(k)] = r[k] + (k ? q[k - 1] * prev : 0.0);
      double next = 0;
      for (int k = m - 1; k >= 0; k--) {
        next = p[k] * y[static_cast<std::size_t>(k)] + q[k] * next;
        r[k] = static_cast<float>(next);
      }
    }
  });
  return *this;
}

matrix& matrix::solveColumns(const linefactors& F) {
  if (mn == 0) return *this;
  // Strips of columns on all threads, each with its own sweep buffer.
  const long strips = (m + kStrip - 1) / kStrip;
  ParallelRows(0, strips, 6.0 * kStrip * n, [&](long s0, long s1) {
    std::vector<double> y(static_cast<std::size_t>(n) * kStrip);
    for (int j0 = static_cast<int>(s0) * kStrip; j0 < s1 * kStrip && j0 < m; j0 += kStrip) {
      const int s = std::min(kStrip, m - j0);
      // Forward sweep down the strip, row by row.
      for (int i = 0; i < n; i++) {
        const float* r = z[i] + j0;
        double* yi = y.data() + static_cast<std::size_t>(i) * kStrip;
        if (i == 0) {
          for (int k = 0; k < s; k++) yi[k] = r[k];
        } else {
          const double* yp = yi - kStrip;
          const double* q = F.q.z[i - 1] + j0;
          for (int k = 0; k < s; k++) yi[k] = r[k] + q[k] * yp[k];
        }
      }
      // Back substitution up the strip, writing the solution.
      for (int i = n - 1; i >= 0; i--) {
        double* yi = y.data() + static_cast<std::size_t>(i) * kStrip;
        const double* p = F.p.z[i] + j0;
        const double* q = F.q.z[i] + j0;
        float* r = z[i] + j0;
        if (i == n - 1) {
          for (int k = 0; k < s; k++) yi[k] = p[k] * yi[k];
        } else {
          const double* yn = yi + kStrip;
          for (int k = 0; k < s; k++) yi[k] = p[k] * yi[k] + q[k] * yn[k];
        }
        for (int k = 0; k < s; k++) r[k] = static_cast<float>(yi[k]);
      }
    }
  });
  return *this;
}

namespace {

// The planes of one plane's smoothing, kept for the next plane of a layer: a plane of the same
// size then reuses their memory instead of taking fresh pages, which the system would zero first.
struct FarbmanScratch {
  matrix f, wx, wy, p;
  linefactors rows, columns;
};

// Block Gauss-Seidel over rows and columns on u (holding f), with the given weights.
void relax(matrix& u, const matrix& f, int iterations, bool startWithColumns, const matrix& wx, const matrix& wy,
           FarbmanScratch& s) {
  u.factorLines(wx, wy, s.rows, s.columns);
  if (startWithColumns) u.solveColumns(s.columns);
  for (int it = 0; it < iterations; it++) {
    StepProgress();
    laplacian(s.p, u, wy, false, &f);
    s.p.solveRows(s.rows);
    laplacian(u, s.p, wx, true, &f);
    u.solveColumns(s.columns);
  }
}

void smoothPlane(matrix& u, int iterations1, int iterations2, float lambda, float alpha, float epsilon, bool magnitudes,
                 bool log, bool diagonal, FarbmanScratch& s) {
  s.f.dim(u.m, u.n);
  s.f.copyData(u);
  bool weighted = false;
  if (iterations1 > 0 && u.mn > 0) {
    matrix guide(s.f);
    guide.farbmanWeightPlanes(s.wx, s.wy, lambda, alpha, epsilon, log, false);
    weighted = true;
    relax(u, s.f, iterations1, true, s.wx, s.wy, s);
  }
  // The axis phase would make the same weights again from the same guide.
  if (!magnitudes && !diagonal && weighted && iterations2 > 0) {
    u.farbmanSolveAxis(s.f, iterations2, s.wx, s.wy);
    return;
  }
  u.farbmanConjugateGradient(s.f, iterations2, lambda, alpha, epsilon, magnitudes, log, diagonal);
}

}  // namespace

matrix& matrix::farbmanLineRelaxation(const matrix& f, int iterations, float lambda, float alpha, float epsilon,
                                      bool log, bool startWithColumns, matrix& wx, matrix& wy) {
  dim(f.m, f.n);
  copyData(f);
  if (iterations <= 0 || mn == 0) return *this;
  if (wx.empty() || wy.empty()) {
    matrix guide(f);
    guide.farbmanWeightPlanes(wx, wy, lambda, alpha, epsilon, log, false);
  }
  FarbmanScratch s;
  relax(*this, f, iterations, startWithColumns, wx, wy, s);
  return *this;
}

matrix& matrix::farbmanSmooth(int iterations1, int iterations2, float lambda, float alpha, float epsilon,
                              bool magnitudes, bool log, bool diagonal) {
  FarbmanScratch s;
  smoothPlane(*this, iterations1, iterations2, lambda, alpha, epsilon, magnitudes, log, diagonal, s);
  return *this;
}

// ---- The layer driver ------------------------------------------------------------------------------------------

bool layer::setFarbmanChannels() {
  const unsigned space = SpaceOf(flags);
  if (space == kSpaceRgb || space == kSpaceCmy || space == kSpaceLogCmy || space == kSpaceLogRgb)
    flags |= 7;
  else if (space == kSpaceHsv || space == kSpaceHsi || space == kSpaceHsLogV)
    flags = (flags & ~3u) | 4;
  else if (space == kSpaceYcbcr || space == kSpaceYcbcrx || space == kSpaceYcbcr2 || space == kSpaceYuv)
    flags = (flags & ~6u) | 1;
  return !(space == kSpaceHsLogV || space == kSpaceLogRgb || space == kSpaceLogCmy);
}

layer& layer::farbmanSmooth(int iterations1, int iterations2, float lambda, float alpha, float epsilon,
                            bool conditional, bool magnitudes, bool diagonal) {
  const bool log = setFarbmanChannels();
  int taking = 0;
  for (int i = 0; i < channels; i++) taking += channelProcessed(i, conditional);
  StartProgress(static_cast<float>((iterations1 + iterations2) * taking));
  FarbmanScratch scratch;
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, conditional))
      smoothPlane(planes[i], iterations1, iterations2, lambda, alpha, epsilon, magnitudes, log, diagonal, scratch);
  return *this;
}
