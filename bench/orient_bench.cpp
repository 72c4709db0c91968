// Orientations, rolls, 1-D convolution and diagonal differences on image-sized planes.

#include <benchmark/benchmark.h>

#include "numeric/matrix2.h"
#include "numeric/simd.h"

namespace {

// Times reorientation, circular shifts, convolution and diagonal differences on planes filled with
// a ramp that repeats from 0 to 250. Inputs are built before the loop, and the memory clobber
// after each call keeps the compiler from discarding the results. All but the convolution also
// report bytes per second.
matrix makePlane(int m, int n) {
  matrix a(m, n);
  for (int i = 0; i < a.mn; i++) a.x[i] = static_cast<float>(i % 251);
  return a;
}

// Arguments: orientation type, SIMD switch.
void BM_Orient(benchmark::State& state) {
  matrix a = makePlane(2000, 1500), b;
  int type = static_cast<int>(state.range(0));
  bool saved = useSimd;
  // The switch outlives this function, so its old value is saved above and put back after the
  // loop.
  useSimd = state.range(1) != 0 && ProcessorHasSse2();
  for (auto _ : state) {
    b.orient(a, type);
    benchmark::ClobberMemory();
  }
  useSimd = saved;
  state.SetBytesProcessed(state.iterations() * a.mn * 4);
}
BENCHMARK(BM_Orient)->ArgsProduct({{0, 1, 4, 3, 5, 6, 7}, {0, 1}});

void BM_RollRightDown(benchmark::State& state) {
  matrix a = makePlane(2000, 1500);
  for (auto _ : state) {
    a.circularShift(37, 41);
    benchmark::ClobberMemory();
  }
  // Counts the plane twice: 2000 x 1500 floats x 4 bytes x 2 = 24,000,000 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * a.mn * 4 * 2);
}
BENCHMARK(BM_RollRightDown);

void BM_ConvolveFull(benchmark::State& state) {
  matrix k = makePlane(static_cast<int>(state.range(0)), 1), s = makePlane(100000, 1), out;
  for (auto _ : state) {
    out.convolveFull(k, s);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ConvolveFull)->Arg(7)->Arg(31);

void BM_DiagonalDifferences(benchmark::State& state) {
  matrix a = makePlane(2001, 1500), gd, ga;
  for (auto _ : state) {
    a.diagonalDifferences(gd, ga, true, 256);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * a.mn * 4 * 3);
}
BENCHMARK(BM_DiagonalDifferences);

}  // namespace
