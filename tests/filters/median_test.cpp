#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "filters/filters.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/disc_window.h"
#include "numeric/matrix2.h"
#include "numeric/simd.h"
#include "reference.h"
#include "tests/support/test_hooks.h"
#include "tests/support/threads.h"

namespace {

using namespace viqtest;

matrix vec(std::vector<float> v) {
  matrix a(static_cast<int>(v.size()), 1);
  for (std::size_t i = 0; i < v.size(); i++) a.x[i] = v[i];
  return a;
}

TEST(WeightedMedian, HandMadeCases) {
  struct Case {
    std::vector<float> w, v;
    float expected;
  };
  const Case cases[] = {
      {{1}, {7}, 7},
      {{0.5f, 0.5f}, {1, 2}, 2},             // equal weights of two: the second value
      {{0.6f, 0.4f}, {1, 2}, 1},
      {{0.2f, 0.3f, 0.5f}, {3, 1, 2}, 2},    // sorted 1, 2: running 0.3, 0.8
      {{0.5f, 0.25f, 0.25f}, {1, 2, 3}, 2},  // exactly 0.5 does not exceed it
      {{0.1f, 0.1f, 0.1f}, {5, 9, 2}, 9},    // never above 0.5: the largest value
      {{0.3f, 0.3f, 0.2f, 0.2f}, {4, 4, 1, 8}, 4},
      {{0.05f, 0.05f, 0.6f, 0.3f}, {-1, 0, 3, 2}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(WeightedMedian(vec(c.w), vec(c.v)), c.expected) << c.v.size();
}

// A statistic of the disc around every (selected) pixel, gathered by definition: from the
// half-sample mirrored plane, or only from the selected cells inside the plane.
template <class Stat>
matrix discReference(const matrix& a, int r, const bitmask* sel, bool limited, Stat stat) {
  matrix out(a);
  for (int y = 0; y < a.n; y++)
    for (int x = 0; x < a.m; x++) {
      if (sel && !sel->get(x, y)) continue;
      std::vector<float> v;
      for (Offset o : discOffsets(r)) {
        int xx = x + o.dx, yy = y + o.dy;
        if (limited && (xx < 0 || yy < 0 || xx >= a.m || yy >= a.n || !sel->get(xx, yy))) continue;
        v.push_back(a.z[mirrorHalfRef(yy, a.n)][mirrorHalfRef(xx, a.m)]);
      }
      matrix m = vec(v);
      out.z[y][x] = stat(m);
    }
  return out;
}

// Both forms of the switch: the small unmasked discs run a selection network (four pixels a
// round with SIMD, a width of 19 leaving a tail), everything else a sorted sliding window.
TEST(DiscFilters, MedianAndWmmrMatchTheirDefinitionWithTies) {
  const matrix a = tiedPlane(19, 14, 3, 4);
  const bitmask sel = maskOf(19, 14, [](int x, int y) { return (x * 3 + y) % 4 != 0 && y != 6; });
  const bool previous = useSimd;
  for (int r : {0, 1, 2, 3, 4}) {
    for (int mode = 0; mode < 6; mode++) {
      useSimd = mode >= 3 && ProcessorHasSse2();
      const bitmask* s = mode % 3 ? &sel : nullptr;
      const bool limited = mode % 3 == 2;
      std::string what = "r " + std::to_string(r) + " mode " + std::to_string(mode);
      matrix med(a), wmmr(a);
      med.medianFilterDisc(r, s, limited);
      wmmr.wmmrFilter(r, s, limited);
      expectPlanesNear(med, discReference(a, r, s, limited, [](matrix& v) { return v.median(); }), 0,
                       ("median " + what).c_str());
      expectPlanesNear(wmmr, discReference(a, r, s, limited, [](matrix& v) { return v.shortestHalfMode(); }), 0,
                       ("wmmr " + what).c_str());
    }
  }
  useSimd = previous;
}

// The sliding window holds the exact order of floats: signs, zeros, ties and extremes.
TEST(DiscFilters, SlidingWindowKeepsTheFloatOrder) {
  const float special[] = {-0.0f, 0.0f, -1e30f, 1e30f, 1e-38f, -3.5f, 3.5f, 2.0f};
  matrix a = planeOf(23, 9, [&](int x, int y) { return special[(x * 5 + y * 3) % 8]; });
  const bool previous = useSimd;
  for (int r : {2, 5}) {
    for (bool simd : {false, true}) {
      useSimd = simd && ProcessorHasSse2();
      matrix b(a);
      b.medianFilterDisc(r, nullptr, false);
      expectPlanesNear(b, discReference(a, r, nullptr, false, [](matrix& v) { return v.median(); }), 0,
                       "special values");
    }
  }
  useSimd = previous;
  for (float v : special) EXPECT_EQ(SortedDiscWindow::decode(SortedDiscWindow::encode(v)), v);
  EXPECT_LT(SortedDiscWindow::encode(-1e30f), SortedDiscWindow::encode(-3.5f));
  EXPECT_LT(SortedDiscWindow::encode(-0.0f), SortedDiscWindow::encode(1e-38f));
}

TEST(DiscFilters, IsolatedSelectionWithLimitedNeighboursChangesNothing) {
  const matrix a = tiedPlane(12, 12, 8);
  const bitmask sel = maskOf(12, 12, [](int x, int y) { return x % 3 == 1 && y % 3 == 1; });
  matrix b(a), c(a);
  b.wmmrFilter(2, &sel, true);
  c.medianFilterDisc(2, &sel, true);
  expectPlanesNear(b, a, 0, "wmmr");
  expectPlanesNear(c, a, 0, "median");
}

TEST(DiscFilters, CancelLeavesThroughTheFilter) {
  TestHooks hooks;
  hooks.breakAtTest(3);
  matrix a = tiedPlane(10, 10, 1);
  EXPECT_THROW(a.wmmrFilter(1, nullptr, false), bool);
  EXPECT_THROW(a.medianFilterDisc(1, nullptr, false), bool);
}

TEST(GaussianWeightedMedian, MatchesWeightedMedianOfTheWindow) {
  const matrix a = tiedPlane(13, 11, 6, 5);
  const bitmask sel = maskOf(13, 11, [](int x, int y) { return (x + y) % 3 != 0; });
  matrix g, weights;
  g.makeGaussian1d(0.9f, 3);
  weights.outerProduct(g, g);
  weights.scale(static_cast<float>(1 / weights.sum()));
  const int L = weights.m, h = L / 2;
  for (int mode = 0; mode < 3; mode++) {
    const bitmask* s = mode ? &sel : nullptr;
    matrix b(a);
    b.gaussianWeightedMedian(weights, s, mode == 2);
    for (int y = 0; y < 11; y++)
      for (int x = 0; x < 13; x++) {
        if (s && !s->get(x, y)) {
          ASSERT_EQ(b.z[y][x], a.z[y][x]);
          continue;
        }
        // Limited to the plane: cells outside it are left out, the others' weights rescaled.
        std::vector<float> v, w;
        double total = 0;
        for (int j = 0; j < L; j++)
          for (int i = 0; i < L; i++) {
            int xx = x + i - h, yy = y + j - h;
            bool outside = xx < 0 || yy < 0 || xx >= 13 || yy >= 11;
            if (mode == 2 && outside) continue;
            v.push_back(a.z[mirrorHalfRef(yy, 11)][mirrorHalfRef(xx, 13)]);
            w.push_back(weights.z[j][i]);
            total += weights.z[j][i];
          }
        if (mode == 2)
          for (float& e : w) e = static_cast<float>(e / total);
        ASSERT_EQ(b.z[y][x], WeightedMedian(vec(w), vec(v))) << "mode " << mode << " at " << x << ", " << y;
      }
  }
}

// The bilateral filters by definition over the interior h <= x < width - h - 1.
matrix bilateralReference(const matrix& a, float sigmaR, int size, matrix::RangeWeight f, bool median,
                          const bitmask* sel) {
  matrix out(a);
  const int h = size / 2;
  for (int y = h; y < a.n - h - 1; y++)
    for (int x = h; x < a.m - h - 1; x++) {
      if (sel && !sel->get(x, y)) continue;
      float c = a.z[y][x], sum = 0, total = 0;
      std::vector<float> v, w;
      for (int j = y - h; j <= y + h; j++)
        for (int i = x - h; i <= x + h; i++) {
          float wt = static_cast<float>(f((c - a.z[j][i]) / sigmaR));
          sum += wt * a.z[j][i];
          total += wt;
          v.push_back(a.z[j][i]);
          w.push_back(wt);
        }
      if (!median) {
        out.z[y][x] = total != 0 ? sum / total : sum;
      } else {
        for (float& e : w) e /= total;
        out.z[y][x] = WeightedMedian(vec(w), vec(v));
      }
    }
  return out;
}

TEST(Bilateral, MeanAndMedianMatchTheirDefinition) {
  const matrix a = tiedPlane(14, 12, 5, 6);
  const bitmask sel = maskOf(14, 12, [](int x, int y) { return x != 5 && y % 4 != 2; });
  for (int type : {0, 1, 2, 4}) {
    for (int size : {3, 4, 5}) {
      for (bool median : {false, true}) {
        for (const bitmask* s : {static_cast<const bitmask*>(nullptr), &sel}) {
          matrix::RangeWeight f = BilateralRangeWeight(type);
          matrix b(a);
          if (median)
            b.bilateralMedian(15, 1, size, f, s);
          else
            b.bilateralFilter(15, 1, size, f, s);
          std::string what = "type " + std::to_string(type) + " size " + std::to_string(size) +
                             (median ? " median" : " mean") + (s ? " selected" : "");
          expectPlanesNear(b, bilateralReference(a, 15, size, f, median, s), 1e-4, what.c_str());
        }
      }
    }
  }
}

TEST(Bilateral, InteriorOnlyAndEdgeCases) {
  // 5 x 5, size 3: only pixels 1 and 2 in each direction change.
  const matrix a = tiedPlane(5, 5, 2, 7);
  matrix b(a);
  b.bilateralFilter(1000, 1, 3, BilateralRangeWeight(0), nullptr);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 5; x++)
      if (x == 0 || y == 0 || x > 2 || y > 2) EXPECT_EQ(b.z[y][x], a.z[y][x]);
  // The box range weight with a tiny sigma averages only the values equal to the centre.
  matrix c(a);
  c.bilateralFilter(1e-3f, 2, 3, BilateralRangeWeight(4), nullptr);
  expectPlanesNear(c, a, 0, "box, tiny sigma");
  // No range function: nothing happens.
  matrix d(a);
  d.bilateralFilter(1, 1, 3, nullptr, nullptr);
  d.bilateralMedian(1, 1, 3, nullptr, nullptr);
  expectPlanesNear(d, a, 0, "null range function");
  // Two passes: the second works on the result of the first.
  matrix e(a), twice = bilateralReference(bilateralReference(a, 20, 3, WeightGaussian, false, nullptr), 20, 3,
                                          WeightGaussian, false, nullptr);
  e.bilateralFilter(20, 2, 3, WeightGaussian, nullptr);
  expectPlanesNear(e, twice, 1e-4, "two passes");
}

TEST(Bilateral, ThreadsAndTheVectorFormKeepTheResult) {
  // Values -20 .. 20 in steps of 10: at sigma 0.3 every neighbour's Gaussian weight is 0 in
  // float, at sigma 1 the steps of 10 keep a weight and those of 20 and more do not, at sigma 4
  // all count. 263 x 41: more than one tile of columns and one band of rows of the vector form.
  const matrix a = tiedPlane(263, 41, 7);
  const bitmask sel = maskOf(263, 41, [](int x, int y) { return (x * 3 + y) % 7 != 0; });
  const bool saved = useSimd;
  for (float sigma : {0.3f, 1.0f, 4.0f})
    for (int type : {0, 1})
      for (bool median : {false, true})
        for (const bitmask* s : {static_cast<const bitmask*>(nullptr), &sel}) {
          // The vector form is the Gaussian mean's; the other forms once each.
          if ((median || type != 0) && (sigma != 1.0f || s)) continue;
          const matrix::RangeWeight f = BilateralRangeWeight(type);
          auto run = [&](int threads, bool simd) {
            ThreadCount t(threads);
            useSimd = simd;
            matrix b(a);
            if (median)
              b.bilateralMedian(sigma, 2, 7, f, s);
            else
              b.bilateralFilter(sigma, 2, 7, f, s);
            if (threads > 1) EXPECT_TRUE(t.shared()) << threads << " threads";
            return b;
          };
          const std::string what = "sigma " + std::to_string(sigma) + " type " + std::to_string(type) +
                                   (median ? " median" : " mean") + (s ? " selected" : "");
          const matrix scalar = run(1, false);
          const matrix once = bilateralReference(a, sigma, 7, f, median, s);
          expectPlanesNear(scalar, bilateralReference(once, sigma, 7, f, median, s), 1e-4, what.c_str());
          const matrix vector = run(1, true);
          expectPlanesNear(vector, scalar, 1e-4, what.c_str());
          expectSameBits(run(4, true), vector, what.c_str());
          expectSameBits(run(4, false), scalar, what.c_str());
        }
  useSimd = saved;
}

TEST(Bilateral, AnyChunkOfRowsAndAnyThreadCountGiveTheSameBits) {
  // Windows narrow and wide, chunks of rows sized by their work and a chunk per row: every
  // chunk and thread count must give the bits of one thread.
  const matrix a = shadedLayer(140, 123, 0.11, 0.07, 60).planes[1];
  const bitmask sel = maskOf(140, 123, [](int x, int y) { return (x * 5 + y) % 9 != 0; });
  const bool saved = useSimd;
  useSimd = ProcessorHasSse2();
  for (int window : {7, 101})
    for (const bitmask* s : {static_cast<const bitmask*>(nullptr), &sel})
      ExpectThreadsKeepBits("window " + std::to_string(window) + (s ? ", selected" : ""), [&] {
        matrix b(a);
        b.bilateralFilter(6, 2, window, WeightGaussian, s);
        return b;
      });
  useSimd = saved;
}

TEST(LayerMedian, RadiusIsRoundedAndAtLeastOne) {
  layer L(9, 8, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) L.planes[c] = tiedPlane(9, 8, static_cast<unsigned>(c + 4));
  struct Case {
    float param;
    int radius;
  };
  for (Case k : {Case{0.2f, 1}, Case{1.49f, 1}, Case{1.5f, 2}, Case{2.6f, 3}}) {
    layer a(L);
    a.medianFilter(2, k.param, false, nullptr, false, false);
    for (int c = 0; c < 3; c++) {
      matrix e(L.planes[c]);
      e.medianFilterDisc(k.radius, nullptr, false).medianFilterDisc(k.radius, nullptr, false);
      expectPlanesNear(a.planes[c], e, 0, ("param " + std::to_string(k.param)).c_str());
    }
  }
  // The Gaussian form builds its normalised weight window once from sigma = param.
  layer b(L);
  b.medianFilter(1, 0.7f, false, nullptr, false, true);
  matrix g, w;
  g.makeGaussian1d(0.7f, 3);
  w.outerProduct(g, g);
  w.scale(static_cast<float>(1 / w.sum()));
  matrix e(L.planes[1]);
  e.gaussianWeightedMedian(w, nullptr, false);
  expectPlanesNear(b.planes[1], e, 0, "gaussian weights");
}

}  // namespace
