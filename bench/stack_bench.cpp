// Stacking by pyramid fusion: 5 frames of 2000 x 1500 (RGB, exposures from dark to bright) fused
// with the page's defaults (A = 1, Wc = Ws = We = 1, binomial pyramids), as the Stacking command
// runs it: each frame's planes and contrast parked in .mat files, then the weights, their
// normalisation and the pyramid blend; with and without a Poisson phase of 10 iterations, with
// the SIMD switch off and on. Extended depth of field over the same frames for comparison.
// items_per_second counts the pixels of all frames, so the figure reads as input megapixels per
// second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/scratch_folder.h"
#include "image/layer.h"
#include "multiimage/stacking.h"
#include "numeric/simd.h"

namespace {

constexpr int kWidth = 2000, kHeight = 1500, kFrames = 5;

const std::vector<layer>& frames() {
  static const std::vector<layer> f = [] {
    std::vector<layer> v;
    for (int k = 0; k < kFrames; k++) {
      layer a(kWidth, kHeight, kSpaceRgb | 7);
      const double gain = 0.4 + 0.3 * k;
      for (int c = 0; c < 3; c++)
        for (int y = 0; y < kHeight; y++)
          for (int x = 0; x < kWidth; x++) {
            double v = gain * (128 + 60 * std::sin(x * 0.05 + c) * std::cos(y * 0.07) +
                               50 * std::tanh((x - 0.7 * y - 200) / 3.0));
            a.planes[c].z[y][x] = static_cast<float>(std::fmin(v, 255.0));
          }
      v.push_back(std::move(a));
    }
    return v;
  }();
  return f;
}

// The frames through a stacking mode's accumulator, as the Stacking command runs them.
template <class Stack>
void runStack(Stack&& stack, layer& top) {
  const std::vector<layer>& f = frames();
  for (int k = 0; k < kFrames; k++) {
    top = f[static_cast<std::size_t>(k)];
    stack.addFrame(top, k);
  }
  stack.finish(top, kFrames, nullptr);
}

// Arguments: Poisson iterations and the SIMD switch.
void BM_PyramidFusion(benchmark::State& state) {
  ScratchFolder folder;
  frames();
  useSimd = state.range(1) != 0 && ProcessorHasSse2();
  fusionparameters p;
  p.poissonIterations = static_cast<int>(state.range(0));
  layer top;
  for (auto _ : state) {
    runStack(pyramidfusion(p), top);
    benchmark::DoNotOptimize(top.planes[0].x);
  }
  state.SetItemsProcessed(state.iterations() * kFrames * static_cast<int64_t>(kWidth) * kHeight);
}
BENCHMARK(BM_PyramidFusion)
    ->ArgNames({"poisson", "simd"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ExtendedDof(benchmark::State& state) {
  ScratchFolder folder;
  frames();
  useSimd = ProcessorHasSse2();
  layer top;
  for (auto _ : state) {
    runStack(depthoffield(depthparameters{}), top);
    benchmark::DoNotOptimize(top.planes[0].x);
  }
  state.SetItemsProcessed(state.iterations() * kFrames * static_cast<int64_t>(kWidth) * kHeight);
}
BENCHMARK(BM_ExtendedDof)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
