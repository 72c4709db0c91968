// The first enlargement of a channel and the selection of the operator pair.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numeric/matrix2.h"
#include "resize/pseudolad.h"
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

// The kernel taps that an operator gathers (down) or spreads (up), found from a plane with one
// column of ones (down: every small row then holds one tap in f) or a single one (up: the column
// sums of the large plane are the taps). Tap k belongs to the large sample i f - (L - f)/2 + k of
// the small sample i.
std::vector<float> gatheredTaps(ResamplingOperator down, int f, int L) {
  const int small = 64, W = small * f, H = 4 * f;
  std::vector<float> taps(static_cast<std::size_t>(L), NAN);
  for (int phase = 0; phase < f; phase++) {
    matrix big(W, H);
    big.zero();
    const int p = W / 2 + phase;
    for (int y = 0; y < H; y++) big.z[y][p] = 1;
    matrix out(small, H / f);
    down(out, big);
    for (int i = 0; i < small; i++) {
      const int k = p - i * f + (L - f) / 2;
      if (k >= 0 && k < L) taps[static_cast<std::size_t>(k)] = out.z[0][i];
    }
  }
  return taps;
}

std::vector<float> spreadTaps(ResamplingOperator up, int f, int L) {
  const int small = 64, c = small / 2;
  matrix in(small, small), out(small * f, small * f);
  in.zero();
  in.z[c][c] = 1;
  up(out, in);
  std::vector<float> taps(static_cast<std::size_t>(L));
  for (int k = 0; k < L; k++) {
    double sum = 0;
    for (int y = 0; y < out.n; y++) sum += out.z[y][c * f - (L - f) / 2 + k];
    taps[static_cast<std::size_t>(k)] = static_cast<float>(sum);
  }
  return taps;
}

TEST(OperatorSelection, EveryReductionCodeGathersAndSpreadsItsOwnKernel) {
  // The taps of the first half of each kernel (the rest mirrors them), normalised to sum 1:
  // box 1/f; triangle; Lanczos of order a over L = 2 a f - f mod 2 taps; Keys cubic with
  // a = -0.5, -1, 0, -1.5, -2 over 4 f - f mod 2; Gaussians of sigma 0.1, 0.7, 0.25, 0.35, 1.5
  // small pixels. Computed independently in double precision from the kernel formulas.
  struct Case {
    int reduction, f, L;
    std::vector<double> half;
  };
  const Case table[] = {
      {0, 2, 2, {0.5}},
      {0, 3, 3, {0.333333333, 0.333333333}},
      {1, 2, 4, {0.125, 0.375}},
      {2, 2, 8, {-0.00886333208, -0.041940034, 0.116500094, 0.434303272}},
      {3, 2, 12, {0.00368913543, 0.0150561427, -0.0339986315, -0.0666373178, 0.135505284, 0.446385387}},
      {4, 2, 16, {-0.00198530798, -0.00752708716, 0.0157338749, 0.0277244923, -0.0458302831, -0.0761519544, 0.14134197, 0.446694296}},
      {5, 2, 20, {0.00124268091, 0.00450488086, -0.00901232556, -0.0151191915, 0.0234082499, 0.0349678794, -0.0521457829, -0.0811109301, 0.14465673, 0.448607809}},
      {15, 2, 60, {0.000129262778, 0.000413961617, -0.000735610968, -0.00109686901, 0.00150066501, 0.00195026645, -0.00244936457, -0.00300218409, 0.00361362455, 0.0042894443, -0.00503650204, -0.00586307748, 0.00677930282, 0.00779775151, -0.00893425539, -0.01020906, 0.011648493, 0.0132874335, -0.0151730682, -0.0173707928, 0.019973839, 0.0231196948, -0.0270196568, -0.0320156588, 0.0386990887, 0.0481880209, -0.0628796949, -0.0890089271, 0.149440144, 0.44996373}},
      {-1, 2, 8, {-0.01171875, -0.03515625, 0.11328125, 0.43359375}},
      {-2, 2, 8, {-0.0234375, -0.0703125, 0.1484375, 0.4453125}},
      {-3, 2, 8, {0, 0, 0.078125, 0.421875}},
      {-4, 2, 8, {-0.03515625, -0.10546875, 0.18359375, 0.45703125}},
      {-5, 2, 8, {-0.046875, -0.140625, 0.21875, 0.46875}},
      {-11, 2, 4, {6.94397711e-12, 0.5}},
      {-17, 2, 8, {0.0125644316, 0.0580603061, 0.161078275, 0.268296987}},
      {-21, 2, 4, {0.00899310498, 0.491006895}},
      {-22, 2, 4, {0.0574918138, 0.442508186}},
      {-35, 2, 18, {0.0024082443, 0.00585787473, 0.0127504255, 0.0248344377, 0.043284165, 0.0675070008, 0.0942136091, 0.117658559, 0.131485684}},
      {1, 3, 5, {0.111111111, 0.222222222, 0.333333333}},
      {2, 3, 11, {-0.0104280999, -0.0282218731, 8.19243296e-18, 0.112887492, 0.260702497, 0.330119968}},
      {3, 3, 17, {0.00423271088, 0.0103900661, -5.38871532e-18, -0.0312002694, -0.048750421, 1.07774306e-17, 0.12727831, 0.270893497, 0.334312214}},
      {4, 3, 23, {-0.00224947337, -0.00525823511, 3.89467708e-18, 0.0142305162, 0.0207308779, -8.26185771e-18, -0.0406325208, -0.0569220648, 1.16840312e-17, 0.131455878, 0.272186278, 0.332917488}},
      {5, 3, 29, {0.0013970909, 0.0031697749, -3.04087264e-18, -0.00808890834, -0.0114059761, 6.56031371e-18, 0.0204661523, 0.0267313009, -9.84047057e-18, -0.0456239045, -0.0611723693, 1.21634905e-17, 0.133922989, 0.273829817, 0.333548065}},
      {-1, 3, 11, {-0.012345679, -0.024691358, -0, 0.111111111, 0.259259259, 0.333333333}},
      {-2, 3, 11, {-0.024691358, -0.049382716, -0, 0.135802469, 0.271604938, 0.333333333}},
      {-3, 3, 11, {0, 0, 0, 0.0864197531, 0.24691358, 0.333333333}},
      {-4, 3, 11, {-0.037037037, -0.0740740741, -0, 0.160493827, 0.283950617, 0.333333333}},
      {-5, 3, 11, {-0.049382716, -0.0987654321, -0, 0.185185185, 0.296296296, 0.333333333}},
      {-11, 3, 5, {2.21649532e-10, 0.00383625943, 0.992327481}},
      {-17, 3, 13, {0.00321243495, 0.0111807637, 0.0310190947, 0.0685973424, 0.120922185, 0.16991245, 0.19031146}},
      {-21, 3, 5, {0.0151996254, 0.218751733, 0.532097283}},
      {-22, 3, 7, {0.00641692717, 0.0619614949, 0.24154539, 0.380152376}},
      {-35, 3, 27, {0.00136964133, 0.00253915882, 0.00448049749, 0.00752516401, 0.0120298181, 0.0183044005, 0.0265097308, 0.0365433607, 0.0479473943, 0.0598790492, 0.0711767476, 0.0805294517, 0.0867210851, 0.0888890007}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE("reduction " + std::to_string(c.reduction) + ", f = " + std::to_string(c.f));
    ASSERT_EQ(c.half.size(), static_cast<std::size_t>((c.L + 1) / 2));
    // The worker's pair and the one Viqworks inverts in process, each selected just before use
    // (a cubic or Gaussian selection sets its program's kernel parameter).
    const std::vector<std::vector<float>> found = {
        gatheredTaps(viqworker::PseudoLadDownFilter(c.reduction), c.f, c.L),
        spreadTaps(viqworker::PseudoLadUpFilter(c.reduction), c.f, c.L),
        gatheredTaps(::PseudoLadDownFilter(c.reduction), c.f, c.L),
        spreadTaps(::PseudoLadUpFilter(c.reduction), c.f, c.L),
    };
    const char* names[] = {"worker down", "worker up", "Viqworks down", "Viqworks up"};
    for (std::size_t n = 0; n < found.size(); n++)
      for (int k = 0; k < c.L; k++) {
        const double expected = c.half[static_cast<std::size_t>(std::min(k, c.L - 1 - k))];
        ASSERT_NEAR(found[n][static_cast<std::size_t>(k)], expected, 2e-6) << names[n] << ", tap " << k;
      }
  }
  cubicKernelParameter = 0;
  gaussianKernelSigma = 0.7f;
}

}  // namespace
