#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filters/filters.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/random.h"
#include "reference.h"

namespace {

using namespace viqtest;

TEST(UnsharpWeight, Bands) {
  struct Case {
    float d, gain, t1, t2, t3, expected;
  };
  const Case cases[] = {
      {0.5f, 0.5f, 1, 2, 3, -0.25f},  // below t1: pulled back by gain
      {-0.5f, 3, 1, 2, 3, 0.5f},      // below t1 with gain > 1: all the way back
      {2.5f, 2, 1, 2, 3, 5},          // t2 <= |d| < t3: amplified
      {-2, 2, 1, 2, 3, -4},
      {1.5f, 2, 1, 2, 3, 0},          // between t1 and t2
      {3, 2, 1, 2, 3, 0},             // at t3 and above
      {0.5f, 2, 1, 0, 3, -0.5f},      // overlapping bands: the first test wins
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(UnsharpWeight(c.d, c.gain, c.t1, c.t2, c.t3), c.expected) << c.d;
}

TEST(UnsharpModified, DifferencesAgainstTheFilteredPlane) {
  const matrix a = tiedPlane(12, 10, 3, 8);
  matrix F(a);
  F.lensBlur(1, nullptr, false);
  struct Case {
    float gain, t1, t2, t3;
    double toward;  // expected x + toward * (F - x)
  };
  // Sharpening everywhere; half way to the filtered plane; all the way with gain 2.
  const Case cases[] = {{1.5f, 0, 0, 1e9f, -1.5}, {0.5f, 1e9f, 0, 0, 0.5}, {2, 1e9f, 0, 0, 1}};
  for (const Case& c : cases) {
    matrix b(a);
    b.unsharpModified(FilterLensBlur, 1, UnsharpWeight, c.gain, c.t1, c.t2, c.t3, nullptr);
    matrix e = planeOf(12, 10, [&](int x, int y) { return a.z[y][x] + c.toward * (F.z[y][x] - a.z[y][x]); });
    expectPlanesNear(b, e, 1e-4, ("gain " + std::to_string(c.gain)).c_str());
  }
  // With a selection only its pixels change; the filter sees the selection too.
  const bitmask sel = maskOf(12, 10, [](int x, int) { return x < 6; });
  matrix b(a), G(a);
  b.unsharpModified(FilterMedianDisc, 1, UnsharpWeight, 1, 0, 0, 1e9f, &sel);
  G.medianFilterDisc(1, &sel, false);
  matrix e = planeOf(12, 10, [&](int x, int y) { return x < 6 ? 2 * a.z[y][x] - G.z[y][x] : a.z[y][x]; });
  expectPlanesNear(b, e, 1e-4, "selection");
  // The Laplacian of Gaussian gives the detail itself: x + gain * LoG(x).
  matrix c(a), D(a);
  c.unsharpModified(FilterLaplacianOfGaussian, 2, UnsharpWeight, 0.5f, 0, 0, 1e9f, nullptr);
  D.filterLaplacianOfGaussian(2, nullptr, 0);
  expectPlanesNear(c, planeOf(12, 10, [&](int x, int y) { return a.z[y][x] + 0.5 * D.z[y][x]; }), 1e-4, "LoG");
}

TEST(UnsharpModified, LayerThresholdsAreFractionsOfTheChannelRange) {
  // An RGB layer: every channel spans 0..255. A step of 20 against its blur: differences up to
  // about 10, below 0.1*255 = 25.5, so with gain 1 every pixel becomes the filtered value.
  layer L(10, 8, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) L.planes[c] = planeOf(10, 8, [](int x, int) { return x < 5 ? 100 : 120; });
  layer a(L);
  a.unsharpMaskModified(FilterGaussianBlur, 1, UnsharpWeight, 1, 0.1f, 0.5f, 1, nullptr, false);
  matrix F(L.planes[0]);
  F.gaussianBlur(1, 1, nullptr);
  for (int c = 0; c < 3; c++) expectPlanesNear(a.planes[c], F, 1e-4, "pulled to the blur");
  // Thresholds below every difference (0.001*255) leave the pixels alone.
  layer b(L);
  b.unsharpMaskModified(FilterGaussianBlur, 1, UnsharpWeight, 1, 0.00001f, 0.5f, 1, nullptr, false);
  expectPlanesNear(b.planes[0], planeOf(10, 8, [&](int x, int y) {
                     float d = L.planes[0].z[y][x] - F.z[y][x];
                     return std::fabs(d) < 0.00255f ? F.z[y][x] : L.planes[0].z[y][x];
                   }),
                   1e-4, "tiny thresholds");
}

TEST(AddNoise, DrawsOncePerChangedPixelInIndexOrder) {
  // Amplitude 0 changes nothing but advances the sequence: two uniforms per Gaussian value.
  const bitmask sel = maskOf(7, 5, [](int x, int y) { return (x + y) % 3 == 0; });
  int selected = 0;
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 7; x++) selected += sel.get(x, y);
  layer L(7, 5, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) L.planes[c] = tiedPlane(7, 5, static_cast<unsigned>(c));
  layer a(L);
  bitmask s(sel);
  SeedRandom();
  a.addNoise(0, 0, 0, &s, false);
  double next = RandomUniform();
  SeedRandom();
  for (int k = 0; k < 2 * 3 * selected; k++) RandomUniform();
  EXPECT_EQ(next, RandomUniform());
  for (int c = 0; c < 3; c++) expectPlanesNear(a.planes[c], L.planes[c], 0, "amplitude 0");

  // The values: plane 0 first, pixels in index order, each x + amplitude*g().
  for (int type : {0, 1, 2, 3, 4, 7}) {
    layer b(L);
    bitmask t(sel);
    SeedRandom();
    b.addNoise(type, 3, 0.25f, &t, false);
    SeedRandom();
    impulseProbability = 0.25;
    matrix::NoiseGenerator g = NoiseGeneratorOfType(type);
    for (int c = 0; c < 3; c++)
      for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++) {
          float expected =
              sel.get(x, y) ? static_cast<float>(L.planes[c].z[y][x] + 3 * g.draw(programRandom)) : L.planes[c].z[y][x];
          ASSERT_EQ(b.planes[c].z[y][x], expected) << "type " << type;
        }
  }
}

TEST(AddNoise, ImpulseLimits) {
  const matrix a = tiedPlane(20, 20, 4);
  layer L(20, 20, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) L.planes[c] = a;
  layer never(L), always(L);
  SeedRandom();
  never.addNoise(4, 5, 1, nullptr, false);
  always.addNoise(4, 5, 0, nullptr, false);
  int plus = 0;
  for (int c = 0; c < 3; c++) {
    expectPlanesNear(never.planes[c], a, 0, "p = 1");
    for (int i = 0; i < a.mn; i++) {
      float d = always.planes[c].x[i] - a.x[i];
      ASSERT_TRUE(d == 5 || d == -5) << d;
      plus += d > 0;
    }
  }
  EXPECT_NEAR(plus / 1200.0, 0.5, 0.06);
}

TEST(PlaneUtilities, RangeAndRescale) {
  matrix a = planeOf(5, 1, [](int x, int) { return -10 + 5 * x; });
  float mid = -1;
  EXPECT_EQ(a.range(mid), 20);
  EXPECT_EQ(mid, 0);
  a.rescaleTo(0, 255);
  EXPECT_FLOAT_EQ(a.x[0], 0);
  EXPECT_FLOAT_EQ(a.x[2], 127.5f);
  EXPECT_FLOAT_EQ(a.x[4], 255);
  matrix empty;
  EXPECT_EQ(empty.range(mid), -2e16f);
  EXPECT_EQ(mid, 0);
  // A flat plane has no slope: it takes the middle of the target range instead of a division by 0.
  matrix flat = planeOf(3, 2, [](int, int) { return 4; });
  flat.rescaleTo(0, 255);
  for (int i = 0; i < flat.mn; i++) EXPECT_EQ(flat.x[i], 127.5f);
}

TEST(PlaneUtilities, StructureTensor) {
  matrix Jxx, Jxy, Jyy, host;
  const matrix flat = planeOf(16, 12, [](int, int) { return 9; });
  host.structureTensor(flat, Jxx, Jxy, Jyy, 1.5f, 1, 0);
  for (const matrix* J : {&Jxx, &Jxy, &Jyy}) expectPlanesNear(*J, planeOf(16, 12, [](int, int) { return 0; }), 1e-6, "flat");
  // A ramp along x with slope 2: away from the edges Jxx = 4, Jxy = Jyy = 0.
  const matrix ramp = planeOf(40, 30, [](int x, int) { return 2 * x; });
  host.structureTensor(ramp, Jxx, Jxy, Jyy, 1, 1, 0);
  for (int y = 8; y < 20; y++)
    for (int x = 8; x < 30; x++) {
      ASSERT_NEAR(Jxx.z[y][x], 4, 1e-3) << x << ", " << y;
      ASSERT_NEAR(Jxy.z[y][x], 0, 1e-3);
      ASSERT_NEAR(Jyy.z[y][x], 0, 1e-3);
    }
  // An enlargement factor resizes the three planes.
  host.structureTensor(ramp, Jxx, Jxy, Jyy, 1, 2, 0);
  EXPECT_EQ(Jxx.m, 80);
  EXPECT_EQ(Jyy.n, 60);
}

}  // namespace

namespace {

// FNV-1a over the bits of every plane, plane 0 first.
std::uint64_t hashPlanes(const layer& L) {
  std::uint64_t h = 14695981039346656037ull;
  for (int c = 0; c < L.channels; c++)
    for (int i = 0; i < L.planes[c].mn; i++) {
      std::uint32_t bits;
      std::memcpy(&bits, &L.planes[c].x[i], sizeof bits);
      for (int k = 0; k < 4; k++) {
        h ^= (bits >> (8 * k)) & 0xffu;
        h *= 1099511628211ull;
      }
    }
  return h;
}

}  // namespace

// The noise of each distribution on a 320 x 240 picture after SeedRandom, recorded from the
// build that drew it one pixel after another on one thread: the bands that start inside the
// sequence must give these bits, and leave the generator where that build left it.
TEST(AddNoise, SameNoiseAsTheOneThreadBuild) {
  struct Case {
    int type;
    bool selected;
    std::uint64_t hash;  // hashPlanes of the result
    double next;         // RandomUniform after it
  };
  const Case cases[] = {
      {0, false, 0xe95ca9d374653ec3ull, 0.26642113500000003},
      {0, true, 0xe2b3017dd5b999f2ull, 0.55039213500000006},
      {1, false, 0x8bbb147cdcb9ddd0ull, 0.55039213500000006},
      {1, true, 0x7aa7687647980b59ull, 0.25451021499999998},
      {2, false, 0x755fa4e78060db7aull, 0.55039213500000006},
      {2, true, 0x3bdc39f219ffc95bull, 0.25451021499999998},
      {3, false, 0xf259129f83b8bdf8ull, 0.55039213500000006},
      {3, true, 0xdf414f8cac0cfa09ull, 0.25451021499999998},
      {4, false, 0xf41e2b3e064779deull, 0.55039213500000006},
      {4, true, 0xddced1d71c2baf25ull, 0.25451021499999998},
  };
  layer L(320, 240, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) L.planes[c] = planeOf(320, 240, [&](int x, int y) { return (x * 7 + y * 13 + c * 29) % 256; });
  const bitmask half = maskOf(320, 240, [](int x, int y) { return (x / 5 + y / 3) % 2 == 0; });
  for (const Case& k : cases) {
    layer a(L);
    bitmask s(half);
    SeedRandom();
    a.addNoise(k.type, 5, 0.3f, k.selected ? &s : nullptr, false);
    EXPECT_EQ(hashPlanes(a), k.hash) << "type " << k.type << (k.selected ? ", selected" : "");
    EXPECT_EQ(RandomUniform(), k.next) << "type " << k.type << (k.selected ? ", selected" : "");
  }
}
