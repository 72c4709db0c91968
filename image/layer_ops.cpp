// Point and geometric operations of `layer`, and the matrix helpers of the layer commands.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/layer.h"
#include "numeric/containers.h"
#include "numeric/progress.h"

// ---- Windows of a layer's planes ----------------------------------------------------------------------

matrixarray& matrixarray::cropChannels(const layer& source, int x0, int y0) {
  if (count != 3) {
    ShowMessage("Nonconformable 2");
    return *this;
  }
  for (int i = 0; i < 3; i++) items[i].cropMirrored(source.planes[i], x0, y0);
  return *this;
}
