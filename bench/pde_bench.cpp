// Tschumperle regularization (tensor recomputed once, then every step one second-difference
// pass per plane), the shock filter, and kernel convolution: the kernel shrink filter (a 21 x 21
// kernel on every plane) and the same kernel applied through its separable decomposition, on a
// 3-plane 2000 x 1500 RGB layer. items_per_second counts the layer's pixels per run.

#include <benchmark/benchmark.h>

#include <random>

#include "filters/kernels.h"
#include "image/layer.h"
#include "numeric/programfiles.h"

namespace {

constexpr int kWidth = 2000, kHeight = 1500;

const layer& source() {
  static const layer L = [] {
    layer a(kWidth, kHeight, kSpaceRgb | 7);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-20, 20);
    for (int c = 0; c < 3; c++)
      for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
          a.planes[c].z[y][x] = 128 + 60 * (((x + y / 3) / 83 + y / 57 + c) % 2) + noise(random);
    return a;
  }();
  return L;
}

template <class Run>
void runOnCopy(benchmark::State& state, Run run) {
  layer work(source());
  for (auto _ : state) {
    state.PauseTiming();
    work = source();
    state.ResumeTiming();
    run(work);
    benchmark::DoNotOptimize(work.planes[0].x);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kWidth) * kHeight);
}

// Five steps, the tensor fields computed at the first.
void TschumperleRegularize(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  runOnCopy(state, [&](layer& L) { L.tschumperleRegularize(5, 1, 0.2f, 0.4f, 1, 1, mode, 5, nullptr); });
}
BENCHMARK(TschumperleRegularize)->ArgName("mode")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only the steps: the tensor fields computed once in 50 steps.
void TschumperleSteps(benchmark::State& state) {
  runOnCopy(state, [&](layer& L) { L.tschumperleRegularize(50, 1, 0.2f, 0.4f, 1, 1, 1, 50, nullptr); });
}
BENCHMARK(TschumperleSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

void ShockFilter(benchmark::State& state) {
  runOnCopy(state, [](layer& L) { L.shockFilter(1, 1, 0.5f, 0.3f, nullptr, false); });
}
BENCHMARK(ShockFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The kernel shrink filter reads the shipped set from the program folder: the benchmark writes
// it into the working folder.
void KernelShrink21x21(benchmark::State& state) {
  programFolder = "./";
  WriteKernelSet(kKernelSetName, false);
  runOnCopy(state, [](layer& L) { L.kernelShrinkFilter(3, 9, 0.5f, false); });
}
BENCHMARK(KernelShrink21x21)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 21 x 21 kernel (separable: one term carries it) through its decomposition.
void ConvolveSvd21x21(benchmark::State& state) {
  programFolder = "./";
  WriteKernelSet(kKernelSetName, false);
  matrix K, U, w, V;
  K.loadShippedKernel(3, 9);
  K.svd(U, w, V);
  const int terms = static_cast<int>(state.range(0));
  runOnCopy(state, [&](layer& L) { L.convolveSeparable(U, w, V, terms, false, false); });
}
BENCHMARK(ConvolveSvd21x21)->ArgName("terms")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
