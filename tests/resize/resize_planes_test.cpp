// Weight tables by scale factor, resampling a plane in place, and the least-squares inverse of a
// resampling.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "numeric/matrix2.h"
#include "numeric/progress.h"
#include "tests/support/test_hooks.h"

namespace {

matrix randomPlane(int m, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, 255);
  matrix a(m, n);
  for (int i = 0; i < a.mn; i++) a.x[i] = u(rng);
  return a;
}

// The weight that output o of table t gives to input sample i (0 when no tap reaches it).
double weightAt(const matrix& t, int o, int i) {
  int j = i - t.ip[o];
  return j >= 0 && j < t.m ? t.z[o][j] : 0.0;
}

enum class Kind { Cubic, Linear, Box };

matrix makeTable(Kind kind, int n, double scale, float shift, bool expand) {
  matrix t;
  if (kind == Kind::Cubic) t.cubicWeights(-0.5, n, scale, shift, expand);
  if (kind == Kind::Linear) t.linearWeights(n, scale, shift, expand);
  if (kind == Kind::Box) t.boxWeights(n, scale, shift, expand);
  return t;
}

TEST(WeightsByFactor, SizesTapsAndWeights) {
  struct Weight {
    int output, input;
    double value;
  };
  struct Case {
    Kind kind;
    int n;
    double scale;
    float shift;
    bool expand;
    int columns, rows;
    std::vector<Weight> weights;
  } cases[] = {
      // Enlarging: output 1 of a doubling sits at input 0.25.
      {Kind::Linear, 10, 2, 0, false, 5, 20, {{0, -1, 0.25}, {0, 0, 0.75}, {1, 0, 0.75}, {1, 1, 0.25}}},
      {Kind::Cubic, 10, 2, 0, false, 7, 20,
       {{1, -1, -0.0703125}, {1, 0, 0.8671875}, {1, 1, 0.2265625}, {1, 2, -0.0234375}}},
      // Halving: output 0 sits at input 0.5; the expanded triangle spans two inputs each way.
      {Kind::Linear, 10, 0.5, 0, true, 6, 5, {{0, -1, 0.125}, {0, 0, 0.375}, {0, 1, 0.375}, {0, 2, 0.125}}},
      {Kind::Linear, 10, 0.5, 0, false, 5, 5, {{0, 0, 0.5}, {0, 1, 0.5}, {0, 2, 0}}},
      {Kind::Cubic, 10, 0.5, 0, true, 10, 5, {}},
      // A third written as 0.33333333: 1/scale is slightly above 3, so 4 cells of taps.
      {Kind::Linear, 10, 0.33333333, 0, true, 10, 3, {}},
      {Kind::Cubic, 10, 0.33333333, 0, true, 18, 3, {}},
      {Kind::Box, 10, 0.33333333, 0, true, 10, 3, {}},
      // trunc(12.5 + 0.5) = 13 outputs.
      {Kind::Linear, 10, 1.25, 0, false, 5, 13, {}},
      // Half an output sample of shift moves output 0 onto input 0 and output 1 onto input 0.5,
      // whose box takes input 0 (the box holds its left end).
      {Kind::Box, 10, 2, 0.5f, false, 5, 20, {{0, 0, 1}, {0, -1, 0}, {1, 0, 1}, {1, 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " scale " << c.scale << " shift "
                                    << c.shift << " expand " << c.expand);
    matrix t = makeTable(c.kind, c.n, c.scale, c.shift, c.expand);
    EXPECT_EQ(t.m, c.columns);
    ASSERT_EQ(t.n, c.rows);
    ASSERT_NE(t.ip, nullptr);
    for (int o = 0; o < t.n; o++) {
      double s = 0;
      for (int j = 0; j < t.m; j++) s += t.z[o][j];
      EXPECT_NEAR(s, 1, 1e-6) << "row " << o;
    }
    for (const Weight& w : c.weights) EXPECT_NEAR(weightAt(t, w.output, w.input), w.value, 1e-7);
  }
}

// The resampling rule written out plainly for one line: a table row wholly inside the input is
// its weighted sum; a row reaching outside uses the taps on inputs that exist, divided by their
// weight sum when positive; when that sum is not positive, the input nearest the kernel's peak
// is taken.
std::vector<double> referenceLine(const std::vector<double>& in, const matrix& t) {
  const int len = static_cast<int>(in.size());
  std::vector<double> out(static_cast<std::size_t>(t.n));
  for (int o = 0; o < t.n; o++) {
    const int p = t.ip[o];
    double v = 0, s = 0;
    for (int j = 0; j < t.m; j++) {
      int i = p + j;
      if (i < 0 || i >= len) continue;
      v += static_cast<double>(t.z[o][j]) * in[static_cast<std::size_t>(i)];
      s += t.z[o][j];
    }
    bool inside = p >= 0 && p + t.m <= len;
    if (!inside && !(s > 0)) {
      int peak = 0;
      for (int j = 1; j < t.m; j++)
        if (std::fabs(t.z[o][j]) > std::fabs(t.z[o][peak])) peak = j;
      v = in[static_cast<std::size_t>(std::clamp(p + peak, 0, len - 1))];
    } else if (!inside && s > 0) {
      v /= s;
    }
    out[static_cast<std::size_t>(o)] = static_cast<float>(v);
  }
  return out;
}

matrix referenceResample(const matrix& a, const matrix& wx, const matrix& wy) {
  matrix t(wx.n, a.n);
  for (int y = 0; y < a.n; y++) {
    std::vector<double> row(a.z[y], a.z[y] + a.m);
    std::vector<double> r = referenceLine(row, wx);
    for (int c = 0; c < wx.n; c++) t.z[y][c] = static_cast<float>(r[static_cast<std::size_t>(c)]);
  }
  matrix out(wx.n, wy.n);
  for (int c = 0; c < wx.n; c++) {
    std::vector<double> col(static_cast<std::size_t>(a.n));
    for (int y = 0; y < a.n; y++) col[static_cast<std::size_t>(y)] = t.z[y][c];
    std::vector<double> r = referenceLine(col, wy);
    for (int o = 0; o < wy.n; o++) out.z[o][c] = static_cast<float>(r[static_cast<std::size_t>(o)]);
  }
  return out;
}

TEST(ResampleInPlace, FollowsTheRuleAtTheBordersAndInside) {
  struct Case {
    Kind kind;
    double sx, sy;
    float dx, dy;
    bool expand;
  } cases[] = {
      {Kind::Cubic, 1.7, 0.6, 0.3f, -0.4f, true},
      {Kind::Linear, 0.33333333, 2.5, 0, 0.5f, true},
      {Kind::Linear, 1, 1, 0.5f, 0, false},  // a pure shift still resamples
      {Kind::Box, 2, 0.5, 1.7f, -1.3f, false},  // outputs past the edges take the nearest input
      {Kind::Cubic, 0.25, 3, 0, 0, false},
      // Outputs far past the edges, reached only by the negative lobes of the stretched cubic.
      {Kind::Cubic, 0.27, 1.9, -1.5f, 2.25f, true},
  };
  matrix a = randomPlane(11, 9, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " sx " << c.sx << " sy " << c.sy);
    matrix wx = makeTable(c.kind, a.m, c.sx, c.dx, c.expand);
    matrix wy = makeTable(c.kind, a.n, c.sy, c.dy, c.expand);
    matrix b(a);
    EXPECT_FALSE(b.resampleInPlace(wx, wy));
    matrix expected = referenceResample(a, wx, wy);
    ASSERT_EQ(b.m, wx.n);
    ASSERT_EQ(b.n, wy.n);
    for (int i = 0; i < b.mn; i++) EXPECT_NEAR(b.x[i], expected.x[i], 2e-4) << i;
  }
}

TEST(ResampleInPlace, PollsOncePerOutputLineAndStopsOnBreak) {
  matrix a = randomPlane(12, 10, 6);
  matrix wx, wy;
  wx.linearWeights(a.m, 0.5, 0, true);   // 6 columns out
  wy.linearWeights(a.n, 1.5, 0, false);  // 15 rows out
  {
    viqtest::TestHooks hooks;
    matrix b(a);
    EXPECT_FALSE(b.resampleInPlace(wx, wy));
    EXPECT_EQ(hooks.cancelTests(), wx.n + wy.n);
  }
  {
    // Ctrl+Break at the first poll: the row pass has not begun and the plane is as it was.
    viqtest::TestHooks hooks;
    hooks.breakAtTest(1);
    matrix b(a);
    EXPECT_TRUE(b.resampleInPlace(wx, wy));
    ASSERT_EQ(b.mn, a.mn);
    for (int i = 0; i < a.mn; i++) ASSERT_EQ(b.x[i], a.x[i]);
  }
  {
    // Ctrl+Break in the column pass.
    viqtest::TestHooks hooks;
    hooks.breakAtTest(wx.n + 3);
    matrix b(a);
    EXPECT_TRUE(b.resampleInPlace(wx, wy));
    EXPECT_EQ(hooks.cancelTests(), wx.n + 3);
  }
}

// Solves the square system M v = r in double by Gaussian elimination with partial pivoting.
std::vector<double> solveDense(std::vector<std::vector<double>> M, std::vector<double> r) {
  const std::size_t n = r.size();
  for (std::size_t k = 0; k < n; k++) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < n; i++)
      if (std::fabs(M[i][k]) > std::fabs(M[p][k])) p = i;
    std::swap(M[k], M[p]);
    std::swap(r[k], r[p]);
    for (std::size_t i = k + 1; i < n; i++) {
      double f = M[i][k] / M[k][k];
      for (std::size_t j = k; j < n; j++) M[i][j] -= f * M[k][j];
      r[i] -= f * r[k];
    }
  }
  std::vector<double> v(n);
  for (std::size_t k = n; k-- > 0;) {
    double s = r[k];
    for (std::size_t j = k + 1; j < n; j++) s -= M[k][j] * v[j];
    v[k] = s / M[k][k];
  }
  return v;
}

TEST(SolveInverseResample, ReachesTheLeastSquaresSolution) {
  // A 4 x 3 unknown resampled to 7 x 6 (more equations than unknowns): the answer is the unique
  // solution of the normal equations, which the dense solve gives.
  const int w = 4, h = 3;
  matrix A = randomPlane(7, 6, 9);
  matrix wx, wy;
  wx.lanczosWeightsForSize(3, w, A.m, 0.2f);
  wy.cubicWeightsForSize(-0.5, h, A.n, -0.1f);
  // The columns of R: the resampling of each unit plane.
  const int k = w * h;
  std::vector<std::vector<double>> R(static_cast<std::size_t>(k));
  for (int c = 0; c < k; c++) {
    matrix e(w, h);
    e.zero();
    e.x[c] = 1;
    matrix col;
    col.resampleSparse(e, wx, wy);
    R[static_cast<std::size_t>(c)].assign(col.x, col.x + col.mn);
  }
  std::vector<std::vector<double>> N(static_cast<std::size_t>(k), std::vector<double>(static_cast<std::size_t>(k)));
  std::vector<double> rhs(static_cast<std::size_t>(k));
  for (int i = 0; i < k; i++) {
    for (int j = 0; j < k; j++)
      for (int e = 0; e < A.mn; e++) N[i][j] += R[i][e] * R[j][e];
    for (int e = 0; e < A.mn; e++) rhs[i] += R[i][e] * A.x[e];
  }
  std::vector<double> expected = solveDense(N, rhs);
  matrix x(w, h);
  x.solveInverseResample(A, wx, wy, 15);
  for (int i = 0; i < k; i++) EXPECT_NEAR(x.x[i], expected[static_cast<std::size_t>(i)], 0.05) << i;
}

TEST(SolveInverseResample, StepsProgressAndThrowsTheCancelValue) {
  matrix A = randomPlane(8, 8, 3);
  matrix wx, wy;
  wx.linearWeightsForSize(16, 8, 0);
  wy.linearWeightsForSize(16, 8, 0);
  viqtest::TestHooks hooks;
  hooks.breakAtTest(3);
  matrix x(16, 16);
  EXPECT_THROW(x.solveInverseResample(A, wx, wy, 15), bool);
  EXPECT_EQ(hooks.cancelTests(), 3);
}

}  // namespace
