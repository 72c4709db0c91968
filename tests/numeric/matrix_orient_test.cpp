#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/simd.h"
#include "tests/support/test_hooks.h"

namespace {

using Rows = std::vector<std::vector<float>>;

// A plane from its rows, row 0 first.
matrix plane(const Rows& rows) {
  matrix a(rows.empty() ? 0 : static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < a.n; y++)
    for (int x = 0; x < a.m; x++) a.z[y][x] = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
  return a;
}

matrix vec(std::initializer_list<float> v) { return plane({std::vector<float>(v)}); }

Rows rowsOf(const matrix& a) {
  Rows r(static_cast<size_t>(a.n));
  for (int y = 0; y < a.n; y++) r[static_cast<size_t>(y)].assign(a.z[y], a.z[y] + a.m);
  return r;
}

// Element i + j*m = 100*j + i + 1: each value tells its position.
matrix numbered(int m, int n) {
  matrix a(m, n);
  for (int j = 0; j < n; j++)
    for (int i = 0; i < m; i++) a.z[j][i] = static_cast<float>(100 * j + i + 1);
  return a;
}

matrix pseudoRandom(int m, int n, unsigned seed) {
  matrix a(m, n);
  for (int i = 0; i < a.mn; i++) {
    seed = seed * 1664525u + 1013904223u;
    a.x[i] = static_cast<float>(seed >> 8) / static_cast<float>(1 << 24) - 0.5f;
  }
  return a;
}

double dot(const matrix& a, const matrix& b) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += static_cast<double>(a.x[i]) * b.x[i];
  return s;
}

// The worked examples: each row names the operation, builds the result from its input, and gives
// the expected rows (row 0 first).
struct Example {
  std::string name;
  std::function<matrix()> run;
  Rows expected;
};

TEST(MatrixOrient, WorkedExamples) {
  const matrix p32 = plane({{1, 2, 3}, {4, 5, 6}});
  const matrix r5 = vec({1, 2, 3, 4, 5});
  const std::vector<Example> examples = {
      {"orient 3 of 3x2", [&] { matrix t; return t.orient(p32, 3); }, {{4, 1}, {5, 2}, {6, 3}}},
      {"orient 3 and back", [&] { matrix t, u; t.orient(p32, 3); return u.orientInverse(t, 3); }, rowsOf(p32)},
      {"orient 8 zeroes", [&] { matrix t = numbered(2, 2); return t.orient(p32, 8); }, {{0, 0}, {0, 0}}},
      {"rollRight -2", [&] { matrix t = r5; return t.rollRight(-2); }, {{4, 5, 1, 2, 3}}},
      {"rollRight 5", [&] { matrix t = r5; return t.rollRight(5); }, rowsOf(r5)},
      {"rollRight -5", [&] { matrix t = r5; return t.rollRight(-5); }, rowsOf(r5)},
      {"rollLeft 2", [&] { matrix t = r5; return t.rollLeft(2); }, {{3, 4, 5, 1, 2}}},
      {"circularShift 1,-1", [&] { matrix t = plane({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}); return t.circularShift(1, -1); },
       {{6, 4, 5}, {9, 7, 8}, {3, 1, 2}}},
      {"circularShift 0,1", [&] { matrix t = plane({{1, 2}, {3, 4}, {5, 6}}); return t.circularShift(0, 1); },
       {{5, 6}, {1, 2}, {3, 4}}},
      {"padMirrored k=2",
       [&] { matrix t; return t.padMirrored(plane({{1, 2, 3}, {1, 2, 3}}), 2); },
       Rows(6, {2, 1, 1, 2, 3, 3, 2})},
      {"padVectorMirrored 2,2", [&] { matrix t; return t.padVectorMirrored(vec({1, 2, 3}), 2, 2); },
       {{3, 2, 1, 2, 3, 2, 1}}},
      {"convolveFull", [&] { matrix t; return t.convolveFull(vec({1, 1}), vec({1, 2, 3})); }, {{1, 3, 5, 3}}},
      {"scatterScan 0", [&] { matrix t(3, 2); vec({1, 2, 3, 4, 5, 6}).scatterScan(t, 0); return t; },
       {{1, 2, 3}, {6, 5, 4}}},
      {"scatterScan 1", [&] { matrix t(3, 2); vec({1, 2, 3, 4, 5, 6}).scatterScan(t, 1); return t; },
       {{1, 4, 5}, {2, 3, 6}}},
      {"scatterScan 3", [&] { matrix t(3, 3); vec({1, 2, 3, 4, 5, 6, 7, 8, 9}).scatterScan(t, 3); return t; },
       {{1, 3, 4}, {2, 5, 8}, {6, 7, 9}}},
      {"scatterScan 2", [&] { matrix t(3, 3); vec({1, 2, 3, 4, 5, 6, 7, 8, 9}).scatterScan(t, 2); return t; },
       {{6, 7, 9}, {2, 5, 8}, {1, 3, 4}}},
      {"scatterScan 3 of one row", [&] { matrix t(3, 1); vec({1, 2, 3}).scatterScan(t, 3); return t; },
       {{1, 2, 3}}},
      {"scatterScan 9 writes nothing", [&] { matrix t(2, 1); t.zero(); vec({1, 2}).scatterScan(t, 9); return t; },
       {{0, 0}}},
      {"sobel of a vertical step",
       [&] { matrix t = plane(Rows(4, {0, 0, 0, 1, 1, 1})); return t.sobelMagnitude(0, nullptr); },
       {{0, 0, 0, 0, 0, 0}, {0, 0, 4, 4, 0, 0}, {0, 0, 4, 4, 0, 0}, {0, 0, 0, 0, 0, 0}}},
      {"prewitt of a vertical step",
       [&] { matrix t = plane(Rows(3, {0, 0, 1, 1})); return t.prewittMagnitude(0, nullptr); },
       {{0, 0, 0, 0}, {0, 3, 3, 0}, {0, 0, 0, 0}}},
      {"boxDecimate2 skips the odd column",
       [&] { matrix t; return t.boxDecimate2(plane({{1, 3, 5, 7, 100}, {1, 3, 5, 7, 100}})); }, {{2, 6}}},
      {"boxDecimate3", [&] { matrix t; return t.boxDecimate3(plane(Rows(3, {1, 2, 3, 9}))); }, {{2}}},
      {"crop", [&] { matrix t = numbered(4, 3); return t.crop(1, 1, 2, 2); }, {{102, 103}, {202, 203}}},
      {"crop larger than the plane", [&] { matrix t = numbered(2, 1); return t.crop(0, 0, 3, 1); }, {{1, 2}}},
      {"crop past the edge", [&] { matrix t = numbered(2, 1); return t.crop(1, 0, 2, 1); }, {{1, 2}}},
      {"cropMargins keeping the mean", [&] { matrix t; return t.cropMargins(numbered(4, 3), 1, 2, 0, 1, true); },
       {{2}, {102}}},
      {"cropMargins less the mean", [&] { matrix t; return t.cropMargins(numbered(4, 3), 1, 0, 1, 1, false); },
       {{-1, 0, 1}}},
      {"cropCentred", [&] { matrix t(2, 1); return t.cropCentred(numbered(4, 3)); }, {{102, 103}}},
      {"pasteCentred", [&] { matrix t(4, 3); t.zero(); return t.pasteCentred(vec({7, 8})); },
       {{0, 0, 0, 0}, {0, 7, 8, 0}, {0, 0, 0, 0}}},
      {"pasteBottomUp clipped", [&] { matrix t(3, 3); t.zero(); return t.pasteBottomUp(1, 1, numbered(3, 3)); },
       {{0, 1, 2}, {0, 101, 102}, {0, 0, 0}}},
      {"pasteBottomUp outside", [&] { matrix t(2, 2); t.zero(); return t.pasteBottomUp(2, 0, numbered(1, 1)); },
       {{0, 0}, {0, 0}}},
      {"cropMirrored", [&] { matrix t(5, 1); return t.cropMirrored(vec({1, 2, 3}), -2, 0); }, {{3, 2, 1, 2, 3}}},
      {"cropMirrored past the end", [&] { matrix t(2, 2); return t.cropMirrored(plane({{1, 2}, {3, 4}}), 1, 1); },
       {{4, 3}, {2, 1}}},
      {"extendMirrored larger", [&] { matrix t(5, 1); return t.extendMirrored(vec({1, 2, 3})); }, {{1, 2, 3, 2, 1}}},
      {"extendMirrored smaller", [&] { matrix t(2, 1); return t.extendMirrored(vec({1, 2, 3})); }, {{1, 2}}},
      {"getRow", [&] { matrix t; return t.getRow(numbered(3, 2), 1); }, {{101, 102, 103}}},
      {"getColumn", [&] { matrix t; return t.getColumn(numbered(3, 2), 2); }, {{3, 103}}},
      {"outerProduct", [&] { matrix t; return t.outerProduct(vec({1, 2, 3}), vec({1, 10})); },
       {{1, 2, 3}, {10, 20, 30}}},
  };
  for (const Example& e : examples) {
    matrix result = e.run();
    EXPECT_EQ(rowsOf(result), e.expected) << e.name;
  }
}

// Each orientation against its defining formula, on a plane larger than one transpose tile and
// with unequal sides not multiples of 4, with and without SIMD; orientInverse undoes each.
class MatrixOrientSimd : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    saved_ = useSimd;
    useSimd = GetParam();
  }
  void TearDown() override { useSimd = saved_; }

 private:
  bool saved_ = false;
};

INSTANTIATE_TEST_SUITE_P(BothForms, MatrixOrientSimd, ::testing::Bool());

TEST_P(MatrixOrientSimd, OrientationsFollowTheirFormulasAndInvert) {
  const int m = 45, n = 70;
  const matrix A = numbered(m, n);
  using F = std::function<float(int, int)>;
  const F formula[8] = {
      [&](int x, int y) { return A.z[y][x]; },
      [&](int x, int y) { return A.z[y][m - 1 - x]; },
      [&](int x, int y) { return A.z[n - 1 - y][x]; },
      [&](int x, int y) { return A.z[n - 1 - x][y]; },
      [&](int x, int y) { return A.z[n - 1 - y][m - 1 - x]; },
      [&](int x, int y) { return A.z[x][m - 1 - y]; },
      [&](int x, int y) { return A.z[n - 1 - x][m - 1 - y]; },
      [&](int x, int y) { return A.z[x][y]; },
  };
  for (int t = 0; t < 8; t++) {
    matrix B;
    B.orient(A, t);
    bool turned = t == 3 || t == 5 || t == 6 || t == 7;
    ASSERT_EQ(B.m, turned ? n : m) << t;
    ASSERT_EQ(B.n, turned ? m : n) << t;
    int wrong = 0;
    for (int y = 0; y < B.n; y++)
      for (int x = 0; x < B.m; x++) wrong += B.z[y][x] != formula[t](x, y);
    EXPECT_EQ(wrong, 0) << "type " << t;
    matrix C;
    C.orientInverse(B, t);
    EXPECT_TRUE(rowsOf(C) == rowsOf(A)) << "inverse of type " << t;
    matrix self = A;
    self.orient(self, t);  // the source may be the destination
    EXPECT_TRUE(rowsOf(self) == rowsOf(B)) << "in place, type " << t;
  }
  matrix h = A, v = A, ref;
  EXPECT_EQ(rowsOf(h.flipHorizontal()), rowsOf(ref.orient(A, 1)));
  EXPECT_EQ(rowsOf(v.flipVertical()), rowsOf(ref.orient(A, 2)));
}

// The mirror rules side by side on the signal 1 2 3: the padding repeats the edge sample, the
// mirrored crop and the extensions do not.
TEST(MatrixOrient, EachOperationKeepsItsMirrorRule) {
  const matrix v = vec({1, 2, 3});
  matrix padded, cropped(7, 1), extended(7, 1), vector;
  padded.padMirrored(plane({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}), 2);
  cropped.cropMirrored(v, -2, 0);
  extended.extendMirrored(v);
  vector.padVectorMirrored(v, 2, 2);
  EXPECT_EQ(rowsOf(padded)[0], (std::vector<float>{2, 1, 1, 2, 3, 3, 2}));
  EXPECT_EQ(rowsOf(cropped)[0], (std::vector<float>{3, 2, 1, 2, 3, 2, 1}));
  EXPECT_EQ(rowsOf(extended)[0], (std::vector<float>{1, 2, 3, 2, 1, 2, 3}));
  EXPECT_EQ(rowsOf(vector)[0], (std::vector<float>{3, 2, 1, 2, 3, 2, 1}));
  // Rows are mirrored like columns.
  matrix rowsPadded;
  rowsPadded.padMirrored(plane({{1}, {2}, {3}}), 1);
  EXPECT_EQ(rowsOf(rowsPadded), (Rows{{1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {3, 3, 3}}));
  // Margins wider than the source keep reflecting instead of reading outside it.
  matrix wide;
  wide.padVectorMirrored(vec({1, 2}), 3, 3);
  EXPECT_EQ(rowsOf(wide)[0], (std::vector<float>{2, 1, 2, 1, 2, 1, 2, 1}));
}

TEST(MatrixOrient, PasteMaskedClipsAndKeepsToTheMask) {
  const matrix A = numbered(4, 3);  // less margins 1, 1, 1, 0: the window {102, 103}, {202, 203}
  bitmask only22(3, 3);
  only22.clearAll().set(2, 2, true);
  struct Case {
    int x, y;
    const bitmask* mask;
    Rows expected;
  };
  const std::vector<Case> cases = {
      {2, 1, nullptr, {{0, 0, 0}, {0, 0, 102}, {0, 0, 202}}},
      {-1, 0, nullptr, {{103, 0, 0}, {203, 0, 0}, {0, 0, 0}}},
      {2, 1, &only22, {{0, 0, 0}, {0, 0, 0}, {0, 0, 202}}},
      {3, 0, nullptr, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    matrix t(3, 3);
    t.zero().pasteMasked(c.x, c.y, A, c.mask, 1, 1, 1, 0);
    EXPECT_EQ(rowsOf(t), c.expected) << c.x << "," << c.y;
  }
}

// With a mask the detectors only add bits where the squared magnitude reaches the threshold, and
// leave the plane alone. The step has magnitude 4 (Sobel) and 3 (Prewitt) beside it.
TEST(MatrixOrient, EdgeDetectorsSetMaskBitsAtTheirThreshold) {
  const matrix step = plane(Rows(4, {0, 0, 0, 1, 1, 1}));
  struct Case {
    bool sobel;
    float t;
    int expectedBits;  // besides the preset bit at (0, 0)
  };
  const std::vector<Case> cases = {{true, 1.0f, 4}, {true, 1.01f, 0}, {false, 1.0f, 4}, {false, 1.01f, 0}};
  for (const Case& c : cases) {
    matrix p = step;
    bitmask mask(6, 4);
    mask.clearAll().set(0, 0, true);
    if (c.sobel)
      p.sobelMagnitude(c.t, &mask);
    else
      p.prewittMagnitude(c.t, &mask);
    EXPECT_EQ(rowsOf(p), rowsOf(step));
    EXPECT_TRUE(mask.get(0, 0));
    EXPECT_EQ(mask.countRect(0, 0, 0, 0), 1 + c.expectedBits) << c.sobel << " " << c.t;
    if (c.expectedBits) {
      EXPECT_TRUE(mask.get(2, 1) && mask.get(3, 1) && mask.get(2, 2) && mask.get(3, 2));
    }
  }
}

TEST(MatrixOrient, GaussianKernelsAreOddSymmetricAndNormalised) {
  struct Case {
    float sigma, k;
    int taps;
  };
  for (const Case& c : std::vector<Case>{{1, 3, 7}, {0.5f, 3, 5}, {2, 3, 13}, {0.1f, 1, 5}}) {
    matrix g;
    g.makeGaussian1d(c.sigma, c.k);
    ASSERT_EQ(g.m, c.taps) << c.sigma;
    ASSERT_EQ(g.n, 1);
    double sum = 0;
    for (int i = 0; i < g.mn; i++) sum += g.x[i];
    EXPECT_NEAR(sum, 1.0, 1e-6);
    for (int i = 0; i < g.mn / 2; i++) EXPECT_FLOAT_EQ(g.x[i], g.x[g.mn - 1 - i]);
  }
  matrix g;
  g.makeGaussian1d(1, 3);
  EXPECT_NEAR(g.x[3] / g.x[4], std::exp(0.5), 1e-5);  // samples of the normal density
}

TEST(MatrixOrient, DiscMedian) {
  matrix impulse(5, 5);
  impulse.zero().z[2][2] = 9;
  matrix same = impulse;
  same.medianFilterDisc(0, nullptr, false);
  EXPECT_EQ(rowsOf(same), rowsOf(impulse));
  impulse.medianFilterDisc(1, nullptr, false);
  EXPECT_EQ(impulse.z[2][2], 0);

  // With a mask: only selected pixels change. Inside-only gathers just the selected pixels of the
  // plane (an even count gives the mean of the middle two); otherwise the mirrored disc counts.
  bitmask mask(3, 1);
  mask.clearAll().set(0, 0, true).set(1, 0, true);
  matrix inside = vec({1, 2, 10}), all = inside;
  inside.medianFilterDisc(1, &mask, true);
  all.medianFilterDisc(1, &mask, false);
  EXPECT_EQ(rowsOf(inside)[0], (std::vector<float>{1.5f, 1.5f, 10}));
  EXPECT_EQ(rowsOf(all)[0], (std::vector<float>{1, 2, 10}));
}

// One progress step per row; Ctrl+Break stops the filter between rows with the cancel value.
TEST(MatrixOrient, DiscMedianStepsPerRowAndCancels) {
  matrix p = pseudoRandom(6, 4, 9);
  const matrix before = p;
  matrix whole = p;
  whole.medianFilterDisc(1, nullptr, false);
  viqtest::TestHooks hooks;
  StartProgress(4);
  hooks.breakAtTest(3);
  EXPECT_THROW(p.medianFilterDisc(1, nullptr, false), bool);
  EXPECT_EQ(hooks.display.repaints, (std::vector<int>{25, 50}));
  EXPECT_EQ(rowsOf(p)[1], rowsOf(whole)[1]);
  EXPECT_EQ(rowsOf(p)[2], rowsOf(before)[2]);
}

TEST(MatrixOrient, RollsMoveRowsAndColumnsCircularly) {
  const matrix A = numbered(4, 3);
  matrix down = A, up = A, right = A;
  down.rollDown(1);
  up.rollUp(-2);  // the sign is ignored
  EXPECT_EQ(rowsOf(down), rowsOf(up));
  EXPECT_EQ(rowsOf(down)[0], rowsOf(A)[2]);
  EXPECT_EQ(rowsOf(down)[1], rowsOf(A)[0]);
  right.rollRight(3).rollLeft(3);
  EXPECT_EQ(rowsOf(right), rowsOf(A));
  matrix down2 = A, up1 = A;
  down2.rollDown(2);
  up1.rollUp(1);
  EXPECT_EQ(rowsOf(down2), rowsOf(up1));
  EXPECT_EQ(rowsOf(up1)[2], rowsOf(A)[0]);
  matrix unchanged = A;
  unchanged.rollDown(3).rollUp(0).rollLeft(4);
  EXPECT_EQ(rowsOf(unchanged), rowsOf(A));
  matrix empty;
  empty.circularShift(1, 1);
  EXPECT_TRUE(empty.empty());
}

TEST(MatrixOrient, ConvolveFullKeepsTheShapeOfAnEqualCount) {
  matrix t(1, 4);
  t.convolveFull(vec({1, 1}), vec({1, 2, 3}));
  EXPECT_EQ(t.m, 1);
  EXPECT_EQ(t.n, 4);
  EXPECT_EQ(std::vector<float>(t.x, t.x + 4), (std::vector<float>{1, 3, 5, 3}));
  matrix s = vec({1, 2, 3});
  s.convolveFull(vec({0, 1}), s);  // the signal may be the destination
  EXPECT_EQ(rowsOf(s)[0], (std::vector<float>{0, 1, 2, 3}));
}

TEST(MatrixOrient, ResampleVectorMirroredUsesTheTableAndMirroredEnds) {
  // Three taps (one mirrored sample on either side); outputs start at extended positions 0, 2, 4.
  matrix W = plane({{1, 10, 100}, {1, 10, 100}, {1, 10, 100}});
  W.allocateIp(3);
  W.ip[0] = 0;
  W.ip[1] = 2;
  W.ip[2] = 3;
  matrix out(3, 1);
  out.resampleVectorMirrored(vec({1, 2, 3, 4}), W);
  // Extended signal: 2 | 1 2 3 4 | 3.
  EXPECT_EQ(rowsOf(out)[0], (std::vector<float>{2 + 10 + 200, 2 + 30 + 400, 3 + 40 + 300}));
}

// The adjoints satisfy <D u, g> = <u, D^T g> for the weighted axis and diagonal differences.
TEST(MatrixOrient, DifferenceAdjointsAreTransposes) {
  const int m = 9, n = 6;
  matrix u = pseudoRandom(m, n, 1);
  matrix wx = pseudoRandom(m - 1, n, 2), wy = pseudoRandom(m, n - 1, 3), w = pseudoRandom(m - 1, n - 1, 4);
  matrix hx = pseudoRandom(m - 1, n, 5), hy = pseudoRandom(m, n - 1, 6);
  matrix hd = pseudoRandom(m - 1, n - 1, 7), ha = pseudoRandom(m - 1, n - 1, 8);

  matrix gx, gy;
  u.gradientWeighted(gx, gy, wx, wy);
  ASSERT_EQ(gx.m, m - 1);
  ASSERT_EQ(gy.n, n - 1);
  EXPECT_FLOAT_EQ(gx.z[2][3], (u.z[2][4] - u.z[2][3]) * wx.z[2][3]);
  EXPECT_FLOAT_EQ(gy.z[2][3], (u.z[3][3] - u.z[2][3]) * wy.z[2][3]);
  matrix back(m, n);
  back.zero();
  back.addGradientAdjointWeighted(hx, hy, wx, wy);
  EXPECT_NEAR(dot(gx, hx) + dot(gy, hy), dot(u, back), 1e-5);

  matrix gd, ga;
  u.diagonalDiffsWeighted(gd, ga, w);
  EXPECT_FLOAT_EQ(gd.z[1][2], (u.z[2][3] - u.z[1][2]) * w.z[1][2]);
  EXPECT_FLOAT_EQ(ga.z[1][2], (u.z[1][3] - u.z[2][2]) * w.z[1][2]);
  back.zero();
  back.addDiagonalDiffsAdjoint(hd, ha, w);
  EXPECT_NEAR(dot(gd, hd) + dot(ga, ha), dot(u, back), 1e-5);

  // The adjoint adds to what the plane holds.
  matrix once(m, n), twice(m, n);
  once.zero().addGradientAdjointWeighted(hx, hy, wx, wy);
  twice.zero().addGradientAdjointWeighted(hx, hy, wx, wy).addGradientAdjointWeighted(hx, hy, wx, wy);
  EXPECT_FLOAT_EQ(twice.z[3][4], 2 * once.z[3][4]);
}

// The SSE forms of the weighted differences and their adjoints (float, four columns at a time)
// agree with the plain loops (double) to rounding, tails included, and stay transposes.
TEST(MatrixOrient, WeightedDifferencesSimdFormsAgreeWithThePlainLoops) {
  const bool saved = useSimd;
  for (int m : {2, 6, 11}) {
    const int n = 5;
    matrix u = pseudoRandom(m, n, 11), wx = pseudoRandom(m - 1, n, 12), wy = pseudoRandom(m, n - 1, 13);
    matrix w = pseudoRandom(m - 1, n - 1, 14), start = pseudoRandom(m, n, 15);
    matrix hx = pseudoRandom(m - 1, n, 16), hy = pseudoRandom(m, n - 1, 17);
    matrix hd = pseudoRandom(m - 1, n - 1, 18), ha = pseudoRandom(m - 1, n - 1, 19);
    matrix out[2][6];
    for (int simd = 0; simd < 2; simd++) {
      useSimd = simd == 1;
      matrix* o = out[simd];
      u.gradientWeighted(o[0], o[1], wx, wy);
      u.diagonalDiffsWeighted(o[2], o[3], w);
      o[4] = start;
      o[4].addGradientAdjointWeighted(hx, hy, wx, wy);
      o[5] = start;
      o[5].addDiagonalDiffsAdjoint(hd, ha, w);
      matrix back(m, n);
      back.zero().addGradientAdjointWeighted(hx, hy, wx, wy);
      EXPECT_NEAR(dot(o[0], hx) + dot(o[1], hy), dot(u, back), 1e-5) << m << " simd " << simd;
      back.zero().addDiagonalDiffsAdjoint(hd, ha, w);
      EXPECT_NEAR(dot(o[2], hd) + dot(o[3], ha), dot(u, back), 1e-5) << m << " simd " << simd;
    }
    for (int k = 0; k < 6; k++)
      for (int i = 0; i < out[0][k].mn; i++)
        ASSERT_NEAR(out[0][k].x[i], out[1][k].x[i], 1e-6f) << m << " output " << k << " at " << i;
  }
  useSimd = saved;
}

// The row kernel (aligned head, streamed blocks, tail) gives the weighted differences with unit
// weights, for planes and row-after-row vectors, whatever the SIMD switch says.
TEST(MatrixOrient, DiagonalDifferencesMatchTheWeightedForm) {
  const bool saved = useSimd;
  for (bool simd : {false, true}) {
    useSimd = simd;
    for (int m : {2, 5, 38}) {
      matrix u = pseudoRandom(m, 7, static_cast<unsigned>(m));
      matrix ones(m - 1, 6), wd, wa, gd, ga, vd, va;
      ones.fill(1);
      u.diagonalDiffsWeighted(wd, wa, ones);
      u.diagonalDifferences(gd, ga, true, 64);
      u.diagonalDifferences(vd, va, false, 0);
      EXPECT_EQ(rowsOf(gd), rowsOf(wd)) << m;
      EXPECT_EQ(rowsOf(ga), rowsOf(wa)) << m;
      ASSERT_EQ(vd.m, (m - 1) * 6);
      ASSERT_EQ(vd.n, 1);
      EXPECT_EQ(std::vector<float>(vd.x, vd.x + vd.mn), std::vector<float>(wd.x, wd.x + wd.mn)) << m;
      EXPECT_EQ(std::vector<float>(va.x, va.x + va.mn), std::vector<float>(wa.x, wa.x + wa.mn)) << m;
    }
  }
  useSimd = saved;
}

TEST(MatrixOrient, AccumulateDifferenceAdjointSendsToMirroredNeighbours) {
  struct Case {
    bool diagonal;
    int which;  // the one plane of the four that holds a value
    Rows expected;
  };
  // One value 1 at (0, 0) of a 3 x 2 plane: it leaves (0, 0) and reaches one neighbour, mirrored
  // into the plane where the neighbour lies outside.
  const std::vector<Case> cases = {
      {false, 0, {{-1, 1, 0}, {0, 0, 0}}},  // right
      {false, 1, {{-1, 0, 0}, {1, 0, 0}}},  // next row
      {false, 2, {{-1, 1, 0}, {0, 0, 0}}},  // left: -1 mirrored to 1
      {false, 3, {{-1, 0, 0}, {1, 0, 0}}},  // previous row: -1 mirrored to 1
      {true, 0, {{-1, 0, 0}, {0, 1, 0}}},   // (x+1, y+1)
      {true, 1, {{-1, 0, 0}, {0, 1, 0}}},   // (x+1, y-1) mirrored
      {true, 2, {{-1, 0, 0}, {0, 1, 0}}},   // (x-1, y-1) mirrored
      {true, 3, {{-1, 0, 0}, {0, 1, 0}}},   // (x-1, y+1) mirrored
  };
  for (const Case& c : cases) {
    matrix A[4];
    for (matrix& a : A) a.dim(3, 2).zero();
    A[c.which].z[0][0] = 1;
    matrix t(3, 2);
    t.zero().accumulateDifferenceAdjoint(A[0], A[1], A[2], A[3], c.diagonal);
    EXPECT_EQ(rowsOf(t), c.expected) << c.diagonal << " " << c.which;
  }
  // A value in the interior with all four planes: the pixel loses the sum, each neighbour gains.
  matrix A[4];
  for (int k = 0; k < 4; k++) A[k].dim(3, 3).zero().z[1][1] = static_cast<float>(k + 1);
  matrix t(3, 3);
  t.zero().accumulateDifferenceAdjoint(A[0], A[1], A[2], A[3], false);
  EXPECT_EQ(rowsOf(t), (Rows{{0, 4, 0}, {3, -10, 1}, {0, 2, 0}}));
}

}  // namespace
