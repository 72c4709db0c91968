// The first enlargement of a channel and the selection of the operator pair.

#include <gtest/gtest.h>

#include <algorithm>

#include "numeric/matrix2.h"
#include "tests/worker/plad_support.h"
#include "worker/plad_channel.h"

namespace {

using pladtest::edgePlane;

TEST(FirstEnlargement, AConstantPlaneStaysConstantAtEveryFactor) {
  matrix source(9, 7);
  source.fill(37.5f);
  for (int f : {1, 2, 3, 4}) {
    SCOPED_TRACE(f);
    matrix target;
    PseudoLadEnlargeChannel(target, source, f);
    ASSERT_EQ(target.m, 9 * f);
    ASSERT_EQ(target.n, 7 * f);
    for (int i = 0; i < target.mn; i++) ASSERT_NEAR(target.x[i], 37.5f, 1e-3f) << i;
  }
}

TEST(FirstEnlargement, InterpolatesAlongAnEdgeAndKeepsTheBaseSamples) {
  // Columns of constant value with a step between columns 5 and 6: every vertical in-between is
  // interpolated along its column and copies it; nothing is blurred across the step vertically.
  matrix source(12, 12);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 12; x++) source.z[y][x] = x < 6 ? 10.0f : 250.0f;
  matrix G;
  ZeroInsert2x(G, source);
  EnlargeChannelEdgeDirected(G);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 12; x++) {
      ASSERT_EQ(G.z[2 * y][2 * x], source.z[y][x]);
      ASSERT_NEAR(G.z[2 * y + 1][2 * x], source.z[y][x], 1e-3f) << y << "," << x;
    }
  // Every new sample lies within the range of the values around it.
  const matrix rough = pladtest::randomPlane(10, 9, 100);
  ZeroInsert2x(G, rough);
  EnlargeChannelEdgeDirected(G);
  for (int y = 0; y + 1 < 9; y++)
    for (int x = 0; x + 1 < 10; x++) {
      const float corners[] = {rough.z[y][x], rough.z[y][x + 1], rough.z[y + 1][x], rough.z[y + 1][x + 1]};
      const float centre = G.z[2 * y + 1][2 * x + 1];
      EXPECT_GE(centre, *std::min_element(corners, corners + 4));
      EXPECT_LE(centre, *std::max_element(corners, corners + 4));
    }
}

TEST(FirstEnlargement, ClampsACentreIntoItsFourBaseSamples) {
  matrix G(4, 4);
  G.zero();
  G.z[2][2] = 255;
  G.z[1][1] = 400;
  G.z[1][3] = -50;
  ClampToNeighbours(G);
  EXPECT_EQ(G.z[1][1], 255);  // corners 0, 0, 0, 255
  EXPECT_EQ(G.z[1][3], 0);
}

TEST(FirstEnlargement, AtFactorTwoTheResultIsCentredOnTheInputPixels) {
  // Block means of the doubled result come back close to the input: the result is centred on the
  // input pixels, not shifted by half a pixel.
  const matrix source = edgePlane(16, 14);
  matrix target, back(16, 14);
  PseudoLadEnlargeChannel(target, source, 2);
  back.boxDownsample(target);
  double shifted = 0, centred = 0;
  for (int y = 1; y + 1 < 14; y++)
    for (int x = 1; x + 1 < 16; x++) {
      centred += std::fabs(back.z[y][x] - source.z[y][x]);
      shifted += std::fabs(back.z[y][x] - source.z[y][x + 1]);
    }
  EXPECT_LT(centred, 0.25 * shifted);
}

TEST(OperatorSelection, IndicesGiveTheirPairsAndKernelParameters) {
  struct Case {
    int reduction;
    bool exists;
    float cubic, sigma;  // expected kernel parameters after the call (0, 0.7 untouched)
  };
  const Case table[] = {
      {0, true, 0, 0.7f},      {1, true, 0, 0.7f},      {5, true, 0, 0.7f},     {15, true, 0, 0.7f},
      {-1, true, -0.5f, 0.7f}, {-3, true, 0.0f, 0.7f},  {-5, true, -2.0f, 0.7f}, {-15, true, 0, 0.5f},
      {-21, true, 0, 0.25f},   {-22, true, 0, 0.35f},   {-33, true, 0, 1.3f},   {6, false, 0, 0.7f},
      {-8, false, 0, 0.7f},    {-23, false, 0, 0.7f},   {-36, false, 0, 0.7f},  {16, false, 0, 0.7f},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.reduction);
    cubicKernelParameter = 0;
    gaussianKernelSigma = 0.7f;
    EXPECT_EQ(viqworker::PseudoLadDownFilter(c.reduction) != nullptr, c.exists);
    EXPECT_EQ(viqworker::PseudoLadUpFilter(c.reduction) != nullptr, c.exists);
    EXPECT_FLOAT_EQ(cubicKernelParameter, c.cubic);
    EXPECT_FLOAT_EQ(gaussianKernelSigma, c.sigma);
  }
  EXPECT_EQ(viqworker::PseudoLadDownFilter(0), &BoxShrink);
  EXPECT_EQ(viqworker::PseudoLadUpFilter(0), &BoxEnlarge);
  cubicKernelParameter = 0;
  gaussianKernelSigma = 0.7f;
}

}  // namespace
