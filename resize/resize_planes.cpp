// Separable resizing of one plane: weight tables by scale factor, resampling in place through
// two tables with a cancel poll per output line, and the least-squares inverse of a resampling.

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "numeric/progress.h"
#include "numeric/resample_kernels.h"
#include "numeric/resample_taps.h"

namespace {

// A table of taps + 2 columns and trunc(n*scale + 0.5) rows for the kernel; g = 1/scale input
// samples per output sample, output o centred at g*(o + shift) + (g - 1)/2.
matrix& tableByFactor(matrix& t, KernelFunction kernel, double param, int taps, int n, double scale, float shift,
                      bool expand) {
  double g = 1 / scale;
  int rows = static_cast<int>(std::clamp(n * scale + 0.5, 0.0, 2e9));
  t.dim(taps + 2, rows);
  return t.makeWeightTable(kernel, param, g, g * shift + (g - 1) / 2, expand, true);
}

// ceil(1/scale) when a reduction stretches the kernel, else 0. Held below 1e6 so that an absurd
// scale asks for a large table (and fails as memory does) instead of overflowing the tap count.
int stretchedCells(double scale, bool expand) {
  double g = 1 / scale;
  if (!(g > 1) || !expand) return 0;
  int c = static_cast<int>(std::ceil(std::min(g, 1e6)));
  return c != 1 ? c : 0;
}

}  // namespace

matrix& matrix::cubicWeights(double a, int n, double scale, float shift, bool expand) {
  int c = stretchedCells(scale, expand);
  return tableByFactor(*this, KeysCubic, a, c ? 4 * c : 5, n, scale, shift, expand);
}

matrix& matrix::linearWeights(int n, double scale, float shift, bool expand) {
  int c = stretchedCells(scale, expand);
  return tableByFactor(*this, TriangleKernel, 1.0, c ? 2 * c : 3, n, scale, shift, expand);
}

matrix& matrix::boxWeights(int n, double scale, float shift, bool expand) {
  int c = stretchedCells(scale, expand);
  return tableByFactor(*this, BoxKernel, 1.0, c ? 2 * c : 3, n, scale, shift, expand);
}

namespace {


// Runs body over [0, lines) on the thread team with `polls` cancel polls spread evenly over the
// lines, the first before any line is done; all polls come from the calling thread as the lines
// finish. True on Ctrl+Break: no further poll is made and no further band is started.
bool linesWithPolls(int lines, int width, long long polls, const std::function<void(long, long)>& body) {
  long long polled = 0;
  auto pollUpTo = [&](long long due) {
    for (; polled < due; polled++)
      if (PollProgress()) return false;
    return true;
  };
  if (polls > 0 && !pollUpTo(1)) return true;
  auto due = [&](long done) { return (static_cast<long long>(done) * polls + lines - 1) / lines; };
  if (!ParallelFor(0, lines, resampletaps::ResampleBand(width), body, [&](long done) { return pollUpTo(due(done)); })) return true;
  return !pollUpTo(polls);
}

}  // namespace

bool matrix::resampleInPlace(const matrix& wx, const matrix& wy) {
  matrix t;
  return resampleInPlace(wx, wy, t);
}

bool matrix::resampleInPlace(const matrix& wx, const matrix& wy, matrix& t) {
  using namespace resampletaps;
  if (mn == 0) {
    dim(wx.n, wy.n);
    zero();
    return false;
  }
  // Row pass into a temporary of wx.n columns, in bands of rows on the thread team; the cancel
  // polls, one per output column, are spread evenly over the rows, the first before any work.
  t.dim(wx.n, n);
  {
    std::vector<TapWindow> cols = tapWindows(wx, m);
    if (linesWithPolls(n, wx.n, wx.n, [&](long y0, long y1) {
          for (long y = y0; y < y1; y++) resampleRow(z[y], wx, cols, t.z[y]);
        }))
      return true;
  }
  // Column pass from the temporary into the resized plane, in bands of output rows.
  dim(wx.n, wy.n);
  std::vector<TapWindow> rows = tapWindows(wy, t.n);
  return linesWithPolls(wy.n, wx.n, wy.n, [&](long r0, long r1) {
    for (long r = r0; r < r1; r++)
      resampleColumnsRow(t, wy.z[r], rows[static_cast<std::size_t>(r)], z[r], false);
  });
}

matrix& matrix::solveInverseResample(const matrix& A, const matrix& wx, const matrix& wy, int iterations) {
  // Conjugate gradients on R'R x = R'A: q the residual A - R x, g = R'q, d the direction.
  zero();
  matrix q(A);
  matrix g(m, n), d, p;
  g.resampleSparseAdjoint(q, wx, wy);
  double gamma = g.sumSquares();
  d = g;
  for (int k = 0; k < iterations; k++) {
    StepProgress();
    p.resampleSparse(d, wx, wy);
    double delta = p.sumSquares();
    if (!(delta > 0)) break;
    float alpha = static_cast<float>(gamma / delta);
    addScaled(alpha, d);
    q.addScaled(-alpha, p);
    g.resampleSparseAdjoint(q, wx, wy);
    double next = g.sumSquares();
    if (!(next > 0)) break;
    d.scaleThenAdd(static_cast<float>(next / gamma), g);
    gamma = next;
  }
  return *this;
}
