// Levels of a layer matched to another layer's.

#include <gtest/gtest.h>

#include <vector>

#include "image/layer.h"

namespace {

matrix plane(const std::vector<float>& v) {
  matrix a(static_cast<int>(v.size()), 1);
  for (std::size_t i = 0; i < v.size(); i++) a.x[i] = v[i];
  return a;
}

TEST(MatchLevels, FitsLinesOverWindowsOfTheSortedValues) {
  // Values 2, 0, 3, 1 against their squares. Windows of 3 values advanced by 1 (75% and 25% of
  // 4): the sorted values 0, 1, 2 fit y = 2x - 1/3, the values 1, 2, 3 fit y = 4x - 10/3; a value
  // in both windows takes the mean of its two fitted values.
  struct Case {
    double p, q;
    std::vector<float> expected;
  } cases[] = {
      {75, 25, {25.0f / 6, -1.0f / 3, 26.0f / 3, 7.0f / 6}},
      // One window of every value: the global least-squares line y = 3x - 1.
      {100, 10, {5, -1, 8, 2}},
      // No increment: still one window after another rather than no end.
      {50, 0, {4, 0, 9, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p << "% by " << c.q << "%");
    matrix a = plane({2, 0, 3, 1}), b = plane({4, 0, 9, 1});
    a.matchLevels(b, c.p, c.q);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(a.x[i], c.expected[static_cast<std::size_t>(i)], 1e-5) << i;
  }
}

TEST(MatchLevels, LeavesPlanesOfAnotherCountAndDisabledChannels) {
  matrix a = plane({1, 2, 3}), b = plane({5, 6});
  a.matchLevels(b, 50, 25);
  EXPECT_EQ(a.x[0], 1);
  EXPECT_EQ(a.x[2], 3);

  layer L(4, 1, kSpaceRgb | 5), M(4, 1, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < 4; i++) {
      L.planes[c].x[i] = static_cast<float>(i);
      M.planes[c].x[i] = static_cast<float>(2 * i + 1);
    }
  L.matchLevels(M, 5, 2.5, true);
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR(L.planes[0].x[i], 2 * i + 1, 1e-5);
    EXPECT_EQ(L.planes[1].x[i], i);  // channel 1 not enabled
    EXPECT_NEAR(L.planes[2].x[i], 2 * i + 1, 1e-5);
  }
  L.matchLevels(M, 5, 2.5, false);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(L.planes[1].x[i], 2 * i + 1, 1e-5);
}

}  // namespace
