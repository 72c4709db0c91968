#pragma once
// The least-squares fit that ends the hysteresis smoothers: a result brought back to the level
// and contrast of the plane it was made from.

#include "numeric/matrix2.h"

// result = k (result - its mean) + mean of input, k the least-squares scale of the centred result
// onto the centred input (1 when the centred result is all 0). The input is left centred.
inline void FitToInput(matrix& result, matrix& input) {
  if (result.mn == 0 || input.mn == 0) return;
  const float mx = static_cast<float>(input.average());
  const float ms = static_cast<float>(result.average());
  input.addConstant(-mx);
  result.addConstant(-ms);
  const float k = static_cast<float>(LeastSquaresScale(result, input));
  result.linearMapNoMask(k, mx);
}
