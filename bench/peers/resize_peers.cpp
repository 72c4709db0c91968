// Resizing of a 3-plane 6000 x 4000 float layer (in memory, kernel expansion on) beside libvips'
// vips_resize on the same pixels held in memory as a 3-band float image, its output written to
// memory. Each comparison runs on all processor threads on both sides, then on one thread each.
//
// What the two sides compute:
// - 2x: libvips has no Lanczos-3 enlarger: vips_resize enlarges with its bicubic interpolator
//   (Catmull-Rom, 4 x 4 taps) whatever kernel it is given. The like-for-like row is our Keys
//   cubic with a = -0.5 (the same curve, separable); the Lanczos-3 row (6 taps a direction) is
//   labelled as against the bicubic. libvips places its 2x samples a quarter of an input pixel
//   from ours (its output 2k + 1 falls on input k, ours on k + 1/4).
// - 0.5x and 0.25x: vips_resize with the lanczos3 kernel and gap 0 is one Lanczos-3 reduction,
//   the kernel widened by the factor, as ours. With its default gap (2) it box-shrinks by 2 at
//   0.25x before the Lanczos-3 reduction of the rest (a 13-tap mask instead of 25): less work
//   and another result; that row is labelled. At 0.5x the default gap does the same as gap 0.
// Below the table, the mean absolute difference between the two sides' outputs of each row.
//
// Usage: resize_peers [repetitions]

#include <vips/vips.h>

#include <cmath>
#include <cstdio>
#include <vector>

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

// One vips_resize of the pixels; a gap below 0 keeps libvips' default. Returns the output's
// interleaved samples when `keep` is given.
void vipsResize(const std::vector<float>& pixels, double scale, VipsKernel kernel, double gap,
                std::vector<float>* keep = nullptr) {
  VipsImage* in =
      vips_image_new_from_memory(pixels.data(), pixels.size() * sizeof(float), kWidth, kHeight, 3, VIPS_FORMAT_FLOAT);
  VipsImage* out = nullptr;
  const int failed = gap < 0 ? vips_resize(in, &out, scale, "kernel", kernel, nullptr)
                             : vips_resize(in, &out, scale, "kernel", kernel, "gap", gap, nullptr);
  if (failed) vips_error_exit("resize");
  size_t size = 0;
  void* mem = vips_image_write_to_memory(out, &size);
  if (!mem) vips_error_exit("write");
  if (keep) keep->assign(static_cast<const float*>(mem), static_cast<const float*>(mem) + size / sizeof(float));
  g_free(mem);
  g_object_unref(out);
  g_object_unref(in);
}

struct Comparison {
  const char* ours;  // what our side computes
  const char* peer;  // what libvips computes
  double scale;
  bool cubic;  // ours: Keys cubic a = -0.5, else Lanczos-3
  VipsKernel kernel;
  double gap;      // below 0: libvips' default
  bool oneThread;  // also the one-thread row
};

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) vips_error_exit("init");
  vips_cache_set_max(0);
  useSimd = ProcessorHasSse2();  // the program's Use SIMD setting, on
  const int reps = peers::repetitions(argc, argv, 3);
  const layer source = makeLayer();
  std::vector<float> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int i = 0; i < source.count; i++)
    for (int c = 0; c < 3; c++) pixels[static_cast<size_t>(i) * 3 + c] = source.planes[c].x[i];

  const Comparison comparisons[] = {
      {"Lanczos-3", "vips_resize bicubic (no Lanczos-3 enlarger)", 2, false, VIPS_KERNEL_LANCZOS3, -1, true},
      {"Keys cubic a -0.5", "vips_resize bicubic", 2, true, VIPS_KERNEL_CUBIC, -1, true},
      {"Lanczos-3", "vips_resize lanczos3 gap 0", 0.5, false, VIPS_KERNEL_LANCZOS3, 0, true},
      {"Lanczos-3", "vips_resize lanczos3 gap 0", 0.25, false, VIPS_KERNEL_LANCZOS3, 0, true},
      {"Lanczos-3", "vips_resize lanczos3 default gap (box-shrinks by 2 first)", 0.25, false, VIPS_KERNEL_LANCZOS3, -1,
       false},
  };

  const int all = ParallelThreads();
  layer L;
  auto resize = [&L](const Comparison& c) {
    if (c.cubic)
      L.resizeBicubic(-0.5f, c.scale, c.scale, 0, 0, false, true, false);
    else
      L.resizeLanczos(3, c.scale, c.scale, 0, 0, false, false, true, false);
  };
  char title[160];
  std::snprintf(title, sizeof title, "Resizing a 3-plane %d x %d float layer, ours beside libvips (%d repetitions; all = %d threads)",
                kWidth, kHeight, reps, all);
  peers::printHeader(title);
  char row[200];
  for (const Comparison& c : comparisons)
    for (int threads : {all, 1}) {
      if (threads == 1 && !c.oneThread) continue;
      std::snprintf(row, sizeof row, "%gx, ours %s vs %s, %s", c.scale, c.ours, c.peer, threads == 1 ? "1 thread each" : "all threads each");
      peers::compare(row,
                     {[&L, &source, threads] {
                        SetParallelThreads(threads);
                        L = source;
                      },
                      [&] { resize(c); }},
                     {[threads] { vips_concurrency_set(threads); }, [&] { vipsResize(pixels, c.scale, c.kernel, c.gap); }},
                     reps);
    }

  // How far the two sides' results lie apart (all threads; the same bits on one).
  std::printf("\nMean absolute difference ours - libvips, samples 0..250:\n");
  std::vector<float> theirs;
  for (const Comparison& c : comparisons) {
    SetParallelThreads(all);
    L = source;
    resize(c);
    vips_concurrency_set(all);
    vipsResize(pixels, c.scale, c.kernel, c.gap, &theirs);
    if (theirs.size() != static_cast<size_t>(L.count) * 3) {
      std::printf("- %gx, ours %s vs %s: sizes differ\n", c.scale, c.ours, c.peer);
      continue;
    }
    double sum = 0;
    for (int i = 0; i < L.count; i++)
      for (int p = 0; p < 3; p++) sum += std::fabs(L.planes[p].x[i] - theirs[static_cast<size_t>(i) * 3 + p]);
    std::printf("- %gx, ours %s vs %s: %.3f\n", c.scale, c.ours, c.peer, sum / (3.0 * L.count));
  }
  SetParallelThreads(0);
  vips_shutdown();
  return 0;
}
