// Tone and edge-aware filters on one 1000 x 1000 plane (NL means, isophote smoothing) or a
// 4000 x 3000 plane (equalisation, levels match). items_per_second counts the plane's pixels,
// so the figure reads as megapixels per second.

#include <benchmark/benchmark.h>

#include <random>

#include "filters/nlmeans.h"
#include "image/layer.h"
#include "numeric/programfiles.h"
#include "numeric/matrix2.h"
#include "numeric/simd.h"

namespace {

// Smooth content with noise, values 0 to 255.
matrix makePlane(int w, int h, unsigned seed) {
  matrix a(w, h);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-20, 20);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) a.z[y][x] = 128 + 60 * ((x / 97 + y / 61) % 2) + noise(random);
  return a;
}

const matrix& small() {
  static const matrix a = makePlane(1000, 1000, 3);
  return a;
}
const matrix& large() {
  static const matrix a = makePlane(4000, 3000, 4);
  return a;
}

template <class Run>
void runOnCopy(benchmark::State& state, const matrix& source, Run run) {
  const bool previous = useSimd;
  useSimd = ProcessorHasSse2();
  matrix work(source);
  for (auto _ : state) {
    state.PauseTiming();
    work = source;
    state.ResumeTiming();
    run(work);
    benchmark::DoNotOptimize(work.x);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(source.mn));
  useSimd = previous;
}

// Search radius b (window 2b + 1), patch radius 2 (5 x 5), weighted mean.
void NlMeansMean(benchmark::State& state) {
  const int b = static_cast<int>(state.range(0));
  runOnCopy(state, small(), [&](matrix& p) { p.nlMeans(nullptr, 15, b, 2, false, NlMeansWeight(3), false); });
}
BENCHMARK(NlMeansMean)->ArgName("b")->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void NlMeansMedian(benchmark::State& state) {
  runOnCopy(state, small(), [&](matrix& p) { p.nlMeans(nullptr, 15, 3, 2, true, NlMeansWeight(3), false); });
}
BENCHMARK(NlMeansMedian)->Unit(benchmark::kMillisecond)->UseRealTime();

void IsophoteSmooth10(benchmark::State& state) {
  runOnCopy(state, small(), [&](matrix& p) { p.isophoteSmooth(10, 0.2f, 0, 0, 0, nullptr); });
}
BENCHMARK(IsophoteSmooth10)->Unit(benchmark::kMillisecond)->UseRealTime();

void Equalize(benchmark::State& state) {
  runOnCopy(state, large(), [&](matrix& p) { p.equalize(0, 255); });
}
BENCHMARK(Equalize)->Unit(benchmark::kMillisecond)->UseRealTime();

void MatchLevels(benchmark::State& state) {
  static const matrix other = makePlane(4000, 3000, 5);
  runOnCopy(state, large(), [&](matrix& p) { p.matchLevels(other, 5, 2.5f); });
}
BENCHMARK(MatchLevels)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1000 x 1000 YCbCr layer made of the test plane in all three planes.
layer smallLayer() {
  layer L(1000, 1000, kSpaceYcbcr | 7);
  for (int c = 0; c < 3; c++) L.planes[c] = small();
  return L;
}

// Jensen edge enhancement, window 5, one pass over the whole layer.
void JensenPass(benchmark::State& state) {
  const layer source = smallLayer();
  layer work = source;
  for (auto _ : state) {
    state.PauseTiming();
    work = source;
    state.ResumeTiming();
    work.jensenPass(0.45f, 0.02f, 5, 5, 1, false, nullptr, false, false);
    benchmark::DoNotOptimize(work.planes[0].x);
  }
  state.SetItemsProcessed(state.iterations() * 1000000LL);
}
BENCHMARK(JensenPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// AutoColor from three small marks with 5 sweeps each; the distance files go to /tmp.
void AutoColor(benchmark::State& state) {
  programFolder = "/tmp/";
  layer source = smallLayer();
  source.clearMask();
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) source.mask.set(100 + 350 * k + x, 200 + 250 * k + y, true);
  layer work;
  for (auto _ : state) {
    state.PauseTiming();
    work = source;
    state.ResumeTiming();
    work.autoColor(work, 5, 2, 0, 1);
    benchmark::DoNotOptimize(work.planes[1].x);
  }
  state.SetItemsProcessed(state.iterations() * 1000000LL);
}
BENCHMARK(AutoColor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
