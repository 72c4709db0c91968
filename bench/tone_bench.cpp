// Tone and edge-aware filters on one 1000 x 1000 plane (NL means, isophote smoothing) or a
// 4000 x 3000 plane (equalisation, levels match). items_per_second counts the plane's pixels,
// so the figure reads as megapixels per second.

#include <benchmark/benchmark.h>

#include <random>

#include "filters/nlmeans.h"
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

}  // namespace
