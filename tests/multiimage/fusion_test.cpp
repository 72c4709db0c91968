// Pyramid fusion: the contrast measure, the weights and the gradient weighting against their
// definitions pixel by pixel; the blend of a stack against the same blend composed by hand;
// identical frames; the "Infinity" contrast; the Poisson phase and its cancel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "image/colorspace.h"
#include "image/layer.h"
#include "multiimage/gradient.h"
#include "multiimage/stacking.h"
#include "numeric/programfiles.h"
#include "tests/multiimage/planes.h"
#include "tests/multiimage/stack_frames.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::planeOf;

// Whole-sample mirror; a line of one sample mirrors onto itself.
int mirror(int i, int n) { return n == 1 ? 0 : viqtest::mirrorWholeRef(i, n); }

// Each plane has its own seed, seed * 3 + c, so frames with different seeds share no plane: seed 1
// draws from 3, 4, 5 and seed 2 from 6, 7, 8. The same arguments give the same frame again, which
// lets a test rebuild its input.
layer rgbFrame(int w, int h, unsigned seed, float lo = 0, float hi = 255) {
  layer l(w, h, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) l.planes[c] = viqtest::randomPlane(w, h, seed * 3 + c, lo, hi);
  return l;
}

// The contrast measure of one pixel straight from its definition.
float contrastRef(const layer& f, int x, int y, int mode) {
  // A modulus of 1 takes the distance from the mean of the eight neighbours, 2 pools squared
  // differences, and every other mode takes the largest absolute difference. The centre pixel is
  // left out, so the divisor is 8 and not 9.
  float total = 0;
  for (int c = 0; c < 3; c++) {
    const matrix& P = f.planes[c];
    const float v = P.z[y][x];
    float sum = 0, squares = 0, largest = 0;
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++) {
        if (dx == 0 && dy == 0) continue;
        // Border pixels read mirrored neighbours, so the divisors below hold at edges and corners
        // too.
        const float u = P.z[mirror(y + dy, P.n)][mirror(x + dx, P.m)];
        sum += u;
        squares += (v - u) * (v - u);
        largest = std::max(largest, std::fabs(u - v));
      }
    total += mode == 1 ? std::fabs(v - sum / 8) : mode == 2 ? squares : largest;
  }
  // Mode 2 pools the squares of all planes before the root, over 3 planes * 8 neighbours = 24
  // differences. The other modes average three values, one from each plane.
  return mode == 2 ? std::sqrt(total / 24) : total / 3;
}

struct Weights {
  float Wc, Ws, We, A, B, C, D, sigma;
};

// The fusion weight of one pixel straight from its definition (contrast factor c given).
double weightRef(const Weights& p, double R, double G, double B, double c) {
  // A term counts only if its exponent is nonzero and some coefficient uses it: A through the
  // product, or its own B, C or D. An absent term is a factor of 1 in the product and adds nothing
  // to the sum, so Wc = 0 with B = 1 gives no constant B.
  const bool contrast = p.Wc != 0 && (p.A != 0 || p.B != 0);
  const bool saturation = p.Ws != 0 && (p.A != 0 || p.C != 0);
  const bool exposure = p.We != 0 && (p.A != 0 || p.D != 0);
  // A negative Wc selects the "Infinity" contrast, where c is already a mark of 0 or 1. Raising it
  // to -1 would turn a mark of 0 into infinity, so c is used as it is.
  double fc = p.Wc > 0 ? std::pow(c, p.Wc) : c;
  double mu = (R + G + B) / 3;
  // The root is of the plain sum of squares, not of their mean. The added 1 keeps grey pixels from
  // weighing nothing: grey of 50 has s = 1 / 50 = 0.02. At mu = 0 the division is skipped and s
  // keeps its value.
  double s = std::sqrt((R - mu) * (R - mu) + (G - mu) * (G - mu) + (B - mu) * (B - mu)) + 1;
  if (mu != 0) s /= std::fabs(mu);
  double fs = std::pow(s, p.Ws);
  // The channel furthest from 127.5 decides the exposure alone. With sigma 0.1 the spread is 25.5,
  // so a pixel whose worst channel is 153 gets exp(-0.5), about 0.61, before the exponent We.
  double q = std::max({(R - 127.5) * (R - 127.5), (G - 127.5) * (G - 127.5), (B - 127.5) * (B - 127.5)});
  double fe = std::pow(std::exp(q / (-2 * std::pow(255.0 * p.sigma, 2))), p.We);
  double product = (contrast ? fc : 1) * (saturation ? fs : 1) * (exposure ? fe : 1);
  return p.A * product + (contrast ? p.B * fc : 0) + (saturation ? p.C * fs : 0) + (exposure ? p.D * fe : 0);
}

fusionparameters paramsOf(const Weights& w, int contrastMode, int kind, int poisson = 0) {
  fusionparameters p;
  p.Wc = w.Wc;
  p.Ws = w.Ws;
  p.We = w.We;
  p.A = w.A;
  p.B = w.B;
  p.C = w.C;
  p.D = w.D;
  p.sigma = w.sigma;
  p.contrastMode = contrastMode;
  p.kind = kind;
  p.poissonIterations = poisson;
  return p;
}

layer fuse(const std::vector<layer>& frames, const fusionparameters& p) {
  return viqtest::StackFrames(pyramidfusion(p), frames);
}

}  // namespace

TEST(FusionPlanes, LocalContrastOfEveryModeAndTheInfinityMaximum) {
  const layer f = rgbFrame(7, 5, 1), g = rgbFrame(7, 5, 2);
  // Mode 5 has no branch of its own in the reference and must behave like mode 0, the largest
  // difference.
  for (int mode : {0, 1, 2, 5}) {
    matrix M, N;
    N.localContrast(M, f.planes[0], f.planes[1], f.planes[2], 1, mode);
    EXPECT_TRUE(M.empty()) << "no maximum is kept for a finite exponent";
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 7; x++) EXPECT_NEAR(N.z[y][x], contrastRef(f, x, y, mode), 1e-3) << mode;
  }
  // With the exponent -1, M is shared by the calls: the first starts it and the second raises it
  // where its frame has more contrast. N1 and N2 keep the contrast of their own frame, so the
  // maximum can be checked afterwards.
  matrix M, N1, N2;
  N1.localContrast(M, f.planes[0], f.planes[1], f.planes[2], -1, 0);
  N2.localContrast(M, g.planes[0], g.planes[1], g.planes[2], -1, 0);
  for (int i = 0; i < M.mn; i++) EXPECT_EQ(M.x[i], std::max(N1.x[i], N2.x[i]));
  // A plane of one column still has its mirrored neighbours (itself).
  layer thin = rgbFrame(1, 4, 3);
  matrix none, T;
  T.localContrast(none, thin.planes[0], thin.planes[1], thin.planes[2], 1, 0);
  EXPECT_NEAR(T.z[1][0], contrastRef(thin, 0, 1, 0), 1e-4);
}

TEST(FusionPlanes, MarkMaximumDivideAndTaperedLevels) {
  // M is 0 10 20 30 and N is 0 9 18.5 30, so N falls short by 0, 1, 1.5 and 0. The tolerance is
  // inclusive: at 1 the second sample is still marked and the third is not, while at 0 only exact
  // equals are marked.
  matrix M = planeOf(4, 1, [](int x, int) { return 10.0 * x; });
  matrix N = planeOf(4, 1, [](int x, int) { return 10.0 * x - (x == 1 ? 1.0 : x == 2 ? 1.5 : 0.0); });
  // markMaximum overwrites N with the marks, so the second tolerance needs its own copy.
  matrix exact(N);
  N.markMaximum(M, 1.0f);
  EXPECT_EQ(std::vector<float>(N.x, N.x + 4), (std::vector<float>{1, 1, 0, 1}));
  exact.markMaximum(M, 0);
  EXPECT_EQ(std::vector<float>(exact.x, exact.x + 4), (std::vector<float>{1, 0, 0, 1}));

  matrix v = planeOf(3, 1, [](int x, int) { return x + 1.0; }), d = planeOf(3, 1, [](int x, int) { return x == 1 ? 0.0 : 2.0; });
  // The middle divisor is 0 and leaves the dividend 2 as it was, while 1 and 3 are halved.
  v.divideByNonZero(d);
  EXPECT_EQ(std::vector<float>(v.x, v.x + 3), (std::vector<float>{0.5f, 2, 1.5f}));

  matrixarray levels(4, 2, 2);
  for (int k = 0; k < 4; k++) levels[k].fill(1);
  // The surplus over 1 halves from level to level: a factor of 2 gives 1 + 1, 1 + 1/2, 1 + 1/4 and
  // 1 + 1/8. A factor of 1 has no surplus, so the second call must change nothing.
  levels.scaleLevelsTapered(2);
  EXPECT_EQ((std::vector<float>{levels[0].x[0], levels[1].x[0], levels[2].x[0], levels[3].x[0]}),
            (std::vector<float>{2, 1.5f, 1.25f, 1.125f}));
  levels.scaleLevelsTapered(1);
  EXPECT_EQ(levels[3].x[3], 1.125f);
}

TEST(FusionPlanes, WeightGradientsByTheMeanOfTheirWeights) {
  const matrix W = viqtest::randomPlane(6, 5, 9, 0, 1);
  for (bool diagonal : {true, false}) {
    matrix plane = viqtest::randomPlane(6, 5, 10), gx, gy;
    if (diagonal)
      plane.diagonalGradient(gx, gy, true);
    else
      plane.gradient(gx, gy, true);
    // The weighting works in place, so it gets copies and gx, gy stay as the unweighted reference.
    matrix wx(gx), wy(gy);
    W.weightGradients(wx, wy, diagonal);
    for (int i = 0; i < gx.n; i++)
      for (int j = 0; j < gx.m; j++) {
        // A diagonal difference lies amid four pixels and takes the mean of their weights. A
        // straight one lies between two, side by side for gx and one above the other for gy. The
        // two planes can differ in shape, so each loop uses its own bounds.
        double f = diagonal ? (W.z[i][j] + W.z[i][j + 1] + W.z[i + 1][j] + W.z[i + 1][j + 1]) / 4
                            : (W.z[i][j] + W.z[i][j + 1]) / 2;
        EXPECT_NEAR(wx.z[i][j], gx.z[i][j] * f, 1e-5);
      }
    for (int i = 0; i < gy.n; i++)
      for (int j = 0; j < gy.m; j++) {
        double f = diagonal ? (W.z[i][j] + W.z[i][j + 1] + W.z[i + 1][j] + W.z[i + 1][j + 1]) / 4
                            : (W.z[i][j] + W.z[i + 1][j]) / 2;
        EXPECT_NEAR(wy.z[i][j], gy.z[i][j] * f, 1e-5);
      }
  }
}

TEST(FusionWeights, EveryTermAndCoefficientAgainstTheDefinition) {
  const Weights cases[] = {
      {1, 1, 1, 1, 0, 0, 0, 0.1f},        // the defaults: the product of all three
      {2, 0.5f, 3, 0.5f, 1, 2, 3, 0.2f},  // every addend
      {0, 1, 1, 0, 1, 0, 1, 0.1f},        // no contrast term: B has nothing to weigh
      {1, 0, 0, 1, 0, 5, 5, 0.1f},        // saturation and exposure absent
      {1, 1, 1, 0, 0, 1, 0, 0.3f},        // A = 0: only the saturation term
  };
  const layer f = rgbFrame(5, 4, 4);
  matrix M, N;
  // The contrast has a finite exponent and does not depend on the case, so one N serves them all;
  // Wc is applied later, inside the weight.
  N.localContrast(M, f.planes[0], f.planes[1], f.planes[2], 1, 0);
  for (const Weights& w : cases) {
    matrix V, S;
    // The call is made twice on purpose: V is overwritten and holds one weight, while S, empty at
    // first, must hold the sum of both.
    f.fusionWeight(V, S, N, w.Wc, w.Ws, w.We, w.A, w.B, w.C, w.D, w.sigma, 127.5f);
    f.fusionWeight(V, S, N, w.Wc, w.Ws, w.We, w.A, w.B, w.C, w.D, w.sigma, 127.5f);
    for (int i = 0; i < f.count; i++) {
      double ref = weightRef(w, f.planes[0].x[i], f.planes[1].x[i], f.planes[2].x[i], N.x[i]);
      EXPECT_NEAR(V.x[i], ref, 1e-4 * std::max(1.0, std::fabs(ref))) << w.A << " " << w.B << " " << i;
      EXPECT_NEAR(S.x[i], 2 * ref, 2e-4 * std::max(1.0, std::fabs(ref))) << "S accumulates";
    }
  }
  // A spread of 0 keeps only the pixels exactly at mid, without a pixel of no number.
  layer mid(2, 1, kSpaceRgb | 7);
  // Pixel 0 has a distance of 0, which with sigma 0 would be 0 / 0 in the plain formula; it must
  // weigh 1. The other pixel is off mid and must weigh 0.
  mid.planes[0].x[0] = mid.planes[1].x[0] = mid.planes[2].x[0] = 127.5f;
  matrix V, S;
  mid.fusionWeight(V, S, N, 0, 0, 1, 0, 0, 0, 1, 0, 127.5f);
  EXPECT_EQ(V.x[0], 1);
  EXPECT_EQ(V.x[1], 0);
}

TEST(PyramidFusion, IdenticalFramesGiveTheFrameBack) {
  viqtest::TempProgramFolder folder;
  // Values from 20 to 230 stay within 102.5 of mid, so even with sigma 0.1 the exposure factor is
  // no less than about exp(-8.1), or 3e-4, and the weights do not vanish.
  const layer f = rgbFrame(23, 17, 5, 20, 230);
  const layer grey = [&] {
    layer g(f);
    g.planes[1] = g.planes[0];
    g.planes[2] = g.planes[0];
    return g;
  }();
  struct Case {
    const layer* frame;
    Weights w;
    int kind, poisson;
  } cases[] = {
      {&f, {1, 1, 1, 1, 0, 0, 0, 0.1f}, 0, 0},
      {&f, {2, 1, 1, 1, 1, 1, 1, 0.2f}, 3, 0},
      {&f, {-1, 1, 1, 1, 0, 0, 0, 0.1f}, 4, 0},
      // Grey frames: the Poisson phase rebuilds the same luminance.
      {&grey, {1, 1, 1, 1, 0, 0, 0, 0.1f}, 0, 20},
  };
  for (const Case& c : cases) {
    // Three equal frames have equal weights, a third each after normalising, so the blend is the
    // frame itself for any coefficients, kind or contrast exponent. With Wc = -1 each frame equals
    // the maximum and is marked everywhere.
    layer out = fuse({*c.frame, *c.frame, *c.frame}, paramsOf(c.w, 0, c.kind, c.poisson));
    // The Poisson phase returns its result in a luminance and chroma space, so it is converted
    // before the planes are compared with the RGB input.
    if (c.poisson) out.toColorSpace(kSpaceRgb);
    for (int p = 0; p < 3; p++) viqtest::expectPlanesNear(out.planes[p], c.frame->planes[p], 0.02, "plane");
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "the scratch files are read and removed";
}

TEST(PyramidFusion, BlendAgainstTheBlendComposedByHand) {
  viqtest::TempProgramFolder folder;
  const Weights w{2, 1, 1, 1, 0.5f, 0, 0.25f, 0.15f};
  struct Case {
    // The 5 x 5 case has a single level, and the others cover even and odd sizes, with kinds and
    // contrast modes varied.
    int width, height, kind, contrastMode;
  } cases[] = {{5, 5, 0, 0}, {20, 14, 0, 1}, {21, 13, 1, 2}, {16, 16, 2, 0}};
  for (const Case& c : cases) {
    std::vector<layer> frames = {rgbFrame(c.width, c.height, 11), rgbFrame(c.width, c.height, 12),
                                 rgbFrame(c.width, c.height, 13)};
    const int L = PyramidLevelCount(c.width, c.height, 4);
    // The weights, normalised, each level of every plane's Laplacian pyramid times the Gaussian
    // pyramid of its frame's weight, summed, collapsed.
    std::vector<matrix> V(frames.size());
    matrix S(c.width, c.height);
    S.zero();
    for (std::size_t j = 0; j < frames.size(); j++) {
      matrix M, N;
      // The contrast comes from the tested method, which has its own test above; the weight
      // formula and the blend are what this test composes independently.
      N.localContrast(M, frames[j].planes[0], frames[j].planes[1], frames[j].planes[2], w.Wc, c.contrastMode);
      V[j].dim(c.width, c.height);
      for (int i = 0; i < S.mn; i++) {
        V[j].x[i] = static_cast<float>(
            weightRef(w, frames[j].planes[0].x[i], frames[j].planes[1].x[i], frames[j].planes[2].x[i], N.x[i]));
        // S can be a divisor without a check here: the addend D * fe is at least 0.25 * exp(-5.6)
        // with sigma 0.15, so the sum stays above 0.
        S.x[i] += V[j].x[i];
      }
    }
    // The copy supplies size and colour space; its planes are replaced by the collapsed blend
    // below.
    layer expected(frames[0]);
    for (int p = 0; p < 3; p++) {
      matrixarray sum;
      for (std::size_t j = 0; j < frames.size(); j++) {
        matrix v(V[j]);
        for (int i = 0; i < v.mn; i++) v.x[i] /= S.x[i];
        matrixarray G, T;
        G.buildPyramid(L, v, c.kind, false);
        T.buildPyramid(L, frames[j].planes[p], c.kind, true);
        // The weights are smoothed by their Gaussian pyramid, so coarse detail is mixed over wide
        // transitions and fine detail over narrow ones. Multiplying before the sum over frames
        // matters, since each frame has its own weights.
        for (int k = 0; k < L; k++) T[k].multiplyElementwise(G[k]);
        if (j == 0)
          sum = T;
        else
          for (int k = 0; k < L; k++) sum[k].add(T[k]);
      }
      sum.collapsePyramid(c.kind);
      expected.planes[p].extendMirrored(sum[0]);
    }
    layer out = fuse(frames, paramsOf(w, c.contrastMode, c.kind));
    for (int p = 0; p < 3; p++) viqtest::expectPlanesNear(out.planes[p], expected.planes[p], 2e-3, "blend");
    if (L == 1) {
      // One level: the per-pixel weighted average of the frames.
      for (int i = 0; i < out.count; i++) {
        double a = 0;
        for (std::size_t j = 0; j < frames.size(); j++) a += V[j].x[i] / S.x[i] * frames[j].planes[0].x[i];
        EXPECT_NEAR(out.planes[0].x[i], a, 2e-3);
      }
    }
  }
}

TEST(PyramidFusion, InfinityContrastTakesTheFrameOfLargestContrast) {
  viqtest::TempProgramFolder folder;
  // 5 x 5: one level, so the result is the weighted average; the frames are grey, so saturation
  // and exposure weigh alike where the contrast marks tie.
  auto greyFrame = [](unsigned seed, float amplitude) {
    // The second frame swings by 60 around 128 and the first by only 5, so the second mostly has
    // the larger contrast, yet either may be marked at a given pixel.
    layer l(5, 5, kSpaceRgb | 7);
    l.planes[0] = viqtest::randomPlane(5, 5, seed, 128 - amplitude, 128 + amplitude);
    l.planes[1] = l.planes[0];
    l.planes[2] = l.planes[0];
    return l;
  };
  std::vector<layer> frames = {greyFrame(1, 5), greyFrame(2, 60)};
  fusionparameters p = paramsOf({-1, 1, 1, 1, 0, 0, 0, 0.1f}, 0, 0);
  layer out = fuse(frames, p);
  matrix M, N0, N1;
  // M must have seen both frames before the marks are computed, so the comparison waits until
  // after both calls.
  N0.localContrast(M, frames[0].planes[0], frames[0].planes[1], frames[0].planes[2], -1, 0);
  N1.localContrast(M, frames[1].planes[0], frames[1].planes[1], frames[1].planes[2], -1, 0);
  for (int i = 0; i < out.count; i++) {
    // A frame counts where its contrast is within 1 of the maximum, so both can be marked:
    // contrasts of 40 and 39.5 give two marks, 40 and 30 only one.
    double m0 = std::fabs(M.x[i] - N0.x[i]) <= 1, m1 = std::fabs(M.x[i] - N1.x[i]) <= 1;
    // The contrast passed is 1, which leaves saturation times exposure, and the mark then switches
    // the whole weight on or off. This works because only A is nonzero, making the weight a pure
    // product.
    double w0 = m0 * weightRef({1, 1, 1, 1, 0, 0, 0, 0.1f}, frames[0].planes[0].x[i], frames[0].planes[0].x[i],
                               frames[0].planes[0].x[i], 1);
    double w1 = m1 * weightRef({1, 1, 1, 1, 0, 0, 0, 0.1f}, frames[1].planes[0].x[i], frames[1].planes[0].x[i],
                               frames[1].planes[0].x[i], 1);
    // The maximum comes from one of the two frames, so at least one mark is set and the division
    // below has a positive divisor.
    ASSERT_GT(w0 + w1, 0);
    EXPECT_NEAR(out.planes[0].x[i], (w0 * frames[0].planes[0].x[i] + w1 * frames[1].planes[0].x[i]) / (w0 + w1), 1e-3);
  }
}

TEST(PyramidFusion, WeightsOfZeroEverywhereGiveBlackWithoutDivision) {
  viqtest::TempProgramFolder folder;
  // The frames are not black, so a result of exactly 0 shows that zero weights remove them. A
  // division of 0 by 0 would give NaN and fail the comparison.
  layer a(12, 10, kSpaceRgb | 7), b(12, 10, kSpaceRgb | 7);
  a.planes[0].fill(50);
  b.planes[1].fill(90);
  // B = 1 alone: the contrast of constant frames is 0 everywhere.
  layer out = fuse({a, b}, paramsOf({1, 1, 1, 0, 1, 0, 0, 0.1f}, 0, 0));
  for (int p = 0; p < 3; p++)
    for (int i = 0; i < out.count; i++) ASSERT_EQ(out.planes[p].x[i], 0);
}

TEST(PyramidFusion, PoissonPhaseSharpensAndItsCancelLeavesTheMeanLuminance) {
  viqtest::TempProgramFolder folder;
  std::vector<layer> frames = {rgbFrame(24, 20, 21, 40, 200), rgbFrame(24, 20, 22, 40, 200)};
  fusionparameters p = paramsOf({1, 1, 1, 1, 0, 0, 0, 0.1f}, 0, 0, 30);
  // The same blend without the Poisson phase is the reference, brought to the colour space in
  // which the solved layer is returned.
  layer blend = fuse(frames, paramsOf({1, 1, 1, 1, 0, 0, 0, 0.1f}, 0, 0));
  blend.toColorSpace(kSpaceYcbcr2);
  layer solved = fuse(frames, p);
  EXPECT_EQ(SpaceOf(solved.flags), kSpaceYcbcr2);
  for (int c = 1; c < 3; c++) viqtest::expectPlanesNear(solved.planes[c], blend.planes[c], 1e-3, "chroma kept");
  // The rebuilt luminance is fitted to the blend's: the same mean, and it follows it closely.
  const double ms = viqtest::mean(solved.planes[0]), mb = viqtest::mean(blend.planes[0]);
  EXPECT_NEAR(ms, mb, 1e-2);
  // These sums give the correlation of the two luminance planes about their means. It must exceed
  // 0.8, while the bit comparison after it rules out a phase that did nothing.
  double sab = 0, saa = 0, sbb = 0;
  for (int i = 0; i < solved.count; i++) {
    double u = solved.planes[0].x[i] - ms, v = blend.planes[0].x[i] - mb;
    sab += u * v;
    saa += u * u;
    sbb += v * v;
  }
  EXPECT_GT(sab / std::sqrt(saa * sbb), 0.8);
  EXPECT_FALSE(viqtest::sameBits(solved.planes[0], blend.planes[0]));

  viqtest::TestHooks hooks;
  // The break comes at the third cancel test, inside the Poisson phase. The call still returns a
  // layer: flat luminance at the blend's mean and zero in plane 1, not a half-solved picture.
  hooks.breakAtTest(3);
  layer cancelled = fuse(frames, p);
  const double meanY = viqtest::mean(blend.planes[0]);
  for (int i = 0; i < cancelled.count; i++) {
    ASSERT_NEAR(cancelled.planes[0].x[i], meanY, 1e-2);
    ASSERT_EQ(cancelled.planes[1].x[i], 0);
  }
}
