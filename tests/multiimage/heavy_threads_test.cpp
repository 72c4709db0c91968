// The long iterative operations (noise, solvers, diffusion, contourlet denoising) give the bits of
// one thread on many: one table over all of them, each on a small photo-like layer cut at every
// row.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "filters/filters.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/random.h"
#include "tests/filters/reference.h"
#include "tests/support/test_hooks.h"
#include "tests/support/threads.h"

namespace {

using namespace viqtest;

constexpr int kW = 150, kH = 97;

// Shading, an edge and fine texture in three planes.
layer photoLike() {
  layer L(kW, kH, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    L.planes[c] = planeOf(kW, kH, [&](int x, int y) {
      return 100 + 40 * std::sin(0.05 * x + 0.11 * y + c) + (x > 60 + y / 3 ? 50 : 0) + ((x * 7 + y * 3 + c) % 5);
    });
  return L;
}

struct Case {
  const char* name;
  std::function<void(layer&)> run;
};

TEST(HeavyThreads, ThreadsGiveTheBitsOfOneThread) {
  TempProgramFolder folder;  // the colour hysteresis' directional planes wait in files there
  const layer source = photoLike();
  const bitmask half = maskOf(kW, kH, [](int x, int y) { return (x / 4 + y / 3) % 2 == 0; });
  const Case cases[] = {
      {"add noise, Gaussian",
       [](layer& L) {
         SeedRandom();
         L.addNoise(0, 5, 0, nullptr, false);
       }},
      {"add noise, impulse, selected",
       [&](layer& L) {
         bitmask s(half);
         SeedRandom();
         L.addNoise(4, 5, 0.3f, &s, false);
       }},
      {"Farbman, line relaxation", [](layer& L) { L.farbmanSmooth(3, 0, 0.5f, 1.2f, 1e-4f, false, false, false); }},
      {"Farbman, then conjugate gradients on magnitudes",
       [](layer& L) { L.farbmanSmooth(2, 3, 0.5f, 1.2f, 1e-4f, false, true, false); }},
      {"contourlet noise reduction",
       [](layer& L) {
         // Directional bands on the finer levels; the energy window spans a few hundred samples;
         // two pyramid kinds.
         const int bands[3] = {4, 2, 1};
         const float multipliers[5] = {1, 0.8f, 0.6f, 1, 1}, gains[5] = {0.1f, 0, 0, 0, 0};
         matrix noise(4, 3);
         noise.fill(2);
         for (int c = 0; c < 2; c++) {
           matrixarray2 contourlet, energy;
           contourlet.decompose(L.planes[c], 3, bands, true, static_cast<unsigned>(c));
           energy.computeLocalEnergy(contourlet, 150);
           contourlet.shrinkBands(energy, noise, multipliers, gains);
           L.planes[c].collapseContourlet(contourlet, static_cast<unsigned>(c));
         }
       }},
      {"Poisson sharpener", [](layer& L) { L.poissonSharpen(6, 2, 0.5f, false); }},
      {"Tone Map 2, magnitudes", [](layer& L) { L.toneMap2(6, 2, 0.5f, true, 3, 0.5f, true, true, 2); }},
      {"Tone Map 2, components", [](layer& L) { L.toneMap2(4, 2, 0.5f, true, 3, 0.5f, false, false, 0); }},
      {"hysteresis with artifact reduction, colour", [](layer& L) { L.hysteresisPyramid(40, 4, 1, true, false, 32, false, true); }},
      {"hysteresis with artifact reduction, colour, planes saved during the next walk",
       [](layer& L) { L.hysteresisPyramid(40, 2, 2, true, false, 32); }},
      {"hysteresis with artifact reduction, planes", [](layer& L) { L.hysteresisPyramid(40, 2, 1, false, false, 32); }},
      {"Roussos-Maragos diffusion",
       [](layer& L) {
         // Plane 0 enlarged twice and refined; the tensor rebuilt every 7 steps, with sharpening.
         matrix x;
         x.enlargeVia2x(L.planes[0], 2, 5);
         x.refineRoussosMaragos(L.planes[0], 2, -22, 5, 16, 0.15f, 0.5f, 1, 0.4f, 1, 1, 7, 0.2f);
         L.planes[0].swapWith(x);
       }},
  };
  for (const Case& c : cases)
    ExpectThreadsKeepBits(c.name, [&] {
      layer L(source);
      c.run(L);
      return L;
    });
}

}  // namespace
