// Pyramid fusion: per-pixel weights from local contrast, colour saturation and exposure, the
// frames' Laplacian pyramids blended with the Gaussian pyramids of their normalised weights,
// and an optional Poisson phase that rebuilds the luminance from the weighted gradient pyramids.

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/colorspace.h"
#include "image/layer.h"
#include "multiimage/gradient.h"
#include "multiimage/stacking.h"
#include "numeric/progress.h"
#include "numeric/resample.h"

namespace {

// x^e, exact for the common exponent 1.
inline float powf1(float x, float e) { return e == 1 ? x : std::pow(x, e); }

// A row of w samples with one mirrored sample before and after (whole-sample mirror).
void padRow(const float* row, int w, std::vector<float>& out) {
  // Sample j of the row ends up at out[j + 1]. A row 5 7 9 becomes 7 5 7 9 7, so the contrast
  // loops need no special case at the borders.
  out.resize(static_cast<std::size_t>(w) + 2);
  std::copy(row, row + w, out.begin() + 1);
  out[0] = row[MirrorIndex(-1, w)];
  out[static_cast<std::size_t>(w) + 1] = row[MirrorIndex(w, w)];
}

// Adds one plane's contrast at row i into acc (w values).
void addPlaneContrast(const matrix& P, int i, int mode, std::vector<float> (&rows)[3], float* acc) {
  const int w = P.m, h = P.n;
  padRow(P.z[MirrorIndex(i - 1, h)], w, rows[0]);
  padRow(P.z[i], w, rows[1]);
  padRow(P.z[MirrorIndex(i + 1, h)], w, rows[2]);
  // a, c and b are the rows above, at and below the pixel. Because of the padding, the pixel
  // itself is c[j + 1] and its eight neighbours have the indices j to j + 2.
  const float *a = rows[0].data(), *c = rows[1].data(), *b = rows[2].data();
  if (mode == 1) {
    for (int j = 0; j < w; j++) {
      // Mode 1 measures the distance from the mean of the eight neighbours: a centre of 10 among
      // neighbours that sum to 40 gives |10 - 5| = 5.
      const float s = a[j] + a[j + 1] + a[j + 2] + c[j] + c[j + 2] + b[j] + b[j + 1] + b[j + 2];
      acc[j] += std::fabs(c[j + 1] - s * 0.125f);
    }
  } else if (mode == 2) {
    for (int j = 0; j < w; j++) {
      const float v = c[j + 1];
      const float d0 = v - a[j], d1 = v - a[j + 1], d2 = v - a[j + 2], d3 = v - c[j];
      const float d4 = v - c[j + 2], d5 = v - b[j], d6 = v - b[j + 1], d7 = v - b[j + 2];
      // Mode 2 adds only the squared differences; localContrast takes the root after all three
      // planes are in.
      acc[j] += d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3 + d4 * d4 + d5 * d5 + d6 * d6 + d7 * d7;
    }
  } else {
    for (int j = 0; j < w; j++) {
      const float v = c[j + 1];
      // Every other mode takes the largest absolute difference to any of the eight neighbours.
      float d = std::fabs(a[j] - v);
      d = std::max(d, std::fabs(a[j + 1] - v));
      d = std::max(d, std::fabs(a[j + 2] - v));
      d = std::max(d, std::fabs(c[j] - v));
      d = std::max(d, std::fabs(c[j + 2] - v));
      d = std::max(d, std::fabs(b[j] - v));
      d = std::max(d, std::fabs(b[j + 1] - v));
      d = std::max(d, std::fabs(b[j + 2] - v));
      acc[j] += d;
    }
  }
}

const char* const kPlanePrefix[3] = {"r", "g", "b"};

}  // namespace

// ---- Planes --------------------------------------------------------------------------------------------

matrix& matrix::localContrast(matrix& M, const matrix& p0, const matrix& p1, const matrix& p2, float Wc, int mode) {
  // Fills this matrix with the contrast of one frame, summing the three planes row by row into the
  // output itself and then normalising. With a negative Wc it also raises M to the largest
  // contrast seen so far, so the same M must be passed for every frame.
  dim(p0.m, p0.n);
  std::vector<float> rows[3];
  for (int i = 0; i < n; i++) {
    float* acc = z[i];
    std::fill(acc, acc + m, 0.0f);
    for (const matrix* P : {&p0, &p1, &p2}) addPlaneContrast(*P, i, mode, rows, acc);
    // The factor 0.041666668 is 1/24, for 3 planes of 8 differences each, which makes mode 2 a
    // root mean square. The other modes have one value per plane and are averaged by 1/3.
    if (mode == 2) {
      for (int j = 0; j < m; j++) acc[j] = std::sqrt(acc[j] * 0.041666668f);
    } else {
      for (int j = 0; j < m; j++) acc[j] *= 0.33333334f;
    }
  }
  if (Wc < 0) {
    // Zero is a neutral start for the running maximum because the contrast measures are not
    // negative.
    if (M.empty()) {
      M.dim(m, n);
      M.zero();
    }
    const int count = std::min(mn, M.mn);
    for (int i = 0; i < count; i++) M.x[i] = std::max(M.x[i], x[i]);
  }
  return *this;
}

// Replaces each value by 1 or 0. With a maximum of 20 and a tolerance of 1, 19.2 becomes 1 and
// 18.5 becomes 0, so several frames can be marked at one pixel. A tolerance of 0 or less asks for
// exact equality.
matrix& matrix::markMaximum(const matrix& M, float tolerance) {
  const int count = std::min(mn, M.mn);
  for (int i = 0; i < count; i++) {
    const bool at = tolerance > 0 ? std::fabs(M.x[i] - x[i]) <= tolerance : M.x[i] == x[i];
    x[i] = at ? 1.0f : 0.0f;
  }
  return *this;
}

// Elements whose divisor is 0 keep their value, which avoids infinities and NaN where no frame has
// any weight.
matrix& matrix::divideByNonZero(const matrix& D) {
  const int count = std::min(mn, D.mn);
  for (int i = 0; i < count; i++)
    if (D.x[i] != 0) x[i] /= D.x[i];
  return *this;
}

// Scales gradients by the weight at the place where they lie, between pixels, so weights are
// averaged over the pixels concerned: four for diagonal gradients, two for horizontal or vertical
// ones. Corner weights 1, 0, 0, 1 give a diagonal factor of 0.5.
const matrix& matrix::weightGradients(matrix& gx, matrix& gy, bool diagonal) const {
  if (diagonal) {
    // The extents stop one short of the weight matrix because the loop reads column j + 1 and row
    // i + 1.
    const int w = std::min({m - 1, gx.m, gy.m}), h = std::min({n - 1, gx.n, gy.n});
    for (int i = 0; i < h; i++) {
      const float *a = z[i], *b = z[i + 1];
      float *x1 = gx.z[i], *x2 = gy.z[i];
      for (int j = 0; j < w; j++) {
        const float f = 0.25f * (a[j] + a[j + 1] + b[j] + b[j + 1]);
        x1[j] *= f;
        x2[j] *= f;
      }
    }
    return *this;
  }
  // A horizontal gradient needs a right neighbour but no row below, so only the width is
  // shortened; for the vertical one further down it is the reverse.
  const int wx = std::min(m - 1, gx.m), hx = std::min(n, gx.n);
  for (int i = 0; i < hx; i++) {
    const float* a = z[i];
    float* g = gx.z[i];
    for (int j = 0; j < wx; j++) g[j] *= 0.5f * (a[j] + a[j + 1]);
  }
  const int wy = std::min(m, gy.m), hy = std::min(n - 1, gy.n);
  for (int i = 0; i < hy; i++) {
    const float *a = z[i], *b = z[i + 1];
    float* g = gy.z[i];
    for (int j = 0; j < wy; j++) g[j] *= 0.5f * (a[j] + b[j]);
  }
  return *this;
}

// ---- Pyramids --------------------------------------------------------------------------------------------

matrixarray& matrixarray::multiplyElementwise(const matrixarray& other) {
  const int levels = std::min(count, other.count);
  for (int k = 0; k < levels; k++) items[k].multiplyElementwise(other.items[k]);
  return *this;
}

const matrixarray& matrixarray::weightGradients(matrixarray& gx, matrixarray& gy, bool diagonal) const {
  const int levels = std::min({count, gx.count, gy.count});
  for (int k = 0; k < levels; k++) items[k].weightGradients(gx.items[k], gy.items[k], diagonal);
  return *this;
}

matrixarray& matrixarray::scaleLevelsTapered(float g) {
  if (g == 1) return *this;
  for (int k = 0; k < count; k++) {
    items[k].scale(g);
    // Each level halves the distance of the gain from 1: a gain of 2 is applied as 2, 1.5, 1.25
    // and so on, so the coarse levels change least.
    g = (g + 1) * 0.5f;
  }
  return *this;
}

// ---- Weights ---------------------------------------------------------------------------------------------

const layer& layer::fusionWeight(matrix& V, matrix& S, const matrix& N, float Wc, float Ws, float We, float A,
                                 float B, float C, float D, float sigma, float mid) const {
  // V is overwritten for each frame, while S collects the sum over frames. S is therefore zeroed
  // only when empty, and the caller must keep it between calls and start a new stack with an empty
  // one.
  if (V.empty()) V.dim(width, height);
  if (S.empty()) {
    S.dim(width, height);
    S.zero();
  }
  // The weight is B, C and D times the single measures plus A times their product. A measure is
  // computed only if its exponent is not 0 and one of those terms uses it; a measure left out
  // counts as 1 in the product.
  const bool contrast = Wc != 0 && (A != 0 || B != 0);
  const bool saturation = Ws != 0 && (C != 0 || A != 0);
  const bool exposure = We != 0 && (D != 0 || A != 0);
  const float spread = 255 * sigma;
  // Gives the Gaussian exp(-q / (2 * spread^2)). With sigma = 0.2 the spread is 51 and k is -5202,
  // so a pixel whose worst channel is 51 from mid gets exp(-0.5), about 0.61.
  const float k = -2 * spread * spread;
  const int count = std::min({this->count, V.mn, S.mn});
  const float *R = planes[0].x, *G = planes[1].x, *Bp = planes[2].x;
  for (int i = 0; i < count; i++) {
    float product = 1, weight = 0;
    if (contrast) {
      // With a negative Wc the matrix N already holds the 0 or 1 marks made by markMaximum, so no
      // power is taken.
      const float c = Wc > 0 ? powf1(N.x[i], Wc) : N.x[i];
      product *= c;
      if (B != 0) weight += B * c;
    }
    if (saturation) {
      const float mu = (R[i] + G[i] + Bp[i]) * 0.33333334f;
      const float dr = R[i] - mu, dg = G[i] - mu, db = Bp[i] - mu;
      // The added 1 keeps grey pixels from getting a saturation of 0, which would wipe out the
      // product. A grey of 100 gives 1 / 100 = 0.01, while 130, 100, 70 gives about 43.4 / 100 =
      // 0.43.
      float s = std::sqrt(dr * dr + dg * dg + db * db) + 1;
      if (mu != 0) s /= std::fabs(mu);
      const float f = powf1(s, Ws);
      product *= f;
      if (C != 0) weight += C * f;
    }
    if (exposure) {
      const float dr = R[i] - mid, dg = G[i] - mid, db = Bp[i] - mid;
      // The channel farthest from mid decides, so one clipped channel is enough to lower the
      // weight.
      const float q = std::max({dr * dr, dg * dg, db * db});
      // A spread of 0 keeps only the pixels exactly at mid (q / 0 would give no number there).
      const float e = k != 0 ? std::exp(q / k) : (q == 0 ? 1.0f : 0.0f);
      const float f = powf1(e, We);
      product *= f;
      if (D != 0) weight += D * f;
    }
    if (A != 0) weight += A * product;
    V.x[i] = weight;
    S.x[i] += weight;
  }
  return *this;
}

// ---- The stacking mode ------------------------------------------------------------------------------------

unsigned StackPyramidKind(int kind) { return kind >= 0 && kind <= 4 ? static_cast<unsigned>(kind) : 0u; }

pyramidfusion::pyramidfusion(const fusionparameters& p) : p_(p), kind_(StackPyramidKind(p.kind)) {}

// Stores the frame's planes and, if used, its contrast as numbered files that finish reads back by
// the same prefix and number. Every frame must pass through here before finish, since the largest
// contrast is known only after the last one.
void pyramidfusion::addFrame(layer& frame, int j) {
  if (j == 0 || levels_ == 0) levels_ = PyramidLevelCount(frame.width, frame.height, 4);
  for (int c = 0; c < 3; c++) frame.planes[c].writeNumberedMat(kPlanePrefix[c], j, "mat");
  if (contrastInUse()) {
    matrix N;
    N.localContrast(maxContrast_, frame.planes[0], frame.planes[1], frame.planes[2], p_.Wc, p_.contrastMode);
    N.writeNumberedMat("C", j, "mat");
  }
}

// Works in passes over the stored frames, with top serving as the buffer for each frame and
// finally as the result. Weights are computed for all frames first, because normalising needs
// their complete sum; only then are the pyramids blended.
void pyramidfusion::finish(layer& top, int n, const StackStatus& status) {
  auto show = [&](const std::string& text) {
    if (status) status(text);
  };
  const bool contrast = contrastInUse();
  const int L = std::max(levels_, 1);
  matrix N, V, S;
  // With Wc = "Infinity" each measure becomes 1 where it comes within 1 of the largest of all
  // frames, else 0.
  if (!maxContrast_.empty()) {
    for (int l = 0; l < n; l++) {
      N.readNumberedMat("C", l, "mat");
      N.markMaximum(maxContrast_, 1.0f);
      N.writeNumberedMat("C", l, "mat");
      show(FormatText("Extra Pass for Wc = oo, %d of %d", l + 1, n));
    }
    maxContrast_.clear();
  }
  for (int i = 0; i < n; i++) {
    if (contrast) N.readNumberedMat("C", i, "mat", true);
    for (int c = 0; c < 3; c++) top.planes[c].readNumberedMat(kPlanePrefix[c], i, "mat");
    top.syncViews();
    top.fusionWeight(V, S, N, p_.Wc, p_.Ws, p_.We, p_.A, p_.B, p_.C, p_.D, p_.sigma, 127.5f);
    // The raw weight is stored because S still lacks the later frames.
    V.writeNumberedMat("W", i, "mat");
    show(FormatText("Normalizing, %d of %d", i + 1, n));
  }
  N.clear();

  const bool poisson = p_.poissonIterations > 0;
  matrixarray G, T, acc[3], Hx, Hy, U, Dx, Dy;
  matrix mean;
  for (int j = 0; j < n; j++) {
    V.readNumberedMat("W", j, "mat", true);
    // Raw weights of 1 and 3 at a pixel become 0.25 and 0.75, so the frames' shares add up to 1
    // wherever S is not 0.
    V.divideByNonZero(S);
    G.buildPyramid(L, V, kind_, false);
    // The accumulators take their level sizes from the first weight pyramid, so they can only be
    // allocated once it exists.
    if (j == 0)
      for (matrixarray& a : acc) a.allocLike(G).zero();
    for (int c = 0; c < 3; c++) {
      top.planes[c].readNumberedMat(kPlanePrefix[c], j, "mat", true);
      T.buildPyramid(L, top.planes[c], kind_, true);
      T.multiplyElementwise(G);
      acc[c].add(T);
    }
    top.syncViews();
    if (poisson) {
      mean.dim(top.width, top.height);
      const float *p0 = top.planes[0].x, *p1 = top.planes[1].x, *p2 = top.planes[2].x;
      for (int k = 0; k < mean.mn; k++) mean.x[k] = (p0[k] + p1[k] + p2[k]) * 0.33333334f;
      U.buildPyramid(L, mean, kind_, false);
      U.levelGradients(Dx, Dy, true);
      // The gradients were taken with the same diagonal flag; the two must agree, or the weights
      // would be averaged at the wrong positions.
      G.weightGradients(Dx, Dy, true);
      if (j == 0) {
        Hx.allocLike(Dx).zero();
        Hy.allocLike(Dy).zero();
      }
      Hx.add(Dx);
      Hy.add(Dy);
    }
    show(FormatText("Pyramid Phase, %d of %d", j + 1, n));
  }
  // The working matrices are released before the pyramids are collapsed, which keeps the peak
  // memory down.
  S.clear();
  V.clear();
  G.clear();
  T.clear();
  U.clear();
  Dx.clear();
  Dy.clear();
  mean.clear();

  show("Integrating Pyramids");
  for (int c = 0; c < 3; c++) {
    acc[c].collapsePyramid(kind_);
    top.planes[c].extendMirrored(acc[c].items[0]);
    acc[c].clear();
  }
  if (!poisson) return;

  show("Doing Poisson Iterations");
  // Level 0, the finest, gets the full gain and coarser levels less, so fine detail is
  // strengthened more than broad shading.
  if (p_.sharpening > 1) {
    Hx.scaleLevelsTapered(p_.sharpening);
    Hy.scaleLevelsTapered(p_.sharpening);
  }
  // Only plane 0, the luminance, is rebuilt; the colour planes stay as blended. Nothing here
  // converts back, so with Poisson iterations top is returned in this space.
  top.toColorSpace(kSpaceYcbcr2);
  StartProgress(static_cast<float>(p_.poissonIterations));
  // Keeps the blended luminance as the reference for the final fit.
  matrix Y0(top.planes[0]);
  try {
    top.planes[0].integrateGradientPyramids(p_.poissonIterations, Hx, Hy, true);
  } catch (bool) {
    top.zero();
  }
  double a = 0, b = 0;
  // Gradients do not fix the absolute level, and sharpening alters the range, so the rebuilt
  // luminance is fitted linearly to the blended one. The coefficients a and b are not used
  // further.
  top.planes[0].fitLinear(Y0, a, b, true);
}
