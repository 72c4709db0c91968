#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "image/imagefiles.h"
#include "image/layer.h"
#include "numeric/containers.h"
#include "numeric/random.h"
#include "reference.h"

namespace {

using namespace viqtest;

pointarray strokeOf(const std::vector<intpoint>& points, int capacity) {
  pointarray s;
  s.resize(capacity);
  for (std::size_t i = 0; i < points.size(); i++) s[static_cast<int>(i)] = points[i];
  return s;
}

// The smudge as the steps describe it, pixel by pixel.
matrix smudgeReference(const matrix& a, float p, float t, int r, const std::vector<intpoint>& pts, const bitmask& sel) {
  std::vector<double> sum(static_cast<std::size_t>(a.mn), 0.0);
  std::vector<int> hits(static_cast<std::size_t>(a.mn), 0);
  const double R2 = (r + 0.5) * (r + 0.5), e = t == 0 ? 0 : 1 / t;
  for (int dy = -r; dy <= r; dy++)
    for (int dx = -r; dx <= r; dx++) {
      double q = dx * dx + dy * dy;
      if (q > R2) continue;
      double k = e ? p * std::max(0.0, 1 - std::pow(q / R2, e)) : p;
      bool first = true;
      double g = 0;
      for (const intpoint& s : pts) {
        int x = s.x + dx, y = s.y + dy;
        if (x < 0 || y < 0 || x >= a.m || y >= a.n || !sel.get(x, y)) continue;
        g = first ? a.z[y][x] : (1 - k) * a.z[y][x] + k * g;
        first = false;
        sum[static_cast<std::size_t>(x + y * a.m)] += g;
        hits[static_cast<std::size_t>(x + y * a.m)]++;
      }
    }
  matrix b(a);
  for (int i = 0; i < a.mn; i++)
    if (hits[static_cast<std::size_t>(i)]) b.x[i] = static_cast<float>(sum[static_cast<std::size_t>(i)] / hits[static_cast<std::size_t>(i)]);
  return b;
}

TEST(Smudge, ChangesOnlyTheStrokeRegion) {
  const matrix a = tiedPlane(30, 24, 4, 9);
  const std::vector<intpoint> pts = {{3, 4}, {4, 5}, {5, 5}, {6, 6}, {8, 7}, {9, 9}, {10, 9}, {12, 11}, {28, 22}};
  const pointarray stroke = strokeOf(pts, 20);
  // The brush footprint of radius 2 less a notch; pixels beyond it never change.
  bitmask sel(30, 24);
  sel.clearAll();
  sel.setDisksAtPoints(2, stroke, static_cast<int>(pts.size()));
  sel.set(6, 6, false);
  struct Case {
    float p, t;
  };
  for (const Case c : {Case{0.7f, 0.5f}, Case{0.9f, 0}, Case{0.3f, 2}}) {
    matrix b(a);
    b.smudge(c.p, c.t, 2, stroke, static_cast<int>(pts.size()), sel);
    expectPlanesNear(b, smudgeReference(a, c.p, c.t, 2, pts, sel), 1e-4, "reference");
    for (int y = 0; y < 24; y++)
      for (int x = 0; x < 30; x++)
        if (!sel.get(x, y)) ASSERT_EQ(b.z[y][x], a.z[y][x]) << "outside at " << x << ", " << y;
  }
}

TEST(Smudge, PressureLimits) {
  const matrix a = planeOf(20, 8, [](int x, int y) { return 3 * x + 50 * y; });
  const std::vector<intpoint> pts = {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}};
  const pointarray stroke = strokeOf(pts, 10);
  const bitmask sel = maskOf(20, 8, [](int, int y) { return y >= 2 && y <= 4; });
  // No pressure: each visited pixel is the mean of its own value.
  matrix b(a);
  b.smudge(0, 0, 1, stroke, 6, sel);
  expectPlanesNear(b, a, 1e-4, "p = 0");
  // Full pressure without taper and a brush of one pixel: the first value goes all the way.
  b.smudge(1, 0, 0, stroke, 6, sel);
  expectPlanesNear(b, planeOf(20, 8, [&](int x, int y) { return y == 3 && x >= 2 && x <= 7 ? a.z[3][2] : a.z[y][x]; }),
                   0, "p = 1");
  // The point count must be below the stroke's capacity; an empty selection changes nothing.
  matrix c(a);
  c.smudge(1, 0, 1, stroke, 10, sel);
  expectPlanesNear(c, a, 0, "n = capacity");
  bitmask none(20, 8);
  none.clearAll();
  c.smudge(1, 0, 1, stroke, 6, none);
  expectPlanesNear(c, a, 0, "empty selection");
}

TEST(Smudge, LayerRunsEnabledPlanesForEveryPass) {
  layer L(16, 12, kSpaceRgb | 5);
  for (int c = 0; c < 3; c++) L.planes[c] = tiedPlane(16, 12, 7 + c, 9);
  const std::vector<intpoint> pts = {{3, 3}, {5, 4}, {7, 6}, {9, 7}};
  const pointarray stroke = strokeOf(pts, 8);
  bitmask sel(16, 12);
  sel.clearAll();
  sel.setDisksAtPoints(2, stroke, 4);
  layer S(L);
  S.flags = L.flags;
  S.smudge(0.8f, 0.5f, 2, stroke, 4, &sel, true, 2);
  for (int c : {0, 2}) {
    matrix twice(L.planes[c]);
    twice.smudge(0.8f, 0.5f, 2, stroke, 4, sel);
    twice.smudge(0.8f, 0.5f, 2, stroke, 4, sel);
    expectPlanesNear(S.planes[c], twice, 0, "two passes");
  }
  expectPlanesNear(S.planes[1], L.planes[1], 0, "disabled channel");
}

// An autoregressive texture: each pixel predicted from its right, upper and upper-right
// neighbours with coefficients a, made from the top right down like the synthesis.
matrix autoregressive(int w, int h, const double a[3], double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, sigma);
  matrix p(w, h);
  p.zero();
  for (int y = h - 1; y >= 0; y--)
    for (int x = w - 1; x >= 0; x--) {
      double right = x + 1 < w ? p.z[y][x + 1] : 0, up = y + 1 < h ? p.z[y + 1][x] : 0;
      double upRight = x + 1 < w && y + 1 < h ? p.z[y + 1][x + 1] : 0;
      p.z[y][x] = static_cast<float>(a[0] * right + a[1] * up + a[2] * upRight + g(rng));
    }
  return p;
}

TEST(TextureModel, FitRecoversThePredictor) {
  const double a[3] = {0.55, 0.35, -0.2};
  const matrix sample = autoregressive(120, 100, a, 2, 3);
  matrix coefficients, residuals;
  sample.fitTextureModel(coefficients, residuals, 2, 2);
  ASSERT_EQ(coefficients.mn, 3);
  ASSERT_EQ(residuals.m, 118);
  ASSERT_EQ(residuals.n, 98);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(coefficients.x[k], a[k], 0.03) << k;
  // Row 0 and column 0 are never targets; the other residuals are the prediction errors.
  for (int x = 0; x < 118; x++) EXPECT_EQ(residuals.z[0][x], 0);
  for (int y = 0; y < 98; y++) EXPECT_EQ(residuals.z[y][0], 0);
  double s = 0;
  for (int y = 1; y < 98; y++)
    for (int x = 1; x < 118; x++) {
      double predicted = coefficients.x[0] * sample.z[y][x + 1] + coefficients.x[1] * sample.z[y + 1][x] +
                         coefficients.x[2] * sample.z[y + 1][x + 1];
      ASSERT_NEAR(residuals.z[y][x], sample.z[y][x] - predicted, 1e-3);
      s += residuals.z[y][x] * residuals.z[y][x];
    }
  EXPECT_NEAR(std::sqrt(s / (97 * 117)), 2, 0.15);
  // A sample no larger than the window leaves no model.
  planeOf(2, 9, [](int x, int y) { return x + y; }).fitTextureModel(coefficients, residuals, 2, 2);
  EXPECT_TRUE(coefficients.empty());
  EXPECT_TRUE(residuals.empty());
}

TEST(TextureModel, SynthesisRunsFromTheTopRightWithMirroredWindows) {
  // Predictor: the right neighbour (nx = 2, ny = 1), residual always 1. Along a selected row the
  // values grow by 1 per step to the left; at the right edge the neighbour is mirrored (x = W
  // reads W - 2).
  matrix coefficients(1, 1), residuals(4, 1);
  coefficients.x[0] = 1;
  residuals.fill(1);
  matrix a = planeOf(6, 3, [](int x, int y) { return 10 * y + x; });
  const bitmask sel = maskOf(6, 3, [](int x, int y) { return y == 1 && x >= 2; });
  SeedRandom();
  a.synthesizeTexture(coefficients, residuals, &sel, 2, 1);
  // (5, 1) = (4, 1) + 1 = 15; then 16, 17, 18 going left; (1, 1) is not selected.
  expectPlanesNear(a, planeOf(6, 3, [](int x, int y) { return y == 1 && x >= 2 ? 15 + (5 - x) : 10 * y + x; }), 0,
                   "selected run");
  // Without a selection every pixel but row 0 and column 0 is replaced.
  matrix b = planeOf(6, 3, [](int x, int y) { return 10 * y + x; });
  b.synthesizeTexture(coefficients, residuals, nullptr, 2, 1);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 6; x++) {
      float expected = y == 0 || x == 0 ? 10 * y + x : 10 * y + 4 + 1 + (5 - x);
      EXPECT_EQ(b.z[y][x], expected) << x << ", " << y;
    }
}

TEST(TextureModel, LayerRecordsAndInpaintsTheSelection) {
  const double a[3] = {0.5, 0.4, -0.15};
  layer L(80, 60, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) {
    L.planes[c] = autoregressive(80, 60, a, 3, 10 + c);
    L.planes[c].addConstant(100.0f * (c + 1));
  }
  matrix texture[layer::kTextureMatrices];
  L.recordTexture(texture, 5, 5, 40, 30, 2, 2);
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(texture[2 * c].mn, 3);
    EXPECT_EQ(texture[2 * c + 1].m, 38);
    EXPECT_EQ(texture[2 * c + 1].n, 28);
  }
  // A hole filled with a flat value is filled again with texture of about the sample's level and
  // spread.
  const bitmask hole = maskOf(80, 60, [](int x, int y) { return x >= 50 && x < 70 && y >= 20 && y < 45; });
  layer H(L);
  for (int c = 0; c < 3; c++)
    for (int y = 20; y < 45; y++)
      for (int x = 50; x < 70; x++) H.planes[c].z[y][x] = 0;
  layer before(H);
  bitmask sel = hole;
  SeedRandom();
  H.textureInpaint(texture, 2, 2, &sel, false);
  for (int c = 0; c < 3; c++) {
    double s = 0, q = 0;
    for (int y = 20; y < 45; y++)
      for (int x = 50; x < 70; x++) {
        s += H.planes[c].z[y][x];
        q += H.planes[c].z[y][x] * H.planes[c].z[y][x];
      }
    double mean = s / 500, spread = std::sqrt(q / 500 - mean * mean);
    double sampleSpread = L.planes[c].rectStdDev(5, 5, 40, 30);
    EXPECT_NEAR(mean, L.planes[c].sum() / L.planes[c].mn, 15) << c;
    EXPECT_GT(spread, 0.5 * sampleSpread) << c;
    EXPECT_LT(spread, 2 * sampleSpread) << c;
    for (int y = 0; y < 60; y++)
      for (int x = 0; x < 80; x++)
        if (!hole.get(x, y)) ASSERT_EQ(H.planes[c].z[y][x], before.planes[c].z[y][x]);
  }
  // Without a complete texture nothing happens.
  texture[3].clear();
  layer K(before);
  K.textureInpaint(texture, 2, 2, &sel, false);
  for (int c = 0; c < 3; c++) expectPlanesNear(K.planes[c], before.planes[c], 0, "incomplete texture");
}

// Records the texture of the side x side square at (x0, y0) with the default 15 x 15 window and
// paints it into the hole: every painted value is finite and within the square's range in its
// plane.
void expectPaintedWithinSampleRange(layer& L, int x0, int y0, int side, const bitmask& hole) {
  float lo[3], hi[3];
  for (int c = 0; c < 3; c++) {
    lo[c] = hi[c] = L.planes[c].z[y0][x0];
    for (int y = y0; y < y0 + side; y++)
      for (int x = x0; x < x0 + side; x++) {
        lo[c] = std::min(lo[c], L.planes[c].z[y][x]);
        hi[c] = std::max(hi[c], L.planes[c].z[y][x]);
      }
  }
  matrix texture[layer::kTextureMatrices];
  L.recordTexture(texture, x0, y0, side, side, 15, 15);
  bitmask sel = hole;
  SeedRandom();
  L.textureInpaint(texture, 15, 15, &sel, false);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < L.height; y++)
      for (int x = 0; x < L.width; x++) {
        if (!hole.get(x, y)) continue;
        const float v = L.planes[c].z[y][x];
        ASSERT_TRUE(std::isfinite(v)) << c << " " << x << "," << y;
        ASSERT_GE(v, lo[c]) << c << " " << x << "," << y;
        ASSERT_LE(v, hi[c]) << c << " " << x << "," << y;
      }
}

// Samples on which the fitted predictor, fed its own output, runs away: a flat plane (the fit is
// singular), a flat plane with a little noise, and a textured one (stripes, a checker and
// noise). With the default 15 x 15 window the inpainted values stay finite and within the
// recorded sample's range.
TEST(TextureModel, InpaintedValuesStayWithinTheSamplesRange) {
  struct Case {
    const char* what;
    float (*value)(int x, int y, int c, std::mt19937& rng);
  } cases[] = {
      {"flat", [](int, int, int, std::mt19937&) { return 128.0f; }},
      {"nearly flat",
       [](int, int, int c, std::mt19937& rng) {
         return 120.0f + 4 * c + std::uniform_int_distribution<int>(0, 2)(rng);
       }},
      {"textured",
       [](int x, int y, int c, std::mt19937& rng) {
         const float stripes = 60 * std::sin(0.7f * x + 0.3f * y + c);
         const float checker = ((x / 5 + y / 7) % 2) * 50.0f;
         return 80 + stripes + checker + std::normal_distribution<float>(0, 6)(rng);
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    std::mt19937 rng(5);
    layer L(160, 120, kSpaceRgb | 7);
    for (int c = 0; c < 3; c++)
      for (int y = 0; y < 120; y++)
        for (int x = 0; x < 160; x++) L.planes[c].z[y][x] = tc.value(x, y, c, rng);
    expectPaintedWithinSampleRange(
        L, 10, 10, 50, maskOf(160, 120, [](int x, int y) { return x >= 90 && x < 140 && y >= 50 && y < 100; }));
  }
}

// A real texture: part of a crop of a photograph, painted into a selection elsewhere in it.
TEST(TextureModel, PhotographTexturePaintsWithinItsRange) {
  layer L;
  imagefileinfo info;
  ReadPngImage(L, VIQ_PHOTO_CROP, &info);
  ASSERT_EQ(info.message, nullptr);
  ASSERT_EQ(L.width, 64);
  ASSERT_EQ(L.height, 64);
  ASSERT_GE(L.channels, 3);
  expectPaintedWithinSampleRange(L, 2, 2, 34,
                                 maskOf(64, 64, [](int x, int y) { return x >= 38 && x < 62 && y >= 30 && y < 60; }));
}

}  // namespace
