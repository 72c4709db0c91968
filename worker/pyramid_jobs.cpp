// The pyramid level jobs of modes 6 and 7: one level of a hysteresis or a Farbman pyramid, the
// whole image smoothed with the level's parameters. The smoothing is the one Viqworks uses
// (multiimage/, built into the worker flavour without progress); Viqworker's hysteresis levels
// merge their four scans with wedges bounded by the axes and the diagonals.

#include "image/layer.h"
#include "numeric/parallel.h"
#include "worker/jobs.h"

void HysteresisLevel(matrix& plane, float tolerance, int refineIterations, int passes, int marginCap) {
  plane.hysteresisReduceArtifacts(tolerance, refineIterations, passes, marginCap, true);
}

namespace {

// A hysteresis level runs on its own thread: Viqworks starts a process for every level at once,
// and those processes share the processors among them.
struct OwnThreadOnly {
  OwnThreadOnly() { SetParallelThreads(1); }
  ~OwnThreadOnly() { SetParallelThreads(0); }
};

}  // namespace

void HysteresisPyramidJob(layer& image, float tolerance, int refineIterations, int passes, bool colourMode,
                          bool conditional, int marginCap) {
  const OwnThreadOnly one;
  image.hysteresisPyramid(tolerance, refineIterations, passes, colourMode, conditional, marginCap, true, false);
}

void HysteresisPyramidJob2(layer& image, float tolerance, int refineIterations, int passes, bool colourMode,
                           bool conditional, int marginCap) {
  const OwnThreadOnly one;
  image.hysteresisPyramid(tolerance, refineIterations, passes, colourMode, conditional, marginCap, true, true);
}

namespace {

struct FarbmanLevel {
  int lineIterations, solverIterations;
  float lambda, alpha, epsilon;
  bool conditional, singleWeightMap, solverSwitch, notLog;
};

// Smooths plane i when it takes part.
void FarbmanChannelBody(layer& image, const FarbmanLevel& p, int i) {
  if (!image.channelProcessed(i, p.conditional)) return;
  image.planes[i].farbmanSmooth(p.lineIterations, p.solverIterations, p.lambda, p.alpha, p.epsilon,
                                p.singleWeightMap, p.notLog, p.solverSwitch);
}

}  // namespace

layer& FarbmanPyramidJob(layer& image, int lineIterations, int solverIterations, float lambda, float alpha,
                         float epsilon, bool conditional, bool singleWeightMap, bool solverSwitch, bool useTeam) {
  FarbmanLevel p{lineIterations, solverIterations, lambda, alpha, epsilon, conditional, singleWeightMap,
                 solverSwitch, false};
  // The channel bits are rewritten before any thread starts and only read inside the team.
  p.notLog = image.setFarbmanChannels();
  const int planes = image.channels;
  if (!useTeam) {
    for (int i = 0; i < planes; i++) FarbmanChannelBody(image, p, i);
    return image;
  }
  // A team of three takes the planes one at a time, whichever thread is free first.
  ParallelTeam(3, planes, [&](long i) { FarbmanChannelBody(image, p, static_cast<int>(i)); });
  return image;
}
