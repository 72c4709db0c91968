// Weickert's shock filter and the direction field of a structure tensor.
//
// Each step moves every pixel towards the nearer side of its edge: the second derivative across
// the edge (along the main eigenvector of the smoothed structure tensor) decides the direction,
// the local slope the amount.

#include <algorithm>
#include <cmath>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"
#include "numeric/resample.h"

matrix& matrix::orientationFromTensor(matrix* Jxx, matrix* Jxy, matrix* Jyy, int mode, bool freeInputs) {
  if (mode >= 0 && mode <= 2) {
    const int count = Jxx->mn;
    dim(count, mode == 0 ? 4 : 2);
    const float* a = Jxx->x;
    const float* b = Jxy->x;
    const float* c = Jyy->x;
    // Rows 0 and 1 take the eigenvector of row `first` of E; mode 0 puts the other in rows 2, 3.
    const int first = mode == 2 ? 0 : 2;
    // Pixels are independent: chunks of them run on all threads, each with its own 2 x 2 matrix.
    ParallelRows(0, count, 60, [&](long i0, long i1) {
      matrix E(2, 2);
      for (long i = i0; i < i1; i++) {
        E.x[0] = a[i];
        E.x[1] = E.x[2] = b[i];
        E.x[3] = c[i];
        float lo, hi;
        E.eigen2x2(lo, hi);
        z[0][i] = E.x[first];
        z[1][i] = E.x[first + 1];
        if (mode == 0) {
          z[2][i] = E.x[0];
          z[3][i] = E.x[1];
        }
      }
    });
  }
  if (freeInputs) {
    Jxx->clear();
    Jxy->clear();
    Jyy->clear();
  }
  return *this;
}

matrix& matrix::tensorOrientation(const matrix& image, float factor, float sigma) {
  matrix Jxx, Jxy, Jyy;
  structureTensor(image, Jxx, Jxy, Jyy, sigma, factor, 0);
  return orientationFromTensor(&Jxx, &Jxy, &Jyy, 1, true);
}

namespace {

// The change of one pixel: A read at (x, y) with the column neighbours xm, xp and the rows rm,
// r0, rp; (vx, vy) the direction across the edge.
inline float shockChange(const float* rm, const float* r0, const float* rp, int x, int xm, int xp, float vx,
                         float vy, float k, float dt, bool gradientSlope) {
  const float c = r0[x];
  const float ix = (r0[xp] - r0[xm]) * 0.5f;
  const float iy = (rp[x] - rm[x]) * 0.5f;
  const float axx = r0[xm] - 2 * c + r0[xp];
  const float ayy = rm[x] - 2 * c + rp[x];
  const float axy = (rp[xp] + rm[xm] - rp[xm] - rm[xp]) * 0.25f;
  const float avv = vx * vx * axx + vy * vy * ayy + 2 * vx * vy * axy;
  const float g = gradientSlope ? std::sqrt(ix * ix + iy * iy) : std::fabs(vx * ix + vy * iy);
  if (k > 0) return -dt * 0.63661975f * std::atan(k * avv) * g;
  if (avv < 0) return dt * g;
  if (avv > 0) return -dt * g;
  return 0;
}

}  // namespace

matrix& matrix::shockFilterStep(const matrix& A, const matrix& V, float k, float dt, const bitmask* mask) {
  if (dt == 0) return *this;
  const int w = A.m, h = A.n;
  const float* vx = V.z[0];
  const float* vy = V.z[1];
  const bool gradientSlope = mask != nullptr;
  // Rows read A and write only themselves: chunks of rows run on all threads; the calling thread
  // steps the progress once per row.
  ParallelRows(
      0, h, 40.0 * w,
      [&](long y0, long y1) {
        if (dt < 0) return;
        for (int y = static_cast<int>(y0); y < y1; y++) {
          const float* rm = A.z[MirrorIndex(y - 1, h)];
          const float* r0 = A.z[y];
          const float* rp = A.z[MirrorIndex(y + 1, h)];
          float* out = z[y];
          const int base = y * w;
          auto pixel = [&](int x, int xm, int xp) {
            if (mask && !mask->get(x, y)) return;
            out[x] += shockChange(rm, r0, rp, x, xm, xp, vx[base + x], vy[base + x], k, dt, gradientSlope);
          };
          pixel(0, MirrorIndex(-1, w), MirrorIndex(1, w));
          for (int x = 1; x < w - 1; x++) pixel(x, x - 1, x + 1);
          if (w > 1) pixel(w - 1, w - 2, MirrorIndex(w, w));
        }
      },
      true);
  return *this;
}

layer& layer::shockFilter(int iterations, float sigma, float edgeFactor, float stepSize, bitmask* selection,
                          bool cond) {
  if (iterations == 0 || width < 3 || height < 3) return *this;
  if (selection && (selection->width != width || selection->height != height)) return *this;
  // The layer's mask always limits the change; cond only chooses the planes.
  const bitmask* sel = selection;
  if (hasMask()) {
    if (selection)
      selection->andWith(mask);
    else
      sel = &mask;
  }
  // The filter's own progress run: one step per row of the filtered area, per step and plane.
  int filtered = 0;
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, cond)) filtered++;
  auto startRun = [&](int rows) {
    const double steps = static_cast<double>(filtered) * std::max(iterations, 0) * rows;
    if (stepSize != 0 && steps > 0) StartProgress(static_cast<float>(steps));
  };
  matrix A, V;
  if (!sel) {
    startRun(height);
    for (int i = 0; i < channels; i++) {
      if (!channelProcessed(i, cond)) continue;
      matrix& P = planes[i];
      for (int k = 0; k < iterations; k++) {
        A = P;
        V.tensorOrientation(P, 1, sigma);
        P.shockFilterStep(A, V, edgeFactor, stepSize, nullptr);
      }
    }
    return *this;
  }
  // A window of the selection's bounding box with a margin of about 3 sigma on each side; the
  // unselected pixels of the window stay fixed surroundings.
  int count, x0, y0, w, h;
  sel->boundingBox(count, x0, y0, w, h);
  const double margin = std::min(std::max(3.0, 6.0 * sigma + 0.5), 4.0 * std::max(width, height));
  const int f = static_cast<int>(margin), g = f / 2;
  bitmask M;
  M.dim(w + f, h + f);
  M.copyWindowMirrored(*sel, x0 - g, y0 - g);
  matrix S(w + f, h + f);
  startRun(h + f);
  for (int i = 0; i < channels; i++) {
    if (!channelProcessed(i, cond)) continue;
    matrix& P = planes[i];
    S.cropMirrored(P, x0 - g, y0 - g);
    for (int k = 0; k < iterations; k++) {
      A = S;
      V.tensorOrientation(S, 1, sigma);
      S.shockFilterStep(A, V, edgeFactor, stepSize, &M);
    }
    P.pasteMasked(x0, y0, S, sel, g, g, g, g);
  }
  return *this;
}
