// Xin Li enlargement, regular path: placement and centring of repeated doublings, ramps and
// constants, the weights' sum under the normalization, the border band, routing, the selection
// mask, progress and Ctrl+Break, and the strip path.

#include <gtest/gtest.h>

#include "numeric/progress.h"
#include "resize/enlarge.h"
#include "tests/resize/enlarge_fixtures.h"

using namespace enlargetest;

namespace {

struct XinLi {
  float bias = 0.1f, taper = 0, normalization = 0, antialias = 1.5f;
  int window = 8, dominant = 0, doublings = 1;
  bool centre = true, zhao = false, halo = false;
};

layer& enlarge(layer& L, const XinLi& p) {
  return L.enlargeXinLi(p.bias, p.window, p.taper, p.normalization, p.dominant, p.doublings, p.centre, p.antialias,
                        p.zhao, p.halo);
}

}  // namespace

TEST(XinLiRegular, InputSamplesLandAtTheCentredPositions) {
  // Without centre input j lands at 2^d j; with it the doublings after the first land it at
  // 2j + 1 of their grid: 2j, 4j + 1, 8j + 3.
  const layer original = texturedLayer(13, 11, kSpaceRgb | 7);
  for (int d : {0, 1, 2, 3})
    for (bool centre : {false, true}) {
      SCOPED_TRACE(testing::Message() << "doublings " << d << " centre " << centre);
      XinLi p;
      p.window = 4;
      p.doublings = d;
      p.centre = centre;
      layer L(original);
      StartProgress(3.0f * 11 * ((1 << d) - 1));
      enlarge(L, p);
      // One step per input row and pass of every doubling.
      if (d > 0) EXPECT_GE(CurrentProgressPercent(), 100);
      const int f = 1 << d, offset = centre && d > 1 ? (1 << (d - 1)) - 1 : 0;
      ASSERT_EQ(L.width, 13 * f);
      ASSERT_EQ(L.height, 11 * f);
      for (int k = 0; k < 3; k++)
        for (int y = 0; y < 11; y++)
          for (int x = 0; x < 13; x++)
            ASSERT_EQ(L.planes[k].z[f * y + offset][f * x + offset], original.planes[k].z[y][x]) << x << "," << y;
    }
}

TEST(XinLiRegular, RampsStayRampsAndConstantsStayConstant) {
  // Along a ramp the prior's two-point mean fits every training sample exactly, so it is the
  // solution whatever the options. Only the new samples of the last row and column repeat their
  // known neighbour instead, and a later doubling's fits that see them leave the ramp too.
  const layer ramp = rampLayer(24, 20, kSpaceRgb | 7, 30, 2.5f, -1.5f);
  struct Case {
    float taper, normalization;
    int window;
    bool halo;
  };
  for (Case c : {Case{0, 0, 8, false}, Case{1.5f, 0, 6, false}, Case{0, 10000, 4, true}, Case{2, 300, 8, true}})
    for (int d : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "taper " << c.taper << " normalization " << c.normalization << " d " << d);
      XinLi p;
      p.taper = c.taper;
      p.normalization = c.normalization;
      p.window = c.window;
      p.halo = c.halo;
      p.doublings = d;
      p.centre = false;
      layer L(ramp);
      enlarge(L, p);
      const int f = 1 << d, border = d == 1 ? 2 : (c.window + 4) * f / 2;
      for (int k = 0; k < 3; k++)
        for (int y = 0; y < L.height - border; y++)
          for (int x = 0; x < L.width - border; x++)
            ASSERT_NEAR(L.planes[k].z[y][x], 30 + 10 * k + 2.5 * x / f - 1.5 * y / f, 2e-3) << x << "," << y;
      layer flat = constantLayer(16, 14, kSpaceYcbcr | 7, 90);
      enlarge(flat, p);
      for (int k = 0; k < 3; k++)
        for (float v : values(flat.planes[k])) ASSERT_NEAR(v, 90 + 30 * k, 1e-3);
    }
}

TEST(XinLiRegular, WeightsOfTheGuideServeEveryPlaneAndTheirSum) {
  // Plane 1 is plane 0 plus 100 and plane 0 guides: the difference of the results is 100 times
  // the sum of the weights, exactly 100 with the normalization "Infinity", pulled towards 100
  // by a finite one, and free without it.
  layer L = texturedLayer(20, 18, kSpaceRgb | 7);
  for (int i = 0; i < L.count; i++) L.planes[1].x[i] = L.planes[0].x[i] + 100;
  auto worstSum = [&](float normalization) {
    XinLi p;
    p.dominant = 1;
    p.normalization = normalization;
    p.bias = 0.01f;
    layer E(L);
    enlarge(E, p);
    double worst = 0;
    for (int i = 0; i < E.count; i++)
      worst = std::max(worst, std::fabs(E.planes[1].x[i] - E.planes[0].x[i] - 100.0));
    return worst;
  };
  const double free = worstSum(0), pulled = worstSum(100), exact = worstSum(10000);
  EXPECT_GT(free, 0.05);
  EXPECT_LT(pulled, free);
  EXPECT_LT(exact, 2e-4);
}

TEST(XinLiRegular, SmallImagesAreEnlargedByTheBorderMeans) {
  // An image at most 2P samples wide lies wholly in the border band: the diagonal mean along the
  // flatter diagonal, the edge midpoints the means of their known neighbours, the last row and
  // column repeated.
  layer tiny(1, 1, kSpaceRgb | 7);
  tiny.planes[0].fill(7);
  tiny.planes[1].fill(8);
  tiny.planes[2].fill(9);
  enlarge(tiny, XinLi());
  ASSERT_EQ(tiny.width, 2);
  for (int k = 0; k < 3; k++) EXPECT_EQ(values(tiny.planes[k]), std::vector<float>(4, 7.0f + k));
  layer small(6, 3, kSpaceRgb | 7);
  for (int k = 0; k < 3; k++) small.planes[k] = planeOf(6, 3, [](int x, int y) { return float(x * x + 3 * y); });
  XinLi p;
  enlarge(small, p);
  const matrix& P = small.planes[0];
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) EXPECT_EQ(P.z[2 * y][2 * x + 1], 0.5f * (P.z[2 * y][2 * x] + P.z[2 * y][2 * x + 2]));
  for (int x = 0; x < 6; x++) EXPECT_EQ(P.z[4][2 * x + 1 < 12 ? 2 * x : 0], P.z[4][2 * x]);
  for (int y = 0; y < 3; y++) EXPECT_EQ(P.z[2 * y][11], P.z[2 * y][10]);
  for (int x = 0; x < 12; x++) EXPECT_EQ(P.z[5][x], P.z[4][x]);
}

TEST(XinLiRegular, MaskRoutingAndCancel) {
  viqtest::TestHooks hooks;
  // The mask comes back enlarged by the same factor, not turned by the centring.
  layer L = texturedLayer(16, 12, kSpaceRgb | 7);
  L.clearMask();
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 5; x++) L.mask.set(x, y, true);
  XinLi p;
  p.doublings = 2;
  enlarge(L, p);
  ASSERT_TRUE(L.hasMask());
  EXPECT_EQ(L.mask.width, 64);
  EXPECT_EQ(L.mask.height, 48);
  EXPECT_TRUE(L.mask.get(2, 2));
  EXPECT_TRUE(L.mask.get(17, 13));
  EXPECT_FALSE(L.mask.get(60, 44));
  EXPECT_FALSE(L.mask.get(30, 30));
  // Routing: the Zhao variant refuses RGBA; RGBA otherwise goes plane by plane; a Zhao request
  // on other spaces is the Zhao variant.
  const layer rgba = texturedLayer(10, 9, kSpaceRgba | 15);
  layer refused(rgba);
  p.doublings = 1;
  p.zhao = true;
  enlarge(refused, p);
  ASSERT_EQ(hooks.messages.size(), 1u);
  EXPECT_EQ(hooks.messages[0], "Doesn't work with alpha channel! My bad.");
  EXPECT_EQ(layerDifference(refused, rgba), 0);
  layer byPlane(rgba), direct(rgba);
  p.zhao = false;
  enlarge(byPlane, p);
  direct.enlargeXinLiByPlane(p.bias, p.window, 1, p.centre);
  EXPECT_EQ(layerDifference(byPlane, direct), 0);
  const layer rgb = texturedLayer(24, 20, kSpaceRgb | 7);
  layer zhao(rgb), zhaoDirect(rgb);
  p.zhao = true;
  enlarge(zhao, p);
  zhaoDirect.enlargeXinLiZhao(p.bias, p.window, p.taper, p.normalization, p.dominant, 1, p.centre, p.antialias,
                              p.halo);
  EXPECT_EQ(layerDifference(zhao, zhaoDirect), 0);
  // Ctrl+Break throws out of the progress steps.
  layer cancelled(rgb);
  p.zhao = false;
  hooks.breakAtTest(hooks.cancelTests() + 4);
  EXPECT_THROW(enlarge(cancelled, p), bool);
}

TEST(XinLiRegular, WindowSizeOrBiasWithoutAPriorStillGivesValues) {
  // Window 0 has no training samples and no prior; bias 0 leaves flat windows singular: those
  // samples take the border means instead of a meaningless solve.
  for (XinLi p : {XinLi{0.1f, 0, 0, 1.5f, 0}, XinLi{0, 0, 0, 1.5f, 4}}) {
    layer L = texturedLayer(14, 12, kSpaceRgb | 7);
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 7; x++) L.planes[1].z[y][x] = 50;
    enlarge(L, p);
    for (int k = 0; k < 3; k++)
      for (float v : values(L.planes[k])) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(XinLiStrips, StripsAgreeWithTheWholeImage) {
  // With the page's window of 8 the margin of 8 rows gives the fits at a seam nearly what they
  // would see in the whole image (within two levels; the fits next to a seam still train on a
  // few samples that the strip's border band made); near the image's top and bottom the strips
  // read mirrored rows where the whole image has its border band, a few levels apart.
  const int w = 24, h = 40;
  const bitmap24 source = bitmapOf(smoothLayer(w, h, kSpaceRgb | 7));
  struct Case {
    bool zhao;
    unsigned code;
  };
  for (Case c : {Case{false, kSpaceRgb | 7}, Case{true, kSpaceYcbcr | 7}, Case{false, kSpaceRgba | 15}})
    for (int d : {1, 2}) {
      XinLi p;
      p.doublings = d;
      p.zhao = c.zhao;
      layer whole = layerOf(source, c.code);
      enlarge(whole, p);
      const bitmap24 reference = bitmapOf(whole);
      const int f = 1 << d;
      std::vector<bitmap24> outs;
      for (int strip : {16, 10, 64}) {
        SCOPED_TRACE(testing::Message() << "zhao " << c.zhao << " code " << c.code << " d " << d << " strip "
                                        << strip);
        bitmap24& out = outs.emplace_back(f * w, f * h);
        out.enlargeXinLiInStrips(source, p.bias, p.window, p.taper, p.normalization, p.dominant, d, p.centre,
                                 p.antialias, p.zhao, p.halo, c.code, strip);
        EXPECT_LE(compareBitmaps(out, outs[0]).largest, 2);
        const EdgeAndInner diff = compareAwayFromEdges(out, reference, 8 * f);
        EXPECT_LE(diff.inner, 2);
        EXPECT_LE(diff.edge, 6);
      }
    }
}
