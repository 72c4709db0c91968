// Gradient pyramids: the binomial pyramid of a plane with the difference pair of every level,
// the transpose of that whole operator, and the least-squares solvers that rebuild a plane from
// target gradient pyramids (all levels at once, one level, or coarse to fine).

#include <algorithm>
#include <vector>

#include "multiimage/cgls.h"
#include "multiimage/gradient.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"

namespace {

// this (sized) = a's values; the shape is taken even when the counts agree.
void assignShaped(matrix& to, const matrix& a) {
  to.dim(a.m, a.n);
  to.copyData(a);
}

// The transpose of the pyramid build, in place: every level from the top down adds the
// transposed REDUCE of itself into the next finer one; level 0 is the result.
void pyramidAdjointInPlace(matrixarray& p) {
  for (int k = p.count - 1; k >= 1; k--) p.items[k - 1].addReduceAdjoint(p.items[k]);
}

}  // namespace

int PyramidLevelCount(int width, int height, int minSize) {
  int levels = 1;
  while (width > minSize && height > minSize) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    levels++;
  }
  if (width < 4 || height < 4) levels--;
  // A plane smaller than 4 in a side still has its own level.
  return std::max(levels, 1);
}

void CombineLargerGradients(matrix& a1, matrix& a2, const matrix& b1, const matrix& b2) {
  const int count = std::min({a1.mn, a2.mn, b1.mn, b2.mn});
  for (int i = 0; i < count; i++) {
    double a = static_cast<double>(a1.x[i]) * a1.x[i] + static_cast<double>(a2.x[i]) * a2.x[i];
    double b = static_cast<double>(b1.x[i]) * b1.x[i] + static_cast<double>(b2.x[i]) * b2.x[i];
    if (a < b) {
      a1.x[i] = b1.x[i];
      a2.x[i] = b2.x[i];
    }
  }
}

void CombineLargerGradientPyramids(matrixarray& gxA, matrixarray& gyA, const matrixarray& gxB,
                                   const matrixarray& gyB) {
  const int levels = std::min({gxA.count, gyA.count, gxB.count, gyB.count});
  for (int k = 0; k < levels; k++) CombineLargerGradients(gxA.items[k], gyA.items[k], gxB.items[k], gyB.items[k]);
}

// ---- Arrays of levels -----------------------------------------------------------------------------------

matrixarray& matrixarray::buildPyramidToSize(const matrix& plane, int minSize, bool laplacian) {
  return buildPyramidBinomial(PyramidLevelCount(plane.m, plane.n, minSize), plane, laplacian);
}

const matrixarray& matrixarray::levelGradients(matrixarray& gx, matrixarray& gy, bool diagonal) const {
  gx.resize(count);
  gy.resize(count);
  for (int k = 0; k < count; k++) {
    if (diagonal)
      items[k].diagonalGradient(gx.items[k], gy.items[k], true);
    else
      items[k].gradient(gx.items[k], gy.items[k], true);
  }
  return *this;
}

matrixarray& matrixarray::levelGradientAdjoints(const matrixarray& gx, const matrixarray& gy, bool diagonal) {
  const int levels = std::min({count, gx.count, gy.count});
  for (int k = 0; k < levels; k++) {
    if (diagonal)
      items[k].diagonalGradientAdjoint(gx.items[k], gy.items[k]);
    else
      items[k].gradientAdjoint(gx.items[k], gy.items[k]);
  }
  return *this;
}

matrixarray& matrixarray::scale(float s) {
  for (int k = 0; k < count; k++) items[k].scale(s);
  return *this;
}

matrixarray& matrixarray::add(const matrixarray& other) {
  for (int k = 0; k < std::min(count, other.count); k++) items[k].add(other.items[k]);
  return *this;
}

matrixarray& matrixarray::addScaled(float s, const matrixarray& other) {
  for (int k = 0; k < std::min(count, other.count); k++) items[k].addScaled(s, other.items[k]);
  return *this;
}

matrixarray& matrixarray::subPyramid(int k, const matrixarray& source) {
  matrixarray sub;
  if (source.count > 0) {
    const int first = std::clamp(k, 0, source.count - 1);
    sub.allocate(source.count - first);
    for (int i = 0; i < sub.count; i++) assignShaped(sub.items[i], source.items[first + i]);
  }
  swap(sub);
  return *this;
}

// ---- Forward operator and its transpose --------------------------------------------------------------------

matrix& matrix::gradientPyramids(matrixarray& pyr, matrixarray& gx, matrixarray& gy, int minSize, bool diagonal) {
  pyr.buildPyramidToSize(*this, minSize, false);
  pyr.levelGradients(gx, gy, diagonal);
  return *this;
}

matrix& matrix::pyramidGradientOperator(int levels, matrixarray& pyr, matrixarray& gx, matrixarray& gy,
                                        bool diagonal) {
  pyr.buildPyramidBinomial(levels, *this, false);
  pyr.levelGradients(gx, gy, diagonal);
  return *this;
}

matrix& matrix::addReduceAdjoint(const matrix& coarse) {
  matrix rows(m, coarse.n);
  rows.reduceBinomialRowsAdjoint(coarse);
  return reduceBinomialColumnsAdjointAdd(rows);
}

matrix& matrix::pyramidAdjoint(const matrixarray& pyr) {
  matrixarray p(pyr);
  pyramidAdjointInPlace(p);
  if (p.count > 0) assignShaped(*this, p.items[0]);
  return *this;
}

matrix& matrix::pyramidGradientAdjoint(matrixarray& pyr, const matrixarray& gx, const matrixarray& gy,
                                       bool diagonal) {
  pyr.levelGradientAdjoints(gx, gy, diagonal);
  pyramidAdjointInPlace(pyr);
  if (pyr.count > 0) assignShaped(*this, pyr.items[0]);
  return *this;
}

// ---- Solvers ------------------------------------------------------------------------------------------------

matrix& matrix::integrateGradientPyramids(int iterations, const matrixarray& gxTarget, const matrixarray& gyTarget,
                                          bool diagonal) {
  const int levels = std::min(gxTarget.count, gyTarget.count);
  if (iterations <= 0 || levels == 0 || mn == 0) return *this;
  // The even-padded size of level 0, the same for both kinds of difference pair.
  matrix c(gxTarget.items[0].m + 1, gyTarget.items[0].n + 1);
  c.extendMirrored(*this);
  matrixarray pyr, qx, qy, rx, ry;
  auto forward = [&](matrix& d) { d.pyramidGradientOperator(levels, pyr, qx, qy, diagonal); };
  forward(c);
  rx.resize(levels);
  ry.resize(levels);
  std::vector<matrix*> r, q;
  for (int k = 0; k < levels; k++) {
    cgls::Residual(rx.items[k], gxTarget.items[k], qx.items[k]);
    cgls::Residual(ry.items[k], gyTarget.items[k], qy.items[k]);
    r.push_back(&rx.items[k]);
    r.push_back(&ry.items[k]);
    q.push_back(&qx.items[k]);
    q.push_back(&qy.items[k]);
  }
  // The transpose of the forward operator; its scratch level 0 is the result, handed over whole
  // (the next forward pass rebuilds every level).
  cgls::Solve(c, r, q, nullptr, iterations, forward, [&](matrix& g) {
    pyr.levelGradientAdjoints(rx, ry, diagonal);
    pyramidAdjointInPlace(pyr);
    g.swapWith(pyr.items[0]);
  });
  extendMirrored(c);
  return *this;
}

matrix& matrix::integrateDiagonalGradients(int iterations, const matrix& g1Target, const matrix& g2Target) {
  if (iterations <= 0 || mn == 0) return *this;
  matrix q1, q2, r1, r2;
  auto forward = [&](matrix& d) { d.diagonalGradient(q1, q2, false); };
  forward(*this);
  cgls::Residual(r1, g1Target, q1);
  cgls::Residual(r2, g2Target, q2);
  cgls::Solve(*this, {&r1, &r2}, {&q1, &q2}, nullptr, iterations, forward,
              [&](matrix& g) { g.diagonalGradientAdjoint(r1, r2); });
  return *this;
}

matrix& matrix::integrateGradientPyramidsCoarseToFine(int iterations, int levelIterations,
                                                      const matrixarray& gxTarget, const matrixarray& gyTarget,
                                                      bool diagonal) {
  const int levels = std::min(gxTarget.count, gyTarget.count);
  if (levels == 0 || mn == 0) return *this;
  matrixarray p, subX, subY;
  p.buildPyramidBinomial(levels, *this, false);
  for (int k = levels - 1; k >= 1; k--) {
    subX.subPyramid(k, gxTarget);
    subY.subPyramid(k, gyTarget);
    p.items[k].integrateGradientPyramids(levelIterations, subX, subY, diagonal);
    p.items[k - 1].expandLinear(p.items[k], 0);
  }
  p.items[0].integrateGradientPyramids(iterations, gxTarget, gyTarget, diagonal);
  extendMirrored(p.items[0]);
  return *this;
}
