#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "image/layer.h"
#include "numeric/containers.h"
#include "numeric/resample_kernels.h"
#include "numeric/warp.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::TestHooks;

constexpr unsigned kRgb = kSpaceRgb | 7;
constexpr unsigned kYcbcr = kSpaceYcbcr | 7;
constexpr unsigned kHsv = kSpaceHsv | 7;
constexpr unsigned kRgba = kSpaceRgba | 15;

std::vector<float> values(const matrix& a) { return std::vector<float>(a.x, a.x + a.mn); }

// A layer whose plane c holds f(c, i) at pixel i.
layer makeLayer(int w, int h, unsigned code, const std::function<float(int, int)>& f) {
  layer a(w, h, code);
  for (int c = 0; c < a.channels; c++)
    for (int i = 0; i < a.count; i++) a.planes[c].x[i] = f(c, i);
  return a;
}

// A one-pixel layer of the given channel values.
layer pixel(unsigned code, const color4& v) {
  float c[4] = {v.x, v.y, v.z, v.w};
  return makeLayer(1, 1, code, [&](int ch, int) { return c[ch]; });
}

color4 pixelOf(const layer& a, int i = 0) {
  color4 c;
  float* out[4] = {&c.x, &c.y, &c.z, &c.w};
  for (int ch = 0; ch < a.channels; ch++) *out[ch] = a.planes[ch].x[i];
  return c;
}

bitmask maskOf(int w, int h, std::initializer_list<int> indices) {
  bitmask b(w, h);
  b.clearAll();
  for (int i : indices) b.setAt(i, true);
  return b;
}

std::vector<int> setBits(const bitmask& b) {
  std::vector<int> out;
  for (int i = 0; i < b.count; i++)
    if (b.get(i % b.width, i / b.width)) out.push_back(i);
  return out;
}

void expectColor(const color4& got, const color4& want, const std::string& name) {
  EXPECT_NEAR(got.x, want.x, 1e-4) << name;
  EXPECT_NEAR(got.y, want.y, 1e-4) << name;
  EXPECT_NEAR(got.z, want.z, 1e-4) << name;
  EXPECT_NEAR(got.w, want.w, 1e-4) << name;
}

// ---- Values of the point operations and the operations with another layer ------------------------

TEST(LayerOps, PointAndLayerOperationValues) {
  const layer other = pixel(kRgb, {100, 10, -4, 0});
  struct Case {
    std::string name;
    unsigned code;
    color4 start;
    std::function<void(layer&)> op;
    color4 expected;
  };
  const std::vector<Case> cases = {
      {"addConstant on YCbCr", kYcbcr, {10, 0, 0, 0}, [](layer& a) { a.addConstant(0.1f, nullptr, false); },
       {35.5f, 25.5f, 25.5f, 0}},
      {"addConstant on HSV", kHsv, {0, 0, 0, 0}, [](layer& a) { a.addConstant(0.1f, nullptr, false); },
       {36, 0.1f, 25.5f, 0}},
      {"addConstant on RGBA", kRgba, {0, 0, 0, 0}, [](layer& a) { a.addConstant(0.1f, nullptr, false); },
       {25.5f, 25.5f, 25.5f, 25.5f}},
      {"negative on RGB", kRgb, {0, 100, 255, 0}, [](layer& a) { a.negative(nullptr, false); }, {255, 155, 0, 0}},
      {"negative on YCbCr", kYcbcr, {0, 0, 127.5f, 0}, [](layer& a) { a.negative(nullptr, false); },
       {255, 127.5f, 0, 0}},
      {"gamma on RGB", kRgb, {127.5f, 0, 255, 0}, [](layer& a) { a.gamma(2, nullptr, false); }, {63.75f, 0, 255, 0}},
      {"gamma on YCbCr", kYcbcr, {127.5f, -63.75f, 63.75f, 0}, [](layer& a) { a.gamma(2, nullptr, false); },
       {63.75f, -31.875f, 31.875f, 0}},
      {"fill", kRgb, {1, 2, 3, 0}, [](layer& a) { a.fill(7, nullptr, false); }, {7, 7, 7, 0}},
      {"scale", kRgb, {1, 2, 3, 0}, [](layer& a) { a.scale(2, nullptr, false); }, {2, 4, 6, 0}},
      {"scaleAll on RGBA", kRgba, {1, 2, 3, 4}, [](layer& a) { a.scaleAll(3); }, {3, 6, 9, 12}},
      {"clipNegative", kRgb, {-1, 2, -3, 0}, [](layer& a) { a.clipNegative(false); }, {0, 2, 0, 0}},
      {"setColor", kRgb, {1, 2, 3, 0}, [](layer& a) { a.setColor({9, 8, 7, 6}, nullptr, false, false); },
       {9, 8, 7, 0}},
      {"addColor", kRgb, {1, 1, 1, 0}, [](layer& a) { a.addColor(0.5f, {2, 4, 6, 0}, nullptr, false); },
       {2, 3, 4, 0}},
      {"interpolateColor", kRgb, {20, 40, 0, 0},
       [](layer& a) { a.interpolateColor(0.25f, {100, 0, 0, 0}, nullptr, false); }, {40, 30, 0, 0}},
      {"copyChannels", kRgb, {1, 2, 3, 0}, [&](layer& a) { a.copyChannels(other, nullptr, false); },
       {100, 10, -4, 0}},
      {"addLayer", kRgb, {1, 2, 3, 0}, [&](layer& a) { a.addLayer(other, nullptr, false); }, {101, 12, -1, 0}},
      {"subtractLayer", kRgb, {1, 2, 3, 0}, [&](layer& a) { a.subtractLayer(other, nullptr, false); },
       {-99, -8, 7, 0}},
      {"addScaled", kRgb, {1, 2, 3, 0}, [&](layer& a) { a.addScaled(0.5f, other, nullptr, false); },
       {51, 7, 1, 0}},
      {"minWith", kRgb, {1, 20, 3, 0}, [&](layer& a) { a.minWith(other, nullptr, false); }, {1, 10, -4, 0}},
      {"maxWith", kRgb, {1, 20, 3, 0}, [&](layer& a) { a.maxWith(other, nullptr, false); }, {100, 20, 3, 0}},
      {"add", kRgb, {1, 2, 3, 0}, [&](layer& a) { a.add(other); }, {101, 12, -1, 0}},
      {"interpolate", kRgb, {20, 2, 0, 0}, [&](layer& a) { a.interpolate(0.25f, other, nullptr, false, false, 0); },
       {40, 4, -1, 0}},
  };
  for (const Case& c : cases) {
    layer a = pixel(c.code, c.start);
    c.op(a);
    expectColor(pixelOf(a), c.expected, c.name);
  }
}

// Every per-channel operation changes exactly the selected pixels of the processed planes: with
// cond set, the selection ANDed with the mask (the caller's object too) or the mask alone, on the
// enabled planes; with cond clear, the selection on every plane.
TEST(LayerOps, PerChannelOperationsFollowTheConvention) {
  const int w = 4, h = 2;
  const layer other = makeLayer(w, h, kRgb, [](int c, int i) { return 5.0f * c + 20 - 3.0f * i; });
  using Op = std::function<void(layer&, bitmask*, bool)>;
  const std::vector<std::pair<std::string, Op>> ops = {
      {"fill", [](layer& a, bitmask* s, bool c) { a.fill(7, s, c); }},
      {"scale", [](layer& a, bitmask* s, bool c) { a.scale(2, s, c); }},
      {"addConstant", [](layer& a, bitmask* s, bool c) { a.addConstant(0.1f, s, c); }},
      {"gamma", [](layer& a, bitmask* s, bool c) { a.gamma(2, s, c); }},
      {"negative", [](layer& a, bitmask* s, bool c) { a.negative(s, c); }},
      {"setColor", [](layer& a, bitmask* s, bool c) { a.setColor({9, 8, 7, 0}, s, c, false); }},
      {"addColor", [](layer& a, bitmask* s, bool c) { a.addColor(2, {1, 2, 3, 0}, s, c); }},
      {"interpolateColor", [](layer& a, bitmask* s, bool c) { a.interpolateColor(0.5f, {1, 2, 3, 0}, s, c); }},
      {"gradientFill",
       [](layer& a, bitmask* s, bool c) { a.gradientFill({0, 0, 0, 0}, 0, 0, {30, 60, 90, 0}, 3.9f, 0, s, c); }},
      {"copyChannels", [&](layer& a, bitmask* s, bool c) { a.copyChannels(other, s, c); }},
      {"addLayer", [&](layer& a, bitmask* s, bool c) { a.addLayer(other, s, c); }},
      {"subtractLayer", [&](layer& a, bitmask* s, bool c) { a.subtractLayer(other, s, c); }},
      {"addScaled 1", [&](layer& a, bitmask* s, bool c) { a.addScaled(1, other, s, c); }},
      {"addScaled -1", [&](layer& a, bitmask* s, bool c) { a.addScaled(-1, other, s, c); }},
      {"addScaled 0.5", [&](layer& a, bitmask* s, bool c) { a.addScaled(0.5f, other, s, c); }},
      {"minWith", [&](layer& a, bitmask* s, bool c) { a.minWith(other, s, c); }},
      {"maxWith", [&](layer& a, bitmask* s, bool c) { a.maxWith(other, s, c); }},
      {"interpolate", [&](layer& a, bitmask* s, bool c) { a.interpolate(0.25f, other, s, c, false, 0); }},
  };
  struct Setting {
    std::string name;
    bool cond, layerMask, selection;
    std::vector<int> pixels;  // the pixels that change
    unsigned planes;          // the planes that change
  };
  // Mask {0, 1, 2, 5}, selection {1, 2, 3, 6}, planes 0 and 2 enabled.
  const std::vector<Setting> settings = {
      {"cond, mask and selection", true, true, true, {1, 2}, 5},
      {"cond, mask alone", true, true, false, {0, 1, 2, 5}, 5},
      {"cond, selection without mask", true, false, true, {1, 2, 3, 6}, 5},
      {"no cond", false, true, true, {1, 2, 3, 6}, 7},
      {"no cond, no selection", false, true, false, {0, 1, 2, 3, 4, 5, 6, 7}, 7},
  };
  for (const auto& [name, op] : ops) {
    const layer base = makeLayer(w, h, kSpaceRgb | 5, [](int c, int i) { return 10.0f * c + i + 1; });
    layer full = base;
    op(full, nullptr, false);
    for (const Setting& s : settings) {
      layer a = base;
      if (s.layerMask) a.mask = maskOf(w, h, {0, 1, 2, 5});
      bitmask sel = maskOf(w, h, {1, 2, 3, 6});
      op(a, s.selection ? &sel : nullptr, s.cond);
      for (int c = 0; c < 3; c++)
        for (int i = 0; i < w * h; i++) {
          bool changes = (s.planes >> c & 1) && std::count(s.pixels.begin(), s.pixels.end(), i);
          float want = changes ? full.planes[c].x[i] : base.planes[c].x[i];
          EXPECT_FLOAT_EQ(a.planes[c].x[i], want) << name << ", " << s.name << ", plane " << c << " pixel " << i;
        }
      if (s.selection) {
        std::vector<int> selAfter = s.cond && s.layerMask ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 3, 6};
        EXPECT_EQ(setBits(sel), selAfter) << name << ", " << s.name;
      }
    }
  }
}

TEST(LayerOps, SetColorCanAddTheSelectionToTheMask) {
  const layer base = makeLayer(3, 1, kRgb, [](int, int) { return 1.0f; });
  // The painted pixel 2 joins the mask and is the only one coloured, although the mask holds 0.
  layer a = base;
  a.mask = maskOf(3, 1, {0});
  bitmask painted = maskOf(3, 1, {2});
  a.setColor({5, 6, 7, 0}, &painted, true, true);
  EXPECT_EQ(setBits(a.mask), (std::vector<int>{0, 2}));
  EXPECT_EQ(values(a.planes[1]), (std::vector<float>{1, 1, 6}));
  EXPECT_EQ(setBits(painted), std::vector<int>{2});
  // A layer without a mask gets one; without a selection the whole planes are coloured.
  layer b = base;
  b.setColor({5, 6, 7, 0}, &painted, false, true);
  EXPECT_EQ(setBits(b.mask), std::vector<int>{2});
  layer c = base;
  c.setColor({5, 6, 7, 0}, nullptr, false, true);
  EXPECT_FALSE(c.hasMask());
  EXPECT_EQ(values(c.planes[2]), (std::vector<float>{7, 7, 7}));
}

TEST(LayerOps, GradientFillRampsBetweenTruncatedPoints) {
  layer a = makeLayer(5, 1, kRgb, [](int, int) { return -1.0f; });
  a.gradientFill({0, 10, 0, 0}, 0.9f, 0, {40, 50, 0, 0}, 4.2f, 0, nullptr, false);
  EXPECT_EQ(values(a.planes[0]), (std::vector<float>{0, 10, 20, 30, 40}));
  EXPECT_EQ(values(a.planes[1]), (std::vector<float>{10, 20, 30, 40, 50}));
  layer b = makeLayer(5, 1, kRgb, [](int, int) { return -1.0f; });
  b.gradientFill({0, 0, 0, 0}, 2, 0, {9, 9, 9, 0}, 2, 0, nullptr, false);
  EXPECT_EQ(values(b.planes[0]), std::vector<float>(5, -1.0f));
}

TEST(LayerOps, Blur3x3AveragesEnabledPlanesAndKeepsEdges) {
  // Plane 0 holds a single 9 in the middle of a 3 x 3 field; plane 1 is disabled.
  layer a = makeLayer(3, 3, kSpaceRgb | 5, [](int c, int i) { return i == 4 ? 9.0f : 0.0f; });
  a.blur3x3();
  // Columns: rows 0 and 2 copied, row 1 the mean 3 at the centre; rows: columns 0 and 2 copied.
  EXPECT_EQ(values(a.planes[0]), (std::vector<float>{0, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(values(a.planes[1]), (std::vector<float>{0, 0, 0, 0, 9, 0, 0, 0, 0}));
}

TEST(LayerOps, ColorTransformAppliesTheMatrixOrItsTranspose) {
  const layer source = pixel(kRgb, {1, 2, 3, 0});
  dmatrix M(3, 3);
  double v[9] = {1, 2, 3, 0, 1, 0, 0, 0, 2};
  for (int k = 0; k < 9; k++) M.x[k] = v[k];
  layer a, b;
  a.colorTransform(source, M, false);
  b.colorTransform(source, M, true);
  EXPECT_EQ(a.width, 1);
  EXPECT_EQ(a.flags, source.flags);
  expectColor(pixelOf(a), {14, 2, 6, 0}, "M p");
  expectColor(pixelOf(b), {1, 4, 9, 0}, "M^T p");
}

// ---- Statistics and masks -----------------------------------------------------------------------------

TEST(LayerOps, ColorStatisticsOfASelection) {
  // Plane c holds 10c + {1, 2, 3, 50}; the selection holds pixels 0, 1, 3.
  const float tail[4] = {1, 2, 3, 50};
  layer a = makeLayer(4, 1, kSpaceRgb | 3, [&](int c, int i) { return 10.0f * c + tail[i]; });
  bitmask sel = maskOf(4, 1, {0, 1, 3});
  expectColor(a.averageColor(&sel, true), {53.0f / 3, 10 + 53.0f / 3, 0, 0}, "mean, enabled planes");
  expectColor(a.medianColor(&sel, true), {2, 12, 0, 0}, "median");
  expectColor(a.medianColor(nullptr, false), {2.5f, 12.5f, 22.5f, 0}, "median of all, every plane");
  color4 w = a.wmmrColor(&sel, false);
  EXPECT_LT(w.x, 50);  // the shortest half ignores the outlier
  bitmask none = maskOf(4, 1, {});
  expectColor(a.averageColor(&none, false), {0, 0, 0, 0}, "empty selection");
}

TEST(LayerOps, MasksFromComparisons) {
  layer a = makeLayer(3, 1, kSpaceRgb | 2, [](int c, int i) { return c == 1 ? static_cast<float>(i) : 5.0f; });
  layer b = makeLayer(3, 1, kRgb, [](int, int) { return 1.0f; });
  a.mask = maskOf(3, 1, {0});
  a.maskGreaterThan(b, true);  // plane 1 only: 0 1 2 > 1
  EXPECT_EQ(setBits(a.mask), std::vector<int>{2});
  a.maskLessThan(b, true);
  EXPECT_EQ(setBits(a.mask), std::vector<int>{0});
  a.maskGreaterThan(b, false);  // plane 0 (all 5) joins
  EXPECT_EQ(setBits(a.mask), (std::vector<int>{0, 1, 2}));
}

TEST(LayerOps, MaskByColorUsesTheEnabledChannels) {
  // Only channel 1 is enabled: plane 1 alone decides, by value, whatever the metric.
  layer a = makeLayer(4, 1, kSpaceRgb | 2, [](int c, int i) { return c == 1 ? 10.0f * i : 200.0f; });
  a.mask = maskOf(4, 1, {3});
  a.maskByColor({0, 10, 0, 0}, 0.02f, 2);  // within 0.02 of the 255 range: 5.1 units
  EXPECT_EQ(setBits(a.mask), (std::vector<int>{1, 3}));
  a.maskByColor({0, 10, 0, 0}, 1, 1);
  EXPECT_EQ(setBits(a.mask), (std::vector<int>{0, 1, 2, 3}));
  // Three channels by the weighted maximum; a layer without a mask gets one.
  layer b = makeLayer(2, 1, kRgb, [](int c, int i) { return i == 0 ? 100.0f : 100.0f + 30 * c; });
  b.maskByColor({100, 100, 100, 0}, 0.1f, 0);  // 0.1 of the 255 range: 25.5
  EXPECT_EQ(setBits(b.mask), std::vector<int>{0});
}

TEST(LayerOps, MaskByEdgesClearsAndMarksTheProcessedPlanes) {
  // A vertical step in plane 0 and a horizontal one in plane 2; only plane 2 is enabled.
  layer a = makeLayer(6, 6, kSpaceRgb | 4, [](int c, int i) {
    if (c == 0) return i % 6 >= 3 ? 1.0f : 0.0f;
    if (c == 2) return i / 6 >= 3 ? 1.0f : 0.0f;
    return 0.0f;
  });
  a.mask = maskOf(6, 6, {0});
  a.maskByEdges(1, true, 0, 0, false);
  std::vector<int> rows23;
  for (int i = 0; i < 36; i++)
    if ((i / 6 == 2 || i / 6 == 3) && i % 6 >= 1 && i % 6 <= 4) rows23.push_back(i);
  EXPECT_EQ(setBits(a.mask), rows23);
  a.freeMask();
  a.maskByEdges(1, true, 1, 0, false);
  EXPECT_EQ(setBits(a.mask), rows23);
  a.maskByEdges(1, true, 7, 0, false);  // no such detector: only cleared
  EXPECT_TRUE(setBits(a.mask).empty());
}

// ---- Geometry -----------------------------------------------------------------------------------------

TEST(LayerOps, GeometryMovesTheMaskWithThePlanes) {
  // A 3 x 2 layer: plane c holds 10c + i; the mask holds pixel 0 (bottom left).
  struct Case {
    std::string name;
    std::function<void(layer&)> op;
    int w, h;
    std::vector<float> plane1;
    std::vector<int> maskBits;
  };
  const std::vector<Case> cases = {
      {"flipHorizontal", [](layer& a) { a.flipHorizontal(); }, 3, 2, {12, 11, 10, 15, 14, 13}, {2}},
      {"flipVertical", [](layer& a) { a.flipVertical(); }, 3, 2, {13, 14, 15, 10, 11, 12}, {3}},
      {"shift", [](layer& a) { a.shift(1, 1); }, 3, 2, {15, 13, 14, 12, 10, 11}, {4}},
      // Old (x, y) goes to (height - 1 - y, x): the bottom row holds the old left column, top first.
      {"rotate90", [](layer& a) { a.rotate90(); }, 2, 3, {13, 10, 14, 11, 15, 12}, {1}},
      {"crop keeps all but the last column and the top row", [](layer& a) { a.crop(0, 0, 2, 1); }, 2, 1,
       {10, 11}, {0}},
      {"crop of the whole layer keeps it", [](layer& a) { a.crop(0, 0, 3, 2); }, 3, 2, {10, 11, 12, 13, 14, 15},
       {0}},
      {"crop reaching the last column and the top row", [](layer& a) { a.crop(1, 1, 2, 1); }, 2, 1, {14, 15}, {}},
      {"crop past the last column is refused", [](layer& a) { a.crop(1, 0, 3, 1); }, 3, 2,
       {10, 11, 12, 13, 14, 15}, {0}},
  };
  for (const Case& c : cases) {
    layer a = makeLayer(3, 2, kRgb, [](int ch, int i) { return 10.0f * ch + i; });
    a.mask = maskOf(3, 2, {0});
    c.op(a);
    EXPECT_EQ(a.width, c.w) << c.name;
    EXPECT_EQ(a.height, c.h) << c.name;
    EXPECT_EQ(a.count, c.w * c.h) << c.name;
    EXPECT_EQ(values(a.planes[1]), c.plane1) << c.name;
    EXPECT_EQ(a.views[1].x, a.planes[1].x) << c.name;
    EXPECT_EQ(a.views[1].m, c.w) << c.name;
    EXPECT_EQ(a.mask.width, c.w) << c.name;
    EXPECT_EQ(setBits(a.mask), c.maskBits) << c.name;
  }
  // A window inside the layer takes its own part of the mask.
  layer big = makeLayer(5, 4, kRgb, [](int, int i) { return static_cast<float>(i); });
  big.mask = maskOf(5, 4, {0, 1 + 5, 3 + 2 * 5, 4 + 3 * 5});
  big.crop(1, 1, 3, 2);
  EXPECT_EQ(values(big.planes[0]), (std::vector<float>{6, 7, 8, 11, 12, 13}));
  EXPECT_EQ(setBits(big.mask), (std::vector<int>{0, 2 + 3}));
  // Without a mask the geometry leaves the layer without one.
  layer plain = makeLayer(3, 2, kRgb, [](int, int i) { return static_cast<float>(i); });
  plain.flipHorizontal().flipVertical().shift(1, 0).rotate90();
  EXPECT_FALSE(plain.hasMask());
}

TEST(LayerOps, PasteAtPlacesRowsBelowTheTopEdge) {
  layer a = makeLayer(3, 3, kRgb, [](int, int) { return 0.0f; });
  layer b = makeLayer(2, 2, kRgb, [](int c, int i) { return 10.0f * c + i + 1; });
  // From column 2 (clipped to one column), one row below the top: b's two rows end on row 1.
  a.pasteAt(2, 1, b);
  EXPECT_EQ(values(a.planes[2]), (std::vector<float>{0, 0, 21, 0, 0, 23, 0, 0, 0}));
  a.pasteAt(0, 3, b);  // below the bottom row: nothing
  EXPECT_EQ(values(a.planes[2]), (std::vector<float>{0, 0, 21, 0, 0, 23, 0, 0, 0}));
}

TEST(LayerOps, MatchCanvasGrowsBothLayersWithTheFillColour) {
  layer a = makeLayer(2, 1, kYcbcr, [](int c, int i) { return 1.0f; });
  layer b = makeLayer(1, 3, kYcbcr, [](int c, int i) { return 2.0f; });
  a.mask = maskOf(2, 1, {1});
  a.matchCanvas(b, {255, 255, 255});  // white: Y 255, Cb and Cr 0
  for (layer* l : {&a, &b}) {
    EXPECT_EQ(l->width, 2);
    EXPECT_EQ(l->height, 3);
    EXPECT_EQ(l->count, 6);
    EXPECT_EQ(l->views[0].x, l->planes[0].x);
  }
  const std::vector<float> wantA = {1, 1, 255, 255, 255, 255}, wantB = {2, 255, 2, 255, 2, 255};
  for (int i = 0; i < 6; i++) {
    EXPECT_NEAR(a.planes[0].x[i], wantA[static_cast<size_t>(i)], 1e-3) << i;
    EXPECT_NEAR(b.planes[0].x[i], wantB[static_cast<size_t>(i)], 1e-3) << i;
  }
  EXPECT_NEAR(a.planes[1].x[5], 0, 1e-3);
  EXPECT_EQ(a.mask.width, 2);
  EXPECT_EQ(setBits(a.mask), std::vector<int>{1});
  EXPECT_FALSE(b.hasMask());
}

TEST(LayerOps, RotateShiftWarpsPlanesZeroToTwoAndMarksTheMask) {
  const int w = 8, h = 7;
  auto f = [](int c, int i) { return static_cast<float>((c + 1) * ((i * 37) % 23)); };
  // A shift by whole pixels moves the content; plane 3 and the enable bits play no part.
  layer a = makeLayer(w, h, kSpaceRgba | 1, f);
  a.rotateShift(0, 2, 1, false, 1);
  EXPECT_NEAR(a.planes[1].x[4 + 3 * w], f(1, 2 + 2 * w), 1e-3);
  EXPECT_EQ(values(a.planes[3]), values(makeLayer(w, h, kRgba, f).planes[3]));
  // The inverse map undoes it in the interior.
  a.rotateShift(0, 2, 1, true, 1);
  EXPECT_NEAR(a.planes[2].x[3 + 3 * w], f(2, 3 + 3 * w), 1e-3);

  // The mask is replaced by the pixels whose interpolation reached outside (as the warp of plane
  // 2 reports them); its former bits are lost.
  layer b = makeLayer(w, h, kRgb, f);
  b.mask = maskOf(w, h, {3 + 3 * w});
  const matrix plane2 = b.planes[2];
  b.rotateShift(90, 0, 0, false, 0);
  phasetable table;
  table.makeLanczos3(1000);
  matrix F, expected;
  F.setRotateShift((w - 1) / 2.0f, (h - 1) / 2.0f, static_cast<float>(90 * 0.017453292519943295), 0, 0);
  bitmask outside;
  expected.warpSimilarity(plane2, F, table, &outside);
  EXPECT_EQ(values(b.planes[2]), values(expected));
  EXPECT_EQ(setBits(b.mask), setBits(outside));
  EXPECT_FALSE(b.mask.get(3, 3));
}

TEST(LayerOps, ResampleIntoCountsStepsAndCancelsWithoutChange) {
  const layer source = makeLayer(6, 4, kRgb, [](int c, int i) { return static_cast<float>(c * 7 + i); });
  matrix wx, wy;
  wx.lanczosWeightsForSize(3, 6, 3, 0);
  wy.lanczosWeightsForSize(3, 4, 2, 0);
  {
    TestHooks hooks;
    layer dest(1, 1, kRgb);
    EXPECT_FALSE(dest.resampleInto(source, wx, wy, true, true));
    EXPECT_EQ(dest.width, 3);
    EXPECT_EQ(dest.height, 2);
    EXPECT_EQ(dest.views[2].x, dest.planes[2].x);
    matrix want;
    want.resampleSeparable(source.planes[2], wx, wy, false);
    EXPECT_EQ(values(dest.planes[2]), values(want));
    EXPECT_EQ(hooks.cancelTests(), 3 * (3 + 2));
    EXPECT_EQ(hooks.display.barShown, 1);
    EXPECT_GE(CurrentProgressPercent(), 100);  // the whole count of steps was taken
  }
  {
    TestHooks hooks;
    layer dest = makeLayer(2, 2, kRgb, [](int, int) { return 5.0f; });
    hooks.breakAtTest(7);  // during the second plane
    EXPECT_THROW(dest.resampleInto(source, wx, wy, true, true), bool);
    EXPECT_EQ(dest.width, 2);
    EXPECT_EQ(values(dest.planes[0]), std::vector<float>(4, 5.0f));
  }
  {
    TestHooks hooks;
    layer dest(1, 1, kRgb);
    StartProgress(10);
    dest.resampleInto(source, wx, wy, false, false);  // silent: the run started elsewhere stays
    EXPECT_EQ(CurrentProgressPercent(), 0);
    StepProgress();
    EXPECT_EQ(CurrentProgressPercent(), 10);
  }
}

// ---- Conversions and measures ---------------------------------------------------------------------------

TEST(LayerOps, Bgr24RowsAreBottomUpAndPadded) {
  // Three pixels a row: 9 bytes padded to 12; the top row is at the highest address.
  std::vector<std::uint8_t> rows(24, 0xEE);
  std::uint8_t* top = rows.data() + 12;
  const std::uint8_t topRow[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, bottomRow[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  std::copy(topRow, topRow + 9, top);
  std::copy(bottomRow, bottomRow + 9, rows.data());
  layer a(3, 2, kRgb);
  a.fromBgr24(top);
  EXPECT_EQ(values(a.planes[0]), (std::vector<float>{30, 60, 90, 3, 6, 9}));  // R, bottom row first
  EXPECT_EQ(values(a.planes[2]), (std::vector<float>{10, 40, 70, 1, 4, 7}));
  layer rgba(3, 2, kRgba);
  rgba.fromBgr24(top);
  EXPECT_EQ(values(rgba.planes[3]), std::vector<float>(6, 255.0f));

  // Rendering back gives the bytes, the padding untouched.
  std::vector<std::uint8_t> out(24, 0xEE);
  a.renderBgr24Direct(out.data() + 12, nullptr);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 0xEE, 0xEE, 0xEE, 1, 2, 3, 4, 5,
                                            6, 7, 8, 9, 0xEE, 0xEE, 0xEE}));
  // Negative values are 0, rounding is to nearest, a pixel over 255 is scaled by its largest value,
  // and a mask limits the pixels written.
  layer b = makeLayer(2, 1, kRgb, [](int c, int i) {
    const float v[2][3] = {{-5, 1.5f, 100.4f}, {510, 255, 0}};
    return v[i][c];
  });
  std::vector<std::uint8_t> px(8, 0xEE);
  b.renderBgr24Direct(px.data(), nullptr);
  EXPECT_EQ(px, (std::vector<std::uint8_t>{100, 2, 0, 0, 128, 255, 0xEE, 0xEE}));
  std::vector<std::uint8_t> masked(8, 0xEE);
  bitmask second = maskOf(2, 1, {1});
  b.renderBgr24Direct(masked.data(), &second);
  EXPECT_EQ(masked, (std::vector<std::uint8_t>{0xEE, 0xEE, 0xEE, 0, 128, 255, 0xEE, 0xEE}));
}

TEST(LayerOps, RgbRangeAndSwapRedBlueWorkInRgbAndReturn) {
  layer a = pixel(kRgb, {10, 20, 30, 0});
  a.toColorSpace(kSpaceYcbcr | 3);
  EXPECT_NEAR(a.rgbRange(), 20, 0.05);
  EXPECT_EQ(a.flags, kSpaceYcbcr | 3u);
  a.swapRedBlue();
  EXPECT_EQ(a.flags, kSpaceYcbcr | 3u);
  a.toColorSpace(kRgb);
  EXPECT_NEAR(a.planes[0].x[0], 30, 0.05);
  EXPECT_NEAR(a.planes[1].x[0], 20, 0.05);
  EXPECT_NEAR(a.planes[2].x[0], 10, 0.05);
}

TEST(LayerOps, ScaleToByteRangeStretchesBetweenBlackAndWhitePoints) {
  // Values 10..110 over 11 pixels (grey), and one outlier pixel in a second layer.
  layer a = makeLayer(11, 1, kRgb, [](int, int i) { return 10.0f + 10 * i; });
  a.scaleToByteRange(0, 0.3f, 0.6f);
  EXPECT_NEAR(a.planes[0].x[0], 0, 1e-3);
  EXPECT_NEAR(a.planes[1].x[10], 255, 1e-3);
  EXPECT_NEAR(a.planes[2].x[5], 127.5f, 1e-3);

  // Fractions: the 10 % point of the minima is pixel 1 (20), the 90 % point of the maxima pixel 9
  // (100).
  layer b = makeLayer(11, 1, kRgb, [](int, int i) { return 10.0f + 10 * i; });
  b.scaleToByteRange(0.5f, 0.1f, 0.9f);
  EXPECT_NEAR(b.planes[0].x[1], 0, 1e-3);
  EXPECT_NEAR(b.planes[0].x[9], 255, 1e-3);

  // With a radius, the extreme pixels are median-smoothed first: a lone bright pixel in a flat
  // field no longer sets the white point.
  layer c = makeLayer(5, 5, kRgb, [](int, int i) { return i == 12 ? 250.0f : (i < 5 ? 50.0f : 100.0f); });
  c.scaleToByteRange(1, 0, 1);
  EXPECT_NEAR(c.planes[0].x[0], 0, 1e-3);
  EXPECT_NEAR(c.planes[0].x[6], 255, 1e-3);
  EXPECT_GT(c.planes[0].x[12], 255);

  // Other spaces are stretched as RGB and converted back; a constant image stays as it is.
  layer d = makeLayer(2, 1, kRgb, [](int, int i) { return i ? 110.0f : 10.0f; });
  d.toColorSpace(kYcbcr);
  d.scaleToByteRange(0, 0.01f, 0.99f);
  EXPECT_EQ(d.flags, kYcbcr);
  d.toColorSpace(kRgb);
  EXPECT_NEAR(d.planes[0].x[0], 0, 0.5);
  EXPECT_NEAR(d.planes[0].x[1], 255, 0.5);
  layer flat = makeLayer(3, 1, kRgb, [](int, int) { return 40.0f; });
  flat.scaleToByteRange(0, 0.01f, 0.99f);
  EXPECT_EQ(values(flat.planes[0]), std::vector<float>(3, 40.0f));
}

// ---- Fields, similarity and channel windows ---------------------------------------------------------------

TEST(LayerOps, FieldsSplitAndMerge) {
  matrix p(2, 5);
  for (int i = 0; i < p.mn; i++) p.x[i] = static_cast<float>(i);
  matrix even, odd, back;
  p.deinterlace(even, odd);
  EXPECT_EQ(even.n, 3);
  EXPECT_EQ(odd.n, 2);
  EXPECT_EQ(values(even), (std::vector<float>{0, 1, 4, 5, 8, 9}));
  EXPECT_EQ(values(odd), (std::vector<float>{2, 3, 6, 7}));
  back.interlace(even, odd);
  EXPECT_EQ(back.m, 2);
  EXPECT_EQ(values(back), values(p));
}

TEST(LayerOps, WindowedSimilarity) {
  matrix a(9, 7), b(9, 7);
  for (int i = 0; i < a.mn; i++) {
    a.x[i] = static_cast<float>((i * 29) % 17);
    b.x[i] = static_cast<float>((i * 13) % 11);
  }
  for (double c : {1e-4, 6.5}) EXPECT_NEAR(a.windowedSimilarity(a, c, 2 * c, 1.5f, 3, 1, 2, 0, 1), 1.0, 1e-9);
  double ab = a.windowedSimilarity(b, 6.5, 58.5, 1.5f, 3, 0, 0, 0, 0);
  EXPECT_LT(ab, 0.9);
  EXPECT_NEAR(ab, b.windowedSimilarity(a, 6.5, 58.5, 1.5f, 3, 0, 0, 0, 0), 1e-12);
  matrix smaller(9, 6);
  EXPECT_EQ(a.windowedSimilarity(smaller, 1, 1, 1, 3, 0, 0, 0, 0), 0);

  // One step per row of positions; Ctrl+Break passes the cancel value on.
  TestHooks hooks;
  StartProgress(5);
  a.windowedSimilarity(b, 1, 1, 1, 3, 0, 0, 1, 1);
  EXPECT_EQ(hooks.cancelTests(), 5);
  EXPECT_GE(CurrentProgressPercent(), 100);
  hooks.breakAtTest(7);
  EXPECT_THROW(a.windowedSimilarity(b, 1, 1, 1, 3, 0, 0, 0, 0), bool);
}

TEST(LayerOps, CropChannelsTakesMirroredWindowsOfThreePlanes) {
  const layer a = makeLayer(3, 2, kRgb, [](int c, int i) { return 10.0f * c + i; });
  matrixarray windows(3, 2, 2);
  windows.cropChannels(a, -1, 1);
  // Columns -1, 0 (mirrored to 1, 0), rows 1, 2 (mirrored to 1, 0).
  EXPECT_EQ(values(windows.items[2]), (std::vector<float>{24, 23, 21, 20}));
  TestHooks hooks;
  matrixarray two(2, 2, 2);
  two.items[0].fill(-1);
  two.cropChannels(a, 0, 0);
  EXPECT_EQ(hooks.messages, std::vector<std::string>{"Nonconformable 2"});
  EXPECT_EQ(two.items[0].x[0], -1);
}

}  // namespace
