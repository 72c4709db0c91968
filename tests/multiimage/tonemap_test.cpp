// Tone curves and their inverses, curves on planes and on the luminance, the luminance and
// colour-ratio helpers, rank equalisation, Tone Map 1 with its files and redo, and Tone Map 2.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "image/colorspace.h"
#include "image/layer.h"
#include "multiimage/tonemap.h"
#include "numeric/dmatrix.h"
#include "numeric/programfiles.h"
#include "tests/multiimage/planes.h"
#include "tests/multiimage/stack_frames.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::planeOf;

using viqtest::rowOf;
using viqtest::valuesOf;

// A colour image of a high dynamic range: luminance from 1 to about 10^4 along a diagonal, with
// a fine texture of a few percent and a colour that varies slowly.
layer highRange(int w, int h) {
  layer l(w, h, kSpaceRgb | 7);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      double t = (x + y) / double(w + h - 2);
      double L = std::exp(9.2 * t) * (1 + 0.05 * (((x * 7 + y * 3) % 5) - 2));
      l.planes[0].z[y][x] = static_cast<float>(L * (0.8 + 0.2 * t));
      l.planes[1].z[y][x] = static_cast<float>(L);
      l.planes[2].z[y][x] = static_cast<float>(L * (1.1 - 0.3 * t));
    }
  return l;
}

// A colour image already in the display range, spanning 0 to 255.
layer displayRange(int w, int h) {
  layer l(w, h, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    l.planes[c] = planeOf(w, h, [&](int x, int y) {
      return std::clamp(20 + 200.0 * x / (w - 1) + 15 * std::sin(0.8 * y + c) + 10 * c, 0.0, 255.0);
    });
  l.planes[0].x[0] = 0;
  l.planes[1].x[1] = 255;
  return l;
}

double medianOf(const matrix& a) {
  matrix c(a);
  return c.median();
}

}  // namespace

TEST(ToneCurves, EveryTypeMapsTheEndsAndItsInverseUndoesIt) {
  EXPECT_EQ(ToneCurveFunction(0, false), nullptr);
  EXPECT_EQ(ToneCurveFunction(0, true), nullptr);
  EXPECT_EQ(ToneCurveFunction(10, false), nullptr);
  EXPECT_EQ(ToneCurveFunction(-1, true), nullptr);
  for (int type = 1; type <= 9; type++) {
    for (double p : {0.25, 0.5, 2.0, 3.0}) {
      ToneCurve f = ToneCurveFunction(type, false), g = ToneCurveFunction(type, true);
      ASSERT_NE(f, nullptr);
      EXPECT_NEAR(f(0, p), 0, 1e-12) << type;
      EXPECT_NEAR(f(1, p), 1, 1e-12) << type;
      for (double x = 0.05; x < 1; x += 0.1) {
        EXPECT_NEAR(g(f(x, p), p), x, 1e-9) << type << " " << p << " " << x;
        EXPECT_NEAR(f(g(x, p), p), x, 1e-9) << type << " " << p << " " << x;
      }
    }
  }
  // The pairs 2/3, 4/5, 6/7 and 8/9 are each other's inverses.
  for (int type : {2, 4, 6, 8})
    EXPECT_EQ(ToneCurveFunction(type, true), ToneCurveFunction(type + 1, false)) << type;
  ToneCurve s = ToneCurveFunction(8, false);
  EXPECT_NEAR(s(0.5, 0.25), 0.5, 1e-12);
  EXPECT_NEAR(ToneCurveFunction(2, false)(0.25, 2), 0.0625, 1e-12);
  EXPECT_NEAR(ToneCurveFunction(6, false)(0.5, 1), 2 * 0.5 / 1.5, 1e-12);
}

TEST(ToneCurves, PlaneModeOverTheChannelRangesWithSelectionAndConditional) {
  layer l(3, 2, kSpaceRgb | 5);
  for (int c = 0; c < 3; c++) l.planes[c] = planeOf(3, 2, [](int x, int y) { return x == 0 ? -63.75 : 63.75 * (x + y); });
  const layer before(l);
  bitmask sel(3, 2);
  sel.clearAll();
  sel.set(0, 0, true);
  sel.set(1, 0, true);
  sel.set(2, 1, true);
  ToneCurve square = ToneCurveFunction(2, false);
  l.applyToneCurveToLuminance(square, 2, &sel, true, false, 1);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 3; x++) {
        float v = before.planes[c].z[y][x];
        bool changes = c != 1 && sel.get(x, y);
        // RGB's range starts at 0: a negative value maps through the mirrored positive scale.
        float expected = !changes ? v : v > 0 ? 255 * std::pow(v / 255, 2.0f) : -255 * std::pow(-v / 255, 2.0f);
        EXPECT_NEAR(l.planes[c].z[y][x], expected, 1e-3) << c << " " << x << " " << y;
      }
  // No curve, or p = 0, changes nothing.
  layer same(before);
  same.applyToneCurveToLuminance(nullptr, 2, nullptr, false, false, 1);
  same.applyToneCurveToLuminance(square, 0, nullptr, false, false, 1);
  for (int c = 0; c < 3; c++) EXPECT_TRUE(viqtest::sameBits(same.planes[c], before.planes[c]));
  // A tabulated curve (x^2 sampled) gives the same mapping on every plane.
  dmatrix table(101, 1);
  for (int i = 0; i <= 100; i++) table.x[i] = (i / 100.0) * (i / 100.0);
  layer tab(before), fn(before);
  tab.applyCustomCurveToLuminance(table, nullptr, false, false, 1);
  fn.applyToneCurveToLuminance(square, 2, nullptr, false, false, 1);
  for (int c = 0; c < 3; c++) viqtest::expectPlanesNear(tab.planes[c], fn.planes[c], 0.05, "table");
}

TEST(ToneCurves, LuminanceModeKeepsGreyAndColourRatios) {
  layer l = displayRange(9, 7);
  layer grey(l);
  grey.planes[1] = grey.planes[0];
  grey.planes[2] = grey.planes[0];
  ToneCurve root = ToneCurveFunction(3, false);
  for (float saturation : {0.0f, 0.5f, 1.0f}) {
    layer g(grey);
    g.applyToneCurveToLuminance(root, 2, nullptr, false, true, saturation);
    for (int i = 0; i < g.count; i++) {
      EXPECT_NEAR(g.planes[1].x[i], g.planes[0].x[i], 1e-3);
      EXPECT_NEAR(g.planes[2].x[i], g.planes[0].x[i], 1e-3);
    }
  }
  layer c(l);
  c.applyToneCurveToLuminance(root, 2, nullptr, false, true, 1);
  for (int i = 0; i < c.count; i++) {
    if (l.planes[1].x[i] < 1) continue;
    // Saturation 1: the colour ratios stay; the luminance follows the curve.
    EXPECT_NEAR(c.planes[0].x[i] / c.planes[1].x[i], l.planes[0].x[i] / l.planes[1].x[i], 1e-3);
    double L = 0.0001 + 0.299 * l.planes[0].x[i] + 0.587 * l.planes[1].x[i] + 0.114 * l.planes[2].x[i];
    double L2 = 0.0001 + 0.299 * c.planes[0].x[i] + 0.587 * c.planes[1].x[i] + 0.114 * c.planes[2].x[i];
    EXPECT_NEAR(L2, 255 * std::sqrt(L / 255), 2e-2);
  }
  // With a selection the luminance form changes nothing.
  bitmask sel(9, 7);
  sel.clearAll();
  layer s(l);
  s.applyToneCurveToLuminance(root, 2, &sel, false, true, 1);
  EXPECT_TRUE(viqtest::sameBits(s.planes[0], l.planes[0]));
}

TEST(ToneMapHelpers, LuminanceRatiosRestoreAndCompression) {
  matrix R = rowOf({10, 0, 200, 255}), G = rowOf({20, 0, 100, 255}), B = rowOf({30, 0, 50, 255});
  const matrix r0(R), g0(G), b0(B);
  matrix L;
  L.luminanceAndRatios(R, G, B, 0.0001f);
  EXPECT_NEAR(L.x[0], 0.0001 + 0.299 * 10 + 0.587 * 20 + 0.114 * 30, 1e-4);
  EXPECT_NEAR(R.x[3], 1, 1e-5) << "a grey pixel's ratios are all just under 1";
  EXPECT_LT(R.x[3], 1);
  matrix r(R), g(G), b(B);
  L.restoreColour(r, g, b, 1);
  viqtest::expectPlanesNear(r, r0, 1e-3, "R");
  viqtest::expectPlanesNear(b, b0, 1e-3, "B");
  // A ratio a hair below 0 under a fractional exponent stays a number.
  matrix neg = rowOf({-1e-7f}), one = rowOf({1}), l1 = rowOf({100});
  l1.restoreColour(neg, one, one, 0.5);
  EXPECT_TRUE(std::isfinite(neg.x[0]));
  EXPECT_LE(neg.x[0], 0);
  L.restoreColour(R, G, B, 0);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(R.x[i], L.x[i]) << "saturation 0 gives grey";
    EXPECT_EQ(B.x[i], L.x[i]);
  }

  // Contrast 0: L' = L - s Bs ln(Bs / L); contrast c: L / (L + c mean(L) + s Bs ln(Bs / L)) scaled
  // so that the largest is 255.
  const matrix lum = rowOf({10, 40, 90, 160}), base = rowOf({20, 30, 100, 100});
  for (float contrast : {0.0f, 0.5f})
    for (float sharpener : {0.0f, 1.0f}) {
      matrix l(lum);
      l.compressLuminance(base, contrast, sharpener);
      std::vector<double> ref(4);
      for (int i = 0; i < 4; i++) {
        double t = sharpener * base.x[i] * std::log(base.x[i] / lum.x[i]);
        ref[static_cast<std::size_t>(i)] = contrast == 0 ? lum.x[i] - t : lum.x[i] / (lum.x[i] + contrast * 75.0 + t);
      }
      double top = contrast == 0 ? 1 : 255 / *std::max_element(ref.begin(), ref.end());
      for (int i = 0; i < 4; i++) EXPECT_NEAR(l.x[i], ref[static_cast<std::size_t>(i)] * top, 1e-3);
    }
}

TEST(ToneMapHelpers, RankEqualisationWithTiesAndSigns) {
  // Three equal largest magnitudes among ten values take floor((7 + 9) / 2) / 9 = 8/9.
  matrix a = rowOf({5, -1, 2, 9, -9, 9, 3, 0.5f, 4, -2});
  a.equalizeRanks();
  EXPECT_EQ(valuesOf(a), (std::vector<float>{6 / 9.0f, -1 / 9.0f, 2 / 9.0f, 8 / 9.0f, -8 / 9.0f, 8 / 9.0f, 4 / 9.0f,
                                           0, 5 / 9.0f, -2 / 9.0f}));
  matrix b = rowOf({3, 1, 2});
  b.equalizeRanks();
  EXPECT_EQ(valuesOf(b), (std::vector<float>{1, 0, 0.5f})) << "the largest, when not tied, gets 1";
  matrix one = rowOf({-7});
  one.equalizeRanks();
  EXPECT_EQ(one.x[0], 0);

  matrix r = rowOf({3, 0, 1, 4}), q = rowOf({6, 5, 0, 2}), gx = rowOf({3, 0, 1, -4}), gy = rowOf({0, 0, -1, 0});
  ScaleGradientsToMagnitude(r, q, gx, gy);
  EXPECT_EQ(valuesOf(gx), (std::vector<float>{6, 0, 0, -2}));
  EXPECT_EQ(valuesOf(gy), (std::vector<float>{0, 0, 0, 0}));
  matrix m;
  m.magnitude(rowOf({3, -5}), rowOf({4, 12}));
  EXPECT_EQ(valuesOf(m), (std::vector<float>{5, 13}));
}

TEST(ToneMap1, KeepsADisplayImageAndCompressesAHighRangeOne) {
  viqtest::TempProgramFolder folder;
  // Contrast 0 and sharpener 0: only the stretches and the colour exponent act.
  layer low = displayRange(24, 20);
  layer kept(low);
  kept.toneMap1(0, 1, 0, 0, 1, 0, 5, 0, 5, 1.5f, 1e-5f, 0);
  for (int c = 0; c < 3; c++) viqtest::expectPlanesNear(kept.planes[c], low.planes[c], 0.05, "display image");

  layer high = highRange(48, 40);
  layer linear(high);
  linear.scaleToByteRange(0, 0.01f, 0.99f);
  layer mapped(high);
  mapped.toneMap1(0.025f, 0.5f, 1, 0, 1, 50, 10, 0, 5, 1.5f, 1e-5f, 0);
  float lo = 1e16f, hi = -1e16f;
  for (int c = 0; c < 3; c++) mapped.planes[c].minMax(lo, hi, false);
  EXPECT_GE(lo, -1e-3);
  EXPECT_LE(hi, 255 + 1e-3);
  // The dark half is lifted far above its place in a linear stretch.
  EXPECT_GT(medianOf(mapped.planes[1]), 10 * medianOf(linear.planes[1]));
  EXPECT_GT(medianOf(mapped.planes[1]), 40);
}

TEST(ToneMap1, FilesAreWrittenAndTheRedoRecomputesFromThem) {
  viqtest::TempProgramFolder folder;
  layer a = highRange(32, 24);
  a.toColorSpace(kSpaceYcbcr | 7);
  layer first(a);
  first.toneMap1(0.025f, 0.5f, 1, 1, 1, 5, 5, 3, 5, 1.5f, 1e-5f, 0);
  for (const char* name : {"blswas.a.mat", "blswas.c.mat", "blswas.r.mat", "blswas.g.mat", "blswas.b.mat"})
    EXPECT_TRUE(std::filesystem::exists(folder.file(OwnProgramFileName(name)))) << name;
  EXPECT_EQ(first.flags, kSpaceYcbcr | 7u);
  EXPECT_EQ(toneMapRedoFlags, kSpaceYcbcr | 7u);

  // The redo with the same parameters reproduces the result, whatever the window holds now.
  layer other(5, 5, kSpaceHsv | 1);
  other.toneMapRedo(0.025f, 0.5f, 1, 0);
  ASSERT_EQ(other.width, 32);
  EXPECT_EQ(other.flags, kSpaceYcbcr | 7u);
  for (int c = 0; c < 3; c++) viqtest::expectPlanesNear(other.planes[c], first.planes[c], 1e-3, "redo");
  // New parameters: a new result from the same files.
  layer again(other);
  again.toneMapRedo(0.1f, 1, 0, 0);
  EXPECT_FALSE(viqtest::sameBits(again.planes[0], first.planes[0]));

  // A missing file: the text of a file failure, the layer as it was.
  std::filesystem::remove(folder.file(OwnProgramFileName("blswas.g.mat")));
  layer kept(5, 5, kSpaceHsv | 1);
  const char* thrown = nullptr;
  try {
    kept.toneMapRedo(0.025f, 0.5f, 1, 0);
  } catch (const char* text) {
    thrown = text;
  }
  EXPECT_STREQ(thrown, kProblemOpeningFile);
  EXPECT_EQ(kept.width, 5);
  EXPECT_EQ(kept.flags, kSpaceHsv | 1u);
}

TEST(ToneMap1, CancelWritesNoFile) {
  viqtest::TempProgramFolder folder;
  viqtest::TestHooks hooks;
  hooks.breakAtTest(2);
  layer a = highRange(16, 16);
  EXPECT_THROW(a.toneMap1(0.025f, 0.5f, 1, 0, 1, 5, 10, 0, 5, 1.5f, 1e-5f, 0), bool);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(ToneMap1, UnwritableFilesLeaveThePictureWhole) {
  // The program folder names no folder: the redo files cannot be written, so the text of the
  // failure passes on and the picture stays as it came, in its own colour space.
  viqtest::TempProgramFolder folder;
  programFolder = folder.file("missing/");
  layer a = highRange(16, 12);
  a.toColorSpace(kSpaceYcbcr | 7);
  layer before(a);
  const unsigned redoFlags = toneMapRedoFlags;
  EXPECT_THROW(a.toneMap1(0.025f, 0.5f, 1, 0, 1, 5, 5, 0, 5, 1.5f, 1e-5f, 0), const char*);
  EXPECT_EQ(a.flags, kSpaceYcbcr | 7u);
  for (int c = 0; c < 3; c++) EXPECT_TRUE(viqtest::sameBits(a.planes[c], before.planes[c])) << c;
  EXPECT_EQ(toneMapRedoFlags, redoFlags) << "no redo without its files";
}

TEST(ToneMap2, KeepsADisplayImageNearlyAndCompressesAHighRangeOne) {
  // No curve, no equalisation: the log luminance is rebuilt and anchored at its median and
  // maximum. A grey image spread evenly over 0..255 (median 127.5, maximum 255) stays nearly
  // as it was.
  layer low(32, 24, kSpaceRgb | 7);
  low.planes[0] = planeOf(32, 24, [](int x, int y) { return 255.0 * ((x * 24 + (y * 7) % 24) % 768) / 767; });
  low.planes[1] = low.planes[0];
  low.planes[2] = low.planes[0];
  layer kept(low);
  kept.toneMap2(200, 20, 1, false, 0, 0, true, false, 0);
  double diff = 0;
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < kept.count; i++) diff += std::fabs(kept.planes[c].x[i] - low.planes[c].x[i]);
  EXPECT_LT(diff / (3 * kept.count), 4);

  layer high = highRange(48, 40);
  layer linear(high);
  linear.scaleToByteRange(0, 0.01f, 0.99f);
  for (bool magnitudes : {true, false}) {
    layer mapped(high);
    mapped.toneMap2(100, 5, 0.5f, true, 3, 0.5f, true, magnitudes, 0);
    float lo = 1e16f, hi = -1e16f;
    for (int c = 0; c < 3; c++) mapped.planes[c].minMax(lo, hi, false);
    EXPECT_GE(lo, -1e-3);
    EXPECT_LE(hi, 255 + 1e-3);
    EXPECT_GT(medianOf(mapped.planes[1]), 10 * medianOf(linear.planes[1])) << magnitudes;
  }
  // A flat image has no anchor: it stays grey at the middle.
  layer flat(8, 8, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) flat.planes[c].fill(40);
  flat.toneMap2(10, 2, 1, false, 0, 0, true, false, 0);
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < flat.count; i++) ASSERT_TRUE(std::isfinite(flat.planes[c].x[i]));
}
