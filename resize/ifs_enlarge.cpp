// IFS enlargement: an image encoded as a model in memory and decoded at an integer scale, for a
// whole float layer or tile by tile over a 24-bit bitmap.

#include <algorithm>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/progress.h"
#include "resize/ifs.h"
#include "resize/ifs_planes.h"

layer& layer::enlargeIfs(const ifscoding* coding, int sharpening, int K, int iterations, const int* modes,
                         bool scratch) {
  const unsigned remembered = flags;
  toColorSpace(kSpaceYcbcr | (flags & kChannelBits));
  ifsmodel model;
  model.setParameters(coding, kSpaceYcbcr);
  model.encode(planes[0], planes[1], planes[2], sharpening);
  if (model.width == 0) {
    // Nothing could be encoded (no planes, or parameters that describe no model).
    toColorSpace(remembered);
    setColorSpace(remembered);
    return *this;
  }
  const bool median[4] = {modes[0] != 0, modes[1] != 0, modes[2] != 0, modes[3] != 0};
  return DecodeIfsIntoLayer(*this, model, K, iterations, median, scratch, remembered);
}

bitmap24& bitmap24::enlargeIfsInTiles(const bitmap24& source, const ifscoding* coding, int sharpening, int K,
                                      int iterations, const int* modes, bool scratch, int R, int S) {
  const int U = source.width, V = source.height;
  ifsmodel parameters;
  parameters.setParameters(coding, kSpaceYcbcr);
  if (U < 1 || V < 1 || !parameters.valid) return *this;
  K = std::max(K, 1);
  // Tiles never exceed the image; sizes below 1 take the whole image in that direction.
  R = R < 1 ? U : std::min(R, U);
  S = S < 1 ? V : std::min(S, V);
  const int m = coding[0].rangeSize;
  const long long columns = (U + R - 1) / R, rows = (V + S - 1) / S;
  const long long T = (static_cast<long long>(R) + 2 * m) * (S + 2 * m);
  long long X = 0, Y = 0;
  for (int k = 0; k < 4; k++)
    if (coding[k].rangeSize != 0) {
      X += T * (coding[k].corrections + 1LL) / coding[k].rangeSize;
      Y += T / coding[k].rangeSize;
    }
  StartProgress(static_cast<float>(std::max(1LL, columns * rows * (X + iterations * Y))));
  for (int y0 = 0; y0 < V; y0 += S) {
    for (int x0 = 0; x0 < U; x0 += R) {
      layer tile(R + 2 * m, S + 2 * m, kSpaceYcbcr | 7);
      tile.readBitmapWindow(source, x0 - m, y0 - m);
      tile.enlargeIfs(coding, sharpening, K, iterations, modes, scratch);
      writeLayerWindow(x0 * K, y0 * K, tile, m * K, m * K, m * K, m * K);
    }
  }
  return *this;
}
