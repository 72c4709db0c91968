// The model-based enlargers, each doubling a 3-plane 1000 x 1000 layer: data-dependent Lanczos,
// Pseudo Inverse (with and without Super Rez), Roussos-Maragos, Xin Li (regular, the Zhao
// variant and plane by plane) and triangulation; in megapixels of output per second, all three
// planes counted.

#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/scratch_folder.h"
#include "image/layer.h"
#include "resize/enlarge.h"

namespace {

constexpr int kSide = 1000;

// A picture with smooth shading, a soft diagonal edge and fine texture, 0 .. 255.
const layer& picture() {
  static const layer L = [] {
    layer p(kSide, kSide, kSpaceRgb | 7);
    for (int k = 0; k < 3; k++)
      for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
          const double edge = std::tanh((x - 0.6 * y - 300.0) / 6.0);
          const double v = 128 + 40 * std::sin(x * 0.021 * (k + 1)) * std::cos(y * 0.017) + 50 * edge +
                           15 * std::sin(0.7 * x + 0.3 * y * (k + 1));
          p.planes[k].z[y][x] = static_cast<float>(std::fmin(std::fmax(v, 0.0), 255.0));
        }
    return p;
  }();
  return L;
}

// Runs `enlarge` on a fresh copy of the picture per iteration and reports output MP/s.
template <class Enlarge>
void run(benchmark::State& state, Enlarge enlarge) {
  static ScratchFolder folder;
  double outputPixels = 0;
  for (auto _ : state) {
    state.PauseTiming();
    layer L(picture());
    state.ResumeTiming();
    enlarge(L);
    benchmark::ClobberMemory();
    outputPixels = static_cast<double>(L.count) * 3;
  }
  state.counters["MP/s"] =
      benchmark::Counter(outputPixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DataDependentLanczos(benchmark::State& state) {
  run(state, [](layer& L) { L.enlargeDdl(1, 5, 1.0f, 0.9f, true, true, false, 2, true); });
}

void BM_PseudoInverse(benchmark::State& state) {
  const superrez sr{static_cast<int>(state.range(0)), 0.2f, 20, 0.1f, 2};
  run(state, [&](layer& L) { L.enlargePseudoInverse(2, 3, 5, 1, 0, 0, sr); });
}

void BM_RoussosMaragos(benchmark::State& state) {
  const int iters = static_cast<int>(state.range(0));
  run(state, [&](layer& L) { L.enlargeRoussosMaragos(2, 5, -22, iters, 0, 0.15f, 0, 0.5f, 1, 0.4f, 1, 1, 15, 0, 1); });
}

void BM_XinLi(benchmark::State& state) {
  run(state, [](layer& L) { L.enlargeXinLiRegular(0.1f, 8, 0, 0, 0, 1, true, false); });
}

void BM_XinLiZhao(benchmark::State& state) {
  run(state, [](layer& L) { L.enlargeXinLiZhao(0.1f, 8, 0, 0, 0, 1, true, 1.5f, false); });
}

void BM_XinLiByPlane(benchmark::State& state) {
  run(state, [](layer& L) { L.enlargeXinLiByPlane(0.1f, 8, 1, true); });
}

void BM_Triangulation(benchmark::State& state) {
  run(state, [](layer& L) { L.resizeTriangulation(0.35f, 0, 2, 2, 0, 0, false); });
}

BENCHMARK(BM_DataDependentLanczos)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PseudoInverse)->Arg(0)->Arg(20)->ArgName("superrez")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoussosMaragos)->Arg(0)->Arg(50)->ArgName("iters")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XinLi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XinLiZhao)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XinLiByPlane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Triangulation)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
