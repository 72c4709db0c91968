// Viqworker's mode 1: Pseudo-LAD enlargement by 2 of a 3-plane 1000 x 1000 image in row bands
// (PseudoLadParallel with the page's defaults: box reduction, method 5, 17 inner and 6 outer
// iterations, cheap trick 2.2, all three planes refined), on a team of one thread and on a team
// of every processor, the band count equal to the team. Figures are megapixels of output per
// second, all three planes counted. Built with Viqworker's flavour of the libraries.

#include <benchmark/benchmark.h>

#include <cmath>

#include "image/layer.h"
#include "numeric/parallel.h"
#include "platform/core/processors.h"
#include "worker/jobs.h"

namespace {

constexpr int kSize = 1000;
constexpr int kBandRows = 125;

layer makeImage() {
  layer a(kSize, kSize, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < kSize; y++)
      for (int x = 0; x < kSize; x++)
        a.planes[c].z[y][x] = static_cast<float>(128 + 60 * std::sin(x * 0.05 + c) * std::cos(y * 0.07) +
                                                 50 * std::tanh((x - 0.7 * y - 200) / 3.0));
  return a;
}

PseudoLadValues pageDefaults() {
  PseudoLadValues v;
  v.factor = 2;
  v.reduction = 0;
  v.edgeSmoothing = 0.06f;
  v.edgeSharpening = 0.035f;
  v.huberMin = 1;
  v.huberMax = 1;
  v.exponentMin = 0.8f;
  v.exponentMax = 0.8f;
  v.innerIterations = 17;
  v.outerIterations = 6;
  v.tensorSigma = 0.7f;
  v.cheapTrick = 2.2f;
  v.colourOption = 0;
  v.method = 5;
  v.edgeThreshold = 25;
  return v;
}

// Times PseudoLadParallel of a fresh copy of the source with the page's defaults on a team of
// `threads`, as many bands; returns the last result.
layer timeBands(benchmark::State& state, const layer& source, int threads) {
  SetParallelThreads(threads);
  const PseudoLadValues v = pageDefaults();
  layer L;
  for (auto _ : state) {
    state.PauseTiming();
    L = source;
    state.ResumeTiming();
    PseudoLadParallel(L, v, threads);
    benchmark::ClobberMemory();
  }
  return L;
}

// Argument: the number of threads (0: every processor).
void BM_Mode1(benchmark::State& state) {
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : platform::processorCount();
  const layer L = timeBands(state, makeImage(), threads);
  state.counters["threads"] = threads;
  state.counters["output_MP/s"] =
      benchmark::Counter(3.0 * L.count * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Mode1)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The work of one band of the eight-band plan above on one thread: a 1000 x 125 image is one band
// of 165 rows (125 own rows and 20 reflected rows above and below). Eight of these on eight
// threads are BM_Mode1/0 less the copies around the bands, so BM_Mode1/1's time against this
// one bounds the speed-up the band plan allows.
void BM_OneBand(benchmark::State& state) {
  const layer whole = makeImage();
  layer source(kSize, kBandRows, whole.flags);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < kBandRows; y++)
      for (int x = 0; x < kSize; x++) source.planes[c].z[y][x] = whole.planes[c].z[y + 2 * kBandRows][x];
  timeBands(state, source, 1);
}

BENCHMARK(BM_OneBand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
