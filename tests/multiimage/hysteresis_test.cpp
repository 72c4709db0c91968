#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "tests/multiimage/planes.h"
#include "tests/support/test_hooks.h"
#include "tests/support/threads.h"

using viqtest::planeOf;

namespace {

// A plane whose value names its position: row * 100 + column.
matrix positions(int m, int n) {
  return planeOf(m, n, [](int j, int i) { return i * 100 + j; });
}

// The spread of the plane's values over the columns [j0, j1) of the rows [2, n - 2).
double spread(const matrix& a, int j0, int j1) {
  double s = 0, ss = 0;
  int k = 0;
  for (int i = 2; i < a.n - 2; i++)
    for (int j = j0; j < j1; j++, k++) {
      s += a.z[i][j];
      ss += double(a.z[i][j]) * a.z[i][j];
    }
  return std::sqrt(std::fmax(ss / k - (s / k) * (s / k), 0));
}

// Two flat halves, 50 and 150, with a deterministic ripple of +-2.
matrix noisyStep(int m, int n) {
  return planeOf(m, n, [](int j, int i) { return (j < 12 ? 50 : 150) + 2.0 * std::sin(j * 2.1 + i * 1.3); });
}

}  // namespace

TEST(HysteresisWalks, VisitEveryPositionOnceInTheirOrder) {
  // (row, column) order of the two diagonal walks on 3 columns and 2 rows.
  std::vector<std::pair<int, int>> diagonal = {{1, 0}, {0, 0}, {1, 1}, {1, 2}, {0, 1}, {0, 2}};
  std::vector<std::pair<int, int>> antiDiagonal = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}};
  matrix v;
  v.gatherScan(positions(3, 2), 2);
  for (int k = 0; k < 6; k++) EXPECT_EQ(v.x[k], diagonal[k].first * 100 + diagonal[k].second) << k;
  v.gatherScan(positions(3, 2), 3);
  for (int k = 0; k < 6; k++) EXPECT_EQ(v.x[k], antiDiagonal[k].first * 100 + antiDiagonal[k].second) << k;
  v.gatherScan(positions(3, 2), 0);
  float serpentine[] = {0, 1, 2, 102, 101, 100};
  for (int k = 0; k < 6; k++) EXPECT_EQ(v.x[k], serpentine[k]);
  v.gatherScan(positions(3, 2), 1);
  float columns[] = {0, 100, 101, 1, 2, 102};
  for (int k = 0; k < 6; k++) EXPECT_EQ(v.x[k], columns[k]);

  // Every walk is a permutation that the scatters of the numeric core and of the triples undo.
  for (auto [m, n] : {std::pair{3, 2}, {1, 5}, {5, 1}, {4, 4}, {7, 3}, {2, 9}}) {
    for (int type = 0; type < 4; type++) {
      SCOPED_TRACE(testing::Message() << m << "x" << n << " walk " << type);
      matrix plane = positions(m, n);
      v.gatherScan(plane, type);
      ASSERT_EQ(v.mn, m * n);
      std::vector<float> seen(v.x, v.x + v.mn);
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
      matrix back(m, n);
      back.zero();
      v.scatterScan(back, type);
      EXPECT_TRUE(viqtest::sameBits(back, plane));
      v.addScatterScan(back, type);
      for (int i = 0; i < back.mn; i++) ASSERT_EQ(back.x[i], 2 * plane.x[i]);

      matrix p1 = planeOf(m, n, [](int j, int i) { return -j - i; }), p2 = planeOf(m, n, [](int, int) { return 7; });
      vec3array triples;
      triples.gatherScan(plane, p1, p2, type);
      ASSERT_EQ(triples.count, m * n);
      for (int k = 0; k < triples.count; k++) ASSERT_EQ(triples.data[k].x, v.x[k]);
      matrix q0(m, n), q1(m, n), q2(m, n);
      triples.scatterScan(q0, q1, q2, type);
      EXPECT_TRUE(viqtest::sameBits(q0, plane));
      EXPECT_TRUE(viqtest::sameBits(q1, p1));
      triples.addScatterScan(q0, q1, q2, type);
      EXPECT_EQ(q2.x[0], 14);
    }
  }
}

TEST(HysteresisWalks, LongWalksOnManyThreadsKeepTheirOrder) {
  // Walks of several chunks, spread over eight threads: gathered along a walk and put back by the
  // plane's own scatter of that walk (a separate implementation of the four orders), every value
  // returns to its place; the colour walks gather the same order and scatter back likewise.
  const int m = 700, n = 310;
  const matrix P = planeOf(m, n, [](int j, int i) { return i * 1000 + j; });
  viqtest::Threads team(8);
  for (int type = 0; type < 4; type++) {
    SCOPED_TRACE(type);
    matrix v, back(m, n);
    v.gatherScan(P, type);
    back.zero();
    v.scatterScan(back, type);
    EXPECT_TRUE(viqtest::SameBits(back, P));
    vec3array c;
    c.gatherScan(P, P, P, type);
    for (int k = 0; k < v.mn; k++) ASSERT_EQ(c.data[k].y, v.x[k]) << k;
    matrix b0(m, n), b1(m, n), b2(m, n);
    c.scatterScan(b0, b1, b2, type);
    EXPECT_TRUE(viqtest::SameBits(b1, P));
  }
  EXPECT_TRUE(team.shared());
}

TEST(HysteresisWalks, ATripleArrayLongerThanThePlanesIsReportedNotWritten) {
  viqtest::TestHooks hooks;
  matrix p0(3, 2), p1(3, 2), p2(3, 2);
  vec3array triples;
  triples.allocate(7);
  triples.scatterScan(p0, p1, p2, 0);
  ASSERT_EQ(hooks.messages.size(), 1u);
  EXPECT_EQ(hooks.messages[0], "0, 2");
}

TEST(Hysteresis1d, WorkedValues) {
  struct Case {
    const char* what;
    std::vector<float> in;
    float t;
    std::vector<float> out;
  };
  const float c0 = 10, t = 4;
  std::vector<Case> cases = {
      {"constant", {c0, c0, c0}, t, {4 * c0 - 2 * t, 4 * c0 - 2 * t, 4 * c0 - 2 * t}},
      {"step smaller than the band", {c0, c0, c0 + 3, c0 + 3},
       t, {2 * c0 + 2 * (c0 + 3) - 2 * t, 2 * c0 + 2 * (c0 + 3) - 2 * t, 4 * (c0 + 3) - 2 * t, 4 * (c0 + 3) - 2 * t}},
      {"step larger than the band", {c0, c0, c0 + 9, c0 + 9}, t, {4 * c0, 4 * c0, 4 * (c0 + 9) - 2 * t, 4 * (c0 + 9) - 2 * t}},
      {"tolerance 0", {3, -1, 8}, 0, {12, -4, 32}},
  };
  for (const Case& c : cases) {
    matrix v(static_cast<int>(c.in.size()), 1);
    for (int i = 0; i < v.mn; i++) v.x[i] = c.in[static_cast<std::size_t>(i)];
    v.hysteresis1d(c.t);
    for (int i = 0; i < v.mn; i++) EXPECT_EQ(v.x[i], c.out[static_cast<std::size_t>(i)]) << c.what << " at " << i;
  }
}

TEST(Hysteresis1d, TheColourBallFlattensSmallMovesAndFollowsLargeOnes) {
  // Tolerance 0: the ball is a point that sits on every triple; both passes give the triple.
  vec3array v;
  v.allocate(2);
  v.data[0] = {1, 2, 3};
  v.data[1] = {-4, 5, 0};
  v.hysteresis(0);
  EXPECT_EQ(v.data[0].x, 2);
  EXPECT_EQ(v.data[1].y, 10);

  // Two flat runs of colour 100 apart (the ball's radius is 10 * sqrt(3) / 2): each run comes out
  // flat, and the step between them stays.
  std::vector<color3> in = {{100, 100, 100}, {100, 100, 100}, {100, 100, 100}, {200, 100, 100}, {200, 100, 100}};
  v.allocate(static_cast<int>(in.size()));
  for (int i = 0; i < v.count; i++) v.data[i] = in[static_cast<std::size_t>(i)];
  v.hysteresis(10);
  for (int i : {1, 2, 4}) {
    const color3& a = v.data[i == 4 ? 3 : 0];
    EXPECT_EQ(v.data[i].x, a.x);
    EXPECT_EQ(v.data[i].y, a.y);
    EXPECT_EQ(v.data[i].z, a.z);
  }
  EXPECT_GT(v.data[3].x - v.data[0].x, 2 * (100 - 2 * 8.67));
  EXPECT_LT(std::fabs(v.data[3].y - v.data[0].y), 2 * 2 * 8.67);
}

TEST(HysteresisSmoothing, FlattensRipplesAndKeepsTheStep) {
  // A ripple of +-2 under a tolerance of 10 goes flat.
  matrix ripple = planeOf(24, 16, [](int j, int i) { return 80 + 2.0 * std::sin(j * 2.1 + i * 1.3); });
  matrix flattened(ripple);
  flattened.hysteresisSmooth(2, 10, nullptr);
  EXPECT_LT(spread(flattened, 2, 22), 0.1 * spread(ripple, 2, 22));

  matrix plane = noisyStep(24, 16);
  matrix smooth(plane);
  smooth.hysteresisSmooth(2, 10, nullptr);
  EXPECT_LT(spread(smooth, 15, 21), 0.25 * spread(plane, 15, 21));
  // The step of 100 between the halves stays.
  double left = 0, right = 0;
  for (int i = 0; i < 16; i++) {
    left += smooth.z[i][5];
    right += smooth.z[i][18];
  }
  EXPECT_NEAR((right - left) / 16, 100, 5);
  // The fit keeps the mean.
  EXPECT_NEAR(viqtest::mean(smooth), viqtest::mean(plane), 1e-3);

  // Tolerance 0 returns the input; a constant plane stays constant.
  matrix same(plane);
  same.hysteresisSmooth(1, 0, nullptr);
  for (int i = 0; i < plane.mn; i++) ASSERT_NEAR(same.x[i], plane.x[i], 1e-3);
  matrix flat(9, 5);
  flat.fill(33);
  flat.hysteresisSmooth(3, 10, nullptr);
  for (int i = 0; i < flat.mn; i++) ASSERT_EQ(flat.x[i], 33);
}

TEST(HysteresisSmoothing, AMaskLimitsTheChange) {
  matrix plane = noisyStep(24, 16);
  bitmask none(24, 16);
  none.clearAll();
  matrix a(plane);
  a.hysteresisSmooth(2, 10, &none);
  EXPECT_TRUE(viqtest::sameBits(a, plane));

  bitmask some(24, 16);
  some.clearAll();
  for (int i = 4; i < 12; i++)
    for (int j = 2; j < 20; j++) some.set(j, i, (i + j) % 3 != 0);
  a.hysteresisSmooth(2, 10, &some);
  int changed = 0;
  for (int i = 0; i < 16; i++)
    for (int j = 0; j < 24; j++) {
      if (!some.get(j, i)) {
        ASSERT_EQ(a.z[i][j], plane.z[i][j]);
      } else if (a.z[i][j] != plane.z[i][j]) {
        changed++;
      }
    }
  EXPECT_GT(changed, 50);
}

TEST(HysteresisSmoothing, LayerPlanesByChannelBitsOrTogether) {
  layer base(24, 16, kSpaceRgba | 15);
  for (int p = 0; p < 4; p++) base.planes[p] = noisyStep(24, 16);

  // Combined channels: planes 0 to 2 change, the fourth does not, whatever the bits say.
  layer together(base);
  together.flags = kSpaceRgba | 1;
  together.hysteresisSmooth(10, 1, true, true, nullptr);
  for (int p = 0; p < 3; p++) EXPECT_FALSE(viqtest::sameBits(together.planes[p], base.planes[p])) << p;
  EXPECT_TRUE(viqtest::sameBits(together.planes[3], base.planes[3]));

  // One plane at a time: only the enabled one under Conditional Operations.
  layer single(base);
  single.flags = kSpaceRgba | 2;
  single.hysteresisSmooth(10, 1, false, true, nullptr);
  for (int p = 0; p < 4; p++) EXPECT_EQ(viqtest::sameBits(single.planes[p], base.planes[p]), p != 1) << p;
  matrix alone(base.planes[1]);
  alone.hysteresisSmooth(1, 10, nullptr);
  EXPECT_TRUE(viqtest::sameBits(single.planes[1], alone));

  // Iterations 0: nothing.
  layer untouched(base);
  untouched.hysteresisSmooth(10, 0, true, false, nullptr);
  EXPECT_TRUE(viqtest::sameBits(untouched.planes[0], base.planes[0]));

  // The colour form with a mask changes only masked pixels.
  bitmask m(24, 16);
  m.clearAll();
  for (int j = 3; j < 21; j++) m.set(j, 8, true);
  layer masked(base);
  masked.hysteresisSmoothColour(1, 10, &m);
  for (int i = 0; i < 16; i++)
    for (int j = 0; j < 24; j++)
      if (!m.get(j, i)) ASSERT_EQ(masked.planes[0].z[i][j], base.planes[0].z[i][j]);
}
