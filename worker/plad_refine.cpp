// Viqworker's Pseudo-LAD refinement. The derivative operators, weight makers and solvers are the
// ones Viqworks refines with (resize/plad_weights.cpp, plad_solve.cpp, built into the worker
// flavour without progress or cancel); Viqworker smooths the structure tensor of its orientation
// field with its own Gaussian passes (worker/resampling.h).

#include "worker/plad_refine.h"

#include "numeric/bitmask.h"

// ---- Orientation field and derivative operators ---------------------------------------------------

orientationField& OrientationField(orientationField& O, const matrix& X, float sigma) {
  O.resize(X.mn);
  const int w = X.m, h = X.n;
  // With a single column or row, the mirrored neighbour w - 2 or h - 2 below would be index -1, so
  // such a plane gets (0, 0) for every pixel, the same pair that marks an isotropic tensor.
  if (w < 2 || h < 2) {
    for (int i = 0; i < O.count; i++) O.data[i] = {};
    return O;
  }
  matrix J11(w, h), J12(w, h), J22(w, h);
  for (int y = 0; y < h; y++) {
    const float* a = X.z[y];
    // The last row is paired with the row above it: with h = 4, row 3 reads row 2. The full-size
    // operators use the same neighbours, and the pairs fit their differences only while both
    // agree.
    const float* b = X.z[y + 1 < h ? y + 1 : h - 2];
    float *j11 = J11.z[y], *j12 = J12.z[y], *j22 = J22.z[y];
    for (int x = 0; x < w; x++) {
      const int xn = x + 1 < w ? x + 1 : w - 2;
      const float d = b[xn] - a[x], e = b[x] - a[xn];
      // The products, unlike d and e themselves, do not cancel when opposite slopes are averaged.
      // The sign of d e tells the edges apart: rows (10, 20) and (10, 20) give d = 10, e = -10 and
      // the products 100, -100, 100, while rows (10, 10) and (20, 20) give 100, 100, 100.
      j11[x] = d * d;
      j12[x] = d * e;
      j22[x] = e * e;
    }
  }
  // Smoothing has to come before the direction is taken, so that each pixel's pair reflects its
  // neighbourhood. Without it, the tensor holds only the pixel's own two differences.
  if (sigma > 0)
    for (matrix* J : {&J11, &J12, &J22}) {
      GaussianBlurColumns(*J, sigma);
      GaussianBlurRows(*J, sigma);
    }
  for (int i = 0; i < X.mn; i++) O.data[i] = DominantOrientation(J11.x[i], J12.x[i], J22.x[i]);
  return O;
}

const matrix& DirectionalDerivativesWeighted(const matrix& X, matrix& Rt, const matrix& Wt, matrix& Rn,
                                             const matrix& Wn, const orientationField& O) {
  return X.alongAcrossDiffsWeighted(Rt, Wt, Rn, Wn, O);
}

// Since G is added to, the transposes of several terms can be summed in one plane; a caller that
// wants this term alone clears G first.
matrix& DirectionalDerivativesAdjoint(matrix& G, const matrix& Rt, const matrix& Wt, const matrix& Rn,
                                      const matrix& Wn, const orientationField& O) {
  return G.addAlongAcrossDiffsAdjoint(Rt, Wt, Rn, Wn, O);
}

matrix& TangentDerivativeWeighted(matrix& R, const matrix& X, const orientationField& O, const matrix& W) {
  return R.alongDiffsWeighted(X, O, W);
}

matrix& TangentDerivativeAdjoint(matrix& G, const matrix& R, const orientationField& O, const matrix& W) {
  return G.addAlongDiffsAdjoint(R, O, W);
}

// R and W carry no positions, only the scan order of the set pixels. M must therefore stay
// unchanged between making the weights, this call and its transpose, or values land on other
// pixels.
matrix& MaskedTangentDerivative(matrix& R, const bitmask& M, const matrix& X, const orientationField& O,
                                const matrix& W) {
  return R.alongDiffsMasked(M, X, O, W);
}

matrix& MaskedTangentDerivativeAdjoint(matrix& G, const bitmask& M, const matrix& R, const orientationField& O,
                                       const matrix& W) {
  return G.addAlongDiffsMaskedAdjoint(M, R, O, W);
}

matrix& InteriorTangentDerivative(matrix& R, const matrix& X, const orientationField& O) {
  return R.alongDiffsInterior(X, O);
}

matrix& InteriorTangentDerivativeAdjoint(matrix& G, const matrix& R, const orientationField& O) {
  return G.addAlongDiffsInteriorAdjoint(R, O);
}

// Every patch origin, one pixel apart.
matrix& PatchCoefficientsWeighted(matrix& R, const matrix& X, const matrix& V, const matrix& W) {
  return R.patchCoefficientsWeighted(X, V, W, 0, 1);
}

// The last two arguments must equal those of PatchCoefficientsWeighted, or this is no longer its
// transpose.
matrix& PatchCoefficientsAdjoint(matrix& G, const matrix& R, const matrix& V, const matrix& W) {
  return G.addPatchCoefficientsAdjoint(R, V, W, 0, 1);
}

// ---- Robust weights ---------------------------------------------------------------------------------

matrix& DiagonalHuberWeights(matrix& W, const matrix& X, float a, float b) { return W.huberWeightsMagnitude(X, a, b); }

matrix& DiagonalCauchyWeights(matrix& W, const matrix& X, float a, float b) {
  return W.cauchyWeightsMagnitude(X, a, b);
}

// The shared routine takes the threshold before the scale, so a and b change places; both are
// floats, and the compiler would not notice a mix-up. With a = 2, b = 1 and a derivative of 5, the
// weight is 2 sqrt(9) / 5 = 1.2.
matrix& TangentHuberWeights(matrix& W, const matrix& X, const orientationField& O, float a, float b) {
  return W.huberWeightsAlong(X, O, b, a);
}

matrix& NormalHuberWeights(matrix& W, const matrix& X, const orientationField& O, float a, float b) {
  return W.huberWeightsAcross(X, O, b, a);
}

// Here the scales and thresholds go through in the order given. Wt is filled and returned, Wn is
// the second output.
matrix& DirectionalHuberWeights(matrix& Wt, matrix& Wn, const matrix& X, const orientationField& O, float at,
                                float an, float bt, float bn) {
  return Wt.huberWeightsAlongAcross(X, Wn, at, an, bt, bn, O);
}

// c has to be the number of pixels set in M, as the weights are stored one per set pixel.
matrix& MaskedTangentHuberWeights(matrix& W, const bitmask& M, int c, const matrix& X, const orientationField& O,
                                  float a, float b) {
  return W.huberWeightsAlongMasked(X, c, M, O, b, a);
}

matrix& AxisHuberWeights(matrix& Px, matrix& Py, const matrix& X, float a, float b) {
  return Px.huberWeightsAxes(X, Py, a, b);
}

matrix& TangentPowerWeights(matrix& W, const matrix& X, const orientationField& O, float a, float b, float p) {
  return W.powerWeightsAlong(X, O, b, a, p);
}

matrix& NormalPowerWeights(matrix& W, const matrix& X, const orientationField& O, float a, float b, float p) {
  return W.powerWeightsAcross(X, O, b, a, p);
}

// Unlike the Huber and power wrappers, this one already takes b first and passes both straight on.
matrix& TangentCauchyWeights(matrix& W, const matrix& X, const orientationField& O, float b, float a) {
  return W.cauchyWeightsAlong(X, O, b, a);
}

// Patch origins match PatchCoefficientsWeighted, so the k-th weight meets the k-th coefficient.
matrix& PatchCauchyWeights(matrix& W, const matrix& X, const matrix& V, float a, float b) {
  return W.cauchyWeightsPatch(X, V, b, a, 0, 1);
}

// ---- Solvers ------------------------------------------------------------------------------------------
//
// The solvers without a factor never start from an empty X: the factor only sizes one.

matrix& PseudoLadSolveDiagonal(matrix& X, int factor, ResamplingOperator down, ResamplingOperator up,
                               const matrix& Y, const matrix& W, int I) {
  return X.pseudoLadSolveDiagonal(factor, down, up, Y, W, I);
}

matrix& PseudoLadSolveDiagonalTangent(matrix& X, int factor, ResamplingOperator down, ResamplingOperator up,
                                      const orientationField& O, const matrix& Y, const matrix& Wt,
                                      const matrix& Wd, int I) {
  // The shared solver wants the diagonal weights before the tangent ones. Their sizes differ: Wd
  // is (m - 1) x (n - 1), Wt is m x n.
  return X.pseudoLadSolveDiagonalAlong(factor, down, up, O, Y, Wd, Wt, I);
}

matrix& PseudoLadSolveDirectional(matrix& X, ResamplingOperator down, ResamplingOperator up,
                                  const orientationField& O, const matrix& Y, const matrix& Wt, const matrix& Wn,
                                  int I) {
  return X.pseudoLadSolveAlongAcross(0, down, up, O, Y, Wt, Wn, I);
}

matrix& PseudoLadSolveEdgeMask(matrix& X, const bitmask& M, ResamplingOperator down, ResamplingOperator up,
                               const orientationField& O, const matrix& Y, const matrix& W3, const matrix& Wd,
                               int I) {
  // Wd goes before W3 here too; W3 is the vector made for this same M.
  return X.pseudoLadSolveDiagonalMaskedAlong(down, up, M, O, Y, Wd, W3, I);
}

matrix& PseudoLadSolveAxisTangent(matrix& X, ResamplingOperator down, ResamplingOperator up,
                                  const orientationField& O, const matrix& Y, const matrix& Px, const matrix& Py,
                                  int I) {
  // O must be the field with the tangent weight already folded in, since no separate weight is
  // passed for that term.
  return X.pseudoLadSolveAxesAlong(0, down, up, O, Y, Px, Py, I);
}

matrix& PseudoLadSolveAxis(matrix& X, ResamplingOperator down, ResamplingOperator up, const matrix& Y,
                           const matrix& Px, const matrix& Py, int I) {
  return X.pseudoLadSolveAxes(0, down, up, Y, Px, Py, I);
}

matrix& PseudoLadSolvePatch(matrix& X, ResamplingOperator down, ResamplingOperator up, const matrix& Y,
                            const matrix& V, const matrix& W2, const orientationField& O, const matrix& W1, int I) {
  return X.pseudoLadSolvePatchAlong(down, up, O, Y, V, W2, W1, 0, 1, I);
}

// ---- The iteration ----------------------------------------------------------------------------------

matrix& PseudoLadIterate(matrix& X, const bitmask& mask, const matrix& Y, int factor, float edgeSmoothing,
                         float edgeSharpening, float huberMin, float huberMax, float exponentMin, float exponentMax,
                         float tensorSigma, float cheapTrick, int innerIterations, int outerIterations, int method,
                         ResamplingOperator down, ResamplingOperator up) {
  // OrientationField is handed over as a function, so the shared iteration builds its directions
  // with the Gaussian passes used above. With factor 4 and tensorSigma 0.5, the smoothing has a
  // sigma of 2 pixels of X.
  return X.pseudoLadIterate(mask, Y, factor, edgeSmoothing, edgeSharpening, huberMin, huberMax, 0, 0, 0, 0,
                            exponentMin, exponentMax, tensorSigma, cheapTrick, innerIterations, outerIterations,
                            method, down, up, OrientationField);
}

matrix& AmplifyBlockDeviations(matrix& X, float kappa, const matrix& Y, const bitmask& mask) {
  // With kappa = 0.5, a pixel of 104 over a sample of 100 becomes 100 + 1.5 * 4 = 106.
  return X.cheapTrick(kappa, Y, &mask);
}
