#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/resample_kernels.h"
#include "numeric/warp.h"
#include "tests/support/threads.h"

namespace {

matrix ramp(int w, int h) {
  matrix a(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) a.z[y][x] = std::sin(0.5f * x) * 40 + std::cos(0.3f * y) * 25 + x * y;
  return a;
}

TEST(PhaseTable, TapsAndTable) {
  lanczostaps half;
  half.setOffset(0.5f);
  double s = 0;
  for (float w : half.w) s += w;
  EXPECT_NEAR(s, 1, 1e-6);
  EXPECT_FLOAT_EQ(half.w[0], half.w[5]);
  EXPECT_FLOAT_EQ(half.w[1], half.w[4]);
  EXPECT_FLOAT_EQ(half.w[2], half.w[3]);

  phasetable t;
  t.makeLanczos3(1000);
  ASSERT_EQ(t.count, 1000);
  const lanczostaps& first = t.items[0];
  const lanczostaps& last = t.items[999];
  EXPECT_NEAR(first.w[2], 1, 1e-7);
  EXPECT_NEAR(last.w[3], 1, 1e-5);  // p close to 1: one tap to the right
  for (int k : {0, 1, 3, 4, 5}) EXPECT_NEAR(first.w[k], 0, 1e-7);
  lanczostaps* block = t.items;
  t.makeLanczos3(1000);  // same count: refilled in place
  EXPECT_EQ(t.items, block);
  t.makeLanczos3(10);
  EXPECT_EQ(t.count, 10);
  t.makeLanczos3(1);  // no step between phases; stays defined
  EXPECT_NEAR(t.items[0].w[2], 1, 1e-7);
}

TEST(Similarity, ConstructorsAndInverse) {
  matrix s;
  s.setRotateShift(5, 7, 0, 2, -3);
  EXPECT_EQ(std::vector<float>(s.x, s.x + 4), (std::vector<float>{1, 0, -2, 3}));
  // setShiftRotate(-a, -d) undoes setRotateShift(a, d): composing the two maps gives the identity.
  matrix f, b;
  f.setRotateShift(10, 6, 0.7f, 1.5f, -2);
  b.setShiftRotate(10, 6, -0.7f, -1.5f, 2);
  auto apply = [](const matrix& t, double j, double i, double& x, double& y) {
    x = t.x[0] * j + t.x[1] * i + t.x[2];
    y = t.x[0] * i - t.x[1] * j + t.x[3];
  };
  for (auto p : {std::pair{0.0, 0.0}, {3.0, 9.0}, {17.0, 2.0}}) {
    double x, y, x2, y2;
    apply(f, p.first, p.second, x, y);
    apply(b, x, y, x2, y2);
    EXPECT_NEAR(x2, p.first, 1e-4);
    EXPECT_NEAR(y2, p.second, 1e-4);
  }
}

TEST(WarpSimilarity, IdentityKeepsPlaneAndMarksBorders) {
  matrix src = ramp(12, 9), id(4, 1), out;
  id.x[0] = 1, id.x[1] = 0, id.x[2] = 0, id.x[3] = 0;
  phasetable t;
  t.makeLanczos3(1000);
  bitmask mask;
  out.warpSimilarity(src, id, t, &mask);
  ASSERT_EQ(out.m, 12);
  ASSERT_EQ(out.n, 9);
  EXPECT_EQ(std::vector<float>(out.x, out.x + out.mn), std::vector<float>(src.x, src.x + src.mn));
  ASSERT_EQ(mask.width, 12);
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 12; x++) {
      bool border = x < 2 || y < 2 || x > 12 - 4 || y > 9 - 4;
      EXPECT_EQ(mask.get(x, y), border) << x << "," << y;
    }
}

TEST(WarpSimilarity, ThreadsGiveTheBitsOfOneThreadMaskIncluded) {
  // A plane one pixel wide: every tap row reaches outside the source, so every pixel is marked,
  // and the mask bits of 32 rows share a word, which the threads of those rows fill at once.
  // Threads meet on a word only while they hold processors together, which a loaded machine
  // seldom grants: the threaded runs are made many times.
  const matrix src = ramp(1, 3000);
  matrix s;
  s.setRotateShift(0, 1500, 0.3f, 0.5f, 0);
  phasetable t;
  t.makeLanczos3(1000);
  auto warp = [&] {
    matrix out;
    bitmask mask;
    out.warpSimilarity(src, s, t, &mask);
    // The mask's bits ride below the plane.
    matrix both(out.m, 2 * out.n);
    std::copy(out.x, out.x + out.mn, both.x);
    for (int y = 0; y < out.n; y++)
      for (int x = 0; x < out.m; x++) both.z[out.n + y][x] = mask.get(x, y) ? 1.0f : 0.0f;
    return both;
  };
  for (int k = 0; k < 20 && !::testing::Test::HasFailure(); k++)
    viqtest::ExpectThreadsKeepBits("a plane one pixel wide turned", warp);
}

TEST(WarpSimilarity, RotationByPiFlipsBothWays) {
  for (auto size : {std::pair{10, 7}, {9, 12}}) {
    int w = size.first, h = size.second;
    matrix src = ramp(w, h), s, out;
    s.setRotateShift((w - 1) / 2.0f, (h - 1) / 2.0f, static_cast<float>(M_PI), 0, 0);
    phasetable t;
    t.makeLanczos3(1000);
    out.warpSimilarity(src, s, t, nullptr);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) EXPECT_NEAR(out.z[y][x], src.z[h - 1 - y][w - 1 - x], 0.05) << x << "," << y;
  }
}

TEST(WarpSimilarity, ShiftMovesContentAndFarPositionsStayDefined) {
  matrix src = ramp(16, 16), s, out;
  phasetable t;
  t.makeLanczos3(1000);
  s.setRotateShift(0, 0, 0, 3, 2);
  out.warpSimilarity(src, s, t, nullptr);
  for (int y = 2; y < 16; y++)
    for (int x = 3; x < 16; x++) EXPECT_NEAR(out.z[y][x], src.z[y - 2][x - 3], 1e-3);
  // A half-sample shift of a constant plane stays constant (mirrored taps included).
  matrix c(8, 8);
  c.fill(9);
  s.setRotateShift(0, 0, 0.3f, 0.5f, -0.25f);
  out.warpSimilarity(c, s, t, nullptr);
  for (int i = 0; i < out.mn; i++) EXPECT_NEAR(out.x[i], 9, 1e-4);
  // Positions far outside the plane are mirrored and clamped, never read outside.
  s.setRotateShift(0, 0, 0, 1e9f, -1e9f);
  bitmask mask;
  out.warpSimilarity(c, s, t, &mask);
  EXPECT_TRUE(mask.get(4, 4));
  for (int i = 0; i < out.mn; i++) EXPECT_NEAR(out.x[i], 9, 1e-4);
}

// The warp of destination pixel (j, i), evaluated directly: the source position in float as
// the similarity defines it, the phase of each fraction among `phases` even steps over [0, 1],
// six Lanczos-3 weights of that phase computed here in double and scaled to sum 1, and taps
// outside the plane reflected about the edge sample without repeating it (a reflection that
// still falls outside is held at the far edge). `reflected` tells whether a tap was reflected.
double directWarp(const matrix& src, const float t[4], int j, int i, int phases, bool& reflected) {
  auto lanczos3 = [](double x) {
    auto sinc = [](double v) { return v == 0 ? 1 : std::sin(M_PI * v) / (M_PI * v); };
    return std::fabs(x) >= 3 ? 0 : sinc(x) * sinc(x / 3);
  };
  auto taps = [&](float position, int len, int index[6], double weight[6]) {
    const int whole = static_cast<int>(position);  // toward zero
    const float fraction = position - static_cast<float>(whole);
    const int phase = std::clamp(static_cast<int>(static_cast<float>(phases - 1) * fraction + 0.5f), 0, phases - 1);
    const double p = static_cast<double>(phase) / (phases - 1);
    double sum = 0;
    for (int k = 0; k < 6; k++) sum += weight[k] = lanczos3(k - 2 - p);
    for (int k = 0; k < 6; k++) {
      weight[k] /= sum;
      int at = whole - 2 + k;
      if (at < 0) at = std::min(-at, len - 1);
      if (at >= len) at = std::max(2 * len - 2 - at, 0);
      index[k] = at;
    }
    if (whole - 2 < 0 || whole + 3 >= len) reflected = true;
  };
  const float x = t[0] * static_cast<float>(j) + (t[2] + t[1] * static_cast<float>(i));
  const float y = (t[3] + t[0] * static_cast<float>(i)) - t[1] * static_cast<float>(j);
  int cols[6], rows[6];
  double wx[6], wy[6];
  reflected = false;
  taps(x, src.m, cols, wx);
  taps(y, src.n, rows, wy);
  double value = 0;
  for (int a = 0; a < 6; a++)
    for (int b = 0; b < 6; b++) value += wy[a] * wx[b] * src.z[rows[a]][cols[b]];
  return value;
}

TEST(WarpSimilarity, BorderTapsReflectAboutTheEdgeSample) {
  // A plane that is neither flat nor linear at its edges, so that a tap reflected wrongly
  // (held at the edge sample, or reflected with the edge sample repeated) changes the value.
  const int w = 23, h = 17;
  matrix src(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) src.z[y][x] = 3.0f * x - 2.0f * y + 0.2f * x * y + 9 * std::sin(0.9f * x + 0.4f * y);
  phasetable table;
  table.makeLanczos3(1000);
  matrix rotated, scaled(4, 1);
  rotated.setRotateShift((w - 1) / 2.0f, (h - 1) / 2.0f, 0.35f, 0.3f, -0.45f);
  // Scale 1.6 and a turn of about 120 degrees: the corners map far outside, where a reflected
  // tap still falls outside and is held.
  const float s = 1.6f, angle = 2.1f;
  scaled.x[0] = s * std::cos(angle), scaled.x[1] = s * std::sin(angle), scaled.x[2] = 20, scaled.x[3] = 5;
  for (const matrix* sim : {&rotated, &scaled}) {
    matrix out;
    bitmask mask;
    out.warpSimilarity(src, *sim, table, &mask);
    int reflectedPixels = 0;
    for (int i = 0; i < h; i++)
      for (int j = 0; j < w; j++) {
        bool reflected = false;
        const double want = directWarp(src, sim->x, j, i, table.count, reflected);
        EXPECT_NEAR(out.z[i][j], want, 1e-3) << "similarity " << (sim == &rotated ? "rotated" : "scaled") << " at " << j << "," << i;
        EXPECT_EQ(mask.get(j, i), reflected) << j << "," << i;
        reflectedPixels += reflected;
      }
    // At least a frame of pixels along the edges reads reflected taps, not only a few corners.
    EXPECT_GE(reflectedPixels, 2 * (w + h));
  }
}

}  // namespace
