// Pseudo-LAD enlargement by 2 of a 3-plane 1000 x 1000 layer (layer::enlargePseudoLad with the
// page's defaults: box reduction, mode 5, 17 inner and 6 outer iterations, cheap trick 2.2) in
// megapixels of output per second, with the luma option (plane 0 refined) and with all three
// planes refined, each with the SIMD switch off and on; and the two-times core alone.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "bench/scratch_folder.h"
#include "image/layer.h"
#include "numeric/programfiles.h"
#include "numeric/simd.h"
#include "resize/pseudolad.h"

namespace {

constexpr int kSize = 1000;

layer makeLayer(int w, int h) {
  layer a(w, h, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        a.planes[c].z[y][x] = static_cast<float>(128 + 60 * std::sin(x * 0.05 + c) * std::cos(y * 0.07) +
                                                 50 * std::tanh((x - 0.7 * y - 200) / 3.0));
  return a;
}

// Arguments: the colour option (1 luma, 0 all planes) and the SIMD switch.
void BM_PseudoLad2x(benchmark::State& state) {
  ScratchFolder folder;
  const int shortcut = static_cast<int>(state.range(0));
  useSimd = state.range(1) != 0 && ProcessorHasSse2();
  const layer source = makeLayer(kSize, kSize);
  layer L;
  for (auto _ : state) {
    state.PauseTiming();
    L = source;
    state.ResumeTiming();
    L.enlargePseudoLad(2, 0, 0.06f, 0.035f, 1, 1, 0.05f, 0.05f, 1, 1, 0.8f, 0.8f, 17, 6, 0.7f, 2.2f, shortcut,
                       5, false, 25);
    benchmark::ClobberMemory();
  }
  useSimd = ProcessorHasSse2();
  // Megapixels of output, all three planes counted.
  const double output = 3.0 * L.count * 1e-6 * static_cast<double>(state.iterations());
  state.counters["MP/s"] = benchmark::Counter(output, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PseudoLad2x)
    ->ArgNames({"shortcut", "simd"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The initial enlargement alone: the two-times core and the Lanczos-3 finish of one plane.
void BM_EnlargeVia2x(benchmark::State& state) {
  const layer source = makeLayer(kSize, kSize);
  matrix big;
  for (auto _ : state) {
    big.enlargeVia2x(source.planes[0], 2, 5);
    benchmark::ClobberMemory();
  }
  const double output = static_cast<double>(big.mn) * 1e-6 * static_cast<double>(state.iterations());
  state.counters["MP/s"] = benchmark::Counter(output, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnlargeVia2x)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
