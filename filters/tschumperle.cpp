// Tschumperle regularization and inpainting: tensor-driven diffusion of the first three planes of
// a layer, and the first fill of a hole.
//
// Both methods share one engine. A work area (the whole image, or a box around the selection)
// holds three tensor fields T11, T12, T22 and one work plane. At every recalculation the fields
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
#include "numeric/resample.h"

namespace {

// The work area in image coordinates and its local mask (null: every pixel of the area).
struct WorkArea {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  const bitmask* local = nullptr;
  bool selected(int i, int j) const { return !local || local->get(i, j); }
};

// The neighbour indices of a line of `size` samples (size >= 3), reflected at both ends.
struct Neighbours {
  std::vector<int> lo, hi;
  explicit Neighbours(int size) : lo(static_cast<std::size_t>(size)), hi(static_cast<std::size_t>(size)) {
    for (int i = 0; i < size; i++) {
      lo[static_cast<std::size_t>(i)] = i == 0 ? 1 : i - 1;
      hi[static_cast<std::size_t>(i)] = i == size - 1 ? size - 2 : i + 1;
    }
  }
};

// How the structure tensor is read from the planes: each difference is multiplied by diffScale,
// the sum of the products over the planes by sumScale.
struct TensorSource {
  const matrix* planes[3] = {nullptr, nullptr, nullptr};
  int count = 0;
  float diffScale = 1;
  float sumScale = 1;
};

// The structure tensor field over the work area: axis differences (mode 1) or diagonal ones.
void structureTensorField(const TensorSource& src, int mode, const WorkArea& a, const Neighbours& nx,
                          const Neighbours& ny, matrix& T11, matrix& T12, matrix& T22) {
  for (int j = 0; j < a.h; j++) {
    const int Y = a.y0 + j, ym = ny.lo[static_cast<std::size_t>(Y)], yp = ny.hi[static_cast<std::size_t>(Y)];
    float* t11 = T11.z[j];
    float* t12 = T12.z[j];
    float* t22 = T22.z[j];
    for (int i = 0; i < a.w; i++) {
      const int X = a.x0 + i, xm = nx.lo[static_cast<std::size_t>(X)], xp = nx.hi[static_cast<std::size_t>(X)];
      float s11 = 0, s12 = 0, s22 = 0;
      for (int c = 0; c < src.count; c++) {
        float** P = src.planes[c]->z;
        float g1, g2;
        if (mode == 1) {
          g1 = P[Y][xp] - P[Y][xm];
          g2 = P[yp][X] - P[ym][X];
        } else {
          g1 = P[yp][xp] - P[ym][xm];
          g2 = P[yp][xm] - P[ym][xp];
        }
        g1 *= src.diffScale;
        g2 *= src.diffScale;
        s11 += g1 * g1;
        s12 += g1 * g2;
        s22 += g2 * g2;
      }
      t11[i] = s11 * src.sumScale;
      t12[i] = s12 * src.sumScale;
      t22[i] = s22 * src.sumScale;
    }
  }
}

// The diffusion tensor in place of the smoothed structure tensor, at the selected pixels of the
// area: weight a across the edge (the eigenvector of the larger eigenvalue) and b along it.
template <class Weights>
void diffusionTensor(const WorkArea& area, matrix& T11, matrix& T12, matrix& T22, Weights weights) {
  matrix E(2, 2);
  for (int j = 0; j < area.h; j++) {
    float* t11 = T11.z[j];
    float* t12 = T12.z[j];
    float* t22 = T22.z[j];
    for (int i = 0; i < area.w; i++) {
      if (!area.selected(i, j)) continue;
      E.x[0] = t11[i];
      E.x[1] = E.x[2] = t12[i];
      E.x[3] = t22[i];
      float l1, l2;
      E.eigen2x2(l1, l2);
      const float ux = E.x[0], uy = E.x[1], vx = E.x[2], vy = E.x[3];
      float a, b;
      weights(l1 + l2, a, b);
      t11[i] = b * ux * ux + a * vx * vx;
      t12[i] = 2 * (b * ux * uy + a * vx * vy);
      t22[i] = b * uy * uy + a * vy * vy;
    }
  }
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

// out[i] = the increment at image column X0 + i of row Y of P, for i < count, with the tensor
// values t11[i], t12[i], t22[i]. The columns inside the image take their neighbours directly (a
// loop the compiler vectorises); only the image's first and last column reflect.
template <int Mode>
void incrementRow(float* __restrict out, const matrix& P, int Y, const Neighbours& ny, int X0, int count,
                  const float* t11, const float* t12, const float* t22) {
  const int width = P.m;
  const float* rm = P.z[ny.lo[static_cast<std::size_t>(Y)]];
  const float* r0 = P.z[Y];
  const float* rp = P.z[ny.hi[static_cast<std::size_t>(Y)]];
  int lo = 0, hi = count;
  if (X0 == 0) {
    out[0] = increment<Mode>(rm, r0, rp, 0, 1, 1, t11[0], t12[0], t22[0]);
    lo = 1;
  }
  if (X0 + count == width) {
    const int i = count - 1, X = width - 1;
    out[i] = increment<Mode>(rm, r0, rp, X, X - 1, width - 2, t11[i], t12[i], t22[i]);
    hi = count - 1;
  }
  rm += X0;
  r0 += X0;
  rp += X0;
  for (int i = lo; i < hi; i++) out[i] = increment<Mode>(rm, r0, rp, i, i - 1, i + 1, t11[i], t12[i], t22[i]);
}

// One explicit step of plane P over the work area: the increments are computed from P's values
// before the step, into W (the area's size), then added at the selected pixels. On the whole
// image (no local mask) W first takes a copy of the plane and the plane is rewritten from it.
template <int Mode>
void updatePlane(matrix& P, matrix& W, const WorkArea& a, const Neighbours& ny, const matrix& T11,
                 const matrix& T12, const matrix& T22, std::vector<float>& row) {
  if (!a.local) {
    W = P;
    for (int Y = 0; Y < P.n; Y++) {
      incrementRow<Mode>(row.data(), W, Y, ny, 0, P.m, T11.z[Y], T12.z[Y], T22.z[Y]);
      const float* w = W.z[Y];
      float* p = P.z[Y];
      for (int x = 0; x < P.m; x++) p[x] = w[x] + row[static_cast<std::size_t>(x)];
    }
    return;
  }
  for (int j = 0; j < a.h; j++) incrementRow<Mode>(W.z[j], P, a.y0 + j, ny, a.x0, a.w, T11.z[j], T12.z[j], T22.z[j]);
  for (int j = 0; j < a.h; j++) {
    float* p = P.z[a.y0 + j] + a.x0;
    const float* w = W.z[j];
    for (int i = 0; i < a.w; i++)
      if (a.local->get(i, j)) p[i] += w[i];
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

// The tensor engine shared by regularization and inpainting.
struct TensorDiffusion {
  matrix* planes[3];
  WorkArea area;
  Neighbours nx, ny;
  matrix T11, T12, T22, W;
  std::vector<float> row;

  TensorDiffusion(layer& L, const WorkArea& a)
      : planes{&L.planes[0], &L.planes[1], &L.planes[2]}, area(a), nx(L.width), ny(L.height),
        row(static_cast<std::size_t>(L.width)) {
    for (matrix* T : {&T11, &T12, &T22, &W}) {
      T->dim(a.w, a.h);
      T->zero();
    }
  }

  void structureTensor(const TensorSource& src, int mode, float sigma) {
    structureTensorField(src, mode, area, nx, ny, T11, T12, T22);
    for (matrix* T : {&T11, &T12, &T22}) {
      T->gaussianBlurY(sigma, false);
      T->gaussianBlurX(sigma, false);
    }
  }

  template <class Weights>
  void diffusion(Weights weights) {
    diffusionTensor(area, T11, T12, T22, weights);
  }

  void update(int mode) {
    for (matrix* P : planes) {
      if (mode == 1)
        updatePlane<1>(*P, W, area, ny, T11, T12, T22, row);
      else
        updatePlane<2>(*P, W, area, ny, T11, T12, T22, row);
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
  TensorSource src;
  for (int c = 0; c < 3; c++) src.planes[c] = &planes[c];
  src.count = 3;
  src.sumScale = mode == 1 ? 1.0f / 12 : 1.0f / 24;
  // Where a non-positive parameter leaves no positive denominator (a flat region with a
  // parameter <= 0), that direction gets no diffusion instead of an infinite one.
  auto weights = [&](float s, float& a, float& b) {
    float da = blurParam + s, db = s + edgeParam;
    a = da > 0 ? blurStep / da : 0;
    b = db > 0 ? edgeStep / std::sqrt(db) : 0;
  };
  const int interval = std::max(1, recalcInterval);
  for (int step = 0; step < iterations; step++) {
    if (step % interval == 0) {
      engine.structureTensor(src, mode, sigma);
      engine.diffusion(weights);
    }
    engine.update(mode);
  }
  return *this;
}

layer& layer::tschumperleInpaint(int stepIterations, float sigma, float stepSize, bitmask* selection,
                                 int dominantChannel, int recalcInterval, int mode, bool initialize, float parameter,
                                 float exitTolerance) {
  if ((!hasMask() && !selection) || width < 3 || height < 3 || channels < 3 || !sameSize(selection, *this))
    return *this;
  const bitmask* hole = combinedSelection(*this, selection);
  if (initialize)
    for (int c = 0; c < 3; c++) planes[c].inpaintInitialize(hole, exitTolerance);
  if (stepIterations <= 0 || stepSize == 0) return *this;

  if (dominantChannel < 0 || dominantChannel > 4) dominantChannel = 0;
  TensorSource src;
  if (dominantChannel == 4) {
    for (int c = 0; c < 3; c++) src.planes[c] = &planes[c];
    src.count = 3;
    src.sumScale = mode == 1 ? 1.0f / 12 : 1.0f / 24;
  } else {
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
  const int interval = std::max(1, recalcInterval);
  for (int step = 0; step < stepIterations; step++) {
    if (step % interval == 0) {
      engine.structureTensor(src, mode, sigma);
      engine.diffusion(weights);
    }
    engine.update(mode);
  }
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
