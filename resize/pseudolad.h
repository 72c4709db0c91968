#pragma once
// Pseudo-LAD refinement: the orientation field of a plane, the robust weight laws, and the
// reduction operator pairs whose inversion the enlargement refines. The weight makers, the
// directional operators and the solvers are members of `matrix` (numeric/matrix2.h).

#include "numeric/counted.h"
#include "numeric/matrix2.h"

// The dominant direction of one pixel, (cos, sin) in the (D1, D2) frame of its diagonal
// differences; (0, 0) where there is none.
struct orientationPair {
  float co = 0;
  float si = 0;
};

// One orientation pair per pixel of a plane, in row order.
class orientationField : public countedvector<orientationPair> {
 public:
  // n pairs; the storage is kept when the count is already n (contents then as they were).
  orientationField& resize(int n);
  // Sized to X's pixel count: the structure tensor of the full-size differences (J11 = D1^2,
  // J12 = D1 D2, J22 = D2^2), each plane blurred along columns and then rows with the Gaussian
  // of sigma (nothing for sigma <= 0), and the dominant direction of every pixel.
  orientationField& fromStructureTensor(const matrix& X, float sigma);
  // Every pair times the weight of its pixel (same pixel order).
  orientationField& scaleBy(const matrix& weights);
};

// (0, 0) when |J12| < 1e-8 and |J11 - J22| < 1e-8; else (cos phi, sin phi) with
// phi = atan2(2 J12, J11 - J22) / 2.
orientationPair DominantOrientation(float J11, float J12, float J22);

// The weight laws of one measured difference d (or its square q) with multiplier m, threshold T
// and exponent p (see matrix2.h); 0 where a law has no finite value.
float HuberWeight(float d, float m, float T);
float CauchyWeight(float q, float m, float T);
float PowerWeight(float d, float m, float T, float p);

// The operator form of a member operator of `matrix` (destination.*F(source)), for instance
// PlaneOperatorOf<&matrix::applySeparableOperator> for the deconvolution's blur.
template <matrix& (matrix::*F)(const matrix&)>
matrix& PlaneOperatorOf(matrix& destination, const matrix& source) {
  return (destination.*F)(source);
}

// The reduction operator pair of a reduction code: the forward operator reduces an X-sized plane
// into a y-sized destination, the adjoint enlarges a y-sized plane into an X-sized destination by
// its transpose; the factor is the ratio of the widths. Codes: 0 box; 1 triangle; 2 to 5 and 15
// Lanczos of that order; -1 to -5 Keys cubic (a = -0.5, -1, 0, -1.5, -2, set program-wide when
// chosen); -11 to -20 Gaussian of sigma 0.1 to 1.0, -21 and -22 of 0.25 and 0.35, -31 to -35 of
// 1.1 to 1.5 (the sigma set program-wide when chosen). Null for any other code.
matrix::PlaneOperator PseudoLadDownFilter(int code);
matrix::PlaneOperator PseudoLadUpFilter(int code);
// The colour-space code in which a colour option (shortcut) refines: 1 YCbCr, 2 YCbCr2, 3 YCbCr
// GammaX, 4 RGB GammaX, 5 RGB (then the image's own colour basis); 0 for the layer's own space.
unsigned PseudoLadWorkingSpace(int shortcut);
// The sigma of the Gaussian pair (initially 0.7).
void SetPseudoLadSigma(float sigma);
float PseudoLadSigma();
