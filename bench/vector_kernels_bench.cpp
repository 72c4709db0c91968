// The vector kernels on short vectors that stay in the L1 cache, where the width of the vectors
// shows: the dot product of Viqworker's benchmark (144 elements, the input of one neuron of a
// net), a sum and x += a*X, on 144 and 4096 elements. This source is built twice: as
// vector_kernels_bench with Viqworks' 4-float SSE kernels, and as vector_kernels_worker_bench
// with Viqworker's 8-float AVX kernels (same benchmark names; compare the two runs).

#include <benchmark/benchmark.h>

#include <random>

#include "numeric/matrix2.h"
#include "numeric/simd.h"

namespace {

matrix randomVector(int n, unsigned seed) {
  matrix v(n, 1);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (int i = 0; i < n; i++) v.x[i] = d(random);
  return v;
}

void BM_DotProduct(benchmark::State& state) {
  useSimd = ProcessorHasSse2();
  const int n = static_cast<int>(state.range(0));
  matrix a = randomVector(n, 1), b = randomVector(n, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.x);
    double r = DotProductFloat(a, b);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Sum(benchmark::State& state) {
  useSimd = ProcessorHasSse2();
  const int n = static_cast<int>(state.range(0));
  matrix a = randomVector(n, 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.x);
    double r = a.sum();
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_AddScaled(benchmark::State& state) {
  useSimd = ProcessorHasSse2();
  const int n = static_cast<int>(state.range(0));
  matrix a = randomVector(n, 4), b = randomVector(n, 5);
  for (auto _ : state) {
    a.addScaled(1e-7f, b);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_DotProduct)->Arg(144)->Arg(4096);
BENCHMARK(BM_Sum)->Arg(144)->Arg(4096);
BENCHMARK(BM_AddScaled)->Arg(144)->Arg(4096);
