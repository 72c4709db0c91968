#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "numeric/dmatrix.h"
#include "numeric/fft.h"
#include "numeric/matrix2.h"
#include "tests/support/threads.h"

namespace {

using cplx = std::complex<long double>;
const long double kPi = 3.141592653589793238462643383279502884L;

std::mt19937 rng(2024);

matrix randomPlane(int m, int n) {
  matrix a(m, n);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int i = 0; i < a.mn; i++) a.x[i] = u(rng);
  return a;
}

// The direct two-dimensional sum with the sign of the forward transform, scaled to be unitary.
std::vector<cplx> directDft2d(const matrix& a) {
  std::vector<cplx> out(static_cast<std::size_t>(a.mn));
  long double scale = 1 / std::sqrt(static_cast<long double>(a.mn));
  for (int v = 0; v < a.n; v++)
    for (int u = 0; u < a.m; u++) {
      cplx s = 0;
      for (int y = 0; y < a.n; y++)
        for (int x = 0; x < a.m; x++) {
          long double angle = -2 * kPi * (static_cast<long double>(u) * x / a.m + static_cast<long double>(v) * y / a.n);
          s += static_cast<long double>(a.z[y][x]) * cplx(std::cos(angle), std::sin(angle));
        }
      out[static_cast<std::size_t>(u + v * a.m)] = s * scale;
    }
  return out;
}

TEST(Fft, LengthsAndTwiddleLayout) {
  struct {
    int n, p;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {1000, 1024}, {65536, 65536}, {65537, 0}};
  for (auto c : cases) EXPECT_EQ(NextPowerOfTwo(c.n), c.p) << c.n;
  EXPECT_EQ(TwiddleCount(2), 0);
  EXPECT_EQ(TwiddleCount(8), 6);
  EXPECT_EQ(TwiddleCount(1024), 1022);

  dmatrix s(6, 1), c(6, 1);
  int next = 0;
  FillTwiddles(8, s, c, next);
  EXPECT_EQ(next, 6);
  const double pi = static_cast<double>(kPi);
  const double angles[6] = {0, pi / 2, 0, pi / 4, pi / 2, 3 * pi / 4};  // size 4 first, then size 8
  for (int i = 0; i < 6; i++) {
    EXPECT_DOUBLE_EQ(s.x[i], std::sin(angles[i]));
    EXPECT_DOUBLE_EQ(c.x[i], std::cos(angles[i]));
  }
}

TEST(Fft, OneDimensionalMatchesTheDirectSumAndTheRecursiveStep) {
  for (int N : {2, 4, 8, 64, 512}) {
    dmatrix re(N, 1), im(N, 1);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < N; i++) {
      re.x[i] = u(rng);
      im.x[i] = u(rng);
    }
    dmatrix before(re), outRe, outIm, sinT, cosT;
    Fft1d(re, im, outRe, outIm, sinT, cosT);
    EXPECT_EQ(std::vector<double>(re.x, re.x + N), std::vector<double>(before.x, before.x + N));
    ASSERT_EQ(outRe.mn, N);
    EXPECT_EQ(sinT.mn, N - 2);
    for (int k = 0; k < N; k++) {
      cplx s = 0;
      for (int j = 0; j < N; j++) {
        long double angle = -2 * kPi * static_cast<long double>(j) * k / N;
        s += cplx(re.x[j], im.x[j]) * cplx(std::cos(angle), std::sin(angle));
      }
      EXPECT_NEAR(outRe.x[k], static_cast<double>(s.real()), 1e-12 * N);
      EXPECT_NEAR(outIm.x[k], static_cast<double>(s.imag()), 1e-12 * N);
    }

    // The recursive step does the same operations: the results are identical.
    dmatrix rRe(N, 1), rIm(N, 1), scRe(N, 1), scIm(N, 1);
    int next = 0;
    FftRecursive(N, 0, 1, re, im, rRe, rIm, scRe, scIm, sinT, cosT, next);
    EXPECT_EQ(next, TwiddleCount(N));
    for (int k = 0; k < N; k++) {
      EXPECT_EQ(rRe.x[k], outRe.x[k]);
      EXPECT_EQ(rIm.x[k], outIm.x[k]);
    }
  }

  // Length 2 needs no table: the table stays empty and is asked for again next time. Tables of
  // another length are rebuilt rather than read past their end.
  dmatrix re(2, 1), im(2, 1), oRe, oIm, sinT, cosT;
  re.x[0] = 1;
  re.x[1] = 3;
  im.zero();
  Fft1d(re, im, oRe, oIm, sinT, cosT);
  EXPECT_EQ(sinT.mn, 0);
  EXPECT_EQ(oRe.x[0], 4);
  EXPECT_EQ(oRe.x[1], -2);
  dmatrix re16(16, 1), im16(16, 1);
  re16.zero().x[1] = 1;
  im16.zero();
  dmatrix s8(6, 1), c8(6, 1);
  int next = 0;
  FillTwiddles(8, s8, c8, next);
  Fft1d(re16, im16, oRe, oIm, s8, c8);
  EXPECT_EQ(s8.mn, 14);
  EXPECT_NEAR(oRe.x[4], 0, 1e-15);
  EXPECT_NEAR(oIm.x[4], -1, 1e-15);
}

TEST(Fft, PlanesMatchTheDirectSum) {
  // Sizes chosen to cover single rows and columns, partial blocks of rows and columns, several
  // blocks, non-square planes, and a size that is not a power of two (computed directly).
  struct {
    int m, n;
  } sizes[] = {{2, 2}, {8, 4}, {4, 8}, {1, 8}, {8, 1}, {32, 2}, {2, 64}, {16, 16}, {64, 8}, {6, 5}, {5, 6}, {36, 3}};
  for (auto sz : sizes) {
    matrix a = randomPlane(sz.m, sz.n), re, im;
    a.fft2d(re, im);
    ASSERT_EQ(re.m, sz.m);
    ASSERT_EQ(re.n, sz.n);
    ASSERT_EQ(im.mn, a.mn);
    std::vector<cplx> expected = directDft2d(a);
    for (int i = 0; i < a.mn; i++) {
      EXPECT_NEAR(re.x[i], static_cast<double>(expected[i].real()), 2e-6) << sz.m << "x" << sz.n << " at " << i;
      EXPECT_NEAR(im.x[i], static_cast<double>(expected[i].imag()), 2e-6) << sz.m << "x" << sz.n << " at " << i;
    }
    matrix back;
    back.inverseFft2d(re, im);
    ASSERT_EQ(back.m, sz.m);
    for (int i = 0; i < a.mn; i++) EXPECT_NEAR(back.x[i], a.x[i], 2e-6);
  }
}

TEST(Fft, InverseIsTheRealPartOfAnySpectrumsInverse) {
  // A spectrum without conjugate symmetry: the output is the real part of its inverse.
  for (auto [m, n] : {std::pair{8, 4}, {4, 16}, {32, 32}, {1, 8}, {6, 5}}) {
    matrix re = randomPlane(m, n), im = randomPlane(m, n), out;
    out.inverseFft2d(re, im);
    ASSERT_EQ(out.m, m);
    ASSERT_EQ(out.n, n);
    for (int y = 0; y < n; y++)
      for (int x = 0; x < m; x++) {
        long double s = 0;
        for (int v = 0; v < n; v++)
          for (int u = 0; u < m; u++) {
            long double angle = 2 * kPi * (static_cast<long double>(u) * x / m + static_cast<long double>(v) * y / n);
            s += re.z[v][u] * std::cos(angle) - im.z[v][u] * std::sin(angle);
          }
        EXPECT_NEAR(out.z[y][x], static_cast<double>(s / std::sqrt(static_cast<long double>(m * n))), 2e-6)
            << m << "x" << n << " at " << x << "," << y;
      }
  }
}

TEST(Fft, ConstantPlaneAndScaling) {
  matrix a(16, 8), re, im;
  a.fill(3);
  a.fft2d(re, im);
  EXPECT_FLOAT_EQ(re.x[0], 3 * std::sqrt(128.0f));
  for (int i = 1; i < a.mn; i++) EXPECT_NEAR(re.x[i], 0, 1e-6);
  for (int i = 0; i < a.mn; i++) EXPECT_NEAR(im.x[i], 0, 1e-6);

  // An impulse at (1, 0): every coefficient has magnitude 1/sqrt(mn) and phase -2 pi u / m.
  a.zero().z[0][1] = 1;
  a.fft2d(re, im);
  for (int v = 0; v < 8; v++)
    for (int u = 0; u < 16; u++) {
      double angle = -2 * kPi * u / 16;
      EXPECT_NEAR(re.z[v][u], std::cos(angle) / std::sqrt(128.0), 1e-7);
      EXPECT_NEAR(im.z[v][u], std::sin(angle) / std::sqrt(128.0), 1e-7);
    }
}

TEST(Fft, RoundTripsAndAliasedPlanes) {
  for (auto [m, n] : {std::pair{2, 2}, {8, 4}, {64, 32}, {256, 256}, {128, 1}}) {
    matrix a = randomPlane(m, n), re, im, back;
    a.fft2d(re, im);
    back.inverseFft2d(re, im);
    double worst = 0;
    for (int i = 0; i < a.mn; i++) worst = std::max(worst, std::fabs(double(back.x[i]) - a.x[i]));
    EXPECT_LT(worst, 1e-5) << m << "x" << n;

    // The plane may be one of its own outputs, and the inverse may write over its input.
    matrix b(a), other;
    b.fft2d(b, other);
    for (int i = 0; i < a.mn; i++) EXPECT_EQ(b.x[i], re.x[i]);
    b.inverseFft2d(b, other);
    for (int i = 0; i < a.mn; i++) EXPECT_EQ(b.x[i], back.x[i]);
  }
}

TEST(Fft, LargestLengths) {
  const int N = 65536;
  for (bool row : {true, false}) {
    matrix a(row ? N : 1, row ? 1 : N), re, im, back;
    a.zero();
    const int p = 12345;
    a.x[p] = 1;
    a.x[7] = -0.5f;
    a.fft2d(re, im);
    double scale = 1 / std::sqrt(double(N)), worst = 0;
    for (int k = 0; k < N; k += 97) {
      std::complex<double> e = std::polar(1.0, -2 * double(kPi) * double(static_cast<long long>(p) * k % N) / N) -
                               0.5 * std::polar(1.0, -2 * double(kPi) * double(7LL * k % N) / N);
      worst = std::max(worst, std::abs(std::complex<double>(re.x[k], im.x[k]) - e * scale));
    }
    EXPECT_LT(worst, 1e-7);
    back.inverseFft2d(re, im);
    ASSERT_EQ(back.mn, N);
    EXPECT_NEAR(back.x[p], 1, 1e-6);
    EXPECT_NEAR(back.x[7], -0.5, 1e-6);
    EXPECT_NEAR(back.x[100], 0, 1e-6);
  }
}

}  // namespace

namespace {

bool sameBits(const matrix& a, const matrix& b) {
  return a.m == b.m && a.n == b.n &&
         std::equal(a.x, a.x + a.mn, b.x, [](float p, float q) { return std::memcmp(&p, &q, sizeof p) == 0; });
}

// The transforms keep their intermediate planes from one call to the next: transforms of other
// sizes in between, and transforms on other threads at the same time, change no result.
TEST(Fft, KeptIntermediatesChangeNoResult) {
  matrix a = randomPlane(256, 96), b = randomPlane(48, 80);
  matrix aRe, aIm, aBack, bRe, bIm, bBack;
  a.fft2d(aRe, aIm);
  aBack.inverseFft2d(aRe, aIm);
  b.fft2d(bRe, bIm);
  bBack.inverseFft2d(bRe, bIm);
  // Both threads start together and go on for a quarter of a second at least, so that their
  // transforms overlap however the threads are scheduled.
  std::atomic<int> ready{0};
  auto repeat = [&](matrix& p, const matrix& re, const matrix& im, const matrix& back) {
    ready++;
    while (ready.load() < 2) std::this_thread::yield();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    bool same = true;
    for (int k = 0; k < 20 || std::chrono::steady_clock::now() < until; k++) {
      matrix r, i, q;
      p.fft2d(r, i);
      q.inverseFft2d(r, i);
      same = same && sameBits(r, re) && sameBits(i, im) && sameBits(q, back);
    }
    return same;
  };
  bool otherThread = false;
  std::thread t([&] { otherThread = repeat(b, bRe, bIm, bBack); });
  const bool thisThread = repeat(a, aRe, aIm, aBack);
  t.join();
  EXPECT_TRUE(thisThread);
  EXPECT_TRUE(otherThread);
}

}  // namespace

TEST(Fft, ThreadsGiveTheBitsOfOneThread) {
  // Blocks of rows and tiles of columns spread over the threads: partial last blocks and tiles,
  // and a size that is not a power of two.
  for (auto [m, n] : {std::pair{256, 64}, {64, 130}, {40, 24}, {6, 37}}) {
    matrix a = randomPlane(m, n), re, im;
    a.fft2d(re, im);
    for (bool inverse : {false, true})
      viqtest::ExpectThreadsKeepBits(std::to_string(m) + " x " + std::to_string(n) + (inverse ? " inverse" : ""), [&] {
        matrix source(a), out, outIm;
        if (inverse)
          out.inverseFft2d(re, im);
        else
          source.fft2d(out, outIm);
        // The imaginary part rides below the real one.
        matrix both(out.m, out.n * (inverse ? 1 : 2));
        std::copy(out.x, out.x + out.mn, both.x);
        if (!inverse) std::copy(outIm.x, outIm.x + outIm.mn, both.x + out.mn);
        return both;
      });
  }
}
