// Pseudo Inverse enlargement: the upsampling matrix, the filter and its trimming, the Gaussian
// table, the property that reducing the enlargement gives back the source, Super Rez, the
// colour options, scratch files, progress, the reduction companion and the strip path.

#include <gtest/gtest.h>

#include "numeric/linalg.h"
#include "numeric/progress.h"
#include "resize/enlarge.h"
#include "tests/resize/enlarge_fixtures.h"

using namespace enlargetest;

namespace {

// The interior of a plane: `border` samples less on every side.
double interiorDifference(const matrix& a, const matrix& b, int border) {
  double d = 0;
  for (int y = border; y < a.n - border; y++)
    for (int x = border; x < a.m - border; x++) d = std::max(d, std::fabs(double(a.z[y][x]) - b.z[y][x]));
  return d;
}

matrix reduceBy(const matrix& X, int a, int code, float radius = 0, float amount = 0) {
  matrix kernel, out(X.m / a, X.n / a);
  kernel.makeShrinkKernel(a, code, radius, amount);
  return out.downsampleWithKernel(X, kernel);
}

}  // namespace

TEST(PseudoInverseFilter, UpsamplingMatrixPlacesTheKernelInEveryColumn) {
  // a = 2 and a 3-tap kernel: column i holds it from row 2i + (2 - 3)/2 = 2i, cut at the end.
  matrix kernel = planeOf(3, 1, [](int x, int) { return 1.0f + x; });
  matrix U;
  U.upsamplingMatrix(kernel, 2, 3);
  ASSERT_EQ(U.m, 3);
  ASSERT_EQ(U.n, 6);
  const float want[6][3] = {{1, 0, 0}, {2, 0, 0}, {3, 1, 0}, {0, 2, 0}, {0, 3, 1}, {0, 0, 2}};
  for (int r = 0; r < 6; r++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(U.z[r][c], want[r][c]) << r << "," << c;
  // a = 3 and a 7-tap kernel: column i from row 3i - 2, the rows before 0 dropped.
  kernel = planeOf(7, 1, [](int x, int) { return 1.0f + x; });
  U.upsamplingMatrix(kernel, 3, 2);
  EXPECT_EQ(U.z[0][0], 3);
  EXPECT_EQ(U.z[4][0], 7);
  EXPECT_EQ(U.z[1][1], 1);
  EXPECT_EQ(U.z[5][1], 5);
}

TEST(PseudoInverseFilter, BoxPairIsTheSingleTapAndOtherPairsInvertTheirChain) {
  matrix box;
  box.pseudoInverseFilter(3, 0, 0, 0, 0);
  ASSERT_EQ(box.mn, 1);
  EXPECT_FLOAT_EQ(box.x[0], 1);
  struct Case {
    int a, b, c;
    float radius, amount;
  };
  for (Case k : {Case{2, 1, 3, 0, 0}, Case{3, -1, 1, 0, 0}, Case{2, 3, 0, 0, 0}, Case{2, 1, -1, 1, 1},
                 Case{4, -21, 2, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "a " << k.a << " b " << k.b << " c " << k.c);
    matrix g;
    g.pseudoInverseFilter(k.a, k.b, k.c, k.radius, k.amount);
    ASSERT_EQ(g.mn % 2, 1);
    ASSERT_LE(g.mn, 99);
    EXPECT_NEAR(g.sum(), 1, 1e-5);
    // The trimmed ends are the first taps whose mirrored pair is significant.
    EXPECT_GT(std::fabs(g.x[0]) + std::fabs(g.x[g.mn - 1]), 0.00002 * 0.9);
    // Enlarging the filter by c and reducing it by b gives back a coarse impulse: the chain on
    // coarse samples is a R'Q (the kernels sum to 1, so interpolation weighs a Q).
    matrix reduction, enlargement, R, Q;
    reduction.makeShrinkKernel(k.a, k.b, k.radius, k.amount);
    enlargement.makeShrinkKernel(k.a, k.c, 0, 0);
    R.upsamplingMatrix(reduction, k.a, 61);
    Q.upsamplingMatrix(enlargement, k.a, 61);
    matrix chain(61, 61);
    chain.transposeProduct(Q, R);
    matrix padded(61, 1);
    padded.zero();
    for (int i = 0; i < g.mn; i++) padded.x[30 - g.mn / 2 + i] = g.x[i];
    for (int r = 0; r < 61; r++) {
      double s = 0;
      for (int i = 0; i < 61; i++) s += k.a * chain.z[r][i] * padded.x[i];
      ASSERT_NEAR(s, r == 30 ? 1 : 0, 5e-3) << r;
    }
  }
}

TEST(PseudoInverseFilter, GaussianTableTapsAndCentres) {
  struct Case {
    float width;
    int nIn, nOut, columns;
  };
  for (Case c : {Case{0.5f, 10, 20, 6}, Case{0.5f, 20, 10, 8}, Case{0.1f, 7, 21, 3}, Case{0.35f, 9, 27, 5}}) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.nIn << " -> " << c.nOut);
    matrix t;
    t.gaussianWeightsForSize(c.width, c.nIn, c.nOut, 0, true);
    ASSERT_EQ(t.n, c.nOut);
    ASSERT_EQ(t.m, c.columns);
    // Rows sum to 1, and the outputs lie symmetrically about the middle of the input (the
    // centroid of a narrow Gaussian sampled at whole samples is not its peak, but mirrored
    // outputs have mirrored centroids).
    std::vector<double> centroid;
    for (int o = 0; o < c.nOut; o++) {
      double sum = 0, centre = 0;
      for (int j = 0; j < t.m; j++) {
        sum += t.z[o][j];
        centre += t.z[o][j] * (t.ip[o] + j);
      }
      EXPECT_NEAR(sum, 1, 1e-5);
      centroid.push_back(centre);
    }
    for (int o = 0; o < c.nOut; o++) EXPECT_NEAR(centroid[o] + centroid[c.nOut - 1 - o], c.nIn - 1, 1e-4) << o;
  }
}

TEST(PseudoInverseEnlarge, ReducingTheResultGivesBackTheSource) {
  const matrix source = smooth(48, 40);
  struct Case {
    int a, b, c;
  };
  for (Case k : {Case{2, 1, 3}, Case{3, -1, 1}, Case{2, 0, 0}, Case{4, 3, -2}, Case{2, 1, -12}}) {
    SCOPED_TRACE(testing::Message() << "a " << k.a << " b " << k.b << " c " << k.c);
    matrix cache, X;
    X.pseudoInverseEnlarge(source, k.a, k.b, k.c, cache, false, 0, 0, false);
    ASSERT_EQ(X.m, 48 * k.a);
    ASSERT_EQ(X.n, 40 * k.a);
    EXPECT_LT(interiorDifference(reduceBy(X, k.a, k.b), source, 8), 0.05);
    // Without the pre-filter only the box pair is its own inverse.
    matrix plain;
    plain.pseudoInverseEnlarge(source, k.a, k.b, k.c, cache, false, 0, 0, true);
    if (k.b != 0) EXPECT_GT(interiorDifference(reduceBy(plain, k.a, k.b), source, 8), 0.2);
    // Subtracting the interpolation from the result leaves the interpolation of the difference.
    matrix back(X);
    back.pseudoInverseEnlarge(source, k.a, k.b, k.c, cache, true, 0, 0, false);
    EXPECT_LT(interiorDifference(back, matrix(X).scale(0), 0), 1e-3);
  }
  // Box reduction and box enlargement: pixel replication.
  matrix cache, X;
  X.pseudoInverseEnlarge(source, 3, 0, 0, cache, false, 0, 0, false);
  for (int y = 0; y < X.n; y++)
    for (int x = 0; x < X.m; x++) ASSERT_FLOAT_EQ(X.z[y][x], source.z[y / 3][x / 3]);
}

TEST(PseudoInverseEnlarge, AFilterAsLongAsTheSmallerSideIsNotApplied) {
  matrix cache;
  cache.pseudoInverseFilter(2, 1, 3, 0, 0);
  const int L = cache.mn;
  const matrix wide = smooth(3 * L, L), narrow = smooth(3 * L, L + 1);
  for (const matrix* p : {&wide, &narrow}) {
    matrix filtered(*p);
    filtered.prefilterPseudoInverse(2, 1, 3, cache, 0, 0);
    EXPECT_EQ(values(filtered) == values(*p), p == &wide) << p->n;
  }
}

TEST(SuperRez, BackProjectionDiffusionAndCurvatureSmoothing) {
  viqtest::TestHooks hooks;
  const matrix source = smooth(30, 26);
  matrix cache, start;
  start.pseudoInverseEnlarge(source, 2, 1, 3, cache, false, 0, 0, false);
  // Disturb the enlargement: the back-projection of every pass pulls its reduction back.
  matrix disturbed(start);
  for (int i = 0; i < disturbed.mn; i++) disturbed.x[i] += (i * 7919 % 13) - 6.0f;
  auto error = [&](const matrix& X) { return interiorDifference(reduceBy(X, 2, 1), source, 6); };
  struct Case {
    float p1, jaggy;
    int mode;
  };
  std::vector<matrix> results;
  for (Case c : {Case{0, 0, 2}, Case{0.3f, 0, 0}, Case{0.2f, 0, 2}, Case{0, 0.3f, 1}}) {
    SCOPED_TRACE(testing::Message() << "p1 " << c.p1 << " jaggy " << c.jaggy << " mode " << c.mode);
    matrix X(disturbed);
    StartProgress(100);
    X.superRezIterate(source, cache, 2, 1, 3, c.p1, 15, c.jaggy, 3, c.mode, 0, 0);
    // One step per pass and three for each back-projection.
    EXPECT_EQ(CurrentProgressPercent(), static_cast<int>(12 * 1.01f));
    EXPECT_LT(error(X), 0.1 * error(disturbed));
    results.push_back(X);
  }
  // "Off" with p1 set diffuses nothing: the same as p1 = 0; the others change the plane.
  EXPECT_EQ(values(results[0]), values(results[1]));
  EXPECT_GT(maxAbsDifference(results[0], results[2]), 0.1);
  EXPECT_GT(maxAbsDifference(results[0], results[3]), 0.1);
  // No iterations: nothing at all.
  matrix untouched(disturbed);
  untouched.superRezIterate(source, cache, 2, 1, 3, 0.3f, 15, 0.3f, 0, 2, 0, 0);
  EXPECT_EQ(values(untouched), values(disturbed));
  // A constant plane stays constant under both smoothers.
  matrix flat(12, 10), flatSource(6, 5);
  flat.fill(70);
  flatSource.fill(70);
  matrix flatCache;
  for (int mode = 1; mode <= 4; mode++) {
    flat.superRezIterate(flatSource, flatCache, 2, 1, 3, 0.3f, 10, 0.4f, 2, mode, 0, 0);
    for (float v : values(flat)) ASSERT_NEAR(v, 70, 1e-3);
  }
}

TEST(PseudoInverseLayer, ColourOptionsAlphaScratchFilesAndRefusals) {
  viqtest::TempProgramFolder folder;
  viqtest::TestHooks hooks;
  superrez sr{4, 0.2f, 15, 0.2f, 2};
  superrez none{0, 0.2f, 15, 0.2f, 2};
  struct Case {
    unsigned code;
    int shortcut;
    unsigned working;
    int refined;  // planes 0 .. refined-1 get Super Rez in the working space
  };
  for (Case c : {Case{kSpaceRgb | 7, 0, kSpaceRgb, 1}, Case{kSpaceRgb | 7, 1, kSpaceYcbcr, 3},
                 Case{kSpaceHsv | 7, 3, kSpaceYcbcrx, 3}, Case{kSpaceRgb | 7, 4, kSpaceRgbx, 1},
                 Case{kSpaceRgba | 15, 0, kSpaceRgb, 1}}) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " shortcut " << c.shortcut);
    layer original = smoothLayer(16, 14, c.code);
    const bool alpha = c.code & kSpaceRgba;
    if (alpha) staircaseAlpha(original, 40, 9, 20);
    layer plain(original), refined(original);
    plain.enlargePseudoInverse(2, 1, 3, c.shortcut, 0, 0, none);
    StartProgress(1000);
    refined.enlargePseudoInverse(2, 1, 3, c.shortcut, 0, 0, sr);
    // Three steps per plane for the enlargement, four per Super Rez pass of each refined plane.
    const int steps = 3 * 3 + 4 * 4 * c.refined + (alpha ? 3 + 16 : 0);
    EXPECT_EQ(CurrentProgressPercent(), static_cast<int>(steps * 0.101f));
    EXPECT_EQ(refined.width, 32);
    EXPECT_EQ(refined.height, 28);
    EXPECT_EQ(refined.flags, c.code);
    EXPECT_EQ(refined.channels, alpha ? 4 : 3);
    EXPECT_TRUE(matFiles(folder).empty());
    layer a(plain), b(refined);
    a.toColorSpace(c.working | 7);
    b.toColorSpace(c.working | 7);
    for (int k = 0; k < 3; k++) EXPECT_EQ(maxAbsDifference(a.planes[k], b.planes[k]) > 0.01, k < c.refined) << k;
    if (alpha) {
      matrix cache, want;
      want.pseudoInverseEnlarge(original.planes[3], 2, 1, 3, cache, false, 0, 0, false);
      want.superRezIterate(original.planes[3], cache, 2, 1, 3, sr.p1, sr.p2, sr.jaggy, sr.iters, sr.mode, 0, 0);
      EXPECT_EQ(values(refined.planes[3]), values(want));
    }
  }
  // A factor below 1 or a code naming no kernel changes nothing.
  const layer original = smoothLayer(8, 6, kSpaceRgb | 7);
  struct Bad {
    int a, b, c;
  };
  for (Bad bad : {Bad{0, 1, 3}, Bad{2, 7 + 60, 3}, Bad{2, 1, -6}, Bad{2, -23, 1}, Bad{2, 1, -10}}) {
    layer L(original);
    L.enlargePseudoInverse(bad.a, bad.b, bad.c, 0, 0, 0, sr);
    EXPECT_EQ(layerDifference(L, original), 0) << bad.a << " " << bad.b << " " << bad.c;
  }
  EXPECT_TRUE(matFiles(folder).empty());
  // Ctrl+Break throws the cancel value out of the progress steps.
  hooks.breakAtTest(hooks.cancelTests() + 3);
  layer cancelled(original);
  EXPECT_THROW(cancelled.enlargePseudoInverse(2, 1, 3, 0, 0, 0, sr), bool);
}

TEST(ShrinkByKernel, ReducesEveryPlaneOrRefusesAnIndivisibleSize) {
  viqtest::TestHooks hooks;
  layer L = smoothLayer(12, 8, kSpaceRgba | 15);
  const layer original(L);
  L.shrinkByKernel(2, -1, 0.5f, 1);
  ASSERT_EQ(L.width, 6);
  ASSERT_EQ(L.height, 4);
  for (int k = 0; k < 4; k++) EXPECT_EQ(values(L.planes[k]), values(reduceBy(original.planes[k], 2, -1, 0.5f, 1)));
  EXPECT_TRUE(hooks.messages.empty());
  layer odd = smoothLayer(101, 100, kSpaceRgb | 7);
  const layer oddOriginal(odd);
  odd.shrinkByKernel(2, 1, 0, 0);
  EXPECT_EQ(layerDifference(odd, oddOriginal), 0);
  ASSERT_EQ(hooks.messages.size(), 1u);
  EXPECT_EQ(hooks.messages[0], "The dimensions of the test image must be exactly divisible by the scale factor");
}

TEST(PseudoInverseStrips, StripsJoinExactlyAndMatchTheWholeImageAwayFromItsEdges) {
  // 20 rows of context hold what the pre-filter and a few Super Rez passes reach: any strip
  // height gives the same bytes, and so does the whole image except near its top and bottom,
  // where Super Rez leaves the image's outer rows as they are and the strips do not.
  viqtest::TempProgramFolder folder;
  const int w = 18, h = 60;
  const bitmap24 source = bitmapOf(smoothLayer(w, h, kSpaceRgb | 7));
  for (int iters : {0, 3}) {
    const superrez sr{iters, 0.2f, 15, 0.1f, 2};
    layer whole = layerOf(source, kSpaceRgb | 7);
    whole.enlargePseudoInverse(2, 1, 3, 1, 0, 0, sr);
    const bitmap24 reference = bitmapOf(whole);
    std::vector<bitmap24> outs;
    for (int strip : {20, 16, 64}) {
      SCOPED_TRACE(testing::Message() << "iters " << iters << " strip " << strip);
      bitmap24& out = outs.emplace_back(2 * w, 2 * h);
      out.pseudoInverseInStrips(source, 2, 1, 3, 1, 0, 0, sr, strip, kSpaceRgb | 7);
      EXPECT_EQ(compareBitmaps(out, outs[0]).largest, 0);
      const EdgeAndInner d = compareAwayFromEdges(out, reference, 2 * 8);
      EXPECT_EQ(d.inner, 0);
      EXPECT_LE(d.edge, iters ? 8 : 0);
    }
  }
  EXPECT_TRUE(matFiles(folder).empty());
}
