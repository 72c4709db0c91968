#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "reference.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace viqtest;

TEST(OrientationFromTensor, EigenvectorsByMode) {
  // Three tensors: diagonal with Jxx > Jyy, diagonal with Jxx < Jyy, and [[2, 1], [1, 2]].
  const float xx[] = {2, 1, 2}, xy[] = {0, 0, 1}, yy[] = {1, 3, 2};
  const float r = std::sqrt(0.5f);
  // The larger eigenvalue's vector, then the smaller one's.
  const float big[3][2] = {{1, 0}, {0, 1}, {r, r}}, small[3][2] = {{0, 1}, {1, 0}, {r, -r}};
  auto planes = [&](matrix& a, matrix& b, matrix& c) {
    a.dim(3, 1), b.dim(3, 1), c.dim(3, 1);
    for (int i = 0; i < 3; i++) a.x[i] = xx[i], b.x[i] = xy[i], c.x[i] = yy[i];
  };
  for (int mode : {0, 1, 2}) {
    matrix a, b, c, V;
    planes(a, b, c);
    V.orientationFromTensor(&a, &b, &c, mode, false);
    ASSERT_EQ(V.m, 3);
    ASSERT_EQ(V.n, mode == 0 ? 4 : 2);
    EXPECT_EQ(a.mn, 3);  // inputs kept
    for (int i = 0; i < 3; i++) {
      const float* first = mode == 2 ? small[i] : big[i];
      EXPECT_NEAR(V.z[0][i], first[0], 1e-6) << mode << " " << i;
      EXPECT_NEAR(V.z[1][i], first[1], 1e-6) << mode << " " << i;
      if (mode == 0) {
        EXPECT_NEAR(V.z[2][i], small[i][0], 1e-6);
        EXPECT_NEAR(V.z[3][i], small[i][1], 1e-6);
      }
    }
  }
  // Mode 3 computes nothing but still frees the inputs.
  matrix a, b, c, V(5, 2);
  V.fill(9);
  planes(a, b, c);
  V.orientationFromTensor(&a, &b, &c, 3, true);
  EXPECT_EQ(V.m, 5);
  EXPECT_EQ(V.x[7], 9);
  EXPECT_TRUE(a.empty() && b.empty() && c.empty());
}

// One shock step by its definition, in double precision, with mirrored neighbours.
matrix referenceStep(const matrix& A, const matrix& V, float k, float dt, const bitmask* mask) {
  matrix out(A);
  const int w = A.m, h = A.n;
  auto at = [&](int x, int y) -> double { return A.z[mirrorWholeRef(y, h)][mirrorWholeRef(x, w)]; };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if (mask && !mask->get(x, y)) continue;
      double ix = (at(x + 1, y) - at(x - 1, y)) / 2, iy = (at(x, y + 1) - at(x, y - 1)) / 2;
      double axx = at(x - 1, y) - 2 * at(x, y) + at(x + 1, y), ayy = at(x, y - 1) - 2 * at(x, y) + at(x, y + 1);
      double axy = (at(x + 1, y + 1) + at(x - 1, y - 1) - at(x - 1, y + 1) - at(x + 1, y - 1)) / 4;
      double vx = V.z[0][x + y * w], vy = V.z[1][x + y * w];
      double avv = vx * vx * axx + vy * vy * ayy + 2 * vx * vy * axy;
      double g = mask ? std::hypot(ix, iy) : std::fabs(vx * ix + vy * iy);
      double change = k > 0 ? -dt * (2 / M_PI) * std::atan(k * avv) * g : avv < 0 ? dt * g : avv > 0 ? -dt * g : 0;
      out.z[y][x] = static_cast<float>(at(x, y) + change);
    }
  return out;
}

TEST(ShockFilterStep, MatchesItsDefinitionAndCountsRows) {
  const matrix A = planeOf(11, 9, [](int x, int y) { return 50 * std::tanh(0.8 * (x - 5.3) + 0.3 * (y - 4)) + (x * y) % 5; });
  matrix V;
  V.tensorOrientation(A, 1, 1);
  const bitmask sel = maskOf(11, 9, [](int x, int y) { return (x + 2 * y) % 3 != 0; });
  struct Case {
    float k, dt;
    bool masked;
  };
  // Soft and hard sign, the slope along v (no mask) or the gradient length (mask).
  const Case cases[] = {{0.5f, 0.2f, false}, {0, 0.3f, false}, {-1, 0.25f, true}, {3, 0.1f, true}};
  for (const Case& c : cases) {
    TestHooks hooks;
    matrix P(A);
    P.shockFilterStep(A, V, c.k, c.dt, c.masked ? &sel : nullptr);
    expectPlanesNear(P, referenceStep(A, V, c.k, c.dt, c.masked ? &sel : nullptr), 1e-4,
                     ("k " + std::to_string(c.k)).c_str());
    EXPECT_EQ(hooks.cancelTests(), 9);  // one progress step a row
  }
  // A negative step walks and counts the rows but changes nothing; a zero step does nothing.
  for (float dt : {-0.5f, 0.0f}) {
    TestHooks hooks;
    matrix P(A);
    P.shockFilterStep(A, V, 1, dt, nullptr);
    expectPlanesNear(P, A, 0, "no change");
    EXPECT_EQ(hooks.cancelTests(), dt < 0 ? 9 : 0);
  }
}

TEST(ShockFilterStep, HardSignMovesByTheStepTimesTheSlope) {
  // Across a vertical edge v = (1, 0): Avv = Axx, G = |Ix|. With k <= 0 a pixel moves by exactly
  // dt*G; with k > 0 by less, approaching dt*G as k*|Avv| grows.
  const matrix A = planeOf(8, 5, [](int x, int) { return x < 4 ? 0 : (x == 4 ? 6 : 10); });
  matrix V(40, 2);
  for (int i = 0; i < 40; i++) V.z[0][i] = 1, V.z[1][i] = 0;
  // At x = 3: Ix = 3, Axx = 6 > 0, falls by dt*3; at x = 4: Ix = 5, Axx = -2, rises by dt*5.
  matrix hard(A);
  hard.shockFilterStep(A, V, -1, 0.5f, nullptr);
  EXPECT_FLOAT_EQ(hard.z[2][3], -1.5f);
  EXPECT_FLOAT_EQ(hard.z[2][4], 8.5f);
  double previous = 0;
  for (float k : {0.1f, 1.0f, 100.0f}) {
    matrix soft(A);
    soft.shockFilterStep(A, V, k, 0.5f, nullptr);
    double moved = -soft.z[2][3];
    EXPECT_NEAR(moved, 1.5 * (2 / M_PI) * std::atan(k * 6), 1e-5);
    EXPECT_GT(moved, previous);
    EXPECT_LT(moved, 1.5);
    previous = moved;
  }
}

layer planesLayer(int w, int h, unsigned code) {
  layer L(w, h, code);
  for (int p = 0; p < L.channels; p++)
    L.planes[p] = planeOf(w, h, [&](int x, int y) { return 40 * std::tanh(0.9 * (x - w / 2.0) - 0.4 * (y - h / 2.0) + p) + p * 3; });
  return L;
}

bool planesEqual(const matrix& a, const matrix& b) {
  for (int i = 0; i < a.mn; i++)
    if (a.x[i] != b.x[i]) return false;
  return true;
}

TEST(ShockFilter, FlatPlanesAndIntegerRampsStayPut) {
  layer L(9, 7, kSpaceRgb | 7);
  L.planes[0].fill(12);
  L.planes[1] = planeOf(9, 7, [](int x, int) { return 3 * x; });
  L.planes[2] = planeOf(9, 7, [](int, int y) { return 10 - 2 * y; });
  const layer before(L);
  L.shockFilter(3, 1, 0, 0.5f, nullptr, false);
  for (int p = 0; p < 3; p++) EXPECT_TRUE(planesEqual(L.planes[p], before.planes[p])) << p;
}

TEST(ShockFilter, WholePlanesRepeatTheStepWithAFreshDirectionField) {
  layer L = planesLayer(12, 10, kSpaceRgb | 7);
  matrix e(L.planes[1]);
  L.shockFilter(2, 0.8f, 0.7f, 0.3f, nullptr, false);
  for (int k = 0; k < 2; k++) {
    matrix A(e), V;
    V.tensorOrientation(e, 1, 0.8f);
    e.copyData(referenceStep(A, V, 0.7f, 0.3f, nullptr));
  }
  expectPlanesNear(L.planes[1], e, 1e-3, "two steps");
}

TEST(ShockFilter, ChannelsAndTheLayerMask) {
  const layer base = planesLayer(12, 10, kSpaceRgb | 2);  // only channel 1 enabled
  // cond on: planes 0 and 2 are left alone.
  layer a(base);
  a.shockFilter(1, 1, 0, 0.4f, nullptr, true);
  EXPECT_TRUE(planesEqual(a.planes[0], base.planes[0]));
  EXPECT_TRUE(planesEqual(a.planes[2], base.planes[2]));
  EXPECT_FALSE(planesEqual(a.planes[1], base.planes[1]));
  // cond off: every plane, but a layer mask still limits the change.
  layer b(base);
  b.clearMask();
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 12; x++) b.mask.set(x, y, x >= 3 && x < 9 && y >= 2);
  b.shockFilter(2, 1, 0, 0.4f, nullptr, false);
  for (int p = 0; p < 3; p++) {
    EXPECT_FALSE(planesEqual(b.planes[p], base.planes[p])) << p;
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 12; x++)
        if (!b.mask.get(x, y)) ASSERT_EQ(b.planes[p].z[y][x], base.planes[p].z[y][x]);
  }
  // Nothing for iterations 0 or a plane narrower than 3.
  layer c(base);
  c.shockFilter(0, 1, 0, 0.4f, nullptr, false);
  for (int p = 0; p < 3; p++) EXPECT_TRUE(planesEqual(c.planes[p], base.planes[p]));
}

TEST(ShockFilter, SelectionWindowMarginFollowsSigma) {
  // The window is the selection's bounding box widened by f = trunc(max(3, 6 sigma + 0.5)),
  // g = f/2 before it: 3 below sigma 7/12, 4 from there to below 3/4.
  const layer base = planesLayer(16, 14, kSpaceRgb | 7);
  const bitmask selection = maskOf(16, 14, [](int x, int y) { return x >= 5 && x < 10 && y >= 4 && y < 8 && x != y; });
  for (float sigma : {0.3f, 0.55f, 0.6f, 0.7f}) {
    const int f = sigma < 7.0f / 12 ? 3 : 4, g = f / 2;
    layer L(base);
    bitmask sel(selection);
    L.shockFilter(2, sigma, 0.5f, 0.3f, &sel, false);
    for (int p = 0; p < 3; p++) {
      // The window computed by hand: x0 = 5, y0 = 4, 5 x 4 pixels.
      matrix S(5 + f, 4 + f), A, V;
      bitmask M;
      M.dim(5 + f, 4 + f);
      M.copyWindowMirrored(selection, 5 - g, 4 - g);
      S.cropMirrored(base.planes[p], 5 - g, 4 - g);
      for (int k = 0; k < 2; k++) {
        A = S;
        V.tensorOrientation(S, 1, sigma);
        S.copyData(referenceStep(A, V, 0.5f, 0.3f, &M));
      }
      for (int y = 0; y < 14; y++)
        for (int x = 0; x < 16; x++) {
          float expected = selection.get(x, y) ? S.z[y - 4 + g][x - 5 + g] : base.planes[p].z[y][x];
          ASSERT_NEAR(L.planes[p].z[y][x], expected, 1e-4) << "sigma " << sigma << " at " << x << ", " << y;
        }
    }
  }
}

// The filter runs one progress run of its own that ends full (101 percent, or 100 after
// rounding): whole planes, the conditional channels only, the selection's window; a zero step
// counts nothing and starts no run.
TEST(ShockFilter, OneProgressRunEndsFull) {
  const bitmask selection = maskOf(12, 10, [](int x, int y) { return x > 3 && x < 8 && y > 2 && y < 7; });
  struct Case {
    const char* what;
    unsigned flags;
    bool cond, selected;
    float dt;
  } cases[] = {
      {"whole planes", kSpaceRgb | 7, false, false, 0.4f},
      {"two channels", kSpaceRgb | 5, true, false, 0.4f},
      {"selection", kSpaceRgb | 7, false, true, 0.4f},
      {"selection, negative step", kSpaceRgb | 3, true, true, -0.4f},
      {"zero step", kSpaceRgb | 7, false, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layer L = planesLayer(12, 10, c.flags);
    bitmask sel(selection);
    TestHooks hooks;
    L.shockFilter(3, 0.5f, 0.5f, c.dt, c.selected ? &sel : nullptr, c.cond);
    const std::vector<int>& r = hooks.display.repaints;
    if (c.dt == 0) {
      EXPECT_EQ(hooks.display.barShown, 0);
      EXPECT_TRUE(r.empty());
      continue;
    }
    EXPECT_EQ(hooks.display.barShown, 1);
    ASSERT_FALSE(r.empty());
    // Fewer than 101 steps: one step short ends below 100, one too many past 101.
    EXPECT_GE(r.back(), 100);
    EXPECT_LE(*std::max_element(r.begin(), r.end()), 101);
  }
}

TEST(ShockFilter, CancelKeepsEarlierPlanesAndTheWindowedPlane) {
  const layer base = planesLayer(12, 10, kSpaceRgb | 7);
  // Without a selection: one step of 10 rows per plane; break during plane 1.
  {
    TestHooks hooks;
    hooks.breakAtTest(15);
    layer L(base);
    EXPECT_THROW(L.shockFilter(1, 1, 0, 0.4f, nullptr, false), bool);
    EXPECT_FALSE(planesEqual(L.planes[0], base.planes[0]));
    EXPECT_FALSE(planesEqual(L.planes[1], base.planes[1]));  // partly changed
    EXPECT_TRUE(planesEqual(L.planes[2], base.planes[2]));
  }
  // With a selection the plane being filtered is not pasted back.
  {
    TestHooks hooks;
    layer L(base);
    bitmask sel = maskOf(12, 10, [](int x, int y) { return x > 3 && x < 8 && y > 2 && y < 7; });
    const int windowRows = 4 + 3;  // sigma 0.5: f = 3
    hooks.breakAtTest(windowRows + 2);
    EXPECT_THROW(L.shockFilter(1, 0.5f, 0, 0.4f, &sel, false), bool);
    EXPECT_FALSE(planesEqual(L.planes[0], base.planes[0]));
    EXPECT_TRUE(planesEqual(L.planes[1], base.planes[1]));
  }
}

}  // namespace
