/*
 * Checks the whole-number reductions and enlargements, the one-dimensional filters, the
 * Laplacian-of-Gaussian routines, the mask helpers and sparse resampling against slow loops
 * written from the definitions. Adjoints are tested by the identity that the dot product of A(a)
 * with b equals that of a with the transpose applied to b, on seeded random planes, so one
 * comparison covers the interior and the borders together. The reference loops fetch samples
 * outside a plane through mirror, which therefore states the border rule the tested code has to
 * follow. The bicubic parameter and the callback operator are global settings, so the tests that
 * need them set them before calling the operators.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/resample.h"
#include "numeric/resample_kernels.h"

namespace {

// The fixed seed makes a run repeatable, and giving each plane of a test its own seed keeps the
// two sides of a dot product unrelated.
matrix randomPlane(int m, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  matrix a(m, n);
  for (int i = 0; i < a.mn; i++) a.x[i] = u(rng);
  return a;
}

// Summing in double keeps rounding well below the 1e-4 tolerances. The loop runs over a.mn, so b
// must have at least as many samples.
double dot(const matrix& a, const matrix& b) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += static_cast<double>(a.x[i]) * b.x[i];
  return s;
}

std::vector<float> values(const matrix& a) { return std::vector<float>(a.x, a.x + a.mn); }

TEST(BoxPair, AveragesAndSpreadsBlocks) {
  matrix src(4, 4);
  for (int i = 0; i < 16; i++) src.x[i] = static_cast<float>(i);
  matrix small(2, 2);
  small.boxDownsample(src);
  // The first block holds 0, 1, 4 and 5, mean 2.5; the block to its right holds values larger by
  // 2, hence 4.5.
  EXPECT_EQ(values(small), (std::vector<float>{2.5f, 4.5f, 10.5f, 12.5f}));
  matrix big(4, 4);
  big.boxUpsample(small);
  // Enlarging divides each value by the 4 samples of its block instead of copying it. That makes
  // it the transpose of averaging and keeps the plane's total.
  EXPECT_EQ(big.z[0][0], 2.5f / 4);
  EXPECT_EQ(big.z[1][1], 2.5f / 4);
  EXPECT_EQ(big.z[0][2], 4.5f / 4);
  EXPECT_EQ(big.z[3][3], 12.5f / 4);
}

TEST(KernelMakers, LengthsAndWeights) {
  matrix k;
  k.makeLanczosKernel(3, 2);
  // Three lobes at factor 2 give 2 * 3 * 2 = 12 taps. With an even count the centre falls between
  // taps 5 and 6, hence the offset 5.5.
  ASSERT_EQ(k.mn, 12);
  double s = 0;
  for (int i = 0; i < 12; i++) s += LanczosWindow((i - 5.5) / 2, 3);
  for (int i = 0; i < 12; i++) EXPECT_NEAR(k.x[i], LanczosWindow((i - 5.5) / 2, 3) / s, 1e-6) << i;
  k.makeLanczosKernel(3, 3);
  // An odd factor puts a tap on the centre: 8 taps on either side reach 8/3, still inside the
  // window, and those at exactly 3 would weigh 0, so 17 remain.
  EXPECT_EQ(k.mn, 17);
  EXPECT_NEAR(k.sum(), 1, 1e-6);
  k.makeTriangleKernel(2);
  // The taps lie at +-0.25 and +-0.75 output samples, with raw weights 0.75 and 0.25; dividing by
  // their sum of 2 gives 0.375 and 0.125.
  EXPECT_EQ(values(k), (std::vector<float>{0.125f, 0.375f, 0.375f, 0.125f}));
  k.makeCubicKernel(-0.5f, 3);
  // The cubic reaches 2 output samples, so factor 3 leaves 2 * 2 * 3 - 1 = 11 taps with index 5 at
  // the centre. The lambda below sums the raw weights to normalise the expected value.
  EXPECT_EQ(k.mn, 11);
  EXPECT_NEAR(k.x[5], KeysCubic(0, -0.5) / [] {
    double t = 0;
    for (int i = 0; i < 11; i++) t += KeysCubic((i - 5) / 3.0, -0.5);
    return t;
  }(), 1e-6);
}

// Mirror about the edge sample without repeating it.
int mirror(int i, int len) {
  while (i < 0 || i >= len) i = i < 0 ? -i : 2 * len - 2 - i;
  // One reflection may land beyond the other end, so the loop repeats: with len 5, -6 becomes 6
  // and then 2. An index outside a line of length 1 would bounce between -1 and 1 without end, so
  // len must be at least 2 there.
  return i;
}

// Brute-force separable reduction with a kernel: the taps of output i start at i*f - (L-f)/2.
matrix referenceDown(const matrix& src, const matrix& k, int f) {
  // The kernel overhangs its block of f samples equally on both sides. With 12 taps and f = 2, o
  // is 5, so output 0 reads samples -5 to 6, centred on 0.5, the middle of its block.
  int o = (k.mn - f) / 2;
  matrix out(src.m / f, src.n / f);
  for (int j = 0; j < out.n; j++)
    for (int i = 0; i < out.m; i++) {
      double s = 0;
      for (int a = 0; a < k.mn; a++)
        for (int b = 0; b < k.mn; b++)
          s += k.x[a] * k.x[b] * src.z[mirror(j * f - o + a, src.n)][mirror(i * f - o + b, src.m)];
      out.z[j][i] = static_cast<float>(s);
    }
  return out;
}

// Every operator pair: the reduction agrees with a brute-force reference and the enlargement is
// its exact transpose, borders included.
TEST(OperatorPairs, ReductionMatchesReferenceAndEnlargementIsItsTranspose) {
  using Op = matrix& (matrix::*)(const matrix&);
  // The cubic pair takes no parameter argument, so this must be set before it runs and must equal
  // the -0.75 used for the reference kernel below.
  SetBicubicParameter(-0.75f);
  struct Pair {
    const char* what;
    Op down, up;
    std::function<void(matrix&, int)> kernel;  // empty for the box pair
  } pairs[] = {
      {"box", &matrix::boxDownsample, &matrix::boxUpsample, nullptr},
      {"lanczos2", &matrix::downLanczos2, &matrix::upLanczos2, [](matrix& k, int f) { k.makeLanczosKernel(2, f); }},
      {"lanczos3", &matrix::downLanczos3, &matrix::upLanczos3, [](matrix& k, int f) { k.makeLanczosKernel(3, f); }},
      {"lanczos4", &matrix::downLanczos4, &matrix::upLanczos4, [](matrix& k, int f) { k.makeLanczosKernel(4, f); }},
      {"lanczos5", &matrix::downLanczos5, &matrix::upLanczos5, [](matrix& k, int f) { k.makeLanczosKernel(5, f); }},
      {"lanczos15", &matrix::downLanczos15, &matrix::upLanczos15, [](matrix& k, int f) { k.makeLanczosKernel(15, f); }},
      {"cubic", &matrix::downCubic, &matrix::upCubic, [](matrix& k, int f) { k.makeCubicKernel(-0.75f, f); }},
      {"linear", &matrix::downLinear, &matrix::upLinear, [](matrix& k, int f) { k.makeTriangleKernel(f); }},
  };
  for (auto& p : pairs)
    for (int f : {2, 3}) {
      SCOPED_TRACE(std::string(p.what) + " x" + std::to_string(f));
      const int w = 7, h = 5;
      matrix a = randomPlane(w * f, h * f, 1), b = randomPlane(w, h, 2);
      // The operators receive only the source plane, so the factor reaches them through the sizes
      // given here: 14 columns against 7 mean a factor of 2.
      matrix da(w, h), ub(w * f, h * f);
      (da.*p.down)(a);
      (ub.*p.up)(b);
      // Equality for unrelated random a and b fails if even a mirrored border tap is folded back
      // to the wrong sample.
      EXPECT_NEAR(dot(da, b), dot(a, ub), 1e-4);
      // The box pair has no kernel maker here; its values are checked by the BoxPair test.
      if (p.kernel) {
        matrix k;
        p.kernel(k, f);
        matrix ref = referenceDown(a, k, f);
        for (int i = 0; i < da.mn; i++) ASSERT_NEAR(da.x[i], ref.x[i], 1e-5) << i;
      }
    }
}

TEST(OneDimensionalFilters, ConstantsTotalsAndTransposes) {
  matrix c(9, 6);
  c.fill(4);
  // Length 4 has no middle tap, so a correlation and its transpose must also agree on which side
  // the extra tap lies.
  for (int len : {3, 4, 5}) {
    matrix k = randomPlane(len, 1, len);
    // Positive weights keep the sum well away from 0 before the kernel is divided by it.
    for (int i = 0; i < len; i++) k.x[i] = std::fabs(k.x[i]) + 0.1f;
    NormaliseToUnitSum(k);
    matrix r, col;
    r.correlateRows(k, c);
    col.correlateColumns(k, c);
    for (int i = 0; i < c.mn; i++) {
      ASSERT_NEAR(r.x[i], 4, 1e-5);
      ASSERT_NEAR(col.x[i], 4, 1e-5);
    }
    // The add-convolve forms are the transposes of the correlations and keep the total.
    matrix a = randomPlane(9, 6, 3), b = randomPlane(9, 6, 4);
    matrix ca, cb(9, 6), ra, rb(9, 6);
    ca.correlateColumns(k, a);
    // The add forms accumulate into the target, which must already have its size and be cleared,
    // or old contents would enter the dot product.
    cb.zero();
    cb.addConvolveColumns(k, b);
    EXPECT_NEAR(dot(ca, b), dot(a, cb), 1e-4) << len;
    ra.correlateRows(k, a);
    rb.zero();
    rb.addConvolveRows(k, b);
    EXPECT_NEAR(dot(ra, b), dot(a, rb), 1e-4) << len;
    // The total survives because the correlation maps a plane of ones to ones, so its transpose
    // preserves sums.
    EXPECT_NEAR(cb.sum(), b.sum(), 1e-4);
    EXPECT_NEAR(rb.sum(), b.sum(), 1e-4);
  }
  // (1, 0, 0) reads the sample to the left, mirrored at the first one.
  matrix ramp(5, 1), shifted, k(3, 1);
  for (int i = 0; i < 5; i++) ramp.x[i] = static_cast<float>(i * i);
  k.x[0] = 1, k.x[1] = 0, k.x[2] = 0;
  shifted.correlateRows(k, ramp);
  // The ramp is 0, 1, 4, 9, 16. Output 0 reads index -1, mirrored to 1; the others read their left
  // neighbour, which shows that the kernel is not flipped.
  EXPECT_EQ(values(shifted), (std::vector<float>{1, 0, 1, 4, 9}));
}

TEST(KernelAdjoint, TransposeOfMirroredCorrelation) {
  // The kernel is 3 wide and 5 high, so exchanged axes or centre offsets (1 across, 2 down) would
  // break the identity.
  matrix kernel = randomPlane(3, 5, 9), a = randomPlane(8, 7, 10), b = randomPlane(8, 7, 11);
  // Forward: mirrored 2-D correlation, kernel centre (Kw/2, Kh/2).
  matrix fa(8, 7);
  for (int i = 0; i < 7; i++)
    for (int j = 0; j < 8; j++) {
      double s = 0;
      for (int k = 0; k < 5; k++)
        for (int l = 0; l < 3; l++) s += kernel.z[k][l] * a.z[mirror(i - 2 + k, 7)][mirror(j - 1 + l, 8)];
      fa.z[i][j] = static_cast<float>(s);
    }
  matrix ab(8, 7);
  ab.zero();
  ab.addKernelAdjoint(kernel, b);
  EXPECT_NEAR(dot(fa, b), dot(a, ab), 1e-4);
  matrix viaCallback;
  SetCallbackOperator(nullptr);
  viaCallback.applyOperatorAdjoint(b);
  // With no operator set the call leaves the target as it was, still without samples.
  EXPECT_EQ(viaCallback.mn, 0);
  SetCallbackOperator(&kernel);
  viaCallback.applyOperatorAdjoint(b);
  // The setting holds a pointer to the local kernel, so it must be cleared before the kernel goes
  // out of scope.
  SetCallbackOperator(nullptr);
  EXPECT_EQ(values(viaCallback), values(ab));
}

TEST(LaplacianOfGaussian, KernelsAndFilter) {
  matrix g, d2, log2d;
  MakeLoGKernels(0.3f, g, d2, true, log2d);
  EXPECT_EQ(g.mn, 3);
  MakeLoGKernels(1, g, d2, true, log2d);
  ASSERT_EQ(g.mn, 7);
  EXPECT_NEAR(g.sum(), 1, 1e-6);
  // A zero sum makes flat areas answer 0. Together with an absolute sum of 1, the positive weights
  // add up to 0.5 and the negative ones to -0.5.
  EXPECT_NEAR(log2d.sum(), 0, 1e-6);
  double abs = 0;
  for (int i = 0; i < log2d.mn; i++) abs += std::fabs(log2d.x[i]);
  EXPECT_NEAR(abs, 1, 1e-5);
  // The separable filter equals the 2-D correlation by log2d away from the borders, and gives 0
  // on a constant plane everywhere.
  matrix src = randomPlane(16, 14, 5), out;
  out.laplacianOfGaussian(1, src, 1, true);
  // These bounds keep the 7 x 7 window just inside the 16 x 14 plane: row 10 reads down to 13,
  // column 12 across to 15. The reference thus needs no mirroring.
  for (int y = 3; y < 11; y++)
    for (int x = 3; x < 13; x++) {
      double s = 0;
      for (int r = 0; r < 7; r++)
        for (int c = 0; c < 7; c++) s += log2d.z[r][c] * src.z[y - 3 + r][x - 3 + c];
      ASSERT_NEAR(out.z[y][x], s, 1e-5) << x << "," << y;
    }
  matrix flat(10, 10);
  flat.fill(7);
  out.laplacianOfGaussian(1, flat, 4, true);
  for (int i = 0; i < out.mn; i++) ASSERT_NEAR(out.x[i], 0, 1e-5);
}

TEST(LaplacianOfGaussian, MaskedFilterChangesOnlyMaskPixels) {
  matrix src = randomPlane(20, 18, 6), full, part(src);
  full.laplacianOfGaussian(1, src, 1, true);
  bitmask mask(20, 18);
  mask.clearAll();
  for (int y = 7; y < 10; y++)
    for (int x = 8; x < 12; x++) mask.set(x, y, true);
  // The window of this lone pixel spans rows 9 to 15 and so takes in masked pixels of row 9. Since
  // part is filtered in place, the result must still come from their original values.
  mask.set(9, 12, true);
  part.laplacianOfGaussianMasked(1, &mask);
  for (int y = 0; y < 18; y++)
    for (int x = 0; x < 20; x++) {
      float expected = mask.get(x, y) ? full.z[y][x] : src.z[y][x];
      ASSERT_NEAR(part.z[y][x], expected, 1e-5) << x << "," << y;
    }
  matrix whole(src);
  // A null mask selects the whole plane.
  whole.laplacianOfGaussianMasked(1, nullptr);
  for (int i = 0; i < whole.mn; i++) ASSERT_NEAR(whole.x[i], full.x[i], 1e-6);
}

TEST(ZeroCrossings, SignChangesAboveThreshold) {
  // Columns 0..2 negative, 3..5 positive: a vertical edge between columns 2 and 3.
  matrix p(6, 5);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 6; x++) p.z[y][x] = x < 3 ? -1.0f : 2.0f;
  bitmask mask(6, 5);
  mask.clearAll();
  p.markZeroCrossings(mask, 2.5f);
  // The step of 3 exceeds the threshold 2.5 on both sides of the edge, but the first and last rows
  // stay unmarked although the sign changes there too.
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 6; x++) EXPECT_EQ(mask.get(x, y), (x == 2 || x == 3) && y >= 1 && y <= 3) << x << "," << y;
  // Only the diagonal pairs see a change at a corner; they count 0.7071 of the difference.
  matrix q(3, 3);
  q.fill(1);
  q.z[0][0] = -1;
  bitmask m2(3, 3);
  m2.clearAll();
  // A difference of 2 counts as 1.4142, which lies between the two thresholds tried.
  q.markZeroCrossings(m2, 1.42f);
  EXPECT_FALSE(m2.get(1, 1));
  q.markZeroCrossings(m2, 1.41f);
  EXPECT_TRUE(m2.get(1, 1));
  // zeroCrossingEdges marks a step's edge and leaves the plane alone.
  matrix step(16, 8);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) step.z[y][x] = x < 8 ? 0.0f : 100.0f;
  matrix before(step);
  bitmask edges(16, 8);
  edges.clearAll();
  step.zeroCrossingEdges(1, 1, &edges, true);
  EXPECT_EQ(values(step), values(before));
  // The step lies between columns 7 and 8, so a mark on either one is accepted.
  EXPECT_TRUE(edges.get(7, 4) || edges.get(8, 4));
  EXPECT_FALSE(edges.get(3, 4));
}

TEST(BitmaskResample, DoublingAPixelGivesABlock) {
  bitmask m(6, 5);
  m.clearAll();
  m.set(2, 3, true);
  m.resample(2, 2, 0, 0);
  ASSERT_EQ(m.width, 12);
  ASSERT_EQ(m.height, 10);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 12; x++) EXPECT_EQ(m.get(x, y), x >= 4 && x <= 5 && y >= 6 && y <= 7) << x << "," << y;
  bitmask empty;
  empty.resample(2, 2, 0, 0);
  EXPECT_EQ(empty.count, 0);
}

TEST(MaskIndices, SetAtAndSetIndices) {
  bitmask m(10, 4);
  m.clearAll();
  // Indices run row by row, and 31 and 32 sit on either side of a 32-bit word boundary; clearing
  // 31 must not disturb 32, which is column 2 of row 3.
  for (int i : {0, 31, 32, 39}) m.setAt(i, true);
  m.setAt(31, false);
  EXPECT_TRUE(m.get(2, 3));
  intvector out;
  m.setIndices(out);
  ASSERT_EQ(out.count, 3);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 32);
  EXPECT_EQ(out[2], 39);
  m.clearAll();
  m.setIndices(out);
  EXPECT_EQ(out.count, 0);
  bitmask none;
  out.resize(2);
  none.setIndices(out);
  // A mask without a size leaves the list alone, whereas a sized mask with nothing set empties it.
  EXPECT_EQ(out.count, 2);
}

TEST(IntVectorArray, ResizeKeepsMatchingShape) {
  intvectorarray a;
  a.resize(4, 3);
  ASSERT_EQ(a.count, 3);
  EXPECT_EQ(a.items[2].count, 4);
  // The marker shows whether a resize to the same shape keeps the contents.
  a.items[1][0] = 77;
  a.resize(4, 3);
  EXPECT_EQ(a.items[1][0], 77);
  a.resize(5, 3);
  EXPECT_EQ(a.items[1].count, 5);
  a.resize(5, 0);
  EXPECT_EQ(a.count, 0);
}

// Sparse resampling: brute force with mirrored borders, constants kept, and the adjoint.
TEST(SparseResample, MatchesReferenceKeepsConstantsAndTransposes) {
  matrix src = randomPlane(11, 9, 12);
  matrix wx, wy;
  wx.lanczosWeightsForSize(3, 11, 5, 0.2f);
  wy.cubicWeightsForSize(-0.5, 9, 17, 0);
  matrix out;
  out.resampleSparse(src, wx, wy);
  ASSERT_EQ(out.m, 5);
  ASSERT_EQ(out.n, 17);
  for (int r = 0; r < 17; r++)
    for (int c = 0; c < 5; c++) {
      // Outside taps are mirrored here, unlike in resampleSeparable, where they are dropped and
      // the rest rescaled.
      double s = 0;
      for (int a = 0; a < wy.m; a++)
        for (int b = 0; b < wx.m; b++)
          s += wy.z[r][a] * wx.z[c][b] * src.z[mirror(wy.ip[r] + a, 9)][mirror(wx.ip[c] + b, 11)];
      ASSERT_NEAR(out.z[r][c], s, 1e-5) << c << "," << r;
    }
  matrix flat(11, 9);
  flat.fill(3);
  out.resampleSparse(flat, wx, wy);
  // Mirroring loses no weight, so table rows that sum to 1 keep a constant up to the border.
  for (int i = 0; i < out.mn; i++) ASSERT_NEAR(out.x[i], 3, 1e-5);
  // The adjoint's target gets the source size, 11 x 9, beforehand, because b and the tables'
  // output counts only give 5 x 17.
  matrix b = randomPlane(5, 17, 13), adj(11, 9);
  out.resampleSparse(src, wx, wy);
  adj.resampleSparseAdjoint(b, wx, wy);
  EXPECT_NEAR(dot(out, b), dot(src, adj), 1e-4);
  // The 1-D pair.
  matrix v = randomPlane(11, 1, 14), fv, y = randomPlane(5, 1, 15), ay(11, 1);
  fv.sparseFilter1d(v, wx);
  ay.sparseFilter1dAdjoint(y, wx);
  EXPECT_NEAR(dot(fv, y), dot(v, ay), 1e-5);
}

}  // namespace
