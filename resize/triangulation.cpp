// Triangulation resizing: every cell of four neighbouring samples is split along the diagonal
// that the guide plane varies less along, and each output sample is interpolated linearly in
// the triangle that holds it; one orientation mask serves every plane, so the planes stay
// aligned. Reductions are first blurred along the reduced axis.

#include <string>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/programfiles.h"

namespace {

// The scratch file of plane i (counted from 0): "temp1.mat", "temp2.mat", ...
std::string scratchName(int i) { return NumberedFileName("temp", i + 1, "mat"); }

void removeScratch(int planes) {
  for (int i = 0; i < planes; i++) RemoveProgramFile(scratchName(i));
}

}  // namespace

bool layer::resizeTriangulation(float blur, int guide, double sx, double sy, double dx, double dy, bool scratch) {
  if (!(sx > 0) || !(sy > 0) || count == 0 || channels == 0) return false;
  mask.resample(sx, sy, dx, dy);
  const int planesInUse = channels;
  if (blur > 0)
    for (int k = 0; k < planesInUse; k++) {
      if (sx < 1) planes[k].gaussianBlurX(blur / sx, false);
      if (sy < 1) planes[k].gaussianBlurY(blur / sy, false);
    }
  const int g = guide >= 1 && guide <= 3 && guide <= planesInUse ? guide : guideChannel(0);
  bitmask diagonals;
  if (!scratch) {
    diagonals.markDiagonalOrientation(planes[g - 1]);
    for (int k = 0; k < planesInUse; k++)
      if (planes[k].resizeByTriangles(planes[k], diagonals, sx, sy, dx, dy)) return true;
    syncViews();
    return false;
  }
  const unsigned kept = flags;
  try {
    for (int k = 0; k < planesInUse; k++) planes[k].writeMat(scratchName(k));
  } catch (...) {
    // Nothing has changed yet but the scratch files written so far.
    removeScratch(planesInUse);
    throw;
  }
  clear(true);
  matrix plane;
  plane.readMat(scratchName(g - 1));
  diagonals.markDiagonalOrientation(plane);
  for (int k = 0; k < planesInUse; k++) {
    plane.readMat(scratchName(k));
    matrix resized;
    if (resized.resizeByTriangles(plane, diagonals, sx, sy, dx, dy)) {
      removeScratch(planesInUse);
      return true;
    }
    resized.writeMat(scratchName(k));
  }
  for (int k = 0; k < planesInUse; k++) planes[k].readMat(scratchName(k), true);
  setColorSpace(kept);
  syncViews();
  return false;
}
