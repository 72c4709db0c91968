/*
 * Conversions between RGB and the other colour spaces are checked from two sides: a round trip
 * over a grid of colours for each table entry, and single values worked out by hand. The table
 * supplies a pair of function pointers per space, for three or four channels, and the test picks
 * the pair by the channel count. The gamma spaces also read a setting through the global pointer
 * colorSpaceGamma, so a test that redirects it must put it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "image/colorspace.h"

namespace {

// Black, white, greys, saturated primaries and secondaries, dark and light tints, and random
// colours inside the RGB cube.
std::vector<color3> colourGrid() {
  std::vector<color3> g = {{0, 0, 0},       {255, 255, 255}, {1, 1, 1},       {64, 64, 64},    {128, 128, 128},
                           {254, 254, 254}, {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {255, 255, 0},
                           {0, 255, 255},   {255, 0, 255},   {10, 0, 0},      {128, 64, 0},    {200, 220, 240},
                           {3, 2, 1},       {250, 10, 128},  {0.5f, 200, 7}};
  // The fixed seed gives the same colours on each run, but the standard leaves the distribution's
  // algorithm open, so another library may yield other colours. The tolerances need room for that.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0, 255);
  for (int i = 0; i < 200; i++) g.push_back({u(rng), u(rng), u(rng)});
  return g;
}

// Round-trip tolerance (on the 0..255 scale) per space: the exact pairs lose only rounding; the
// YCbCr and YUV inverses and the LAB matrices use constants rounded to four or five figures;
// YCbCrX passes the YCbCr error through the inverse gamma, which magnifies it near black; HSI
// loses a little hue where its arc cosine nears +-1.
double roundTripTolerance(unsigned code) {
  // A space without a case of its own is held to the tight default, so a new one with rounded
  // constants needs an entry here.
  switch (code) {
    case kSpaceLab:
    case kSpaceHcl:
      return 0.6;
    case kSpaceYcbcrx:
      return 5;
    case kSpaceYcbcr:
    case kSpaceYuv:
    case kSpaceLogYcbcr:
      return 0.08;
    case kSpaceHsi:
      return 0.02;
    case kSpaceLogCmy:
    case kSpaceLogRgb:
    case kSpaceLogYcbcr2:
    case kSpaceHsLogV:
    case kSpaceRgbx:
      return 3e-3;
    default:
      return 2e-3;
  }
}

TEST(ColorSpaces, EverySpaceRoundTripsTheColourGrid) {
  int n = 0;
  const ColorSpaceInfo* spaces = ColorSpaces(n);
  // Adding a space to the table means changing this count.
  ASSERT_EQ(n, 21);
  for (int s = 0; s < n; s++) {
    const ColorSpaceInfo& cs = spaces[s];
    SCOPED_TRACE(cs.name);
    // The low bits hold channel flags, which the lookup has to ignore. Comparing addresses checks
    // that it returns the table's own entry and not a copy.
    EXPECT_EQ(FindColorSpace(cs.code | 7), &cs);
    EXPECT_EQ(cs.channels == 4, cs.code == kSpaceL1 || cs.code == kSpaceL2 || cs.code == kSpaceLinf ||
                                    cs.code == kSpaceRgba);
    double tol = roundTripTolerance(cs.code);
    double worst = 0;
    for (const color3& c : colourGrid()) {
      color3 back;
      if (cs.channels == 3) {
        color3 v;
        cs.fromRgb3(v, c);
        cs.toRgb3(back, v);
      } else {
        color4 v;
        cs.fromRgb4(v, c);
        cs.toRgb4(back, v);
      }
      // The casts give the list one element type, which std::max needs; fabs of a float is a
      // float.
      worst = std::max({worst, double(std::fabs(back.x - c.x)), double(std::fabs(back.y - c.y)), double(std::fabs(back.z - c.z))});
    }
    EXPECT_LE(worst, tol);
  }
}

struct Worked {
  const char* what;
  void (*fn)(color3&, const color3&);
  color3 in;
  color3 expected;
  double tol;
};

TEST(ColorSpaces, WorkedValues) {
  using namespace colorconv;
  // Out of range input is normalised first: hue 720 wraps to 0, saturation 2 and value 300 are
  // limited to 1 and 255, and hue -120 wraps to 240. Log RGB limits -5 and 300 to 0 and 255 and
  // takes ln(v + 0.001). For YCbCr2, red has the mean 85, blue minus mean -85 and red minus mean
  // 170. The hue of -1e32 needs its wide tolerance because neighbouring floats there are about
  // 1e25 apart.
  const Worked cases[] = {
      {"black to HSV", hsvFromRgb, {0, 0, 0}, {0, 1, 0.00001f}, 1e-9},
      {"HSV out of range", hsvToRgb, {720, 2, 300}, {255, 0, 0}, 1e-4},
      {"HSV negative hue", hsvToRgb, {-120, 1, 100}, {0, 0, 100}, 1e-4},
      {"HSV yellow", hsvFromRgb, {255, 255, 0}, {60, 1, 255}, 1e-4},
      {"HSV blue", hsvFromRgb, {0, 0, 255}, {240, 1, 255}, 1e-4},
      {"red to YCbCr2", ycbcr2FromRgb, {255, 0, 0}, {85, -85, 170}, 1e-4},
      {"white to LAB", labFromRgb, {255, 255, 255}, {100, 0, 0}, 0.05},
      {"red to HSI", hsiFromRgb, {255, 0, 0}, {0, 1, 85}, 0.01},
      {"blue to HSI", hsiFromRgb, {0, 0, 255}, {240, 1, 85}, 1e-3},
      {"CMY", cmyFromRgb, {0, 100, 255}, {255, 155, 0}, 0},
      {"black to Log RGB", logRgbFromRgb, {-5, 0, 300}, {float(std::log(0.001)), float(std::log(0.001)),
                                                        float(std::log(255.001))}, 1e-5},
      {"white to Log CMY", logCmyFromRgb, {255, 255, 255}, {0, 0, 0}, 1e-5},
      {"grey to HSL", hslFromRgb, {128, 128, 128}, {0, 0, 128}, 1e-3},
      {"red to HSL", hslFromRgb, {255, 0, 0}, {0, 1, 127.5f}, 1e-3},
      {"HCL of grey has no hue", hclFromRgb, {0, 0, 0}, {-1e32f, 0, 0}, 1e26},
  };
  for (const Worked& w : cases) {
    SCOPED_TRACE(w.what);
    color3 out;
    w.fn(out, w.in);
    EXPECT_NEAR(out.x, w.expected.x, w.tol);
    EXPECT_NEAR(out.y, w.expected.y, w.tol);
    EXPECT_NEAR(out.z, w.expected.z, w.tol);
  }
  color3 grey;
  hsvFromRgb(grey, {128, 128, 128});
  EXPECT_LT(grey.y, 1e-6);
  // The value comes out slightly above the largest channel, as it does for black. Floats just
  // above 128 are about 0.000015 apart, so an offset of 0.00001 still rounds up to the next one.
  EXPECT_GT(grey.z, 128);
}

TEST(ColorSpaces, NormalisedRgbOfBlackAndBack) {
  using namespace colorconv;
  // Black has no direction, so it gets that of grey with norm 0, and multiplying back gives 0. For
  // (30, 40, 0) the norms are 30 + 40 = 70, sqrt(900 + 1600) = 50 and max = 40.
  struct {
    void (*from)(color4&, const color3&);
    void (*to)(color3&, const color4&);
    float black;
    float norm;  // the fourth value of (30, 40, 0)
  } cases[] = {{l1FromRgb, l1ToRgb, 1 / 3.0f, 70}, {l2FromRgb, l2ToRgb, 0.57735026f, 50},
               {linfFromRgb, linfToRgb, 1, 40}};
  for (auto& c : cases) {
    color4 v;
    c.from(v, {0, 0, 0});
    EXPECT_FLOAT_EQ(v.x, c.black);
    EXPECT_FLOAT_EQ(v.z, c.black);
    EXPECT_EQ(v.w, 0);
    color3 back{9, 9, 9};
    c.to(back, v);
    EXPECT_EQ(back.x, 0);
    EXPECT_EQ(back.z, 0);
    // The negative channel counts as 0, so it doesn't add to the norm.
    c.from(v, {30, 40, -3});
    EXPECT_FLOAT_EQ(v.w, c.norm);
    EXPECT_EQ(v.z, 0);
  }
}

TEST(ColorSpaces, GammaSpacesReadTheSettingAtEveryConversion) {
  using namespace colorconv;
  float gamma = 2;
  colorSpaceGamma = &gamma;
  color3 out;
  // 127.5 / 255 = 0.5, squared 0.25, times 255 = 63.75. A negative value keeps its sign.
  rgbxFromRgb(out, {127.5f, -127.5f, 255});
  EXPECT_NEAR(out.x, 63.75, 1e-3);
  EXPECT_NEAR(out.y, -63.75, 1e-3);
  EXPECT_NEAR(out.z, 255, 1e-3);
  gamma = 0.5f;
  rgbxFromRgb(out, {63.75f, 0, 0});
  EXPECT_NEAR(out.x, 127.5, 1e-3);
  // The pointer must leave the local variable before the test returns, or later conversions would
  // read a dead object. The checks above are EXPECT, not ASSERT, so a failure still gets here.
  colorSpaceGamma = &kDefaultColorSpaceGamma;
  rgbxToRgb(out, {255 * std::pow(0.5f, 2.2f), 0, 0});
  EXPECT_NEAR(out.x, 127.5, 1e-3);
}

TEST(ColorSpaces, ClampKeepsHue) {
  // Negatives become 0, then the colour is scaled by 255 / 510 = 0.5. Cutting each channel
  // separately would leave green and blue equal and shift the hue.
  color3 p{-10, 510, 255};
  color4::clampRgb(p);
  EXPECT_EQ(p.x, 0);
  EXPECT_FLOAT_EQ(p.y, 255);
  EXPECT_FLOAT_EQ(p.z, 127.5f);
  color4 q{100, 50, 25, 300};
  q.clampRgba();
  EXPECT_EQ(q.x, 100);
  EXPECT_EQ(q.w, 255);
}

TEST(ColorSpaces, RangesAndGuideChannels) {
  float lo[4], hi[4];
  // The norm of white is 255 * sqrt(3) = 441.67, while the direction channels stop at 1.
  ChannelRanges(kSpaceL2 | 15, lo, hi);
  EXPECT_FLOAT_EQ(hi[3], 441.67294f);
  EXPECT_EQ(hi[0], 1);
  // Only the first channel is logarithmic; chroma stays linear, and the absent fourth channel gets
  // 0.
  ChannelRanges(kSpaceLogYcbcr | 7, lo, hi);
  EXPECT_FLOAT_EQ(lo[0], float(std::log(0.001)));
  EXPECT_FLOAT_EQ(hi[0], float(std::log(255.001)));
  EXPECT_EQ(lo[1], -127.5f);
  EXPECT_EQ(hi[3], 0);
  ChannelRanges(0x80000, lo, hi);  // no such space
  for (int c = 0; c < 4; c++) EXPECT_EQ(hi[c], 0);
  // The answer depends on the space and the channel together: HSV gives 3 for channel 0 but 2 for
  // channel 2.
  struct {
    unsigned code;
    int c, guide;
  } cases[] = {{kSpaceRgb, 0, 2},   {kSpaceLogYcbcr, 0, 2}, {kSpaceYcbcr, 0, 1}, {kSpaceHsv, 0, 3},
               {kSpaceHsLogV, 0, 3}, {kSpaceLab, 0, 1},      {kSpaceHsv, 2, 2},   {kSpaceYcbcr, 2, 2}};
  for (auto& k : cases) EXPECT_EQ(GuideChannel(k.code | 7, k.c), k.guide) << k.code;
}

}  // namespace
