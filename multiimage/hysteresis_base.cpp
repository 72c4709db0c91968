// The hysteresis base layer of tone mapping: the four directional hysteresis results blended
// with the plane in a Laplacian pyramid by keeping the detail of smallest magnitude, their mean
// at the coarsest level, optionally refined towards the directional differences.

#include <algorithm>
#include <cmath>

#include "multiimage/planefit.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"

// Runs a one-dimensional hysteresis over a plane in four scan directions and merges the results
// level by level in pyramids. hysteresisBase copies the plane before each pass, because a pass
// writes into the plane while it still reads the input. With halo iterations, the differences of
// the four results drive a further integration, and the outcome is fitted back to the input's
// level and contrast.
matrix& matrix::keepSmallestMagnitude(const matrix& a, const matrix& b, const matrix& c, const matrix& d) {
  const int count = std::min({mn, a.mn, b.mn, c.mn, d.mn});
  const float* candidates[4] = {a.x, b.x, c.x, d.x};
  for (int i = 0; i < count; i++) {
    float best = x[i];
    // The strict comparison keeps the earlier value on a tie: 3 against -2, 2, 5, 4 gives -2.
    for (const float* v : candidates)
      if (std::fabs(v[i]) < std::fabs(best)) best = v[i];
    x[i] = best;
  }
  return *this;
}

matrixarray& matrixarray::keepSmallestMagnitude(const matrixarray& a, const matrixarray& b, const matrixarray& c,
                                                const matrixarray& d, int levels) {
  const int k = std::min({levels, count, a.count, b.count, c.count, d.count});
  for (int i = 0; i < k; i++) items[i].keepSmallestMagnitude(a.items[i], b.items[i], c.items[i], d.items[i]);
  return *this;
}

matrix& matrix::directionalHysteresisBlend(const matrix& input, float t, matrix& d0, matrix& d1, matrix& d2,
                                           matrix& d3) {
  dim(input.m, input.n);
  if (mn == 0) return *this;
  copyData(input);
  scale(4);
  matrixarray P, Q[4];
  P.buildPyramidToSize(*this, 4, true);
  const int L = P.count;
  matrix* d[4] = {&d0, &d1, &d2, &d3};
  matrix walk;
  for (int k = 0; k < 4; k++) {
    walk.gatherScan(input, k);
    walk.hysteresis1d(t);
    d[k]->dim(input.m, input.n);
    walk.scatterScan(*d[k], k);
    Q[k].buildPyramidToSize(*d[k], 4, true);
  }
  // The merge stops at L - 1 levels, as the coarsest one is overwritten below by the directional
  // mean.
  P.keepSmallestMagnitude(Q[0], Q[1], Q[2], Q[3], L - 1);
  matrix& top = P.items[L - 1];
  top.copyData(Q[0].items[L - 1]);
  for (int k = 1; k < 4; k++) top.add(Q[k].items[L - 1]);
  top.scale(0.25f);
  P.collapseLinear();
  extendMirrored(P.items[0]);
  return scale(0.25f);
}

matrix& matrix::hysteresisBasePass(const matrix& input, float t, int haloIterations) {
  matrix d[4];
  directionalHysteresisBlend(input, t, d[0], d[1], d[2], d[3]);
  if (haloIterations <= 0) return *this;
  // The blend was returned with a factor 0.25, so the directional planes take the same one before
  // their differences are formed.
  for (matrix& k : d) k.scale(0.25f);
  matrix tx, ty, td, ta;
  d[0].diffX(tx);
  d[1].diffY(ty);
  d[2].diffDiagonal(td);
  d[3].diffAntiDiagonal(ta);
  integrateFourDirections(tx, ty, td, ta, haloIterations);
  // FitToInput leaves its second argument centred, so it works on a copy.
  matrix centred(input);
  FitToInput(*this, centred);
  return *this;
}

matrix& matrix::hysteresisBase(int iterations, float t, int haloIterations) {
  for (int it = 0; it < iterations; it++) {
    matrix input(*this);
    hysteresisBasePass(input, t, haloIterations);
  }
  return *this;
}
