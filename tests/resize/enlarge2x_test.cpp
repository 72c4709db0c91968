// Half-sample shifts with cancel, and the two-times directional enlargement core: the taps of
// each order, the choice of direction, the halo clamp, the borders, and the enlargement by any
// integer factor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "resize/pseudolad.h"
#include "tests/resize/plad_fixtures.h"
#include "tests/support/test_hooks.h"

using namespace pladtest;

TEST(HalfSampleShiftCancel, RampsConstantsAndTheUncancelledPair) {
  viqtest::TestHooks hooks;
  matrix flat(7, 6);
  flat.fill(4);
  matrix ramp = planeOf(12, 10, [](int x, int y) { return 2.0f * x - 3.0f * y; });
  // Plus makes the value at j that at j - 1/2, Minus that at j + 1/2: exact in the interior.
  struct Case {
    bool plus, alongX, alongY;
    float dx, dy;
  };
  for (Case c : {Case{true, true, false, -0.5f, 0}, Case{false, true, false, 0.5f, 0},
                 Case{true, false, true, 0, -0.5f}, Case{false, true, true, 0.5f, 0.5f}}) {
    matrix a(ramp), b(flat);
    EXPECT_FALSE(c.plus ? a.shiftHalfSamplePlus(c.alongX, c.alongY)
                        : a.shiftHalfSampleMinus(c.alongX, c.alongY));
    c.plus ? b.shiftHalfSamplePlus(c.alongX, c.alongY) : b.shiftHalfSampleMinus(c.alongX, c.alongY);
    for (int y = 3; y < 7; y++)
      for (int x = 3; x < 9; x++)
        ASSERT_NEAR(a.z[y][x], 2 * (x + c.dx) - 3 * (y + c.dy), 1e-4) << x << "," << y;
    for (float v : values(b)) ASSERT_NEAR(v, 4, 1e-5);
    // The same values as the shift without cancel.
    matrix u(ramp);
    const int s = c.plus ? 1 : -1;
    u.shiftHalfSample(c.alongX ? s : 0, 0);
    u.shiftHalfSample(0, c.alongY ? s : 0);
    EXPECT_EQ(values(a), values(u));
  }
  matrix same(ramp);
  EXPECT_FALSE(same.shiftHalfSamplePlus(false, false));
  EXPECT_EQ(values(same), values(ramp));
  // Plus then Minus is a low-pass filter, not the identity.
  matrix wave = planeOf(16, 4, [](int x, int) { return x % 2 ? 10.0f : -10.0f; }), back(wave);
  back.shiftHalfSamplePlus(true, false);
  back.shiftHalfSampleMinus(true, false);
  EXPECT_LT(std::fabs(back.z[1][8]), 5);
}

TEST(HalfSampleShiftCancel, CtrlBreakLeavesTheLinesNotYetShifted) {
  viqtest::TestHooks hooks;
  const matrix source = noise(70, 9, 51);
  matrix rows(source), columnsOnly(source), shifted(source);
  shifted.shiftHalfSample(-1, 0);
  // The fourth row's poll sees Ctrl+Break: rows 0 to 2 shifted, the rest as they were.
  hooks.breakAtTest(hooks.cancelTests() + 4);
  EXPECT_TRUE(rows.shiftHalfSampleMinus(true, true));
  for (int y = 0; y < source.n; y++)
    for (int x = 0; x < source.m; x++)
      ASSERT_EQ(rows.z[y][x], (y < 3 ? shifted : source).z[y][x]) << x << "," << y;
  // Columns: polled one by one, across the strips in which they are shifted.
  matrix byColumns(source);
  byColumns.shiftHalfSample(0, 1);
  hooks.breakAtTest(hooks.cancelTests() + 67);
  EXPECT_TRUE(columnsOnly.shiftHalfSamplePlus(false, true));
  for (int y = 0; y < source.n; y++)
    for (int x = 0; x < source.m; x++)
      ASSERT_EQ(columnsOnly.z[y][x], (x < 66 ? byColumns : source).z[y][x]) << x << "," << y;
}

namespace {

matrix enlarge2x(const matrix& source, int order, int mode, bool halo, float sigma1 = 1,
                 float sigma2 = 0.71f) {
  matrix fine;
  fine.zeroInterleave(source);
  fine.interpolate2xDirectional(sigma1, sigma2, order, mode, halo, false);
  return fine;
}

}  // namespace

TEST(Interpolate2x, TapsOfEachOrder) {
  // A unit impulse of 2 with no estimate (mode 3): the centres along its diagonal take the mean
  // of one pair sum and zero, so they read the taps w0, w1, ... of the order.
  const std::vector<std::pair<int, std::vector<double>>> orders = {
      {1, {0.5}},
      {2, {0.5625, -0.0625}},
      {3, {0.6114130, -0.1358696, 0.0244565}},
      {4, {0.6188774, -0.1660114, 0.0597641, -0.0126302}},
      {5, {0.6269856, -0.1823855, 0.0811587, -0.0334994, 0.0077406}},
      {9, {0.6269856, -0.1823855, 0.0811587, -0.0334994, 0.0077406}},
  };
  matrix impulse(12, 12);
  impulse.zero();
  impulse.z[5][5] = 2;
  for (const auto& [order, taps] : orders) {
    const matrix fine = enlarge2x(impulse, order, 3, false);
    for (std::size_t k = 0; k < taps.size(); k++) {
      const int c = 11 + 2 * static_cast<int>(k);
      EXPECT_NEAR(fine.z[c][c], taps[k], 1e-6) << "order " << order << " tap " << k;
    }
    EXPECT_EQ(fine.z[10][10], 2);
  }
}

TEST(Interpolate2x, ConstantPlanesStayConstant) {
  matrix flat(9, 7);
  flat.fill(77);
  for (int mode : {-1, 0, 1, 2, 3})
    for (int order = 1; order <= 5; order++)
      for (bool halo : {false, true}) {
        const matrix fine = enlarge2x(flat, order, mode, halo);
        for (float v : values(fine)) ASSERT_NEAR(v, 77, 1e-4) << mode << " " << order << " " << halo;
      }
}

TEST(Interpolate2x, EstimatesChooseTheDirection) {
  // A 2 x 2 source with one cell and no blur: mode 0's centre estimate is d1^2 - d2^2. An estimate
  // of exactly 1 or -1 counts as strong; anything between is the mean of both diagonals.
  struct Case {
    float main0, main1, anti0, anti1;  // corners (0, 0), (2, 2), (0, 2), (2, 0)
    float want;                        // order 1: main = (main0 + main1)/2, anti = (anti0 + anti1)/2
  };
  for (Case c : {Case{1, 0, 0, 0, 0}, Case{0.999f, 0, 0, 0, 0.24975f}, Case{0, 0, 1, 0, 0},
                 Case{0, 0, 0.9f, 0, 0.225f}, Case{3, 1, 0, 0.5f, 0.25f}}) {
    matrix s(2, 2);
    s.z[0][0] = c.main0;
    s.z[1][1] = c.main1;
    s.z[0][1] = c.anti0;
    s.z[1][0] = c.anti1;
    const matrix fine = enlarge2x(s, 1, 0, false, 0, 0);
    EXPECT_NEAR(fine.z[1][1], c.want, 1e-6) << c.main0 << " " << c.anti0;
  }
  // Vertical lines: with mode 0 both kinds of midpoint interpolate along the columns, so the
  // midpoints between vertical neighbours keep the column's value.
  const matrix lines = planeOf(12, 10, [](int x, int) { return x % 3 == 0 ? 200.0f : 20.0f; });
  const matrix directed = enlarge2x(lines, 5, 0, false), mean = enlarge2x(lines, 5, 3, false);
  bool differs = false;
  for (int r = 0; r < 9; r++)
    for (int s = 0; s < 12; s++) {
      ASSERT_NEAR(directed.z[2 * r + 1][2 * s], lines.z[r][s], 1e-3) << r << "," << s;
      differs |= std::fabs(mean.z[2 * r + 1][2 * s] - lines.z[r][s]) > 1;
    }
  EXPECT_TRUE(differs);
}

TEST(Interpolate2x, HaloClampKeepsSamplesWithinTheirNeighbours) {
  const matrix step = planeOf(14, 12, [](int x, int y) { return (x > 6) != (y > 5) ? 250.0f : 5.0f; });
  auto outside = [](const matrix& f) {
    // The number of interpolated samples outside the range of their four coarse neighbours.
    auto v = [&](int r, int c) {
      return f.z[std::clamp(r < 0      ? -r
                            : r >= f.n ? 2 * f.n - 2 - r
                                       : r,
                            0, f.n - 1)][std::clamp(c < 0      ? -c
                                                    : c >= f.m ? 2 * f.m - 2 - c
                                                               : c,
                                                    0, f.m - 1)];
    };
    int count = 0;
    for (int r = 0; r < f.n; r++)
      for (int c = 0; c < f.m; c++) {
        if (r % 2 == 0 && c % 2 == 0) continue;
        float n[4];
        if (r % 2 && c % 2)
          n[0] = v(r - 1, c - 1), n[1] = v(r - 1, c + 1), n[2] = v(r + 1, c - 1), n[3] = v(r + 1, c + 1);
        else
          n[0] = v(r - 1, c), n[1] = v(r + 1, c), n[2] = v(r, c - 1), n[3] = v(r, c + 1);
        const float lo = *std::min_element(n, n + 4), hi = *std::max_element(n, n + 4);
        count += f.z[r][c] < lo - 1e-4f || f.z[r][c] > hi + 1e-4f;
      }
    return count;
  };
  for (int mode : {0, 1, 2}) {
    EXPECT_GT(outside(enlarge2x(step, 5, mode, false)), 0) << mode;
    EXPECT_EQ(outside(enlarge2x(step, 5, mode, true)), 0) << mode;
  }
  // Order 1 skips the clamp: linear interpolation cannot overshoot.
  EXPECT_EQ(outside(enlarge2x(step, 1, 0, true)), 0);
  matrix clamped = enlarge2x(step, 1, 0, true), unclamped = enlarge2x(step, 1, 0, false);
  EXPECT_EQ(values(clamped), values(unclamped));
}

TEST(Interpolate2x, LastRowAndColumnMirrorTheEdge) {
  // Row 2h mirrors onto 2h - 2, so with linear taps on a picture whose rows are constant the last
  // fine row repeats the last source row; likewise for the last column.
  const std::vector<float> level = {3, 40, 7, 90, 15, 60};
  const matrix rows = planeOf(6, 5, [&](int, int y) { return level[y]; });
  const matrix columns = planeOf(6, 5, [&](int x, int) { return level[x]; });
  const matrix byRows = enlarge2x(rows, 1, 3, false), byColumns = enlarge2x(columns, 1, 3, false);
  for (int c = 0; c < 12; c++) EXPECT_NEAR(byRows.z[9][c], level[4], 1e-4) << c;
  for (int r = 0; r < 10; r++) EXPECT_NEAR(byColumns.z[r][11], level[5], 1e-4) << r;
}

TEST(Interpolate2x, ExponentialSchemeWeighsPairsBySimilarity) {
  // Sigma 10: the similar pair dominates; sigma 1e-3: both weights underflow and the centre takes
  // the mean of its four corners.
  matrix s(2, 2);
  s.z[0][0] = 10;
  s.z[1][1] = 12;
  s.z[0][1] = 0;
  s.z[1][0] = 100;
  const double w1 = std::exp(-0.04), w2 = std::exp(-100.0), S = 2 * (w1 + w2);
  const matrix wide = enlarge2x(s, 5, -1, true, 10);
  EXPECT_NEAR(wide.z[1][1], (w1 * 22 + w2 * 100) / S, 1e-3);
  const matrix narrow = enlarge2x(s, 5, -1, true, 1e-3f);
  EXPECT_NEAR(narrow.z[1][1], 30.5, 1e-4);
  for (float v : values(narrow)) EXPECT_TRUE(std::isfinite(v));
}

TEST(EnlargeVia2x, SizesGeometryAndRoundTrip) {
  const matrix source = smooth(20, 14);
  for (int f = 2; f <= 6; f++) {
    matrix big;
    big.enlargeVia2x(source, f, 5);
    ASSERT_EQ(big.m, 20 * f);
    ASSERT_EQ(big.n, 14 * f);
    // Odd factors: the centre of source sample i's block is an output sample, and the fine
    // sample 2i that holds source sample i is taken there exactly.
    if (f % 2)
      for (int y = 0; y < 14; y++)
        for (int x = 0; x < 20; x++)
          ASSERT_NEAR(big.z[f * y + f / 2][f * x + f / 2], source.z[y][x], 2e-3) << f << " " << x << "," << y;
    // Reduced again by the f x f block mean, a smooth picture comes back within 2 levels.
    matrix back(20, 14);
    back.boxDownsample(big);
    EXPECT_LT(maxAbsDifference(back, source), 2.0) << f;
  }
  matrix flat(5, 4), big;
  flat.fill(-3);
  big.enlargeVia2x(flat, 3, 5);
  for (float v : values(big)) EXPECT_NEAR(v, -3, 1e-4);
  // f = 2: the core's result moved by half a fine sample.
  matrix two, core = enlarge2x(source, 5, 2, true, 1.0f, 0.71f), wx, wy, moved;
  two.enlargeVia2x(source, 2, 5);
  wx.lanczosWeights(3, 40, 1.0, -0.5f, true);
  wy.lanczosWeights(3, 28, 1.0, -0.5f, true);
  moved.resampleSeparableMirrored(core, wx, wy, false);
  EXPECT_EQ(values(two), values(moved));
  // Subtracting the resampling from a plane of that size leaves zero.
  moved.resampleSeparableMirrored(core, wx, wy, true);
  for (float v : values(moved)) EXPECT_NEAR(v, 0, 1e-4);
}
