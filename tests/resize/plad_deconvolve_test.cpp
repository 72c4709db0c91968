// Deconvolution by Pseudo-LAD: the blur is undone in each mode, the planes taken part, progress,
// Ctrl+Break and the modes that change nothing; the difference statistics.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "filters/kernels.h"
#include "image/layer.h"
#include "numeric/progress.h"
#include "resize/pseudolad.h"
#include "tests/resize/plad_fixtures.h"
#include "tests/support/test_hooks.h"

using namespace pladtest;

namespace {

// The Gaussian pair of sigma 0.7 between planes of one size is a blur and its transpose.
matrix::PlaneOperator Blur() { return PseudoLadDownFilter(-17); }
matrix::PlaneOperator BlurAdjoint() { return PseudoLadUpFilter(-17); }

matrix sharp(int w, int h, int shift) {
  return planeOf(w, h, [&](int x, int y) {
    return static_cast<float>((x + shift) % 12 < 6 ? 40 : 200) + ((y + shift) % 10 < 5 ? 0.0f : 30.0f);
  });
}

// A layer whose planes are the blurred sharp pictures, with the pictures beside it.
struct Blurred {
  std::vector<matrix> truth;
  layer L;
  explicit Blurred(unsigned code) : L(24, 20, code) {
    for (int k = 0; k < L.channels; k++) {
      truth.push_back(sharp(24, 20, 3 * k));
      Blur()(L.planes[k], truth.back());
    }
  }
};

double rmsError(const matrix& a, const matrix& b) {
  double mean, rms, max;
  a.errorStats(b, mean, rms, max, 0, 0, 0, 0);
  return rms;
}

}  // namespace

TEST(PladDeconvolution, UndoesTheBlurInEachMode) {
  viqtest::TestHooks hooks;
  for (int mode : {1, 2, -1}) {
    Blurred b(kSpaceRgb | 7);
    std::vector<double> before;
    for (int k = 0; k < 3; k++) before.push_back(rmsError(b.L.planes[k], b.truth[k]));
    b.L.deconvolvePseudoLad(0.7f, 0.4f, Blur(), BlurAdjoint(), 20, 5, mode, 1.5f, false);
    // N x planes x K steps, every one of them counted.
    EXPECT_EQ(CurrentProgressPercent(), 101) << mode;
    for (int k = 0; k < 3; k++)
      EXPECT_LT(rmsError(b.L.planes[k], b.truth[k]), 0.5 * before[k]) << mode << " " << k;
  }
}

TEST(PladDeconvolution, PlanesTakingPartAndModesThatChangeNothing) {
  viqtest::TestHooks hooks;
  struct Case {
    unsigned code;
    bool cond;
    int mode, K;
    std::vector<bool> changes;
    bool startsRun;
  };
  const Case cases[] = {
      {kSpaceRgb | 1, true, 1, 2, {true, false, false}, true},
      {kSpaceRgb | 1, false, 1, 2, {true, true, true}, true},
      {kSpaceRgba | 10, true, 2, 1, {false, true, false, true}, true},
      {kSpaceRgb | 7, false, 5, 2, {false, false, false}, false},
      {kSpaceRgb | 7, false, 0, 2, {false, false, false}, false},
      {kSpaceRgb | 7, false, 1, 0, {false, false, false}, true},
  };
  for (const Case& c : cases) {
    Blurred b(c.code);
    const layer original(b.L);
    const int runs = hooks.display.barShown;
    b.L.deconvolvePseudoLad(0.7f, 0.4f, Blur(), BlurAdjoint(), 4, c.K, c.mode, 1.5f, c.cond);
    EXPECT_EQ(hooks.display.barShown - runs, c.startsRun ? 1 : 0) << c.mode;
    for (int k = 0; k < b.L.channels; k++)
      EXPECT_EQ(values(b.L.planes[k]) != values(original.planes[k]), c.changes[k])
          << c.mode << " plane " << k;
  }
}

TEST(PladDeconvolution, AlongEdgeTermUnlessItsMultiplierIsZero) {
  // Mode 1 drops the directional term only for a multiplier of exactly 0.
  auto run = [](float lambdaS) {
    Blurred b(kSpaceRgb | 1);
    b.L.deconvolvePseudoLad(lambdaS, 0.4f, Blur(), BlurAdjoint(), 5, 1, 1, 1.5f, true);
    return values(b.L.planes[0]);
  };
  const auto plain = run(0), weak = run(0.02f), negative = run(-0.5f);
  EXPECT_NE(plain, weak);
  EXPECT_NE(plain, negative);
  // On a plane the factor-1 refinement of the driver is the same deconvolution.
  Blurred b(kSpaceRgb | 1);
  matrix X(b.L.planes[0]), y(b.L.planes[0]);
  X.deconvolvePseudoLad(y, 0.02f, 0.4f, 1, 1, 1.5f, 5, 1, 1, Blur(), BlurAdjoint());
  EXPECT_EQ(values(X), weak);
}

TEST(PladDeconvolution, WithTheSeparableKernelPair) {
  // The command's pair: the current kernel's separable terms, stored by SetSeparableKernel.
  const matrix kernel = planeOf(5, 5, [](int x, int y) {
    return std::exp(-((x - 2) * (x - 2) + (y - 2) * (y - 2)) / 2.0) * (1 + 0.1 * (x == 2));
  });
  matrix U, w, V;
  kernel.svd(U, w, V);
  SetSeparableKernel(&U, &w, &V, 2, true);
  const matrix::PlaneOperator A = PlaneOperatorOf<&matrix::applySeparableOperator>;
  const matrix::PlaneOperator At = PlaneOperatorOf<&matrix::applySeparableOperatorAdjoint>;
  const matrix truth = sharp(24, 20, 1), probe = noise(24, 20, 70);
  matrix blurred(24, 20), back(24, 20);
  A(blurred, truth);
  At(back, probe);
  EXPECT_NEAR(dot(blurred, probe), dot(truth, back), 1e-3 * std::fabs(dot(blurred, probe)));
  layer L(24, 20, kSpaceRgb | 1);
  L.planes[0] = blurred;
  L.deconvolvePseudoLad(0.7f, 0.4f, A, At, 20, 5, 1, 1.5f, true);
  EXPECT_LT(rmsError(L.planes[0], truth), 0.5 * rmsError(blurred, truth));
  SetSeparableKernel(nullptr, nullptr, nullptr, 0, false);
}

TEST(PladDeconvolution, CtrlBreakKeepsThePlanesAlreadyDone) {
  viqtest::TestHooks hooks;
  Blurred b(kSpaceRgb | 7);
  const layer original(b.L);
  // Steps 1 to 3 belong to plane 0, 4 to 6 to plane 1: Ctrl+Break at the fifth.
  hooks.breakAtTest(hooks.cancelTests() + 5);
  EXPECT_THROW(b.L.deconvolvePseudoLad(0.7f, 0.4f, Blur(), BlurAdjoint(), 3, 1, 1, 1.5f, false), bool);
  EXPECT_NE(values(b.L.planes[0]), values(original.planes[0]));
  EXPECT_NE(values(b.L.planes[1]), values(original.planes[1]));
  EXPECT_EQ(values(b.L.planes[2]), values(original.planes[2]));
}

TEST(PladErrorStats, MeanRmsMaxOverTheWindow) {
  viqtest::TestHooks hooks;
  const matrix P = planeOf(5, 4, [](int x, int y) { return static_cast<float>(x + 10 * y); });
  const matrix B = planeOf(5, 4, [](int x, int y) {
    return static_cast<float>(x + 10 * y) + (x == 1 ? 3 : 0) - (y == 3 ? 4 : 0);
  });
  struct Case {
    int left, right, first, last;
    double mean, rms, max;
    int rows;
  };
  const Case cases[] = {
      // Whole plane: column 1 differs by 3 (by 1 in the last row), the last row by 4 elsewhere.
      {0, 0, 0, 0, (3 * 3 + 1 + 4 * 4) / 20.0, std::sqrt((3 * 9 + 1 + 4 * 16) / 20.0), 4, 4},
      {1, 2, 0, 1, 3 * 3 / 6.0, std::sqrt(3 * 9 / 6.0), 3, 3},
      {2, 0, 0, 1, 0, 0, 0, 3},
  };
  for (const Case& c : cases) {
    double mean = 0, rms = 0, max = 0;
    StartProgress(static_cast<float>(c.rows));
    P.errorStats(B, mean, rms, max, c.left, c.right, c.first, c.last);
    EXPECT_DOUBLE_EQ(mean, c.mean);
    EXPECT_DOUBLE_EQ(rms, c.rms);
    EXPECT_DOUBLE_EQ(max, c.max);
    EXPECT_EQ(CurrentProgressPercent(), 101);
  }
  double mean = 0, rms = 0, max = 0;
  P.errorStats(P, mean, rms, max, 0, 0, 0, 0);
  EXPECT_EQ(mean, 0);
  EXPECT_EQ(rms, 0);
  EXPECT_EQ(max, 0);
  // Margins that leave no pixel: max stays -1, and mean and rms are not numbers.
  P.errorStats(B, mean, rms, max, 3, 2, 0, 0);
  EXPECT_EQ(max, -1);
  EXPECT_TRUE(std::isnan(mean) && std::isnan(rms));
}
