// Reductions over the items of a matrix array (kept apart from the storage so that the storage
// links without the arithmetic).

#include "numeric/containers.h"

float matrixarray::sumSquares() const {
  float s = 0;
  for (int i = 0; i < count; i++) s += static_cast<float>(items[i].sumSquares());
  return s;
}
