// Point registration (similarity and perspective transforms from point pairs) and the warps of
// the alignment operations: the Lanczos-3 perspective warp, the cubic similarity warp of the
// searches, the one-dimensional sub-pixel shifts and the warp through per-pixel shift maps.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "multiimage/warp_taps.h"
#include "numeric/bitmask.h"
#include "numeric/linalg.h"
#include "numeric/matrix2.h"
#include "numeric/warp.h"

namespace {

// A mirrored-pixel mask ready for marks on a w x h destination: one of another size is sized
// to it and cleared, so that no mark lands outside its words.
bitmask* markableMask(bitmask* mask, int w, int h) {
  if (mask && (mask->width != w || mask->height != h || (mask->words == 0 && w * h > 0))) {
    mask->dim(w, h);
    mask->clearAll();
  }
  return mask;
}

// The value of the 6 x 6 Lanczos-3 interpolation of src at (px, py); true when a tap was
// mirrored.
bool lanczos6x6(const matrix& src, const phasetable& table, double px, double py, float& out) {
  const int l = warptaps::integerPart(px), r = warptaps::integerPart(py);
  const lanczostaps& wx = table.items[warptaps::phase(px - l, table.count)];
  const lanczostaps& wy = table.items[warptaps::phase(py - r, table.count)];
  int cols[6], rows[6];
  bool mirrored = warptaps::fill(l - 2, 6, src.m, cols);
  mirrored = warptaps::fill(r - 2, 6, src.n, rows) || mirrored;
  double acc = 0;
  if (!mirrored) {
    for (int a = 0; a < 6; a++) {
      const float* s = src.z[rows[a]] + cols[0];
      double row = 0;
      for (int b = 0; b < 6; b++) row += static_cast<double>(wx.w[b]) * s[b];
      acc += wy.w[a] * row;
    }
  } else {
    for (int a = 0; a < 6; a++) {
      const float* s = src.z[rows[a]];
      double row = 0;
      for (int b = 0; b < 6; b++) row += static_cast<double>(wx.w[b]) * s[cols[b]];
      acc += wy.w[a] * row;
    }
  }
  out = static_cast<float>(acc);
  return mirrored;
}

// Keys cubic weights (a = -0.5) for the taps -1 .. +2 at fraction h.
void keysWeights(double h, double w[4]) {
  const double h2 = h * h, h3 = h2 * h;
  w[0] = -0.5 * h + h2 - 0.5 * h3;
  w[1] = 1 - 2.5 * h2 + 1.5 * h3;
  w[2] = 0.5 * h + 2 * h2 - 1.5 * h3;
  w[3] = -0.5 * h2 + 0.5 * h3;
}

// Solves the n x n system M p = rhs (row-major, both overwritten) by Gaussian elimination with
// partial pivoting in double precision, after scaling every row and column to a largest
// magnitude of 1 so that the pivot test does not depend on the units of the coordinates.
// Throws kSingularMatrix when a pivot vanishes against that scale.
void solveEquilibrated(std::vector<double>& M, std::vector<double>& rhs, int n) {
  std::vector<double> colScale(static_cast<std::size_t>(n), 1.0);
  for (int i = 0; i < n; i++) {
    double big = 0;
    for (int j = 0; j < n; j++) big = std::max(big, std::fabs(M[i * n + j]));
    if (!(big > 0) || !std::isfinite(big)) throw kSingularMatrix;
    for (int j = 0; j < n; j++) M[i * n + j] /= big;
    rhs[i] /= big;
  }
  for (int j = 0; j < n; j++) {
    double big = 0;
    for (int i = 0; i < n; i++) big = std::max(big, std::fabs(M[i * n + j]));
    if (!(big > 0)) throw kSingularMatrix;
    colScale[j] = big;
    for (int i = 0; i < n; i++) M[i * n + j] /= big;
  }
  for (int c = 0; c < n; c++) {
    int pivot = c;
    for (int i = c + 1; i < n; i++)
      if (std::fabs(M[i * n + c]) > std::fabs(M[pivot * n + c])) pivot = i;
    if (!(std::fabs(M[pivot * n + c]) > 1e-10)) throw kSingularMatrix;
    if (pivot != c) {
      for (int j = 0; j < n; j++) std::swap(M[c * n + j], M[pivot * n + j]);
      std::swap(rhs[c], rhs[pivot]);
    }
    for (int i = c + 1; i < n; i++) {
      const double f = M[i * n + c] / M[c * n + c];
      if (f == 0) continue;
      for (int j = c; j < n; j++) M[i * n + j] -= f * M[c * n + j];
      rhs[i] -= f * rhs[c];
    }
  }
  for (int c = n - 1; c >= 0; c--) {
    double s = rhs[c];
    for (int j = c + 1; j < n; j++) s -= M[c * n + j] * rhs[j];
    rhs[c] = s / M[c * n + c];
  }
  for (int j = 0; j < n; j++) rhs[j] /= colScale[j];
}

}  // namespace

// ---- One-dimensional shifts -------------------------------------------------------------------------------------------

void warptaps::shiftTaps(float d, int& n, lanczostaps& taps) {
  // Absurd shifts are held where every tap is mirrored anyway; an undefined one moves nothing.
  if (std::isnan(d)) d = 0;
  d = std::clamp(d, -1e8f, 1e8f);
  float f;
  if (d < 0) {
    n = static_cast<int>(-d);
    f = -d - static_cast<float>(n);
  } else {
    const int t = static_cast<int>(d);
    n = -t - 1;
    f = 1 - (d - static_cast<float>(t));
  }
  taps.setOffset(f);
}

bool warptaps::columnShiftRow(const matrix& src, int y, int first, const lanczostaps& taps, float* out) {
  int r[6];
  const bool mirrored = fill(first + y - 2, 6, src.n, r);
  const float w0 = taps.w[0], w1 = taps.w[1], w2 = taps.w[2], w3 = taps.w[3], w4 = taps.w[4], w5 = taps.w[5];
  const float *s0 = src.z[r[0]], *s1 = src.z[r[1]], *s2 = src.z[r[2]], *s3 = src.z[r[3]], *s4 = src.z[r[4]],
              *s5 = src.z[r[5]];
  for (int x = 0; x < src.m; x++) out[x] = w0 * s0[x] + w1 * s1[x] + w2 * s2[x] + w3 * s3[x] + w4 * s4[x] + w5 * s5[x];
  return mirrored;
}

// ---- Transforms from point pairs ------------------------------------------------------------------------------

matrix& matrix::setSimilarityFromPoints(float x1, float y1, float x2, float y2, float a1, float b1, float a2,
                                        float b2) {
  dim(4, 1);
  const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
  const double da = static_cast<double>(a2) - a1, db = static_cast<double>(b2) - b1;
  const double D = dx * dx + dy * dy;
  double t0 = 1, t1 = 0;
  // Coincident destination points fix no scale or angle: the pair then gives the shift that
  // takes the first point to its partner.
  if (D > 0) {
    t0 = (dy * db + dx * da) / D;
    t1 = (dy * da - dx * db) / D;
  }
  x[0] = static_cast<float>(t0);
  x[1] = static_cast<float>(t1);
  x[2] = static_cast<float>(a1 - x1 * t0 - y1 * t1);
  x[3] = static_cast<float>(b1 + x1 * t1 - y1 * t0);
  return *this;
}

matrix& matrix::perspectiveFromPoints(float X1, float Y1, float X2, float Y2, float X3, float Y3, float X4,
                                      float Y4, float x1, float y1, float x2, float y2, float x3, float y3,
                                      float x4, float y4) {
  const double X[4] = {X1, X2, X3, X4}, Y[4] = {Y1, Y2, Y3, Y4};
  const double xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
  std::vector<double> M(64, 0.0), p(8, 0.0);
  for (int k = 0; k < 4; k++) {
    double* u = &M[static_cast<std::size_t>(k) * 8];  // p0 x + p1 y + p2 - X x p6 - X y p7 = X
    u[0] = xs[k];
    u[1] = ys[k];
    u[2] = 1;
    u[6] = -X[k] * xs[k];
    u[7] = -X[k] * ys[k];
    p[k] = X[k];
    double* v = &M[static_cast<std::size_t>(k + 4) * 8];  // p3 x + p4 y + p5 - Y x p6 - Y y p7 = Y
    v[3] = xs[k];
    v[4] = ys[k];
    v[5] = 1;
    v[6] = -Y[k] * xs[k];
    v[7] = -Y[k] * ys[k];
    p[k + 4] = Y[k];
  }
  solveEquilibrated(M, p, 8);
  dim(8, 1);
  for (int i = 0; i < 8; i++) x[i] = static_cast<float>(p[i]);
  return *this;
}

// ---- Warps --------------------------------------------------------------------------------------------------------

matrix& matrix::warpPerspective(const matrix& src, const matrix& p, const phasetable& table, bitmask* mask) {
  if (p.mn != 8 || mn == 0 || src.mn == 0 || table.count < 1) return *this;
  if (this == &src) {
    matrix copy(src);
    return warpPerspective(copy, p, table, mask);
  }
  mask = markableMask(mask, m, n);
  const double p0 = p.x[0], p1 = p.x[1], p2 = p.x[2], p3 = p.x[3], p4 = p.x[4], p5 = p.x[5], p6 = p.x[6],
               p7 = p.x[7];
  for (int y = 0; y < n; y++) {
    float* out = z[y];
    for (int xx = 0; xx < m; xx++) {
      const double w = p6 * xx + p7 * y + 1;
      const double px = (p0 * xx + p1 * y + p2) / w, py = (p3 * xx + p4 * y + p5) / w;
      if (lanczos6x6(src, table, px, py, out[xx]) && mask) mask->set(xx, y, true);
    }
  }
  return *this;
}

matrix& matrix::warpSimilarityCubic(const matrix& src, const matrix& sim, bitmask* mask) {
  if (this == &src) {
    matrix copy(src);
    return warpSimilarityCubic(copy, sim, mask);
  }
  const int w = src.m, h = src.n;
  dim(w, h);
  if (mask) {
    mask->dim(w, h);
    mask->clearAll();
  }
  if (mn == 0) return *this;
  if (sim.mn < 4) return zero();
  const double t0 = sim.x[0], t1 = sim.x[1], t2 = sim.x[2], t3 = sim.x[3];
  for (int y = 0; y < h; y++) {
    float* out = z[y];
    for (int xx = 0; xx < w; xx++) {
      const double px = t0 * xx + t1 * y + t2, py = t0 * y - t1 * xx + t3;
      const int l = warptaps::integerPart(px), r = warptaps::integerPart(py);
      double wx[4], wy[4];
      keysWeights(px - l, wx);
      keysWeights(py - r, wy);
      int cols[4], rows[4];
      bool mirrored = warptaps::fill(l - 1, 4, w, cols);
      mirrored = warptaps::fill(r - 1, 4, h, rows) || mirrored;
      double acc = 0;
      for (int a = 0; a < 4; a++) {
        const float* s = src.z[rows[a]];
        acc += wy[a] * (wx[0] * s[cols[0]] + wx[1] * s[cols[1]] + wx[2] * s[cols[2]] + wx[3] * s[cols[3]]);
      }
      out[xx] = static_cast<float>(acc);
      if (mirrored && mask) mask->set(xx, y, true);
    }
  }
  return *this;
}

namespace {

// A one-dimensional shift of src by d into out (src's size): along rows (each output row from its
// source row) or along columns (each output row a weighted sum of six source rows).
matrix& shiftLine(matrix& out, const matrix& src, float d, bitmask* mask, bool alongRows) {
  if (&out == &src) {
    matrix copy(src);
    return shiftLine(out, copy, d, mask, alongRows);
  }
  const int w = src.m, h = src.n;
  out.dim(w, h);
  if (out.mn == 0) return out;
  mask = markableMask(mask, w, h);
  int first;
  lanczostaps taps;
  warptaps::shiftTaps(d, first, taps);
  const float w0 = taps.w[0], w1 = taps.w[1], w2 = taps.w[2], w3 = taps.w[3], w4 = taps.w[4], w5 = taps.w[5];
  if (!alongRows) {
    for (int y = 0; y < h; y++)
      if (warptaps::columnShiftRow(src, y, first, taps, out.z[y]) && mask)
        for (int x = 0; x < w; x++) mask->set(x, y, true);
    return out;
  }
  // Output x reads taps first + x - 2 .. first + x + 3; the columns lo .. hi - 1 read inside.
  const int lo = std::clamp(2 - first, 0, w), hi = std::clamp(w - 3 - first, lo, w), o0 = first - 2;
  for (int y = 0; y < h; y++) {
    const float* s = src.z[y];
    float* o = out.z[y];
    auto mirrored = [&](int x) {
      int c[6];
      warptaps::fill(o0 + x, 6, w, c);
      o[x] = w0 * s[c[0]] + w1 * s[c[1]] + w2 * s[c[2]] + w3 * s[c[3]] + w4 * s[c[4]] + w5 * s[c[5]];
      if (mask) mask->set(x, y, true);
    };
    for (int x = 0; x < lo; x++) mirrored(x);
    for (int x = lo; x < hi; x++) {
      const float* t = s + (o0 + x);
      o[x] = w0 * t[0] + w1 * t[1] + w2 * t[2] + w3 * t[3] + w4 * t[4] + w5 * t[5];
    }
    for (int x = hi; x < w; x++) mirrored(x);
  }
  return out;
}

}  // namespace

matrix& matrix::shiftSubpixelX(const matrix& src, float d, bitmask* mask) { return shiftLine(*this, src, d, mask, true); }

matrix& matrix::shiftSubpixelY(const matrix& src, float d, bitmask* mask) {
  return shiftLine(*this, src, d, mask, false);
}

matrix& matrix::warpByField(const matrix& src, const matrix& X, const matrix& Y, const phasetable& table,
                            bitmask* mask) {
  if (this == &src) {
    matrix copy(src);
    return warpByField(copy, X, Y, table, mask);
  }
  *this = src;
  dim(src.m, src.n);
  if (mn == 0 || table.count < 1) return *this;
  mask = markableMask(mask, m, n);
  const int w = std::min({m, X.m, Y.m}), h = std::min({n, X.n, Y.n});
  for (int y = 0; y < h; y++) {
    const float* fx = X.z[y];
    const float* fy = Y.z[y];
    float* out = z[y];
    for (int xx = 0; xx < w; xx++) {
      const double px = xx - static_cast<double>(fx[xx]), py = y - static_cast<double>(fy[xx]);
      if (lanczos6x6(src, table, px, py, out[xx]) && mask) mask->set(xx, y, true);
    }
  }
  return *this;
}
