// Contourlet noise reduction of a 3-plane 2000 x 2000 layer, as Noise Reduction by Contourlets
// runs it on every plane: the decomposition, the sorted local energies (half-window 100), the
// shrinkage and the collapse; and the part that the slider window repeats (shrinkage and
// collapse of a kept decomposition). Profiles: three levels of one band each (the default
// profile), and three levels of 4, 4 and 2 directional bands. items_per_second counts the
// layer's pixels (the three planes of one pixel count once).

#include <benchmark/benchmark.h>

#include <random>

#include "image/layer.h"
#include "numeric/containers.h"
#include "numeric/simd.h"

namespace {

constexpr int kSide = 2000;

const layer& source() {
  static const layer L = [] {
    layer a(kSide, kSide, kSpaceRgb | 7);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0, 8);
    for (int c = 0; c < 3; c++)
      for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++)
          a.planes[c].z[y][x] = 128 + 60 * ((x / 97 + y / 61 + c) % 2) + noise(random);
    return a;
  }();
  return L;
}

const int kOneBand[3] = {1, 1, 1};
const int kDirectional[3] = {4, 4, 2};
const int* profileBands(int which) { return which == 0 ? kOneBand : kDirectional; }

// The band noise of every level and band (at most 4 bands on 3 levels): 8.
matrix noiseTable() {
  matrix s(4, 3);
  s.fill(8);
  return s;
}

const float kMultipliers[5] = {1, 1, 1, 1, 1};
const float kGains[5] = {0, 0, 0, 0, 0};

void setSimd(benchmark::State& state) { useSimd = state.range(1) != 0 && ProcessorHasSse2(); }

void ContourletReduction(benchmark::State& state) {
  const bool previous = useSimd;
  setSimd(state);
  const int* bands = profileBands(static_cast<int>(state.range(0)));
  const matrix noise = noiseTable();
  layer work(source());
  for (auto _ : state) {
    for (int c = 0; c < 3; c++) {
      matrixarray2 set, energy;
      set.decompose(work.planes[c], 3, bands, true, 0);
      energy.computeLocalEnergy(set, 100);
      set.shrinkBands(energy, noise, kMultipliers, kGains);
      work.planes[c].collapseContourlet(set, 0);
    }
    benchmark::DoNotOptimize(work.planes[0].x);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSide) * kSide);
  useSimd = previous;
}

void ShrinkAndCollapse(benchmark::State& state) {
  const bool previous = useSimd;
  setSimd(state);
  const int* bands = profileBands(static_cast<int>(state.range(0)));
  const matrix noise = noiseTable();
  matrixarray2 sets[3], energies[3];
  for (int c = 0; c < 3; c++) {
    sets[c].decompose(source().planes[c], 3, bands, true, 0);
    energies[c].computeLocalEnergy(sets[c], 100);
  }
  layer work(source());
  for (auto _ : state) {
    for (int c = 0; c < 3; c++) {
      state.PauseTiming();
      matrixarray2 set(sets[c]);
      state.ResumeTiming();
      set.shrinkBands(energies[c], noise, kMultipliers, kGains);
      work.planes[c].collapseContourlet(set, 0);
    }
    benchmark::DoNotOptimize(work.planes[0].x);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSide) * kSide);
  useSimd = previous;
}

}  // namespace

BENCHMARK(ContourletReduction)->ArgNames({"profile", "simd"})->Args({0, 1})->Args({1, 1})->Args({1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ShrinkAndCollapse)->ArgNames({"profile", "simd"})->Args({0, 1})->Args({1, 1})->Args({1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
