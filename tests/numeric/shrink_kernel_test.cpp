/*
 * Checks the kernels that makeShrinkKernel builds from a factor, a type number, a blur and a
 * sharpening value. One test sweeps many types and factors for unit sum and symmetry, and the
 * others compare single families and the blur stage with known weights or with kernels assembled
 * by hand. The sweep switches the global useSimd, so it covers both settings where the processor
 * has SSE2.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/matrix2.h"
#include "numeric/resample_kernels.h"
#include "numeric/simd.h"

namespace {

std::vector<float> values(const matrix& a) { return std::vector<float>(a.x, a.x + a.mn); }

double total(const matrix& a) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += a.x[i];
  return s;
}

TEST(ShrinkKernel, EveryTypeSumsToOneAndIsSymmetric) {
  std::vector<int> types = {0, 1, -1, -2, -3, -4, -5, -21, -22};
  for (int t = -11; t >= -20; t--) types.push_back(t);
  for (int t = 2; t <= 64; t++) types.push_back(t);
  for (bool simd : {false, true}) {
    // Without SSE2 the second round simply repeats the scalar one.
    useSimd = simd && ProcessorHasSse2();
    for (int type : types)
      for (int f : {1, 2, 3, 4}) {
        matrix k;
        k.makeShrinkKernel(f, type, 0, 0);
        ASSERT_GT(k.mn, 0) << type << " " << f;
        EXPECT_NEAR(total(k), 1, 1e-5) << type << " " << f;
        // Tap i is compared with its mirror image, which holds for odd and even lengths alike.
        for (int i = 0; i < k.mn; i++) EXPECT_NEAR(k.x[i], k.x[k.mn - 1 - i], 1e-7) << type << " " << f;
      }
  }
  useSimd = false;
}

TEST(ShrinkKernel, ExamplesOfTheFamilies) {
  matrix k;
  EXPECT_EQ(values(k.makeShrinkKernel(4, 0, 0, 0)), (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}));
  EXPECT_EQ(values(k.makeShrinkKernel(2, 1, 0, 0)), (std::vector<float>{0.125f, 0.375f, 0.375f, 0.125f}));

  // Lanczos-3 at factor 2: taps at +-0.25 .. +-2.75, the pyramid's REDUCE weights.
  k.makeShrinkKernel(2, 3, 0, 0);
  ASSERT_EQ(k.mn, 12);
  // Listed from the outermost tap, 2.75, inwards to 0.25; the other half mirrors them.
  double lanczos[6] = {0.003689, 0.015056, -0.033999, -0.066637, 0.135505, 0.446385};
  for (int i = 0; i < 6; i++) {
    EXPECT_NEAR(k.x[i], lanczos[i], 1e-6);
    EXPECT_NEAR(k.x[11 - i], lanczos[i], 1e-6);
  }

  // Keys cubic at factor 3: 13 taps at x = k/3, the outermost at +-2 with weight 0.
  k.makeShrinkKernel(3, -1, 0, 0);
  ASSERT_EQ(k.mn, 13);
  EXPECT_EQ(k.x[0], 0);
  EXPECT_EQ(k.x[12], 0);
  EXPECT_NEAR(k.x[7] / k.x[6], KeysCubic(1 / 3.0, -0.5) / KeysCubic(0, -0.5), 1e-6);

  // The even factor gives 2H = 6 taps, the odd one below 2H + 1 = 5.
  EXPECT_EQ(k.makeShrinkKernel(2, -15, 0, 0).mn, 6);  // H = trunc(3 * 2 * 0.5 + 0.5) = 3
  EXPECT_EQ(k.makeShrinkKernel(3, -21, 0, 0).mn, 5);  // H = trunc(2.25 + 0.5) = 2

  // A Lanczos kernel at factor 1 is the identity.
  k.makeShrinkKernel(1, 5, 0, 0);
  ASSERT_EQ(k.mn, 11);
  // All taps fall on whole numbers, where the windowed sinc is 0 except at the centre.
  for (int i = 0; i < 11; i++) EXPECT_NEAR(k.x[i], i == 5 ? 1 : 0, 1e-7);
}

TEST(ShrinkKernel, BlurAndSharpen) {
  matrix plain, blurred, sharpened, g, expected;
  plain.makeShrinkKernel(2, 1, 0, 0);
  blurred.makeShrinkKernel(2, 1, 0.5f, 0);
  g.makeGaussian1d(1, 3);
  expected.convolveFull(g, plain);
  // A full convolution of lengths a and b has a + b - 1 taps, so blurring lengthens the kernel.
  ASSERT_EQ(blurred.mn, g.mn + plain.mn - 1);
  for (int i = 0; i < blurred.mn; i++) EXPECT_NEAR(blurred.x[i], expected.x[i], 1e-7);

  // Sharpening: (1 + s) at the centre minus s times the Gaussian; the sum stays 1.
  sharpened.makeShrinkKernel(2, 1, 0.5f, 0.5f);
  ASSERT_EQ(sharpened.mn, blurred.mn);
  EXPECT_NEAR(total(sharpened), 1, 1e-6);
  // This overwrites g, so the blurred kernel has to be compared before it. As g sums to 1, the new
  // weights sum to 1.5 - 0.5 = 1.
  for (int i = 0; i < g.mn; i++) g.x[i] = (i == g.mn / 2 ? 1.5f : 0.0f) - 0.5f * g.x[i];
  expected.convolveFull(g, plain);
  for (int i = 0; i < sharpened.mn; i++) EXPECT_NEAR(sharpened.x[i], expected.x[i], 1e-6);

  // Without a blur the sharpening value is not used.
  matrix unsharp;
  EXPECT_EQ(values(unsharp.makeShrinkKernel(2, 1, 0, 0.7f)), values(plain));
}

}  // namespace
