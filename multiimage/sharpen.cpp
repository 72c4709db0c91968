// Combine Sharpest Features (two registered images merged by keeping the larger diagonal
// differences at every place) and the Poisson sharpener (the differences of every pyramid level
// amplified), both rebuilt by the gradient-domain solvers.

#include "image/layer.h"
#include "multiimage/gradient.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/progress.h"

namespace {

int takingPart(const layer& l, bool conditional) {
  int g = 0;
  for (int i = 0; i < l.channels; i++) g += l.channelProcessed(i, conditional);
  return g;
}

}  // namespace

layer& layer::combineSharpestFeatures(const layer& other, int iterations, bool usePyramid, bool conditional) {
  if (other.width != width || other.height != height || other.channels < channels) return *this;
  StartProgress(static_cast<float>(iterations) * takingPart(*this, conditional));
  for (int i = 0; i < channels; i++) {
    if (!channelProcessed(i, conditional)) continue;
    matrix& A = planes[i];
    matrix B(other.planes[i]);
    if (usePyramid) {
      matrixarray pyr, gxA, gyA, gxB, gyB;
      A.gradientPyramids(pyr, gxA, gyA, 4, true);
      B.gradientPyramids(pyr, gxB, gyB, 4, true);
      CombineLargerGradientPyramids(gxA, gyA, gxB, gyB);
      A.integrateGradientPyramids(iterations, gxA, gyA, true);
    } else {
      matrix a1, a2, b1, b2;
      A.diagonalGradient(a1, a2, false);
      B.diagonalGradient(b1, b2, false);
      CombineLargerGradients(a1, a2, b1, b2);
      // Solved on a copy, so that a cancel leaves the plane in progress as it was.
      matrix solved(A);
      solved.integrateDiagonalGradients(iterations, a1, a2);
      A.copyData(solved);
    }
  }
  return *this;
}

matrix& matrix::poissonSharpen(int iterations, float amount, float scaleFactor) {
  matrixarray pyr, gx, gy;
  gradientPyramids(pyr, gx, gy, 4, true);
  float f = amount;
  gx.items[0].scale(f);
  gy.items[0].scale(f);
  if (scaleFactor > 0)
    for (int k = 1; k < gx.count; k++) {
      f = scaleFactor * f + 1;
      gx.items[k].scale(f);
      gy.items[k].scale(f);
    }
  return integrateGradientPyramids(iterations, gx, gy, true);
}

layer& layer::poissonSharpen(int iterations, float amount, float scaleFactor, bool conditional) {
  if (iterations <= 0) return *this;
  StartProgress(static_cast<float>(iterations) * takingPart(*this, conditional));
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, conditional)) planes[i].poissonSharpen(iterations, amount, scaleFactor);
  return *this;
}
