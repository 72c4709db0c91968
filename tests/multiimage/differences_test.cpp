/*
 * Checks the difference operators of `matrix` in two ways: against differences written out by
 * hand, and against their adjoints, since the dot product of A x with g must equal that of x with
 * the adjoint of g. operatorPairs gives the operators and their transposes a common signature, so
 * one loop can test them with the global useSimd off and on. The last two tests feed differences
 * to the four-direction integration, which must rebuild the plane or stop when nothing is left to
 * fit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "numeric/matrix2.h"
#include "numeric/simd.h"
#include "tests/multiimage/planes.h"
#include "tests/support/test_hooks.h"

using viqtest::dot;
using viqtest::randomPlane;

namespace {

// The initialiser of saved runs before the constructor body, so the old flag is kept before it is
// overwritten. The destructor restores it even when a failed ASSERT leaves the test early.
struct SimdSwitch {
  bool saved = useSimd;
  explicit SimdSwitch(bool on) { useSimd = on; }
  ~SimdSwitch() { useSimd = saved; }
};

// One operator and its transpose: forward fills the outputs from the plane; adjoint fills the
// plane (already sized, holding garbage) from the outputs.
struct OperatorPair {
  std::string name;
  std::function<void(matrix& x, std::vector<matrix>& out)> forward;
  std::function<void(matrix& y, const std::vector<matrix>& g)> adjoint;
};

// The closures capture the shared pointers by value, so the weights outlive this function and an
// operator and its adjoint use the same ones; otherwise they would not be transposes. Weights have
// the size of the differences they multiply: for 7x5, wx is 6x5, wy 7x4, w1 and w2 6x4.
std::vector<OperatorPair> operatorPairs(int m, int n) {
  // Weights of the difference sizes, fixed per shape.
  auto wx = std::make_shared<matrix>(randomPlane(std::max(m - 1, 0), n, 5, 0.1f, 2));
  auto wy = std::make_shared<matrix>(randomPlane(m, std::max(n - 1, 0), 6, 0.1f, 2));
  auto w1 = std::make_shared<matrix>(randomPlane(std::max(m - 1, 0), std::max(n - 1, 0), 7, 0.1f, 2));
  auto w2 = std::make_shared<matrix>(randomPlane(std::max(m - 1, 0), std::max(n - 1, 0), 8, 0.1f, 2));
  std::vector<OperatorPair> pairs;
  for (bool planes : {true, false}) {
    std::string form = planes ? " planes" : " flat";
    pairs.push_back({"axis" + form, [=](matrix& x, auto& o) { x.gradient(o[0], o[1], planes); },
                     [](matrix& y, const auto& g) { y.gradientAdjoint(g[0], g[1]); }});
    pairs.push_back({"diagonal" + form, [=](matrix& x, auto& o) { x.diagonalGradient(o[0], o[1], planes); },
                     [](matrix& y, const auto& g) { y.diagonalGradientAdjoint(g[0], g[1]); }});
  }
  pairs.push_back({"axis added",
                   [](matrix& x, auto& o) { x.gradient(o[0], o[1], true); },
                   [](matrix& y, const auto& g) {
                     // This form adds to what y holds, so the garbage has to be cleared or it
                     // would enter the dot product.
                     y.zero();
                     y.addGradientAdjoint(g[0], g[1]);
                   }});
  pairs.push_back({"axis weighted", [=](matrix& x, auto& o) { x.gradientWeighted(o[0], o[1], *wx, *wy); },
                   [=](matrix& y, const auto& g) { y.gradientAdjointWeighted(g[0], g[1], *wx, *wy); }});
  pairs.push_back({"diagonal weighted",
                   [=](matrix& x, auto& o) { x.diagonalGradientWeighted(o[0], o[1], *w1, *w2); },
                   [=](matrix& y, const auto& g) { y.diagonalGradientAdjointWeighted(g[0], g[1], *w1, *w2); }});
  pairs.push_back({"x weighted", [=](matrix& x, auto& o) { x.diffXWeighted(o[0], *wx); },
                   [=](matrix& y, const auto& g) { y.diffXAdjointWeighted(g[0], *wx); }});
  pairs.push_back({"y weighted", [=](matrix& x, auto& o) { x.diffYWeighted(o[0], *wy); },
                   [=](matrix& y, const auto& g) { y.diffYAdjointWeighted(g[0], *wy); }});
  return pairs;
}

}  // namespace

TEST(Differences, EveryAdjointIsTheTransposeOfItsOperator) {
  for (bool simd : {false, true}) {
    SimdSwitch s(simd);
    // 1x6 has no x differences, 6x1 no y differences and neither has diagonal ones, so empty
    // outputs are covered too.
    for (auto [m, n] : {std::pair{7, 5}, {1, 6}, {6, 1}, {2, 2}, {33, 17}}) {
      for (const OperatorPair& op : operatorPairs(m, n)) {
        SCOPED_TRACE(op.name + " " + std::to_string(m) + "x" + std::to_string(n) + (simd ? " simd" : ""));
        matrix x = randomPlane(m, n, 1);
        std::vector<matrix> out(2);
        op.forward(x, out);
        std::vector<matrix> g(2);
        for (int k = 0; k < 2; k++) {
          // g takes the shape of the output, so a flat output gives a flat g and the row length
          // has to come from y: for 7x5 the 30 x differences belong 6 to a row.
          g[k] = randomPlane(out[k].m, out[k].n, 10 + k);
          g[k].dim(out[k].m, out[k].n);
        }
        matrix y = randomPlane(m, n, 99);  // garbage the assigning forms must overwrite
        op.adjoint(y, g);
        double lhs = dot(out[0], g[0]) + dot(out[1], g[1]);
        double rhs = dot(x, y);
        EXPECT_NEAR(lhs, rhs, 1e-4 * (1 + std::fabs(lhs)));
      }
    }
  }
}

TEST(Differences, ValuesShapesAndForms) {
  matrix x = randomPlane(6, 4, 3);
  matrix gx, gy, g1, g2, fx, fy, f1, f2, dx, dy, dd, da;
  x.gradient(gx, gy, true);
  x.gradient(fx, fy, false);
  x.diffX(dx);
  x.diffY(dy);
  x.diffDiagonal(dd);
  x.diffAntiDiagonal(da);
  {
    // g1 comes from the scalar code in plane form and f1 from the SIMD code in flat form, so
    // comparing them below checks kernel and layout together.
    SimdSwitch s(false);
    x.diagonalGradient(g1, g2, true);
  }
  {
    SimdSwitch s(true);
    x.diagonalGradient(f1, f2, false);
  }
  EXPECT_EQ(gx.m, 5);
  EXPECT_EQ(gx.n, 4);
  EXPECT_EQ(gy.m, 6);
  EXPECT_EQ(gy.n, 3);
  EXPECT_EQ(g1.m, 5);
  EXPECT_EQ(g1.n, 3);
  EXPECT_EQ(fx.n, 1);
  EXPECT_EQ(fx.mn, 20);
  EXPECT_EQ(f1.n, 1);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 6; j++) {
      if (j < 5) {
        EXPECT_EQ(gx.z[i][j], x.z[i][j + 1] - x.z[i][j]);
        // Flat x differences are packed 5 to a row, not 6: row 2, column 3 is at 2 * 5 + 3 = 13.
        // Flat y differences keep the full row of 6.
        EXPECT_EQ(fx.x[i * 5 + j], gx.z[i][j]);
        EXPECT_EQ(dx.z[i][j], gx.z[i][j]);
      }
      if (i < 3) {
        EXPECT_EQ(gy.z[i][j], x.z[i + 1][j] - x.z[i][j]);
        EXPECT_EQ(fy.x[i * 6 + j], gy.z[i][j]);
        EXPECT_EQ(dy.z[i][j], gy.z[i][j]);
      }
      if (i < 3 && j < 5) {
        EXPECT_EQ(g1.z[i][j], x.z[i + 1][j + 1] - x.z[i][j]);
        EXPECT_EQ(g2.z[i][j], x.z[i][j + 1] - x.z[i + 1][j]);
        EXPECT_EQ(f1.x[i * 5 + j], g1.z[i][j]);  // the SIMD kernel gives the same values
        EXPECT_EQ(f2.x[i * 5 + j], g2.z[i][j]);
        EXPECT_EQ(dd.z[i][j], g1.z[i][j]);
        EXPECT_EQ(da.z[i][j], g2.z[i][j]);
      }
    }

  // One column: no x or diagonal differences; the assigning adjoints see only the y part.
  matrix column = randomPlane(1, 4, 4);
  column.gradient(gx, gy, true);
  column.diagonalGradient(g1, g2, true);
  EXPECT_EQ(gx.mn, 0);
  EXPECT_EQ(g1.mn, 0);
  matrix y = randomPlane(1, 4, 5);
  y.diagonalGradientAdjoint(g1, g2);
  for (int i = 0; i < 4; i++) EXPECT_EQ(y.x[i], 0);
  y.gradientAdjoint(gx, gy);
  // For one column the transpose is y[i] = gy[i - 1] - gy[i], and each end lacks one of the two
  // terms.
  EXPECT_EQ(y.x[0], -gy.x[0]);
  EXPECT_EQ(y.x[3], gy.x[2]);
}

TEST(FourDirectionIntegration, RebuildsAPlaneFromItsExactDifferences) {
  viqtest::TestHooks hooks;
  for (bool simd : {false, true}) {
    SimdSwitch s(simd);
    // The slopes make the four difference planes constant: 1.5 in x, -0.75 in y, 0.75 and 2.25
    // along the diagonals. The mean is 5 + 17.25 - 6 = 16.25 while u starts at 3, hence the
    // comparison up to a constant.
    matrix truth = viqtest::planeOf(24, 17, [](int j, int i) { return 5 + 1.5 * j - 0.75 * i; });
    matrix tx, ty, td, ta;
    truth.diffX(tx);
    truth.diffY(ty);
    truth.diffDiagonal(td);
    truth.diffAntiDiagonal(ta);
    // The differences fix the plane up to a constant, which the start keeps: its mean.
    matrix u(24, 17);
    u.fill(3);
    u.integrateFourDirections(tx, ty, td, ta, 300);
    EXPECT_NEAR(viqtest::mean(u), 3, 1e-3);
    EXPECT_LT(viqtest::maxDiffUpToConstant(u, truth), 2e-3);
  }
}

TEST(FourDirectionIntegration, StopsAtOnceWhenNothingIsLeftToFit) {
  viqtest::TestHooks hooks;
  matrix u(9, 7);
  u.fill(42);
  matrix before(u);
  matrix tx(8, 7), ty(9, 6), td(8, 6), ta(8, 6);
  for (matrix* t : {&tx, &ty, &td, &ta}) t->zero();
  u.integrateFourDirections(tx, ty, td, ta, 0);
  EXPECT_TRUE(viqtest::sameBits(u, before));
  EXPECT_EQ(hooks.cancelTests(), 0);
  // u is constant, so its differences already equal the zero targets and the 50 allowed iterations
  // must not be used.
  u.integrateFourDirections(tx, ty, td, ta, 50);
  EXPECT_TRUE(viqtest::sameBits(u, before));
  EXPECT_EQ(hooks.cancelTests(), 1);  // the first iteration finds no direction and stops
}
