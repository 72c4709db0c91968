// Separable Lanczos-3 resizing of a 3-plane 4000 x 3000 layer and a similarity warp, in
// megapixels of output per second.

#include <benchmark/benchmark.h>

#include <cmath>

#include "image/layer.h"
#include "numeric/warp.h"

namespace {

// Sample i of plane c is i * (c + 3) mod 251, so values run from 0 to 250 and i = 100 gives 49,
// 149 and 249 in the three planes. The largest product, about 12 million * 5, still fits an int.
layer makeLayer(int w, int h) {
  layer a(w, h, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < a.count; i++) a.planes[c].x[i] = static_cast<float>((i * (c + 3)) % 251);
  return a;
}

void BM_LanczosResizeLayer(benchmark::State& state) {
  // The benchmark argument is a percentage: 50 halves each side, 200 doubles it.
  const double scale = state.range(0) / 100.0;
  layer src = makeLayer(4000, 3000);
  matrix wx, wy, out[3];
  for (auto _ : state) {
    // The tables are built once per resize and serve all three planes.
    wx.lanczosWeights(3, src.width, scale, 0, true);
    wy.lanczosWeights(3, src.height, scale, 0, true);
    for (int c = 0; c < 3; c++) out[c].resampleSeparable(src.planes[c], wx, wy, false);
    benchmark::ClobberMemory();
  }
  // Read after the loop, since out[0] gets its size from the resampling; the factor 3 counts all
  // planes.
  double pixels = static_cast<double>(out[0].mn) * 3;
  state.counters["MP/s"] = benchmark::Counter(pixels * 1e-6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LanczosResizeLayer)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarpSimilarity(benchmark::State& state) {
  layer src = makeLayer(4000, 3000);
  phasetable table;
  // Built before the loop, so the timing covers the warp alone.
  table.makeLanczos3(1000);
  matrix sim, out;
  // (1999.5, 1499.5) is the midpoint of pixel indices 0..3999 and 0..2999; 0.017453292 turns 10
  // degrees into radians.
  sim.setRotateShift(1999.5f, 1499.5f, 10 * 0.017453292f, 3.25f, -1.5f);
  for (auto _ : state) {
    out.warpSimilarity(src.planes[0], sim, table, nullptr);
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(out.mn) * 1e-6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WarpSimilarity)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
