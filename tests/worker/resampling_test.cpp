// Viqworker's resampling operators, kernel vectors, weight tables and smoothing passes.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numeric/matrix2.h"
#include "numeric/random.h"
#include "worker/resampling.h"

namespace {

// Maps each draw r to 2r - 1, so draws from 0 to 1 give samples from -1 to 1. It takes them from
// the shared generator, so a test calls SeedRandom first to get repeatable planes.
matrix randomPlane(int m, int n) {
  matrix a(m, n);
  for (int i = 0; i < a.mn; i++) a.x[i] = static_cast<float>(RandomUniform() * 2 - 1);
  return a;
}

matrix constantPlane(int m, int n, float v) {
  matrix a(m, n);
  a.fill(v);
  return a;
}

// Sums in double so that the rounding of a float sum does not use up the tolerance of the adjoint
// test. The loop runs over a's element count, so b must be the same size.
double dot(const matrix& a, const matrix& b) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += static_cast<double>(a.x[i]) * b.x[i];
  return s;
}

// Sets the process-wide kernel parameters for a test and restores them.
struct KernelParameters {
  // These initialisers run before the constructor's body, so they hold the values from before the
  // test's own are set.
  float a0 = cubicKernelParameter, s0 = gaussianKernelSigma;
  KernelParameters(float a, float sigma) {
    cubicKernelParameter = a;
    gaussianKernelSigma = sigma;
  }
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT, so
  // later tests do not inherit its parameters.
  ~KernelParameters() {
    cubicKernelParameter = a0;
    gaussianKernelSigma = s0;
  }
};

TEST(KernelVectors, LengthsFollowTheFactorAndEveryKernelSumsToOne) {
  KernelParameters parameters(-0.5f, 0.7f);
  struct Case {
    std::string what;
    int length;
    matrix& (*make)(matrix&);
  };
  // The first lengths are 2 r f for an even factor and one less for an odd one, r being the
  // kernel's reach: Lanczos 3 gives 12 at f 2 and 17 at f 3. The Gaussian rows fit a cut at 3
  // sigma f: 0.7 at f 2 reaches 4.2, which holds the taps at 0.5 to 3.5 on either side, 8 in
  // total. Smoothing with sigma 0.3 still has 5 taps, more than 3 sigma would need.
  const Case table[] = {
      {"Lanczos 3, f 2", 12, [](matrix& v) -> matrix& { return LanczosKernelVector(v, 3, 2); }},
      {"Lanczos 3, f 3", 17, [](matrix& v) -> matrix& { return LanczosKernelVector(v, 3, 3); }},
      {"Lanczos 15, f 1", 29, [](matrix& v) -> matrix& { return LanczosKernelVector(v, 15, 1); }},
      {"cubic, f 4", 16, [](matrix& v) -> matrix& { return CubicKernelVector(v, 4); }},
      {"cubic, f 3", 11, [](matrix& v) -> matrix& { return CubicKernelVector(v, 3); }},
      {"triangle, f 1", 1, [](matrix& v) -> matrix& { return TriangleKernelVector(v, 1); }},
      {"triangle, f 2", 4, [](matrix& v) -> matrix& { return TriangleKernelVector(v, 2); }},
      {"Gaussian sigma 0.7, f 1", 5, [](matrix& v) -> matrix& { return ExpKernelVector(v, 1); }},
      {"Gaussian sigma 0.7, f 2", 8, [](matrix& v) -> matrix& { return ExpKernelVector(v, 2); }},
      {"Gaussian sigma 0.7, f 3", 13, [](matrix& v) -> matrix& { return ExpKernelVector(v, 3); }},
      {"smoothing sigma 1", 7, [](matrix& v) -> matrix& { return GaussianKernelVector(v, 1.0f); }},
      {"smoothing sigma 0.71", 5, [](matrix& v) -> matrix& { return GaussianKernelVector(v, 0.71f); }},
      {"smoothing sigma 0.3", 5, [](matrix& v) -> matrix& { return GaussianKernelVector(v, 0.3f); }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    matrix v;
    c.make(v);
    EXPECT_EQ(v.m, c.length);
    EXPECT_EQ(v.n, 1);
    EXPECT_NEAR(v.sum(), 1.0, 1e-6);
    // Symmetric about the centre.
    for (int k = 0; k < v.mn; k++) EXPECT_NEAR(v.x[k], v.x[v.mn - 1 - k], 1e-7);
  }
  matrix t;
  TriangleKernelVector(t, 2);
  // At factor 2 the taps lie 0.25 and 0.75 output samples from the centre, so the triangle gives
  // 0.75 and 0.25. Divided by their sum of 2 these are 0.375 and 0.125, which floats hold exactly,
  // hence the exact comparison.
  EXPECT_EQ(std::vector<float>(t.x, t.x + 4), (std::vector<float>{0.125f, 0.375f, 0.375f, 0.125f}));
  TriangleKernelVector(t, 1);
  EXPECT_EQ(t.x[0], 1.0f);
}

TEST(KernelVectors, ProcessWideParametersShapeTheirKernels) {
  matrix zeroA, minusOne;
  {
    // The kernel has to be built inside this block, because p puts the previous parameters back at
    // the closing brace.
    KernelParameters p(0.0f, 0.7f);
    CubicKernelVector(zeroA, 2);
  }
  {
    KernelParameters p(-1.0f, 0.7f);
    CubicKernelVector(minusOne, 2);
  }
  // With a = 0 the cubic has no negative lobes.
  for (int k = 0; k < zeroA.mn; k++) EXPECT_GE(zeroA.x[k], 0.0f);
  // Tap 0 is the outermost one, in the outer lobe of the cubic, where a negative parameter gives
  // negative weights.
  EXPECT_LT(minusOne.x[0], 0.0f);
  matrix narrow, wide;
  {
    KernelParameters p(0.0f, 0.3f);
    ExpKernelVector(narrow, 2);
  }
  {
    KernelParameters p(0.0f, 1.5f);
    ExpKernelVector(wide, 2);
  }
  // The cut at 3 sigma f again: 3 * 0.3 * 2 = 1.8 keeps the taps at 0.5 and 1.5 on either side, 4
  // in total, and 3 * 1.5 * 2 = 9 keeps those from 0.5 to 8.5, which makes 18.
  EXPECT_EQ(narrow.mn, 4);
  EXPECT_EQ(wide.mn, 18);
}

// <down(a), b> = <a, up(b)> for every pair and factor: "up" is the transpose of "down".
TEST(ResamplingOperators, UpIsTheAdjointOfDown) {
  KernelParameters parameters(-0.5f, 0.7f);
  struct Pair {
    std::string what;
    ResamplingOperator down, up;
  };
  const Pair pairs[] = {
      {"Lanczos 5", FixedKernelResampler<FixedKernel::Lanczos5>::down, FixedKernelResampler<FixedKernel::Lanczos5>::up},
      {"Lanczos 4", FixedKernelResampler<FixedKernel::Lanczos4>::down, FixedKernelResampler<FixedKernel::Lanczos4>::up},
      {"Lanczos 3", FixedKernelResampler<FixedKernel::Lanczos3>::down, FixedKernelResampler<FixedKernel::Lanczos3>::up},
      {"Lanczos 2", FixedKernelResampler<FixedKernel::Lanczos2>::down, FixedKernelResampler<FixedKernel::Lanczos2>::up},
      {"Lanczos 15", FixedKernelResampler<FixedKernel::Lanczos15>::down,
       FixedKernelResampler<FixedKernel::Lanczos15>::up},
      {"cubic", FixedKernelResampler<FixedKernel::Cubic>::down, FixedKernelResampler<FixedKernel::Cubic>::up},
      {"triangle", FixedKernelResampler<FixedKernel::Triangle>::down,
       FixedKernelResampler<FixedKernel::Triangle>::up},
      {"Gaussian", FixedKernelResampler<FixedKernel::Gaussian>::down,
       FixedKernelResampler<FixedKernel::Gaussian>::up},
      {"box", BoxShrink, BoxEnlarge},
  };
  SeedRandom();
  for (const Pair& p : pairs) {
    for (int f = 1; f <= 4; f++) {
      SCOPED_TRACE(testing::Message() << p.what << ", factor " << f);
      // Unequal sides expose a mix-up of width and height. The plane is also small against the
      // longer kernels, such as the 29 taps of Lanczos 15 at factor 1, so the identity has to hold
      // for the border handling as well.
      const int m = 7, n = 6;
      matrix large = randomPlane(m * f, n * f), small = randomPlane(m, n);
      matrix reduced(m, n), spread(m * f, n * f);
      p.down(reduced, large);
      p.up(spread, small);
      double lhs = dot(reduced, small), rhs = dot(large, spread);
      // The products can cancel to nearly zero, so the tolerance has an absolute part beside the
      // one that grows with the result.
      EXPECT_NEAR(lhs, rhs, 1e-5 * (1 + std::abs(lhs)));
      // A constant plane reduces to the same constant (every kernel sums to 1).
      matrix ones = constantPlane(m * f, n * f, 3.0f);
      // The matrix still holds the result for the random plane, so this also requires that the
      // operator overwrites its output and does not add to it.
      p.down(reduced, ones);
      for (int i = 0; i < reduced.mn; i++) ASSERT_NEAR(reduced.x[i], 3.0f, 1e-5f);
    }
  }
}

TEST(ResamplingOperators, BoxPairIsAdjointNotInverse) {
  // The sizes imply a factor of 2. As the adjoint of a mean over 4 pixels, enlarging spreads a
  // quarter of each value to 4 pixels, and averaging those gives 0.25 again, not the original 1.
  matrix ones = constantPlane(3, 2, 1.0f), large(6, 4), back(3, 2);
  BoxEnlarge(large, ones);
  for (int i = 0; i < large.mn; i++) EXPECT_EQ(large.x[i], 0.25f);
  BoxShrink(back, large);
  for (int i = 0; i < back.mn; i++) EXPECT_EQ(back.x[i], 0.25f);
}

TEST(WeightTables, BuildPlacesOutputsAtTheirPixelCentres) {
  struct Case {
    int n;
    double s;
    float o;
    bool stretch;
    int rows, taps;
    double firstPosition;  // input position of output 0
  };
  // Output j lies at input position (j + 0.5 + o) / s - 0.5. For the last row and j = 0 that is
  // (0.5 - 0.75) / 1.5 - 0.5 = -2/3.
  const Case table[] = {
      {10, 2.0, 0.0f, true, 20, 7, -0.25},     // enlargement: output j at j/2 - 1/4
      {10, 0.5, 0.0f, true, 5, 12, 0.5},       // reduction, stretched kernel: 6 ceil(2) taps
      {10, 0.5, 0.0f, false, 5, 7, 0.5},       // reduction without stretching
      {20, 1.5, -0.75f, true, 30, 7, -2.0 / 3},  // offset -0.75 output pixels
  };
  for (const Case& c : table) {
    SCOPED_TRACE(testing::Message() << c.n << " samples, scale " << c.s);
    matrix t;
    BuildLanczosTable(t, c.n, c.s, c.o, c.stretch);
    EXPECT_EQ(t.n, c.rows);
    EXPECT_EQ(t.m, c.taps + 2);
    // Each row's middle tap is the output position truncated towards zero, its heaviest tap the
    // input nearest to it, and its weights sum to 1.
    for (int j : {0, 1, c.rows / 2, c.rows - 1}) {
      const double position = c.firstPosition + j / c.s;
      // ip[j] is the input index of the row's first tap and may be negative. In the first case the
      // table is 9 wide and row 0 lies at -0.25, which truncates to 0, so ip[0] is -4.
      EXPECT_EQ(t.ip[j] + (t.m - 1) / 2, static_cast<int>(std::trunc(position))) << "row " << j;
      double sum = 0;
      int heaviest = 0;
      for (int k = 0; k < t.m; k++) {
        sum += t.z[j][k];
        if (t.z[j][k] > t.z[j][heaviest]) heaviest = k;
      }
      EXPECT_NEAR(sum, 1.0, 1e-6);
      // Halfway between two inputs both are equally near and rounding could name either, so such
      // rows are left out; both reductions have only such positions. In the last case row 0 lies
      // at -2/3: its middle tap is input 0 but its heaviest is input -1.
      if (std::abs(position - std::floor(position) - 0.5) > 1e-6)
        EXPECT_EQ(t.ip[j] + heaviest, static_cast<int>(std::lround(position))) << "row " << j;
    }
  }
}

TEST(WeightTables, ResampleByTableReflectsTheEndsDifferently) {
  // One output per tap position: a table of 3 taps whose single weight sits on tap k.
  matrix input(5, 1);
  for (int i = 0; i < 5; i++) input.x[i] = static_cast<float>(10 * (i + 1));  // 10 20 30 40 50
  struct Case {
    int position;
    float value;
  };
  // Before the start, position -p reads input p, so the first sample is not repeated: -1 gives 20.
  // Past the end, position p reads input 9 - p, so the last sample is repeated: 5 gives 50 and 6
  // gives 40.
  const Case table[] = {{-2, 30}, {-1, 20}, {0, 10}, {4, 50}, {5, 50}, {6, 40}};
  for (const Case& c : table) {
    matrix t(3, 1);
    t.zero();
    t.allocateIp(1);
    // The weight sits on tap 1, so starting the row one input earlier makes the output read
    // exactly the position under test.
    t.ip[0] = c.position - 1;
    t.x[1] = 1;
    matrix out(1, 1);
    ResampleByTable(out, input, t);
    EXPECT_EQ(out.x[0], c.value) << "position " << c.position;
  }
}

TEST(WeightTables, ResizersKeepAConstantAndAgreeInside) {
  matrix tx, ty;
  BuildLanczosTable(tx, 12, 1.5, -0.75f, true);
  BuildLanczosTable(ty, 9, 1.5, -0.75f, true);
  matrix constant = constantPlane(12, 9, 7.0f), mirrored, clipped;
  ResizeByTablesMirrored(mirrored, constant, tx, ty);
  ResizeByTablesClipped(clipped, constant, tx, ty);
  ASSERT_EQ(mirrored.m, 18);
  ASSERT_EQ(mirrored.n, 14);
  ASSERT_EQ(clipped.m, 18);
  ASSERT_EQ(clipped.n, 14);
  for (int i = 0; i < mirrored.mn; i++) {
    ASSERT_NEAR(mirrored.x[i], 7.0f, 1e-5f);
    ASSERT_NEAR(clipped.x[i], 7.0f, 1e-5f);
  }
  // Away from the borders both are the plain separable weighted sum.
  SeedRandom();
  matrix src = randomPlane(12, 9);
  ResizeByTablesMirrored(mirrored, src, tx, ty);
  ResizeByTablesClipped(clipped, src, tx, ty);
  // Output 5 lies at input 5 / 1.5 - 2/3 = 2.67, so a kernel reaching 3 inputs starts at input 0.
  // Row 8 lies at 4.67 and ends at input 7 of 0 to 8, column 12 at 7.33 and ends at input 10 of 0
  // to 11, so neither border rule comes into play.
  for (int y = 5; y < 9; y++)
    for (int x = 5; x < 13; x++) EXPECT_NEAR(mirrored.z[y][x], clipped.z[y][x], 1e-5f);
  // Row by row, the mirrored resizer is ResampleByTable along rows, then along columns.
  matrix rows(18, 9), expected(18, 14);
  for (int y = 0; y < 9; y++) {
    matrix in(12, 1), out(18, 1);
    in.getRow(src, y);
    ResampleByTable(out, in, tx);
    rows.setRow(y, out);
  }
  for (int x = 0; x < 18; x++) {
    // A column travels as a vector with n = 1, the same shape as a row, so one resampling routine
    // serves both directions.
    matrix in, out(14, 1);
    in.getColumn(rows, x);
    ResampleByTable(out, in, ty);
    expected.putColumn(x, out);
  }
  for (int i = 0; i < expected.mn; i++) EXPECT_NEAR(mirrored.x[i], expected.x[i], 1e-5f);
}

// A direct reference of one smoothing pass along a line: interior sums, renormalised ends.
std::vector<float> blurLine(const std::vector<float>& line, float sigma) {
  matrix K;
  GaussianKernelVector(K, sigma);
  // The smoothing kernels have an odd length, so h taps lie on each side of the centre: 7 taps for
  // sigma 1 give h = 3.
  const int L = K.mn, h = (L - 1) / 2, n = static_cast<int>(line.size());
  std::vector<float> out(line.size());
  for (int i = 0; i < n; i++) {
    double acc = 0, w = 0;
    for (int k = 0; k < L; k++) {
      int j = i - h + k;
      if (j < 0 || j >= n) continue;
      acc += K.x[k] * line[static_cast<std::size_t>(j)];
      w += K.x[k];
    }
    // Dividing by the weight actually used keeps a constant line constant at the ends. With sigma
    // 1 and i = 0 only taps 3 to 6 fall on the line, about 0.7 of the total weight.
    out[static_cast<std::size_t>(i)] = static_cast<float>(acc / w);
  }
  return out;
}

TEST(Smoothing, GaussianPassesCutAndRenormaliseTheKernelAtTheEnds) {
  SeedRandom();
  matrix plane = randomPlane(11, 9);
  // The passes work in place, so each gets its own copy and the plane stays unchanged as input for
  // the reference. With 9 rows and 7 taps only rows 3 to 5 see the whole kernel; the others test
  // the cut ends.
  matrix byColumns(plane), byRows(plane);
  GaussianBlurColumns(byColumns, 1.0f);
  GaussianBlurRows(byRows, 1.0f);
  for (int x = 0; x < 11; x++) {
    std::vector<float> column;
    for (int y = 0; y < 9; y++) column.push_back(plane.z[y][x]);
    std::vector<float> expected = blurLine(column, 1.0f);
    for (int y = 0; y < 9; y++) EXPECT_NEAR(byColumns.z[y][x], expected[static_cast<std::size_t>(y)], 1e-5f);
  }
  for (int y = 0; y < 9; y++) {
    std::vector<float> expected = blurLine(std::vector<float>(plane.z[y], plane.z[y] + 11), 1.0f);
    for (int x = 0; x < 11; x++) EXPECT_NEAR(byRows.z[y][x], expected[static_cast<std::size_t>(x)], 1e-5f);
  }
  matrix unchanged(plane);
  // A sigma of zero or less must leave the plane as it is, bit for bit, hence the exact comparison
  // below.
  GaussianBlurRows(unchanged, 0);
  GaussianBlurColumns(unchanged, -1);
  EXPECT_EQ(std::vector<float>(unchanged.x, unchanged.x + unchanged.mn),
            std::vector<float>(plane.x, plane.x + plane.mn));
}

TEST(Smoothing, HalfSampleShiftInterpolatesHalfwayToTheNextSample) {
  // A straight line is reproduced halfway between samples, away from the reflected end.
  matrix ramp(10, 2);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 10; x++) ramp.z[y][x] = static_cast<float>(3 * x + 1);
  HalfSampleShift(ramp, true, false);
  // The filter reads samples x - 2 to x + 3, so of 10 samples only x = 2 to 6 stay clear of both
  // ends. At x = 2 the expected value is 3 * 2.5 + 1 = 8.5.
  for (int x = 2; x < 7; x++) EXPECT_NEAR(ramp.z[1][x], 3 * (x + 0.5f) + 1, 1e-4f);
  // Along columns, the same on the transposed data; the end repeats its last sample.
  matrix column(1, 6);
  for (int y = 0; y < 6; y++) column.z[y][0] = static_cast<float>(y * y);
  HalfSampleShift(column, false, true);
  auto b = [](int i) {
    // Reflection with the end sample repeated, at both ends: -1 reads 0 and -2 reads 1, while 6
    // reads 5 and 8 reads 3.
    int j = i < 0 ? -1 - i : (i > 5 ? 11 - i : i);
    return static_cast<double>(j * j);
  };
  for (int i = 0; i < 6; i++) {
    // The six weights sum to 2 * (9 - 50 + 225) / 368 = 1. For i = 5 the pairs are 9 + 9, 16 + 16
    // and 25 + 25, which gives (162 - 1600 + 11250) / 368, about 26.66.
    double expected = (b(i - 2) + b(i + 3)) * 9 / 368 - (b(i - 1) + b(i + 2)) * 50 / 368 + (b(i) + b(i + 1)) * 225 / 368;
    EXPECT_NEAR(column.z[i][0], expected, 1e-4);
  }
  // The passes run one after another on the same plane, so a weight sum other than 1 in one of
  // them, inside or at an end, would show in the final values.
  matrix constant = constantPlane(5, 4, -2.5f);
  HalfSampleShift(constant, true, true);
  GaussianBlurColumns(constant, 0.71f);
  GaussianBlurRows(constant, 1.0f);
  for (int i = 0; i < constant.mn; i++) EXPECT_NEAR(constant.x[i], -2.5f, 1e-5f);
}

}  // namespace
