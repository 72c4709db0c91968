// How soon the filters whose rows cost most answer the user: the time from the start of a run to
// its first progress step (the first look at Ctrl+Break), and the time from a Ctrl+Break at a set
// moment (a cancel test that turns true then) to the end of the run. The filters run on an RGB
// layer with all threads and the SIMD forms, as the commands run them; the run's own time is not the point, so each
// run is cut short by its Ctrl+Break.
//
// Reported per benchmark: first_step_ms (mean over the runs) and, as the benchmark's time,
// the time from the Ctrl+Break to the end (manual time). A run that ends before the Ctrl+Break
// reports 0 there and counts in ended_early.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <random>

#include "image/layer.h"
#include "numeric/progress.h"
#include "numeric/simd.h"

namespace {

using Clock = std::chrono::steady_clock;

// Smooth blocks with noise, values 0 to 255, as a photo's neighbourhoods differ.
layer synthetic(int width, int height) {
  layer a(width, height, kSpaceRgb | 7);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(-6, 6);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) a.planes[c].z[y][x] = 100 + 40 * ((x / 37 + y / 23 + c) % 3) + noise(random);
  return a;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs `run` on copies of a width x height layer; Ctrl+Break `cancelMs` after each start.
void timeAnswers(benchmark::State& state, int width, int height, double cancelMs, const std::function<void(layer&)>& run) {
  const layer source = synthetic(width, height);
  useSimd = ProcessorHasSse2();  // the program's default
  double firstSteps = 0;
  int early = 0;
  for (auto _ : state) {
    layer L(source);
    Clock::time_point start, first;
    bool seen = false;
    SetCancelTest([&] {
      const auto now = Clock::now();
      if (!seen) {
        seen = true;
        first = now;
      }
      return ms(now - start) >= cancelMs;
    });
    StartProgress(1e9f);
    start = Clock::now();
    try {
      run(L);
    } catch (bool) {
    }
    const auto end = Clock::now();
    SetCancelTest({});
    firstSteps += seen ? ms(first - start) : ms(end - start);
    const double afterBreak = ms(end - start) - cancelMs;
    if (afterBreak < 0) early++;
    state.SetIterationTime(std::max(0.0, afterBreak) / 1000);
    benchmark::DoNotOptimize(L.planes[0].x);
  }
  state.counters["first_step_ms"] = benchmark::Counter(firstSteps / static_cast<double>(state.iterations()));
  state.counters["ended_early"] = early;
}

constexpr double kCancelMs = 300;

// Bilateral mean, Gaussian range weight, spread 2.5, 3 iterations, window given.
void BilateralAnswers(benchmark::State& state) {
  const int window = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1)),
            height = static_cast<int>(state.range(2));
  timeAnswers(state, width, height, kCancelMs,
              [&](layer& L) { L.bilateralFilter(2.5f, 3, window, 3, nullptr, false, false); });
}
BENCHMARK(BilateralAnswers)
    ->ArgNames({"window", "w", "h"})
    ->Args({21, 400, 250})
    ->Args({101, 400, 250})
    ->Args({201, 400, 250})
    ->Args({21, 4000, 3000})
    ->Args({101, 2000, 1500})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Bilateral median (the weighted median of the window), window given.
void BilateralMedianAnswers(benchmark::State& state) {
  const int window = static_cast<int>(state.range(0));
  timeAnswers(state, 400, 250, kCancelMs, [&](layer& L) { L.bilateralFilter(2.5f, 1, window, 3, nullptr, false, true); });
}
BENCHMARK(BilateralMedianAnswers)->ArgName("window")->Arg(21)->Arg(61)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Non-local means, 5 x 5 patches, search window 2b + 1.
void NlMeansAnswers(benchmark::State& state) {
  const int b = static_cast<int>(state.range(0));
  timeAnswers(state, 1000, 700, kCancelMs, [&](layer& L) { L.nlMeans(nullptr, 8, b, 2, false, 0, true, false, false); });
}
BENCHMARK(NlMeansAnswers)->ArgName("b")->Arg(20)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The disc median of radius r, and the Gaussian-weighted median of sigma s (window 6s + 1).
void MedianAnswers(benchmark::State& state) {
  const bool gaussian = state.range(0) != 0;
  const float param = static_cast<float>(state.range(1));
  timeAnswers(state, 2000, 1500, kCancelMs, [&](layer& L) { L.medianFilter(1, param, false, nullptr, false, gaussian); });
}
BENCHMARK(MedianAnswers)
    ->ArgNames({"gaussian", "param"})
    ->Args({0, 50})
    ->Args({1, 8})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
