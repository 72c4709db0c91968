// The enlargement nets: enlargement of a 3-plane 500 x 500 layer by nets of three shapes (single
// and averaged over the 8 orientations, SIMD switch off and on), in megapixels of output per
// second; the 2x enlargement of a 3-plane 1000 x 1000 layer by the shipped Box2X.net; and one
// training pass over the set made from a 500 x 500 image, in samples per second.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string>

#include "bench/scratch_folder.h"
#include "image/layer.h"
#include "numeric/random.h"
#include "numeric/simd.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"

namespace {

constexpr int kSize = 500;

float picture(int c, int x, int y) {
  return static_cast<float>(128 + 60 * std::sin(x * 0.05 + c) * std::cos(y * 0.07) +
                            50 * std::tanh((x - 0.7 * y - 100) / 3.0));
}

layer makeLayer() {
  layer a(kSize, kSize, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < kSize; y++)
      for (int x = 0; x < kSize; x++) a.planes[c].z[y][x] = picture(c, x, y);
  return a;
}

// Nets of the shapes 8 x 4, 24 x 4 and 48 x 16 with one or two hidden layers.
neuralnet makeNet(int shape) {
  std::array<int, 16> sizes{};
  int nin = 8;
  if (shape == 0) sizes[0] = 16, sizes[1] = 4;
  if (shape == 1) nin = 24, sizes[0] = 32, sizes[1] = 4;
  if (shape == 2) nin = 48, sizes[0] = 32, sizes[1] = 32, sizes[2] = 16;
  SeedRandom();
  neuralnet net;
  net.create(nin, sizes.data(), 2, 0, 0.2f);
  net.setActivation(12, net.layerCount - 1);
  return net;
}

// Arguments: the shape (0 8x4, 1 24x4, 2 48x16), averaged, and the SIMD switch.
void BM_NetEnlarge(benchmark::State& state) {
  const neuralnet net = makeNet(static_cast<int>(state.range(0)));
  const bool averaged = state.range(1) != 0;
  useSimd = state.range(2) != 0 && ProcessorHasSse2();
  const layer source = makeLayer();
  layer L;
  for (auto _ : state) {
    state.PauseTiming();
    L = source;
    state.ResumeTiming();
    if (averaged)
      L.enlargeByNetAveraged(net);
    else
      L.enlargeByNet(net);
    benchmark::ClobberMemory();
  }
  useSimd = ProcessorHasSse2();
  const double output = 3.0 * L.count * 1e-6 * static_cast<double>(state.iterations());
  state.counters["MP/s"] = benchmark::Counter(output, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NetEnlarge)
    ->ArgNames({"shape", "averaged", "simd"})
    ->Args({0, 0, 1})
    ->Args({1, 0, 0})
    ->Args({1, 0, 1})
    ->Args({2, 0, 1})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The shipped Box2X.net enlarging a 3-plane 1000 x 1000 layer to 2000 x 2000 on one thread.
// Argument: 0 every plane once, 1 every plane averaged over the 8 orientations, 2 the luminance
// path (the command's default).
void BM_ShippedNet2x(benchmark::State& state) {
  neuralnet net;
  net.readNet(std::string(VIQ_SHIPPED_NETS) + "/Box2X.net", true);
  layer source(1000, 1000, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < 1000; y++)
      for (int x = 0; x < 1000; x++) source.planes[c].z[y][x] = picture(c, x, y);
  const int mode = static_cast<int>(state.range(0));
  layer L;
  for (auto _ : state) {
    state.PauseTiming();
    L = source;
    state.ResumeTiming();
    if (mode == 0) L.enlargeByNet(net);
    if (mode == 1) L.enlargeByNetAveraged(net);
    if (mode == 2) L.enlargeLumaByNet(net, false);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ShippedNet2x)->ArgNames({"mode"})->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass of training a 24 x 4 net (one hidden layer of 32) over the set of a 500 x 500 image
// (476,288 samples), L2 cost, forward order; argument: momentum on or off.
void BM_TrainEpoch(benchmark::State& state) {
  ScratchFolder folder;
  matrix plane(kSize, kSize);
  for (int y = 0; y < kSize; y++)
    for (int x = 0; x < kSize; x++) plane.z[y][x] = picture(0, x, y);
  trainingset set;
  set.createFromImage(plane, 24, 4, 1);
  neuralnet net = makeNet(1);
  const float momentum = state.range(0) != 0 ? 0.5f : 0.0f;
  std::string text;
  for (auto _ : state) {
    net.train(set, 1, 0.001f, 0.001f, nullptr, text, 0, 0, 0, momentum);
    benchmark::DoNotOptimize(net.error);
  }
  state.counters["samples/s"] = benchmark::Counter(
      static_cast<double>(set.N) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrainEpoch)
    ->ArgNames({"momentum"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Making that training set from the image.
void BM_TrainingSetFromImage(benchmark::State& state) {
  matrix source(kSize, kSize);
  for (int y = 0; y < kSize; y++)
    for (int x = 0; x < kSize; x++) source.z[y][x] = picture(0, x, y);
  trainingset set;
  for (auto _ : state) {
    matrix plane = source;
    set.createFromImage(plane, 24, 4, 1);
    benchmark::DoNotOptimize(set.N);
  }
  state.counters["samples/s"] = benchmark::Counter(
      static_cast<double>(set.N) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrainingSetFromImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
