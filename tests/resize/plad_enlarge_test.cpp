// Pseudo-LAD enlargement: the reduction pairs and the Gaussian kernel, the edge mask, the layer
// method with its colour options, selection, scratch files, progress and bad parameters, and the
// strip path for 24-bit bitmaps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/progress.h"
#include "numeric/resample.h"
#include "resize/pseudolad.h"
#include "tests/resize/plad_fixtures.h"
#include "tests/support/test_hooks.h"

using namespace pladtest;

namespace {

// The page's defaults, with the factor, code, counts, colour option and mode chosen by the test.
struct Settings {
  int f = 2, code = 0, N = 17, K = 6, shortcut = 1, mode = 5;
  float lambdaS = 0.06f, lambdaE = 0.035f, c = 2.2f, edge = 25;
  bool show = false;
};

layer& enlarge(layer& L, const Settings& s) {
  return L.enlargePseudoLad(s.f, s.code, s.lambdaS, s.lambdaE, 1, 1, 0.05f, 0.05f, 1, 1, 0.8f, 0.8f, s.N, s.K,
                            0.7f, s.c, s.shortcut, s.mode, s.show, s.edge);
}

bool inFolder(const viqtest::TempProgramFolder& folder, const std::string& name) {
  return std::filesystem::exists(folder.file(name));
}

}  // namespace

TEST(PladReductionPairs, GaussianKernelLength) {
  struct Case {
    float sigma;
    int f, taps;
  };
  for (Case c : {Case{0.5f, 4, 12}, Case{0.1f, 3, 5}, Case{0.7f, 2, 8}, Case{1.0f, 3, 19}}) {
    matrix k;
    k.makeGaussianReductionKernel(c.sigma, c.f);
    ASSERT_EQ(k.mn, c.taps) << c.sigma << " " << c.f;
    EXPECT_NEAR(k.sum(), 1, 1e-6);
    for (int i = 0; i < k.mn; i++) EXPECT_FLOAT_EQ(k.x[i], k.x[k.mn - 1 - i]);
    EXPECT_GT(k.x[k.mn / 2], k.x[0]);
  }
}

TEST(PladReductionPairs, EveryCodeIsATransposePairThatKeepsConstants) {
  std::vector<int> codes = {0, 1, 2, 3, 4, 5, 15, -1, -2, -3, -4, -5, -21, -22};
  for (int c = -11; c >= -20; c--) codes.push_back(c);
  for (int c = -31; c >= -35; c--) codes.push_back(c);
  for (int code : codes)
    for (int f : {2, 3}) {
      matrix::PlaneOperator down = PseudoLadDownFilter(code), up = PseudoLadUpFilter(code);
      ASSERT_TRUE(down && up) << code;
      const matrix big = noise(6 * f, 5 * f, 61), small = noise(6, 5, 62);
      matrix reduced(6, 5), enlarged(6 * f, 5 * f);
      down(reduced, big);
      up(enlarged, small);
      EXPECT_NEAR(dot(reduced, small), dot(big, enlarged), 1e-4) << code << " f " << f;
      matrix flat(6 * f, 5 * f);
      flat.fill(9);
      down(reduced, flat);
      for (float v : values(reduced)) ASSERT_NEAR(v, 9, 1e-4) << code << " f " << f;
    }
  // Choosing a pair sets its program-wide parameter.
  const float cubic[] = {-0.5f, -1, 0, -1.5f, -2};
  for (int k = 0; k < 5; k++) {
    PseudoLadDownFilter(-1 - k);
    EXPECT_EQ(BicubicParameter(), cubic[k]);
  }
  struct Sigma {
    int code;
    float sigma;
  };
  for (Sigma s :
       {Sigma{-11, 0.1f}, Sigma{-20, 1.0f}, Sigma{-21, 0.25f}, Sigma{-22, 0.35f}, Sigma{-33, 1.3f}}) {
    PseudoLadUpFilter(s.code);
    EXPECT_NEAR(PseudoLadSigma(), s.sigma, 1e-6) << s.code;
  }
  SetPseudoLadSigma(0.7f);
  SetBicubicParameter(-0.5f);
  for (int code : {6, 14, 16, -6, -10, -23, -30, -36, 100})
    EXPECT_TRUE(!PseudoLadDownFilter(code) && !PseudoLadUpFilter(code)) << code;
}

TEST(PladEdgeMask, StepsAtTheThresholdAndNeverTheBorder) {
  // A vertical step of 30 at column 5: the column gradient (a third of the 3-sample sums' difference)
  // is exactly 30 at columns 4 and 5.
  const matrix step = planeOf(10, 8, [](int x, int) { return x >= 5 ? 30.0f : 0.0f; });
  bitmask at, above;
  at.markEdges(step, 30);
  above.markEdges(step, 30.01f);
  ASSERT_EQ(at.width, 10);
  ASSERT_EQ(at.height, 8);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 10; x++) {
      EXPECT_EQ(at.get(x, y), y > 0 && y < 7 && (x == 4 || x == 5)) << x << "," << y;
      EXPECT_FALSE(above.get(x, y));
    }
  // A second plane adds its edges to the bits already there; a diagonal edge is found by the
  // diagonal gradients.
  const matrix diagonal = planeOf(10, 8, [](int x, int y) { return x + y >= 9 ? 60.0f : 0.0f; });
  bitmask diagonalOnly;
  diagonalOnly.markEdges(diagonal, 30);
  at.markEdges(diagonal, 30);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 10; x++)
      EXPECT_EQ(at.get(x, y), (y > 0 && y < 7 && (x == 4 || x == 5)) || diagonalOnly.get(x, y));
  EXPECT_TRUE(diagonalOnly.get(4, 4));
}

TEST(PladEnlargeLayer, GeometrySelectionScratchFilesAndProgress) {
  viqtest::TempProgramFolder folder;
  viqtest::TestHooks hooks;
  struct Case {
    unsigned code;
    int shortcut, solvedPlanes;
  };
  for (Case c : {Case{kSpaceRgb | 7, 0, 3}, Case{kSpaceRgb | 5, 1, 1}, Case{kSpaceHsv | 7, 2, 1},
                 Case{kSpaceRgb | 7, 4, 3}, Case{kSpaceRgb | 7, 5, 1}, Case{kSpaceRgba | 15, 1, 2},
                 Case{kSpaceL1 | 15, 0, 3}, Case{kSpaceL1 | 15, 1, 1}}) {
    layer L = smoothLayer(12, 10, c.code);
    L.clearMask();
    L.mask.set(3, 3, true);
    Settings s;
    s.f = 3;
    s.N = 4;
    s.K = 2;
    s.shortcut = c.shortcut;
    // The method starts no progress run of its own: the caller's run counts its steps.
    StartProgress(static_cast<float>(2 * 2 * 4 * c.solvedPlanes));
    enlarge(L, s);
    EXPECT_EQ(L.width, 36);
    EXPECT_EQ(L.height, 30);
    EXPECT_EQ(L.count, 36 * 30);
    EXPECT_EQ(L.flags, c.code);
    EXPECT_EQ(L.channels, c.code & (kSpaceRgba | kSpaceL1) ? 4 : 3);
    EXPECT_FALSE(L.hasMask());
    for (int k = 0; k < L.channels; k++) {
      EXPECT_EQ(L.planes[k].m, 36) << k;
      EXPECT_EQ(L.planes[k].n, 30) << k;
      EXPECT_EQ(L.views[k].mn, L.count) << k;
    }
    // Two series of K x N steps (the cheap trick is on) for every refined plane, and no more.
    EXPECT_EQ(CurrentProgressPercent(), 101) << c.shortcut;
    // Only planes 1 and 2 of the options refining plane 0 alone stay behind.
    const bool kept = c.solvedPlanes != 3;
    EXPECT_EQ(inFolder(folder, "temp1.mat"), kept) << c.shortcut;
    EXPECT_EQ(inFolder(folder, "temp2.mat"), kept) << c.shortcut;
    for (const char* name : {"temp0.mat", "temp3.mat", "temp4.mat", "temp5.mat", "qtemp0.mat", "qtemp1.mat"})
      EXPECT_FALSE(inFolder(folder, name)) << name << " " << c.shortcut;
    std::filesystem::remove(folder.file("temp1.mat"));
    std::filesystem::remove(folder.file("temp2.mat"));
  }
}

TEST(PladEnlargeLayer, OuterIterationsOffGiveTheInitialEnlargement) {
  viqtest::TempProgramFolder folder;
  layer L = smoothLayer(9, 7, kSpaceRgba | 15);
  for (int i = 0; i < L.count; i++) L.planes[3].x[i] = static_cast<float>(100 + i % 5);
  const layer original(L);
  Settings s;
  s.f = 4;
  s.K = 0;
  s.shortcut = 0;
  enlarge(L, s);
  for (int k = 0; k < 4; k++) {
    matrix want;
    want.enlargeVia2x(original.planes[k], 4, 5);
    EXPECT_LT(maxAbsDifference(L.planes[k], want), 1e-3) << k;
  }
}

TEST(PladEnlargeLayer, LumaOptionRefinesOnlyTheLuma) {
  viqtest::TempProgramFolder folder;
  const layer original = smoothLayer(10, 8, kSpaceRgb | 7);
  layer initial(original), refined(original);
  Settings s;
  s.K = 0;
  enlarge(initial, s);
  s.K = 3;
  enlarge(refined, s);
  initial.toColorSpace(kSpaceYcbcr | 7);
  refined.toColorSpace(kSpaceYcbcr | 7);
  EXPECT_GT(maxAbsDifference(initial.planes[0], refined.planes[0]), 0.05);
  EXPECT_LT(maxAbsDifference(initial.planes[1], refined.planes[1]), 1e-3);
  EXPECT_LT(maxAbsDifference(initial.planes[2], refined.planes[2]), 1e-3);
}

TEST(PladEnlargeLayer, ReducesBackToTheOriginal) {
  // Refined against the box reduction, every plane reduces back to its source far closer than
  // the initial enlargement does.
  viqtest::TempProgramFolder folder;
  const layer original = smoothLayer(20, 16, kSpaceRgb | 7);
  for (int shortcut : {0, 4}) {
    layer initial(original), refined(original);
    Settings s;
    s.shortcut = shortcut;
    s.K = 0;
    enlarge(initial, s);
    s.K = 6;
    enlarge(refined, s);
    if (shortcut == 4) {
      initial.toColorSpace(kSpaceRgbx | 7);
      refined.toColorSpace(kSpaceRgbx | 7);
    }
    layer source(original);
    source.toColorSpace(initial.flags);
    for (int k = 0; k < 3; k++) {
      matrix a(20, 16), b(20, 16);
      a.boxDownsample(initial.planes[k]);
      b.boxDownsample(refined.planes[k]);
      const double before = maxAbsDifference(a, source.planes[k]),
                   after = maxAbsDifference(b, source.planes[k]);
      EXPECT_LT(after, 0.2 * before) << shortcut << " plane " << k;
      EXPECT_LT(after, 0.25) << shortcut << " plane " << k;
    }
  }
  // A constant picture stays constant in every mode.
  for (int mode : {-1, 0, 1, 2, 3, 4, 5, 6, 7}) {
    layer flat(8, 6, kSpaceRgb | 7);
    flat.planes[0].fill(40);
    flat.planes[1].fill(90);
    flat.planes[2].fill(200);
    Settings s;
    s.mode = mode;
    s.shortcut = 0;
    s.K = 2;
    s.N = 5;
    enlarge(flat, s);
    for (int k = 0; k < 3; k++)
      for (float v : values(flat.planes[k])) ASSERT_NEAR(v, k == 0 ? 40 : k == 1 ? 90 : 200, 1e-2) << mode;
  }
}

TEST(PladEnlargeLayer, EdgeMaskAndRefusedParameters) {
  viqtest::TempProgramFolder folder;
  viqtest::TestHooks hooks;
  const layer original = smoothLayer(14, 12, kSpaceRgb | 7);
  Settings s;
  s.mode = 3;
  s.edge = 3;
  s.show = true;
  s.K = 1;
  s.N = 3;
  s.f = 4;
  layer shown(original);
  enlarge(shown, s);
  ASSERT_TRUE(shown.hasMask());
  EXPECT_EQ(shown.mask.width, 56);
  EXPECT_EQ(shown.mask.height, 48);
  const int marked = shown.mask.countRect(0, 0, 0, 0);
  EXPECT_GT(marked, 0);
  EXPECT_LT(marked, shown.count);
  s.mode = 5;
  layer otherMode(original);
  enlarge(otherMode, s);
  EXPECT_FALSE(otherMode.hasMask());
  // A factor outside 2 to 10 or a code without a pair: nothing changes, the selection included.
  struct Bad {
    int f, code;
  };
  for (Bad b : {Bad{1, 0}, Bad{11, 0}, Bad{0, 0}, Bad{2, 7}, Bad{2, -23}}) {
    layer L(original);
    L.clearMask();
    L.mask.set(2, 2, true);
    s.f = b.f;
    s.code = b.code;
    enlarge(L, s);
    EXPECT_EQ(L.width, 14);
    EXPECT_TRUE(L.hasMask() && L.mask.get(2, 2));
    EXPECT_EQ(values(L.planes[0]), values(original.planes[0]));
  }
  // Ctrl+Break in a solve passes the cancel value out.
  layer L(original);
  s.f = 2;
  s.code = 0;
  hooks.breakAtTest(hooks.cancelTests() + 2);
  EXPECT_THROW(enlarge(L, s), bool);
}

TEST(PladEnlargeStrips, StripsJoinWithoutSeams) {
  viqtest::TempProgramFolder folder;
  const int w = 16, h = 50;
  const layer picture = smoothLayer(w, h, kSpaceRgb | 7);
  bitmap24 source(w, h);
  picture.renderBgr24(source.topRow(), nullptr);
  Settings s;
  s.K = 2;
  s.N = 6;
  auto run = [&](int strip, int code) {
    bitmap24 out(2 * w, 2 * h);
    FillBgr24(out.topRow(), out.width, out.height, 7);
    out.enlargePseudoLadInStrips(source, 2, code, s.lambdaS, s.lambdaE, 1, 1, 0.05f, 0.05f, 1, 1, 0.8f, 0.8f,
                                 s.N, s.K, 0.7f, s.c, s.shortcut, s.mode, false, 25, strip, kSpaceRgb | 7);
    return out;
  };
  const bitmap24 whole = run(64, 0), strips = run(12, 0), refused = run(12, 9);
  int worst = 0;
  for (int y = 0; y < 2 * h; y++)
    for (int i = 0; i < 3 * 2 * w; i++) {
      worst = std::max(worst, std::abs(int(whole.rows[y][i]) - int(strips.rows[y][i])));
      ASSERT_EQ(refused.rows[y][i], 7);
    }
  EXPECT_LE(worst, 2);
  // A strip height of the image's height or more is one strip of the image with its margins.
  const bitmap24 exact = run(h, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(exact.pixels.data, exact.pixels.data + exact.pixels.count),
            std::vector<std::uint8_t>(whole.pixels.data, whole.pixels.data + whole.pixels.count));
}
