// Elastic alignment: per-block shifts found by whole-pixel correlation searches, smoothed by a
// confidence-weighted median over neighbouring blocks, refined to a sixteenth of a pixel and
// interpolated into per-pixel shift maps through which the planes are resampled.

#include <algorithm>
#include <cmath>
#include <vector>

#include "filters/filters.h"
#include "image/layer.h"
#include "multiimage/align_common.h"
#include "multiimage/alignment.h"
#include "multiimage/moments.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/warp.h"

namespace {

constexpr float kStartBest = 1e16f;

struct BlockGrid {
  int gx = 0, gy = 0, b = 1, w = 0, h = 0;
  BlockGrid(int width, int height, int block) : b(block), w(width), h(height) {
    if (b >= 1) {
      gx = (width + b - 1) / b;
      gy = (height + b - 1) / b;
    }
  }
  // The pixel rectangle of block (j, i), clipped to the plane.
  int x0(int j) const { return j * b; }
  int x1(int j) const { return std::min(w, (j + 1) * b); }
  int y0(int i) const { return i * b; }
  int y1(int i) const { return std::min(h, (i + 1) * b); }
};

// The correlation coefficient of two planes over block (j, i) (not a number for a flat tile).
double tileCorrelation(const matrix& a, const matrix& b, const BlockGrid& g, int j, int i) {
  const int x0 = g.x0(j), run = g.x1(j) - x0;
  double sa = 0, sb = 0;
  for (int y = g.y0(i); y < g.y1(i); y++) AddPairSums(a.z[y] + x0, b.z[y] + x0, run, sa, sb);
  const double k = static_cast<double>(run) * (g.y1(i) - g.y0(i));
  const float ma = static_cast<float>(sa / k), mb = static_cast<float>(sb / k);
  double sab = 0, saa = 0, sbb = 0;
  for (int y = g.y0(i); y < g.y1(i); y++) AddCentredProducts(a.z[y] + x0, b.z[y] + x0, run, ma, mb, sab, saa, sbb);
  return sab / std::sqrt(saa * sbb);
}

// The mean absolute deviation from the median of a plane over block (j, i).
double blockDeviation(const matrix& a, const BlockGrid& g, int j, int i, matrix& scratch) {
  const int x0 = g.x0(j), run = g.x1(j) - x0, rows = g.y1(i) - g.y0(i);
  scratch.dim(run * rows, 1);
  float* out = scratch.x;
  for (int y = g.y0(i); y < g.y1(i); y++, out += run) std::copy(a.z[y] + x0, a.z[y] + x0 + run, out);
  matrix values(scratch);
  const double median = values.median();
  double s = 0;
  for (int k = 0; k < scratch.mn; k++) s += std::fabs(scratch.x[k] - median);
  return s / scratch.mn;
}

// Block fields of the grid: X = Y = 0 and best = 1e16.
void startFields(const BlockGrid& g, matrix& X, matrix& Y, matrix& best) {
  X.dim(g.gx, g.gy);
  Y.dim(g.gx, g.gy);
  best.dim(g.gx, g.gy);
  X.zero();
  Y.zero();
  best.fill(kStartBest);
}

// The step list of the first refinement pass.
matrix firstSteps() {
  matrix s(3, 1);
  s.parseList("-0.5,0,0.5");
  return s;
}

// Linear interpolation between block centres up to one value per pixel of the grid's extent.
void upsampleFields(const BlockGrid& g, const matrix& Xf, const matrix& Yf, matrix& X, matrix& Y) {
  matrix wx, wy;
  wx.linearWeights(g.gx, g.b, 0, false);
  wy.linearWeights(g.gy, g.b, 0, false);
  X.resampleSeparable(Xf, wx, wy, false);
  Y.resampleSeparable(Yf, wx, wy, false);
}

// Every block whose measure (j, i) is lower than its best takes it and the shift (dx, dy).
template <class Measure>
void updateTiles(const BlockGrid& g, int dx, int dy, matrix& X, matrix& Y, matrix& best, Measure measure) {
  for (int i = 0; i < g.gy; i++)
    for (int j = 0; j < g.gx; j++) {
      const float e = measure(j, i);
      if (e < best.z[i][j]) {
        best.z[i][j] = e;
        X.z[i][j] = static_cast<float>(dx);
        Y.z[i][j] = static_cast<float>(dy);
      }
    }
}

// Calls measure(dx, dy) for every whole-pixel shift within r; a roll by the whole size or more is
// no shift of the content and is skipped.
template <class Measure>
void forEachShift(int r, int w, int h, Measure measure) {
  for (int dy = -r; dy <= r; dy++)
    for (int dx = -r; dx <= r; dx++)
      if (std::abs(dx) < std::max(w, 1) && std::abs(dy) < std::max(h, 1)) measure(dx, dy);
}

// Four refinement passes per block on windows of b + 2 g pixels whose frame of width g is
// excluded; crop(x0, y0) cuts the windows, refine(steps, sx, sy, best, frame, reset) refines.
template <class Crop, class Refine>
void refineBlocks(const BlockGrid& g, int r, matrix& X, matrix& Y, matrix& best, Crop crop, Refine refine) {
  const int margin = std::max(0, r + 3), w = g.b + 2 * margin;
  bitmask frame(w, w);
  frame.setBorder(margin, margin, margin, margin);
  for (int i = 0; i < g.gy; i++)
    for (int j = 0; j < g.gx; j++) {
      crop(w, g.x0(j) - margin, g.y0(i) - margin);
      matrix steps = firstSteps();
      for (int pass = 0; pass < 4; pass++, steps.scale(0.5f))
        refine(steps, X.z[i][j], Y.z[i][j], best.z[i][j], frame, pass == 0);
    }
}

// Shift maps that move nothing.
void stillMaps(int w, int h, matrix& X, matrix& Y) {
  X.dim(w, h);
  Y.dim(w, h);
  X.zero();
  Y.zero();
}

// The whole field: search, confidence, smoothing, refinement and upsampling, for one plane or a
// layer (Source has blockShiftSearch and refineBlockShifts).
template <class Source, class Confidence>
void shiftField(const Source& moving, const Source& reference, const BlockGrid& g, int r, float smoothing, matrix& X,
                matrix& Y, Confidence confidence) {
  matrix Xf, Yf, best;
  startFields(g, Xf, Yf, best);
  moving.blockShiftSearch(reference, r, g.b, Xf, Yf, best);
  if (smoothing != 0) {
    matrix c;
    confidence(c);
    Xf.smoothShiftField(c, smoothing);
    Yf.smoothShiftField(c, smoothing);
  }
  moving.refineBlockShifts(reference, r, g.b, Xf, Yf, best);
  upsampleFields(g, Xf, Yf, X, Y);
}

// Planes 0 to 2 of the layer resampled through the maps, with the back-projection passes.
void warpLayer(layer& l, const matrix& X, const matrix& Y, int passes) {
  phasetable table;
  table.makeLanczos3(1000);
  bitmask* marks = SelectionToMark(l);
  matrix negX(X), negY(Y), S, B, warped;
  negX.scale(-1);
  negY.scale(-1);
  for (int k = 0; k < 3; k++) {
    matrix& plane = l.planes[k];
    S = plane;
    plane.warpByField(S, X, Y, table, k == 2 ? marks : nullptr);
    for (int pass = 0; pass < passes; pass++) {
      B.warpByField(plane, negX, negY, table, nullptr);
      B.reverseSubtract(S);
      warped.warpByField(B, X, Y, table, nullptr);
      plane.add(warped);
    }
  }
}

}  // namespace

// ---- One plane against a reference plane ------------------------------------------------------------------------------

const matrix& matrix::updateTileCorrelation(const matrix& moved, int b, int dx, int dy, matrix& X, matrix& Y,
                                            matrix& best) const {
  if (moved.m != m || moved.n != n) return *this;
  const BlockGrid g(m, n, b);
  updateTiles(g, dx, dy, X, Y, best,
              [&](int j, int i) { return static_cast<float>(-tileCorrelation(*this, moved, g, j, i)); });
  return *this;
}

const matrix& matrix::blockShiftSearch(const matrix& reference, int r, int b, matrix& X, matrix& Y,
                                       matrix& best) const {
  matrix moved;
  forEachShift(r, m, n, [&](int dx, int dy) {
    moved = *this;
    moved.circularShift(dx, dy);
    reference.updateTileCorrelation(moved, b, dx, dy, X, Y, best);
  });
  return *this;
}

matrix& matrix::blockConfidence(const matrix& reference, int b) {
  const BlockGrid g(reference.m, reference.n, b);
  dim(g.gx, g.gy);
  matrix scratch;
  for (int i = 0; i < g.gy; i++)
    for (int j = 0; j < g.gx; j++) z[i][j] = static_cast<float>(blockDeviation(reference, g, j, i, scratch));
  return *this;
}

matrix& matrix::blockConfidence3(const matrix& r0, const matrix& r1, const matrix& r2, int b) {
  const BlockGrid g(r0.m, r0.n, b);
  dim(g.gx, g.gy);
  matrix scratch;
  for (int i = 0; i < g.gy; i++)
    for (int j = 0; j < g.gx; j++) {
      double s = blockDeviation(r0, g, j, i, scratch) + blockDeviation(r1, g, j, i, scratch) +
                 blockDeviation(r2, g, j, i, scratch);
      z[i][j] = static_cast<float>(s / 3);
    }
  return *this;
}

matrix& matrix::smoothShiftField(const matrix& confidence, float sigma) {
  if (mn == 0 || confidence.m != m || confidence.n != n) return *this;
  matrix k, G;
  k.makeGaussian1d(sigma, 3);
  const int L = k.mn, half = L / 2;
  G.outerProduct(k, k);
  G.scale(static_cast<float>(1 / G.sum()));
  matrix field, conf;
  field.padMirrored(*this, half);
  conf.padMirrored(confidence, half);
  matrix weights(L * L, 1), values(L * L, 1);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < m; j++) {
      double total = 0;
      for (int a = 0; a < L; a++)
        for (int c = 0; c < L; c++) {
          const int t = a * L + c;
          weights.x[t] = G.x[t] * conf.z[i + a][j + c];
          values.x[t] = field.z[i + a][j + c];
          total += weights.x[t];
        }
      if (total > 0) {
        const float inv = static_cast<float>(1 / total);
        weights.scale(inv);
      } else {
        // A window without confidence (a flat reference) keeps the Gaussian weights alone.
        weights.copyData(G);
      }
      z[i][j] = WeightedMedian(weights, values);
    }
  return *this;
}

const matrix& matrix::refineBlockShifts(const matrix& reference, int r, int b, matrix& X, matrix& Y,
                                        matrix& best) const {
  const BlockGrid g(m, n, b);
  if (g.gx == 0 || reference.m != m || reference.n != n) return *this;
  matrix mw, rw;
  refineBlocks(
      g, r, X, Y, best,
      [&](int w, int x0, int y0) {
        mw.dim(w, w).cropMirrored(*this, x0, y0);
        rw.dim(w, w).cropMirrored(reference, x0, y0);
      },
      [&](const matrix& steps, float& sx, float& sy, float& e, const bitmask& frame, bool reset) {
        mw.refineShiftSubpixel(steps, rw, sx, sy, e, &frame, reset);
      });
  return *this;
}

const matrix& matrix::elasticShiftField(const matrix& reference, matrix& X, matrix& Y, int r, int b,
                                        float smoothing) const {
  const BlockGrid g(m, n, b);
  if (g.gx == 0 || g.gy == 0 || reference.m != m || reference.n != n) {
    stillMaps(m, n, X, Y);
    return *this;
  }
  shiftField(*this, reference, g, r, smoothing, X, Y, [&](matrix& c) { c.blockConfidence(reference, b); });
  return *this;
}

// ---- Three channels against a reference layer ---------------------------------------------------------------------------

const layer& layer::updateTileCorrelation(const layer& moved, int b, int dx, int dy, matrix& X, matrix& Y,
                                          matrix& best) const {
  if (moved.width != width || moved.height != height) return *this;
  const BlockGrid g(width, height, b);
  updateTiles(g, dx, dy, X, Y, best, [&](int j, int i) {
    double s = 0;
    for (int c = 0; c < 3; c++) s += tileCorrelation(planes[c], moved.planes[c], g, j, i);
    return static_cast<float>(-s * (1.0 / 3));
  });
  return *this;
}

const layer& layer::blockShiftSearch(const layer& reference, int r, int b, matrix& X, matrix& Y,
                                     matrix& best) const {
  layer moved;
  forEachShift(r, width, height, [&](int dx, int dy) {
    moved = *this;
    moved.shift(dx, dy);
    reference.updateTileCorrelation(moved, b, dx, dy, X, Y, best);
  });
  return *this;
}

const layer& layer::refineBlockShifts(const layer& reference, int r, int b, matrix& X, matrix& Y,
                                      matrix& best) const {
  const BlockGrid g(width, height, b);
  if (g.gx == 0 || reference.width != width || reference.height != height) return *this;
  matrixarray mw, rw;
  refineBlocks(
      g, r, X, Y, best,
      [&](int w, int x0, int y0) {
        if (mw.count != 3 || mw.items[0].m != w) {
          mw = matrixarray(3, w, w);
          rw = matrixarray(3, w, w);
        }
        mw.cropChannels(*this, x0, y0);
        rw.cropChannels(reference, x0, y0);
      },
      [&](const matrix& steps, float& sx, float& sy, float& e, const bitmask& frame, bool reset) {
        mw.bestShift(steps, rw, sx, sy, e, &frame, reset);
      });
  return *this;
}

const layer& layer::elasticShiftField(const layer& reference, matrix& X, matrix& Y, int r, int b,
                                      float smoothing) const {
  const BlockGrid g(width, height, b);
  if (g.gx == 0 || g.gy == 0 || reference.width != width || reference.height != height) {
    stillMaps(width, height, X, Y);
    return *this;
  }
  shiftField(*this, reference, g, r, smoothing, X, Y, [&](matrix& c) {
    c.blockConfidence3(reference.planes[0], reference.planes[1], reference.planes[2], b);
  });
  return *this;
}

// ---- The alignments --------------------------------------------------------------------------------------------------

layer& layer::elasticAlignToTemplate(const matrixarray& alignmentTemplate, int b, int r, float smoothing,
                                     int passes) {
  if (alignmentTemplate.count == 0 || !TemplateFits(*this, alignmentTemplate)) return *this;
  if (count == 0) return *this;
  // Level 0 of the moving image's luminance pyramid is its luminance plane itself.
  matrix luminance, X, Y;
  MovingLuminance(*this, luminance);
  luminance.elasticShiftField(alignmentTemplate.items[0], X, Y, r, b, smoothing);
  warpLayer(*this, X, Y, passes);
  return *this;
}

layer& layer::elasticAlignLayers(const layer& reference, int b, int r, float smoothing, int passes) {
  if (reference.count == 0 || count == 0 || reference.width != width || reference.height != height) return *this;
  matrix X, Y;
  elasticShiftField(reference, X, Y, r, b, smoothing);
  warpLayer(*this, X, Y, passes);
  return *this;
}
