#pragma once
// The first enlargement of a channel for Viqworker's Pseudo-LAD jobs, and the selection of the
// reduction operator pair whose inversion the refinement aims at.
//
// A channel of w x h samples is enlarged in two steps: an edge-directed interpolation to the
// doubled grid (2w x 2h, input sample (y, x) at grid position (2y, 2x)) that fills every new
// position from ten samples along the direction in which the image changes least, then a
// Lanczos-3 resampling of the doubled grid to f times the input size, centred on the input pixels.
// Grid indices beyond an edge are reflected without repeating the edge sample.

#include "worker/resampling.h"

class matrix;

// target (f w x f h) = the source (w x h, unchanged) enlarged by f. Returns the target.
matrix& PseudoLadEnlargeChannel(matrix& target, const matrix& source, int f);

// target = the doubled grid of the source: zeros with target(2y, 2x) = source(y, x).
matrix& ZeroInsert2x(matrix& target, const matrix& source);

// Fills every position of the doubled grid that is not a base sample, in place: first the cell
// centres along the diagonal of the smaller second difference, then the in-betweens of rows and
// columns along the axis of the smaller one (each led by a smoothed indicator; where it is weak,
// the mean of both directions), and clamps each new value into the range of its neighbours.
matrix& EnlargeChannelEdgeDirected(matrix& grid);

// Clamps the centres of a filled doubled grid into the range of their four base samples, then the
// in-betweens into the range of their two base samples and two centres.
matrix& ClampToNeighbours(matrix& grid);

namespace viqworker {

// The operators of a reduction index: 0 box; 1 triangle; 2 to 5 and 15 Lanczos of that order; -1
// to -5 Keys cubic (a = -0.5, -1, 0, -1.5, -2); -11 to -20 Gaussian of sigma 0.1 to 1.0, -21 and
// -22 of 0.25 and 0.35, -31 to -35 of 1.1 to 1.5 (sigma in small-image pixels). A cubic or
// Gaussian choice first writes its kernel parameter (cubicKernelParameter, gaussianKernelSigma).
// Null for every other index.
ResamplingOperator PseudoLadDownFilter(int reduction);
ResamplingOperator PseudoLadUpFilter(int reduction);

}  // namespace viqworker
