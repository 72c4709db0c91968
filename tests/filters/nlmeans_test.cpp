#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "filters/filters.h"
#include "filters/nlmeans.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/simd.h"
#include "reference.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace viqtest;

// Non-local means by its definition: per pixel, the clamped search window, the patch distance of
// every candidate summed straight over the mirrored patch, and the weighted mean (single-
// precision sums) or the weighted median of the window.
std::vector<matrix> nlMeansReference(const std::vector<matrix>& in, const bitmask* sel, float hf, int b, int c,
                                     bool useMedian, double (*f)(float), bool lowSelf) {
  const int m = in[0].m, n = in[0].n, D = 2 * b + 1, P = static_cast<int>(in.size());
  const double k = 1 / (static_cast<double>(hf) * hf * (2 * c + 1) * (2 * c + 1) * P);
  auto E = [&](int p, int x, int y) { return in[static_cast<std::size_t>(p)].z[mirrorHalfRef(y, n)][mirrorHalfRef(x, m)]; };
  std::vector<matrix> out = in;
  for (int y = 0; y < n; y++)
    for (int x = 0; x < m; x++) {
      if (sel && !sel->get(x, y)) continue;
      int wx = std::clamp(x - b, 0, m - D), wy = std::clamp(y - b, 0, n - D);
      matrix w(D * D, 1);
      for (int v = wy; v < wy + D; v++)
        for (int u = wx; u < wx + D; u++) {
          double s = 0;
          for (int p = 0; p < P; p++)
            for (int j = -c; j <= c; j++)
              for (int i = -c; i <= c; i++) {
                double d = static_cast<double>(E(p, x + i, y + j)) - E(p, u + i, v + j);
                s += d * d;
              }
          double wt = f(static_cast<float>(s * k));
          if (lowSelf && u == x && v == y) wt *= 1e-8;
          w.x[(v - wy) * D + (u - wx)] = static_cast<float>(wt);
        }
      if (useMedian) w.scale(static_cast<float>(1 / w.sum()));
      for (int p = 0; p < P; p++) {
        const matrix& a = in[static_cast<std::size_t>(p)];
        matrix values(D * D, 1);
        for (int r = 0; r < D; r++)
          for (int q = 0; q < D; q++) values.x[r * D + q] = a.z[wy + r][wx + q];
        if (useMedian) {
          out[static_cast<std::size_t>(p)].z[y][x] = WeightedMedian(w, values);
        } else {
          float ws = 0, vs = 0;
          for (int i = 0; i < D * D; i++) {
            ws += w.x[i];
            vs += w.x[i] * values.x[i];
          }
          out[static_cast<std::size_t>(p)].z[y][x] = vs / ws;
        }
      }
    }
  return out;
}

matrix noisyPlane(int w, int h, unsigned seed) {
  // Integer values (exact patch sums) on a few edges, with a repeatable hash as noise.
  return planeOf(w, h, [&](int x, int y) {
    unsigned k = static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u ^ seed * 97u;
    k ^= k >> 13;
    k *= 0x5bd1e995u;
    k ^= k >> 15;
    return (x > w / 2 ? 100 : 20) + (y % 5 == 0 ? 40 : 0) + static_cast<int>(k % 7u) * 10 - 20;
  });
}

TEST(NlMeans, MatchesTheDefinition) {
  struct Case {
    int w, h, b, c, type;
    float hf;
    bool median, lowSelf, selection, colour;
  };
  const Case cases[] = {
      {13, 11, 2, 1, 3, 20, false, false, false, false},
      {13, 11, 3, 2, 1, 15, false, true, false, false},
      {10, 10, 4, 1, 2, 30, false, false, false, false},  // window = whole 9 x 9 block nearest
      {12, 9, 2, 1, 4, 25, false, false, true, false},
      {12, 9, 2, 2, 3, 20, true, false, false, false},
      {11, 12, 1, 1, 2, 10, true, true, true, false},
      {12, 10, 2, 1, 3, 20, false, false, false, true},
      {9, 13, 2, 1, 1, 15, true, false, true, true},
      {40, 6, 1, 2, 3, 25, false, false, false, false},  // more than one band of rows
      {6, 40, 2, 0, 3, 25, true, false, false, false},
      {12, 10, 2, 1, 3, 0.5f, false, false, false, true},  // weights far below the float range
  };
  for (const Case& c : cases) {
    const int P = c.colour ? 3 : 1;
    std::vector<matrix> in;
    for (int p = 0; p < P; p++) in.push_back(noisyPlane(c.w, c.h, static_cast<unsigned>(p + c.b * 7 + c.type)));
    const bitmask sel = maskOf(c.w, c.h, [](int x, int y) { return (x * 5 + y * 3) % 7 > 1; });
    const bitmask* s = c.selection ? &sel : nullptr;
    auto f = NlMeansWeight(c.type);
    std::vector<matrix> want = nlMeansReference(in, s, c.hf, c.b, c.c, c.median, f, c.lowSelf);
    std::vector<matrix> got = in;
    if (c.colour)
      NlMeansColour(got[0], got[1], got[2], s, c.hf, c.b, c.c, c.median, f, c.lowSelf);
    else
      got[0].nlMeans(s, c.hf, c.b, c.c, c.median, f, c.lowSelf);
    std::string what = "case b=" + std::to_string(c.b) + " c=" + std::to_string(c.c) + " type=" + std::to_string(c.type);
    for (int p = 0; p < P; p++) expectPlanesNear(got[static_cast<std::size_t>(p)], want[static_cast<std::size_t>(p)], 1e-3, what.c_str());
  }
}

TEST(NlMeans, RealValuedPlanesAndBothSimdForms) {
  const matrix a = planeOf(17, 15, [](int x, int y) { return 50 + 30 * std::sin(0.9 * x) * std::cos(0.4 * y) + 0.37 * ((x * 7 + y) % 11); });
  const bool saved = useSimd;
  for (bool simd : {false, true}) {
    useSimd = simd;
    for (bool median : {false, true}) {
      std::vector<matrix> want = nlMeansReference({a}, nullptr, 12, 3, 2, median, WeightExp, false);
      matrix got = a;
      got.nlMeans(nullptr, 12, 3, 2, median, WeightExp, false);
      expectPlanesNear(got, want[0], 1e-3, median ? "median" : "mean");
    }
  }
  useSimd = saved;
}

TEST(NlMeans, PlanesThatMustNotChange) {
  const matrix a = noisyPlane(9, 8, 3);
  // b = 0: the only candidate is the pixel itself (also with its weight lowered).
  for (bool lowSelf : {false, true})
    for (bool median : {false, true}) {
      matrix b = a;
      b.nlMeans(nullptr, 10, 0, 2, median, WeightExp, lowSelf);
      expectPlanesNear(b, a, 1e-4, "b = 0");  // w*v/w in single precision
    }
  // A constant plane stays constant for every type and mode.
  const matrix flat = planeOf(8, 7, [](int, int) { return 42.5; });
  for (int type = 0; type <= 5; type++)
    for (bool median : {false, true})
      for (bool lowSelf : {false, true}) {
        matrix b = flat;
        b.nlMeans(nullptr, 5, 2, 1, median, NlMeansWeight(type), lowSelf);
        expectPlanesNear(b, flat, 1e-5, "constant");
      }
}

TEST(NlMeans, LargeFilterParameterGivesThePlainWindowMean) {
  const matrix a = noisyPlane(11, 9, 5);
  matrix b = a;
  b.nlMeans(nullptr, 1e6f, 2, 1, false, NlMeansWeight(2), false);
  for (int y = 0; y < a.n; y++)
    for (int x = 0; x < a.m; x++) {
      int wx = std::clamp(x - 2, 0, a.m - 5), wy = std::clamp(y - 2, 0, a.n - 5);
      double s = 0;
      for (int v = wy; v < wy + 5; v++)
        for (int u = wx; u < wx + 5; u++) s += a.z[v][u];
      EXPECT_NEAR(b.z[y][x], s / 25, 0.05) << x << " " << y;
    }
}

TEST(NlMeans, LayerChecksTheRadiiAndFollowsTheConvention) {
  TestHooks hooks;
  layer a(10, 10, kSpaceRgb | 7);
  for (int p = 0; p < 3; p++) a.planes[p] = noisyPlane(10, 10, static_cast<unsigned>(p));
  const layer before = a;
  a.nlMeans(nullptr, 20, 5, 1, false, 3, false, false, false);
  a.nlMeans(nullptr, 20, 1, 5, false, 3, true, false, false);
  ASSERT_EQ(hooks.messages.size(), 2u);
  EXPECT_EQ(hooks.messages[0], "Search and window radii must be smaller than half image dimensions.");
  for (int p = 0; p < 3; p++) expectPlanesNear(a.planes[p], before.planes[p], 0, "rejected radii");

  // Per plane with cond: the enabled planes only, inside the layer's mask.
  layer e(10, 10, kSpaceRgb | 2);
  for (int p = 0; p < 3; p++) e.planes[p] = noisyPlane(10, 10, static_cast<unsigned>(p));
  e.clearMask();
  for (int x = 0; x < 10; x++) e.mask.set(x, 4, true);
  e.nlMeans(nullptr, 20, 4, 1, false, 3, false, true, false);
  EXPECT_EQ(hooks.messages.size(), 2u);
  std::vector<matrix> want = nlMeansReference({before.planes[1]}, &e.mask, 20, 4, 1, false, WeightExp, false);
  expectPlanesNear(e.planes[0], before.planes[0], 0, "disabled plane");
  expectPlanesNear(e.planes[1], want[0], 1e-3, "enabled plane in the mask");

  // Colour mode: planes 0 to 2 together whatever the channel bits; a fourth plane stays.
  layer four(9, 8, kSpaceL2 | 1);
  for (int p = 0; p < 4; p++) four.planes[p] = noisyPlane(9, 8, static_cast<unsigned>(p + 10));
  const layer fourBefore = four;
  four.nlMeans(nullptr, 20, 2, 1, false, 3, true, true, false);
  std::vector<matrix> joint = nlMeansReference({fourBefore.planes[0], fourBefore.planes[1], fourBefore.planes[2]}, nullptr, 20,
                                               2, 1, false, WeightExp, false);
  for (int p = 0; p < 3; p++) expectPlanesNear(four.planes[p], joint[static_cast<std::size_t>(p)], 1e-3, "colour");
  expectPlanesNear(four.planes[3], fourBefore.planes[3], 0, "fourth plane");
}

TEST(NlMeans, StepsOncePerRowAndCancelKeepsWholeRows) {
  const matrix a = noisyPlane(12, 70, 9);
  {
    TestHooks hooks;
    matrix b = a;
    b.nlMeans(nullptr, 20, 1, 1, false, WeightExp, false);
    EXPECT_EQ(hooks.cancelTests(), 70);
  }
  // The steps follow the work done; on one thread a cancel after 49 rows of work finds the
  // first rows done.
  ThreadCount one(1);
  TestHooks hooks;
  hooks.breakAtTest(50);
  matrix b = a;
  EXPECT_THROW(b.nlMeans(nullptr, 20, 1, 1, false, WeightExp, false), bool);
  const matrix done = nlMeansReference({a}, nullptr, 20, 1, 1, false, WeightExp, false)[0];
  auto rowIs = [](const matrix& p, const matrix& q, int y) {
    for (int x = 0; x < p.m; x++)
      if (std::fabs(p.z[y][x] - q.z[y][x]) > 1e-3) return false;
    return true;
  };
  EXPECT_TRUE(rowIs(b, done, 0));
  EXPECT_TRUE(rowIs(b, a, 69));
  for (int y = 0; y < 70; y++) EXPECT_TRUE(rowIs(b, done, y) || rowIs(b, a, y)) << y;
}

// The exp weight, counting its calls: one per candidate of every pixel worked.
std::atomic<long long> weightCalls{0};
double CountedExp(float x) {
  weightCalls.fetch_add(1, std::memory_order_relaxed);
  return WeightExp(x);
}

TEST(NlMeans, CancelTakesEffectWithinARowOfWorkOnEachThread) {
  // 160 rows of 300 pixels, each with 13 x 13 candidates: a row of work is 50700 weights.
  const int w = 300, h = 160, b = 6;
  const double rowWork = w * (2 * b + 1) * (2 * b + 1);
  const matrix a = noisyPlane(w, h, 11);
  const matrix done = nlMeansReference({a}, nullptr, 20, b, 1, false, WeightExp, false)[0];
  auto rowIs = [](const matrix& p, const matrix& q, int y) {
    for (int x = 0; x < p.m; x++)
      if (std::fabs(p.z[y][x] - q.z[y][x]) > 1e-3) return false;
    return true;
  };
  for (int threads : {1, 2, 4}) {
    ThreadCount t(threads);
    // Ctrl+Break at the second step, after the first row's work. From the moment the calling
    // thread sees it, at most about a row of work more on each thread; on one thread, no more
    // than the rows stepped and one. (With several threads the others work on while the calling
    // thread waits for a processor, so the work before the key is seen depends on the machine.)
    {
      TestHooks hooks;
      int polls = 0;
      long long atBreak = -1;
      SetCancelTest([&] {
        if (++polls < 2) return false;
        if (atBreak < 0) atBreak = weightCalls.load();
        return true;
      });
      weightCalls = 0;
      matrix m = a;
      EXPECT_THROW(m.nlMeans(nullptr, 20, b, 1, false, CountedExp, false), bool);
      ASSERT_GE(atBreak, 0) << threads << " threads";
      EXPECT_LE(static_cast<double>(weightCalls.load() - atBreak) / rowWork, 1.0 * threads) << threads << " threads";
      if (threads == 1) EXPECT_LE(static_cast<double>(weightCalls.load()) / rowWork, 3.0);
    }
    // A later cancel: the rows done come first and the others are untouched, as one thread
    // leaves them.
    TestHooks hooks;
    hooks.breakAtTest(120);
    matrix m = a;
    EXPECT_THROW(m.nlMeans(nullptr, 20, b, 1, false, CountedExp, false), bool);
    int y = 0;
    while (y < h && rowIs(m, done, y)) y++;
    EXPECT_LT(y, h);
    for (; y < h; y++) EXPECT_TRUE(rowIs(m, a, y)) << "row " << y << ", " << threads << " threads";
  }
}

TEST(NlMeans, ThreadsGiveTheBitsOfOneThread) {
  // 75 rows: two whole bands of rows and a short one, the selection cutting into all of them.
  const int w = 23, h = 75;
  std::vector<matrix> in;
  for (int p = 0; p < 3; p++) in.push_back(noisyPlane(w, h, static_cast<unsigned>(p + 4)));
  const bitmask sel = maskOf(w, h, [](int x, int y) { return y > 3 && (x + 2 * y) % 5 != 0; });
  for (bool median : {false, true})
    for (const bitmask* s : {static_cast<const bitmask*>(nullptr), &sel}) {
      std::vector<matrix> one = in;
      {
        ThreadCount t(1);
        NlMeansColour(one[0], one[1], one[2], s, 20, 3, 1, median, WeightExp, false);
      }
      for (int threads : {2, 5}) {
        ThreadCount t(threads);
        std::vector<matrix> many = in;
        NlMeansColour(many[0], many[1], many[2], s, 20, 3, 1, median, WeightExp, false);
        EXPECT_TRUE(t.shared()) << threads << " threads";
        const std::string what = std::to_string(threads) + " threads" + (median ? ", median" : "") + (s ? ", selection" : "");
        for (int p = 0; p < 3; p++) expectSameBits(many[static_cast<std::size_t>(p)], one[static_cast<std::size_t>(p)], what.c_str());
      }
    }
}

}  // namespace
