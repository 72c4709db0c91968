// Hysteresis smoothing with artifact reduction: each directional hysteresis result smooths only
// along its own walk and leaves streaks across it. Here the four results are combined in the
// frequency domain, each keeping the wedge of frequencies that vary along its own direction
// (overlaps averaged), and the combination is then refined so that its differences along the four
// directions match those of the directional results ("halo reduction").

#include <algorithm>
#include <cstdint>

#include "image/layer.h"
#include "multiimage/hysteresis.h"
#include "multiimage/planefit.h"
#include "numeric/containers.h"
#include "numeric/fft.h"
#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"

namespace {

// The walks in the order they are combined, and the wedge mask of each walk type.
constexpr int kWalkOrder[4] = {0, 2, 1, 3};
constexpr int kWedgeOfWalk[4] = {0, 2, 1, 3};

// The padded working size of a w x h plane and its margins.
struct WorkingSize {
  int W = 0, H = 0, left = 0, right = 0, low = 0, high = 0;
  bool valid() const { return W > 0 && H > 0; }
};

WorkingSize workingSize(int w, int h, int border) {
  WorkingSize s;
  const int b = 2 * std::max(0, std::min(border, std::min(w, h) / 4));
  s.W = NextPowerOfTwo(w + b);
  s.H = NextPowerOfTwo(h + b);
  s.left = (s.W - w) / 2;
  s.right = s.W - w - s.left;
  s.low = (s.H - h) / 2;
  s.high = s.H - h - s.low;
  return s;
}

matrix& cropBack(matrix& out, const matrix& padded, const WorkingSize& s) {
  return out.cropMargins(padded, s.left, s.right, s.low, s.high, true);
}

// The halo target of a walk: the difference field along its direction.
void haloTarget(matrix& plane, int type, matrix& target) {
  switch (type) {
    case 0: plane.diffX(target); break;
    case 1: plane.diffY(target); break;
    case 2: plane.diffDiagonal(target); break;
    default: plane.diffAntiDiagonal(target); break;
  }
}

// The spectrum accumulated from the four walks of one plane, and the halo targets.
class WedgeCombination {
 public:
  WedgeCombination(const WorkingSize& size, int haloIterations, bool axisWedges)
      : size_(size), halo_(haloIterations) {
    if (axisWedges)
      wedges_.makeFourWedges(size.W, size.H);
    else
      wedges_.makeWedges(size.W, size.H, 4, -22.5, true, false);
  }

  // Folds in the directional result of walk `type` (working size).
  void add(matrix& directional, int type) {
    directional.fft2d(re_, im_);
    AccumulateWedgeSpectrum(re_, im_, accRe_, accIm_, counts_, wedges_[kWedgeOfWalk[type]]);
    if (halo_ > 0) {
      cropBack(cropped_, directional, size_);
      haloTarget(cropped_, type, targets_[type]);
    }
  }

  // plane = the averaged spectrum transformed back and cropped, refined towards the halo
  // targets; the accumulators are emptied.
  void finish(matrix& plane) {
    ParallelRows(0, accRe_.mn, 2, [&](long b, long e) {
      for (long i = b; i < e; i++) {
        std::uint8_t c = counts_.data[i];
        if (c > 1) {
          accRe_.x[i] /= c;
          accIm_.x[i] /= c;
        }
      }
    });
    matrix full;
    full.inverseFft2d(accRe_, accIm_);
    cropBack(plane, full, size_);
    plane.integrateFourDirections(targets_[0], targets_[1], targets_[2], targets_[3], halo_);
    // Emptied for the next plane without giving their memory back.
    accRe_.zero();
    accIm_.zero();
    std::fill(counts_.data, counts_.data + counts_.count, std::uint8_t{0});
  }

 private:
  WorkingSize size_;
  int halo_;
  bitmaskarray wedges_;
  matrix re_, im_, accRe_, accIm_, cropped_, targets_[4];
  bytevector counts_;
};

}  // namespace

void AccumulateWedgeSpectrum(const matrix& re, const matrix& im, matrix& accRe, matrix& accIm, bytevector& counts,
                             const bitmask& mask) {
  if (accRe.empty()) accRe.dim(re.m, re.n).zero();
  if (accIm.empty()) accIm.dim(re.m, re.n).zero();
  if (counts.count == 0) {
    counts.resize(re.mn);
    std::fill(counts.data, counts.data + counts.count, std::uint8_t{0});
  }
  const int n = std::min({re.mn, im.mn, accRe.mn, accIm.mn, counts.count, mask.width * mask.height});
  // Words of the mask on all threads.
  ParallelRows(0, (n + 31) / 32, 32 * 3, [&](long w0, long w1) {
    const int end = static_cast<int>(std::min<long>(32 * w1, n));
    for (int i = static_cast<int>(32 * w0); i < end; i++) {
      if (!((mask.bits[i >> 5] >> (i & 31)) & 1u)) continue;
      accRe.x[i] += re.x[i];
      accIm.x[i] += im.x[i];
      counts.data[i]++;
    }
  });
}

matrix& matrix::hysteresisReduceArtifacts(float t, int haloIterations, int iterations, int border,
                                          bool axisWedges) {
  if (iterations <= 0 || mn == 0) return *this;
  const WorkingSize size = workingSize(m, n, border);
  if (!size.valid()) return *this;
  WedgeCombination combination(size, haloIterations, axisWedges);
  matrix v(*this), u, walk;
  for (int pass = 0; pass < iterations; pass++) {
    u.padBorders(v, size.left, size.right, size.low, size.high);
    v.dim(size.W, size.H);
    for (int type : kWalkOrder) {
      walk.gatherScan(u, type);
      walk.hysteresis1d(t);
      walk.scatterScan(v, type);
      combination.add(v, type);
      // A walk of a large plane takes seconds, and only the combination's iterations step.
      CheckCancel();
    }
    combination.finish(v);
    if (pass + 1 < iterations) v.scale(0.25f);
  }
  matrix input(*this);
  FitToInput(v, input);
  return copyData(v);
}

layer& layer::hysteresisPyramid(float t, int haloIterations, int iterations, bool combineChannels,
                                bool conditional, int border, bool axisWedges, bool inMemory) {
  const unsigned space = SpaceOf(flags);
  const bool colour = combineChannels && channels >= 3 &&
                      (space == kSpaceRgb || space == kSpaceCmy || space == kSpaceLogCmy || space == kSpaceLogRgb);
  if (!colour) {
    int taking = 0;
    for (int i = 0; i < channels; i++) taking += channelProcessed(i, conditional);
    StartProgress(static_cast<float>(haloIterations) * taking * iterations);
    for (int i = 0; i < channels; i++)
      if (channelProcessed(i, conditional))
        planes[i].hysteresisReduceArtifacts(t, haloIterations, iterations, border, axisWedges);
    return *this;
  }
  StartProgress(static_cast<float>(haloIterations) * iterations * 3);
  if (iterations <= 0 || count == 0) return *this;
  const WorkingSize size = workingSize(width, height, border);
  if (!size.valid()) return *this;
  static const char* const kPrefix[3] = {"dr", "dg", "db"};
  matrix P[3] = {planes[0], planes[1], planes[2]};
  // directional[type][c]: the plane of channel c along walk `type`; without inMemory only the
  // three planes of the current walk and of the one before are held, and the others wait in
  // files: the previous walk's planes are saved while the current walk's passes run.
  matrix padded[3], directional[4][3];
  vec3array walk;
  for (int pass = 0; pass < iterations; pass++) {
    for (int c = 0; c < 3; c++) padded[c].padBorders(P[c], size.left, size.right, size.low, size.high);
    int saving = -1;  // the walk whose planes are still to be saved
    auto save = [&](long c) { directional[saving % 2][c].writeNumberedMat(kPrefix[c], kWalkOrder[saving], "mat"); };
    for (int order = 0; order < 4; order++) {
      const int type = kWalkOrder[order];
      walk.gatherScan(padded[0], padded[1], padded[2], type);
      walk.hysteresisAlongside(t, save, saving >= 0 ? 3 : 0);
      // The planes saved before stay for the walk after next, which overwrites them whole.
      matrix* d = directional[inMemory ? type : order % 2];
      for (int c = 0; c < 3; c++) d[c].dim(size.W, size.H);
      walk.scatterScan(d[0], d[1], d[2], type);
      if (!inMemory) saving = order;
      // A walk of a large picture takes seconds, and only the combination's iterations step.
      CheckCancel();
    }
    if (saving >= 0) {
      ParallelFor(0, 3, 1, [&](long b, long e) {
        for (long c = b; c < e; c++) save(c);
      });
      for (int k = 0; k < 2; k++)
        for (matrix& p : directional[k]) p.clear();
    }
    for (matrix& p : padded) p.clear();
    // One combination (its wedges and work planes) serves the three channels in turn.
    WedgeCombination combination(size, haloIterations, axisWedges);
    matrix d;
    for (int c = 0; c < 3; c++) {
      for (int type : kWalkOrder) {
        if (inMemory) {
          combination.add(directional[type][c], type);
          directional[type][c].clear();
          continue;
        }
        d.readNumberedMat(kPrefix[c], type, "mat", true);
        combination.add(d, type);
      }
      combination.finish(P[c]);
      if (pass + 1 < iterations) P[c].scale(0.5f);
    }
  }
  for (int c = 0; c < 3; c++) {
    FitToInput(P[c], planes[c]);
    planes[c].swapWith(P[c]);
  }
  syncViews();
  return *this;
}
