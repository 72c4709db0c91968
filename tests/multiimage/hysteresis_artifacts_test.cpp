#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "image/layer.h"
#include "multiimage/hysteresis.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "tests/multiimage/planes.h"
#include "tests/support/test_hooks.h"

using viqtest::planeOf;

namespace {

matrix ripple(int m, int n, double level) {
  return planeOf(m, n, [=](int j, int i) { return level + 2.0 * std::sin(j * 2.1 + i * 1.3); });
}

// Mean absolute deviation from `level` over the inner part of the plane.
double deviation(const matrix& a, double level) {
  double s = 0;
  int k = 0;
  for (int i = 3; i < a.n - 3; i++)
    for (int j = 3; j < a.m - 3; j++, k++) s += std::fabs(a.z[i][j] - level);
  return s / k;
}

// The hysteresis result of one walk, four times the plane's scale.
matrix directional(const matrix& plane, int type, float t) {
  matrix v, out(plane.m, plane.n);
  v.gatherScan(plane, type);
  v.hysteresis1d(t);
  v.scatterScan(out, type);
  return out;
}

}  // namespace

TEST(HysteresisArtifacts, WedgeSpectraAccumulateWhereTheirMaskIsSet) {
  matrix re = planeOf(4, 2, [](int j, int i) { return 1 + j + 4 * i; });
  matrix im = planeOf(4, 2, [](int j, int i) { return -(j + 4 * i); });
  bitmask a(4, 2), b(4, 2);
  a.clearAll();
  b.clearAll();
  for (int i : {0, 1, 5}) a.setAt(i, true);
  for (int i : {1, 2}) b.setAt(i, true);
  matrix accRe, accIm;
  bytevector counts;
  AccumulateWedgeSpectrum(re, im, accRe, accIm, counts, a);
  AccumulateWedgeSpectrum(re, im, accRe, accIm, counts, b);
  int wantCount[8] = {1, 2, 1, 0, 0, 1, 0, 0};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(counts.data[i], wantCount[i]) << i;
    EXPECT_EQ(accRe.x[i], wantCount[i] * re.x[i]) << i;
    EXPECT_EQ(accIm.x[i], wantCount[i] * im.x[i]) << i;
  }
}

TEST(HysteresisArtifacts, FlattensRipplesAndCountsItsHaloSteps) {
  viqtest::TestHooks hooks;
  matrix plane = ripple(100, 60, 80);
  matrix smooth(plane);
  smooth.hysteresisReduceArtifacts(10, 5, 2, 32);
  EXPECT_LT(deviation(smooth, 80), 0.2 * deviation(plane, 80));
  EXPECT_NEAR(viqtest::mean(smooth), viqtest::mean(plane), 1e-3);
  // Each halo iteration of each pass is a step that tests Ctrl+Break, and so does each of a
  // pass's four walks, which on a large plane take seconds.
  EXPECT_EQ(hooks.cancelTests(), 5 * 2 + 4 * 2);

  // No halo iterations: no progress steps, only the walks' tests, and the result still flattens.
  matrix noHalo(plane);
  noHalo.hysteresisReduceArtifacts(10, 0, 1, 32);
  EXPECT_EQ(hooks.cancelTests(), 18 + 4);
  EXPECT_LT(deviation(noHalo, 80), 0.3 * deviation(plane, 80));

  // No passes, a padded size beyond the transform's range: the plane as it was.
  matrix same(plane);
  same.hysteresisReduceArtifacts(10, 5, 0, 32);
  EXPECT_TRUE(viqtest::sameBits(same, plane));
  matrix wide = ripple(70000, 1, 5), wideBefore(wide);
  wide.hysteresisReduceArtifacts(10, 5, 1, 32);
  EXPECT_TRUE(viqtest::sameBits(wide, wideBefore));

  // A constant plane stays constant.
  matrix flat(40, 24);
  flat.fill(33);
  flat.hysteresisReduceArtifacts(10, 3, 2, 32);
  for (int i = 0; i < flat.mn; i++) ASSERT_NEAR(flat.x[i], 33, 1e-3);
}

TEST(HysteresisArtifacts, LayerColourFormAndPlaneForm) {
  viqtest::TempProgramFolder folder;
  viqtest::TestHooks hooks;
  layer base(48, 32, kSpaceRgb | 7);
  for (int p = 0; p < 3; p++) base.planes[p] = ripple(48, 32, 60 + 40 * p);

  layer rgb(base);
  rgb.hysteresisPyramid(10, 2, 2, true, false, 32);
  // The halo steps of each channel and pass, and the four colour walks of each pass.
  EXPECT_EQ(hooks.cancelTests(), 2 * 2 * 3 + 4 * 2);
  for (int p = 0; p < 3; p++) EXPECT_LT(deviation(rgb.planes[p], 60 + 40 * p), 0.3 * deviation(base.planes[p], 60 + 40 * p));
  // The directional planes waited in scratch files that are gone again.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  // Combined channels in HSV: no colour form; the enabled planes one by one.
  layer hsv(base);
  hsv.setColorSpace(kSpaceHsv | 4);
  hsv.hysteresisPyramid(10, 1, 1, true, true, 32);
  EXPECT_TRUE(viqtest::sameBits(hsv.planes[0], base.planes[0]));
  matrix alone(base.planes[2]);
  alone.hysteresisReduceArtifacts(10, 1, 1, 32);
  EXPECT_TRUE(viqtest::sameBits(hsv.planes[2], alone));
}

TEST(HysteresisBase, KeepSmallestMagnitude) {
  matrix p = planeOf(5, 1, [](int j, int) { float v[] = {1, -2, 3, 0.5f, 5}; return v[j]; });
  matrix a = planeOf(5, 1, [](int j, int) { float v[] = {-1, 2, 4, 0.25f, -1}; return v[j]; });
  matrix b = planeOf(5, 1, [](int j, int) { float v[] = {0, -2, 3, 0.25f, 1}; return v[j]; });
  matrix c = planeOf(5, 1, [](int j, int) { float v[] = {0.5f, 9, 9, -0.25f, 1}; return v[j]; });
  matrix d = planeOf(5, 1, [](int, int) { return 9; });
  p.keepSmallestMagnitude(a, b, c, d);
  // A tie with p keeps p; among the others the earlier one wins.
  float want[] = {0, -2, 3, 0.25f, -1};
  for (int j = 0; j < 5; j++) EXPECT_EQ(p.x[j], want[j]) << j;
}

TEST(HysteresisBase, ToleranceZeroAndTheSingleLevelCase) {
  viqtest::TestHooks hooks;
  matrix plane = ripple(40, 28, 50);
  matrix base, d0, d1, d2, d3;
  base.directionalHysteresisBlend(plane, 0, d0, d1, d2, d3);
  for (int i = 0; i < plane.mn; i++) ASSERT_NEAR(base.x[i], plane.x[i], 1e-3);
  for (int i = 0; i < plane.mn; i++) ASSERT_EQ(d2.x[i], 4 * plane.x[i]);

  // A plane with a single pyramid level: the mean of the four directional results, scaled back.
  matrix small = ripple(5, 5, 50);
  matrix blend;
  blend.directionalHysteresisBlend(small, 3, d0, d1, d2, d3);
  for (int i = 0; i < small.mn; i++) {
    double mean = 0;
    for (int k = 0; k < 4; k++) mean += directional(small, k, 3).x[i] / 4.0;
    ASSERT_NEAR(blend.x[i], mean * 0.25, 1e-4) << i;
  }

  // Without halo reduction two passes are two blends in a row.
  matrix twice(plane), once;
  twice.hysteresisBase(2, 8, 0);
  once.directionalHysteresisBlend(plane, 8, d0, d1, d2, d3);
  matrix again;
  again.directionalHysteresisBlend(once, 8, d0, d1, d2, d3);
  EXPECT_TRUE(viqtest::sameBits(twice, again));
  EXPECT_EQ(hooks.cancelTests(), 0);
}

TEST(HysteresisBase, HaloPassFlattensAndKeepsTheLevel) {
  viqtest::TestHooks hooks;
  matrix plane = ripple(48, 36, 70);
  matrix base(plane);
  base.hysteresisBase(1, 10, 20);
  EXPECT_EQ(hooks.cancelTests(), 20);
  EXPECT_LT(deviation(base, 70), 0.3 * deviation(plane, 70));
  EXPECT_NEAR(viqtest::mean(base), viqtest::mean(plane), 1e-3);
}
