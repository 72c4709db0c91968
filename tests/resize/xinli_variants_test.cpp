// The Zhao twelve-weight variant and the plane-by-plane form of the Xin Li enlargement: the
// prior moments and the system's solve and normalisation, the anchored Lanczos doubling and the
// interior, constants and ramps, the alpha plane and the one-sample centring.

#include <gtest/gtest.h>

#include "numeric/dmatrix.h"
#include "numeric/progress.h"
#include "resize/enlarge.h"
#include "tests/resize/enlarge_fixtures.h"

using namespace enlargetest;

TEST(ZhaoSystem, PriorMomentsHaveOneNegativeEigenvalue) {
  dmatrix A0(12, 12), values, vectors;
  for (int i = 0; i < 12; i++)
    for (int j = 0; j < 12; j++) {
      ASSERT_EQ(kZhaoPriorMatrix[i][j], kZhaoPriorMatrix[j][i]);
      A0.z[i][j] = kZhaoPriorMatrix[i][j];
    }
  A0.symmetricEigen(values, vectors, false);
  EXPECT_NEAR(values.x[0], 60510, 5);
  EXPECT_NEAR(values.x[11], -5.39, 0.01);
  for (int i = 1; i < 11; i++) EXPECT_GT(values.x[i], 0);
}

TEST(ZhaoSystem, SolveAndNormaliseAreTheLeastSquaresSolutions) {
  // Samples of a random linear model; the solve equals the normal equations solved directly, and
  // the soft normalisation equals the solve with the extra equation mu (sum a - 1) = 0.
  auto fill = [](float lambda, int n) {
    ZhaoSystemStart(lambda);
    zhaosystem& z = ZhaoSystem();
    unsigned seed = 7;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) % 1000 / 10.0; };
    for (int s = 0; s < n; s++) {
      for (double& v : z.x) v = next();
      z.y = next();
      ZhaoSampleWeight(0.5 + s % 3 * 0.25);
      ZhaoSystemAdd();
    }
  };
  auto sum = [] {
    double s = 0;
    for (double v : ZhaoSystem().b) s += v;
    return s;
  };
  fill(0.01f, 64);
  dmatrix A(12, 12), b(1, 12);
  for (int i = 0; i < 12; i++) {
    for (int j = 0; j <= i; j++) A.z[i][j] = A.z[j][i] = ZhaoSystem().A[i][j];
    b.x[i] = ZhaoSystem().b[i];
  }
  ASSERT_TRUE(ZhaoSystemSolve());
  for (int i = 0; i < 12; i++) {
    double r = -b.x[i];
    for (int j = 0; j < 12; j++) r += A.z[i][j] * ZhaoSystem().b[j];
    EXPECT_NEAR(r, 0, 1e-6 * std::fabs(b.x[i]) + 1e-6) << i;
  }
  ZhaoSystemNormalise(true, 0);
  EXPECT_NEAR(sum(), 1, 1e-9);
  const double mu2 = 400;
  fill(0.01f, 64);
  zhaosystem& z = ZhaoSystem();
  for (int i = 0; i < 12; i++) {
    for (int j = 0; j <= i; j++) A.z[i][j] = A.z[j][i] = z.A[i][j] + mu2;
    b.x[i] = z.b[i] + mu2;
  }
  ASSERT_TRUE(ZhaoSystemSolve());
  ZhaoSystemNormalise(false, mu2);
  for (int i = 0; i < 12; i++) {
    double r = -b.x[i];
    for (int j = 0; j < 12; j++) r += A.z[i][j] * z.b[j];
    EXPECT_NEAR(r, 0, 1e-6 * std::fabs(b.x[i]) + 1e-5) << i;
  }
  // All samples at once: the same sums up to rounding.
  fill(0.01f, 64);
  zhaosystem one = z;
  ZhaoSystemStart(0.01f);
  std::vector<double> X(12 * 64), Y(64);
  unsigned seed = 7;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) % 1000 / 10.0; };
  for (int s = 0; s < 64; s++) {
    for (int k = 0; k < 12; k++) X[k * 64 + s] = next() * (0.5 + s % 3 * 0.25);
    Y[s] = next() * (0.5 + s % 3 * 0.25);
  }
  ZhaoSystemAddSamples(X.data(), Y.data(), 64);
  for (int i = 0; i < 12; i++) {
    for (int j = 0; j <= i; j++) EXPECT_NEAR(z.A[i][j], one.A[i][j], 1e-9 * std::fabs(one.A[i][j]));
    EXPECT_NEAR(z.b[i], one.b[i], 1e-9 * std::fabs(one.b[i]));
  }
  ASSERT_TRUE(ZhaoSystemSolve());
  // The estimate is the weights' product with the regressors set.
  for (int i = 0; i < 12; i++) z.x[i] = i + 1;
  double want = 0;
  for (int i = 0; i < 12; i++) want += z.b[i] * (i + 1);
  EXPECT_DOUBLE_EQ(ZhaoEstimate(), want);
  // A flat window meets the indefinite prior: no usable factor.
  ZhaoSystemStart(0.04f);
  for (int s = 0; s < 16; s++) {
    for (double& v : z.x) v = 120;
    z.y = 120;
    ZhaoSystemAdd();
  }
  EXPECT_FALSE(ZhaoSystemSolve());
}

TEST(ZhaoVariant, LanczosDoublingInteriorAndConstants) {
  const layer original = texturedLayer(24, 20, kSpaceRgb | 7);
  for (int window : {4, 8}) {
    layer L(original);
    L.enlargeXinLiZhao(0.1f, window, 0, 0, 0, 1, true, 1.5f, false);
    // The Lanczos doubling keeps the input at the even positions, which the passes never write.
    for (int k = 0; k < 3; k++)
      for (int y = 0; y < 20; y++)
        for (int x = 0; x < 24; x++) ASSERT_EQ(L.planes[k].z[2 * y][2 * x], original.planes[k].z[y][x]);
    // Outside the interior the new samples keep their Lanczos values.
    matrix wx, wy, lanczos;
    wx.lanczosWeightsForSize(3, 24, 48, 0.5f);
    wy.lanczosWeightsForSize(3, 20, 40, 0.5f);
    const int J = window / 2 + 1;
    for (int k = 0; k < 3; k++) {
      lanczos.resampleSeparable(original.planes[k], wx, wy, false);
      double inner = 0;
      for (int y = 0; y < 40; y++)
        for (int x = 0; x < 48; x++) {
          const bool interior = y / 2 >= J && y / 2 < 20 - J && x / 2 >= J && x / 2 < 24 - J;
          if (!interior) ASSERT_EQ(L.planes[k].z[y][x], lanczos.z[y][x]) << x << "," << y;
          else inner = std::max(inner, std::fabs(double(L.planes[k].z[y][x]) - lanczos.z[y][x]));
        }
      EXPECT_GT(inner, 0.01) << k;
    }
  }
  // An image with no interior is the Lanczos doubling alone; a constant stays constant (its
  // flat windows keep the Lanczos values); a ramp stays close to a ramp.
  layer narrow = smoothLayer(10, 30, kSpaceRgb | 7), lanczosOnly(narrow);
  narrow.enlargeXinLiZhao(0.1f, 8, 0, 0, 0, 1, false, 1.5f, false);
  matrix wx, wy;
  wx.lanczosWeightsForSize(3, 10, 20, 0.5f);
  wy.lanczosWeightsForSize(3, 30, 60, 0.5f);
  for (int k = 0; k < 3; k++) {
    matrix want;
    want.resampleSeparable(lanczosOnly.planes[k], wx, wy, false);
    EXPECT_EQ(values(narrow.planes[k]), values(want));
  }
  layer flat = constantLayer(20, 18, kSpaceRgb | 7, 60);
  flat.enlargeXinLiZhao(0.1f, 6, 1, 10000, 0, 2, true, 1.5f, true);
  for (int k = 0; k < 3; k++)
    for (float v : values(flat.planes[k])) ASSERT_NEAR(v, 60 + 30 * k, 1e-3);
  layer ramp = rampLayer(30, 26, kSpaceRgb | 7, 40, 1.5f, 2);
  ramp.enlargeXinLiZhao(0.1f, 6, 0, 0, 0, 1, false, 1.5f, false);
  for (int y = 12; y < 40; y++)
    for (int x = 12; x < 48; x++) ASSERT_NEAR(ramp.planes[0].z[y][x], 40 + 0.75 * x + y, 1e-3);
}

TEST(XinLiByPlane, ConstantsRampsAlphaAndCentring) {
  // Four equal neighbours fit weights of 1/4 each; along a ramp 1/4 each fits exactly too.
  for (int window : {2, 4, 8}) {
    matrix flat(9, 7), one(1, 1), doubled;
    flat.fill(42);
    one.fill(5);
    doubled.xinLiDouble(flat, 0.025f * window, window, false);
    for (float v : values(doubled)) ASSERT_NEAR(v, 42, 1e-4) << window;
    doubled.xinLiDouble(one, 0.025f * window, window, true);
    for (float v : values(doubled)) ASSERT_NEAR(v, 5, 1e-5);
    const matrix ramp = planeOf(20, 18, [](int x, int y) { return 10 + 2.0f * x - 3.0f * y; });
    doubled.xinLiDouble(ramp, 0.025f * window, window, false);
    // Away from the borders, where the mirrored margin bends the ramp.
    const int border = 2 * (window + 2);
    for (int y = border; y < 36 - border; y++)
      for (int x = border; x < 40 - border; x++)
        ASSERT_NEAR(doubled.z[y][x], 10 + x - 1.5f * y, 1e-3) << window << " " << x << "," << y;
    // Input j at 2j, or at 2j + 1 with the shift.
    matrix shifted;
    shifted.xinLiDouble(ramp, 0.025f * window, window, true);
    for (int y = 0; y < 18; y++)
      for (int x = 0; x < 20; x++) {
        ASSERT_EQ(doubled.z[2 * y][2 * x], ramp.z[y][x]);
        if (y < 17 && x < 19) ASSERT_EQ(shifted.z[2 * y + 1][2 * x + 1], ramp.z[y][x]);
      }
  }
  // The layer: every plane, alpha included, is interpolated; with centre the second doubling
  // lands input j at 4j + 1; no doubling changes nothing.
  layer L = smoothLayer(12, 10, kSpaceRgba | 15);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 12; x++) L.planes[3].z[y][x] = x < 6 ? 0.0f : 255.0f;
  const layer original(L);
  layer same(L);
  same.enlargeXinLiByPlane(0.1f, 8, 0, true);
  EXPECT_EQ(layerDifference(same, original), 0);
  L.enlargeXinLiByPlane(0.1f, 8, 2, true);
  ASSERT_EQ(L.width, 48);
  EXPECT_EQ(L.flags, original.flags);
  for (int k = 0; k < 4; k++)
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 12; x++) ASSERT_EQ(L.planes[k].z[4 * y + 1][4 * x + 1], original.planes[k].z[y][x]);
  const std::vector<float> alpha = values(L.planes[3]);
  EXPECT_TRUE(std::any_of(alpha.begin(), alpha.end(), [](float v) { return v > 1 && v < 254; }));
  // Window size 0 has no prior and no data: the plain mean.
  matrix noise = pladtest::noise(6, 5, 3), mean;
  mean.xinLiDouble(noise, 0, 0, false);
  EXPECT_NEAR(mean.z[3][3], 0.25 * (noise.z[1][1] + noise.z[1][2] + noise.z[2][1] + noise.z[2][2]), 1e-5);
}

TEST(XinLiVariants, CtrlBreakStopsTheZhaoVariantButNotThePlaneByPlanePath) {
  viqtest::TestHooks hooks;
  const layer original = texturedLayer(20, 18, kSpaceRgba | 15);
  // The plane-by-plane path never asks: with the key down it still runs to the end.
  hooks.breakAtTest(1);
  layer L(original);
  L.enlargeXinLiByPlane(0.1f, 4, 1, true);
  EXPECT_EQ(L.width, 40);
  EXPECT_EQ(hooks.cancelTests(), 0);
  layer Z = texturedLayer(20, 18, kSpaceRgb | 7);
  EXPECT_THROW(Z.enlargeXinLiZhao(0.1f, 4, 0, 0, 0, 1, true, 1.5f, false), bool);
}
