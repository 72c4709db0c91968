// The streaming operations of the matrix arithmetic on 4096 x 4096 planes (64 MiB each), in the
// plain form (simd:0) and the SIMD form (simd:1), beside a memcpy of one plane as the reference of
// the memory bandwidth. bytes_per_second counts the bytes each operation reads and writes: one
// plane for a sum, two for a dot product, three for x += a*X (x read and written, X read), two
// for the memcpy (read and written).

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "numeric/matrix2.h"
#include "numeric/simd.h"

namespace {

constexpr int kSide = 4096;
constexpr double kPlaneBytes = 4.0 * kSide * kSide;

// Three planes of values in [-1, 1] and one of ones, made (and their pages touched) once.
struct Planes {
  matrix a{kSide, kSide}, b{kSide, kSide}, c{kSide, kSide}, ones{kSide, kSide};
  Planes() {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (matrix* p : {&a, &b, &c})
      for (int i = 0; i < p->mn; i++) p->x[i] = d(random);
    for (int i = 0; i < ones.mn; i++) ones.x[i] = 1;
  }
};

Planes& planes() {
  static Planes p;
  return p;
}

class SimdScope {
 public:
  explicit SimdScope(bool on) : previous_(useSimd) { useSimd = on && ProcessorHasSse2(); }
  ~SimdScope() { useSimd = previous_; }

 private:
  bool previous_;
};

void finish(benchmark::State& state, int planesTouched) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * planesTouched * kPlaneBytes));
}

void BM_Memcpy(benchmark::State& state) {
  Planes& p = planes();
  for (auto _ : state) {
    std::memcpy(p.c.x, p.a.x, static_cast<size_t>(kPlaneBytes));
    benchmark::ClobberMemory();
  }
  finish(state, 2);
}

void BM_Sum(benchmark::State& state) {
  SimdScope simd(state.range(0) != 0);
  Planes& p = planes();
  for (auto _ : state) benchmark::DoNotOptimize(p.a.sum());
  finish(state, 1);
}

void BM_SumSquares(benchmark::State& state) {
  SimdScope simd(state.range(0) != 0);
  Planes& p = planes();
  for (auto _ : state) benchmark::DoNotOptimize(p.a.sumSquares());
  finish(state, 1);
}

void BM_DotProduct(benchmark::State& state) {
  SimdScope simd(state.range(0) != 0);
  Planes& p = planes();
  for (auto _ : state) benchmark::DoNotOptimize(DotProductFloat(p.a, p.b));
  finish(state, 2);
}

// Alternating signs keep the values bounded over many iterations.
void BM_AddScaled(benchmark::State& state) {
  SimdScope simd(state.range(0) != 0);
  Planes& p = planes();
  float a = 0.5f;
  for (auto _ : state) {
    p.c.addScaled(a, p.b);
    a = -a;
    benchmark::ClobberMemory();
  }
  finish(state, 3);
}

void BM_MultiplyElementwise(benchmark::State& state) {
  SimdScope simd(state.range(0) != 0);
  Planes& p = planes();
  for (auto _ : state) {
    p.c.multiplyElementwise(p.ones);  // keeps c's values, so no run drifts into denormals
    benchmark::ClobberMemory();
  }
  finish(state, 3);
}

// Copy assignment: the streaming block copy (simd:1) or memcpy (simd:0).
void BM_CopyAssign(benchmark::State& state) {
  SimdScope simd(state.range(0) != 0);
  Planes& p = planes();
  for (auto _ : state) {
    p.c = p.a;
    benchmark::ClobberMemory();
  }
  finish(state, 2);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sum)->ArgName("simd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumSquares)->ArgName("simd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DotProduct)->ArgName("simd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddScaled)->ArgName("simd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiplyElementwise)->ArgName("simd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyAssign)->ArgName("simd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
