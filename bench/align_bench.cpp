// Translational alignment of a 2000 x 2000 RGB layer to the template of a copy moved by a few
// pixels, and the kernels it spends its time in: the whole-pixel correlation at a shift, the
// masked correlation of the sub-pixel refinement and one refinement pass (three row shifts and
// nine column shifts of the plane). items_per_second counts the plane's pixels (megapixels per
// second); the SIMD switch is the `simd` argument.

#include <benchmark/benchmark.h>

#include <cmath>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/simd.h"

namespace {

constexpr int kSide = 2000;

// Smooth texture of several scales, moved by (dx, dy).
double texture(double x, double y) {
  return 128 + 40 * std::sin(0.013 * x + 0.007 * y) + 30 * std::cos(0.021 * y - 0.011 * x) +
         20 * std::sin(0.11 * x) * std::cos(0.09 * y) + 10 * std::sin(0.37 * x + 0.29 * y);
}

layer makeLayer(double dx, double dy) {
  layer l(kSide, kSide, 16 | 7);
  for (int y = 0; y < kSide; y++)
    for (int x = 0; x < kSide; x++) {
      const double v = texture(x - dx, y - dy);
      for (int k = 0; k < 3; k++) l.planes[k].z[y][x] = static_cast<float>(v * (0.7 + 0.15 * k) + 5 * k);
    }
  return l;
}

const layer& reference() {
  static const layer l = makeLayer(0, 0);
  return l;
}
const layer& moved() {
  static const layer l = makeLayer(3.4, -2.7);
  return l;
}
const matrixarray& alignmentTemplate() {
  static const matrixarray t = [] {
    matrixarray a;
    a.makeAlignmentTemplate(64, reference());
    return a;
  }();
  return t;
}

struct SimdScope {
  bool saved = useSimd;
  explicit SimdScope(benchmark::State& state) { useSimd = state.range(0) != 0 && ProcessorHasSse2(); }
  ~SimdScope() { useSimd = saved; }
};

void TranslationalAlign(benchmark::State& state) {
  SimdScope simd(state);
  const matrixarray& t = alignmentTemplate();
  layer work;
  for (auto _ : state) {
    state.PauseTiming();
    work = moved();
    state.ResumeTiming();
    work.translationalAlign(t, 0.1f, 1);
    benchmark::DoNotOptimize(work.planes[0].x);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSide) * kSide);
}
BENCHMARK(TranslationalAlign)->ArgName("simd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void CorrelationAtShift(benchmark::State& state) {
  SimdScope simd(state);
  const matrix& a = moved().planes[1];
  const matrix& b = reference().planes[1];
  for (auto _ : state) benchmark::DoNotOptimize(a.negCorrelationAtShift(b, 3, -3));
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSide) * kSide);
}
BENCHMARK(CorrelationAtShift)->ArgName("simd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void MaskedCorrelation(benchmark::State& state) {
  SimdScope simd(state);
  const matrix& a = moved().planes[1];
  const matrix& b = reference().planes[1];
  bitmask border(kSide, kSide);
  border.setBorder(3, 2, 3, 2);
  for (auto _ : state) benchmark::DoNotOptimize(a.negCorrelation(border, b));
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSide) * kSide);
}
BENCHMARK(MaskedCorrelation)->ArgName("simd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void RefinementPass(benchmark::State& state) {
  SimdScope simd(state);
  const matrix& a = moved().planes[1];
  const matrix& b = reference().planes[1];
  matrix steps(3, 1);
  steps.parseList("-0.5,0,0.5");
  for (auto _ : state) {
    float sx = -3, sy = 3, best = 0;
    a.refineShiftSubpixel(steps, b, sx, sy, best, nullptr, true);
    benchmark::DoNotOptimize(sx);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSide) * kSide);
}
BENCHMARK(RefinementPass)->ArgName("simd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
