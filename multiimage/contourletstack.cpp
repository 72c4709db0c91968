// Extended depth of field by contourlets: every frame's planes are decomposed into directional
// bands of their Laplacian levels and streamed to .cont files, which are merged band by band
// into accumulator files, so that each coefficient competes only within its own direction.

#include <algorithm>

#include "filters/contourlet.h"
#include "image/layer.h"
#include "multiimage/gradient.h"
#include "multiimage/stacking.h"

namespace {

const char* const kAccumulator[3] = {"maxR.cont", "maxG.cont", "maxB.cont"};
const char* const kFrame[3] = {"r.cont", "g.cont", "b.cont"};

// Beyond this many directions the wedges hold hardly a frequency each; the cap keeps a value
// from an edited settings file from asking for masks without end.
constexpr int kMostDirections = 256;

}  // namespace

intvector ContourletDirections(const contourletparameters& p, int levels) {
  intvector d;
  d.resize(std::max(levels, 1));
  d.fill(1);
  for (int i = 0; i < std::min(d.count, 5); i++) {
    const float f = p.directions[i];
    d[i] = f >= 1 ? static_cast<int>(std::min(f, static_cast<float>(kMostDirections))) : 1;
  }
  d[d.count - 1] = 1;
  return d;
}

contourletstack::contourletstack(const contourletparameters& p) : p_(p), kind_(StackPyramidKind(p.kind)) {}

void contourletstack::addFrame(layer& frame, int j) {
  const bool first = j == 0 || levels_ == 0;
  if (first) {
    levels_ = PyramidLevelCount(frame.width, frame.height, 4);
    directions_ = ContourletDirections(p_, levels_);
  }
  const char* const* names = first ? kAccumulator : kFrame;
  for (int c = 0; c < 3; c++) frame.planes[c].writeContourlets(names[c], levels_ - 1, directions_, true, kind_);
  if (first) return;
  switch (SelectorPlaneOf(frame.flags)) {
    case SelectorPlane::Luminance:
      MergeContMaxRgb(kAccumulator[0], kAccumulator[1], kAccumulator[2], kFrame[0], kFrame[1], kFrame[2]);
      break;
    case SelectorPlane::Value:
      MergeContMaxRgb(kAccumulator[2], kAccumulator[1], kAccumulator[0], kFrame[2], kFrame[1], kFrame[0]);
      break;
    case SelectorPlane::EachPlane:
      for (int c = 0; c < 3; c++) MergeContMax(kAccumulator[c], kFrame[c]);
      break;
  }
}

void contourletstack::finish(layer& top, int n, const StackStatus&) {
  if (levels_ == 0 || n <= 0) return;
  const float mean = static_cast<float>(1.0 / n);
  for (int c = 0; c < 3; c++) top.planes[c].readContCollapsed(kAccumulator[c], mean, kind_);
  levels_ = 0;
}
