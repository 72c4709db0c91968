// The weighted axis and diagonal differences and their adjoints: the SIMD forms against the plain
// loops, and the adjoints against the forward differences.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "numeric/matrix2.h"
#include "numeric/simd.h"

namespace {

// Each plane has its own generator, so its contents depend only on size and seed, not on the order
// of calls.
matrix noisePlane(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-2, 2);
  matrix p(w, h);
  for (int i = 0; i < p.mn; i++) p.x[i] = u(rng);
  return p;
}

// Summed in double, so that float accumulation does not blur the 1e-4 comparison of the two inner
// products.
double dot(const matrix& a, const matrix& b) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += static_cast<double>(a.x[i]) * b.x[i];
  return s;
}

}  // namespace

TEST(WeightedDifferences, SimdFormsAgreeWithThePlainLoopsAndStayAdjoint) {
  const bool previous = useSimd;
  // An SSE2 register holds four floats: width 2 is shorter than one group, while 6 and 11 leave a
  // remainder after full groups.
  for (int w : {2, 6, 11}) {
    const int h = 5;
    matrix X = noisePlane(w, h, 1), wx = noisePlane(w - 1, h, 2), wy = noisePlane(w, h - 1, 3);
    matrix wd = noisePlane(w - 1, h - 1, 4), G0 = noisePlane(w, h, 5);
    matrix vx = noisePlane(w - 1, h, 6), vy = noisePlane(w, h - 1, 7), vd = noisePlane(w - 1, h - 1, 8);
    matrix va = noisePlane(w - 1, h - 1, 9);
    matrix out[2][8];
    for (int simd = 0; simd < 2; simd++) {
      // Pass 0 runs the plain loops. Without SSE2 both passes do, and the comparison holds
      // trivially.
      useSimd = simd && ProcessorHasSse2();
      matrix* o = out[simd];
      X.gradientWeighted(o[0], o[1], wx, wy);
      X.diagonalDiffsWeighted(o[2], o[3], wd);
      // Both adjoints add to their target, so the forms are compared on top of a plane that is not
      // zero.
      o[4] = G0;
      o[4].addGradientAdjointWeighted(vx, vy, wx, wy);
      o[5] = G0;
      o[5].addDiagonalDiffsAdjoint(vd, va, wd);
      // <D X, v> = <X, D' v>.
      matrix g(w, h), d(w, h);
      // The identity needs the adjoint alone; any earlier contents would add their own product
      // with X.
      g.zero();
      d.zero();
      g.addGradientAdjointWeighted(vx, vy, wx, wy);
      d.addDiagonalDiffsAdjoint(vd, va, wd);
      EXPECT_NEAR(dot(o[0], vx) + dot(o[1], vy), dot(X, g), 1e-4) << w << " simd " << simd;
      EXPECT_NEAR(dot(o[2], vd) + dot(o[3], va), dot(X, d), 1e-4) << w << " simd " << simd;
    }
    for (int k = 0; k < 6; k++)
      for (int i = 0; i < out[0][k].mn; i++)
        ASSERT_NEAR(out[0][k].x[i], out[1][k].x[i], 1e-5f * (1 + std::fabs(out[0][k].x[i]))) << w << " " << k;
  }
  useSimd = previous;
}
