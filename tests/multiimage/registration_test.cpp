#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/linalg.h"
#include "numeric/matrix2.h"
#include "numeric/warp.h"
#include "tests/multiimage/align_scenes.h"

using viqtest::maxInnerDiff;
using viqtest::planeOf;
using viqtest::scene;
using viqtest::scenePlane;

namespace {

// Where a similarity sends destination pixel (x, y) in the source.
void mapSimilarity(const matrix& t, double x, double y, double& a, double& b) {
  a = t.x[0] * x + t.x[1] * y + t.x[2];
  b = t.x[0] * y - t.x[1] * x + t.x[3];
}

void mapPerspective(const double* p, double x, double y, double& a, double& b) {
  double w = p[6] * x + p[7] * y + 1;
  a = (p[0] * x + p[1] * y + p[2]) / w;
  b = (p[3] * x + p[4] * y + p[5]) / w;
}

const phasetable& table1000() {
  static phasetable t;
  if (t.count != 1000) t.makeLanczos3(1000);
  return t;
}

}  // namespace

TEST(PointRegistration, SimilarityFromTwoPairsRecoversTheTransform) {
  const double s = 1.1, a = 0.3;
  matrix truth(4, 1);
  truth.x[0] = static_cast<float>(s * std::cos(a));
  truth.x[1] = static_cast<float>(s * std::sin(a));
  truth.x[2] = 12.5f;
  truth.x[3] = -7.25f;
  double u1, v1, u2, v2;
  mapSimilarity(truth, 3, 4, u1, v1);
  mapSimilarity(truth, 1920, 1077, u2, v2);
  matrix t;
  t.setSimilarityFromPoints(3, 4, 1920, 1077, float(u1), float(v1), float(u2), float(v2));
  ASSERT_EQ(t.mn, 4);
  for (int k = 0; k < 4; k++) EXPECT_NEAR(t.x[k], truth.x[k], k < 2 ? 1e-6 : 2e-3) << k;
}

TEST(PointRegistration, PerspectiveFromFourPairsRecoversTheTransform) {
  const double p[8] = {1.05, 0.02, 3, -0.03, 0.97, -2, 1e-4, -2e-4};
  const double xs[4] = {0, 1999, 1999, 0}, ys[4] = {0, 0, 1499, 1499};
  float src[8];
  for (int k = 0; k < 4; k++) {
    double a, b;
    mapPerspective(p, xs[k], ys[k], a, b);
    src[2 * k] = static_cast<float>(a);
    src[2 * k + 1] = static_cast<float>(b);
  }
  const float dst[8] = {0, 0, 1999, 0, 1999, 1499, 0, 1499};
  matrix q;
  q.perspectiveFromPoints(src, dst);
  ASSERT_EQ(q.mn, 8);
  double got[8];
  for (int k = 0; k < 8; k++) got[k] = q.x[k];
  // Every point of the frame lands where the true transform sends it.
  for (double y : {0.0, 700.0, 1499.0})
    for (double x : {0.0, 1000.0, 1999.0}) {
      double a0, b0, a1, b1;
      mapPerspective(p, x, y, a0, b0);
      mapPerspective(got, x, y, a1, b1);
      EXPECT_NEAR(a1, a0, 0.01) << x << ", " << y;
      EXPECT_NEAR(b1, b0, 0.01) << x << ", " << y;
    }
}

TEST(PointRegistration, CoincidentPointsAreReportedAsSingular) {
  matrix q;
  const float src[8] = {0, 0, 10, 0, 10, 10, 0, 10}, equal[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_THROW(
      try { q.perspectiveFromPoints(src, equal); } catch (const char* t) {
        EXPECT_STREQ(t, kSingularMatrix);
        throw;
      },
      const char*);
}

TEST(Warps, PerspectiveWarpMatchesDirectResampling) {
  const int w = 90, h = 70;
  matrix src = scenePlane(w, h);
  const phasetable& table = table1000();

  // The identity copies the source; mirrored rows and columns are marked, earlier bits kept.
  matrix id(8, 1);
  id.zero();
  id.x[0] = id.x[4] = 1;
  matrix out(w, h);
  bitmask mask(w, h);
  mask.clearAll();
  mask.set(40, 30, true);
  out.warpPerspective(src, id, table, &mask);
  EXPECT_LT(maxInnerDiff(out, src, 0), 1e-3);
  EXPECT_TRUE(mask.get(40, 30)) << "the warp only sets bits";
  for (int x : {0, 1, w - 3, w - 1}) EXPECT_TRUE(mask.get(x, 35)) << x;
  for (int x : {2, w - 4}) EXPECT_FALSE(mask.get(x, 35)) << x;
  for (int y : {0, 1, h - 3, h - 1}) EXPECT_TRUE(mask.get(45, y)) << y;

  // A perspective of mild tilt: the warp equals the scene at the mapped positions.
  const double p[8] = {0.95, 0.04, 4.5, -0.03, 1.02, 2.25, 4e-4, -3e-4};
  matrix pm(8, 1);
  for (int k = 0; k < 8; k++) pm.x[k] = static_cast<float>(p[k]);
  out.warpPerspective(src, pm, table, nullptr);
  matrix direct = planeOf(w, h, [&](int x, int y) {
    double a, b;
    mapPerspective(p, x, y, a, b);
    return scene(a, b);
  });
  EXPECT_LT(maxInnerDiff(out, direct, 6), 0.25);

  // With a similarity's coefficients it agrees with the similarity warp.
  matrix sim;
  sim.setRotateShift(45, 35, 0.2f, 1.5f, -2.25f);
  const double ps[8] = {sim.x[0], sim.x[1], sim.x[2], -sim.x[1], sim.x[0], sim.x[3], 0, 0};
  for (int k = 0; k < 8; k++) pm.x[k] = static_cast<float>(ps[k]);
  matrix viaSimilarity;
  out.warpPerspective(src, pm, table, nullptr);
  viaSimilarity.warpSimilarity(src, sim, table, nullptr);
  EXPECT_LT(maxInnerDiff(out, viaSimilarity, 0), 0.02);

  // Another transform length leaves the plane as it was.
  matrix before(out);
  matrix bad(7, 1);
  bad.zero();
  out.warpPerspective(src, bad, table, nullptr);
  EXPECT_LT(maxInnerDiff(out, before, 0), 1e-9);
}

TEST(Warps, CubicSimilarityWarpReproducesQuadratics) {
  // Keys cubic interpolation with a = -0.5 is exact for polynomials of degree 2.
  auto f = [](double x, double y) { return 3 + 0.5 * x - 0.25 * y + 0.01 * x * x - 0.004 * x * y + 0.007 * y * y; };
  const int w = 60, h = 50;
  matrix src = planeOf(w, h, f);
  matrix sim;
  sim.setSimilarityFromPoints(0, 0, 60, 50, 2.5f, -1.25f, 58, 52);
  matrix out;
  bitmask mask(3, 3);
  mask.clearAll();
  mask.invert();
  out.warpSimilarityCubic(src, sim, &mask);
  ASSERT_EQ(out.m, w);
  ASSERT_EQ(mask.width, w);
  matrix direct = planeOf(w, h, [&](int x, int y) {
    double a, b;
    mapSimilarity(sim, x, y, a, b);
    return f(a, b);
  });
  double worst = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (!mask.get(x, y)) worst = std::fmax(worst, std::fabs(out.z[y][x] - direct.z[y][x]));
  EXPECT_LT(worst, 1e-4);
  // Cleared first, then the pixels whose taps left the source are marked.
  EXPECT_TRUE(mask.get(0, 0));
  EXPECT_FALSE(mask.get(30, 25));
}

TEST(Warps, SubpixelShiftsMoveTheContentAndMarkMirroredColumns) {
  const int w = 20, h = 6;
  matrix src = planeOf(w, h, [](int x, int y) { return x * x + 3 * y; });
  struct Case {
    float d;
    int offset;  // output x reads source x + offset
    int markedLeft, markedRight;
  } cases[] = {{0, 0, 3, 2}, {-1, 1, 1, 4}, {2, -2, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    matrix out;
    bitmask mask(w, h);
    mask.clearAll();
    out.shiftSubpixelX(src, c.d, &mask);
    for (int x = 0; x < w; x++) {
      const int s = x + c.offset;
      if (s >= 0 && s < w) EXPECT_NEAR(out.z[2][x], src.z[2][s], 1e-3) << x;
      EXPECT_EQ(mask.get(x, 2), x < c.markedLeft || x >= w - c.markedRight) << x;
    }
  }
}

TEST(Warps, HalfSampleShiftsAreSymmetricAndUndoEachOther) {
  const int w = 80, h = 60;
  matrix src = scenePlane(w, h);
  matrix a, b;
  a.shiftSubpixelX(src, 0.5f, nullptr);
  // Symmetric weights: the value at x - 1/2 of a linear row is the mean of its neighbours.
  matrix ramp = planeOf(w, h, [](int x, int) { return 2.0 * x; });
  matrix r;
  r.shiftSubpixelX(ramp, 0.5f, nullptr);
  EXPECT_NEAR(r.z[10][40], 79.0, 1e-3);
  b.shiftSubpixelX(a, -0.5f, nullptr);
  EXPECT_LT(maxInnerDiff(b, src, 6), 0.01);
  // Along columns the shift does what the row shift does to the transposed plane.
  matrix t, tShift, yShift, back;
  t.transposeFrom(src);
  tShift.shiftSubpixelX(t, 0.3f, nullptr);
  yShift.shiftSubpixelY(src, 0.3f, nullptr);
  back.transposeFrom(tShift);
  EXPECT_LT(maxInnerDiff(yShift, back, 0), 1e-4);
  bitmask mask(w, h);
  mask.clearAll();
  yShift.shiftSubpixelY(src, 0, &mask);
  EXPECT_TRUE(mask.get(7, 2));
  EXPECT_FALSE(mask.get(7, 3));
  EXPECT_TRUE(mask.get(7, h - 2));
  EXPECT_FALSE(mask.get(7, h - 3));
}

TEST(Warps, FieldWarpOfConstantMapsIsAShift) {
  const int w = 70, h = 50;
  matrix src = scenePlane(w, h);
  const phasetable& table = table1000();
  struct Case {
    float sx, sy;
  } cases[] = {{1, -2}, {0.375f, 0.8f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sx);
    // Maps larger than the plane are read only where they cover it.
    matrix X(w + 5, h + 3), Y(w + 5, h + 3);
    X.fill(c.sx);
    Y.fill(c.sy);
    matrix out;
    out.warpByField(src, X, Y, table, nullptr);
    matrix direct = viqtest::shifted(src, c.sx, c.sy);
    EXPECT_LT(maxInnerDiff(out, direct, 4), 0.01);
  }
  // Maps smaller than the plane leave the rest a copy.
  matrix X(10, 10), Y(10, 10);
  X.fill(3);
  Y.fill(3);
  matrix out;
  out.warpByField(src, X, Y, table, nullptr);
  EXPECT_EQ(out.z[20][20], src.z[20][20]);
  EXPECT_NEAR(out.z[5][5], src.z[2][2], 1e-3);
}
