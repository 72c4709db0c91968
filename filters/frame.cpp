// The layer filters: each runs its plane filter over the processed planes of the layer under
// the per-channel convention of layer::forEachChannel (the selection combined with the layer's
// mask when the Conditional Operations flag is set, and only the enabled channels then).

#include <algorithm>
#include <vector>

#include "filters/filters.h"
#include "image/layer.h"
#include "numeric/matrix2.h"
#include "numeric/random.h"

namespace {

// These four wrappers give member functions the free-function form that matrix::Statistic holds,
// so the plane filter can call any of them through one pointer.
float StatisticMedian(matrix& v) { return v.median(); }
float StatisticShortestHalfMode(matrix& v) { return v.shortestHalfMode(); }
float StatisticShortestHalfMean(matrix& v) { return v.shortestHalfMean(); }
float StatisticMean(matrix& v) { return static_cast<float>(v.average()); }

}  // namespace

matrix::Statistic PeriodicStatistic(int type) {
  switch (type) {
    case 1: return StatisticShortestHalfMode;
    case 2: return StatisticShortestHalfMean;
    case 3: return StatisticMean;
    default: return StatisticMedian;
  }
}

matrix::RangeWeight BilateralRangeWeight(int type) {
  switch (type) {
    case 1: return WeightInverseQuadratic;
    case 2: return WeightExpAbs;
    // Type 3 has no case of its own, so it gets the Gaussian like 0 or a negative value.
    case 4: return WeightBox;
    default: return WeightGaussian;
  }
}

layer& layer::gaussianBlur(double sigmaX, double sigmaY, bitmask* sel, bool cond) {
  // The plane filter must be given s, the selection that forEachChannel has prepared, because sel
  // alone would leave out the layer's mask.
  forEachChannel(sel, cond, [&](matrix& p, int, const bitmask* s) { p.gaussianBlur(sigmaX, sigmaY, s); });
  return *this;
}

layer& layer::lensBlur(int passes, int radius, bool maskOnly, bitmask* sel, bool cond) {
  forEachChannel(sel, cond, [&](matrix& p, int, const bitmask* s) {
    // Each pass filters the result of the one before; with passes <= 0 the plane keeps its values.
    for (int k = 0; k < passes; k++) p.lensBlur(radius, s, maskOnly);
  });
  return *this;
}

layer& layer::gradientLensBlur(const layer& radii, bitmask* sel, bool cond) {
  // An empty radii layer has no planes to index, so the call changes nothing.
  if (radii.count == 0) return *this;
  // Plane i takes its radii from plane i of the other layer, which therefore needs a plane for
  // every channel processed here.
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) { p.gradientLensBlur(radii.planes[i], s); });
  return *this;
}

layer& layer::motionBlur(int passes, float length, float angle, bool maskOnly, bitmask* sel, bool cond) {
  forEachChannel(sel, cond, [&](matrix& p, int, const bitmask* s) {
    for (int k = 0; k < passes; k++) p.motionBlur(length, angle, s, maskOnly);
  });
  return *this;
}

layer& layer::periodicSmooth(const int* dx, const int* dy, int count, int type, int passes, bool cond) {
  if (count <= 0) return *this;
  // The offsets are copied first: the caller's lists may live in the settings record.
  std::vector<int> ox(dx, dx + count), oy(dy, dy + count);
  const matrix::Statistic statistic = PeriodicStatistic(type);
  // There is no selection to prepare, so the channels are tested here directly, and the plane
  // filter repeats the passes itself.
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, cond)) planes[i].periodicSmooth(ox.data(), oy.data(), count, statistic, passes);
  return *this;
}

layer& layer::medianFilter(int passes, float param, bool maskOnly, bitmask* sel, bool cond, bool gaussian) {
  // The flag decides what param means: the sigma of the Gaussian weights here, the disc radius
  // below.
  if (gaussian) {
    matrix g, weights;
    g.makeGaussian1d(param, 3);
    weights.outerProduct(g, g);
    // The outer product of the 1-D kernel with itself gives a square of weights, scaled to sum to
    // 1 because a weighted median compares the running weight with 0.5.
    weights.scale(static_cast<float>(1 / weights.sum()));
    forEachChannel(sel, cond, [&](matrix& p, int, const bitmask* s) {
      for (int k = 0; k < passes; k++) p.gaussianWeightedMedian(weights, s, maskOnly);
    });
    return *this;
  }
  // Rounds to the nearest whole radius, but never below 1: 2.4 gives 2, 2.5 gives 3 and 0.2 gives
  // 1.
  const int r = static_cast<int>(std::max(1.0f, param + 0.5f));
  forEachChannel(sel, cond, [&](matrix& p, int, const bitmask* s) {
    for (int k = 0; k < passes; k++) p.medianFilterDisc(r, s, maskOnly);
  });
  return *this;
}

layer& layer::wmmrFilter(int passes, int radius, bool maskOnly, bitmask* sel, bool cond) {
  forEachChannel(sel, cond, [&](matrix& p, int, const bitmask* s) {
    for (int k = 0; k < passes; k++) p.wmmrFilter(radius, s, maskOnly);
  });
  return *this;
}

layer& layer::bilateralFilter(float sigmaR, int passes, int size, int type, bitmask* sel, bool cond,
                              bool useMedian) {
  const matrix::RangeWeight f = BilateralRangeWeight(type);
  forEachChannel(sel, cond, [&](matrix& p, int, const bitmask* s) {
    if (useMedian)
      p.bilateralMedian(sigmaR, passes, size, f, s);
    else
      p.bilateralFilter(sigmaR, passes, size, f, s);
  });
  return *this;
}

layer& layer::unsharpMaskModified(matrix::PlaneFilter f, int parameter, matrix::DetailWeight w, float gain,
                                  float t1, float t2, float t3, bitmask* sel, bool cond) {
  // Room for four channels, so the channel index i below must stay under 4.
  float lo[4], hi[4];
  channelRanges(lo, hi);
  forEachChannel(sel, cond, [&](matrix& p, int i, const bitmask* s) {
    // The thresholds are fractions of the channel's range: with lo = 0 and hi = 255, t1 = 0.02
    // becomes 5.1. The gain is not scaled.
    float range = hi[i] - lo[i];
    p.unsharpModified(f, parameter, w, gain, t1 * range, t2 * range, t3 * range, s);
  });
  return *this;
}

layer& layer::addNoise(int type, float amplitude, float p, bitmask* sel, bool cond) {
  // Set before any noise is drawn, since the generator is not passed a probability. It is
  // overwritten for every type, not just impulse noise, and keeps its value after the call.
  impulseProbability = p;
  const matrix::NoiseGenerator g = NoiseGeneratorOfType(type);
  forEachChannel(sel, cond, [&](matrix& plane, int, const bitmask* s) { plane.addNoise(g, amplitude, s); });
  return *this;
}
