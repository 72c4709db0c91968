// The Gaussian blur (sigma 2 and 20) and the 5 x 5 disc median (radius 2: 21 cells) on a
// 3-plane 4000 x 3000 RGB layer, through the layer filters as the commands call them.
// items_per_second counts the layer's pixels (all three planes of one pixel count once), so
// the figure reads as megapixels per second of the whole layer.
// Photo*: the median of radius 5 and the Gaussian blur of sigma 8 on a 2048 x 1536 crop of a
// photograph (Debian's mate-backgrounds; a synthetic layer when it is missing), on one thread
// (threads:1) and on the default team (threads:0).

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "image/imagefiles.h"
#include "image/layer.h"
#include "numeric/parallel.h"
#include "numeric/simd.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Smooth content with noise, values 0 to 255.
layer synthetic(int width, int height, unsigned seed) {
  layer a(width, height, kSpaceRgb | 7);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-20, 20);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) a.planes[c].z[y][x] = 128 + 60 * ((x / 97 + y / 61 + c) % 2) + noise(random);
  return a;
}

// The source layer, made once.
const layer& source() {
  static const layer L = synthetic(kWidth, kHeight, 3);
  return L;
}

// run on a fresh copy of the layer each time; items are the layer's pixels.
template <class Run>
void timeOnCopies(benchmark::State& state, const layer& original, Run run) {
  layer work(original);
  for (auto _ : state) {
    state.PauseTiming();
    work = original;
    state.ResumeTiming();
    run(work);
    benchmark::DoNotOptimize(work.planes[0].x);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(original.width) * original.height);
}

// The SIMD switch as the program sets it on this processor, or off (simd:0).
template <class Run>
void runOnCopy(benchmark::State& state, bool simd, Run run) {
  const bool previous = useSimd;
  useSimd = simd && ProcessorHasSse2();
  timeOnCopies(state, source(), run);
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

constexpr int kPhotoWidth = 2048, kPhotoHeight = 1536;

// The centre 2048 x 1536 of the 2560 x 1920 photo Wood.jpg, values 0 to 255.
const layer& photo() {
  static const layer L = [] {
    layer a(kPhotoWidth, kPhotoHeight, kSpaceRgb | 7);
    const std::string path = "/usr/share/backgrounds/mate/nature/Wood.jpg";
    imagefileinfo info;
    if (!ReadJpegInfo(path, &info) && info.width >= kPhotoWidth && info.height >= kPhotoHeight) {
      const int stride = (3 * info.width + 3) / 4 * 4;
      std::vector<std::uint8_t> block(static_cast<std::size_t>(stride) * info.height);
      // The block is bottom-up: its top row is the last one in memory.
      std::uint8_t* top = block.data() + static_cast<std::size_t>(stride) * (info.height - 1);
      if (!ReadJpegBitmap(path, top, info.width, info.height)) {
        const int x0 = (info.width - kPhotoWidth) / 2, y0 = (info.height - kPhotoHeight) / 2;
        for (int y = 0; y < kPhotoHeight; y++) {
          const std::uint8_t* row = top - static_cast<std::ptrdiff_t>(stride) * (y0 + y) + 3 * x0;
          for (int x = 0; x < kPhotoWidth; x++)
            for (int c = 0; c < 3; c++) a.planes[c].z[kPhotoHeight - 1 - y][x] = row[3 * x + 2 - c];
        }
        return a;
      }
    }
    return synthetic(kPhotoWidth, kPhotoHeight, 5);
  }();
  return L;
}

// On one thread (threads:1) or the default team (threads:0).
template <class Run>
void runOnPhoto(benchmark::State& state, Run run) {
  SetParallelThreads(static_cast<int>(state.range(0)));
  timeOnCopies(state, photo(), run);
  SetParallelThreads(0);
}

void PhotoMedianRadius5(benchmark::State& state) {
  runOnPhoto(state, [](layer& L) { L.medianFilter(1, 5, false, nullptr, false, false); });
}
BENCHMARK(PhotoMedianRadius5)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void PhotoGaussianSigma8(benchmark::State& state) {
  runOnPhoto(state, [](layer& L) { L.gaussianBlur(8, 8, nullptr, false); });
}
BENCHMARK(PhotoGaussianSigma8)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
