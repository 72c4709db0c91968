// Lanczos-3 resizing of a 3-plane 6000 x 4000 layer (layer::resizeLanczos, kernel expansion on)
// in megapixels of output per second, and the peak resident memory of the in-memory and the
// scratch-file paths.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/scratch_folder.h"
#include "image/layer.h"
#include "numeric/programfiles.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

layer makeLayer(int w, int h) {
  layer a(w, h, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < a.count; i++) a.planes[c].x[i] = static_cast<float>((i * (c + 3)) % 251);
  return a;
}

// A field of /proc/self/status in bytes (VmRSS, VmHWM).
double statusBytes(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atof(line + n + 1);
  std::fclose(f);
  return kb * 1024;
}

// Restarts the kernel's peak-resident count at the present resident size.
void resetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

void BM_LanczosResize(benchmark::State& state) {
  const double scale = state.range(0) / 100.0;
  layer source = makeLayer(kWidth, kHeight);
  layer L;
  for (auto _ : state) {
    state.PauseTiming();
    L = source;
    state.ResumeTiming();
    L.resizeLanczos(3, scale, scale, 0, 0, false, false, true, false);
    benchmark::ClobberMemory();
  }
  double pixels = static_cast<double>(L.count) * 3;
  state.counters["MP/s"] = benchmark::Counter(pixels * 1e-6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LanczosResize)->Arg(25)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory of one resize above what the process holds besides the layer. With
// scratch files it should come to about the largest of the old layer, the new layer and one old
// plane + its row-pass temporary + one new plane ("plane_set_MB"; the largest of the three for
// the 4 x 0.25 resize); in memory the old planes not yet done stay beside the new ones.
void BM_ResizePeakMemory(benchmark::State& state) {
  static ScratchFolder folder;
  const double sx = state.range(0) / 100.0, sy = state.range(1) / 100.0;
  const bool scratch = state.range(2) != 0;
  const double mb = 1.0 / (1 << 20);
  const double plane = 4.0 * kWidth * kHeight;
  const int w = static_cast<int>(kWidth * sx + 0.5), h = static_cast<int>(kHeight * sy + 0.5);
  const double newPlane = 4.0 * w * h, temp = 4.0 * w * kHeight;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    layer L = makeLayer(kWidth, kHeight);
    const double base = statusBytes("VmRSS") - 3 * plane;
    resetPeak();
    state.ResumeTiming();
    L.resizeLanczos(3, sx, sy, 0, 0, scratch, false, true, false);
    state.PauseTiming();
    peak = statusBytes("VmHWM") - base;
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak * mb;
  state.counters["layer_in_MB"] = 3 * plane * mb;
  state.counters["layer_out_MB"] = 3 * newPlane * mb;
  state.counters["plane_set_MB"] = (plane + temp + newPlane) * mb;
}
BENCHMARK(BM_ResizePeakMemory)
    ->Args({50, 50, 0})
    ->Args({50, 50, 1})
    ->Args({200, 200, 0})
    ->Args({200, 200, 1})
    ->Args({400, 25, 0})
    ->Args({400, 25, 1})
    ->ArgNames({"sx%", "sy%", "scratch"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
