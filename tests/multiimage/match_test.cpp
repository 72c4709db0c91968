/*
 * Compares measures of how well two planes agree with slow double-precision references, then
 * checks that the shift searches recover a displacement built into the test planes. Measures and
 * whole-pixel searches run with SIMD off and on, so both settings must meet the same expectations.
 * Searches return their shift through reference arguments, and inputs they refuse must leave those
 * arguments alone. Subpixel refinement is a chain: a first pass flagged true starts it, and later
 * passes continue from the shift and best error left by the one before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "multiimage/alignment.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "tests/multiimage/align_scenes.h"
#include "tests/multiimage/planes.h"
#include "tests/support/test_hooks.h"

using viqtest::randomPlane;
using viqtest::scenePlane;
using viqtest::SimdSwitch;

namespace {

// The five measures straight from their definitions over the pixels whose bit is clear.
double bruteMeasure(int mode, const matrix& a, const bitmask& ex, const matrix& b) {
  // Clear bits select the pixels, with the flat index split into column and row: at width 37,
  // index 40 is column 3 of row 1. At least one pixel must be selected, since the results divide
  // by their count.
  std::vector<double> A, B;
  for (int i = 0; i < a.mn; i++)
    if (!ex.get(i % a.m, i / a.m)) {
      A.push_back(a.x[i]);
      B.push_back(b.x[i]);
    }
  const double k = static_cast<double>(A.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < A.size(); i++) {
    ma += A[i] / k;
    mb += B[i] / k;
  }
  double sab = 0, saa = 0, sbb = 0, sq = 0, ab = 0;
  std::vector<double> d;
  for (size_t i = 0; i < A.size(); i++) {
    double x = A[i] - ma, y = B[i] - mb;
    sab += x * y;
    saa += x * x;
    sbb += y * y;
    sq += (A[i] - B[i]) * (A[i] - B[i]);
    ab += std::fabs(A[i] - B[i]);
    d.push_back(std::fabs(A[i] - B[i]));
  }
  std::sort(d.begin(), d.end());
  switch (mode) {
    case 1:
      return ab / k;
    case 2:
      // An even count averages the two middle values: with four differences, d[1] and d[2].
      return d.size() % 2 ? d[d.size() / 2] : (d[d.size() / 2 - 1] + d[d.size() / 2]) / 2;
    case 3:
      return -sab / std::sqrt(saa * sbb);
    case 4: {
      // g is the least-squares gain from A to B after both means are removed, so B = 3A + 7 gives
      // g = 3 and no residual. Swapping the planes changes the result.
      double g = sab / saa, r = 0;
      for (size_t i = 0; i < A.size(); i++) r += std::pow(B[i] - mb - g * (A[i] - ma), 2);
      return r / k;
    }
    // Modes 0 and 5 both end here, so the test expects the same mean square from each.
    default:
      return sq / k;
  }
}

// Pairs B at (x, y) with A at (x + dx, y + dy) and takes the means over the overlap alone. On 29 x
// 19 planes a shift of (6, -3) leaves 23 columns and 16 rows, 368 pairs. The sign is flipped so
// that a perfect match is -1 and a search can minimise.
double bruteCorrelationAtShift(const matrix& A, const matrix& B, int dx, int dy) {
  double sa = 0, sb = 0, k = 0;
  for (int y = 0; y < B.n; y++)
    for (int x = 0; x < B.m; x++)
      if (x + dx >= 0 && x + dx < A.m && y + dy >= 0 && y + dy < A.n) {
        sa += A.z[y + dy][x + dx];
        sb += B.z[y][x];
        k++;
      }
  double ma = sa / k, mb = sb / k, sab = 0, saa = 0, sbb = 0;
  for (int y = 0; y < B.n; y++)
    for (int x = 0; x < B.m; x++)
      if (x + dx >= 0 && x + dx < A.m && y + dy >= 0 && y + dy < A.n) {
        double a = A.z[y + dy][x + dx] - ma, b = B.z[y][x] - mb;
        sab += a * b;
        saa += a * a;
        sbb += b * b;
      }
  return -sab / std::sqrt(saa * sbb);
}

matrix steps() {
  matrix s(3, 1);
  s.parseList("-0.5,0,0.5");
  return s;
}

matrixarray shrinkPyramid(const matrix& plane, int levels) {
  matrix kernel;
  kernel.makeShrinkKernel(2, 3, 0, 0);
  matrixarray p;
  p.buildShrinkPyramid(plane, levels, kernel);
  return p;
}

}  // namespace

TEST(MatchMeasures, AgreeWithTheirDefinitions) {
  const int w = 37, h = 23;  // a row length that is no multiple of 4, a count no multiple of 32
  matrix a = randomPlane(w, h, 1, 0, 255);
  matrix b = randomPlane(w, h, 2, 0, 255);
  b.addScaled(0.7f, a);
  bitmask ex = viqtest::maskOf(w, h, [](int x, int y) { return (x * 7 + y * 3) % 5 == 0 || y < 2; });
  for (bool simd : {false, true}) {
    SimdSwitch s(simd);
    for (int mode = 0; mode <= 5; mode++) {
      SCOPED_TRACE(testing::Message() << "simd " << simd << " mode " << mode);
      const double want = bruteMeasure(mode, a, ex, b);
      EXPECT_NEAR(MatchError(mode, a, ex, b), want, 1e-4 * std::fabs(want) + 1e-6);
    }
  }
  // A gain and an offset leave no residual; the correlation is then -1.
  matrix c(a);
  c.scale(3);
  c.addConstant(7);
  EXPECT_NEAR(a.gainFitResidual(ex, c), 0, 1e-3);
  EXPECT_NEAR(a.negCorrelation(ex, c), -1, 1e-5);
}

TEST(MatchMeasures, EmptyAndMismatchedInputs) {
  // The extra row matters: 6 x 8 would have the same 48 pixels as 8 x 6, while 6 x 9 has 54 and
  // really differs in count.
  matrix a = randomPlane(8, 6, 3), b = randomPlane(8, 6, 4), other = randomPlane(6, 8 + 1, 5);
  bitmask all(8, 6), none(8, 6);
  all.clearAll();
  all.invert();
  none.clearAll();
  // Modes 0 to 4: no counted pixel, then planes of other counts.
  const float noPixel[5] = {0, 0, 1e32f, 1e32f, 1e32f};
  for (int mode = 0; mode <= 4; mode++) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(MatchError(mode, a, all, b), noPixel[mode]);
    EXPECT_EQ(MatchError(mode, a, none, other), 0);
    EXPECT_EQ(MatchError(mode, a, bitmask(), b), 0);
  }
}

TEST(ShiftSearch, CorrelationAtShiftAgreesWithItsDefinition) {
  matrix A = randomPlane(29, 19, 6, 0, 255), B = randomPlane(29, 19, 7, 0, 255);
  B.addScaled(0.5f, A);
  for (bool simd : {false, true}) {
    SimdSwitch s(simd);
    for (int dy : {-3, 0, 2})
      for (int dx : {-5, 0, 1, 6})
        EXPECT_NEAR(A.negCorrelationAtShift(B, dx, dy), bruteCorrelationAtShift(A, B, dx, dy), 1e-5)
            << dx << ", " << dy << " simd " << simd;
  }
  EXPECT_NEAR(A.negCorrelationAtShift(A, 0, 0), -1, 1e-6);
  // A shift of the full width leaves no pairs, so the result is NaN, not the 0 or 1e32 that
  // MatchError gives for no pixels.
  EXPECT_TRUE(std::isnan(A.negCorrelationAtShift(B, 29, 0))) << "no overlap";
}

TEST(ShiftSearch, ExhaustiveAndCoarseToFineFindAKnownShift) {
  // A(x, y) = B(x - 6, y + 5): A(x + 6, y - 5) is B(x, y).
  const int w = 160, h = 120;
  matrix B = scenePlane(w, h), A = scenePlane(w, h, 6, -5);
  for (bool simd : {false, true}) {
    SimdSwitch s(simd);
    int dx = 0, dy = 0;
    float e = A.searchShiftExhaustive(B, dx, dy, 8);
    EXPECT_EQ(dx, 6);
    EXPECT_EQ(dy, -5);
    EXPECT_LT(e, -0.999);
    matrixarray pa = shrinkPyramid(A, 3), pb = shrinkPyramid(B, 3);
    // Starting far from the answer shows that the search sets both values itself.
    dx = dy = 99;
    pa.searchShiftCoarseToFine(pb, dx, dy, 8);
    EXPECT_EQ(dx, 6);
    EXPECT_EQ(dy, -5);
  }
  // A search as wide as the plane does nothing.
  matrix small = scenePlane(9, 20);
  int dx = 1, dy = 2;
  // Radius 4 spans 9 shifts, as many as the plane has columns, so the search declines.
  EXPECT_EQ(small.searchShiftExhaustive(small, dx, dy, 4), 1e32f);
  EXPECT_EQ(dx, 1);
  EXPECT_EQ(dy, 2);
  // Pyramids of different depths are not searched.
  matrixarray p2 = shrinkPyramid(small, 2), p1 = shrinkPyramid(small, 1);
  dx = dy = 7;
  p2.searchShiftCoarseToFine(p1, dx, dy, 1);
  EXPECT_EQ(dx, 7);
}

TEST(ShiftSearch, SubpixelRefinementFindsAFractionalShift) {
  // The moved plane A(x - sx, y - sy) equals B for (sx, sy) = (-0.3, 0.45).
  const int w = 90, h = 70;
  matrix B = scenePlane(w, h), A = scenePlane(w, h, 0.3, -0.45);
  matrix s = steps();
  float sx = 0, sy = 0, best = 0;
  A.refineShiftSubpixel(s, B, sx, sy, best, nullptr, true);
  // Of the candidates -0.5, 0 and 0.5, the nearest to -0.3 is -0.5 and the nearest to 0.45 is 0.5.
  EXPECT_EQ(sx, -0.5f);
  EXPECT_EQ(sy, 0.5f);
  const float first = best;
  for (int pass = 0; pass < 3; pass++) {
    // Steps shrink to 0.25, 0.125 and 0.0625 around the current shift. Taking the nearest
    // candidate each time, sx goes -0.5, -0.25, -0.25, -0.3125 and sy ends at 0.4375, both within
    // half the last step.
    s.scale(0.5f);
    A.refineShiftSubpixel(s, B, sx, sy, best, nullptr, false);
  }
  EXPECT_LE(best, first) << "a later pass never makes the error worse";
  EXPECT_NEAR(sx, -0.3, 0.0625 / 2 + 1e-6);
  EXPECT_NEAR(sy, 0.45, 0.0625 / 2 + 1e-6);
  // A reference of another size changes nothing.
  float tx = 0.25f, ty = 0, tb = 5;
  A.refineShiftSubpixel(s, scenePlane(w, h + 1), tx, ty, tb, nullptr, true);
  EXPECT_EQ(tx, 0.25f);
  EXPECT_EQ(tb, 5);

  // Three planes at once, with different gains per plane.
  matrixarray moving(3), reference(3);
  for (int c = 0; c < 3; c++) {
    moving.items[c] = A;
    moving.items[c].scale(1 + c);
    reference.items[c] = B;
    reference.items[c].addConstant(10.0f * c);
  }
  matrix s3 = steps();
  sx = sy = 0;
  // The steps are halved after each pass, so the first uses 0.5 and the fourth 0.0625. best still
  // holds the single-plane result, which is why the first pass must be flagged as a fresh start.
  for (int pass = 0; pass < 4; pass++, s3.scale(0.5f)) moving.bestShift(s3, reference, sx, sy, best, nullptr, pass == 0);
  EXPECT_NEAR(sx, -0.3, 0.0625 / 2 + 1e-6);
  EXPECT_NEAR(sy, 0.45, 0.0625 / 2 + 1e-6);
}

TEST(ShiftSearch, ThreePlaneRefinementRefusesOtherArrays) {
  viqtest::TestHooks hooks;
  matrixarray two(2, 10, 10), three(3, 10, 10);
  three.zero();
  float sx = 0.5f, sy = 0, best = 3;
  two.bestShift(steps(), three, sx, sy, best, nullptr, true);
  matrixarray odd(3, 10, 10);
  odd.items[2].dim(10, 11);
  three.bestShift(steps(), odd, sx, sy, best, nullptr, true);
  // One message per refused call: first for two planes against three, then for a third plane of
  // another size.
  EXPECT_EQ(hooks.messages, (std::vector<std::string>{kNonconformable1, kNonconformable1}));
  EXPECT_EQ(sx, 0.5f);
  EXPECT_EQ(best, 3);
}
