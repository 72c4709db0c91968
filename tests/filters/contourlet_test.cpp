#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/settings/noiseprofile.h"
#include "filters/contourlet.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/programfiles.h"
#include "reference.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace viqtest;

// Smooth shading, a bright disc with a sharp edge, and a little texture; values about 40..220.
matrix scene(int w, int h, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0, 1);
  return planeOf(w, h, [&](int x, int y) {
    double disc = (x - 0.45 * w) * (x - 0.45 * w) + (y - 0.4 * h) * (y - 0.4 * h) < 0.05 * w * h ? 60 : 0;
    return 100 + 50 * std::sin(x * 0.2) * std::cos(y * 0.13) + disc + 3 * g(rng);
  });
}

matrix withNoise(const matrix& a, float sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0, sigma);
  matrix b(a);
  for (int i = 0; i < b.mn; i++) b.x[i] += g(rng);
  return b;
}

double mean(const matrix& a) { return a.sum() / a.mn; }

double rmsDifference(const matrix& a, const matrix& b) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += (static_cast<double>(a.x[i]) - b.x[i]) * (static_cast<double>(a.x[i]) - b.x[i]);
  return std::sqrt(s / a.mn);
}

// The collapse returns the plane up to one constant: each split level loses its mean.
void expectBackUpToConstant(const matrix& back, const matrix& plane, double offsetTol, double tol, const char* what) {
  ASSERT_EQ(back.m, plane.m) << what;
  ASSERT_EQ(back.n, plane.n) << what;
  double offset = 0;
  for (int i = 0; i < plane.mn; i++) offset += back.x[i] - plane.x[i];
  offset /= plane.mn;
  EXPECT_LT(std::fabs(offset), offsetTol) << what;
  for (int i = 0; i < plane.mn; i++) ASSERT_NEAR(back.x[i] - offset, plane.x[i], tol) << what << " at " << i;
}

TEST(Contourlet, PadBordersMirrorsWithoutRepeatingTheEdge) {
  const matrix a = planeOf(5, 4, [](int x, int y) { return 10 * y + x; });
  matrix p;
  p.padBorders(a, 2, 3, 1, 2);
  ASSERT_EQ(p.m, 10);
  ASSERT_EQ(p.n, 7);
  expectPlanesNear(p, planeOf(10, 7, [&](int x, int y) { return a.z[mirrorWholeRef(y - 1, 4)][mirrorWholeRef(x - 2, 5)]; }),
                   0, "padded");
}

TEST(Contourlet, DirectionalBandsSplitThePlane) {
  const matrix a = scene(37, 29);
  for (int n : {1, 2, 4, 6}) {
    matrixarray bands;
    bands.directionalBands(a, n, -90.0 / n);
    ASSERT_EQ(bands.count, n);
    if (n == 1) {
      expectPlanesNear(bands[0], a, 0, "one band keeps the level whole, mean included");
      continue;
    }
    matrix sum(a.m, a.n);
    sum.zero();
    for (int k = 0; k < n; k++) {
      ASSERT_EQ(bands[k].m, a.m);
      ASSERT_EQ(bands[k].n, a.n);
      EXPECT_NEAR(mean(bands[k]), 0, 1e-4) << n << " bands, band " << k;
      sum.add(bands[k]);
    }
    matrix centred(a);
    centred.subtractConst(static_cast<float>(mean(a)));
    expectPlanesNear(sum, centred, 2e-3, ("sum of " + std::to_string(n) + " bands").c_str());
  }
}

// Each band is the masked spectrum of the level mirrored out to power-of-two sides with a margin of
// min(w, h)/4, at most 32: the sums of the bands cannot see that geometry, so band 0 is rebuilt
// step by step from the padded sizes the margin rule gives.
TEST(Contourlet, BandsComeFromTheLevelPaddedToPowersOfTwo) {
  struct Case {
    int w, h, W, H, left, bottom;
  } cases[] = {
      {100, 60, 256, 128, 78, 34},
      {180, 180, 256, 256, 38, 38},  // margin 45 capped at 32: 244 fits in 256
  };
  for (const Case& c : cases) {
    const matrix a = scene(c.w, c.h);
    matrixarray bands;
    bands.directionalBands(a, 4, -22.5);
    matrix padded, re, im;
    padded.padBorders(a, c.left, c.W - c.left - c.w, c.bottom, c.H - c.bottom - c.h);
    padded.fft2d(re, im);
    bitmaskarray wedges;
    wedges.makeWedges(c.W, c.H, 4, -22.5, true, true);
    for (int i = 0; i < re.mn; i++)
      if (!wedges.items[0].get(i % c.W, i / c.W) || wedges.items[1].get(i % c.W, i / c.W)) re.x[i] = im.x[i] = 0;
    matrix back, expected;
    back.inverseFft2d(re, im);
    expected.cropMargins(back, c.left, c.W - c.left - c.w, c.bottom, c.H - c.bottom - c.h, false);
    expectPlanesNear(bands[0], expected, 1e-3, (std::to_string(c.w) + " x " + std::to_string(c.h)).c_str());
  }
}

TEST(Contourlet, BandsSeparateDirections) {
  // Stripes across x (frequencies along the horizontal axis) and across y: with four wedges from
  // -22.5 degrees, band 0 holds the horizontal frequencies and band 2 the vertical ones.
  struct Case {
    bool alongX;
    int band;
  };
  for (const Case c : {Case{true, 0}, Case{false, 2}}) {
    const matrix a = planeOf(64, 48, [&](int x, int y) { return 50 * std::cos(2 * M_PI * (c.alongX ? x : y) / 8.0); });
    matrixarray bands;
    bands.directionalBands(a, 4, -22.5);
    double total = 0;
    for (int k = 0; k < 4; k++) total += bands[k].sumSquares();
    EXPECT_GT(bands[c.band].sumSquares(), 0.95 * total) << (c.alongX ? "along x" : "along y");
  }
}

TEST(Contourlet, DecomposeAndCollapseGiveThePlaneBack) {
  const matrix a = scene(91, 67);
  struct Case {
    int bands[3];
    double offsetTol;
  };
  // Levels kept whole lose nothing; split levels lose their (small) means.
  const Case cases[] = {{{1, 1, 1}, 1e-4}, {{1, 4, 8}, 0.5}, {{6, 3, 2}, 0.5}};
  for (const Case& c : cases)
    for (unsigned kind = 0; kind < 5; kind++) {
      matrixarray2 set;
      set.decompose(a, 3, c.bands, true, kind);
      ASSERT_EQ(set.count, 4);
      for (int i = 0; i < 3; i++) EXPECT_EQ(set[i].count, c.bands[i]);
      ASSERT_EQ(set[3].count, 1);
      EXPECT_EQ(set[0][0].m, 92);  // the finest level is the plane rounded up to even sides
      EXPECT_EQ(set[3][0].m, 12);
      matrix back(a.m, a.n);
      back.collapseContourlet(set, kind);
      std::string what = "bands " + std::to_string(c.bands[0]) + "," + std::to_string(c.bands[1]) + "," +
                         std::to_string(c.bands[2]) + " kind " + std::to_string(kind);
      expectBackUpToConstant(back, a, c.offsetTol, 1e-3, what.c_str());
    }
}

// A small set with distinct values: level 0 of 3 bands of 4 x 2, level 1 of 1 band of 2 x 1,
// the coarsest level 1 x 1.
matrixarray2 smallSet() {
  matrixarray2 s;
  s.allocate(3);
  const int bands[] = {3, 1, 1}, widths[] = {4, 2, 1}, heights[] = {2, 1, 1};
  float v = -5;
  for (int i = 0; i < 3; i++) {
    s[i].allocate(bands[i]);
    for (int j = 0; j < bands[i]; j++) {
      s[i][j].dim(widths[i], heights[i]);
      for (int k = 0; k < s[i][j].mn; k++) s[i][j].x[k] = (v += 1.25f);
    }
  }
  return s;
}

void expectSameSet(const matrixarray2& a, const matrixarray2& b) {
  ASSERT_EQ(a.count, b.count);
  for (int i = 0; i < a.count; i++) {
    ASSERT_EQ(a[i].count, b[i].count);
    for (int j = 0; j < a[i].count; j++) expectPlanesNear(a[i][j], b[i][j], 0, "set");
  }
}

TEST(ContFile, RoundTripsInItsLayout) {
  TempProgramFolder folder;
  const matrixarray2 s = smallSet();
  s.writeCont("S.cont");
  // int32 3; then 3, (4, 2, 8, 8 floats) x 3; 1, (2, 1, 2, 2 floats); 1, (1, 1, 1, 1 float).
  std::vector<unsigned char> bytes = readBytes(folder.file("S.cont"));
  ASSERT_EQ(bytes.size(), 4u * (1 + 1 + 3 * (3 + 8) + 1 + (3 + 2) + 1 + (3 + 1)));
  std::int32_t head[5];
  std::memcpy(head, bytes.data(), sizeof head);
  EXPECT_EQ(head[0], 3);
  EXPECT_EQ(head[1], 3);
  EXPECT_EQ(head[2], 4);
  EXPECT_EQ(head[3], 2);
  EXPECT_EQ(head[4], 8);
  matrixarray2 r;
  r.readCont("S.cont");
  expectSameSet(r, s);
}

TEST(ContFile, BadFilesAreRefusedAndChangeNothing) {
  TempProgramFolder folder;
  smallSet().writeCont("S.cont");
  const std::vector<unsigned char> good = readBytes(folder.file("S.cont"));
  auto patched = [&](std::size_t offset, std::int32_t v) {
    std::vector<unsigned char> b = good;
    std::memcpy(b.data() + offset, &v, sizeof v);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {"truncated in the values", std::vector<unsigned char>(good.begin(), good.end() - 6)},
      {"truncated in a header", std::vector<unsigned char>(good.begin(), good.begin() + 14)},
      {"empty", {}},
      {"absurd level count", patched(0, 1000000000)},
      {"negative band count", patched(4, -1)},
      {"absurd band count", patched(4, 2000000000)},
      {"count is not m*n", patched(16, 9)},
      {"huge band", [&] {
         std::vector<unsigned char> b = patched(8, 65536);
         std::int32_t rows = 65536, count = 0;  // 65536 * 65536 overflows 32 bits to 0
         std::memcpy(b.data() + 12, &rows, 4);
         std::memcpy(b.data() + 16, &count, 4);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    writeBytes(folder.file("bad.cont"), c.bytes);
    matrixarray2 keep = smallSet();
    try {
      keep.readCont("bad.cont");
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const char* text) {
      EXPECT_STREQ(text, kProblemOpeningFile) << c.what;
    }
    expectSameSet(keep, smallSet());
    matrix plane = planeOf(6, 5, [](int x, int y) { return x + y; });
    EXPECT_THROW(plane.readContCollapsed("bad.cont", 1, 0), const char*) << c.what;
    expectPlanesNear(plane, planeOf(6, 5, [](int x, int y) { return x + y; }), 0, c.what);
    EXPECT_THROW(MergeContMax("S.cont", "bad.cont"), const char*) << c.what;
    EXPECT_EQ(readBytes(folder.file("S.cont")), good) << c.what;
  }
  matrixarray2 none;
  EXPECT_THROW(none.readCont("missing.cont"), const char*);
  EXPECT_EQ(none.count, 0);
}

// The collapsed read adds the bands of a level and expands each level onto the one before it:
// levels whose sizes do not shrink (a tall level under a wide one asks for their product) or
// bands of one level that differ in size are refused.
TEST(ContFile, CollapsedReadRefusesLevelsThatDoNotFitEachOther) {
  TempProgramFolder folder;
  // Levels of bands given as (m, n), zero-filled.
  auto file = [](std::vector<std::vector<std::pair<int, int>>> levels) {
    std::vector<std::int32_t> v{static_cast<std::int32_t>(levels.size())};
    for (const auto& level : levels) {
      v.push_back(static_cast<std::int32_t>(level.size()));
      for (auto [m, n] : level) {
        v.insert(v.end(), {m, n, m * n});
        v.resize(v.size() + static_cast<std::size_t>(m) * n, 0);
      }
    }
    std::vector<unsigned char> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    bool accepted;
  } cases[] = {
      {"shrinking levels", file({{{4, 2}, {4, 2}}, {{2, 1}}, {{1, 1}}}), true},
      {"a tall level under a wide one", file({{{65536, 1}}, {{1, 65536}}}), false},
      {"a level larger than the one before", file({{{4, 2}}, {{5, 2}}}), false},
      {"bands of one level differ", file({{{4, 2}, {2, 4}}, {{1, 1}}}), false},
  };
  for (const Case& c : cases) {
    writeBytes(folder.file("l.cont"), c.bytes);
    matrix plane = planeOf(6, 5, [](int x, int y) { return x + y; });
    if (c.accepted) {
      EXPECT_NO_THROW(plane.readContCollapsed("l.cont", 1, 0)) << c.what;
      continue;
    }
    try {
      plane.readContCollapsed("l.cont", 1, 0);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const char* text) {
      EXPECT_STREQ(text, kProblemOpeningFile) << c.what;
    } catch (...) {
      ADD_FAILURE() << c.what << ": another exception";
    }
    expectPlanesNear(plane, planeOf(6, 5, [](int x, int y) { return x + y; }), 0, c.what);
  }
}

TEST(ContFile, WrittenDecompositionMatchesTheInMemoryOne) {
  TempProgramFolder folder;
  const matrix a = scene(70, 52);
  const int bands[] = {4, 2, 1};
  intvector counts;
  counts.resize(3);
  for (int i = 0; i < 3; i++) counts[i] = bands[i];
  for (unsigned kind : {0u, 3u}) {
    matrix source(a);
    source.writeContourlets("W.cont", 2, counts, true, kind);
    matrixarray2 set;
    set.decompose(a, 2, bands, true, kind);
    set.writeCont("D.cont");
    EXPECT_EQ(readBytes(folder.file("W.cont")), readBytes(folder.file("D.cont"))) << "kind " << kind;
    // Read back collapsed with the coarsest level halved: the collapse of the set so scaled.
    matrix back(a.m, a.n), expected(a.m, a.n);
    back.readContCollapsed("W.cont", 0.5f, kind);
    set[2][0].scale(0.5f);
    expected.collapseContourlet(set, kind);
    expectPlanesNear(back, expected, 1e-4, "collapsed from the file");
  }
  // The coarsest level may be split too; all levels whole give the plane back.
  intvector ones;
  ones.resize(3);
  ones.fill(1);
  matrix source(a), back(a.m, a.n);
  source.writeContourlets("W.cont", 2, ones, false, 0);
  back.readContCollapsed("W.cont", 1, 0);
  expectPlanesNear(back, a, 1e-3, "whole levels");
}

TEST(ContFile, MergeKeepsLargerMagnitudesAndAddsTheCoarsest) {
  TempProgramFolder folder;
  matrixarray2 acc = smallSet(), add = smallSet();
  // Level 0: larger, smaller, equal and sign-flipped magnitudes; coarsest level: added.
  add[0][0].x[0] = 100;
  add[0][0].x[1] = 0.1f;
  add[0][0].x[2] = -acc[0][0].x[2];
  add[0][1].x[3] = -50;
  add[2][0].x[0] = 7;
  acc.writeCont("acc.cont");
  add.writeCont("new.cont");
  MergeContMax("acc.cont", "new.cont");
  matrixarray2 merged, expected = smallSet();
  merged.readCont("acc.cont");
  expected[0][0].x[0] = 100;
  expected[0][1].x[3] = -50;
  expected[1][0].maxAbsMerge(add[1][0]);
  expected[2][0].x[0] = acc[2][0].x[0] + 7;
  expectSameSet(merged, expected);
  // Another structure is refused and the accumulator stays.
  const std::vector<unsigned char> before = readBytes(folder.file("acc.cont"));
  add[1][0].dim(1, 2);
  add.writeCont("new.cont");
  EXPECT_THROW(MergeContMax("acc.cont", "new.cont"), const char*);
  EXPECT_EQ(readBytes(folder.file("acc.cont")), before);
}

TEST(Contourlet, BandNoiseInRectScalesTheRectanglePerLevel) {
  // Three directional levels of random values; the rectangle (10, 7, 51, 50) measures (10, 7, 51,
  // 50), (5, 4, 25, 25) and (3, 2, 12, 12) on levels 0, 1 and 2.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-10, 10);
  matrixarray2 c;
  c.allocate(4);
  const int bands[] = {2, 3, 1, 1};
  for (int i = 0; i < 4; i++) {
    c[i].allocate(bands[i]);
    for (int j = 0; j < bands[i]; j++) c[i][j] = planeOf(80 >> i, 70 >> i, [&](int, int) { return u(rng); });
  }
  auto stdDev = [](const matrix& b, int x0, int y0, int w, int h) {
    double s = 0, q = 0;
    for (int y = y0; y < y0 + h; y++)
      for (int x = x0; x < x0 + w; x++) s += b.z[y][x];
    double mu = s / (w * h);
    for (int y = y0; y < y0 + h; y++)
      for (int x = x0; x < x0 + w; x++) q += (b.z[y][x] - mu) * (b.z[y][x] - mu);
    return std::sqrt(q / (w * h));
  };
  matrix s;
  s.bandNoiseInRect(c, 10, 7, 51, 50);
  ASSERT_EQ(s.m, 3);
  ASSERT_EQ(s.n, 3);
  const int rects[3][4] = {{10, 7, 51, 50}, {5, 4, 25, 25}, {3, 2, 12, 12}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      const int* r = rects[i];
      double expected = j < bands[i] ? stdDev(c[i][j], r[0], r[1], r[2], r[3]) : 0;
      EXPECT_NEAR(s.z[i][j], expected, 1e-4) << "level " << i << " band " << j;
    }
}

TEST(Contourlet, NoiseOfKnownSigmaIsRecovered) {
  // White noise through a Laplacian level of kind 0 keeps the fraction f_l of its variance; f_l
  // comes from the level's response to single samples at every phase. The directional bands of
  // a level split that variance, so their variances add up to it.
  auto levelGain = [](int level) {
    const int period = 1 << (level + 1);
    double energy = 0;
    for (int py = 0; py < period; py++)
      for (int px = 0; px < period; px++) {
        matrix d(128, 128);
        d.zero();
        d.z[64 + py][64 + px] = 1;
        matrixarray p;
        p.buildPyramid(3, d, 0, true);
        energy += p[level].sumSquares();
      }
    return energy / (period * period) * (1 << (2 * level));
  };
  const int bands[] = {4, 2};
  for (float sigma : {4.0f, 12.0f}) {
    matrix flat(256, 256);
    flat.fill(100);
    matrixarray2 c;
    c.decompose(withNoise(flat, sigma, 11), 2, bands, true, 0);
    matrix s;
    s.bandNoiseInRect(c, 20, 20, 200, 200);
    for (int level = 0; level < 2; level++) {
      double v = 0;
      for (int j = 0; j < bands[level]; j++) v += s.z[level][j] * s.z[level][j];
      EXPECT_NEAR(std::sqrt(v / levelGain(level)), sigma, 0.04 * sigma) << "sigma " << sigma << " level " << level;
    }
  }
}

TEST(Contourlet, LocalEnergyFollowsCoefficientsOfSimilarMagnitude) {
  // Left half quiet, right half busy: the energy of the quiet half stays near 0 and that of the
  // busy half near its mean power, whatever the half-window.
  std::mt19937 rng(2);
  std::normal_distribution<float> g(0, 10);
  const matrix band = planeOf(60, 40, [&](int x, int) { return x < 30 ? 0.0f : g(rng); });
  for (int h : {5, 100}) {
    matrix V;
    V.sortedLocalEnergy(band, h);
    double quiet = 0, busy = 0;
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 15; x++) {
        quiet += V.z[y][x];
        busy += V.z[y][x + 45];
      }
    EXPECT_LT(quiet / 600, 1.0) << h;
    EXPECT_NEAR(busy / 600, 100, 25) << h;
  }
  // A half-window of 0 is the smoothed power itself; a constant band has constant energy.
  matrix V, E;
  V.sortedLocalEnergy(band, 0);
  E.smoothedSquare(band, 2.5f);
  expectPlanesNear(V, E, 1e-3, "h = 0");
  matrix constant(20, 10);
  constant.fill(3);
  V.sortedLocalEnergy(constant, 7);
  for (int i = 0; i < V.mn; i++) ASSERT_NEAR(V.x[i], 9, 1e-4);
  // The energy set leaves out the coarsest level.
  matrixarray2 c = smallSet(), energy;
  energy.computeLocalEnergy(c, 3.9f);
  ASSERT_EQ(energy.count, 2);
  EXPECT_EQ(energy[0].count, 3);
  EXPECT_EQ(energy[1].count, 1);
  V.sortedLocalEnergy(c[0][1], 3);
  expectPlanesNear(energy[0][1], V, 0, "half-window truncated");
}

// On a band of several sort blocks with many tied keys, the energy is the windowed mean of the
// smoothed power over the samples in the order of their smoothed magnitude, ties in index
// order (a stable sort of the indices, running sums in double).
TEST(Contourlet, LocalEnergyOfALargeBandWithTies) {
  const int w = 410, h = 300;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> level(-3, 3);
  // Quantised values and flat patches: many equal smoothed magnitudes.
  const matrix band = planeOf(w, h, [&](int x, int y) { return (x / 40 + y / 50) % 3 == 0 ? 2.0f : 4.0f * level(rng); });
  const int half = 700;
  matrix V, K, E;
  V.sortedLocalEnergy(band, half);
  K.smoothedMagnitude(band, 3.25f);
  E.smoothedSquare(band, 2.5f);
  const int N = band.mn;
  std::vector<int> order(static_cast<std::size_t>(N));
  for (int i = 0; i < N; i++) order[static_cast<std::size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return K.x[a] < K.x[b]; });
  std::vector<double> sums(static_cast<std::size_t>(N) + 1, 0.0);
  for (int p = 0; p < N; p++) sums[static_cast<std::size_t>(p) + 1] = sums[static_cast<std::size_t>(p)] + E.x[order[static_cast<std::size_t>(p)]];
  int ties = 0;
  for (int p = 0; p < N; p++) {
    const int lo = std::max(0, p - half), hi = std::min(N - 1, p + half);
    const float expected = static_cast<float>((sums[static_cast<std::size_t>(hi) + 1] - sums[static_cast<std::size_t>(lo)]) / (hi - lo + 1));
    ASSERT_EQ(V.x[order[static_cast<std::size_t>(p)]], expected) << "rank " << p;
    ties += p > 0 && K.x[order[static_cast<std::size_t>(p)]] == K.x[order[static_cast<std::size_t>(p) - 1]];
  }
  EXPECT_GT(ties, N / 10);
}

TEST(Contourlet, ShrinkageAndGains) {
  struct Case {
    float v, t, factor;
  };
  const Case cases[] = {{4, 1, 0.75f}, {1, 1, 0}, {0.5f, 1, 0}, {0, 1, 0}, {0, 0, 0}, {2, 0, 1}};
  for (int i = 0; i < 6; i++) {
    matrix one(1, 1), e(1, 1);
    one.x[0] = -8;
    e.x[0] = cases[i].v;
    one.shrinkByEnergy(e, cases[i].t);
    EXPECT_FLOAT_EQ(one.x[0], -8 * cases[i].factor) << "V " << cases[i].v << " t " << cases[i].t;
  }
  // Per level: threshold noise^2 * multiplier, then the gain when above 0.0001; the coarsest
  // level is never touched.
  matrixarray2 c = smallSet(), energy;
  energy.allocate(2);
  energy[0].allocate(3);
  energy[1].allocate(1);
  for (int j = 0; j < 3; j++) {
    energy[0][j].dim(4, 2);
    energy[0][j].fill(8);
  }
  energy[1][0].dim(2, 1);
  energy[1][0].fill(8);
  matrix noise(3, 2);
  noise.zero();
  noise.z[0][0] = 1;  // t = 1 * 2 = 2 on level 0: factor 0.75
  noise.z[0][2] = 2;  // t = 4 * 2 = 8: factor 0
  noise.z[1][0] = 2;  // t = 4 * 0.5 = 2 on level 1: factor 0.75
  const float multipliers[5] = {2, 0.5f, 1, 1, 1};
  const float gains[5] = {0.00005f, 0.5f, 0, 0, 0};
  const matrixarray2 before = smallSet();
  c.shrinkBands(energy, noise, multipliers, gains);
  const float factors[2][3] = {{0.75f, 1, 0}, {0.75f * 1.5f, 0, 0}};
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < c[i].count; j++)
      for (int k = 0; k < c[i][j].mn; k++)
        EXPECT_FLOAT_EQ(c[i][j].x[k], before[i][j].x[k] * factors[i][j]) << i << ", " << j << ", " << k;
  expectPlanesNear(c[2][0], before[2][0], 0, "coarsest level");
}

TEST(NoiseProfile, BandNoisePacksLevelByLevel) {
  noiseprofile p;
  p.setDefaults();
  p.layout[0].levels = 2;
  p.layout[0].bands[0] = 3;
  p.layout[0].bands[1] = 2;
  matrix c0 = planeOf(4, 3, [](int x, int y) { return 1 + x + 10 * y; }), c1, c2;
  p.channel1ToMatrix(c1);
  p.channel2ToMatrix(c2);
  p.setFromMatrices(c0, c1, c2);
  const float packed[] = {1, 2, 3, 11, 12};
  for (int k = 0; k < noiseprofile::kMaxBands; k++) EXPECT_EQ(p.noise[0][k], k < 5 ? packed[k] : 0) << k;
  for (int k = 0; k < noiseprofile::kMaxBands; k++) EXPECT_EQ(p.noise[1][k], k < 3 ? 1 : 0) << k;
  matrix back[3];
  p.toMatrices(back[0], back[1], back[2]);
  expectPlanesNear(back[0], planeOf(3, 2, [](int x, int y) { return y == 1 && x == 2 ? 0 : 1 + x + 10 * y; }), 0,
                   "channel 0");
  expectPlanesNear(back[1], planeOf(1, 3, [](int, int) { return 1; }), 0, "channel 1");
  // Counts from a foreign file stay inside the 160 values of each table.
  p.layout[2].levels = 40;
  for (int& b : p.layout[2].bands) b = 100;
  p.channel2ToMatrix(back[2]);
  EXPECT_EQ(back[2].n, 5);
  EXPECT_EQ(back[2].m, 100);
  matrix big(100, 5);
  big.fill(7);
  p.setFromMatrices(c0, c1, big);
  EXPECT_EQ(p.noise[2][159], 7);
  EXPECT_EQ(p.noise[2][0], 7);
}

TEST(ContourletNoiseReduction, MeasuredProfileLowersTheError) {
  // The commands' path: decompose, keep the sets and energies in .cont files, measure the band
  // noise in a plain rectangle into the profile, then shrink and collapse.
  TempProgramFolder folder;
  const int W = 200, H = 160;
  const matrix clean = planeOf(W, H, [&](int x, int y) {
    double disc = (x - 130) * (x - 130) + (y - 90) * (y - 90) < 1600 ? 70 : 0;
    return 80 + 0.3 * x + 0.2 * y + disc;
  });
  const matrix noisy = withNoise(clean, 10, 3);
  noiseprofile p;
  p.setDefaults();
  p.layout[0].levels = 3;
  const int bands[] = {4, 4, 2};
  for (int i = 0; i < 3; i++) p.layout[0].bands[i] = bands[i];
  matrixarray2 c, energy;
  c.decompose(noisy, p.layout[0].levels, p.layout[0].bands, true, p.pyramidKind);
  c.writeCont("R.cont");
  energy.computeLocalEnergy(c, 100);
  energy.writeCont("varR.cont");
  matrixarray2 readBack;
  readBack.readCont("R.cont");
  matrix measured, none;
  measured.bandNoiseInRect(readBack, 5, 5, 60, 60);  // plain shading, away from the disc
  p.setFromMatrices(measured, none, none);

  matrix s[3];
  p.toMatrices(s[0], s[1], s[2]);
  c.readCont("R.cont");
  energy.readCont("varR.cont");
  c.shrinkBands(energy, s[0], p.multipliers[0], p.gains[0]);
  matrix reduced(W, H);
  reduced.collapseContourlet(c, p.pyramidKind);
  const double before = rmsDifference(noisy, clean), after = rmsDifference(reduced, clean);
  EXPECT_NEAR(before, 10, 0.3);
  EXPECT_LT(after, 0.5 * before);
}

}  // namespace
