// The Gaussian blur (sigma 2 and 20) and the 5 x 5 disc median (radius 2: 21 cells) on a
// 3-plane 4000 x 3000 RGB layer, through the layer filters as the commands call them.
// items_per_second counts the layer's pixels (all three planes of one pixel count once), so
// the figure reads as megapixels per second of the whole layer.

#include <benchmark/benchmark.h>

#include <random>

#include "image/layer.h"
#include "numeric/simd.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// The source layer, made once: smooth content with noise, values 0 to 255.
const layer& source() {
  static const layer L = [] {
    layer a(kWidth, kHeight, kSpaceRgb | 7);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-20, 20);
    for (int c = 0; c < 3; c++)
      for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
          a.planes[c].z[y][x] = 128 + 60 * ((x / 97 + y / 61 + c) % 2) + noise(random);
    return a;
  }();
  return L;
}

// The SIMD switch as the program sets it on this processor, or off (simd:0).
template <class Run>
void runOnCopy(benchmark::State& state, bool simd, Run run) {
  const bool previous = useSimd;
  useSimd = simd && ProcessorHasSse2();
  layer work(source());
  for (auto _ : state) {
    state.PauseTiming();
    work = source();
    state.ResumeTiming();
    run(work);
    benchmark::DoNotOptimize(work.planes[0].x);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kWidth) * kHeight);
  useSimd = previous;
}

void GaussianBlur(benchmark::State& state) {
  const double sigma = static_cast<double>(state.range(0));
  runOnCopy(state, true, [&](layer& L) { L.gaussianBlur(sigma, sigma, nullptr, false); });
}
BENCHMARK(GaussianBlur)->ArgName("sigma")->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void MedianDisc5x5(benchmark::State& state) {
  runOnCopy(state, state.range(0) != 0, [](layer& L) { L.medianFilter(1, 2, false, nullptr, false, false); });
}
BENCHMARK(MedianDisc5x5)->ArgName("simd")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
