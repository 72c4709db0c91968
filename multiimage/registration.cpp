// The warps of the alignment operations: the cubic similarity warp of the searches, the
// one-dimensional sub-pixel shifts and the warp through per-pixel shift maps.

#include <algorithm>
#include <cmath>

#include "multiimage/warp_taps.h"
#include "numeric/bitmask.h"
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

// Keys cubic weights (a = -0.5) for the taps -1 .. +2 at fraction h.
void keysWeights(double h, double w[4]) {
  const double h2 = h * h, h3 = h2 * h;
  w[0] = -0.5 * h + h2 - 0.5 * h3;
  w[1] = 1 - 2.5 * h2 + 1.5 * h3;
  w[2] = 0.5 * h + 2 * h2 - 1.5 * h3;
  w[3] = -0.5 * h2 + 0.5 * h3;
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

// ---- Warps --------------------------------------------------------------------------------------------------------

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
      bool marked = false;
      out[xx] = SampleLanczos3(src, static_cast<float>(xx) - fx[xx], static_cast<float>(y) - fy[xx], table, marked);
      if (marked && mask) mask->set(xx, y, true);
    }
  }
  return *this;
}
