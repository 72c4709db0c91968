/*
 * Checks the patch-based denoising of planes and layers from its small parts up to whole images.
 * Patches are sorted into direction classes, each class gets a covariance, its eigenvectors become
 * a basis, and coefficients in that basis are thresholded before the plane is rebuilt. On a layer,
 * createPcaMatrices has to run first, since it fills the bases and noise containers that
 * pcaNoiseReduction then reads. The later tests compare results with a clean image, across thread
 * counts and SIMD settings, and after a cancel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "image/layer.h"
#include "numeric/dmatrix.h"
#include "numeric/dmatrixarray.h"
#include "numeric/simd.h"
#include "reference.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace viqtest;

// The function gets the row first and the column second, the reverse of the (x, y) order that
// planeOf passes to its function.
dmatrix patchOf(int P, double (*f)(int i, int j)) {
  dmatrix p(P, P);
  for (int i = 0; i < P; i++)
    for (int j = 0; j < P; j++) p.z[i][j] = f(i, j);
  return p;
}

TEST(PcaDirectionClass, ClassesAndThresholds) {
  struct Case {
    const char* what;
    double (*f)(int i, int j);
    double threshold;
    int type, expected;
  };
  // Diagonal steps are divided by their length, the square root of 2. For 10 * (i + j), a step
  // along a row or a column changes the value by 10, one along the main diagonal by 20 / 1.414 =
  // 14.1 and one along the other diagonal by 0, so class 3 wins. For 10 * (j - i) the two
  // diagonals swap roles and class 4 wins.
  const Case cases[] = {
      {"across columns", [](int, int j) { return 10.0 * j; }, 0, 0, 1},
      {"across columns, squares", [](int, int j) { return 10.0 * j; }, 0, 1, 1},
      {"across rows", [](int i, int) { return 10.0 * i; }, 0, 0, 2},
      {"across rows, squares", [](int i, int) { return 10.0 * i; }, 0, 1, 2},
      {"diagonal", [](int i, int j) { return 10.0 * (i + j); }, 0, 0, 3},
      {"diagonal, squares", [](int i, int j) { return 10.0 * (i + j); }, 0, 1, 3},
      {"diagonal, largest", [](int i, int j) { return 10.0 * (i + j); }, 0, 2, 3},
      {"anti-diagonal", [](int i, int j) { return 10.0 * (j - i); }, 0, 0, 4},
      {"anti-diagonal, largest", [](int i, int j) { return 10.0 * (j - i); }, 0, 2, 4},
      // Mean absolute differences 10, 0, 7.07, 7.07: a spread of 10 is below 11.
      {"spread below the threshold", [](int, int j) { return 10.0 * j; }, 11, 0, 0},
      {"spread at the threshold", [](int, int j) { return 10.0 * j; }, 10, 0, 1},
      {"flat", [](int, int) { return 5.0; }, 0.5, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(patchOf(4, c.f).directionClass(c.threshold, c.type), c.expected) << c.what;
  // Four equal activities are class 0 for any positive threshold, and one of the direction
  // classes with threshold 0.
  const dmatrix flat = patchOf(3, [](int, int) { return 1.0; });
  // The spread of a flat patch is 0, which is below 1e-9 but not below 0. With threshold 0 a
  // direction must therefore be chosen, and the test accepts any of the four because they tie.
  EXPECT_EQ(flat.directionClass(1e-9, 0), 0);
  int c = flat.directionClass(0, 0);
  EXPECT_TRUE(c >= 1 && c <= 4) << c;
}

TEST(PcaThresholds, SparesTheFirstCoefficient) {
  dmatrix T(3, 1);
  // The first threshold is larger than its coefficient, 9 against 5, so the 5 survives only
  // because the first entry is skipped.
  T.x[0] = 9;
  T.x[1] = 2;
  T.x[2] = 2;
  // Both threshold methods work in place, so each needs its own fresh set of coefficients.
  auto coefficients = [] {
    dmatrix c(3, 1);
    c.x[0] = 5;
    c.x[1] = -3;
    c.x[2] = 1;
    return c;
  };
  dmatrix soft = coefficients(), hard = coefficients();
  soft.softThreshold(T);
  hard.hardThreshold(T);
  // With threshold 2, the soft form moves -3 towards zero by 2, giving -1, while the hard form
  // keeps -3 whole. The last value, 1, lies below the threshold and becomes 0 in both.
  const double expectSoft[] = {5, -1, 0}, expectHard[] = {5, -3, 0};
  for (int i = 0; i < 3; i++) {
    EXPECT_DOUBLE_EQ(soft.x[i], expectSoft[i]) << i;
    EXPECT_DOUBLE_EQ(hard.x[i], expectHard[i]) << i;
  }
}

// Shading, a disc and texture: values about 50..200.
matrix textured(int w, int h, unsigned seed) {
  // The fixed seed makes the plane repeatable, so two calls with the same size and seed can stand
  // for the same image.
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0, 4);
  return planeOf(w, h, [&](int x, int y) {
    // The disc's squared radius is 0.04 * w * h: for 64 x 48 that is 122.9, a radius of about 11
    // pixels.
    double disc = (x - 0.6 * w) * (x - 0.6 * w) + (y - 0.55 * h) * (y - 0.55 * h) < 0.04 * w * h ? 60 : 0;
    // The comparison counts as 0 or 1, so the sine texture appears only right of the middle and
    // the left part keeps smooth shading plus noise.
    return 90 + 0.4 * x + 0.2 * y + disc + 20 * std::sin(0.3 * x + 0.1 * y) * (x > w / 2) + g(rng);
  });
}

TEST(PcaBases, OrthonormalRowsByDecreasingVariance) {
  const matrix plane = textured(64, 48, 1);
  for (int type : {0, 1, 2}) {
    dmatrixarray covariances, bases, values;
    plane.patchCovariances(5, covariances, type);
    bases.eigenBases(covariances, values);
    ASSERT_EQ(bases.count, 5);
    for (int k = 0; k < 5; k++) {
      const dmatrix& B = bases[k];
      // A 5 x 5 patch has 25 samples. Each row of B is one basis vector of that length.
      ASSERT_EQ(B.m, 25);
      ASSERT_EQ(B.n, 25);
      for (int i = 0; i < 25; i++)
        for (int j = 0; j < 25; j++) {
          // The dot product of rows i and j must be 1 for a row with itself and 0 for two
          // different rows.
          double d = 0;
          for (int q = 0; q < 25; q++) d += B.z[i][q] * B.z[j][q];
          ASSERT_NEAR(d, i == j ? 1 : 0, 1e-9) << "type " << type << " basis " << k << " rows " << i << ", " << j;
        }
      for (int i = 1; i < 25; i++) EXPECT_GE(values[k].x[i - 1], values[k].x[i]);
      // The basis diagonalises its covariance: C = B' diag(values) B.
      const dmatrix& C = covariances[k];
      for (int i = 0; i < 25; i++)
        for (int j = 0; j < 25; j++) {
          // Rebuilding the covariance ties each eigenvalue to its own row, which the order and
          // orthonormality checks alone would not do. The tolerance grows with the size of the
          // covariance.
          double s = 0;
          for (int q = 0; q < 25; q++) s += B.z[q][i] * values[k].x[q] * B.z[q][j];
          ASSERT_NEAR(s, C.z[i][j], 1e-7 * (1 + std::fabs(C.z[0][0]))) << "type " << type << " class " << k;
        }
    }
  }
  // A plane that changes along x only puts every patch in the first direction class; the other
  // classes keep zero covariances.
  const matrix ramp = planeOf(20, 12, [](int x, int) { return 3.0 * x * x; });
  dmatrixarray covariances;
  ramp.patchCovariances(3, covariances, 1);
  EXPECT_GT(covariances[1].sumSquares(), 0);
  // Equal sums show that patches counted in direction class 1 are counted in entry 0 as well.
  EXPECT_DOUBLE_EQ(covariances[0].sumSquares(), covariances[1].sumSquares());
  for (int k = 2; k < 5; k++) EXPECT_EQ(covariances[k].sumSquares(), 0) << k;
}

// Defaults for the three channels that leave an image as it is: zero multipliers give zero
// thresholds, and a gain of 0 means no scaling rather than removing the detail. Tests change only
// the fields they need.
struct PcaParameters {
  float multipliers[3] = {0, 0, 0};
  float gains[12] = {};
  float classThresholds[3] = {0, 0, 0};
  std::uint8_t patchSizes[3] = {5, 5, 5};
  std::uint8_t levels[3] = {3, 3, 3};
  std::uint8_t types[3] = {1, 1, 1};
  std::uint8_t soft[3] = {0, 0, 0};
};

// With a clean layer, its planes are copied and noise is added; it must then be w x h too. Without
// one, each channel gets a texture from its own seed. A sigma of 0 adds nothing, which is how the
// tests make their clean originals.
layer noisyLayer(int w, int h, float sigma, const layer* clean = nullptr) {
  layer L(w, h, kSpaceRgb | 7);
  // One generator runs on through all three channels, so they do not receive the same noise.
  std::mt19937 rng(9);
  std::normal_distribution<float> g(0, sigma);
  for (int c = 0; c < 3; c++) {
    L.planes[c] = clean ? clean->planes[c] : textured(w, h, 2 + c);
    if (sigma > 0)
      for (int i = 0; i < L.count; i++) L.planes[c].x[i] += g(rng);
  }
  return L;
}

// Both planes must have the same size, as b is read over the length of a.
double rms(const matrix& a, const matrix& b) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += (static_cast<double>(a.x[i]) - b.x[i]) * (static_cast<double>(a.x[i]) - b.x[i]);
  return std::sqrt(s / a.mn);
}

TEST(PcaNoiseReduction, ZeroThresholdsGiveThePlanesBack) {
  TestHooks hooks;
  layer original = noisyLayer(70, 54, 0);
  original.flags = kSpaceRgb | 5;  // channel 1 disabled
  PcaParameters p;
  p.patchSizes[2] = 1;  // a patch of one sample: the level is thresholded as a whole
  dmatrixarray2 bases;
  dmatrixarray3 noise;
  layer L(original);
  // The flags are set explicitly after the copy, so that channel 1 is surely disabled whatever the
  // copy does with them.
  L.flags = original.flags;
  L.createPcaMatrices(0, 10, 8, 30, 20, bases, noise, p.multipliers, p.gains, p.patchSizes, p.levels, p.types, 0,
                      false);
  ASSERT_EQ(bases.count, 3);
  ASSERT_EQ(noise.count, 3);
  EXPECT_EQ(bases[0].count, 5);
  EXPECT_EQ(bases[1].count, 0);  // not learned for a disabled channel
  EXPECT_EQ(noise[0].count, 2);  // one RMS set per level below the coarsest
  // The indices are channel, level and class; the set holds one RMS value for each of the 25
  // coefficients of a 5 x 5 patch.
  EXPECT_EQ(noise[0][1][3].mn, 25);
  for (int c = 0; c < 3; c++) expectPlanesNear(L.planes[c], original.planes[c], 2e-3, "learning only");
  // The disabled plane must match exactly, whereas the others may show rounding from being taken
  // apart and rebuilt.
  expectPlanesNear(L.planes[1], original.planes[1], 0, "disabled channel");

  for (bool colorPca : {false, true}) {
    layer R(original);
    R.flags = original.flags;
    R.pcaNoiseReduction(bases, noise, p.multipliers, p.gains, p.classThresholds, p.soft, p.types, 0, colorPca);
    for (int c = 0; c < 3; c++) expectPlanesNear(R.planes[c], original.planes[c], 2e-3, "zero thresholds");
    EXPECT_EQ(R.flags, original.flags);
  }
  // Into another colour space and back.
  layer Y(original);
  Y.flags = original.flags;
  // The work space enables all three channels although the original has channel 1 off, so the
  // original flags must be put back afterwards. The tolerance is ten times wider to allow for
  // rounding in the conversion both ways.
  Y.pcaNoiseReduction(bases, noise, p.multipliers, p.gains, p.classThresholds, p.soft, p.types, kSpaceYcbcr | 7,
                      false);
  EXPECT_EQ(Y.flags, original.flags);
  for (int c = 0; c < 3; c++) expectPlanesNear(Y.planes[c], original.planes[c], 0.02, "through YCbCr");
  // Empty containers: nothing at all.
  dmatrixarray2 none;
  layer N(original);
  N.pcaNoiseReduction(none, noise, p.multipliers, p.gains, p.classThresholds, p.soft, p.types, 0, false);
  for (int c = 0; c < 3; c++) expectPlanesNear(N.planes[c], original.planes[c], 0, "no bases");
}

TEST(PcaNoiseReduction, GainScalesTheRebuiltDetail) {
  // Every coefficient kept (thresholds 0) and multiplied by 1.5 on level 0 only: the level's
  // detail comes back 1.5 times as strong.
  const matrix source = textured(40, 30, 4);
  dmatrixarray covariances, bases, values, thresholds;
  source.patchCovariances(3, covariances, 1);
  bases.eigenBases(covariances, values);
  thresholds.resize(5);
  for (int k = 0; k < 5; k++) {
    thresholds[k].dim(9, 1);
    thresholds[k].zero();
  }
  matrix out;
  out.pcaDenoiseLevel(source, bases, thresholds, 0, false, 1, 1.5f);
  // The expected plane is the whole source times 1.5, its mean level included: a value of 100 must
  // come back as 150.
  expectPlanesNear(out, planeOf(40, 30, [&](int x, int y) { return 1.5 * source.z[y][x]; }), 2e-3, "gain 1.5");
  // Zero thresholds make the soft form subtract nothing, and gain 0 leaves the coefficients
  // unscaled, so the source must return.
  out.pcaDenoiseLevel(source, bases, thresholds, 0, true, 1, 0);
  expectPlanesNear(out, source, 2e-3, "gain 0");
}

TEST(PcaNoiseReduction, LowersTheErrorAgainstTheCleanImage) {
  TestHooks hooks;
  const layer clean = noisyLayer(96, 80, 0);
  const layer noisy = noisyLayer(96, 80, 10, &clean);
  PcaParameters p;
  for (float& m : p.multipliers) m = 2.5f;
  // Learn on the noisy image, measuring the noise in the plain lower-left corner.
  dmatrixarray2 bases;
  dmatrixarray3 noise;
  layer learned(noisy);
  // The first argument is 1 here, so the layer is also denoised while learning; with 0, as in the
  // test above, the planes keep their values. The rectangle stays left of column 48, clear of both
  // the sine texture and the disc.
  learned.createPcaMatrices(1, 2, 2, 30, 24, bases, noise, p.multipliers, p.gains, p.patchSizes, p.levels, p.types,
                            0, false);
  layer reduced(noisy);
  reduced.pcaNoiseReduction(bases, noise, p.multipliers, p.gains, p.classThresholds, p.soft, p.types, 0, false);
  for (int c = 0; c < 3; c++) {
    const double before = rms(noisy.planes[c], clean.planes[c]);
    EXPECT_LT(rms(learned.planes[c], clean.planes[c]), 0.6 * before) << "denoised while learning, channel " << c;
    EXPECT_LT(rms(reduced.planes[c], clean.planes[c]), 0.6 * before) << "channel " << c;
  }
  // Soft thresholds with direction classes reduce too.
  for (std::uint8_t& s : p.soft) s = 1;
  for (float& t : p.classThresholds) t = 2;
  layer soft(noisy);
  soft.pcaNoiseReduction(bases, noise, p.multipliers, p.gains, p.classThresholds, p.soft, p.types, 0, false);
  // The bound is looser than the 0.6 above, since soft thresholds also shrink the coefficients
  // they keep.
  for (int c = 0; c < 3; c++)
    EXPECT_LT(rms(soft.planes[c], clean.planes[c]), 0.8 * rms(noisy.planes[c], clean.planes[c])) << c;
}

TEST(PcaNoiseReduction, ThreadsAndTheVectorFormGiveTheSameBits) {
  // 75 rows of 5 x 5 patches: 71 patch rows, more than two bands of them. Both level forms, soft
  // and hard, with a few coefficients kept and most set to 0.
  const matrix source = textured(37, 75, 6);
  dmatrixarray covariances, bases, values, thresholds, noise;
  source.patchCovariances(5, covariances, 1);
  bases.eigenBases(covariances, values);
  source.pcaCoefficientRms(noise, bases);
  thresholds.resize(5);
  for (int k = 0; k < 5; k++) {
    thresholds[k] = noise[k];
    thresholds[k].scale(0.8);
  }
  // useSimd is shared by the whole program, so it is saved here and restored at the end for the
  // tests that follow.
  const bool saved = useSimd;
  auto run = [&](int threads, bool simd, int form) {
    ThreadCount t(threads);
    useSimd = simd;
    matrix out;
    if (form == 0) out.pcaDenoiseLevel(source, bases, thresholds, 1.5, false, 1, 0);
    if (form == 1) out.pcaDenoiseLevel(source, bases, thresholds, 0, true, 0, 1.3f);
    if (form == 2) out.pcaDenoiseHard(source, noise, bases, 1.2f, 0);
    // Without this check the comparison could pass with all the work done on one thread, proving
    // nothing.
    if (threads > 1) EXPECT_TRUE(t.shared()) << threads << " threads, form " << form;
    return out;
  };
  for (int form : {0, 1, 2}) {
    const matrix one = run(1, false, form);
    // A form that merely copied its source would give equal bits everywhere, so the reference must
    // differ from the source.
    EXPECT_GT(rms(one, source), 0.1) << "form " << form << " changes the plane";
    for (bool simd : {false, true})
      for (int threads : {1, 4}) {
        const std::string what = "form " + std::to_string(form) + ", " + std::to_string(threads) + " threads" + (simd ? ", SIMD" : "");
        expectSameBits(run(threads, simd, form), one, what.c_str());
      }
  }
  useSimd = saved;
}

TEST(PcaNoiseReduction, ProgressAndCancel) {
  const layer original = noisyLayer(64, 48, 5);
  PcaParameters p;
  for (float& m : p.multipliers) m = 2;
  // Declared outside the block because the cancel test below reuses what is learned inside it.
  dmatrixarray2 bases;
  dmatrixarray3 noise;
  {
    TestHooks hooks;
    layer L(original);
    L.createPcaMatrices(1, 0, 0, 20, 20, bases, noise, p.multipliers, p.gains, p.patchSizes, p.levels, p.types, 0,
                        false);
    EXPECT_EQ(hooks.display.barShown, 1);
    ASSERT_FALSE(hooks.display.repaints.empty());
    EXPECT_GT(hooks.display.repaints.back(), 80);
    EXPECT_LE(hooks.display.repaints.back(), 101);
  }
  // One step per patch row: the first channel's two levels take (48 - 4) + (24 - 4) steps.
  TestHooks hooks;
  // Channel 0 takes 44 + 20 = 64 steps, so the break at test 67 falls three steps into channel 1.
  hooks.breakAtTest(44 + 20 + 3);
  layer L(original);
  EXPECT_THROW(L.pcaNoiseReduction(bases, noise, p.multipliers, p.gains, p.classThresholds, p.soft, p.types, 0, false),
               bool);
  EXPECT_GT(rms(L.planes[0], original.planes[0]), 0.1) << "the finished channel keeps its new values";
  // An exact match requires that a channel's plane is replaced only once its work is complete,
  // never level by level or row by row.
  expectPlanesNear(L.planes[1], original.planes[1], 0, "the cancelled channel");
  expectPlanesNear(L.planes[2], original.planes[2], 0, "the channel not reached");
}

}  // namespace
