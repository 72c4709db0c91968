// Lanczos-3 resizing of a 3-plane 6000 x 4000 float layer (layer::resizeLanczos, kernel expansion
// on, in memory) beside libvips' vips_resize with the lanczos3 kernel on the same pixels held
// in memory as a 3-band float image, its output written to memory. libvips runs on one thread
// and on eight; ours on the threads ParallelFor is given (all processors, and one).
//
// Usage: resize_peers [repetitions] [one]   (one: also ours on one thread vs libvips on one)

#include <vips/vips.h>

#include <cstdio>
#include <string>

#include "bench/peers/peer_timing.h"
#include "image/layer.h"
#include "numeric/parallel.h"
#include "numeric/simd.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

layer makeLayer() {
  layer a(kWidth, kHeight, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < a.count; i++) a.planes[c].x[i] = static_cast<float>((i * (c + 3)) % 251);
  return a;
}

peers::Side vipsSide(const std::vector<float>& pixels, double scale, int threads) {
  return {[threads] { vips_concurrency_set(threads); },
          [&pixels, scale] {
            VipsImage* in = vips_image_new_from_memory(pixels.data(), pixels.size() * sizeof(float), kWidth,
                                                       kHeight, 3, VIPS_FORMAT_FLOAT);
            VipsImage* out = nullptr;
            if (vips_resize(in, &out, scale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr)) vips_error_exit("resize");
            size_t size = 0;
            void* mem = vips_image_write_to_memory(out, &size);
            if (!mem) vips_error_exit("write");
            g_free(mem);
            g_object_unref(out);
            g_object_unref(in);
          }};
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) vips_error_exit("init");
  vips_cache_set_max(0);
  useSimd = ProcessorHasSse2();  // the program's Use SIMD setting, on
  const int reps = peers::repetitions(argc, argv, 3);
  const bool oneThread = argc > 2 && std::string(argv[2]) == "one";
  const layer source = makeLayer();
  std::vector<float> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int i = 0; i < source.count; i++)
    for (int c = 0; c < 3; c++) pixels[static_cast<size_t>(i) * 3 + c] = source.planes[c].x[i];

  const int all = ParallelThreads();
  layer L;
  auto ours = [&](double scale, int threads) {
    return peers::Side{[&L, &source, threads] {
                         SetParallelThreads(threads);
                         L = source;
                       },
                       [&L, scale] { L.resizeLanczos(3, scale, scale, 0, 0, false, false, true, false); }};
  };
  char title[160];
  std::snprintf(title, sizeof title, "Lanczos-3 resize of a 3-plane %d x %d float layer (%d repetitions; ours: %d threads)",
                kWidth, kHeight, reps, all);
  peers::printHeader(title);
  char row[160];
  for (double scale : {2.0, 0.5, 0.25}) {
    std::snprintf(row, sizeof row, "%gx, ours %d threads vs libvips 1 thread", scale, all);
    peers::compare(row, ours(scale, all), vipsSide(pixels, scale, 1), reps);
    std::snprintf(row, sizeof row, "%gx, ours %d threads vs libvips 8 threads", scale, all);
    peers::compare(row, ours(scale, all), vipsSide(pixels, scale, 8), reps);
    if (oneThread) {
      std::snprintf(row, sizeof row, "%gx, ours 1 thread vs libvips 1 thread", scale);
      peers::compare(row, ours(scale, 1), vipsSide(pixels, scale, 1), reps);
    }
  }
  SetParallelThreads(0);
  vips_shutdown();
  return 0;
}
