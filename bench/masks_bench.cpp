// Bit-mask passes, the sorts and the robust statistics on image-sized inputs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/sort.h"

namespace {

// Times mask operations on 12-million-pixel bitmasks, then sorting and robust statistics on about
// a million floats. Inputs are built before the timed loop, with fixed seeds where they are
// random, so runs can be compared. Where an operation would spoil its input, a copy is restored
// inside the loop, and the reported time includes it.
constexpr int kWidth = 4000, kHeight = 3000;

bitmask speckled(double density) {
  std::mt19937 rng(1);
  std::bernoulli_distribution on(density);
  bitmask m;
  m.dim(kWidth, kHeight);
  // Needed before the loop below, which writes only the pixels drawn as true and skips the others.
  m.clearAll();
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++)
      if (on(rng)) m.set(x, y, true);
  return m;
}

void BM_MaskGrow(benchmark::State& state) {
  bitmask source = speckled(0.01);
  for (auto _ : state) {
    bitmask m(source);
    m.grow(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(m.bits);
  }
}
BENCHMARK(BM_MaskGrow)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_MaskOutline(benchmark::State& state) {
  bitmask source = speckled(0.5);
  for (auto _ : state) {
    bitmask m(source);
    m.outline();
    benchmark::DoNotOptimize(m.bits);
  }
}
BENCHMARK(BM_MaskOutline)->Unit(benchmark::kMillisecond);

void BM_MaskRemoveSmallSpots(benchmark::State& state) {
  bitmask source = speckled(0.5);
  for (auto _ : state) {
    bitmask m(source);
    m.removeSmallSpots(3);
    benchmark::DoNotOptimize(m.bits);
  }
}
BENCHMARK(BM_MaskRemoveSmallSpots)->Unit(benchmark::kMillisecond);

void BM_MaskFloodFill(benchmark::State& state) {
  bitmask source;
  source.dim(kWidth, kHeight);
  source.clearAll();
  for (auto _ : state) {
    bitmask m(source);
    // The mask is entirely clear, so no set pixel bounds the fill from its start at (2000, 1500).
    m.floodFill(kWidth / 2, kHeight / 2, true);
    benchmark::DoNotOptimize(m.bits);
  }
}
BENCHMARK(BM_MaskFloodFill)->Unit(benchmark::kMillisecond);

void BM_MaskFlipAndRoll(benchmark::State& state) {
  bitmask m = speckled(0.5);
  for (auto _ : state) {
    // Runs in place without a fresh copy, so every iteration starts from the mask the previous one
    // left.
    m.flipHorizontal().rollRight(77).rollDown(33);
    benchmark::DoNotOptimize(m.bits);
  }
}
BENCHMARK(BM_MaskFlipAndRoll)->Unit(benchmark::kMillisecond);

std::vector<float> randomValues(int n) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<float> v(static_cast<std::size_t>(n));
  for (float& x : v) x = u(rng);
  return v;
}

void BM_SortFloats(benchmark::State& state) {
  std::vector<float> source = randomValues(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Sorting happens in place, so without this copy every iteration after the first would time
    // already sorted data.
    std::vector<float> v = source;
    SortFloats(v.data(), static_cast<int>(v.size()));
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_SortFloats)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Takes the same seed and length as BM_SortFloats, so both sort identical values and their times
// compare directly.
void BM_StdSortForComparison(benchmark::State& state) {
  std::vector<float> source = randomValues(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<float> v = source;
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_StdSortForComparison)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_SortIndexByFloat(benchmark::State& state) {
  std::vector<float> keys = randomValues(static_cast<int>(state.range(0)));
  std::vector<int> idx(keys.size());
  for (auto _ : state) {
    SortIndexByFloat(idx.data(), keys.data(), static_cast<int>(keys.size()));
    benchmark::DoNotOptimize(idx.data());
  }
}
BENCHMARK(BM_SortIndexByFloat)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_MedianAndShortestHalfMode(benchmark::State& state) {
  std::vector<float> source = randomValues(1 << 20);
  matrix a(1 << 10, 1 << 10);
  for (auto _ : state) {
    // The matrix holds 1024 x 1024 = 1,048,576 values, exactly the length of source, so the copy
    // fills it completely.
    std::copy(source.begin(), source.end(), a.x);
    // Argument 0 selects the median and 1 the shortest-half mode.
    benchmark::DoNotOptimize(state.range(0) ? a.shortestHalfMode() : a.median());
  }
}
BENCHMARK(BM_MedianAndShortestHalfMode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
