// Pyramids: the REDUCE and EXPAND filter steps along rows, columns and both, the transposes of
// the binomial REDUCE, the builders and collapse of the five pyramid kinds, and the directional
// wedge masks.
//
// Every filter reflects about the edge sample without repeating it (MirrorIndex). Row steps
// copy each source row into a buffer with mirrored margins and filter it without index tests;
// column steps combine whole source rows, so that the planes are always read row by row.
// Sums are formed in double and stored as float. Output rows (pairs of rows when expanding
// columns) run on all threads, each written by one chunk.

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/resample.h"
#include "numeric/resample_kernels.h"

namespace {

// A filter of up to 12 taps: output k (or an output pair) reads input 2k + first + t (REDUCE)
// or k + first + t (EXPAND) with weight w[t].
struct Taps {
  int count = 0;
  int first = 0;
  double w[12] = {};
};

// The largest reach of any filter below, and so the margin of the mirrored row buffers.
constexpr int kMargin = 8;

int evenHalf(int s) {
  int h = s / 2;
  return h + (h & 1);
}

const Taps& binomialReduce() {
  static const Taps t{4, -1, {0.125, 0.375, 0.375, 0.125}};
  return t;
}

const Taps& averageReduce() {
  static const Taps t{2, 0, {0.5, 0.5}};
  return t;
}

// Lanczos-3 REDUCE: out[k] = sum over t = -5..6 of w(|t - 0.5| / 2) p[2k + t], the weights
// LanczosWindow(d, 3) rounded to float and scaled to sum 1.
const Taps& lanczosReduce() {
  static const Taps t = [] {
    Taps r;
    r.count = 12;
    r.first = -5;
    double sum = 0;
    for (int i = 0; i < 12; i++) {
      double d = std::fabs((i - 5) - 0.5) / 2;
      r.w[i] = static_cast<float>(LanczosWindow(d, 3));
      sum += r.w[i];
    }
    for (double& w : r.w) w /= sum;
    return r;
  }();
  return t;
}

// The two halves of an EXPAND: even outputs 2k and odd outputs 2k + 1.
struct ExpandTaps {
  Taps even, odd;
};

const ExpandTaps& linearExpand() {
  static const ExpandTaps t{{2, -1, {0.25, 0.75}}, {2, 0, {0.75, 0.25}}};
  return t;
}

// Lanczos-3 EXPAND: the six weights LanczosWindow(d, 3) rounded to float for d = -2.75 .. 2.25,
// scaled to sum 1; out[2k] = sum over t = -3..2 of v(t + 0.25) p[k + t] and out[2k+1] = sum
// over t = -2..3 of v(0.25 - t) p[k + t].
const ExpandTaps& lanczosExpand() {
  static const ExpandTaps t = [] {
    double v[6], sum = 0;
    for (int i = 0; i < 6; i++) {
      v[i] = static_cast<float>(LanczosWindow(-2.75 + i, 3));
      sum += v[i];
    }
    ExpandTaps r;
    r.even.count = r.odd.count = 6;
    r.even.first = -3;
    r.odd.first = -2;
    for (int i = 0; i < 6; i++) {
      r.even.w[i] = v[i] / sum;      // t = i - 3: d = t + 0.25
      r.odd.w[i] = v[5 - i] / sum;   // t = i - 2: d = 0.25 - t
    }
    return r;
  }();
  return t;
}

// A source row with kMargin mirrored samples on each side: buf[kMargin + i] = p[MirrorIndex(i)].
void mirroredRow(const float* p, int len, std::vector<double>& buf) {
  buf.resize(static_cast<std::size_t>(len) + 2 * kMargin);
  for (int i = -kMargin; i < len + kMargin; i++)
    buf[static_cast<std::size_t>(i + kMargin)] = p[MirrorIndex(i, len)];
}

inline float combine(float old, double v, int mode) {
  if (mode > 0) return static_cast<float>(old + v);
  if (mode < 0) return static_cast<float>(old - v);
  return static_cast<float>(v);
}

void reduceRows(matrix& out, const matrix& src, const Taps& t) {
  out.dim(evenHalf(src.m), src.n);
  ParallelRows(0, src.n, 1.0 * t.count * out.m + src.m, [&](long y0, long y1) {
    std::vector<double> buf;
    for (int y = static_cast<int>(y0); y < y1; y++) {
      mirroredRow(src.z[y], src.m, buf);
      float* o = out.z[y];
      const double* p = buf.data() + kMargin + t.first;
      for (int k = 0; k < out.m; k++) {
        double s = 0;
        for (int q = 0; q < t.count; q++) s += t.w[q] * p[2 * k + q];
        o[k] = static_cast<float>(s);
      }
    }
  });
}

void reduceColumns(matrix& out, const matrix& src, const Taps& t) {
  out.dim(src.m, evenHalf(src.n));
  ParallelRows(0, out.n, 1.0 * t.count * src.m, [&](long k0, long k1) {
    std::vector<double> acc(static_cast<std::size_t>(src.m));
    for (int k = static_cast<int>(k0); k < k1; k++) {
      std::fill(acc.begin(), acc.end(), 0.0);
      for (int q = 0; q < t.count; q++) {
        const float* row = src.z[MirrorIndex(2 * k + t.first + q, src.n)];
        double w = t.w[q];
        for (int x = 0; x < src.m; x++) acc[static_cast<std::size_t>(x)] += w * row[x];
      }
      float* o = out.z[k];
      for (int x = 0; x < src.m; x++) o[x] = static_cast<float>(acc[static_cast<std::size_t>(x)]);
    }
  });
}

void expandRows(matrix& out, const matrix& src, const ExpandTaps& t, int mode) {
  int rows = std::min(out.n, src.n), pairs = out.m / 2;
  if (src.m == 0) return;
  ParallelRows(0, rows, 1.0 * (t.even.count + t.odd.count) * pairs + src.m, [&](long y0, long y1) {
    std::vector<double> buf;
    for (int y = static_cast<int>(y0); y < y1; y++) {
      mirroredRow(src.z[y], src.m, buf);
      const double* pe = buf.data() + kMargin + t.even.first;
      const double* po = buf.data() + kMargin + t.odd.first;
      float* o = out.z[y];
      for (int k = 0; k < pairs; k++) {
        // Beyond the source's length (a destination more than twice as long) the buffer's margin
        // ends; the mirror goes on by index.
        if (k >= src.m) {
          double se = 0, so = 0;
          for (int q = 0; q < t.even.count; q++) se += t.even.w[q] * src.z[y][MirrorIndex(k + t.even.first + q, src.m)];
          for (int q = 0; q < t.odd.count; q++) so += t.odd.w[q] * src.z[y][MirrorIndex(k + t.odd.first + q, src.m)];
          o[2 * k] = combine(o[2 * k], se, mode);
          o[2 * k + 1] = combine(o[2 * k + 1], so, mode);
          continue;
        }
        double se = 0, so = 0;
        for (int q = 0; q < t.even.count; q++) se += t.even.w[q] * pe[k + q];
        for (int q = 0; q < t.odd.count; q++) so += t.odd.w[q] * po[k + q];
        o[2 * k] = combine(o[2 * k], se, mode);
        o[2 * k + 1] = combine(o[2 * k + 1], so, mode);
      }
    }
  });
}

void expandColumns(matrix& out, const matrix& src, const ExpandTaps& t, int mode) {
  int width = std::min(out.m, src.m), pairs = out.n / 2;
  if (src.n == 0) return;
  ParallelRows(0, pairs, 1.0 * (t.even.count + t.odd.count) * width, [&](long k0, long k1) {
    std::vector<double> acc(static_cast<std::size_t>(width));
    for (int k = static_cast<int>(k0); k < k1; k++) {
      for (int half = 0; half < 2; half++) {
        const Taps& tt = half == 0 ? t.even : t.odd;
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int q = 0; q < tt.count; q++) {
          const float* row = src.z[MirrorIndex(k + tt.first + q, src.n)];
          double w = tt.w[q];
          for (int x = 0; x < width; x++) acc[static_cast<std::size_t>(x)] += w * row[x];
        }
        float* o = out.z[2 * k + half];
        for (int x = 0; x < width; x++) o[x] = combine(o[x], acc[static_cast<std::size_t>(x)], mode);
      }
    }
  });
}

void expand2d(matrix& out, const matrix& src, const ExpandTaps& t, int mode) {
  matrix rows(out.m, src.n);
  expandRows(rows, src, t, 0);
  expandColumns(out, rows, t, mode);
}

}  // namespace

// ---- REDUCE ---------------------------------------------------------------------------------------------

matrix& matrix::reduceBinomialRows(const matrix& src) {
  reduceRows(*this, src, binomialReduce());
  return *this;
}

matrix& matrix::reduceBinomialColumns(const matrix& src) {
  reduceColumns(*this, src, binomialReduce());
  return *this;
}

matrix& matrix::reduceBinomial(const matrix& src) {
  matrix rows;
  rows.reduceBinomialRows(src);
  return reduceBinomialColumns(rows);
}

matrix& matrix::reduceLanczosRows(const matrix& src) {
  reduceRows(*this, src, lanczosReduce());
  return *this;
}

matrix& matrix::reduceLanczosColumns(const matrix& src) {
  reduceColumns(*this, src, lanczosReduce());
  return *this;
}

matrix& matrix::reduceLanczos(const matrix& src) {
  matrix rows;
  rows.reduceLanczosRows(src);
  return reduceLanczosColumns(rows);
}

matrix& matrix::halveRows(const matrix& src) {
  reduceRows(*this, src, averageReduce());
  return *this;
}

matrix& matrix::halveColumns(const matrix& src) {
  reduceColumns(*this, src, averageReduce());
  return *this;
}

matrix& matrix::halve(const matrix& src) {
  matrix rows;
  rows.halveRows(src);
  return halveColumns(rows);
}

// ---- EXPAND ----------------------------------------------------------------------------------------------

matrix& matrix::expandLinearRows(const matrix& src, int mode) {
  expandRows(*this, src, linearExpand(), mode);
  return *this;
}

matrix& matrix::expandLinearColumns(const matrix& src, int mode) {
  expandColumns(*this, src, linearExpand(), mode);
  return *this;
}

matrix& matrix::expandLinear(const matrix& src, int mode) {
  expand2d(*this, src, linearExpand(), mode);
  return *this;
}

matrix& matrix::expandLanczosRows(const matrix& src, int mode) {
  expandRows(*this, src, lanczosExpand(), mode);
  return *this;
}

matrix& matrix::expandLanczosColumns(const matrix& src, int mode) {
  expandColumns(*this, src, lanczosExpand(), mode);
  return *this;
}

matrix& matrix::expandLanczos(const matrix& src, int mode) {
  expand2d(*this, src, lanczosExpand(), mode);
  return *this;
}

// ---- Transposes of the binomial REDUCE ----------------------------------------------------------------------

matrix& matrix::reduceBinomialRowsAdjoint(const matrix& src) {
  const Taps& t = binomialReduce();
  int rows = std::min(n, src.n);
  if (m == 0) return *this;
  ParallelRows(0, rows, 1.0 * t.count * src.m + m, [&](long y0, long y1) {
    std::vector<double> acc(static_cast<std::size_t>(m));
    for (int y = static_cast<int>(y0); y < y1; y++) {
      std::fill(acc.begin(), acc.end(), 0.0);
      const float* r = src.z[y];
      for (int k = 0; k < src.m; k++)
        for (int q = 0; q < t.count; q++)
          acc[static_cast<std::size_t>(MirrorIndex(2 * k + t.first + q, m))] += t.w[q] * r[k];
      for (int x = 0; x < m; x++) z[y][x] = static_cast<float>(acc[static_cast<std::size_t>(x)]);
    }
  });
  return *this;
}

matrix& matrix::reduceBinomialColumnsAdjointAdd(const matrix& src) {
  const Taps& t = binomialReduce();
  if (n == 0) return *this;
  int width = std::min(m, src.m);
  // For each row of this, the source rows that reach it (with their weights, mirrored
  // contributions included), so that every row of this is summed once and written once.
  std::vector<std::vector<std::pair<int, double>>> from(static_cast<std::size_t>(n));
  for (int k = 0; k < src.n; k++)
    for (int q = 0; q < t.count; q++)
      from[static_cast<std::size_t>(MirrorIndex(2 * k + t.first + q, n))].push_back({k, t.w[q]});
  ParallelRows(0, n, 3.0 * width, [&](long y0, long y1) {
    std::vector<double> acc(static_cast<std::size_t>(width));
    for (int y = static_cast<int>(y0); y < y1; y++) {
      if (from[static_cast<std::size_t>(y)].empty()) continue;
      std::fill(acc.begin(), acc.end(), 0.0);
      for (auto [k, w] : from[static_cast<std::size_t>(y)]) {
        const float* row = src.z[k];
        for (int x = 0; x < width; x++) acc[static_cast<std::size_t>(x)] += w * row[x];
      }
      for (int x = 0; x < width; x++) z[y][x] = static_cast<float>(z[y][x] + acc[static_cast<std::size_t>(x)]);
    }
  });
  return *this;
}

// ---- Pyramids ------------------------------------------------------------------------------------------------

namespace {

using ReduceStep = matrix& (matrix::*)(const matrix&);
using ExpandStep = matrix& (matrix::*)(const matrix&, int);

void buildWith(matrixarray& p, int levels, const matrix& plane, bool laplacian, ReduceStep reduce, ExpandStep expand) {
  p.resize(std::max(levels, 0));
  if (p.count == 0) return;
  p.items[0].dim(plane.m + (plane.m & 1), plane.n + (plane.n & 1));
  p.items[0].extendMirrored(plane);
  for (int k = 1; k < p.count; k++) (p.items[k].*reduce)(p.items[k - 1]);
  if (laplacian)
    for (int k = 1; k < p.count; k++) (p.items[k - 1].*expand)(p.items[k], -1);
}

void collapseWith(matrixarray& p, ExpandStep expand) {
  for (int k = p.count - 1; k >= 1; k--) (p.items[k - 1].*expand)(p.items[k], 1);
}

}  // namespace

matrixarray& matrixarray::buildPyramidBinomial(int levels, const matrix& plane, bool laplacian) {
  buildWith(*this, levels, plane, laplacian, &matrix::reduceBinomial, &matrix::expandLinear);
  return *this;
}

matrixarray& matrixarray::buildPyramidLanczosLinear(int levels, const matrix& plane, bool laplacian) {
  buildWith(*this, levels, plane, laplacian, &matrix::reduceLanczos, &matrix::expandLinear);
  return *this;
}

matrixarray& matrixarray::buildPyramidBinomialLanczos(int levels, const matrix& plane, bool laplacian) {
  buildWith(*this, levels, plane, laplacian, &matrix::reduceBinomial, &matrix::expandLanczos);
  return *this;
}

matrixarray& matrixarray::buildPyramidLanczos(int levels, const matrix& plane, bool laplacian) {
  buildWith(*this, levels, plane, laplacian, &matrix::reduceLanczos, &matrix::expandLanczos);
  return *this;
}

matrixarray& matrixarray::buildPyramidAveraging(int levels, const matrix& plane, bool laplacian) {
  buildWith(*this, levels, plane, laplacian, &matrix::halve, &matrix::expandLinear);
  return *this;
}

matrixarray& matrixarray::buildPyramid(int levels, const matrix& plane, unsigned kind, bool laplacian) {
  switch (kind) {
    case 0:
      return buildPyramidBinomial(levels, plane, laplacian);
    case 1:
      return buildPyramidLanczosLinear(levels, plane, laplacian);
    case 2:
      return buildPyramidBinomialLanczos(levels, plane, laplacian);
    case 3:
      return buildPyramidLanczos(levels, plane, laplacian);
    case 4:
      return buildPyramidAveraging(levels, plane, laplacian);
    default:
      return *this;
  }
}

matrixarray& matrixarray::collapseLinear() {
  collapseWith(*this, &matrix::expandLinear);
  return *this;
}

matrixarray& matrixarray::collapseLanczos() {
  collapseWith(*this, &matrix::expandLanczos);
  return *this;
}

matrixarray& matrixarray::collapsePyramid(unsigned kind) {
  if (kind == 2 || kind == 3) return collapseLanczos();
  if (kind <= 4) return collapseLinear();
  return *this;
}

// ---- Wedge masks -------------------------------------------------------------------------------------------------

namespace {

// The wedges of makeWedges from a start angle in radians.
void makeWedgesFrom(bitmaskarray& wedges, int w, int h, int n, double start, bool shiftToCorner, bool clearCentre);

}  // namespace

bitmaskarray& bitmaskarray::makeWedges(int w, int h, int n, double startDegrees, bool shiftToCorner,
                                       bool clearCentre) {
  makeWedgesFrom(*this, w, h, n, startDegrees * 3.14159265358979323846 / 180, shiftToCorner, clearCentre);
  return *this;
}

bitmaskarray& bitmaskarray::makeFourWedges(int w, int h) {
  makeWedgesFrom(*this, w, h, 4, -(3.14159265358979323846 / 4), true, false);
  return *this;
}

namespace {

void makeWedgesFrom(bitmaskarray& wedges, int w, int h, int n, double start, bool shiftToCorner, bool clearCentre) {
  wedges.resize(n);
  bitmask* items = wedges.items;
  const int count = wedges.count;
  for (int k = 0; k < count; k++) {
    items[k].dim(w, h);
    items[k].clearAll();
  }
  if (count == 0 || w <= 0 || h <= 0) return;
  const double pi = 3.14159265358979323846;
  std::vector<double> b(static_cast<std::size_t>(n) + 1);
  b[0] = start;
  for (int k = 0; k < n; k++) b[static_cast<std::size_t>(k) + 1] = b[static_cast<std::size_t>(k)] + pi / n;
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  // A pixel lies in wedge k when its own angle or that of its mirror through the centre does
  // (each angle marks both). Words of the masks on all threads, each pixel's bits from the two
  // angles, so that no word is written by two threads.
  auto in = [&](int k, double theta) {
    return b[static_cast<std::size_t>(k)] <= theta && theta <= b[static_cast<std::size_t>(k) + 1];
  };
  const long pixels = static_cast<long>(w) * h;
  ParallelRows(0, (pixels + 31) / 32, 32 * 60.0, [&](long w0, long w1) {
    const long end = std::min(pixels, 32 * w1);
    for (long p = 32 * w0; p < end; p++) {
      const int i = static_cast<int>(p / w), j = static_cast<int>(p % w);
      const int mi = h - 1 - i, mj = w - 1 - j;
      const double own = std::atan2((i - cy) / h, (j - cx) / w);
      const double mirror = std::atan2((mi - cy) / h, (mj - cx) / w);
      for (int k = 0; k < n; k++)
        if (in(k, own) || in(k, mirror)) items[k].set(j, i, true);
    }
  });
  for (int k = 0; k < count; k++) {
    if (clearCentre) items[k].set(w / 2, h / 2, false);
    if (shiftToCorner) items[k].shift(w / 2, h / 2);
  }
}

}  // namespace
