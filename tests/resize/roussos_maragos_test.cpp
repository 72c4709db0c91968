// Roussos-Maragos enlargement: the refinement's schedule of tensor updates and back-projections,
// its consistency with the source, constants with and without sharpening, the colour options,
// scratch files, Ctrl+Break and the strip path.

#include <gtest/gtest.h>

#include "numeric/progress.h"
#include "resize/enlarge.h"
#include "tests/resize/enlarge_fixtures.h"

using namespace enlargetest;

namespace {

struct Rm {
  int a = 2, b = 5, c = 3, iters1 = 6, iters2 = 4, interval = 5, shortcut = 0;
  float sigma1 = 0.7f, sigma2 = 0.3f, step = 0.25f, e1 = 1, e2 = 0.5f, sharpen = 0;
};

layer& enlarge(layer& L, const Rm& r) {
  return L.enlargeRoussosMaragos(r.a, r.b, r.c, r.iters1, r.iters2, r.sigma1, r.sigma2, r.step, r.e1, r.e2, 1, 1,
                                 r.interval, r.sharpen, r.shortcut);
}

matrix& refine(matrix& x, const matrix& source, const Rm& r, int iters) {
  return x.refineRoussosMaragos(source, r.a, r.b, r.c, iters, r.sigma1, r.step, r.e1, r.e2, 1, 1, r.interval,
                                r.sharpen);
}

// The largest |reduction of X by the code - source| inside a border.
double reductionError(const matrix& X, const matrix& source, int a, int code, int border) {
  matrix kernel, out(source.m, source.n);
  kernel.makeShrinkKernel(a, code, 0, 0);
  out.downsampleWithKernel(X, kernel);
  double d = 0;
  for (int y = border; y < source.n - border; y++)
    for (int x = border; x < source.m - border; x++) d = std::max(d, std::fabs(double(out.z[y][x]) - source.z[y][x]));
  return d;
}

}  // namespace

TEST(RoussosMaragosRefine, ScheduleOfUpdatesAndBackProjections) {
  viqtest::TestHooks hooks;
  const matrix source = smooth(20, 16);
  // One step per iteration, three per back-projection: with 12 iterations and interval 5 the
  // back-projections follow the updates at 5 and 10 and the last iteration; an interval below 1
  // updates and back-projects at every iteration.
  struct Case {
    int iters, interval, steps;
  };
  for (Case c : {Case{12, 5, 12 + 3 * 3}, Case{12, 20, 12 + 3}, Case{4, 0, 4 + 3 * 4}, Case{0, 5, 0}}) {
    Rm r;
    r.interval = c.interval;
    matrix x;
    x.enlargeVia2x(source, 2, 5);
    const matrix before(x);
    StartProgress(1010);
    refine(x, source, r, c.iters);
    EXPECT_EQ(CurrentProgressPercent(), c.steps / 10) << c.iters << " " << c.interval;
    // No iterations: no back-projection either.
    if (c.iters == 0) EXPECT_EQ(values(x), values(before));
  }
  matrix x;
  x.enlargeVia2x(source, 2, 5);
  hooks.breakAtTest(hooks.cancelTests() + 3);
  EXPECT_THROW(refine(x, source, Rm(), 10), bool);
}

TEST(RoussosMaragosRefine, KeepsTheReductionAndConstants) {
  const matrix source = smooth(40, 32);
  for (int a : {2, 3}) {
    Rm r;
    r.a = a;
    matrix initial, x;
    initial.enlargeVia2x(source, a, 5);
    x = initial;
    refine(x, source, r, 15);
    EXPECT_GT(maxAbsDifference(x, initial), 0.5) << a;
    EXPECT_LT(reductionError(x, source, a, r.b, 6), 0.3 * reductionError(initial, source, a, r.b, 6)) << a;
  }
  // A constant stays constant without sharpening; with it the interior grows by 1 + sharpen per
  // step (the term is then sharpen times the value) while the back-projections pull the
  // reduction back to the source.
  matrix flatSource(10, 8), flat(20, 16);
  flatSource.fill(80);
  flat.fill(80);
  Rm r;
  refine(flat, flatSource, r, 7);
  for (float v : values(flat)) ASSERT_NEAR(v, 80, 1e-3);
  r.sharpen = 0.002f;
  r.interval = 100;
  matrix grown(20, 16);
  grown.fill(80);
  refine(grown, flatSource, r, 7);
  EXPECT_GT(maxAbsDifference(grown, flat), 0.1);
  EXPECT_LT(reductionError(grown, flatSource, 2, r.b, 1), 0.5);
}

TEST(RoussosMaragosLayer, ColourOptionsAlphaAndScratchFiles) {
  viqtest::TempProgramFolder folder;
  struct Case {
    unsigned code;
    int shortcut;
    unsigned working;
    int refined;
  };
  for (Case c : {Case{kSpaceRgb | 7, 0, kSpaceRgb, 3}, Case{kSpaceRgb | 7, 1, kSpaceYcbcr, 1},
                 Case{kSpaceRgb | 7, 4, kSpaceRgbx, 3}, Case{kSpaceRgba | 15, 2, kSpaceYcbcr2, 1},
                 Case{kSpaceL1 | 15, 0, kSpaceL1, 3}}) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " shortcut " << c.shortcut);
    layer original = smoothLayer(14, 12, c.code);
    const bool alpha = c.code & kSpaceRgba;
    if (alpha) staircaseAlpha(original, 50, 11, 15);
    Rm r;
    r.shortcut = c.shortcut;
    r.a = 3;
    layer refined(original), plain(original);
    enlarge(refined, r);
    r.iters1 = r.iters2 = 0;
    enlarge(plain, r);
    EXPECT_EQ(refined.width, 42);
    EXPECT_EQ(refined.height, 36);
    EXPECT_EQ(refined.flags, c.code);
    EXPECT_EQ(refined.channels, original.channels);
    for (int k = 0; k < refined.channels; k++) EXPECT_EQ(refined.planes[k].mn, refined.count) << k;
    EXPECT_TRUE(matFiles(folder).empty());
    // Without iterations every plane is the plain enlargement in the working space.
    layer working(original);
    working.toColorSpace(c.working | 7);
    layer a(plain), b(refined);
    a.toColorSpace(c.working | 7);
    b.toColorSpace(c.working | 7);
    for (int k = 0; k < 3; k++) {
      matrix want;
      want.enlargeVia2x(working.planes[k], 3, 5);
      EXPECT_LT(maxAbsDifference(a.planes[k], want), 1e-2) << k;
      EXPECT_EQ(maxAbsDifference(a.planes[k], b.planes[k]) > 0.01, k < c.refined) << k;
    }
    // The alpha plane is refined like plane 0.
    if (alpha) EXPECT_GT(maxAbsDifference(plain.planes[3], refined.planes[3]), 0.01);
  }
  // A factor below 1 or an unknown code changes nothing.
  const layer original = smoothLayer(8, 6, kSpaceRgb | 7);
  for (int bad : {0, 1}) {
    layer L(original);
    Rm r;
    if (bad == 0) r.a = 0;
    if (bad == 1) r.c = -7;
    enlarge(L, r);
    EXPECT_EQ(layerDifference(L, original), 0);
  }
}

TEST(RoussosMaragosStrips, StripsAgreeWithTheWholeImage) {
  viqtest::TempProgramFolder folder;
  const int w = 16, h = 40;
  const bitmap24 source = bitmapOf(smoothLayer(w, h, kSpaceRgb | 7));
  Rm r;
  r.shortcut = 1;
  layer whole = layerOf(source, kSpaceRgb | 7);
  enlarge(whole, r);
  const bitmap24 reference = bitmapOf(whole);
  for (int strip : {10, 16, 64}) {
    bitmap24 out(2 * w, 2 * h);
    out.enlargeRoussosMaragosInStrips(source, r.a, r.b, r.c, r.iters1, r.iters2, r.sigma1, r.sigma2, r.step, r.e1,
                                      r.e2, 1, 1, r.interval, r.sharpen, r.shortcut, strip, kSpaceRgb | 7);
    // Three rows of context leave the seams within two levels of the whole image.
    EXPECT_LE(compareBitmaps(out, reference).largest, 2) << strip;
  }
  EXPECT_TRUE(matFiles(folder).empty());
}
