/*
 * Drives layers through construction, reformatting, copying, clearing, colour conversion and
 * masked per-channel work, and arrays of layers through resizing. One unsigned word carries the
 * colour space and, in its low four bits, the enabled channels, so several cases change one part
 * and hold the other. Distinct plane values tell kept pixels from zeroed ones. Steps inside a test
 * continue from the state the previous step left, so their order matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/layer.h"

namespace {

std::vector<float> values(const matrix& a) { return std::vector<float>(a.x, a.x + a.mn); }

// A layer whose plane c holds 100*c + pixel index.
layer numbered(int w, int h, unsigned code) {
  layer a(w, h, code);
  // Stops at channels, so a three-channel layer's fourth plane is not filled. Pixel 5 of plane 1
  // gets 105, exact in a float.
  for (int c = 0; c < a.channels; c++)
    for (int i = 0; i < a.count; i++) a.planes[c].x[i] = 100.0f * c + i;
  return a;
}

// Equal pointers show that a view shares its plane's storage, so a view left stale by a
// reallocation fails here. An unused fourth plane needs an equally empty view.
void expectViewsMatchPlanes(const layer& a) {
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(a.views[i].x, a.planes[i].x) << i;
    EXPECT_EQ(a.views[i].mn, a.planes[i].mn) << i;
  }
}

TEST(Layer, EmptyLayer) {
  layer a;
  EXPECT_EQ(a.width, 0);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.channels, 3);
  EXPECT_EQ(a.flags, 23u);
  EXPECT_NE(a.fromRgb3, nullptr);
  EXPECT_EQ(a.fromRgb4, nullptr);
  EXPECT_FALSE(a.hasMask());
}

TEST(Layer, SizedRgbaLayerHasOpaqueAlpha) {
  layer a(4, 2, 8207);
  ASSERT_EQ(a.channels, 4);
  EXPECT_EQ(a.count, 8);
  EXPECT_EQ(a.toRgb3, nullptr);
  EXPECT_NE(a.toRgb4, nullptr);
  for (int c = 0; c < 3; c++) EXPECT_EQ(values(a.planes[c]), std::vector<float>(8, 0.0f));
  EXPECT_EQ(values(a.planes[3]), std::vector<float>(8, 255.0f));
  expectViewsMatchPlanes(a);
  EXPECT_EQ(a.views[2].m, 4);
  EXPECT_EQ(a.views[2].n, 2);
}

TEST(Layer, ReformatKeepsPlanesOnlyForSameSizeAndSpace) {
  layer a = numbered(10, 10, 23);
  a.clearMask();
  a.mask.set(3, 4, true);
  // 23 is 16 + 7 and 17 is 16 + 1: only the enable bits differ, so planes and mask survive.
  a.reformat(10, 10, 17);
  EXPECT_EQ(a.flags, 17u);
  EXPECT_EQ(a.planes[1].x[5], 105);
  EXPECT_TRUE(a.hasMask());
  EXPECT_TRUE(a.mask.get(3, 4));
  a.reformat(10, 10, 0x20007);
  EXPECT_EQ(a.flags, 0x20007u);
  EXPECT_EQ(a.planes[1].x[5], 0);
  EXPECT_FALSE(a.hasMask());
  a.reformat(3, 2, 23);
  EXPECT_EQ(a.count, 6);
  EXPECT_EQ(a.planes[0].mn, 6);
  EXPECT_EQ(a.planes[3].mn, 0);
  expectViewsMatchPlanes(a);
}

TEST(Layer, CopyAndAssignmentAndTheMask) {
  layer withMask = numbered(5, 4, 8207);
  withMask.clearMask();
  withMask.mask.set(1, 2, true);

  // Copy construction takes the pixels into storage of its own but leaves the mask behind, while
  // assignment below copies a mask the source has.
  layer copy(withMask);
  EXPECT_FALSE(copy.hasMask());
  EXPECT_EQ(copy.flags, 8207u);
  EXPECT_EQ(copy.channels, 4);
  for (int c = 0; c < 4; c++) EXPECT_EQ(values(copy.planes[c]), values(withMask.planes[c]));
  EXPECT_NE(copy.planes[0].x, withMask.planes[0].x);
  expectViewsMatchPlanes(copy);

  // Assigning a maskless layer of the same size and space keeps the target's mask.
  layer target = numbered(5, 4, 8207);
  target.clearMask();
  target.mask.set(4, 3, true);
  target = copy;
  EXPECT_TRUE(target.mask.get(4, 3));
  EXPECT_EQ(values(target.planes[3]), values(withMask.planes[3]));

  // A source mask is copied; a different size drops the old planes.
  layer small(2, 2, 23);
  small = withMask;
  EXPECT_EQ(small.count, 20);
  EXPECT_TRUE(small.mask.get(1, 2));
  EXPECT_FALSE(small.mask.get(4, 3));
  expectViewsMatchPlanes(small);
}

TEST(Layer, ClearZeroAndSyncViews) {
  layer a = numbered(3, 3, 0x20007);
  a.clearMask();
  // With true the flag word survives although planes and mask are gone; with false the layer
  // returns to the default 23 and three channels.
  a.clear(true);
  EXPECT_EQ(a.flags, 0x20007u);
  EXPECT_EQ(a.channels, 0);
  EXPECT_EQ(a.planes[0].mn, 0);
  EXPECT_EQ(a.views[0].x, nullptr);
  EXPECT_EQ(a.mask.words, 0);
  a.clear(false);
  EXPECT_EQ(a.flags, 23u);
  EXPECT_EQ(a.channels, 3);

  layer b = numbered(3, 2, 23);
  b.zero();
  EXPECT_EQ(values(b.planes[2]), std::vector<float>(6, 0.0f));
  // Resizing planes directly bypasses the layer's own size fields and views; syncViews takes them
  // from the planes again, here 4 * 5 = 20 pixels.
  for (int c = 0; c < 3; c++) b.planes[c].dim(4, 5);
  b.syncViews();
  EXPECT_EQ(b.width, 4);
  EXPECT_EQ(b.height, 5);
  EXPECT_EQ(b.count, 20);
  expectViewsMatchPlanes(b);
}

TEST(Layer, SetColorSpaceAndSingleChannel) {
  layer a;
  a.setColorSpace(0x80001);  // no such space
  EXPECT_EQ(a.channels, 0);
  EXPECT_EQ(a.fromRgb3, nullptr);
  EXPECT_EQ(a.toRgb4, nullptr);
  // The enable bits decide this, not the channel count: 2 has one bit set, 6 has two and 0 has
  // none, so only the first counts as single.
  a.setColorSpace(kSpaceL2 | 2);
  EXPECT_EQ(a.channels, 4);
  EXPECT_TRUE(a.isSingleChannel());
  a.setColorSpace(kSpaceL2 | 6);
  EXPECT_FALSE(a.isSingleChannel());
  a.setColorSpace(kSpaceL2);
  EXPECT_FALSE(a.isSingleChannel());
}

TEST(Layer, ConversionBetweenSpacesThroughRgb) {
  layer a(2, 1, 23);
  const float rgb[2][3] = {{255, 0, 0}, {10, 200, 30}};
  for (int i = 0; i < 2; i++)
    for (int c = 0; c < 3; c++) a.planes[c].x[i] = rgb[i][c];

  a.toColorSpace(kSpaceRgba | 15);
  EXPECT_EQ(a.channels, 4);
  EXPECT_EQ(values(a.planes[3]), std::vector<float>(2, 255.0f));
  EXPECT_EQ(a.planes[0].x[0], 255);
  expectViewsMatchPlanes(a);

  a.toColorSpace(kSpaceYcbcr2 | 7);  // drops alpha
  EXPECT_EQ(a.channels, 3);
  EXPECT_EQ(a.planes[3].mn, 0);
  EXPECT_EQ(a.views[3].x, nullptr);
  // Pure red has the mean 255 / 3 = 85; the other two values are differences from it, 0 - 85 = -85
  // and 255 - 85 = 170.
  EXPECT_NEAR(a.planes[0].x[0], 85, 1e-4);
  EXPECT_NEAR(a.planes[1].x[0], -85, 1e-4);
  EXPECT_NEAR(a.planes[2].x[0], 170, 1e-4);

  // Same space, other enable bits: nothing changes.
  a.toColorSpace(kSpaceYcbcr2 | 1);
  EXPECT_EQ(a.flags, kSpaceYcbcr2 | 7);
  EXPECT_NEAR(a.planes[0].x[0], 85, 1e-4);

  a.toColorSpace(kSpaceL1 | 15);
  // Pixel 1 is (10, 200, 30): the fourth plane holds the sum 240 and green becomes its share of
  // that, 200 / 240.
  EXPECT_NEAR(a.planes[3].x[1], 240, 1e-3);
  EXPECT_NEAR(a.planes[1].x[1], 200.0 / 240, 1e-5);

  a.toColorSpace(kSpaceHsv | 7);
  a.toColorSpace(kSpaceRgb | 7);
  for (int i = 0; i < 2; i++)
    for (int c = 0; c < 3; c++) EXPECT_NEAR(a.planes[c].x[i], rgb[i][c], 2e-3);
  EXPECT_NE(a.toRgb3, nullptr);
}

// The per-channel convention, which every channel-wise operation follows: which planes change
// and where, and what becomes of the caller's selection.
TEST(Layer, PerChannelConvention) {
  const int w = 4, h = 2;
  struct Case {
    const char* what;
    bool cond, layerMask, selection;
    unsigned enable;
    bool planeChanges[3];
    // 'b': inside selection and mask; 's': selection only; 'm': mask only; 'a': everywhere.
    char where;
  } cases[] = {
      {"cond, mask, selection: only enabled plane 1, inside both", true, true, true, 2, {false, true, false}, 'b'},
      {"cond, mask, no selection: the mask serves", true, true, false, 5, {true, false, true}, 'm'},
      {"cond, no mask: the selection as given", true, false, true, 1, {true, false, false}, 's'},
      {"cond, no mask, no selection: whole enabled planes", true, false, false, 4, {false, false, true}, 'a'},
      {"no cond: every plane inside the selection", false, true, true, 2, {true, true, true}, 's'},
      {"no cond, no selection: every plane everywhere", false, true, false, 1, {true, true, true}, 'a'},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // One enable bit per plane: 2 selects plane 1, 5 selects planes 0 and 2. Without cond these
    // bits and the layer's mask are both ignored.
    layer a(w, h, kSpaceRgb | k.enable);
    bitmask sel(w, h);
    sel.clearAll();
    for (int x : {0, 1, 2}) sel.set(x, 0, true);  // pixels 0, 1, 2
    if (k.layerMask) {
      a.clearMask();
      for (int x : {1, 2, 3}) a.mask.set(x, 0, true);  // pixels 1, 2, 3
      a.mask.set(0, 1, true);                          // pixel 4
    }
    // A null s means no restriction. Otherwise the running index is turned back into column and
    // row: with width 4, index 4 is (0, 1).
    a.forEachChannel(k.selection ? &sel : nullptr, k.cond, [](matrix& plane, int, const bitmask* s) {
      for (int i = 0; i < plane.mn; i++)
        if (!s || s->get(i % s->width, i / s->width)) plane.x[i] = 1;
    });
    const std::vector<int> inside = k.where == 'b'   ? std::vector<int>{1, 2}
                                    : k.where == 's' ? std::vector<int>{0, 1, 2}
                                    : k.where == 'm' ? std::vector<int>{1, 2, 3, 4}
                                                     : std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7};
    for (int c = 0; c < 3; c++) {
      std::vector<float> expected(w * h, 0.0f);
      if (k.planeChanges[c])
        for (int i : inside) expected[i] = 1;
      EXPECT_EQ(values(a.planes[c]), expected) << "plane " << c;
    }
    if (k.selection) {
      // Combining with the mask narrows the caller's own selection in place: pixel 0, outside the
      // mask, is lost from it, so after such a call the selection can't be reused as it was. Pixel
      // 1 lies in both and stays.
      bool anded = k.cond && k.layerMask;
      EXPECT_EQ(sel.get(0, 0), !anded);
      EXPECT_TRUE(sel.get(1, 0));
      EXPECT_FALSE(sel.get(3, 0));
    }
  }
}

TEST(LayerArray, ResizeKeepsLayersOnlyAtTheSameCount) {
  layerarray arr;
  arr.resize(3);
  ASSERT_EQ(arr.count, 3);
  arr.items[1].reformat(2, 2, 23);
  arr.items[1].planes[0].x[3] = 7;
  arr.resize(3);
  EXPECT_EQ(arr.items[1].planes[0].x[3], 7);
  // A changed count, even a smaller one, gives fresh layers: item 1 would still fit, yet it comes
  // back empty.
  arr.resize(2);
  EXPECT_EQ(arr.count, 2);
  EXPECT_EQ(arr.items[1].count, 0);
  arr.resize(0);
  EXPECT_EQ(arr.count, 0);
  EXPECT_EQ(arr.items, nullptr);
}

}  // namespace
