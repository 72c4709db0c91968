// Data-dependent Lanczos enlargement: placement of the source samples and centring, ramps and
// constants, scratch files, progress and Ctrl+Break, and the strip path.

#include <gtest/gtest.h>

#include "numeric/progress.h"
#include "resize/enlarge.h"
#include "tests/resize/enlarge_fixtures.h"

using namespace enlargetest;

namespace {

struct Ddl {
  int k = 1, order = 3, mode = 0;
  float sigma1 = 1.0f, sigma2 = 0.7f;
  bool center = false, halo = true;
};

layer& enlarge(layer& L, const Ddl& d, bool scratch = false) {
  return L.enlargeDdl(d.k, d.order, d.sigma1, d.sigma2, d.center, d.halo, scratch, d.mode, false);
}

}  // namespace

TEST(DdlEnlarge, SourceSamplesSitWhereTheDoublingsAndTheCentringPutThem) {
  // Source sample i lands at 2^k i + (2^k - 1)/2 - 1/2, and half a sample further with center.
  // Every direction interpolates a ramp exactly, so the interior of the result is the ramp of
  // that placement, whatever the order and the mode; a constant stays constant everywhere.
  const layer ramp = rampLayer(24, 20, kSpaceRgb | 7, 20, 3, -2);
  for (int k : {1, 2, 3})
    for (bool center : {false, true})
      for (int order : {1, 2, 5})
        for (int mode : {-1, 0, 1, 2}) {
          SCOPED_TRACE(testing::Message() << "k " << k << " center " << center << " order " << order << " mode "
                                          << mode);
          Ddl d;
          d.k = k;
          d.center = center;
          d.order = order;
          d.mode = mode;
          layer L(ramp);
          enlarge(L, d);
          const int f = 1 << k;
          ASSERT_EQ(L.width, 24 * f);
          ASSERT_EQ(L.height, 20 * f);
          ASSERT_EQ(L.views[2].mn, L.count);
          const double at0 = (f - 1) / 2.0 - 0.5 + (center ? 0.5 : 0);
          // The taps reach order + 1 samples of each grid; nearer the borders mirroring bends the ramp.
          const int border = (order + 2) * f;
          for (int c = 0; c < 3; c++)
            for (int y = border; y < L.height - border; y++)
              for (int x = border; x < L.width - border; x++)
                ASSERT_NEAR(L.planes[c].z[y][x], 20 + 10 * c + 3 * (x - at0) / f - 2 * (y - at0) / f, 2e-3)
                    << x << "," << y;
          layer flat = constantLayer(9, 7, kSpaceRgb | 7, 50);
          enlarge(flat, d);
          for (int c = 0; c < 3; c++)
            for (float v : values(flat.planes[c])) ASSERT_NEAR(v, 50 + 30 * c, 1e-3);
        }
}

TEST(DdlEnlarge, OneDoublingKeepsTheSourceAndZeroDoublingsOnlyCentre) {
  const layer original = smoothLayer(11, 9, kSpaceYcbcr | 7);
  Ddl d;
  d.order = 5;
  layer plain(original);
  enlarge(plain, d);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < 9; y++)
      for (int x = 0; x < 11; x++) ASSERT_EQ(plain.planes[c].z[2 * y][2 * x], original.planes[c].z[y][x]);
  // With center the same result moved half a sample towards higher indices.
  d.center = true;
  layer centred(original);
  enlarge(centred, d);
  for (int c = 0; c < 3; c++) {
    matrix shifted(plain.planes[c]);
    shifted.shiftHalfSample(1, 1);
    EXPECT_EQ(values(centred.planes[c]), values(shifted));
  }
  // k = 0: no doubling and no turn; only the optional shift.
  d.k = 0;
  layer same(original), shiftedOnly(original);
  d.center = false;
  enlarge(same, d);
  d.center = true;
  enlarge(shiftedOnly, d);
  EXPECT_EQ(layerDifference(same, original), 0);
  matrix want(original.planes[1]);
  want.shiftHalfSample(1, 1);
  EXPECT_EQ(values(shiftedOnly.planes[1]), values(want));
}

TEST(DdlEnlarge, ScratchFilesAlphaPlaneAndProgress) {
  viqtest::TempProgramFolder folder;
  viqtest::TestHooks hooks;
  for (unsigned code : {kSpaceRgb | 7, kSpaceRgba | 15}) {
    layer original = smoothLayer(10, 8, code);
    if (code & kSpaceRgba) staircaseAlpha(original, 0, 7, 30);
    original.clearMask();
    original.mask.set(1, 1, true);
    Ddl d;
    d.k = 2;
    d.center = true;
    layer memory, disk(original);
    memory = original;
    enlarge(memory, d, false);
    // The run counts two steps per row of cells and doubling for every plane, and ends at 101.
    EXPECT_EQ(CurrentProgressPercent(), 101);
    enlarge(disk, d, true);
    EXPECT_EQ(CurrentProgressPercent(), 101);
    EXPECT_EQ(layerDifference(memory, disk), 0);
    EXPECT_EQ(memory.channels, original.channels);
    EXPECT_EQ(memory.flags, code);
    EXPECT_TRUE(matFiles(folder).empty());
    // The mask is enlarged with the planes: centred, pixel (1, 1) becomes the block 4..7.
    EXPECT_EQ(memory.mask.width, 40);
    EXPECT_EQ(memory.mask.height, 32);
    EXPECT_TRUE(memory.mask.get(5, 6));
    EXPECT_FALSE(memory.mask.get(1, 1));
    EXPECT_FALSE(memory.mask.get(9, 5));
    // The alpha plane is enlarged like the others.
    if (code & kSpaceRgba) {
      matrix alpha(original.planes[3]);
      alpha.enlargeDdl(2, 3, 1.0f, 0.7f, true, true, 0);
      EXPECT_EQ(values(memory.planes[3]), values(alpha));
    }
  }
  // Ctrl+Break in the core throws the cancel value out of the layer method.
  layer L = smoothLayer(10, 8, kSpaceRgb | 7);
  hooks.breakAtTest(hooks.cancelTests() + 5);
  EXPECT_THROW(enlarge(L, Ddl()), bool);
}

TEST(DdlEnlarge, StripsJoinExactlyAndMatchTheWholeImageAwayFromItsEdges) {
  // The margin of 2 x order rows holds all the context a strip's inner rows need: any strip
  // height gives the same bytes, and so does the whole image except within four source rows
  // of its top and bottom, where the strips read mirrored rows instead of the core's own borders.
  const int w = 20, h = 36;
  const bitmap24 source = bitmapOf(smoothLayer(w, h, kSpaceRgb | 7));
  for (unsigned code : {kSpaceRgb | 7, kSpaceYcbcr | 7})
    for (int k : {1, 2}) {
      Ddl d;
      d.k = k;
      d.order = 2;
      d.center = true;
      const int f = 1 << k;
      layer whole = layerOf(source, code);
      enlarge(whole, d);
      const bitmap24 reference = bitmapOf(whole);
      std::vector<bitmap24> outs;
      for (int strip : {12, 7, 64}) {
        SCOPED_TRACE(testing::Message() << "code " << code << " k " << k << " strip " << strip);
        bitmap24& out = outs.emplace_back(f * w, f * h);
        out.enlargeDdlInStrips(source, k, d.order, d.sigma1, d.sigma2, d.center, d.halo, d.mode, strip, code);
        // The driver's own run covers every strip with its margins.
        EXPECT_GE(CurrentProgressPercent(), 100);
        EXPECT_LE(CurrentProgressPercent(), 101);
        EXPECT_EQ(compareBitmaps(out, outs[0]).largest, 0);
        const EdgeAndInner d = compareAwayFromEdges(out, reference, 4 * f);
        EXPECT_EQ(d.inner, 0);
        EXPECT_LE(d.edge, 3);
      }
    }
}
