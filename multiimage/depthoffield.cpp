// Extended depth of field by pyramids: every frame's Laplacian pyramids are folded into
// accumulators that keep, coefficient by coefficient, the one of largest magnitude on the finer
// levels and the sum on the coarsest; an optional noise reduction replaces each kept coefficient
// by the mean of all frames' coefficients within a tolerance of it.

#include <algorithm>
#include <cmath>

#include "image/colorspace.h"
#include "filters/contourlet.h"
#include "image/layer.h"
#include "multiimage/gradient.h"
#include "multiimage/stacking.h"

namespace {

// Merges a stack of frames into one sharp image through pyramids that persist between calls.
// addFrame folds each frame into F_, competing by magnitude on the finer levels and summing the
// coarsest, and saves the planes that noise reduction will need again. finish turns the coarsest
// sums into means, collapses F_ into the result and resets the state. Frames must be numbered from
// 0 without gaps, and finish must get their exact number, because it uses it both as divisor and
// to read the saved planes back.
const char* const kPlanePrefix[3] = {"r", "g", "b"};

}  // namespace

// ---- Planes and levels ---------------------------------------------------------------------------------

void SelectPyramidsByLargerMagnitude(const matrixarray& newSelector, const matrixarray& newSecond,
                                     const matrixarray& newThird, matrixarray& keptSelector, matrixarray& keptSecond,
                                     matrixarray& keptThird, int n) {
  // Limits n to the shortest of the six arrays, so no level is read that one of them lacks.
  n = std::min({n, newSelector.count, newSecond.count, newThird.count, keptSelector.count, keptSecond.count,
                keptThird.count});
  for (int k = 0; k < n; k++)
    SelectByLargerMagnitude(newSelector[k], newSecond[k], newThird[k], keptSelector[k], keptSecond[k], keptThird[k]);
}

// Tells which plane decides for all three: the first in luminance spaces, the third in value
// spaces. In other spaces each plane competes alone.
SelectorPlane SelectorPlaneOf(unsigned flags) {
  switch (SpaceOf(flags)) {
    case kSpaceYcbcr:
    case kSpaceYcbcrx:
    case kSpaceYcbcr2:
    case kSpaceYuv:
    case kSpaceLogYcbcr:
    case kSpaceLogYcbcr2:
      return SelectorPlane::Luminance;
    case kSpaceHsv:
    case kSpaceHsi:
    case kSpaceHsLogV:
      return SelectorPlane::Value;
    default:
      return SelectorPlane::EachPlane;
  }
}

// Adds the coefficients of x that lie within t of the kept ones in s, and counts them. With s = 10
// and t = 2, the values 9, 10 and 13 give a sum of 19 and a count of 2, hence a mean of 9.5.
matrix& matrix::accumulateWithinTolerance(const matrix& x, const matrix& s, intvector& counts, float t) {
  const int count = std::min({mn, x.mn, s.mn, counts.count});
  float* sum = this->x;
  int* c = counts.data;
  for (int i = 0; i < count; i++) {
    if (std::fabs(s.x[i] - x.x[i]) <= t) {
      sum[i] += x.x[i];
      c[i]++;
    }
  }
  return *this;
}

matrix& matrix::divideByCounts(const intvector& counts) {
  const int count = std::min(mn, counts.count);
  // An element with a count of zero is left alone, which avoids a division by zero.
  for (int i = 0; i < count; i++)
    if (counts.data[i] != 0) x[i] /= static_cast<float>(counts.data[i]);
  return *this;
}

matrixarray& matrixarray::maxAbsMerge(const matrixarray& other, int n) {
  const int levels = std::min(n == 0 ? count : n, std::min(count, other.count));
  for (int k = 0; k < levels; k++) items[k].maxAbsMerge(other.items[k]);
  return *this;
}

matrixarray& matrixarray::accumulateWithinTolerance(const matrix& plane, const matrixarray& selected,
                                                    intvectorarray& counts, float tolerance, float attenuation,
                                                    int minSize) {
  matrixarray P;
  P.buildPyramidToSize(plane, minSize, true);
  const int levels = std::min({count, P.count, selected.count, counts.count});
  for (int k = 0; k < levels; k++) {
    items[k].accumulateWithinTolerance(P.items[k], selected.items[k], counts.items[k], tolerance);
    // The tolerance shrinks or grows by level: 8 with an attenuation of 0.5 gives 8, 4, 2. It is a
    // by-value parameter, so the next frame starts from the full value again.
    tolerance *= attenuation;
  }
  return *this;
}

matrixarray& matrixarray::divideByCounts(const intvectorarray& counts) {
  const int levels = std::min(count, counts.count);
  for (int k = 0; k < levels; k++) items[k].divideByCounts(counts.items[k]);
  return *this;
}

// An empty array takes over the other one whole. Otherwise only the common levels are replaced,
// and further coarse levels keep their content.
matrixarray& matrixarray::copyLevels(const matrixarray& other) {
  if (count == 0) {
    *this = other;
    return *this;
  }
  const int levels = std::min(count, other.count);
  for (int k = 0; k < levels; k++) items[k] = other.items[k];
  return *this;
}

// ---- The stacking mode ------------------------------------------------------------------------------------

depthoffield::depthoffield(const depthparameters& p) : p_(p), kind_(StackPyramidKind(p.kind)) {}

void depthoffield::addFrame(layer& frame, int j) {
  // Frame 0 starts a new stack even if the last one was not finished. The first frame fixes the
  // level count for all later ones.
  const bool first = j == 0 || levels_ == 0;
  if (first) levels_ = PyramidLevelCount(frame.width, frame.height, 4);
  const int L = levels_, top = L - 1;
  matrixarray P[3];
  P[0].buildPyramid(L, frame.planes[0], kind_, true);
  // Starting from zeros lets the first frame pass through the same merge as the others.
  if (first)
    for (matrixarray& f : F_) f.allocLike(P[0]).zero();
  const SelectorPlane selector = SelectorPlaneOf(frame.flags);
  if (selector != SelectorPlane::EachPlane) {
    P[1].buildPyramid(L, frame.planes[1], kind_, true);
    P[2].buildPyramid(L, frame.planes[2], kind_, true);
    // The deciding plane must come first, so the value spaces pass planes and accumulators in
    // reverse order.
    if (selector == SelectorPlane::Luminance)
      SelectPyramidsByLargerMagnitude(P[0], P[1], P[2], F_[0], F_[1], F_[2], top);
    else
      SelectPyramidsByLargerMagnitude(P[2], P[1], P[0], F_[2], F_[1], F_[0], top);
    for (int c = 0; c < 3; c++) F_[c][top].add(P[c][top]);
  } else {
    for (int c = 0; c < 3; c++) {
      // P[0] is reused for each plane, so only one frame pyramid is held at a time; plane 0 was
      // already built above.
      if (c > 0) P[0].buildPyramid(L, frame.planes[c], kind_, true);
      // With one level there is no finer level to merge (n = 0 would mean every level).
      if (top > 0) F_[c].maxAbsMerge(P[0], top);
      F_[c][top].add(P[0][top]);
    }
  }
  // The kept coefficients are final only after the last frame, so averaging needs a second pass
  // over the frames, which these files provide.
  for (int c = 0; c < 3; c++)
    if (p_.tolerance[c] > 0) frame.planes[c].writeNumberedMat(kPlanePrefix[c], j, "mat");
}

void depthoffield::finish(layer& top, int n, const StackStatus& status) {
  if (levels_ == 0 || n <= 0) return;
  const int L = levels_;
  const bool noiseReduction = p_.tolerance[0] > 0 || p_.tolerance[1] > 0 || p_.tolerance[2] > 0;
  if (noiseReduction) {
    if (status) status("Starting Noise Reduction Phase");
    // One level fewer than F_, because the coarsest holds a sum over the frames and not a
    // selection.
    matrixarray sums(L - 1);
    intvectorarray counts;
    counts.allocate(L - 1);
    for (int k = 0; k < L - 1; k++) {
      sums[k].dim(F_[0][k].m, F_[0][k].n);
      counts[k].resize(F_[0][k].mn);
    }
    for (int c = 0; c < 3; c++) {
      if (!(p_.tolerance[c] > 0)) continue;
      // The sums and counts serve all three planes in turn and must be cleared before each.
      sums.zero();
      counts.zero();
      for (int l = 0; l < n; l++) {
        // The result layer's plane doubles as the read buffer; its content is replaced by the
        // final image below.
        top.planes[c].readNumberedMat(kPlanePrefix[c], l, "mat", true);
        sums.accumulateWithinTolerance(top.planes[c], F_[c], counts, p_.tolerance[c], p_.attenuation[c], 4);
      }
      top.syncViews();
      sums.divideByCounts(counts);
      // The coarsest level of F_ survives this copy, since sums does not have it.
      F_[c].copyLevels(sums);
    }
  }
  const float mean = 1.0f / static_cast<float>(n);
  for (int c = 0; c < 3; c++) {
    // The sum must become a mean before the collapse spreads it into the finer levels.
    F_[c][L - 1].scale(mean);
    F_[c].collapsePyramid(kind_);
    top.planes[c].extendMirrored(F_[c][0]);
    F_[c].clear();
  }
  // Makes a second finish return at once and the next addFrame start afresh.
  levels_ = 0;
}
