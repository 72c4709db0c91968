/*
 * Checks edge enhancement that fits a straight edge to the window around each centre pixel and
 * blends values from its two sides back into the image. The first tests pin down the small model
 * functions: mean radius, edge offset, side, kernels and blending. The pass is then compared with
 * a plain reference that gathers all contributions before it writes a plane. That reference also
 * serves the band test, where each band is a pass over the result of the band before. Masks are
 * compared too, because a pass turns the selection it gets into the edge mask.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "filters/jensen.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "reference.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace viqtest;

TEST(JensenModel, MeanRadiusOffsetAndSide) {
  // A 3 x 3 window has four neighbours at distance 1 and four at the root of 2. The centre adds
  // nothing and is left out of the count, hence 8 and not 9; for size 5 it is 24.
  EXPECT_NEAR(JensenMeanRadius(3), (4 * 1 + 4 * std::sqrt(2.0)) / 8, 1e-12);
  // Even sizes: the centre lies between grid points and the sum is divided by t^2.
  EXPECT_NEAR(JensenMeanRadius(2), std::sqrt(0.5), 1e-7);
  double sum5 = 0;
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 5; j++) sum5 += std::hypot(i - 2, j - 2);
  EXPECT_NEAR(JensenMeanRadius(5), sum5 / 24, 1e-12);

  // (cos 2t S3 + sin 2t S4) r / (cos t S1 + sin t S2)
  EXPECT_NEAR(JensenEdgeOffset(2, 0, 4, 0, 1, 7), 0.5, 1e-12);
  EXPECT_NEAR(JensenEdgeOffset(1, M_PI / 2, 5, 2, 3, 9), -1.5, 1e-12);
  EXPECT_NEAR(JensenEdgeOffset(1.5, M_PI / 4, 1, 1, 8, 2), 2 * 1.5 / std::sqrt(2.0), 1e-12);

  struct Side {
    double x, y, rho, s, c;
    int side;
  };
  // The side is -1 where y * s + x * c + rho >= 0 and 1 elsewhere. The last entry gives 0.6 - 1.6
  // + 0.5 = -0.5, so side 1.
  const Side sides[] = {{1, 0, 0, 0, 1, -1}, {-1, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 1, -1},  // on the line: -1
                        {0, 2, -1.5, 1, 0, -1}, {0, 1, -1.5, 1, 0, 1}, {-2, 1, 0.5, 0.6, 0.8, 1}};
  for (const Side& s : sides) EXPECT_EQ(JensenSide(s.x, s.y, s.rho, s.s, s.c), s.side) << s.x << " " << s.y;
}

TEST(JensenModel, KernelsAreTheHarmonicsScaledBySumOfSquares) {
  for (int t : {3, 4, 5}) {
    for (int type = 0; type <= 4; type++) {
      matrix K;
      K.jensenKernel(t, type);
      ASSERT_EQ(K.m, t);
      ASSERT_EQ(K.n, t);
      // For an even t the centre falls between the indices, 1.5 for t = 4, so no element counts as
      // the centre and none is zeroed.
      const double c = (t - 1) / 2.0;
      std::vector<double> raw;
      double squares = 0;
      for (int i = 0; i < t; i++)
        for (int j = 0; j < t; j++) {
          double phi = std::atan2(c - i, c - j), v;
          bool centre = i == c && j == c;
          switch (type) {
            case 0: v = 1 / std::sqrt(2 * M_PI); break;
            case 1: v = std::cos(phi) / 1.7724539; break;
            case 2: v = std::sin(phi) / 1.7724539; break;
            case 3: v = std::cos(2 * phi) / 1.7724539; break;
            default: v = std::sin(2 * phi) / 1.7724539; break;
          }
          // The centre has no direction, yet atan2(0, 0) gives 0 and the cosine kernels would get
          // a false weight there.
          if (centre) v = 0;
          raw.push_back(v);
          squares += v * v;
        }
      // Dividing by the sum of squares makes a kernel answer 1 to its own unscaled harmonic, so a
      // response reads directly as that harmonic's coefficient.
      for (int k = 0; k < t * t; k++)
        EXPECT_NEAR(K.x[k], raw[static_cast<std::size_t>(k)] / squares, 1e-6) << t << " " << type << " " << k;
    }
  }
  matrix one;
  one.jensenKernel(1, 1);  // only a centre: all zeros, no division by a zero sum
  EXPECT_EQ(one.x[0], 0);
}

TEST(JensenModel, BlendPixelTakesItsSideOrTheSigmoidMix) {
  const float side1[3] = {10, 20, 30}, side2[3] = {110, 120, 130};
  struct Case {
    int x, y;
    double rho;
    float k;
    float expected0;  // first accumulator, u = 0.25
  };
  // Vertical line x = 0 (sin 0, cos 1): v = x + rho.
  const double u = 0.25;
  // The share of the total weight u that goes to the pixel's own side: u / 2 on the line, rising
  // towards u with distance. For k = 1.5 and v = 2.5 it is about 0.2443 of 0.25, so the first
  // channel gains about 26.93.
  auto sig = [&](double k, double v) { return u / (1 + std::exp(-k * std::fabs(v))); };
  const Case cases[] = {
      {1, 0, 0, 0, static_cast<float>(u * 110)},  // v > 0: side -1, the second values
      {-1, 0, 0, 0, static_cast<float>(u * 10)},  // v < 0: side 1
      {0, 3, 0, 0, static_cast<float>(u * 60)},   // on the line: the mean of both
      {0, 0, 0, 2, static_cast<float>(u * 60)},   // on the line with steepness: half and half
      {2, 0, 0.5, 1.5f, static_cast<float>(sig(1.5, 2.5) * 110 + (u - sig(1.5, 2.5)) * 10)},
      {-1, 0, -0.5, 3, static_cast<float>(sig(3, 1.5) * 10 + (u - sig(3, 1.5)) * 110)},
  };
  for (const Case& c : cases) {
    // Starting from values other than 0 shows that the function adds to the accumulators and does
    // not overwrite them.
    float a1 = 1, a2 = 2, a3 = 3;
    JensenBlendPixel(a1, a2, a3, c.x, c.y, c.rho, 0, 1, side1, side2, c.k, static_cast<float>(u));
    EXPECT_NEAR(a1 - 1, c.expected0, 1e-4) << c.x << " " << c.rho << " " << c.k;
    // Both sides of the second channel are 10 above the first, and the two weights sum to u, so
    // the gain differs by u * 10 whatever the split.
    EXPECT_NEAR(a2 - 2 - (a1 - 1), u * 10, 1e-4);  // every channel gets the same split
    EXPECT_NEAR(a3 - 3 - (a1 - 1), u * 20, 1e-4);
  }
}

// ---- The pass against a plain reference -----------------------------------------------------------

struct Params {
  // A split is accepted while the variation within the sides is at most ratio squared times the
  // total. A steepness of 0 means a hard split at the line instead of a sigmoid.
  float ratio, threshold, steepness;
  // Each centre writes a block of d x d pixels but reads a window of side 2 * d - 1; guide is the
  // plane, counted from 1, that the edges are found in.
  int d, guide;
  bool robust, useLayerMask, colour;
};

// One pass by its definition, with full-size double accumulators and counts.
void referencePass(layer& L, const Params& p, bitmask* sel) {
  int guide = p.colour ? 1 : p.guide;
  // Each row puts the guide plane first, so index 0 below is the guide in every role. The lookup
  // needs a guide from 1 to 3.
  const int roles[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}};
  const int* R = roles[guide - 1];
  // M points at the caller's mask, not at a copy, so the changes below reach the selection or the
  // layer's mask.
  bitmask* M = sel;
  if (p.useLayerMask && L.hasMask()) {
    if (sel)
      sel->andWith(L.mask);
    else
      M = &L.mask;
  }
  bitmask fresh;
  bool had = M != nullptr;
  if (!had) M = &fresh;
  // From here on M is the edge mask. It limits both the centres and the pixels that are written.
  M->fromRelativeGradient(L.planes[R[0]], p.threshold, had);
  // For d = 3 the window is t = 5 wide and reaches G = 2 pixels to each side, so centres keep 2
  // pixels away from the border.
  const int W = L.width, H = L.height, d = p.d, t = 2 * d - 1, G = t / 2;
  std::vector<double> acc[3];
  for (auto& a : acc) a.assign(static_cast<std::size_t>(W * H), 0.0);
  std::vector<int> n(static_cast<std::size_t>(W * H), 0);
  matrix K[4];
  for (int k = 0; k < 4; k++) K[k].jensenKernel(t, k + 1);
  // At most d * d blocks cover a pixel, so with this weight the contributions to it never sum to
  // more than 1.
  const double r = JensenMeanRadius(t), u = 1.0 / (d * d);
  for (int y0 = G; y0 < H - G; y0++)
    for (int x0 = G; x0 < W - G; x0++) {
      if (!M->get(x0, y0)) continue;
      double S[4] = {};
      for (int i = 0; i < t; i++)
        for (int j = 0; j < t; j++)
          for (int k = 0; k < 4; k++) S[k] += static_cast<double>(L.planes[R[0]].z[y0 - G + i][x0 - G + j]) * K[k].z[i][j];
      // Without a gradient the edge has no direction, and the offset below would divide by zero.
      if (S[0] == 0 && S[1] == 0) continue;
      double th = std::atan2(S[1], S[0]);
      double rho = (std::cos(2 * th) * S[2] + std::sin(2 * th) * S[3]) * r / (std::cos(th) * S[0] + std::sin(th) * S[1]);
      auto sideOf = [&](int x, int y) { return y * std::sin(th) + x * std::cos(th) + rho >= 0 ? 1 : 0; };  // 1: side -1
      std::vector<float> vals[3][2];
      for (int i = 0; i < t; i++)
        for (int j = 0; j < t; j++)
          for (int ch = 0; ch < 3; ch++)
            vals[ch][sideOf(j - G, i - G)].push_back(L.planes[R[ch]].z[y0 - G + i][x0 - G + j]);
      auto mean = [](const std::vector<float>& v) {
        double s = 0;
        for (float f : v) s += f;
        // An empty side gets mean 0; its size is 0 as well, so it adds nothing to the overall
        // mean.
        return v.empty() ? 0.0 : s / static_cast<double>(v.size());
      };
      double all = (mean(vals[0][0]) * vals[0][0].size() + mean(vals[0][1]) * vals[0][1].size()) / (t * t);
      double ssT = 0, ssW = 0;
      for (int s = 0; s < 2; s++)
        for (float v : vals[0][s]) {
          ssT += (v - all) * (v - all);
          ssW += (v - mean(vals[0][s])) * (v - mean(vals[0][s]));
        }
      // With ratio 0.6 a split passes if at most 36 percent of the guide's squared deviation
      // remains within the two sides. The other planes follow the guide's decision.
      if (ssT * p.ratio * p.ratio < ssW) continue;
      double sideValue[3][2];
      for (int ch = 0; ch < 3; ch++)
        for (int s = 0; s < 2; s++) {
          if (p.robust) {
            // A side can be empty, so the matrix keeps at least one element while the true count
            // is passed separately.
            matrix v(std::max<int>(1, static_cast<int>(vals[ch][s].size())), 1);
            std::copy(vals[ch][s].begin(), vals[ch][s].end(), v.x);
            sideValue[ch][s] = v.shortestHalfCentre(static_cast<int>(vals[ch][s].size()));
          } else {
            sideValue[ch][s] = mean(vals[ch][s]);
          }
        }
      // Since -d / 2 truncates towards zero, d = 3 gives -1 to 1 and d = 4 gives -2 to 1: d
      // positions either way, with the extra one on the negative side.
      for (int yy = -d / 2; yy <= d - d / 2 - 1; yy++)
        for (int xx = -d / 2; xx <= d - d / 2 - 1; xx++) {
          int px = x0 + xx, py = y0 + yy;
          if (!M->get(px, py)) continue;
          double v = yy * std::sin(th) + xx * std::cos(th) + rho;
          int own = v >= 0 ? 1 : 0;
          double wOwn = p.steepness != 0 ? u / (1 + std::exp(-p.steepness * std::fabs(v))) : (v == 0 ? u / 2 : u);
          for (int ch = 0; ch < 3; ch++)
            acc[ch][static_cast<std::size_t>(px + py * W)] += wOwn * sideValue[ch][own] + (u - wOwn) * sideValue[ch][1 - own];
          n[static_cast<std::size_t>(px + py * W)]++;
        }
    }
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      if (!M->get(x, y)) continue;
      std::size_t i = static_cast<std::size_t>(x + y * W);
      // In colour mode the guide is plane 0 and only steers the edges, so writing starts with the
      // second role.
      for (int ch = p.colour ? 1 : 0; ch < 3; ch++) {
        float& v = L.planes[R[ch]].z[y][x];
        // Weight not used by any block stays with the old value: with d = 3 and 6 blocks, 6/9 is
        // new and 3/9 old. A masked pixel that no block reached keeps its value.
        v = static_cast<float>(acc[ch][i] + (1 - n[i] * u) * v);
      }
    }
}

// A tilted step in every plane (of different heights) with a little texture, so that centres
// near the edge are accepted and their sides differ.
layer edgeLayer(int w, int h, unsigned code) {
  layer L(w, h, code | 7);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // The edge is slanted: for 24 x 21 the condition is 3 * x + y > 43, so in row 10 the right
        // part starts at x = 12. The steps are about 100, 60 and 20 high in planes 0, 1 and 2.
        bool right = 3 * x + y > 3 * w / 2 + h / 3;
        L.planes[c].z[y][x] = static_cast<float>((right ? 140 - 30 * c : 40 + 10 * c) + ((x * 7 + y * 3 + c) % 5));
      }
  return L;
}

void expectLayersNear(const layer& a, const layer& b, const std::string& what) {
  for (int c = 0; c < a.channels; c++) expectPlanesNear(a.planes[c], b.planes[c], 2e-3, (what + " plane " + std::to_string(c)).c_str());
}

void expectMasksEqual(const bitmask& a, const bitmask& b, const std::string& what) {
  ASSERT_EQ(a.width, b.width) << what;
  for (int y = 0; y < a.height; y++)
    for (int x = 0; x < a.width; x++) ASSERT_EQ(a.get(x, y), b.get(x, y)) << what << " at " << x << " " << y;
}

TEST(JensenPass, MatchesThePlainReference) {
  struct Case {
    Params p;
    unsigned space;
    int selection;  // 0 none, 1 a block, 2 a block and the layer's mask
  };
  const Case cases[] = {
      {{0.6f, 0.02f, 0, 3, 1, false, false, false}, kSpaceRgb, 0},
      {{0.8f, 0.02f, 4, 5, 2, true, false, false}, kSpaceRgb, 0},
      {{0.7f, 0.01f, 1.5f, 4, 3, false, true, false}, kSpaceRgb, 2},
      {{0.9f, 0.02f, 0, 3, 3, true, false, true}, kSpaceYcbcr, 1},
      {{0.5f, 0, 0, 3, 1, false, false, false}, kSpaceYuv, 1},  // threshold 0: every masked pixel a centre
      {{0.05f, 0.02f, 0, 3, 1, false, false, false}, kSpaceRgb, 0},  // a strict test: few splits accepted
      {{0.7f, 0.02f, 2, 3, 7, false, false, false}, kSpaceRgb, 0},   // a guide outside 1-3 counts as 1
  };
  for (const Case& c : cases) {
    layer got = edgeLayer(24, 21, c.space);
    bitmask selGot = maskOf(24, 21, [](int x, int y) { return x >= 6 && x < 19 && y >= 3 && y < 17; });
    if (c.selection == 2) {
      got.clearMask();
      for (int y = 0; y < 21; y++)
        for (int x = 0; x < 24; x++) got.mask.set(x, y, (x + y) % 4 != 0);
    }
    layer want = got;
    // The reference needs a mask of its own, so that neither run reads one that the other has
    // changed.
    if (got.hasMask()) want.mask = got.mask;
    bitmask selWant = selGot;
    bitmask* sg = c.selection ? &selGot : nullptr;
    bitmask* sw = c.selection ? &selWant : nullptr;
    const Params& p = c.p;
    got.jensenPass(p.ratio, p.threshold, p.steepness, p.d, p.guide, p.robust, sg, p.useLayerMask, p.colour);
    // The reference has no row for guide 7, so it gets 1, the value the pass is expected to fall
    // back to.
    referencePass(want, p.guide == 7 ? Params{p.ratio, p.threshold, p.steepness, p.d, 1, p.robust, p.useLayerMask, p.colour} : p, sw);
    std::string what = "d " + std::to_string(p.d) + " guide " + std::to_string(p.guide);
    expectLayersNear(got, want, what);
    if (c.selection) {
      expectMasksEqual(selGot, selWant, what + " selection becomes the edge mask");
    }
    if (c.selection == 2) {
      expectMasksEqual(got.mask, want.mask, what + " layer mask");
    }
  }
}

TEST(JensenPass, ChangesOnlyWhatItMay) {
  TestHooks hooks;
  // Colour mode needs a luma/chroma space.
  layer rgb = edgeLayer(16, 12, kSpaceRgb);
  const layer before = rgb;
  rgb.jensenPass(0.7f, 0.02f, 0, 3, 1, false, nullptr, false, true);
  ASSERT_EQ(hooks.messages.size(), 1u);
  EXPECT_EQ(hooks.messages[0], "Color space must be YCbCr, YCbCr2 or YUV!");
  expectLayersNear(rgb, before, "wrong space");

  // A flat guide plane has no edges: nothing changes and the selection is cleared.
  layer flat(12, 10, kSpaceRgb | 7);
  // Planes 1 and 2 vary on purpose, so that blending them by mistake would show.
  for (int c = 0; c < 3; c++) flat.planes[c] = planeOf(12, 10, [&](int x, int y) { return c == 0 ? 50 : x * y; });
  const layer flatBefore = flat;
  bitmask sel = maskOf(12, 10, [](int, int) { return true; });
  flat.jensenPass(0.7f, 0.02f, 0, 3, 1, false, &sel, false, false);
  expectLayersNear(flat, flatBefore, "flat guide");
  EXPECT_EQ(sel.countRect(0, 0, 0, 0), 0);

  // Colour mode writes planes 1 and 2 only; pixels outside the edge mask are never written.
  layer y = edgeLayer(20, 16, kSpaceYcbcr2);
  const layer yBefore = y;
  // Guide 3 is given, but colour mode takes the edges from plane 0, which is why the expected mask
  // is built from that plane.
  y.jensenPass(0.9f, 0.02f, 0, 5, 3, false, nullptr, false, true);
  bitmask edgeMask;
  edgeMask.fromRelativeGradient(yBefore.planes[0], 0.02f, false);
  int changed = 0;
  for (int j = 0; j < 16; j++)
    for (int i = 0; i < 20; i++) {
      EXPECT_EQ(y.planes[0].z[j][i], yBefore.planes[0].z[j][i]);
      for (int c = 1; c < 3; c++) {
        bool moved = y.planes[c].z[j][i] != yBefore.planes[c].z[j][i];
        EXPECT_TRUE(edgeMask.get(i, j) || !moved) << i << " " << j;
        changed += moved;
      }
    }
  EXPECT_GT(changed, 10);
  EXPECT_EQ(hooks.messages.size(), 1u);
}

TEST(JensenPass, CancelLeavesThePlanesButNotTheMask) {
  TestHooks hooks;
  // The break comes after the mask has been turned into the edge mask but before any plane is
  // written, since results are gathered first and stored at the end.
  hooks.breakAtTest(4);
  layer L = edgeLayer(20, 16, kSpaceRgb);
  const layer before = L;
  bitmask sel = maskOf(20, 16, [](int, int) { return true; });
  EXPECT_THROW(L.jensenPass(0.7f, 0.02f, 0, 3, 1, false, &sel, false, false), bool);
  expectLayersNear(L, before, "cancelled pass");
  bitmask edges = maskOf(20, 16, [](int, int) { return true; });
  edges.fromRelativeGradient(before.planes[0], 0.02f, true);
  expectMasksEqual(sel, edges, "edge mask");
}

TEST(JensenEdgeEnhance, BandsArePassesOverRowsOfTheImage) {
  const Params p{0.7f, 0.02f, 1, 3, 1, false, false, false};
  struct Case {
    int bands, height;
  };
  for (const Case c : {Case{1, 20}, Case{3, 20}, Case{4, 22}, Case{50, 9}}) {
    TestHooks hooks;
    layer got = edgeLayer(18, c.height, kSpaceRgb);
    layer want = got;
    got.jensenEdgeEnhance(p.ratio, p.threshold, p.steepness, p.d, p.guide, p.robust, nullptr, false, c.bands, false);
    const int steps = hooks.cancelTests();
    // Integer division can yield more bands than asked for: 3 bands in 20 rows are 6 rows each, so
    // a fourth takes the last 2. With 50 bands in 9 rows the minimum of one row applies and there
    // are 9.
    int bandRows = c.bands <= 1 ? c.height : std::max(1, c.height / c.bands);
    int bands = 0;
    for (int y = 0; y < c.height; y += bandRows, bands++) {
      // As a selection, the band limits centres and written pixels, while the windows still read
      // rows beyond it, including those that earlier bands have changed.
      bitmask band = maskOf(18, c.height, [&](int, int row) { return row >= y && row < y + bandRows; });
      referencePass(want, p, c.bands <= 1 ? nullptr : &band);
    }
    expectLayersNear(got, want, "bands " + std::to_string(c.bands));
    // One step per band (band mode) and one per centre row of each pass.
    int centreRows = c.height - 2 * 2;
    EXPECT_EQ(steps, c.bands <= 1 ? centreRows : bands * (1 + centreRows)) << c.bands;
  }

  TestHooks hooks;
  layer rgb = edgeLayer(12, 12, kSpaceRgb);
  rgb.jensenEdgeEnhance(0.7f, 0.02f, 0, 3, 1, false, nullptr, false, 4, true);
  EXPECT_EQ(hooks.messages.size(), 1u);  // one message, not one per band
}

}  // namespace
