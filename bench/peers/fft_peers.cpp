// The forward and inverse two-dimensional FFT of a float plane (matrix::fft2d, inverseFft2d)
// beside single-precision FFTW on one thread with FFTW_MEASURE plans: real-to-complex for the
// forward transform (the same information from the same real plane) and complex-to-real for the
// inverse (a real plane from a spectrum). Plans are made before timing. Both sides run on one
// thread. Ours keeps float planes and computes in double; FFTW here computes in single precision.
//
// Usage: fft_peers [repetitions]

#include <fftw3.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "bench/peers/peer_timing.h"
#include "numeric/matrix2.h"
#include "numeric/parallel.h"

namespace {

matrix randomPlane(int size) {
  matrix a(size, size);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(0, 255);
  for (int i = 0; i < a.mn; i++) a.x[i] = u(rng);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = peers::repetitions(argc, argv, 7);
  SetParallelThreads(1);
  char title[120];
  std::snprintf(title, sizeof title, "2-D FFT of a float plane (double inside) vs FFTW single precision, 1 thread each (%d repetitions)", reps);
  peers::printHeader(title);
  for (int size : {1024, 4096}) {
    const std::size_t n = static_cast<std::size_t>(size) * size, half = static_cast<std::size_t>(size) * (size / 2 + 1);
    matrix a = randomPlane(size), re, im, back;
    float* in = fftwf_alloc_real(n);
    fftwf_complex* spec = fftwf_alloc_complex(half);
    float* out = fftwf_alloc_real(n);
    fftwf_plan forward = fftwf_plan_dft_r2c_2d(size, size, in, spec, FFTW_MEASURE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_2d(size, size, spec, out, FFTW_MEASURE);
    for (std::size_t i = 0; i < n; i++) in[i] = a.x[i];

    char row[80];
    std::snprintf(row, sizeof row, "fft2d %d^2 vs r2c", size);
    peers::compare(row, {{}, [&] { a.fft2d(re, im); }}, {{}, [&] { fftwf_execute(forward); }}, reps);
    a.fft2d(re, im);
    fftwf_execute(forward);
    // c2r overwrites its input: the spectrum is restored before each run, untimed.
    std::vector<float> saved(2 * half);
    std::memcpy(saved.data(), spec, saved.size() * sizeof(float));
    std::snprintf(row, sizeof row, "inverseFft2d %d^2 vs c2r", size);
    peers::compare(row, {{}, [&] { back.inverseFft2d(re, im); }},
                   {[&] { std::memcpy(spec, saved.data(), saved.size() * sizeof(float)); }, [&] { fftwf_execute(inverse); }}, reps);
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(in);
    fftwf_free(spec);
    fftwf_free(out);
  }
  return 0;
}
