#include <gtest/gtest.h>

#include <cmath>

#include "image/layer.h"
#include "multiimage/linefactors.h"
#include "numeric/matrix2.h"
#include "numeric/simd.h"
#include "tests/multiimage/planes.h"
#include "tests/support/test_hooks.h"

using viqtest::planeOf;
using viqtest::randomPlane;

namespace {

// The largest |f - (I + Lx + Ly) u| (either Laplacian left out when its weights are null),
// computed straight from the definition in double.
double systemResidual(const matrix& u, const matrix& f, const matrix* wx, const matrix* wy) {
  double worst = 0;
  for (int i = 0; i < u.n; i++)
    for (int j = 0; j < u.m; j++) {
      double v = u.z[i][j];
      auto link = [&](double w, double a, double b) { return w * w * (b - a); };
      if (wx) {
        if (j > 0) v += link(wx->z[i][j - 1], u.z[i][j], u.z[i][j - 1]) * -1;
        if (j < u.m - 1) v -= link(wx->z[i][j], u.z[i][j], u.z[i][j + 1]);
      }
      if (wy) {
        if (i > 0) v += link(wy->z[i - 1][j], u.z[i][j], u.z[i - 1][j]) * -1;
        if (i < u.n - 1) v -= link(wy->z[i][j], u.z[i][j], u.z[i + 1][j]);
      }
      worst = std::fmax(worst, std::fabs(f.z[i][j] - v));
    }
  return worst;
}

// Two halves, 50 and 150, with a ripple of +-3.
matrix noisyStep(int m, int n) {
  return planeOf(m, n, [m](int j, int i) { return (j < m / 2 ? 50 : 150) + 3.0 * std::sin(j * 2.1 + i * 1.3); });
}

}  // namespace

TEST(FarbmanLines, RowAndColumnSolvesAreExact) {
  matrix f = randomPlane(37, 23, 1, 0, 100);
  matrix wx = randomPlane(36, 23, 2, 0, 3), wy = randomPlane(37, 22, 3, 0, 3);
  linefactors rows, columns;
  matrix u(f);
  u.factorLines(wx, wy, rows, columns);
  u.solveRows(rows);
  EXPECT_LT(systemResidual(u, f, &wx, nullptr), 1e-3);
  matrix v(f);
  v.solveColumns(columns);
  EXPECT_LT(systemResidual(v, f, nullptr, &wy), 1e-3);

  // The weighted Laplacians are the weighted differences and their transposes.
  matrix lx(f), ly(f), g, viaDiff(f.m, f.n), viaDiffY(f.m, f.n);
  lx.weightedLaplacianX(wx);
  ly.weightedLaplacianY(wy);
  matrix fx(f);
  fx.diffXWeighted(g, wx);
  viaDiff.diffXAdjointWeighted(g, wx);
  fx.diffYWeighted(g, wy);
  viaDiffY.diffYAdjointWeighted(g, wy);
  for (int i = 0; i < f.mn; i++) {
    ASSERT_NEAR(lx.x[i], viaDiff.x[i], 1e-3);
    ASSERT_NEAR(ly.x[i], viaDiffY.x[i], 1e-3);
  }
}

// The line relaxation and the axis conjugate gradients solve the same system from different
// ends; both reach its solution.
TEST(FarbmanSmoothing, LineRelaxationAndConjugateGradientsAgree) {
  viqtest::TestHooks hooks;
  matrix f = noisyStep(40, 30);
  matrix wx, wy;
  f.farbmanWeightPlanes(wx, wy, 4, 1.2f, 0.5f, false, false);
  matrix lines;
  lines.farbmanLineRelaxation(f, 30, 4, 1.2f, 0.5f, false, true, wx, wy);
  EXPECT_LT(systemResidual(lines, f, &wx, &wy), 2e-3);
  EXPECT_EQ(hooks.cancelTests(), 30);
  for (bool simd : {false, true}) {
    bool saved = useSimd;
    useSimd = simd;
    matrix cg(f);
    cg.farbmanSolveAxis(f, 120, wx, wy);
    useSimd = saved;
    EXPECT_LT(systemResidual(cg, f, &wx, &wy), 2e-3) << "simd " << simd;
    for (int i = 0; i < f.mn; i++) ASSERT_NEAR(cg.x[i], lines.x[i], 2e-3) << i;
  }
}

TEST(FarbmanSmoothing, SmoothsFlatPartsAndKeepsTheEdge) {
  viqtest::TestHooks hooks;
  for (auto [magnitudes, diagonal] : {std::pair{false, false}, {false, true}, {true, false}}) {
    SCOPED_TRACE(testing::Message() << "magnitudes " << magnitudes << " diagonal " << diagonal);
    matrix plane = noisyStep(40, 30);
    matrix u(plane);
    u.farbmanSmooth(3, 40, 20, 1.2f, 1e-2f, magnitudes, false, diagonal);
    double rippleIn = 0, rippleOut = 0, left = 0, right = 0;
    for (int i = 2; i < 28; i++) {
      for (int j = 3; j < 17; j++) {
        rippleIn += std::fabs(plane.z[i][j] - 50);
        rippleOut += std::fabs(u.z[i][j] - 50);
      }
      left += u.z[i][19];
      right += u.z[i][20];
    }
    EXPECT_LT(rippleOut, 0.3 * rippleIn);
    EXPECT_GT((right - left) / 26, 90);  // the step of 100 between columns 19 and 20 stays sharp
  }
}

TEST(FarbmanSmoothing, NothingToSmooth) {
  viqtest::TestHooks hooks;
  matrix plane = noisyStep(20, 12);
  // Lambda 0: every weight is 0 and u = f.
  matrix u(plane);
  u.farbmanSmooth(2, 5, 0, 1.2f, 1e-4f, false, true, false);
  for (int i = 0; i < u.mn; i++) ASSERT_NEAR(u.x[i], plane.x[i], 1e-4);
  // No iterations: unchanged, bit for bit.
  matrix same(plane);
  same.farbmanSmooth(0, 0, 1, 1.2f, 1e-4f, false, true, true);
  EXPECT_TRUE(viqtest::sameBits(same, plane));
  // A constant plane stays constant.
  matrix flat(16, 9);
  flat.fill(70);
  flat.farbmanSmooth(2, 10, 1, 1.2f, 1e-4f, true, true, true);
  for (int i = 0; i < flat.mn; i++) ASSERT_NEAR(flat.x[i], 70, 1e-3);
}

TEST(FarbmanSmoothing, WeightsOfAConstantGuide) {
  matrix guide(8, 6);
  guide.fill(12);
  const float lambda = 2, epsilon = 1e-4f;
  struct Case {
    bool log, diagonal, magnitudes;
    double want;
  };
  for (Case c : {Case{false, false, false, std::sqrt(lambda / epsilon)}, {true, false, false, std::sqrt(lambda / epsilon)},
                 {true, true, false, std::sqrt(lambda / 2 / epsilon)}, {false, true, true, std::sqrt(lambda / 2 / epsilon)}}) {
    matrix w1, w2;
    if (c.magnitudes) {
      guide.farbmanMagnitudeWeightPlane(w1, lambda, 1.2f, epsilon, c.log);
      w2 = w1;
    } else {
      guide.farbmanWeightPlanes(w1, w2, lambda, 1.2f, epsilon, c.log, c.diagonal);
    }
    EXPECT_EQ(w1.m, 7);
    EXPECT_EQ(w2.n, 5);
    EXPECT_NEAR(w1.x[3], c.want, 1e-3 * c.want);
    EXPECT_NEAR(w2.x[0], c.want, 1e-3 * c.want);
  }
  // The log guide: ln(v - min + 0.0001), so a step of 1 above the minimum differs by ln(10001).
  matrix ramp = planeOf(2, 1, [](int j, int) { return 5 + j; });
  matrix w1, w2;
  ramp.farbmanWeightPlanes(w1, w2, 1, 2, 0, true, false);
  EXPECT_NEAR(w1.x[0], 1 / std::log(1.0001 / 0.0001), 1e-5);
  ramp.farbmanWeightPlanes(w1, w2, 1, 2, 0, false, false);
  EXPECT_NEAR(w1.x[0], 1, 1e-6);
}

TEST(FarbmanSmoothing, LayerChannelsByColourSpace) {
  viqtest::TestHooks hooks;
  layer base(20, 12, kSpaceYcbcr | 7);
  for (int p = 0; p < 3; p++) base.planes[p] = noisyStep(20, 12);

  layer ycc(base);
  ycc.farbmanSmooth(1, 2, 1, 1.2f, 1e-4f, true, false, false);
  EXPECT_EQ(ycc.flags & 15, 1u);
  EXPECT_FALSE(viqtest::sameBits(ycc.planes[0], base.planes[0]));
  EXPECT_TRUE(viqtest::sameBits(ycc.planes[1], base.planes[1]));
  EXPECT_TRUE(viqtest::sameBits(ycc.planes[2], base.planes[2]));
  EXPECT_EQ(hooks.cancelTests(), 3);
  EXPECT_EQ(hooks.display.repaints.back(), 101);  // three steps of a run of three
  matrix luma(base.planes[0]);
  luma.farbmanSmooth(1, 2, 1, 1.2f, 1e-4f, false, true, false);
  EXPECT_TRUE(viqtest::sameBits(ycc.planes[0], luma));

  // HSV: only the value plane; Log RGB: all three, weights from the values themselves.
  layer hsv(base);
  hsv.setColorSpace(kSpaceHsv | 3);
  hsv.farbmanSmooth(1, 1, 1, 1.2f, 1e-4f, true, false, false);
  EXPECT_EQ(hsv.flags & 15, 4u);
  EXPECT_TRUE(viqtest::sameBits(hsv.planes[0], base.planes[0]));
  layer logRgb(base);
  logRgb.setColorSpace(kSpaceLogRgb | 1);
  logRgb.farbmanSmooth(1, 2, 1, 1.2f, 1e-4f, true, false, false);
  EXPECT_EQ(logRgb.flags & 15, 7u);
  matrix direct(base.planes[2]);
  direct.farbmanSmooth(1, 2, 1, 1.2f, 1e-4f, false, false, false);
  EXPECT_TRUE(viqtest::sameBits(logRgb.planes[2], direct));

  // Ctrl+Break during the second plane: the first is done, the cancel passes to the caller.
  layer rgb(base);
  rgb.setColorSpace(kSpaceRgb | 7);
  hooks.breakAtTest(hooks.cancelTests() + 5);
  EXPECT_THROW(rgb.farbmanSmooth(1, 3, 1, 1.2f, 1e-4f, true, false, false), bool);
  EXPECT_FALSE(viqtest::sameBits(rgb.planes[0], base.planes[0]));
  EXPECT_TRUE(viqtest::sameBits(rgb.planes[2], base.planes[2]));
}
