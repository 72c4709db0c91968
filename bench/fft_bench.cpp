// The two-dimensional FFT of float planes (forward and inverse), and beside it FFTW's
// double-precision transforms of the same sizes where FFTW is installed: real-to-complex (the
// same information from the same real plane as the forward transform), complex-to-real (a real
// plane from a spectrum, as the inverse), and the complex transform.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "numeric/matrix2.h"

#if VIQ_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

// The generator's seed is fixed, so every call with the same size yields the same plane, and the
// float and FFTW benchmarks that start from it work on identical values from 0 to 255.
matrix randomPlane(int size) {
  matrix a(size, size);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(0, 255);
  for (int i = 0; i < a.mn; i++) a.x[i] = u(rng);
  return a;
}

// Call it after the timing loop, when iterations() holds the final count. kIsRate divides the
// total by the elapsed time: at size 1024 each iteration adds 1,048,576 pixels. The first factor
// is cast to double so that the product is not formed in int.
void pixelsCounter(benchmark::State& state, int size) {
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(size) * size * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_Fft2dForward(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  matrix a = randomPlane(size), re, im;
  for (auto _ : state) {
    a.fft2d(re, im);
    benchmark::DoNotOptimize(re.x);
  }
  pixelsCounter(state, size);
}

void BM_Fft2dInverse(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  matrix a = randomPlane(size), re, im, back;
  // The spectrum is made once, before the loop, so the timing covers the inverse alone.
  a.fft2d(re, im);
  for (auto _ : state) {
    back.inverseFft2d(re, im);
    benchmark::DoNotOptimize(back.x);
  }
  pixelsCounter(state, size);
}

BENCHMARK(BM_Fft2dForward)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fft2dInverse)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

#if VIQ_HAVE_FFTW
void BM_FftwRealToComplex(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  matrix a = randomPlane(size);
  double* in = fftw_alloc_real(static_cast<std::size_t>(a.mn));
  // The spectrum of a real plane is conjugate-symmetric, so FFTW stores only size / 2 + 1 columns
  // per row: 1024 x 513 values for size 1024, not 1024 x 1024.
  fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(size) * (size / 2 + 1));
  fftw_plan plan = fftw_plan_dft_r2c_2d(size, size, in, out, FFTW_MEASURE);
  // The input is filled after planning, because FFTW_MEASURE runs trial transforms that overwrite
  // both arrays.
  for (int i = 0; i < a.mn; i++) in[i] = a.x[i];
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  // The plan refers to both arrays, so it goes first; memory from fftw_alloc_* must be released
  // with fftw_free.
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  pixelsCounter(state, size);
}

void BM_FftwComplex(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  matrix a = randomPlane(size);
  fftw_complex* in = fftw_alloc_complex(static_cast<std::size_t>(a.mn));
  fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(a.mn));
  fftw_plan plan = fftw_plan_dft_2d(size, size, in, out, FFTW_FORWARD, FFTW_MEASURE);
  for (int i = 0; i < a.mn; i++) {
    in[i][0] = a.x[i];
    // A zero imaginary part makes this the same real plane as above, but the complex transform
    // computes all size x size outputs without using the symmetry.
    in[i][1] = 0;
  }
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  pixelsCounter(state, size);
}

void BM_FftwComplexToReal(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  std::size_t half = static_cast<std::size_t>(size) * (size / 2 + 1);
  fftw_complex* in = fftw_alloc_complex(half);
  double* out = fftw_alloc_real(static_cast<std::size_t>(size) * size);
  fftw_plan plan = fftw_plan_dft_c2r_2d(size, size, in, out, FFTW_MEASURE);
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-1, 1);
  // Filled after planning here too, since FFTW_MEASURE would destroy the values.
  for (std::size_t i = 0; i < half; i++) {
    in[i][0] = u(rng);
    in[i][1] = u(rng);
  }
  for (auto _ : state) {
    // A complex-to-real plan may overwrite its input; the same input serves for timing.
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  pixelsCounter(state, size);
}

BENCHMARK(BM_FftwRealToComplex)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FftwComplexToReal)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FftwComplex)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
