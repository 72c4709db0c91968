// Tschumperle regularization and inpainting: tensor-driven diffusion of the first three planes of
// a layer, and the first fill of a hole.
//
// Both methods share one engine. A work area (the whole image, or a box around the selection)
// holds three tensor fields T11, T12, T22 (and, for a box, one work plane). At every recalculation the fields
// receive the structure tensor of the planes, are Gaussian-smoothed over the work area and are
// turned in place into the diffusion tensor (T12 holding twice the off-diagonal element). Every
// step then moves each plane by T11*Pxx + T12*Pxy + T22*Pyy, all increments of a plane computed
// from its values before the step. Neighbours reflect about the image's edge samples.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "numeric/resample.h"

namespace {

// Every stage works rows (or column strips) that are independent of each other, and runs them
// on all processor threads; each row is computed exactly as on one thread.
constexpr long kRowsPerChunk = 8;
constexpr int kBlurStrip = 128;     // columns per task of the column blur
constexpr int kBlurBandRows = 32;  // rows per task of the row blur

// f(j) for every row j < rows, on all threads.
template <class F>
void forRows(int rows, F f) {
  ParallelFor(0, rows, kRowsPerChunk, [&](long j0, long j1) {
    for (long j = j0; j < j1; j++) f(static_cast<int>(j));
  });
}

// The work area in image coordinates and its local mask (null: every pixel of the area).
struct WorkArea {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  const bitmask* local = nullptr;
  bool selected(int i, int j) const { return !local || local->get(i, j); }
};

// The rows around row Y of a plane (size >= 3 rows), reflected at the first and last row.
inline const float* rowBelow(const matrix& P, int Y) { return P.z[Y == 0 ? 1 : Y - 1]; }
inline const float* rowAbove(const matrix& P, int Y) { return P.z[Y == P.n - 1 ? P.n - 2 : Y + 1]; }

// How the structure tensor is read from the planes: each difference is multiplied by diffScale,
// the sum of the products over the planes by sumScale.
struct TensorSource {
  const matrix* planes[3] = {nullptr, nullptr, nullptr};
  int count = 0;
  float diffScale = 1;
  float sumScale = 1;
};

// Adds the products of the two differences at image columns X0 .. X0 + count - 1 of the rows rm,
// r0, rp (below, at and above the pixel) into t11, t12, t22: axis differences (mode 1) or
// diagonal ones. Only the image's first and last column reflect; the rest is a plain loop.
template <int Mode>
void addTensorRow(float* __restrict t11, float* __restrict t12, float* __restrict t22, const float* rm,
                  const float* r0, const float* rp, int X0, int count, int width, float ds) {
  auto at = [&](int i, int X, int xm, int xp) {
    float g1 = Mode == 1 ? r0[xp] - r0[xm] : rp[xp] - rm[xm];
    float g2 = Mode == 1 ? rp[X] - rm[X] : rp[xm] - rm[xp];
    g1 *= ds;
    g2 *= ds;
    t11[i] += g1 * g1;
    t12[i] += g1 * g2;
    t22[i] += g2 * g2;
  };
  int lo = 0, hi = count;
  if (X0 == 0) at(0, 0, 1, 1), lo = 1;
  if (X0 + count == width) at(count - 1, width - 1, width - 2, width - 2), hi = count - 1;
  for (int i = lo; i < hi; i++) {
    const int X = X0 + i;
    float g1 = Mode == 1 ? r0[X + 1] - r0[X - 1] : rp[X + 1] - rm[X - 1];
    float g2 = Mode == 1 ? rp[X] - rm[X] : rp[X - 1] - rm[X + 1];
    g1 *= ds;
    g2 *= ds;
    t11[i] += g1 * g1;
    t12[i] += g1 * g2;
    t22[i] += g2 * g2;
  }
}

// The structure tensor field over the work area.
void structureTensorField(const TensorSource& src, int mode, const WorkArea& a, matrix& T11, matrix& T12,
                          matrix& T22) {
  forRows(a.h, [&](int j) {
    const int Y = a.y0 + j;
    float* t11 = T11.z[j];
    float* t12 = T12.z[j];
    float* t22 = T22.z[j];
    std::fill(t11, t11 + a.w, 0.0f);
    std::fill(t12, t12 + a.w, 0.0f);
    std::fill(t22, t22 + a.w, 0.0f);
    for (int c = 0; c < src.count; c++) {
      const matrix& P = *src.planes[c];
      const float *rm = rowBelow(P, Y), *r0 = P.z[Y], *rp = rowAbove(P, Y);
      if (mode == 1)
        addTensorRow<1>(t11, t12, t22, rm, r0, rp, a.x0, a.w, P.m, src.diffScale);
      else
        addTensorRow<2>(t11, t12, t22, rm, r0, rp, a.x0, a.w, P.m, src.diffScale);
    }
    if (src.sumScale != 1)
      for (int i = 0; i < a.w; i++) {
        t11[i] *= src.sumScale;
        t12[i] *= src.sumScale;
        t22[i] *= src.sumScale;
      }
  });
}

// The Gaussian blur of the fields, each by columns and then by rows (gaussianBlurY, then
// gaussianBlurX, keepBorders off). A column depends only on its own column and a row only on its
// own row, so the column pass runs on strips of columns (copied out and back) and the row pass
// on bands of rows, all fields at once.
void blurFields(matrix* const* fields, int count, double sigma) {
  if (sigma <= 0 || count == 0 || fields[0]->mn == 0) return;
  const int w = fields[0]->m, h = fields[0]->n;
  const long strips = (w + kBlurStrip - 1) / kBlurStrip;
  ParallelFor(0, strips * count, 1, [&](long t0, long t1) {
    thread_local matrix strip;  // kept: a strip of this size is needed at every step
    for (long t = t0; t < t1; t++) {
      matrix& F = *fields[t / strips];
      const int c0 = static_cast<int>(t % strips) * kBlurStrip, S = std::min(kBlurStrip, w - c0);
      if (strip.m != S || strip.n != h) strip.dim(S, h);
      for (int y = 0; y < h; y++) std::copy_n(F.z[y] + c0, S, strip.z[y]);
      strip.gaussianBlurY(sigma, false);
      for (int y = 0; y < h; y++) std::copy_n(strip.z[y], S, F.z[y] + c0);
    }
  });
  const long bands = (h + kBlurBandRows - 1) / kBlurBandRows;
  ParallelFor(0, bands * count, 1, [&](long t0, long t1) {
    for (long t = t0; t < t1; t++) {
      matrix& F = *fields[t / bands];
      const int y0 = static_cast<int>(t % bands) * kBlurBandRows;
      const int rows = std::min(kBlurBandRows, h - y0);
      matrixview band(F.z[y0], w, rows);
      band.gaussianBlurX(sigma, false);
    }
  });
}

// The diffusion tensor in place of the smoothed structure tensor J = [[p, q], [q, s]], at the
// selected pixels of the area: weight b along the edge (the eigenvector u of J's smaller
// eigenvalue), weight a across it (v, the other one): T = b uu' + a vv' = a I + (b - a) uu',
// with T12 doubled. The projector uu' is formed from J directly, with the same choice of u as
// matrix::eigen2x2 where J has no off-diagonal element: (1, 0) when p < s, else (0, 1).
template <class Weights>
void diffusionTensor(const WorkArea& area, matrix& T11, matrix& T12, matrix& T22, Weights weights) {
  forRows(area.h, [&](int j) {
    float* __restrict t11 = T11.z[j];
    float* __restrict t12 = T12.z[j];
    float* __restrict t22 = T22.z[j];
    auto pixel = [&](int i) {
      const double p = t11[i], q = t12[i], s = t22[i], d = p - s;
      const double h = std::sqrt(d * d + 4 * q * q);
      const double r = h > 0 ? 1 / h : 0;
      const double uxx = h > 0 ? (h - d) * 0.5 * r : 0, uyy = h > 0 ? (h + d) * 0.5 * r : 1, uxy = -q * r;
      float a, b;
      weights(static_cast<float>(p + s), a, b);
      const double k = static_cast<double>(b) - a;
      t11[i] = static_cast<float>(a + k * uxx);
      t12[i] = static_cast<float>(2 * k * uxy);
      t22[i] = static_cast<float>(a + k * uyy);
    };
    if (!area.local) {
      for (int i = 0; i < area.w; i++) pixel(i);
    } else {
      for (int i = 0; i < area.w; i++)
        if (area.local->get(i, j)) pixel(i);
    }
  });
}

// The increment at column x of the row r0 (rm the row below, rp the row above), with the column
// neighbours xm and xp.
template <int Mode>
inline float increment(const float* rm, const float* r0, const float* rp, int x, int xm, int xp, float t11,
                       float t12, float t22) {
  const float c = r0[x];
  float pxx, pyy, pxy;
  if (Mode == 1) {
    pxx = r0[xm] - 2 * c + r0[xp];
    pyy = rm[x] - 2 * c + rp[x];
    pxy = (rp[xp] + rm[xm] - rp[xm] - rm[xp]) * 0.25f;
  } else {
    pxx = (rp[xp] + rm[xm]) * 0.5f - c;
    pyy = (rm[xp] + rp[xm]) * 0.5f - c;
    pxy = (rp[x] + rm[x] - r0[xm] - r0[xp]) * 0.5f;
  }
  return t11 * pxx + t12 * pxy + t22 * pyy;
}

// out[i] = base[i] + the increment at image column X0 + i of the rows rm, r0, rp, for i < count,
// with the tensor values t11[i], t12[i], t22[i] (base null: the increment alone). The columns
// inside the image take their neighbours directly (a loop the compiler vectorises); only the
// image's first and last column reflect.
template <int Mode>
void incrementRow(float* __restrict out, const float* base, const float* rm, const float* r0, const float* rp,
                  int X0, int count, int width, const float* t11, const float* t12, const float* t22) {
  auto one = [&](int i, int X, int xm, int xp) {
    float d = increment<Mode>(rm, r0, rp, X, xm, xp, t11[i], t12[i], t22[i]);
    out[i] = base ? base[i] + d : d;
  };
  int lo = 0, hi = count;
  if (X0 == 0) one(0, 0, 1, 1), lo = 1;
  if (X0 + count == width) one(count - 1, width - 1, width - 2, width - 2), hi = count - 1;
  const float* m0 = rm + X0;
  const float* c0 = r0 + X0;
  const float* p0 = rp + X0;
  if (base) {
    for (int i = lo; i < hi; i++) out[i] = base[i] + increment<Mode>(m0, c0, p0, i, i - 1, i + 1, t11[i], t12[i], t22[i]);
  } else {
    for (int i = lo; i < hi; i++) out[i] = increment<Mode>(m0, c0, p0, i, i - 1, i + 1, t11[i], t12[i], t22[i]);
  }
}

// One explicit step of the three planes over the whole image, row by row with all three planes
// in the same pass (the tensor rows are read once). The increments of row Y need the values of
// rows Y - 1 to Y + 1 before the step; row Y - 1 has already moved, so each plane keeps the old
// values of its previous row, and of the current row while it is rewritten. The rows are worked
// in bands on all threads: the old rows just outside each band (which other bands move) are
// kept before the step starts.
template <int Mode>
void stepWholeImage(matrix* const planes[3], const matrix& T11, const matrix& T12, const matrix& T22) {
  const int width = planes[0]->m, height = planes[0]->n;
  const int rowsPerBand = static_cast<int>(kRowsPerChunk);
  const int bands = (height + rowsPerBand - 1) / rowsPerBand;
  // edge[b][c]: the old row b * rowsPerBand - 1 (the row above band b's first), and
  // edge[bands + b][c]: the old row (b + 1) * rowsPerBand (the row after band b's last).
  std::vector<std::vector<float>> edge(static_cast<std::size_t>(2 * bands) * 3);
  auto keep = [&](int slot, int Y) {
    for (int c = 0; c < 3; c++) {
      const float* row = planes[c]->z[Y];
      edge[static_cast<std::size_t>(slot) * 3 + c].assign(row, row + width);
    }
  };
  for (int b = 0; b < bands; b++) {
    if (b > 0) keep(b, b * rowsPerBand - 1);
    if ((b + 1) * rowsPerBand < height) keep(bands + b, (b + 1) * rowsPerBand);
  }
  ParallelFor(0, bands, 1, [&](long b0, long b1) {
    std::vector<float> previous[3], current[3];
    for (int c = 0; c < 3; c++) {
      previous[c].resize(static_cast<std::size_t>(width));
      current[c].resize(static_cast<std::size_t>(width));
    }
    for (long b = b0; b < b1; b++) {
      const int Y0 = static_cast<int>(b) * rowsPerBand, Y1 = std::min(height, Y0 + rowsPerBand);
      // The old value of a row next to the band (or, for row 1 and Y0 = 0, inside it).
      auto old = [&](int c, int Y) -> const float* {
        if (Y >= Y0 && Y < Y1) return planes[c]->z[Y];
        return edge[static_cast<std::size_t>(Y < Y0 ? b : bands + b) * 3 + c].data();
      };
      for (int c = 0; c < 3; c++)
        if (Y0 > 0) std::copy_n(old(c, Y0 - 1), width, previous[c].begin());
      for (int Y = Y0; Y < Y1; Y++)
        for (int c = 0; c < 3; c++) {
          matrix& P = *planes[c];
          float* row = P.z[Y];
          std::copy(row, row + width, current[c].begin());
          const float* cur = current[c].data();
          const float* rm = Y == 0 ? old(c, 1) : previous[c].data();
          const float* rp = Y == height - 1 ? previous[c].data() : old(c, Y + 1);
          incrementRow<Mode>(row, cur, rm, cur, rp, 0, width, width, T11.z[Y], T12.z[Y], T22.z[Y]);
          std::swap(previous[c], current[c]);
        }
    }
  });
}

// One explicit step of the three planes in the work box: per plane the increments into W, from
// the plane's values before the step, then added at the pixels of the local mask.
template <int Mode>
void stepBox(matrix* const planes[3], matrix& W, const WorkArea& a, const matrix& T11, const matrix& T12,
             const matrix& T22) {
  for (int c = 0; c < 3; c++) {
    matrix& P = *planes[c];
    forRows(a.h, [&](int j) {
      const int Y = a.y0 + j;
      incrementRow<Mode>(W.z[j], nullptr, rowBelow(P, Y), P.z[Y], rowAbove(P, Y), a.x0, a.w, P.m, T11.z[j], T12.z[j],
                         T22.z[j]);
    });
    forRows(a.h, [&](int j) {
      float* p = P.z[a.y0 + j] + a.x0;
      const float* w = W.z[j];
      for (int i = 0; i < a.w; i++)
        if (a.local->get(i, j)) p[i] += w[i];
    });
  }
}

// The margin of the work box for a tensor smoothing of sigma: trunc(4 sigma + 0.5) made odd, at
// least 1, and never beyond the image.
int boxMargin(float sigma, int width, int height) {
  double t = std::trunc(4.0 * sigma + 0.5);
  int limit = std::max(width, height);
  int r = t < 1 ? 1 : t > limit ? limit : static_cast<int>(t);
  if (r % 2 == 0) r++;
  return r;
}

// The local mask of the box: bit i + j*w = selection bit (x0 + i, y0 + j).
void fillLocalMask(bitmask& local, const bitmask& sel, const WorkArea& a) {
  local.dim(a.w, a.h);
  local.clearAll();
  for (int j = 0; j < a.h; j++)
    for (int i = 0; i < a.w; i++)
      if (sel.get(a.x0 + i, a.y0 + j)) local.set(i, j, true);
}

// The tensor engine shared by regularization and inpainting. The whole image needs the three
// tensor fields and a few rows; the work box a work plane W for the increments as well.
struct TensorDiffusion {
  matrix* planes[3];
  WorkArea area;
  matrix T11, T12, T22, W;

  TensorDiffusion(layer& L, const WorkArea& a) : planes{&L.planes[0], &L.planes[1], &L.planes[2]}, area(a) {
    for (matrix* T : {&T11, &T12, &T22}) {
      T->dim(a.w, a.h);
      T->zero();
    }
    if (a.local) W.dim(a.w, a.h);
  }

  void structureTensor(const TensorSource& src, int mode, float sigma) {
    structureTensorField(src, mode, area, T11, T12, T22);
    matrix* fields[3] = {&T11, &T12, &T22};
    blurFields(fields, 3, sigma);
  }

  template <class Weights>
  void diffusion(Weights weights) {
    diffusionTensor(area, T11, T12, T22, weights);
  }

  // The steps, the tensor fields computed at every step whose number is a multiple of the
  // interval (below 1: every step).
  template <class Weights>
  void run(int steps, int recalcInterval, const TensorSource& src, int mode, float sigma, Weights weights) {
    const int interval = std::max(1, recalcInterval);
    for (int step = 0; step < steps; step++) {
      if (step % interval == 0) {
        structureTensor(src, mode, sigma);
        diffusion(weights);
      }
      update(mode);
    }
  }

  void update(int mode) {
    if (!area.local) {
      if (mode == 1)
        stepWholeImage<1>(planes, T11, T12, T22);
      else
        stepWholeImage<2>(planes, T11, T12, T22);
    } else if (mode == 1) {
      stepBox<1>(planes, W, area, T11, T12, T22);
    } else {
      stepBox<2>(planes, W, area, T11, T12, T22);
    }
  }
};

// The selection the Tschumperle methods work with: the layer's mask ANDed into the caller's
// selection (which changes), or the mask itself when none was passed.
const bitmask* combinedSelection(layer& L, bitmask* selection) {
  if (!L.hasMask()) return selection;
  if (!selection) return &L.mask;
  selection->andWith(L.mask);
  return selection;
}

// The tensor read from all three planes: the mean over the planes of the squared
// half-differences (axis frame), or of the squared differences over 2 sqrt(2) (diagonal frame).
TensorSource allPlanes(const layer& L, int mode) {
  TensorSource src;
  for (int c = 0; c < 3; c++) src.planes[c] = &L.planes[c];
  src.count = 3;
  src.sumScale = mode == 1 ? 1.0f / 12 : 1.0f / 24;
  return src;
}

bool sameSize(const bitmask* sel, const layer& L) {
  return !sel || (sel->width == L.width && sel->height == L.height);
}

}  // namespace

layer& layer::tschumperleRegularize(int iterations, float sigma, float blurStep, float edgeStep, float blurParam,
                                    float edgeParam, int mode, int recalcInterval, bitmask* selection) {
  if (iterations == 0 || width < 3 || height < 3 || channels < 3 || !sameSize(selection, *this)) return *this;
  const bitmask* sel = combinedSelection(*this, selection);
  if (iterations < 0) return *this;

  WorkArea area{0, 0, width, height, nullptr};
  bitmask local;
  if (sel) {
    int count, x0, y0, w, h;
    sel->boundingBox(count, x0, y0, w, h);
    if (count == 0) return *this;
    const int r = boxMargin(sigma, width, height);
    area.x0 = std::max(0, x0 - r);
    area.y0 = std::max(0, y0 - r);
    area.w = std::min(w + 2 * r, width - area.x0);
    area.h = std::min(h + 2 * r, height - area.y0);
    fillLocalMask(local, *sel, area);
    area.local = &local;
  }

  TensorDiffusion engine(*this, area);
  const TensorSource src = allPlanes(*this, mode);
  // Where a non-positive parameter leaves no positive denominator (a flat region with a
  // parameter <= 0), that direction gets no diffusion instead of an infinite one.
  auto weights = [&](float s, float& a, float& b) {
    float da = blurParam + s, db = s + edgeParam;
    a = da > 0 ? blurStep / da : 0;
    b = db > 0 ? edgeStep / std::sqrt(db) : 0;
  };
  engine.run(iterations, recalcInterval, src, mode, sigma, weights);
  return *this;
}

layer& layer::tschumperleInpaint(int stepIterations, float sigma, float stepSize, bitmask* selection,
                                 int dominantChannel, int recalcInterval, int mode, bool initialize, float parameter,
                                 float exitTolerance) {
  if ((!hasMask() && !selection) || width < 3 || height < 3 || channels < 3 || !sameSize(selection, *this))
    return *this;
  const bitmask* hole = combinedSelection(*this, selection);
  // The three planes' first fills are independent of each other: one plane to a thread.
  if (initialize)
    ParallelFor(0, 3, 1, [&](long c0, long c1) {
      for (long c = c0; c < c1; c++) planes[c].inpaintInitialize(hole, exitTolerance);
    });
  if (stepIterations <= 0 || stepSize == 0) return *this;

  if (dominantChannel < 0 || dominantChannel > 4) dominantChannel = 0;
  TensorSource src = allPlanes(*this, mode);
  if (dominantChannel != 4) {
    src = TensorSource();
    src.planes[0] = &planes[std::clamp(guideChannel(dominantChannel), 1, 3) - 1];
    src.count = 1;
    src.diffScale = mode == 1 ? 0.5f : static_cast<float>(0.5 / std::sqrt(2.0));
  }

  int count, x0, y0, w, h;
  hole->boundingBox(count, x0, y0, w, h);
  if (count == 0) return *this;
  // The box keeps off the outermost rows and columns: every neighbour lies inside the image.
  const int r = boxMargin(sigma, width, height);
  WorkArea area;
  area.x0 = std::max(1, x0 - r);
  area.y0 = std::max(1, y0 - r);
  area.w = std::min(w + 2 * r, width - 1 - area.x0);
  area.h = std::min(h + 2 * r, height - 1 - area.y0);
  bitmask local;
  fillLocalMask(local, *hole, area);
  area.local = &local;

  TensorDiffusion engine(*this, area);
  auto weights = [&](float s, float& a, float& b) {
    float d = s + parameter;
    a = 0;
    b = d > 0 ? stepSize / std::sqrt(d) : 0;
  };
  engine.run(stepIterations, recalcInterval, src, mode, sigma, weights);
  return *this;
}

matrix& matrix::fillInwards(const bitmask* hole) {
  if (!hole || mn == 0) return *this;
  bitmask K(*hole);
  int count, x0, y0, w, h;
  K.boundingBox(count, x0, y0, w, h);
  int x1 = std::min(x0 + w, std::min(m, K.width) - 1), y1 = std::min(y0 + h, std::min(n, K.height) - 1);
  x0 = std::max(1, x0);
  y0 = std::max(1, y0);
  K.invert();
  const int passes = std::max(m, n);
  for (int pass = 0; pass < passes; pass++) {
    int pending = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        if (K.get(x, y)) continue;
        pending++;
        double sum = 0;
        int known = 0;
        for (int dy = -1; dy <= 1; dy++)
          for (int dx = -1; dx <= 1; dx++)
            if ((dx || dy) && K.get(x + dx, y + dy)) {
              sum += z[y + dy][x + dx];
              known++;
            }
        if (known) z[y][x] = static_cast<float>(sum / known);
      }
    if (pending == 0) break;
    K.grow(1);
  }
  return *this;
}

matrix& matrix::inpaintInitialize(const bitmask* hole, float tolerance) {
  if (!hole || mn == 0) return *this;
  fillInwards(hole);
  // The hole pixels in raster order.
  std::vector<int> xs, ys;
  const int w = std::min(m, hole->width), h = std::min(n, hole->height);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (hole->get(x, y)) {
        xs.push_back(x);
        ys.push_back(y);
      }
  const std::size_t count = xs.size();
  if (count == 0) return *this;
  std::vector<float> next(count);
  for (int sweep = 0; sweep < 10000; sweep++) {
    double largest = 0;
    for (std::size_t k = 0; k < count; k++) {
      const int x = xs[k], y = ys[k];
      const int xm = MirrorIndex(x - 1, m), xp = MirrorIndex(x + 1, m);
      double sum = 0;
      for (int yy : {MirrorIndex(y - 1, n), y, MirrorIndex(y + 1, n)}) {
        const float* r = z[yy];
        sum += static_cast<double>(r[xm]) + r[x] + r[xp];
      }
      const float v = static_cast<float>(sum * 0.1111111111111111);
      next[k] = v;
      largest = std::max(largest, std::fabs(static_cast<double>(v) - z[y][x]));
    }
    for (std::size_t k = 0; k < count; k++) z[ys[k]][xs[k]] = next[k];
    if (largest <= tolerance) break;
  }
  return *this;
}
