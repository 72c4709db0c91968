// The kernel shrink filter: the planes of a layer filtered by a kernel of the shipped set,
// blended with the unit impulse.

#include "filters/kernels.h"
#include "image/layer.h"
#include "numeric/matrix2.h"
#include "numeric/progress.h"

layer& layer::kernelShrinkFilter(int shrinkMode, int size, float amount, bool cond) {
  if (shrinkMode < 0 || shrinkMode > 4) {
    ShowMessage(kShrinkModeOutOfRange);
    return *this;
  }
  if (size < 2 || size > 9) {
    ShowMessage(kShrinkSizeOutOfRange);
    return *this;
  }
  matrix K;
  try {
    K.loadShippedKernel(shrinkMode, size);
  } catch (const char*) {
    ShowMessage(kIncludedFileMissing);
    return *this;
  }
  if (amount != 1) {
    // impulse + amount*(K - impulse)
    float& centre = K.z[K.n / 2][K.m / 2];
    centre -= 1;
    K.scale(amount);
    centre += 1;
  }
  matrix S;
  for (int i = 0; i < channels; i++) {
    if (!channelProcessed(i, cond)) continue;
    S = planes[i];
    planes[i].convolve2d(K, S, false, false);
  }
  return *this;
}
