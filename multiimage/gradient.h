#pragma once
// Free functions of the gradient domain. The difference operators, gradient pyramids and their
// solvers are members of `matrix` and `matrixarray` (numeric/matrix2.h, numeric/containers.h).

#include "numeric/containers.h"
#include "numeric/matrix2.h"

// The number of levels of a pyramid down to minSize: 1, plus one per halving (rounded up) while
// both sides exceed minSize; one less when a side of the last level is below 4, but never fewer
// than 1.
int PyramidLevelCount(int width, int height, int minSize);

// Element by element, (b1, b2) replaces (a1, a2) where a1^2 + a2^2 < b1^2 + b2^2 (ties keep a).
void CombineLargerGradients(matrix& a1, matrix& a2, const matrix& b1, const matrix& b2);
// The same on every level of the four arrays.
void CombineLargerGradientPyramids(matrixarray& gxA, matrixarray& gyA, const matrixarray& gxB,
                                   const matrixarray& gyB);
