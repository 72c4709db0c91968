#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/layer.h"
#include "numeric/matrix2.h"
#include "numeric/sort.h"

namespace {

matrix row(std::vector<float> v) {
  matrix a(static_cast<int>(v.size()), 1);
  std::copy(v.begin(), v.end(), a.x);
  return a;
}

std::vector<float> values(const matrix& a) { return std::vector<float>(a.x, a.x + a.mn); }

// Repeatable values from a small set (many ties) or spread out, by a hash of the index.
float hashed(int i, unsigned seed, int levels) {
  std::uint32_t k = static_cast<std::uint32_t>(i) * 2654435761u ^ seed * 40503u;
  k ^= k >> 15;
  k *= 0x2c1b3c6du;
  k ^= k >> 12;
  return static_cast<float>(k % static_cast<std::uint32_t>(levels));
}

matrix hashedPlane(int w, int h, unsigned seed, int levels, float scale = 1, float offset = 0) {
  matrix a(w, h);
  for (int i = 0; i < a.mn; i++) a.x[i] = hashed(i, seed, levels) * scale + offset;
  return a;
}

// ---- Histograms ------------------------------------------------------------------------------------

TEST(Histograms, BinsFollowEachChannelRangeAndScaleToTheHighestBin) {
  // YCbCr: Cb -127.5 and 127.5 are the ends of its range; Y uses 0..255.
  layer a(4, 1, kSpaceYcbcr | 7);
  const float y[] = {0, 0, 0, 255}, cb[] = {-127.5f, 127.5f, 127.5f, 0}, cr[] = {0, 0, 0, 0};
  std::copy(y, y + 4, a.planes[0].x);
  std::copy(cb, cb + 4, a.planes[1].x);
  std::copy(cr, cr + 4, a.planes[2].x);
  std::uint8_t h[4][256];
  std::memset(h, 7, sizeof h);
  a.histograms(h[0], h[1], h[2], h[3]);
  // The highest bin is Cr's middle bin (4 values); every bin is count*255/4 truncated.
  EXPECT_EQ(h[2][128], 255);
  EXPECT_EQ(h[0][0], 191);  // 3 of 4
  EXPECT_EQ(h[0][255], 63);
  EXPECT_EQ(h[1][0], 63);
  EXPECT_EQ(h[1][255], 127);
  EXPECT_EQ(h[1][128], 63);
  EXPECT_EQ(h[0][1], 0);
  EXPECT_EQ(h[3][0], 7);  // a 3-channel layer leaves the fourth array alone

  layer v(1, 1, kSpaceHsLogV | 7);
  v.planes[2].x[0] = std::log(0.001f);
  std::uint8_t g[3][256];
  v.histograms(g[0], g[1], g[2], nullptr);
  EXPECT_EQ(g[2][0], 255);
  EXPECT_EQ(std::count(g[2], g[2] + 256, 0), 255);
}

TEST(Histograms, EmptyCountsLeaveTheArraysAsTheyWere) {
  layer a;  // no planes
  std::uint8_t h[3][256];
  std::memset(h, 9, sizeof h);
  a.histograms(h[0], h[1], h[2], nullptr);
  for (auto& c : h) EXPECT_EQ(std::count(c, c + 256, 9), 256);
}

// ---- Ranks, equalisation, histogram matching -----------------------------------------------------

TEST(RankTransform, TiesShareTheMedianOfTheirRankValues) {
  matrix r;
  r.rankTransform(row({4, 2, 4, 4, 1, 2}));
  ASSERT_EQ(r.m, 6);
  // Sorted 1 | 2 2 | 4 4 4: rank values (i + 0.5)/6, ties take their middle.
  const std::vector<float> expected = {0.5f / 6, 2.0f / 6, 2.0f / 6, 4.5f / 6, 4.5f / 6, 4.5f / 6};
  for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(r.x[i], expected[static_cast<std::size_t>(i)]) << i;
  // ip lists the source positions in ascending order of value.
  const float source[] = {4, 2, 4, 4, 1, 2};
  std::vector<int> seen;
  for (int i = 0; i < 6; i++) {
    seen.push_back(r.ip[i]);
    if (i) {
      EXPECT_LE(source[r.ip[i - 1]], source[r.ip[i]]);
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(Equalize, RankValuesSpreadOverTheRange) {
  struct Case {
    std::vector<float> in;
    float lo, hi;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{5, 5, 9, 1}, 0, 255, {127.5f, 127.5f, 223.125f, 31.875f}},
      {{7, 7, 7}, 7, 7, {7, 7, 7}},             // constant plane: its own extremes are equal
      {{2, 6, 4}, 0, 0, {2 + 4.0f / 6, 2 + 20.0f / 6, 4}},  // lo = hi: the plane's own 2..6
      {{3}, -1, 1, {0}},
  };
  for (const Case& c : cases) {
    matrix a = row(c.in);
    a.equalize(c.lo, c.hi);
    for (std::size_t i = 0; i < c.in.size(); i++) EXPECT_FLOAT_EQ(a.x[i], c.out[i]) << c.in.size() << " " << i;
  }
}

TEST(MatchHistogram, EachValueTakesTheOthersValueOfTheSameRank) {
  matrix a = row({3, 1, 2});
  a.matchHistogram(row({10, 30, 20}));
  EXPECT_EQ(values(a), (std::vector<float>{30, 10, 20}));

  // A larger plane against a permutation of other values: the sorted results agree, and the order
  // of this plane's values is kept.
  matrix b = hashedPlane(37, 11, 3, 1000), other = hashedPlane(37, 11, 4, 50, 0.5f, -3);
  matrix before = b;
  b.matchHistogram(other);
  std::vector<float> got = values(b), want = values(other);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  for (int i = 0; i < b.mn; i++)
    for (int j : {i + 1, i + 7, i + 100})
      if (j < b.mn && before.x[i] < before.x[j]) {
        EXPECT_LE(b.x[i], b.x[j]);
      }

  matrix c = row({1, 2});
  c.matchHistogram(row({5, 6, 7}));  // counts differ: unchanged
  EXPECT_EQ(values(c), (std::vector<float>{1, 2}));
}

// ---- Levels match ---------------------------------------------------------------------------------

// The levels match by its definition: windows over the sorted positions, a fitLinear line per
// window, and the mean of the fitted values per pixel.
matrix levelsReference(const matrix& a, const matrix& other, float p, float q) {
  const int n = a.mn;
  // The same sort, so that equal values fall into the same windows.
  std::vector<float> keys(a.x, a.x + n);
  std::vector<std::uint32_t> idx(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++) idx[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
  SortFloatWithPayload(keys.data(), idx.data(), n);
  int w = static_cast<int>(n * p * 0.01 + 0.5), s = static_cast<int>(n * q * 0.01 + 0.5);
  int m = 1;
  while (w + (m - 1) * s < n) m++;
  std::vector<double> sum(static_cast<std::size_t>(n), 0.0);
  std::vector<int> hits(static_cast<std::size_t>(n), 0);
  for (int k = 0; k < m; k++) {
    int start = k * s, end = std::min(start + w, n);
    matrix X(end - start, 1), Y(end - start, 1);
    for (int i = start; i < end; i++) {
      X.x[i - start] = a.x[idx[static_cast<std::size_t>(i)]];
      Y.x[i - start] = other.x[idx[static_cast<std::size_t>(i)]];
    }
    double ca, cb;
    X.fitLinear(Y, ca, cb, false);
    for (int i = start; i < end; i++) {
      int pos = static_cast<int>(idx[static_cast<std::size_t>(i)]);
      sum[static_cast<std::size_t>(pos)] += ca * a.x[pos] + cb;
      hits[static_cast<std::size_t>(pos)]++;
    }
  }
  matrix out(a);
  for (int i = 0; i < n; i++) out.x[i] = static_cast<float>(sum[static_cast<std::size_t>(i)] / hits[static_cast<std::size_t>(i)]);
  return out;
}

TEST(MatchLevels, MatchesTheWindowedFitsOfItsDefinition) {
  struct Case {
    int levels;
    float p, q;
  };
  // Many ties (windows of equal values), spread values, windows that do and do not divide the count.
  const Case cases[] = {{6, 5, 2.5f}, {200, 5, 2.5f}, {200, 10, 10}, {12, 30, 7}, {1000, 50, 1}, {40, 100, 3}};
  for (const Case& c : cases) {
    matrix a = hashedPlane(23, 17, 1, c.levels, 1.5f, 10);
    matrix other(a.m, a.n);
    // A curved, noisy relation to this plane's values.
    for (int i = 0; i < a.mn; i++) other.x[i] = 0.01f * a.x[i] * a.x[i] + 3 * std::sin(0.1f * i) + 7;
    matrix want = levelsReference(a, other, c.p, c.q);
    a.matchLevels(other, c.p, c.q);
    for (int i = 0; i < a.mn; i++)
      ASSERT_NEAR(a.x[i], want.x[i], 1e-3 * (1 + std::fabs(want.x[i]))) << c.levels << " " << c.p << " " << i;
  }
}

TEST(MatchLevels, WholeWindowIsTheGlobalFitAndBadInputChangesNothingUnsafe) {
  matrix a = hashedPlane(10, 10, 2, 30), other(10, 10);
  for (int i = 0; i < 100; i++) other.x[i] = 2 * a.x[i] - 5 + (i % 3 == 0 ? 1.0f : 0.0f);
  matrix fit = a;
  double ca, cb;
  fit.fitLinear(other, ca, cb, true);
  matrix global = a;
  global.matchLevels(other, 100, 40);
  for (int i = 0; i < 100; i++) EXPECT_NEAR(global.x[i], fit.x[i], 1e-4) << i;

  matrix same = a;
  same.matchLevels(row({1, 2, 3}), 5, 2.5f);  // counts differ
  EXPECT_EQ(values(same), values(a));

  // An increment that rounds to no value at all still moves on, and a window of under one value
  // still holds one: every pixel is matched to its own value of the other plane.
  matrix tiny = row({4, 1, 3, 2});
  tiny.matchLevels(row({40, 10, 30, 20}), 0.01f, 0.001f);
  EXPECT_EQ(values(tiny), (std::vector<float>{40, 10, 30, 20}));
}

// ---- Layer operations -----------------------------------------------------------------------------

TEST(LevelsLayer, PlanesFollowTheChannelBitsWithCond) {
  layer a(3, 1, kSpaceRgb | 2);  // only channel 1 enabled
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < 3; i++) a.planes[c].x[i] = static_cast<float>(-1 + i * 2);  // -1, 1, 3
  layer b = a;
  a.clipNegative(true);
  EXPECT_EQ(values(a.planes[0]), (std::vector<float>{-1, 1, 3}));
  EXPECT_EQ(values(a.planes[1]), (std::vector<float>{0, 1, 3}));
  b.clipNegative(false);
  for (int c = 0; c < 3; c++) EXPECT_EQ(values(b.planes[c]), (std::vector<float>{0, 1, 3}));

  layer e(3, 1, kSpaceRgb | 4);
  for (int c = 0; c < 3; c++) std::copy_n(std::vector<float>{9, 1, 5}.begin(), 3, e.planes[c].x);
  e.equalizeHistogram(true);
  EXPECT_EQ(values(e.planes[0]), (std::vector<float>{9, 1, 5}));
  EXPECT_EQ(values(e.planes[2]), (std::vector<float>{212.5f, 42.5f, 127.5f}));

  layer h(3, 1, kSpaceRgb | 1), ref(3, 1, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) {
    std::copy_n(std::vector<float>{3, 1, 2}.begin(), 3, h.planes[c].x);
    std::copy_n(std::vector<float>{10, 30, 20}.begin(), 3, ref.planes[c].x);
  }
  layer l = h;
  h.matchHistograms(ref, true);
  EXPECT_EQ(values(h.planes[0]), (std::vector<float>{30, 10, 20}));
  EXPECT_EQ(values(h.planes[1]), (std::vector<float>{3, 1, 2}));
  l.matchLevels(ref, 100, 50, false);
  // One window over all values: the line through (3, 10), (1, 30), (2, 20).
  for (int c = 0; c < 3; c++) EXPECT_EQ(values(l.planes[c]), (std::vector<float>{10, 30, 20})) << c;
}

TEST(ChangeMinimumKeepMaximum, MovesZeroAndKeepsTheMaximum) {
  struct Case {
    unsigned space;
    float x;
    float at0, at100, at255;
  };
  const Case cases[] = {
      {kSpaceRgb, 0.2f, 42.5f, 42.5f + 100 * (255.0f / 306), 255},
      {kSpaceRgb, -0.2f, -51, 69, 255},
      {kSpaceRgb, 0, 0, 100, 255},
      {kSpaceCmy, 0.2f, 0, 120, 306},   // CMY: scaled about 0 by (e + f)/e
      {kSpaceCmy, -0.2f, 0, 100 / 1.2f, 212.5f},
  };
  for (const Case& c : cases) {
    layer a(3, 1, c.space | 7);
    for (int ch = 0; ch < 3; ch++) std::copy_n(std::vector<float>{0, 100, 255}.begin(), 3, a.planes[ch].x);
    a.changeMinimumKeepMaximum(c.x, nullptr, false);
    for (int ch = 0; ch < 3; ch++) {
      EXPECT_NEAR(a.planes[ch].x[0], c.at0, 1e-3) << c.space << " " << c.x;
      EXPECT_NEAR(a.planes[ch].x[1], c.at100, 1e-3) << c.space << " " << c.x;
      EXPECT_NEAR(a.planes[ch].x[2], c.at255, 1e-3) << c.space << " " << c.x;
    }
  }
  // YCbCr chroma: the maximum 127.5 stays, the range is 255.
  layer y(2, 1, kSpaceYcbcr | 7);
  y.planes[1].x[0] = 127.5f;
  y.planes[1].x[1] = 0;
  y.changeMinimumKeepMaximum(0.5f, nullptr, false);
  EXPECT_FLOAT_EQ(y.planes[1].x[0], 127.5f);
  EXPECT_FLOAT_EQ(y.planes[1].x[1], 127.5f * (1 - 127.5f / 255));

  // Only the selected pixels of the enabled channels change with cond and a layer mask.
  layer s(2, 1, kSpaceRgb | 1);
  s.clearMask();
  s.mask.set(1, 0, true);
  s.changeMinimumKeepMaximum(0.2f, nullptr, true);
  EXPECT_EQ(s.planes[0].x[0], 0);
  EXPECT_FLOAT_EQ(s.planes[0].x[1], 42.5f);
  EXPECT_EQ(s.planes[1].x[1], 0);
}

TEST(BinomialDifference, CoefficientRows) {
  const std::vector<std::vector<float>> rows = {
      {-1, 1},  // k = 0 and every k outside 1..8
      {-1, 1},
      {1, -2, 1},
      {1, -3, 3, -1},
      {1, -4, 6, -4, 1},
      {1, -5, 10, -10, 5, -1},
      {1, -6, 15, -20, 15, -6, 1},
      {1, -7, 21, -35, 35, -21, 7, -1},
      {1, -8, 28, -56, 70, -56, 28, -8, 1},
      {-1, 1},
  };
  for (int k = 0; k <= 9; k++) {
    matrix a;
    a.binomialDifference(k);
    EXPECT_EQ(a.n, 1);
    EXPECT_EQ(values(a), rows[static_cast<std::size_t>(k)]) << k;
  }
  matrix b;
  b.binomialDifference(-3);
  EXPECT_EQ(values(b), (std::vector<float>{-1, 1}));
}

}  // namespace
