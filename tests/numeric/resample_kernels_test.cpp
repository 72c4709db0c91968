#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/resample_kernels.h"
#include "numeric/simd.h"
#include "tests/support/test_hooks.h"

namespace {

double rowSum(const matrix& t, int i) {
  double s = 0;
  for (int j = 0; j < t.m; j++) s += t.z[i][j];
  return s;
}

matrix plane(int m, int n, const std::function<float(int, int)>& f) {
  matrix a(m, n);
  for (int y = 0; y < n; y++)
    for (int x = 0; x < m; x++) a.z[y][x] = f(x, y);
  return a;
}

TEST(ResampleKernels, KernelValues) {
  struct {
    const char* what;
    double value, expected;
  } cases[] = {
      {"box left end", BoxKernel(-0.5, 1), 1},       {"box right end", BoxKernel(0.5, 1), 0},
      {"box widened", BoxKernel(0.9, 2), 1},         {"lanczos centre", LanczosWindow(0, 3), 1},
      {"lanczos edge", LanczosWindow(3, 3), 0},      {"lanczos -edge", LanczosWindow(-3, 3), 0},
      {"lanczos half", LanczosWindow(0.5, 2), Sinc(0.5) * Sinc(0.25)},
      {"keys at 1", KeysCubic(1, -0.5), 0},          {"keys at 0", KeysCubic(0, -0.5), 1},
      {"keys at 1.5", KeysCubic(-1.5, -0.5), -0.0625}, {"keys outside", KeysCubic(2, -0.5), 0},
      {"triangle", TriangleKernel(-0.5, 2), 0.75},   {"triangle at -b", TriangleKernel(-2, 2), 0},
      {"triangle right", TriangleKernel(0.5, 1), 0.5},
      {"gaussian", Gaussian(0, 1), 1 / std::sqrt(2 * M_PI)},
      {"sinc 0.5", Sinc(0.5), 2 / M_PI},
      {"signum", Signum(-3.0) + 2 * Signum(2.0) + Signum(0.0), 1},
  };
  for (auto& c : cases) EXPECT_NEAR(c.value, c.expected, 1e-12) << c.what;
  EXPECT_TRUE(std::isnan(Signum(std::nanf(""))));
}

TEST(ResampleKernels, LanczosTableForHalving) {
  matrix t;
  t.lanczosWeightsForSize(3, 100, 50, 0);
  ASSERT_EQ(t.m, 14);
  ASSERT_EQ(t.n, 50);
  EXPECT_EQ(t.ip[0], -6);
  EXPECT_EQ(t.ip[1], -4);
  for (int i = 0; i < t.n; i++) EXPECT_NEAR(rowSum(t, i), 1, 1e-6);
  // The two extra columns lie outside the kernel; the rest is symmetric about the centre.
  EXPECT_EQ(t.z[0][0], 0);
  EXPECT_EQ(t.z[0][13], 0);
  for (int j = 1; j < 13; j++) EXPECT_NEAR(t.z[0][j], t.z[0][13 - j], 1e-7);
  double ref = LanczosWindow(0.25, 3), s = 0;
  for (int j = 1; j < 13; j++) s += LanczosWindow((j - 6.5) / 2, 3);
  EXPECT_NEAR(t.z[0][6], ref / s, 1e-6);
}

TEST(ResampleKernels, LinearTableForDoubling) {
  matrix t;
  t.linearWeightsForSize(10, 20, 0);
  ASSERT_EQ(t.m, 5);
  // Output 0 is centred at -0.25, in cell 0 with fraction -0.25.
  EXPECT_EQ(t.ip[0], -2);
  const float row0[5] = {0, 0.25f, 0.75f, 0, 0};
  for (int j = 0; j < 5; j++) EXPECT_FLOAT_EQ(t.z[0][j], row0[j]);
  EXPECT_EQ(t.ip[1], -2);  // centre 0.25
  EXPECT_FLOAT_EQ(t.z[1][2], 0.75f);
  EXPECT_FLOAT_EQ(t.z[1][3], 0.25f);
}

// Every builder: the output count, and output i centred on input r*i + (r-1)/2 + r*shift: the
// weighted mean position of its taps, away from the borders, when reducing (the kernel is
// stretched over many taps) and for the linear table at any ratio. (The box table takes whole
// samples, so its centre is only as fine as the sample grid.)
TEST(ResampleKernels, TableSizesAndCentres) {
  struct Builder {
    const char* what;
    std::function<void(matrix&, int, int, float)> build;
  } builders[] = {
      {"lanczos2", [](matrix& t, int a, int b, float s) { t.lanczosWeightsForSize(2, a, b, s); }},
      {"lanczos3", [](matrix& t, int a, int b, float s) { t.lanczosWeightsForSize(3, a, b, s); }},
      {"cubic", [](matrix& t, int a, int b, float s) { t.cubicWeightsForSize(-0.5, a, b, s); }},
      {"linear", [](matrix& t, int a, int b, float s) { t.linearWeightsForSize(a, b, s); }},
      {"box", [](matrix& t, int a, int b, float s) { t.boxWeightsForSize(a, b, s); }},
  };
  const int sizes[][2] = {{40, 20}, {40, 80}, {30, 10}, {17, 40}, {60, 25}, {25, 25}};
  for (auto& b : builders)
    for (auto& sz : sizes)
      for (float shift : {0.0f, 0.3f}) {
        SCOPED_TRACE(std::string(b.what) + " " + std::to_string(sz[0]) + "->" + std::to_string(sz[1]));
        matrix t;
        b.build(t, sz[0], sz[1], shift);
        ASSERT_EQ(t.n, sz[1]);
        double r = static_cast<float>(double(sz[0]) / sz[1]);
        if ((r <= 1 && std::string(b.what) != "linear") || std::string(b.what) == "box") continue;
        for (int i = t.n / 4; i < 3 * t.n / 4; i++) {
          double c = 0;
          for (int j = 0; j < t.m; j++) c += t.z[i][j] * (t.ip[i] + j);
          EXPECT_NEAR(c / rowSum(t, i), r * i + (r - 1) / 2 + r * shift, 0.02 * r) << i;
        }
      }
  matrix t;
  for (double s : {0.5, 2.0, 0.37, 1.0, 3.3}) {
    t.lanczosWeights(3, 41, s, 0, true);
    EXPECT_EQ(t.n, static_cast<int>(41 * s + 0.5)) << s;
    EXPECT_EQ(t.m, s < 1 ? 2 * 3 * static_cast<int>(std::ceil(1 / s)) + 2 : 9) << s;
    t.lanczosWeights(3, 41, s, 0, false);
    EXPECT_EQ(t.m, 9) << s;
  }
}

// Brute-force separable resampling with the border rule: taps outside the source are dropped
// and the rest divided by their weight sum.
matrix referenceResample(const matrix& src, const matrix& wx, const matrix& wy) {
  auto line = [](const matrix& w, int i, int len, const std::function<double(int)>& at) {
    double s = 0, u = 0;
    bool inside = w.ip[i] >= 0 && w.ip[i] + w.m <= len;
    for (int j = 0; j < w.m; j++) {
      int k = w.ip[i] + j;
      if (k < 0 || k >= len) continue;
      s += w.z[i][j] * at(k);
      u += w.z[i][j];
    }
    return inside || u <= 0 ? s : s / u;
  };
  matrix t(wx.n, src.n), out(wx.n, wy.n);
  for (int y = 0; y < src.n; y++)
    for (int c = 0; c < wx.n; c++) t.z[y][c] = line(wx, c, src.m, [&](int k) { return src.z[y][k]; });
  for (int r = 0; r < wy.n; r++)
    for (int c = 0; c < wx.n; c++) out.z[r][c] = line(wy, r, src.n, [&](int k) { return t.z[k][c]; });
  return out;
}

TEST(ResampleSeparable, AgreesWithBruteForceAndSubtracts) {
  matrix src = plane(13, 9, [](int x, int y) { return std::sin(x * 0.7f) * 50 + y * y; });
  struct {
    int outW, outH;
    float shift;
  } cases[] = {{6, 4, 0}, {26, 18, 0.25f}, {13, 9, -0.4f}, {5, 20, 0.1f}};
  // With the SIMD switch on, a processor with AVX2 and FMA stores through the wide forms of the
  // passes; subtracting must still subtract.
  const bool simdBefore = useSimd;
  for (bool simd : {false, true}) {
    useSimd = simd && ProcessorHasSse2();
    for (auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "SIMD " << useSimd << ", " << c.outW << " x " << c.outH);
      matrix wx, wy;
      wx.lanczosWeightsForSize(3, src.m, c.outW, c.shift);
      wy.cubicWeightsForSize(-0.5, src.n, c.outH, c.shift);
      matrix out;
      out.resampleSeparable(src, wx, wy, false);
      matrix ref = referenceResample(src, wx, wy);
      ASSERT_EQ(out.m, c.outW);
      ASSERT_EQ(out.n, c.outH);
      for (int i = 0; i < out.mn; i++) EXPECT_NEAR(out.x[i], ref.x[i], 1e-3) << i;
      matrix acc(c.outW, c.outH);
      acc.fill(100);
      acc.resampleSeparable(src, wx, wy, true);
      for (int i = 0; i < out.mn; i++) EXPECT_NEAR(acc.x[i], 100 - ref.x[i], 1e-3) << i;
    }
  }
  useSimd = simdBefore;
}

TEST(ResampleSeparable, ConstantPlaneStaysConstant) {
  matrix src(23, 17);
  src.fill(42.5f);
  const int outs[][2] = {{11, 8}, {46, 34}, {7, 5}, {60, 17}, {23, 40}};
  for (auto& o : outs)
    for (float shift : {0.0f, 0.5f, -0.37f})
      for (int kind = 0; kind < 7; kind++) {
        matrix wx, wy;
        switch (kind) {
          case 0: wx.lanczosWeightsForSize(3, src.m, o[0], shift), wy.lanczosWeightsForSize(3, src.n, o[1], shift); break;
          case 1: wx.lanczosWeightsForSize(2, src.m, o[0], shift), wy.lanczosWeightsForSize(5, src.n, o[1], shift); break;
          case 2: wx.cubicWeightsForSize(-0.5, src.m, o[0], shift), wy.cubicWeightsForSize(-1, src.n, o[1], shift); break;
          case 3: wx.linearWeightsForSize(src.m, o[0], shift), wy.linearWeightsForSize(src.n, o[1], shift); break;
          case 4: wx.boxWeightsForSize(src.m, o[0], shift), wy.boxWeightsForSize(src.n, o[1], shift); break;
          case 5: wx.lanczosWeights(3, src.m, o[0] / 23.0, shift, true), wy.lanczosWeights(3, src.n, o[1] / 17.0, shift, true); break;
          default: wx.lanczosWeights(3, src.m, o[0] / 23.0, shift, false), wy.lanczosWeights(3, src.n, o[1] / 17.0, shift, false); break;
        }
        matrix out;
        out.resampleSeparable(src, wx, wy, false);
        for (int i = 0; i < out.mn; i++) ASSERT_NEAR(out.x[i], 42.5f, 2e-4) << kind << " " << o[0] << "x" << o[1] << " " << shift << " at " << i;
      }
}

TEST(HalfSampleShift, ConstantRampAndRoundTrip) {
  matrix c(9, 7);
  c.fill(3);
  for (auto d : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, -1}, {-1, 1}, {1, 1}, {-1, -1}}) {
    matrix a(c);
    a.shiftHalfSample(d.first, d.second);
    for (int i = 0; i < a.mn; i++) ASSERT_NEAR(a.x[i], 3, 1e-6);
  }
  // A ramp along x (or y): +1 gives the value at j - 1/2, -1 the value at j + 1/2, exactly in
  // the interior where the six taps need no mirror.
  matrix ramp = plane(12, 10, [](int x, int y) { return 2.0f * x + 5.0f * y; });
  matrix a(ramp), b(ramp);
  a.shiftHalfSample(1, -1);
  b.shiftHalfSample(-1, 1);
  for (int y = 3; y < 7; y++)
    for (int x = 3; x < 9; x++) {
      EXPECT_NEAR(a.z[y][x], ramp.z[y][x] - 1 + 2.5, 1e-4);
      EXPECT_NEAR(b.z[y][x], ramp.z[y][x] + 1 - 2.5, 1e-4);
    }
  // Even about both half-sample edges, as the mirrored ends assume.
  matrix smooth = plane(32, 24, [](int x, int y) {
    return std::cos(float(M_PI) * (x + 0.5f) / 16) * std::cos(float(M_PI) * (y + 0.5f) / 12) * 100;
  });
  matrix s(smooth);
  s.shiftHalfSample(1, 1);
  s.shiftHalfSample(-1, -1);
  for (int y = 0; y < s.n; y++)
    for (int x = 0; x < s.m; x++) {
      // The shifted content is no longer even about the edges, so the outer samples drift.
      bool edge = x >= s.m - 3 || y >= s.n - 3 || x < 3 || y < 3;
      EXPECT_NEAR(s.z[y][x], smooth.z[y][x], edge ? 2.0 : 0.2) << x << "," << y;
    }
  // Other values change nothing along that axis.
  matrix u(smooth);
  u.shiftHalfSample(2, 0);
  EXPECT_EQ(std::vector<float>(u.x, u.x + u.mn), std::vector<float>(smooth.x, smooth.x + smooth.mn));
}

TEST(ResizeByTriangles, LinearPlanesAndDiagonals) {
  matrix src = plane(6, 5, [](int x, int y) { return 3.0f + 2.0f * x - 1.5f * y; });
  bitmask diag(6, 5);
  diag.clearAll();
  for (int i = 0; i < 30; i += 3) diag.set(i % 6, i / 6, true);
  matrix out;
  ASSERT_FALSE(out.resizeByTriangles(src, diag, 2.5, 1.6, 0.2, -0.1));
  EXPECT_EQ(out.m, 15);
  EXPECT_EQ(out.n, 8);
  // A linear plane is reproduced on either triangle, extrapolated past the last cell too.
  for (int i = 0; i < out.n; i++)
    for (int j = 0; j < out.m; j++) {
      double u = (1 / 2.5 - 1) / 2 + 0.2 / 2.5 + j / 2.5, v = (1 / 1.6 - 1) / 2 - 0.1 / 1.6 + i / 1.6;
      EXPECT_NEAR(out.z[i][j], 3 + 2 * u - 1.5 * v, 1e-4);
    }
  // A saddle cell: TL = TR = 0... the diagonal decides the value at a point.
  matrix cell(2, 2);
  cell.z[0][0] = 0, cell.z[0][1] = 1, cell.z[1][0] = 1, cell.z[1][1] = 0;
  bitmask on(2, 2), off(2, 2);
  on.clearAll();
  off.clearAll();
  on.set(0, 0, true);
  matrix a, b;
  // Scale 0.5 puts the single output at (0.5, 0.5): TL-BR diagonal gives 0, TR-BL gives 1.
  a.resizeByTriangles(cell, on, 0.5, 0.5, 0, 0);
  b.resizeByTriangles(cell, off, 0.5, 0.5, 0, 0);
  ASSERT_EQ(a.mn, 1);
  EXPECT_NEAR(a.x[0], 0, 1e-6);
  EXPECT_NEAR(b.x[0], 1, 1e-6);
}

TEST(ResizeByTriangles, CancelReturnsTrue) {
  viqtest::TestHooks hooks;
  hooks.pressBreak();
  matrix src(4, 4), out;
  src.fill(1);
  bitmask diag(4, 4);
  diag.clearAll();
  EXPECT_TRUE(out.resizeByTriangles(src, diag, 2, 2, 0, 0));
}

TEST(AnisotropicGaussian, SizeSumAndRotation) {
  matrix g;
  g.makeAnisotropicGaussian(1, 1, 0, 3);
  ASSERT_EQ(g.m, 7);
  EXPECT_NEAR(g.sum(), 1, 1e-6);
  EXPECT_NEAR(g.z[3][0], g.z[0][3], 1e-9);
  EXPECT_NEAR(g.z[1][1], g.z[5][5], 1e-9);
  g.makeAnisotropicGaussian(2.25f, 1, 0, 3);
  EXPECT_EQ(g.m, 15);
  // Wide along x; turned by 90 degrees it is the transpose.
  matrix r;
  r.makeAnisotropicGaussian(2.25f, 1, 90, 3);
  EXPECT_GT(g.z[7][10], g.z[10][7]);
  for (int i = 0; i < 15; i++)
    for (int j = 0; j < 15; j++) ASSERT_NEAR(r.z[i][j], g.z[j][i], 1e-6);
}

}  // namespace
