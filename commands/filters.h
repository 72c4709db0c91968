#pragma once
// The filter commands of the Blur/Sharpen and Noise menus (commands/filters.cpp).

#include "numeric/matrix2.h"

// The smoothing filter of Unsharp Mask (modified) by its kind: 0 Gaussian, 1 median over a disc,
// 2 weighted majority with minimum range over a disc, 3 lens blur, 4 Laplacian of Gaussian; any
// other kind the Gaussian.
matrix::PlaneFilter UnsharpSmoothingFilter(int kind);
