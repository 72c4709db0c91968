#pragma once
// Viqworker's Pseudo-LAD refinement of one enlarged plane X against its low-resolution plane Y:
// the orientation field, the weighted derivative operators with their transposes, the robust
// weights, the conjugate-gradient solvers and the iteration that ties them together.
//
// Differences at pixel (x, y) of X (m columns, n rows), with neighbour column x' and row y':
// d = X(x', y') - X(x, y) and e = X(x, y') - X(x', y). The interior variant takes x' = x + 1 and
// y' = y + 1 ((m - 1) x (n - 1) values); the full-size variant does so too, except that the last
// column takes x' = m - 2 and the last row y' = n - 2 (m x n values). With the orientation pair
// (c, s) of a pixel, the normal derivative (across the edge) is Dn = c d + s e and the tangent
// derivative (along it) Dt = s d - c e. Every transpose adds into G, which has X's size.
//
// The weight laws of a derivative value v with scale a and threshold b: Huber (a up to b, then
// a sqrt((2v - b) b) / v), power p (a up to b, then growing like v^p), Cauchy
// (a sqrt(ln(1 + v^2 / 2b^2) / v^2), a / (b sqrt 2) at 0). The solvers minimise
// |down(X) - Y|^2 + the sum of |weights . derivatives|^2 by a fixed number of conjugate-gradient
// steps from the current X; they stop early only at a zero curvature or a zero gradient.

#include "numeric/matrix2.h"
#include "resize/pseudolad.h"
#include "worker/resampling.h"

class bitmask;

// ---- Orientation field and derivative operators ---------------------------------------------------

// O = one pair per pixel of X: the dominant direction of the structure tensor of the full-size
// differences (d^2, d e, e^2), each plane smoothed along columns and then rows by the Gaussian
// passes of sigma (none for sigma <= 0); (0, 0) where the tensor is isotropic. Returns O.
orientationField& OrientationField(orientationField& O, const matrix& X, float sigma);

// Rt = Wt Dt and Rn = Wn Dn over the full-size variant, and its transpose added into G.
const matrix& DirectionalDerivativesWeighted(const matrix& X, matrix& Rt, const matrix& Wt, matrix& Rn,
                                             const matrix& Wn, const orientationField& O);
matrix& DirectionalDerivativesAdjoint(matrix& G, const matrix& Rt, const matrix& Wt, const matrix& Rn,
                                      const matrix& Wn, const orientationField& O);
// R = W Dt over the full-size variant, and its transpose.
matrix& TangentDerivativeWeighted(matrix& R, const matrix& X, const orientationField& O, const matrix& W);
matrix& TangentDerivativeAdjoint(matrix& G, const matrix& R, const orientationField& O, const matrix& W);
// R (a vector of W's count) = W(k) Dt on the interior variant at the k-th pixel set in the
// edge-block mask M (scan order), and its transpose.
matrix& MaskedTangentDerivative(matrix& R, const bitmask& M, const matrix& X, const orientationField& O,
                                const matrix& W);
matrix& MaskedTangentDerivativeAdjoint(matrix& G, const bitmask& M, const matrix& R, const orientationField& O,
                                       const matrix& W);
// R ((m - 1) x (n - 1)) = Dt on the interior variant with the pairs of O as they are (the caller
// folds a weight into O), and its transpose.
matrix& InteriorTangentDerivative(matrix& R, const matrix& X, const orientationField& O);
matrix& InteriorTangentDerivativeAdjoint(matrix& G, const matrix& R, const orientationField& O);
// R = the coefficients V p of every K x K patch p of X (K = sqrt of V's columns; origins row by
// row), each times the next weight of W; and its transpose.
matrix& PatchCoefficientsWeighted(matrix& R, const matrix& X, const matrix& V, const matrix& W);
matrix& PatchCoefficientsAdjoint(matrix& G, const matrix& R, const matrix& V, const matrix& W);

// ---- Robust weights (each sizes its outputs) -------------------------------------------------------

// Huber of sqrt(d^2 + e^2), interior variant, (m - 1) x (n - 1).
matrix& DiagonalHuberWeights(matrix& W, const matrix& X, float a, float b);
// Cauchy of the same magnitude.
matrix& DiagonalCauchyWeights(matrix& W, const matrix& X, float a, float b);
// Huber of Dt, respectively Dn, full size.
matrix& TangentHuberWeights(matrix& W, const matrix& X, const orientationField& O, float a, float b);
matrix& NormalHuberWeights(matrix& W, const matrix& X, const orientationField& O, float a, float b);
// Both in one pass.
matrix& DirectionalHuberWeights(matrix& Wt, matrix& Wn, const matrix& X, const orientationField& O, float at,
                                float an, float bt, float bn);
// Huber of Dt (interior variant) at the c pixels set in the edge-block mask M, scan order.
matrix& MaskedTangentHuberWeights(matrix& W, const bitmask& M, int c, const matrix& X, const orientationField& O,
                                  float a, float b);
// Huber of the horizontal ((m - 1) x n) and vertical (m x (n - 1)) differences.
matrix& AxisHuberWeights(matrix& Px, matrix& Py, const matrix& X, float a, float b);
// Power weights of Dt, respectively Dn, full size.
matrix& TangentPowerWeights(matrix& W, const matrix& X, const orientationField& O, float a, float b, float p);
matrix& NormalPowerWeights(matrix& W, const matrix& X, const orientationField& O, float a, float b, float p);
// Cauchy of Dt, full size (b before a, as the shared routine takes them).
matrix& TangentCauchyWeights(matrix& W, const matrix& X, const orientationField& O, float b, float a);
// Cauchy of every patch coefficient, in the order of PatchCoefficientsWeighted.
matrix& PatchCauchyWeights(matrix& W, const matrix& X, const matrix& V, float a, float b);

// ---- Solvers (each returns X) -------------------------------------------------------------------------

// The two diagonal differences weighted by W ((m - 1) x (n - 1)).
matrix& PseudoLadSolveDiagonal(matrix& X, int factor, ResamplingOperator down, ResamplingOperator up,
                               const matrix& Y, const matrix& W, int I);
// The diagonal terms with Wd, and Wt Dt over the full size.
matrix& PseudoLadSolveDiagonalTangent(matrix& X, int factor, ResamplingOperator down, ResamplingOperator up,
                                      const orientationField& O, const matrix& Y, const matrix& Wt,
                                      const matrix& Wd, int I);
// Wt Dt and Wn Dn over the full size.
matrix& PseudoLadSolveDirectional(matrix& X, ResamplingOperator down, ResamplingOperator up,
                                  const orientationField& O, const matrix& Y, const matrix& Wt, const matrix& Wn,
                                  int I);
// The diagonal terms with Wd, and W3 Dt at the pixels of the edge-block mask M.
matrix& PseudoLadSolveEdgeMask(matrix& X, const bitmask& M, ResamplingOperator down, ResamplingOperator up,
                               const orientationField& O, const matrix& Y, const matrix& W3, const matrix& Wd,
                               int I);
// Px times the horizontal and Py times the vertical differences, and Dt on the interior variant
// with the tangent weight folded into O.
matrix& PseudoLadSolveAxisTangent(matrix& X, ResamplingOperator down, ResamplingOperator up,
                                  const orientationField& O, const matrix& Y, const matrix& Px, const matrix& Py,
                                  int I);
matrix& PseudoLadSolveAxis(matrix& X, ResamplingOperator down, ResamplingOperator up, const matrix& Y,
                           const matrix& Px, const matrix& Py, int I);
// W2 times the patch coefficients on V, and W1 Dt over the full size.
matrix& PseudoLadSolvePatch(matrix& X, ResamplingOperator down, ResamplingOperator up, const matrix& Y,
                            const matrix& V, const matrix& W2, const orientationField& O, const matrix& W1, int I);

// ---- The iteration ----------------------------------------------------------------------------------

// Refines X (factor times Y's size) in place by `outerIterations` reweighted solves of the method
// (-1 and 4 magnitude, 1 Huber, 2 directional, 3 edge mask, 5 axis, 6 power, 7 Cauchy and then
// patches; 0 and others nothing), each of `innerIterations` steps; then, for kappa > 0 (not in
// methods -1 and 7), one AmplifyBlockDeviations and a second series; method 4 ends with 2N solves
// of I/2 steps with the tangent term. The tensor smoothing is factor times tensorSigma. The mask is
// the edge mask of method 3 (empty otherwise). Nothing happens without an operator pair.
matrix& PseudoLadIterate(matrix& X, const bitmask& mask, const matrix& Y, int factor, float edgeSmoothing,
                         float edgeSharpening, float huberMin, float huberMax, float exponentMin, float exponentMax,
                         float tensorSigma, float cheapTrick, int innerIterations, int outerIterations, int method,
                         ResamplingOperator down, ResamplingOperator up);

// Every pixel of X's q x q block of Y's sample (q = X's width / Y's width) moves away from that
// sample by the factor 1 + kappa; a mask of X's size limits it to its set pixels.
matrix& AmplifyBlockDeviations(matrix& X, float kappa, const matrix& Y, const bitmask& mask);
