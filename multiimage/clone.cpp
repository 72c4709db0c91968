// Seamless cloning: the masked region of a source layer pasted into this layer by a weighted
// least-squares fit to the source's gradients inside the mask and to this layer's values on a
// one-pixel ring around it, solved plane by plane by conjugate gradients on index lists.

#include <algorithm>
#include <cmath>

#include "image/layer.h"
#include "multiimage/alignment.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"

// ---- Index lists of a mask -------------------------------------------------------------------------------------------

const bitmask& bitmask::boundaryRing(intvector& out, bool inverted) const {
  const int w = width, h = height;
  // A pixel is listed when it is outside the mask (inside with `inverted`) and one of its eight
  // neighbours, coordinates held inside the image, is on the other side.
  auto listed = [&](int x, int y) {
    const bool inside = get(x, y);
    if (inside != inverted) return false;
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++) {
        const int nx = std::clamp(x + dx, 0, w - 1), ny = std::clamp(y + dy, 0, h - 1);
        if (get(nx, ny) != inside) return true;
      }
    return false;
  };
  int total = 0;
  if (words != 0)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) total += listed(x, y);
  out.resize(total);
  if (total == 0) return *this;
  int k = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (listed(x, y)) out.data[k++] = x + y * w;
  return *this;
}

const bitmask& bitmask::edgeClasses(intvector& innerX, intvector& innerY, intvector& boundaryX,
                                    intvector& boundaryY) const {
  const int w = width, h = height;
  // Every horizontal pair (i, i + 1) and every vertical pair (i, i + w) of the image, listed by its
  // first pixel when both (inner) or one (boundary) of its pixels are in the mask.
  auto classify = [&](auto emit) {
    if (words == 0) return;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const bool here = get(x, y);
        const int i = x + y * w;
        if (x + 1 < w) {
          const bool right = get(x + 1, y);
          if (here && right) emit(0, i);
          if (here != right) emit(2, i);
        }
        if (y + 1 < h) {
          const bool up = get(x, y + 1);
          if (here && up) emit(1, i);
          if (here != up) emit(3, i);
        }
      }
  };
  int counts[4] = {0, 0, 0, 0};
  classify([&](int list, int) { counts[list]++; });
  intvector* lists[4] = {&innerX, &innerY, &boundaryX, &boundaryY};
  for (int l = 0; l < 4; l++) lists[l]->resize(counts[l]);
  int filled[4] = {0, 0, 0, 0};
  classify([&](int list, int i) { lists[list]->data[filled[list]++] = i; });
  return *this;
}

bitmask& bitmask::setListed(const intvector& list) {
  if (words == 0) return *this;
  for (int k = 0; k < list.count; k++) {
    const int i = list.data[k];
    if (i >= 0 && i < count) bits[i >> 5] |= 1u << (i & 31);
  }
  return *this;
}

// ---- Operators at listed pixels ----------------------------------------------------------------------------------------

const matrix& matrix::gatherScaled(float a, const intvector& L, matrix& out) const {
  out.dim(L.count, 1);
  for (int k = 0; k < L.count; k++) out.x[k] = a * x[L.data[k]];
  return *this;
}

matrix& matrix::scatterAddScaled(float a, const intvector& L, const matrix& values) {
  for (int k = 0; k < L.count; k++) x[L.data[k]] += a * values.x[k];
  return *this;
}

const matrix& matrix::diffXAt(const intvector& L, matrix& out, float a) const {
  out.dim(L.count, 1);
  const int* l = L.data;
  if (a == 1) {
    for (int k = 0; k < L.count; k++) out.x[k] = x[l[k] + 1] - x[l[k]];
  } else if (a == -1) {
    for (int k = 0; k < L.count; k++) out.x[k] = x[l[k]] - x[l[k] + 1];
  } else {
    for (int k = 0; k < L.count; k++) out.x[k] = a * (x[l[k] + 1] - x[l[k]]);
  }
  return *this;
}

const matrix& matrix::diffYAt(const intvector& L, matrix& out, float a) const {
  out.dim(L.count, 1);
  const int* l = L.data;
  if (a == 1) {
    for (int k = 0; k < L.count; k++) out.x[k] = x[l[k] + m] - x[l[k]];
  } else if (a == -1) {
    for (int k = 0; k < L.count; k++) out.x[k] = x[l[k]] - x[l[k] + m];
  } else {
    for (int k = 0; k < L.count; k++) out.x[k] = a * (x[l[k] + m] - x[l[k]]);
  }
  return *this;
}

matrix& matrix::addDiffXAdjointAt(const intvector& L, const matrix& values, float a) {
  for (int k = 0; k < L.count; k++) {
    const float v = a * values.x[k];
    x[L.data[k] + 1] += v;
    x[L.data[k]] -= v;
  }
  return *this;
}

matrix& matrix::addDiffYAdjointAt(const intvector& L, const matrix& values, float a) {
  for (int k = 0; k < L.count; k++) {
    const float v = a * values.x[k];
    x[L.data[k] + m] += v;
    x[L.data[k]] -= v;
  }
  return *this;
}

matrix& matrix::zeroAt(const intvector& L) {
  for (int k = 0; k < L.count; k++) x[L.data[k]] = 0;
  return *this;
}

double matrix::sumSquaresAt(const intvector& L) const {
  double s = 0;
  for (int k = 0; k < L.count; k++) {
    const double v = x[L.data[k]];
    s += v * v;
  }
  return s;
}

matrix& matrix::copyAt(const matrix& source, const intvector& L) {
  for (int k = 0; k < L.count; k++) x[L.data[k]] = source.x[L.data[k]];
  return *this;
}

matrix& matrix::addScaledAt(float a, const matrix& source, const intvector& L) {
  for (int k = 0; k < L.count; k++) x[L.data[k]] += a * source.x[L.data[k]];
  return *this;
}

matrix& matrix::scaleAddAt(float a, const matrix& source, const intvector& L) {
  for (int k = 0; k < L.count; k++) {
    const int i = L.data[k];
    x[i] = a * x[i] + source.x[i];
  }
  return *this;
}

// ---- The solve ------------------------------------------------------------------------------------------------------

namespace {

// The pieces of the energy: ring ties (weight wI) and the four difference lists.
struct CloningTerms {
  const intvector &ring, &innerX, &innerY, &boundaryX, &boundaryY;
  float wI, wO;

  // q = the operator applied to the plane p.
  void apply(const matrix& p, matrix q[5]) const {
    p.gatherScaled(wI, ring, q[0]);
    p.diffXAt(innerX, q[1], 1);
    p.diffYAt(innerY, q[2], 1);
    p.diffXAt(boundaryX, q[3], wO);
    p.diffYAt(boundaryY, q[4], wO);
  }
  // g += the adjoint applied to the pieces r.
  void addAdjoint(matrix& g, const matrix r[5]) const {
    g.scatterAddScaled(wI, ring, r[0]);
    g.addDiffXAdjointAt(innerX, r[1], 1);
    g.addDiffYAdjointAt(innerY, r[2], 1);
    g.addDiffXAdjointAt(boundaryX, r[3], wO);
    g.addDiffYAdjointAt(boundaryY, r[4], wO);
  }
};

}  // namespace

matrix& matrix::solveCloning(int iterations, float wI, const intvector& ring, const matrix& ringTargets,
                             const intvector& innerX, const matrix& gx, const intvector& innerY, const matrix& gy,
                             float wO, const intvector& boundaryX, const matrix& bx, const intvector& boundaryY,
                             const matrix& by) {
  if (iterations <= 0 || mn == 0) return *this;
  const CloningTerms terms{ring, innerX, innerY, boundaryX, boundaryY, wI, wO};
  // The free pixels: every pixel that a term of the energy touches (the ring, and both pixels of
  // every listed pair), so that no pixel a difference reaches is left pinned.
  intvector U;
  {
    bitmask free(m, n);
    free.clearAll();
    free.setListed(ring);
    const intvector* pairs[4] = {&innerX, &innerY, &boundaryX, &boundaryY};
    const int step[4] = {1, m, 1, m};
    for (int l = 0; l < 4; l++) {
      free.setListed(*pairs[l]);
      for (int k = 0; k < pairs[l]->count; k++) free.setAt(pairs[l]->data[k] + step[l], true);
    }
    free.setIndices(U);
  }
  // Residual pieces at the start value.
  matrix r[5], q[5];
  terms.apply(*this, q);
  const matrix* targets[5] = {&ringTargets, &gx, &gy, &bx, &by};
  const float weight[5] = {wI, 1, 1, wO, wO};
  for (int j = 0; j < 5; j++) {
    r[j] = q[j];
    r[j].scale(-1);
    r[j].addScaled(weight[j], *targets[j]);
  }
  matrix g(m, n), p(m, n);
  g.zero();
  p.zero();
  terms.addAdjoint(g, r);
  double rho = g.sumSquaresAt(U);
  p.copyAt(g, U);
  for (int it = 0; it < iterations; it++) {
    terms.apply(p, q);
    double sigma = 0;
    for (const matrix& piece : q) sigma += piece.sumSquares();
    if (!(sigma > 0)) break;
    const float alpha = static_cast<float>(rho / sigma);
    addScaledAt(alpha, p, U);
    for (int j = 0; j < 5; j++) r[j].addScaled(-alpha, q[j]);
    g.zeroAt(U);
    terms.addAdjoint(g, r);
    const double previous = rho;
    rho = g.sumSquaresAt(U);
    if (previous == 0) break;
    p.scaleAddAt(static_cast<float>(rho / previous), g, U);
  }
  return *this;
}

// ---- The layer operation -------------------------------------------------------------------------------------------

layer& layer::seamlessClone(const layer& source, int iterations, float insideWeight, float outsideWeight, int mode,
                            bitmask* selection) {
  const bitmask* M = channelSelection(selection && selection->words ? selection : nullptr, true);
  if (!M || M->words == 0 || M->width != width || M->height != height || count == 0) return *this;
  if (source.width != width || source.height != height) return *this;
  intvector ring, innerRing, innerX, innerY, boundaryX, boundaryY, inside;
  M->boundaryRing(ring, false);
  M->boundaryRing(innerRing, true);
  M->edgeClasses(innerX, innerY, boundaryX, boundaryY);
  bitmask(*M).setIndices(inside);

  matrix ringTargets, gx, gy, bx, by, own;
  const int planesUsed = std::min(channels, source.channels);
  for (int k = 0; k < planesUsed; k++) {
    matrix& D = planes[k];
    const matrix& S = source.planes[k];
    if (D.mn < count || S.mn < count) continue;
    D.gatherScaled(1, ring, ringTargets);
    S.diffXAt(innerX, gx, 1);
    S.diffYAt(innerY, gy, 1);
    S.diffXAt(boundaryX, bx, 1);
    S.diffYAt(boundaryY, by, 1);
    if (mode == 1) {
      D.diffXAt(innerX, own, 1);
      gx.maxAbsMerge(own);
      D.diffYAt(innerY, own, 1);
      gy.maxAbsMerge(own);
      D.diffXAt(boundaryX, own, 1);
      bx.maxAbsMerge(own);
      D.diffYAt(boundaryY, own, 1);
      by.maxAbsMerge(own);
    }
    float F = 1;
    if ((mode == 3 || mode == 4) && innerRing.count > 0 && ring.count > 0) {
      // The mean of the destination around the mask over the mean of the source just inside it.
      double s = 0;
      for (int i = 0; i < innerRing.count; i++) s += S.x[innerRing.data[i]];
      const float muS = static_cast<float>(s / innerRing.count);
      if (muS != 0) {
        double d = 0;
        for (int i = 0; i < ring.count; i++) d += D.x[ring.data[i]];
        F = static_cast<float>(d / (static_cast<double>(ring.count) * muS));
        gx.scale(F);
        gy.scale(F);
        bx.scale(F);
        by.scale(F);
      }
    }
    if (mode == 2 || mode == 4) {
      D.diffXAt(boundaryX, own, 1);
      bx.maxAbsMerge(own);
      D.diffYAt(boundaryY, own, 1);
      by.maxAbsMerge(own);
    }
    for (int i = 0; i < inside.count; i++) D.x[inside.data[i]] = F * S.x[inside.data[i]];
    D.solveCloning(iterations, insideWeight, ring, ringTargets, innerX, gx, innerY, gy, outsideWeight, boundaryX, bx,
                   boundaryY, by);
  }
  return *this;
}
