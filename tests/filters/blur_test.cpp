#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "filters/filters.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "reference.h"

namespace {

using namespace viqtest;

std::vector<double> taps(double sigma) {
  matrix g;
  g.makeGaussian1d(static_cast<float>(sigma), 3);
  return std::vector<double>(g.x, g.x + g.mn);
}

// The 1-D Gaussian of one line by its definition: the interior with the whole kernel, the
// samples 0..h-1 and N-h-1..N-1 with the kernel cut at the edges and renormalised (or kept).
std::vector<double> blurLine(const std::vector<double>& s, double sigma, bool keep) {
  std::vector<double> g = taps(sigma);
  const int L = static_cast<int>(g.size()), h = L / 2, N = static_cast<int>(s.size());
  std::vector<double> out = s;
  for (int r = 0; r < N; r++) {
    bool end = r < h || r >= N - h - 1;
    if (end && keep) continue;
    double sum = 0, weight = 0;
    for (int k = 0; k < L; k++) {
      int i = r - h + k;
      if (i < 0 || i >= N) continue;
      sum += g[static_cast<std::size_t>(k)] * s[static_cast<std::size_t>(i)];
      weight += g[static_cast<std::size_t>(k)];
    }
    out[static_cast<std::size_t>(r)] = end ? sum / weight : sum;
  }
  return out;
}

TEST(GaussianBlur, OneDimensionalPassesFollowTheirDefinition) {
  struct Case {
    int w, h;
    double sigma;
    bool keep;
  };
  // Lines shorter than, as long as and longer than the kernel; plane widths beyond one strip.
  const Case cases[] = {{3, 4, 1, false}, {7, 7, 1, false}, {8, 9, 1, true}, {30, 5, 2.3, false},
                        {30, 70, 0.5, true}, {150, 3, 4, false}, {4, 200, 2, false}, {70, 20, 3, true}};
  for (const Case& c : cases) {
    matrix a = tiedPlane(c.w, c.h, 7, 11);
    matrix bx(a), by(a), ex(a), ey(a);
    bx.gaussianBlurX(c.sigma, c.keep);
    by.gaussianBlurY(c.sigma, c.keep);
    for (int y = 0; y < c.h; y++) {
      std::vector<double> line(a.z[y], a.z[y] + c.w);
      std::vector<double> r = blurLine(line, c.sigma, c.keep);
      for (int x = 0; x < c.w; x++) ex.z[y][x] = static_cast<float>(r[static_cast<std::size_t>(x)]);
    }
    for (int x = 0; x < c.w; x++) {
      std::vector<double> line;
      for (int y = 0; y < c.h; y++) line.push_back(a.z[y][x]);
      std::vector<double> r = blurLine(line, c.sigma, c.keep);
      for (int y = 0; y < c.h; y++) ey.z[y][x] = static_cast<float>(r[static_cast<std::size_t>(y)]);
    }
    std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " sigma " + std::to_string(c.sigma);
    expectPlanesNear(bx, ex, 1e-4, ("X " + what).c_str());
    expectPlanesNear(by, ey, 1e-4, ("Y " + what).c_str());
  }
}

TEST(GaussianBlur, NonPositiveSigmaLeavesItsDirectionAlone) {
  matrix a = tiedPlane(12, 9, 3);
  matrix b(a);
  b.gaussianBlur(0, -1, nullptr);
  expectPlanesNear(b, a, 0, "sigma 0 and -1");
  // sigmaX = 0: the columns only, so a plane constant along columns stays as it is.
  matrix rows = planeOf(12, 9, [](int x, int) { return x * x; });
  matrix c(rows);
  c.gaussianBlur(0, 2, nullptr);
  expectPlanesNear(c, rows, 1e-4, "columns only");
}

TEST(GaussianBlur, ImpulseGivesTheKernelAndConstantsStay) {
  const double sigma = 2;
  std::vector<double> g = taps(sigma);
  const int h = static_cast<int>(g.size()) / 2;
  matrix a = planeOf(41, 41, [](int x, int y) { return x == 20 && y == 20 ? 1 : 0; });
  a.gaussianBlur(sigma, sigma, nullptr);
  for (int y = 0; y < 41; y++)
    for (int x = 0; x < 41; x++) {
      int dx = x - 20 + h, dy = y - 20 + h;
      bool in = dx >= 0 && dy >= 0 && dx < 2 * h + 1 && dy < 2 * h + 1;
      double expected = in ? g[static_cast<std::size_t>(dx)] * g[static_cast<std::size_t>(dy)] : 0;
      ASSERT_NEAR(a.z[y][x], expected, 1e-7) << x << ", " << y;
    }
  // Constants stay constant to the edges: renormalised unmasked, mirrored data masked.
  for (double s : {0.4, 1.0, 3.5, 20.0}) {
    matrix c = planeOf(23, 17, [](int, int) { return 77; });
    c.gaussianBlur(s, s, nullptr);
    expectPlanesNear(c, planeOf(23, 17, [](int, int) { return 77; }), 1e-3, "unmasked constant");
    bitmask edge = maskOf(23, 17, [](int x, int y) { return x < 3 || y > 14; });
    matrix d = planeOf(23, 17, [](int, int) { return 77; });
    d.gaussianBlur(s, s, &edge);
    expectPlanesNear(d, planeOf(23, 17, [](int, int) { return 77; }), 1e-3, "masked constant");
  }
}

// The masked blur: selected pixels take the 2-D Gaussian of the plane extended by whole-sample
// mirroring; all others keep their values.
TEST(GaussianBlur, MaskedBlurSeesMirroredDataAndChangesOnlyTheSelection) {
  const double sx = 1.2, sy = 0.8;
  matrix a = tiedPlane(20, 15, 11, 9);
  bitmask sel = maskOf(20, 15, [](int x, int y) { return (x + 2 * y) % 5 == 0 || (x < 4 && y > 9); });
  matrix b(a);
  b.gaussianBlur(sx, sy, &sel);
  std::vector<double> gx = taps(sx), gy = taps(sy);
  const int hx = static_cast<int>(gx.size()) / 2, hy = static_cast<int>(gy.size()) / 2;
  for (int y = 0; y < 15; y++)
    for (int x = 0; x < 20; x++) {
      if (!sel.get(x, y)) {
        ASSERT_EQ(b.z[y][x], a.z[y][x]);
        continue;
      }
      double s = 0;
      for (int j = -hy; j <= hy; j++)
        for (int i = -hx; i <= hx; i++)
          s += gy[static_cast<std::size_t>(j + hy)] * gx[static_cast<std::size_t>(i + hx)] *
               a.z[mirrorWholeRef(y + j, 15)][mirrorWholeRef(x + i, 20)];
      ASSERT_NEAR(b.z[y][x], s, 1e-4) << x << ", " << y;
    }
}

// Disc means by definition: over the half-sample mirrored plane, or (limited) over the
// selected cells inside the plane.
matrix lensReference(const matrix& a, int r, const bitmask* sel, bool limited) {
  matrix out(a);
  std::vector<Offset> disc = discOffsets(r);
  for (int y = 0; y < a.n; y++)
    for (int x = 0; x < a.m; x++) {
      if (sel && !sel->get(x, y)) continue;
      double s = 0;
      int c = 0;
      for (Offset o : disc) {
        int xx = x + o.dx, yy = y + o.dy;
        if (limited && (xx < 0 || yy < 0 || xx >= a.m || yy >= a.n || !sel->get(xx, yy))) continue;
        s += a.z[mirrorHalfRef(yy, a.n)][mirrorHalfRef(xx, a.m)];
        c++;
      }
      out.z[y][x] = static_cast<float>(s / c);
    }
  return out;
}

TEST(LensBlur, MatchesDiscMeans) {
  matrix a = tiedPlane(17, 13, 5, 7);
  bitmask sel = maskOf(17, 13, [](int x, int y) { return (x * y) % 3 != 1; });
  for (int r : {1, 2, 4}) {
    for (int mode = 0; mode < 3; mode++) {
      const bitmask* s = mode ? &sel : nullptr;
      bool limited = mode == 2;
      matrix b(a);
      b.lensBlur(r, s, limited);
      std::string what = "r " + std::to_string(r) + " mode " + std::to_string(mode);
      expectPlanesNear(b, lensReference(a, r, s, limited), 1e-4, what.c_str());
    }
  }
  matrix c(a);
  c.lensBlur(0, nullptr, false);
  expectPlanesNear(c, a, 0, "radius 0");
  // Radius 1 is the full 3 x 3 mean: the disc's corners lie within 1.5 of the centre.
  EXPECT_EQ(discOffsets(1).size(), 9u);
}

TEST(GradientLensBlur, RadiusPerPixel) {
  matrix a = tiedPlane(15, 12, 9, 6);
  // A constant radius gives the lens blur of that radius; 2.5 rounds to 3.
  matrix radii = planeOf(15, 12, [](int, int) { return -2.5; });
  matrix b(a), c(a);
  b.gradientLensBlur(radii, nullptr);
  c.lensBlur(3, nullptr, false);
  expectPlanesNear(b, c, 1e-4, "constant radius");
  // A varying radius: each pixel its own disc; with a selection the neighbours are limited.
  matrix ramp = planeOf(15, 12, [](int x, int) { return x / 4.0; });
  bitmask sel = maskOf(15, 12, [](int x, int y) { return (x + y) % 4 != 0; });
  for (const bitmask* s : {static_cast<const bitmask*>(nullptr), static_cast<const bitmask*>(&sel)}) {
    matrix d(a);
    d.gradientLensBlur(ramp, s);
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 15; x++) {
        int t = static_cast<int>(std::fabs(ramp.z[y][x]) + 0.5f);
        matrix e = lensReference(a, t, s, s != nullptr);
        ASSERT_NEAR(d.z[y][x], e.z[y][x], 1e-4) << x << ", " << y;
      }
  }
  // A radius layer without pixels leaves the layer alone.
  layer L(6, 5, kSpaceRgb | 7), none;
  L.planes[0].x[3] = 50;
  L.gradientLensBlur(none, nullptr, false);
  EXPECT_EQ(L.planes[0].x[3], 50);
}

TEST(MotionBlur, LineMeansAndLimitedNeighbours) {
  matrix a = tiedPlane(16, 14, 2, 8);
  bitmask line;
  const int c = line.makeLineKernel(5, 30);
  ASSERT_GT(c, 0);
  const int t = line.width / 2;
  bitmask sel = maskOf(16, 14, [](int x, int y) { return (x + y) % 2 == 0 && x > 1; });
  for (int mode = 0; mode < 3; mode++) {
    const bitmask* s = mode ? &sel : nullptr;
    matrix b(a);
    b.motionBlur(5, 30, s, mode == 2);
    for (int y = 0; y < 14; y++)
      for (int x = 0; x < 16; x++) {
        if (s && !s->get(x, y)) {
          ASSERT_EQ(b.z[y][x], a.z[y][x]);
          continue;
        }
        double sum = 0;
        int count = 0;
        for (int j = 0; j < line.height; j++)
          for (int i = 0; i < line.width; i++) {
            if (!line.get(i, j)) continue;
            int xx = x + i - t, yy = y + j - t;
            if (mode == 2 && (xx < 0 || yy < 0 || xx >= 16 || yy >= 14 || !sel.get(xx, yy))) continue;
            sum += a.z[mirrorHalfRef(yy, 14)][mirrorHalfRef(xx, 16)];
            count++;
          }
        ASSERT_NEAR(b.z[y][x], sum / count, 1e-4) << "mode " << mode << " at " << x << ", " << y;
      }
  }
  // Isolated selected pixels: each line meets only its own pixel, so nothing changes.
  bitmask isolated = maskOf(16, 14, [](int x, int y) { return x % 7 == 3 && y % 7 == 3; });
  matrix d(a);
  d.motionBlur(5, 0, &isolated, true);
  expectPlanesNear(d, a, 0, "isolated pixels");
}

TEST(PeriodicSmooth, StatisticsOverReflectedOffsets) {
  matrix a = tiedPlane(9, 7, 4, 6);
  const int zero = 0;
  matrix b(a);
  b.periodicSmooth(&zero, &zero, 1, PeriodicStatistic(0), 1);
  expectPlanesNear(b, a, 0, "single offset (0, 0)");

  const int dx[] = {-2, 0, 3, 1, 0}, dy[] = {0, -1, 2, 0, 0};
  for (int type : {0, 1, 2, 3, 9}) {
    for (int passes : {1, 2}) {
      matrix out(a), q(a);
      out.periodicSmooth(dx, dy, 5, PeriodicStatistic(type), passes);
      for (int p = 0; p < passes; p++) {
        matrix next(q);
        for (int y = 0; y < 7; y++)
          for (int x = 0; x < 9; x++) {
            matrix v(5, 1);
            for (int k = 0; k < 5; k++) v.x[k] = q.z[mirrorWholeRef(y + dy[k], 7)][mirrorWholeRef(x + dx[k], 9)];
            float e = type == 1   ? v.shortestHalfMode()
                      : type == 2 ? v.shortestHalfMean()
                      : type == 3 ? static_cast<float>(v.average())
                                  : v.median();
            next.z[y][x] = e;
          }
        q = next;
      }
      std::string what = "type " + std::to_string(type) + " passes " + std::to_string(passes);
      expectPlanesNear(out, q, 1e-5, what.c_str());
    }
  }
}

// The frame: which planes change and under which selection.
TEST(FilterFrame, ChannelsAndSelection) {
  auto filled = [](unsigned code) {
    layer L(8, 6, code);
    for (int c = 0; c < L.channels; c++) L.planes[c] = tiedPlane(8, 6, static_cast<unsigned>(c + 1));
    return L;
  };
  // A 4-channel layer with the conditional flag on and only bit 8 set: plane 3 alone.
  layer a = filled(kSpaceRgba | 8);
  layer before(a);
  a.lensBlur(1, 1, false, nullptr, true);
  for (int c = 0; c < 3; c++) expectPlanesNear(a.planes[c], before.planes[c], 0, "disabled plane");
  matrix expected(before.planes[3]);
  expected.lensBlur(1, nullptr, false);
  expectPlanesNear(a.planes[3], expected, 0, "enabled plane");

  // Flag on with a layer mask: the caller's selection is ANDed with it in place.
  layer b = filled(kSpaceRgb | 2);
  layer bBefore(b);
  b.clearMask();
  for (int x = 0; x < 4; x++)
    for (int y = 0; y < 6; y++) b.mask.set(x, y, true);
  bitmask sel = maskOf(8, 6, [](int, int y) { return y < 3; });
  b.gaussianBlur(1, 1, &sel, true);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) {
      EXPECT_EQ(sel.get(x, y), x < 4 && y < 3);
      if (!sel.get(x, y)) ASSERT_EQ(b.planes[1].z[y][x], bBefore.planes[1].z[y][x]);
    }
  EXPECT_NE(b.planes[1].z[1][1], bBefore.planes[1].z[1][1]);
  expectPlanesNear(b.planes[0], bBefore.planes[0], 0, "plane 0 disabled");

  // Flag off: every plane in use changes, the layer's mask is ignored, the selection holds.
  layer c = filled(kSpaceRgb | 1);
  layer cBefore(c);
  c.clearMask();
  bitmask right = maskOf(8, 6, [](int x, int) { return x >= 4; });
  c.lensBlur(1, 1, false, &right, false);
  for (int p = 0; p < 3; p++) {
    matrix e(cBefore.planes[p]);
    e.lensBlur(1, &right, false);
    expectPlanesNear(c.planes[p], e, 0, "flag off");
  }
}

}  // namespace
