// IFS models of an RGB image: encoding with the default coding parameters of the settings
// (layer::saveIfs) at 192, 384 and 512 pixels square on one thread and on all (the search cost
// grows with the square of the pixels: every range block searches a fixed fraction of a pool
// that grows with the image), and decoding a 512 x 512 model at scales 1 and 2
// (layer::openIfs, 10 iterations, the luma by the median in its last two), in megapixels of
// the image per second (output megapixels for the decode).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "bench/scratch_folder.h"
#include "image/colorspace.h"
#include "image/layer.h"
#include "numeric/parallel.h"
#include "resize/ifs.h"

namespace {

constexpr int kSize = 512;

// Y 5, 1 correction; no luma error channel; Cb and Cr 3: the defaults of the settings record.
const ifscoding kDefaults[4] = {{5, 1, 2, 0.125f, 0.01f, 2.0f},
                                {0, 0, 2, 0.125f, 0.01f, 1.3f},
                                {3, 0, 2, 0.03125f, 0.04f, 1.3f},
                                {3, 0, 2, 0.03125f, 0.04f, 1.3f}};

// Smooth shapes with edges and some fine texture, like a photograph.
layer makeImage(int size = kSize) {
  layer a(size, size, kSpaceRgb | 7);
  std::uint32_t s = 12345;
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      s = s * 1664525u + 1013904223u;
      const double noise = (s >> 24) / 64.0;
      const double disc = (x - 200) * (x - 200) + (y - 300) * (y - 300) < 120 * 120 ? 60 : 0;
      const double wave = 50 * std::sin(x * 0.03) * std::cos(y * 0.02);
      const int i = x + y * size;
      a.planes[0].x[i] = static_cast<float>(110 + wave + disc + noise);
      a.planes[1].x[i] = static_cast<float>(90 + 0.6 * wave + 0.2 * disc + noise);
      a.planes[2].x[i] = static_cast<float>(70 - 0.4 * wave + disc + noise);
    }
  return a;
}

// The model file and the scratch files go to a folder of their own for the life of the program.
ScratchFolder& folder() {
  static ScratchFolder f;
  return f;
}

const std::string& modelFile() {
  static const std::string name = [] {
    std::string path = folder().path + "bench.IFS";
    layer image = makeImage();
    image.saveIfs(path, kDefaults, 0);
    return path;
  }();
  return name;
}

// Arguments: side of the image, threads (0: all).
void BM_IfsEncode(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::string path = folder().path + "encode.IFS";
  const layer image = makeImage(size);
  SetParallelThreads(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    layer work = image;
    work.saveIfs(path, kDefaults, 0);
  }
  SetParallelThreads(0);
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(size) * size * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IfsEncode)
    ->ArgsProduct({{192, 384, 512}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_IfsDecode(benchmark::State& state) {
  const int K = static_cast<int>(state.range(0));
  const std::string& path = modelFile();
  for (auto _ : state) {
    layer out;
    out.openIfs(path, K, 10, 1, 0, 0, 0, false);
    benchmark::DoNotOptimize(out.planes[0].x);
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kSize) * kSize * K * K * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IfsDecode)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
