// Farbman smoothing and gradient-pyramid integration of a 2000 x 2000 plane, and their parts.

#include <benchmark/benchmark.h>

#include <cmath>

#include "multiimage/gradient.h"
#include "multiimage/linefactors.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/simd.h"

namespace {

constexpr int kSize = 2000;

// A scene with smooth shading, sharp edges and a fine ripple, values about 20 .. 230.
matrix makeScene() {
  matrix a(kSize, kSize);
  for (int i = 0; i < kSize; i++)
    for (int j = 0; j < kSize; j++) {
      double v = 60 + 0.04 * j + 0.02 * i + ((i / 250 + j / 250) % 2 ? 90 : 0) + 4 * std::sin(j * 1.7 + i * 0.9);
      a.z[i][j] = static_cast<float>(v);
    }
  return a;
}

const matrix& scene() {
  static const matrix s = makeScene();
  return s;
}

struct SimdScope {
  bool saved = useSimd;
  explicit SimdScope(benchmark::State& state) { useSimd = state.range(0) != 0 && ProcessorHasSse2(); }
  ~SimdScope() { useSimd = saved; }
};

// Farbman smoothing as the command runs it: weights from the logarithm, 2 line-relaxation
// sweeps and 10 conjugate-gradient iterations (axis pair). Argument: SIMD switch.
void BM_FarbmanSmooth(benchmark::State& state) {
  SimdScope simd(state);
  matrix u;
  for (auto _ : state) {
    u = scene();
    u.farbmanSmooth(2, 10, 1, 1.2f, 1e-4f, false, true, false);
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(state.iterations() * 4.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FarbmanSmooth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Times one Farbman phase on a fresh copy of the scene, with the axis weights of the command.
template <class Phase>
void timeFarbmanPhase(benchmark::State& state, Phase phase) {
  matrix wx, wy, u;
  matrix guide(scene());
  guide.farbmanWeightPlanes(wx, wy, 1, 1.2f, 1e-4f, true, false);
  for (auto _ : state) {
    state.PauseTiming();
    u = scene();
    state.ResumeTiming();
    phase(u, wx, wy);
    benchmark::ClobberMemory();
  }
}

// One relaxation sweep: two weighted Laplacians and the exact row and column solves.
void BM_FarbmanLineSweep(benchmark::State& state) {
  timeFarbmanPhase(state, [](matrix& u, matrix& wx, matrix& wy) {
    u.farbmanLineRelaxation(scene(), 1, 1, 1.2f, 1e-4f, true, false, wx, wy);
  });
}
BENCHMARK(BM_FarbmanLineSweep)->Unit(benchmark::kMillisecond);

// Ten conjugate-gradient iterations of the axis system. Argument: SIMD switch.
void BM_FarbmanConjugateGradient(benchmark::State& state) {
  SimdScope simd(state);
  timeFarbmanPhase(state, [](matrix& u, matrix& wx, matrix& wy) { u.farbmanSolveAxis(scene(), 10, wx, wy); });
}
BENCHMARK(BM_FarbmanConjugateGradient)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Ten iterations of the gradient-pyramid solver (8 levels, diagonal pair) from a flat start
// towards the scene's own pyramids. Argument: SIMD switch.
void BM_GradientPyramidIntegration(benchmark::State& state) {
  SimdScope simd(state);
  matrixarray pyr, gx, gy;
  matrix s(scene());
  s.gradientPyramids(pyr, gx, gy, 4, true);
  matrix u;
  for (auto _ : state) {
    state.PauseTiming();
    u.dim(kSize, kSize);
    u.fill(100);
    state.ResumeTiming();
    u.integrateGradientPyramids(10, gx, gy, true);
    benchmark::ClobberMemory();
  }
  state.counters["levels"] = gx.count;
}
BENCHMARK(BM_GradientPyramidIntegration)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The solver's operator pair once: pyramid and level differences, and their transpose.
void BM_GradientPyramidOperatorPair(benchmark::State& state) {
  SimdScope simd(state);
  matrixarray pyr, gx, gy;
  matrix s(scene()), back;
  for (auto _ : state) {
    s.pyramidGradientOperator(8, pyr, gx, gy, true);
    back.pyramidGradientAdjoint(pyr, gx, gy, true);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GradientPyramidOperatorPair)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
