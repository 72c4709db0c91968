#pragma once
// The geodesic distance machinery of AutoColor: the step weights between every pixel and its 8
// neighbours. The distances themselves are planes (matrix::seedFromMask, relaxDistance,
// sweepDistances), the regions masks (bitmask::floodFillPoints, bitmaskarray::segmentRegions) and
// the visiting order a point list (intvector::wavefrontOrder).

#include <array>

#include "numeric/containers.h"

// One row of step weights: {count (pixels); per pixel 8 floats}.
class edgeweightrow : public countedvector<std::array<float, 8>> {
 public:
  // Nothing when it already holds n pixels; else a new block of n (contents undefined).
  edgeweightrow& resize(int n) {
    resizeBlock(n);
    return *this;
  }
};

// The step weights of a plane: {count (rows); rows}. The weights of a pixel are those of its
// steps to (x-1, y-1), (x, y-1), (x+1, y-1), (x-1, y), (x+1, y), (x-1, y+1), (x, y+1),
// (x+1, y+1), in that order; neighbours beyond the plane are mirrored (-1 reads 1, the size
// reads size - 2).
class edgeweightmap : public countedarray<edgeweightrow> {
 public:
  // Nothing when it already has n rows; otherwise n empty rows in place of the old ones.
  edgeweightmap& resize(int n);
  // n empty rows in place of the old ones.
  edgeweightmap& allocate(int n);
  // |v - neighbour|, or (v - neighbour)^2 when squared is set.
  edgeweightmap& fromLuminance(const matrix& plane, bool squared);
  // The largest of the three absolute channel differences.
  edgeweightmap& fromRgb(const matrix& R, const matrix& G, const matrix& B);

  const float* at(int x, int y) const { return items[y].data[x].data(); }
};
