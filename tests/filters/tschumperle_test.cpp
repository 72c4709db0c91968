#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "reference.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace viqtest;

// ---- A plain per-pixel reference of the tensor diffusion, in double precision ----------------

using Grid = std::vector<std::vector<double>>;  // [y][x]

Grid gridOf(const matrix& a) {
  Grid g(static_cast<std::size_t>(a.n));
  for (int y = 0; y < a.n; y++) g[static_cast<std::size_t>(y)].assign(a.z[y], a.z[y] + a.m);
  return g;
}

int reflect(int i, int n) { return i < 0 ? 1 : i >= n ? n - 2 : i; }

// One Gaussian pass along x (alongX) or y of a field, the kernel cut at the field's edges and
// renormalised; nothing for sigma <= 0.
void blurPass(Grid& T, double sigma, bool alongX) {
  if (sigma <= 0) return;
  matrix k;
  k.makeGaussian1d(static_cast<float>(sigma), 3);
  const int L = k.mn, c = L / 2, h = static_cast<int>(T.size()), w = static_cast<int>(T[0].size());
  Grid out = T;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      double s = 0, wt = 0;
      for (int t = 0; t < L; t++) {
        int xx = alongX ? x - c + t : x, yy = alongX ? y : y - c + t;
        if (xx < 0 || xx >= w || yy < 0 || yy >= h) continue;
        s += k.x[t] * T[static_cast<std::size_t>(yy)][static_cast<std::size_t>(xx)];
        wt += k.x[t];
      }
      out[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = s / wt;
    }
  T = out;
}

// The eigen-decomposition rule of a symmetric 2 x 2 tensor: u belongs to the smaller eigenvalue.
void eigen(double p, double q, double s, double& l1, double& l2, double u[2], double v[2]) {
  if (q != 0) {
    double h = std::sqrt((p - s) * (p - s) + 4 * q * q);
    l1 = (p + s - h) / 2;
    l2 = (p + s + h) / 2;
    double t1 = (l1 - p) / q, t2 = (l2 - p) / q, n1 = std::sqrt(1 + t1 * t1), n2 = std::sqrt(1 + t2 * t2);
    u[0] = 1 / n1, u[1] = t1 / n1, v[0] = 1 / n2, v[1] = t2 / n2;
  } else if (p < s) {
    l1 = p, l2 = s, u[0] = 1, u[1] = 0, v[0] = 0, v[1] = 1;
  } else {
    l1 = s, l2 = p, u[0] = 0, u[1] = 1, v[0] = 1, v[1] = 0;
  }
}

struct RefParams {
  int x0, y0, w, h;                // the work area
  std::vector<bool> local;         // area-local selection (empty: every pixel)
  std::vector<int> tensorPlanes;   // planes the structure tensor reads
  double diffScale, sumScale;      // difference and sum factors of the tensor
  std::function<void(double s, double& a, double& b)> weights;
  int mode, iterations, interval;
  double sigma;
};

void referenceDiffusion(std::vector<Grid>& P, const RefParams& r) {
  const int H = static_cast<int>(P[0].size()), W = static_cast<int>(P[0][0].size());
  auto sel = [&](int i, int j) { return r.local.empty() || r.local[static_cast<std::size_t>(i + j * r.w)]; };
  Grid T11(static_cast<std::size_t>(r.h), std::vector<double>(static_cast<std::size_t>(r.w))), T12 = T11, T22 = T11;
  for (int step = 0; step < r.iterations; step++) {
    if (step % r.interval == 0) {
      for (int j = 0; j < r.h; j++)
        for (int i = 0; i < r.w; i++) {
          int X = r.x0 + i, Y = r.y0 + j, xm = reflect(X - 1, W), xp = reflect(X + 1, W), ym = reflect(Y - 1, H),
              yp = reflect(Y + 1, H);
          double s11 = 0, s12 = 0, s22 = 0;
          for (int c : r.tensorPlanes) {
            const Grid& p = P[static_cast<std::size_t>(c)];
            auto at = [&](int x, int y) { return p[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]; };
            double g1 = r.mode == 1 ? at(xp, Y) - at(xm, Y) : at(xp, yp) - at(xm, ym);
            double g2 = r.mode == 1 ? at(X, yp) - at(X, ym) : at(xm, yp) - at(xp, ym);
            g1 *= r.diffScale, g2 *= r.diffScale;
            s11 += g1 * g1, s12 += g1 * g2, s22 += g2 * g2;
          }
          T11[j][i] = s11 * r.sumScale, T12[j][i] = s12 * r.sumScale, T22[j][i] = s22 * r.sumScale;
        }
      for (Grid* T : {&T11, &T12, &T22}) {
        blurPass(*T, r.sigma, false);
        blurPass(*T, r.sigma, true);
      }
      for (int j = 0; j < r.h; j++)
        for (int i = 0; i < r.w; i++) {
          if (!sel(i, j)) continue;
          double l1, l2, u[2], v[2], a, b;
          eigen(T11[j][i], T12[j][i], T22[j][i], l1, l2, u, v);
          r.weights(l1 + l2, a, b);
          T11[j][i] = b * u[0] * u[0] + a * v[0] * v[0];
          T12[j][i] = 2 * (b * u[0] * u[1] + a * v[0] * v[1]);
          T22[j][i] = b * u[1] * u[1] + a * v[1] * v[1];
        }
    }
    for (Grid& p : P) {
      const Grid old = p;
      auto at = [&](int x, int y) { return old[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]; };
      for (int j = 0; j < r.h; j++)
        for (int i = 0; i < r.w; i++) {
          if (!sel(i, j)) continue;
          int X = r.x0 + i, Y = r.y0 + j, xm = reflect(X - 1, W), xp = reflect(X + 1, W), ym = reflect(Y - 1, H),
              yp = reflect(Y + 1, H);
          double c = at(X, Y), pxx, pyy, pxy;
          if (r.mode == 1) {
            pxx = at(xm, Y) - 2 * c + at(xp, Y);
            pyy = at(X, ym) - 2 * c + at(X, yp);
            pxy = (at(xp, yp) + at(xm, ym) - at(xm, yp) - at(xp, ym)) * 0.25;
          } else {
            pxx = (at(xp, yp) + at(xm, ym)) * 0.5 - c;
            pyy = (at(xp, ym) + at(xm, yp)) * 0.5 - c;
            pxy = (at(X, yp) + at(X, ym) - at(xm, Y) - at(xp, Y)) * 0.5;
          }
          p[static_cast<std::size_t>(Y)][static_cast<std::size_t>(X)] += T11[j][i] * pxx + T12[j][i] * pxy + T22[j][i] * pyy;
        }
    }
  }
}

// Smooth structure with some texture: edges in several directions.
matrix texturedPlane(int w, int h, int seed) {
  return planeOf(w, h, [&](int x, int y) {
    double v = 60 * std::sin(0.7 * x + 0.3 * seed) + 40 * std::cos(0.5 * y - 0.2 * x) + (x > w / 2 ? 30 : 0);
    unsigned k = static_cast<unsigned>(x * 7919 + y * 104729 + seed * 31337);
    k ^= k >> 7, k *= 2654435761u, k ^= k >> 13;
    return v + (k % 17);
  });
}

layer texturedLayer(int w, int h) {
  layer L(w, h, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++) L.planes[c] = texturedPlane(w, h, c + 1);
  return L;
}

void expectLayerMatches(const layer& L, const std::vector<Grid>& P, double tol, const std::string& what) {
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < L.height; y++)
      for (int x = 0; x < L.width; x++)
        ASSERT_NEAR(L.planes[c].z[y][x], P[static_cast<std::size_t>(c)][static_cast<std::size_t>(y)][static_cast<std::size_t>(x)], tol)
            << what << ": plane " << c << " at (" << x << ", " << y << ")";
}

std::vector<Grid> gridsOf(const layer& L) { return {gridOf(L.planes[0]), gridOf(L.planes[1]), gridOf(L.planes[2])}; }

bool planesEqual(const matrix& a, const matrix& b) {
  for (int i = 0; i < a.mn; i++)
    if (a.x[i] != b.x[i]) return false;
  return true;
}

// ---- Regularization ---------------------------------------------------------------------------

TEST(TschumperleRegularize, WholeImageMatchesTheReference) {
  struct Case {
    int mode, iterations, interval;
    float sigma;
  };
  // Both difference frames; tensors recomputed every step, between steps, and once (interval >
  // iterations); no smoothing at sigma 0.
  const Case cases[] = {{1, 3, 1, 1}, {2, 3, 1, 1.5f}, {1, 4, 3, 0.8f}, {2, 3, 50, 0}};
  const float blurStep = 0.15f, edgeStep = 0.4f, blurParam = 2, edgeParam = 1;
  for (const Case& c : cases) {
    layer L = texturedLayer(17, 13);
    std::vector<Grid> P = gridsOf(L);
    TestHooks hooks;
    L.tschumperleRegularize(c.iterations, c.sigma, blurStep, edgeStep, blurParam, edgeParam, c.mode, c.interval,
                            nullptr);
    EXPECT_EQ(hooks.cancelTests(), 0);  // no progress steps, no cancel
    RefParams r{0, 0, 17, 13, {}, {0, 1, 2}, 1, c.mode == 1 ? 1.0 / 12 : 1.0 / 24,
                [&](double s, double& a, double& b) {
                  a = blurStep / (blurParam + s);
                  b = edgeStep / std::sqrt(s + edgeParam);
                },
                c.mode, c.iterations, c.interval, c.sigma};
    referenceDiffusion(P, r);
    expectLayerMatches(L, P, 2e-3, "mode " + std::to_string(c.mode) + " interval " + std::to_string(c.interval));
  }
}

TEST(TschumperleRegularize, ThreadsGiveTheBitsOfOneThread) {
  // 43 rows: several bands of rows in the step and the tensor stages; the whole image, and a box
  // around a selection; both difference frames.
  const int w = 26, h = 43;
  const bitmask sel = maskOf(w, h, [](int x, int y) { return x > 3 && x < 20 && y > 5 && (x + y) % 4 != 0; });
  for (int mode : {1, 2})
    for (const bitmask* s : {static_cast<const bitmask*>(nullptr), &sel}) {
      auto run = [&](int threads) {
        ThreadCount t(threads);
        layer L = texturedLayer(w, h);
        bitmask copy;
        if (s) copy = *s;
        L.tschumperleRegularize(4, 1.5f, 0.2f, 0.4f, 1, 1, mode, 2, s ? &copy : nullptr);
        if (threads > 1) EXPECT_TRUE(t.shared()) << threads << " threads";
        return L;
      };
      const layer one = run(1);
      for (int threads : {3}) {
        const layer many = run(threads);
        const std::string what = "mode " + std::to_string(mode) + (s ? " box" : " whole") + ", " + std::to_string(threads) + " threads";
        for (int c = 0; c < 3; c++) expectSameBits(many.planes[c], one.planes[c], what.c_str());
      }
    }
}

TEST(TschumperleRegularize, RunsOfOtherHeightsInOneProcessGiveTheBitsOfAFreshRun) {
  // The column blur keeps a strip per thread from call to call. Heights 40, 90 and 40 at one
  // width, one after the other in this process, on the calling thread alone (its strip is
  // reused for certain) and on the default team, each against a run on a new thread, whose
  // strips are new.
  auto run = [](int h) {
    layer L = texturedLayer(60, h);
    L.tschumperleRegularize(2, 1.5f, 0.2f, 0.4f, 1, 1, 1, 1, nullptr);
    return L;
  };
  auto fresh = [&](int h) {
    layer L;
    std::thread([&] {
      ThreadCount one(1);
      L = run(h);
    }).join();
    return L;
  };
  const layer low = fresh(40), high = fresh(90);
  for (int threads : {1, 0}) {
    ThreadCount t(threads);
    for (int h : {40, 90, 40}) {
      const layer L = run(h);
      const std::string what = std::to_string(h) + " rows, " + (threads == 1 ? "one thread" : "the team");
      for (int c = 0; c < 3; c++) expectSameBits(L.planes[c], (h == 90 ? high : low).planes[c], what.c_str());
    }
  }
}

TEST(TschumperleRegularize, SelectionWorksInABoxAndKeepsToTheLayerMask) {
  // A selection touching the left edge and the bottom row, cut by the layer's mask.
  const int w = 24, h = 20;
  layer L = texturedLayer(w, h);
  L.clearMask();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) L.mask.set(x, y, x + y != 6);
  bitmask sel = maskOf(w, h, [](int x, int y) { return x < 5 && y < 4; });
  const layer before(L);
  std::vector<Grid> P = gridsOf(L);
  const float sigma = 1;  // margin 5
  L.tschumperleRegularize(2, sigma, 0.2f, 0.3f, 1, 1, 1, 1, &sel);

  EXPECT_FALSE(sel.get(3, 3));  // the caller's selection was ANDed with the mask
  EXPECT_TRUE(sel.get(2, 2));
  // Box: x0 = max(0, 0 - 5) = 0, width min(5 + 10, 24) = 15; the same along y: 14 rows.
  std::vector<bool> local(15 * 14);
  for (int j = 0; j < 14; j++)
    for (int i = 0; i < 15; i++) local[static_cast<std::size_t>(i + j * 15)] = sel.get(i, j);
  RefParams r{0, 0, 15, 14, local, {0, 1, 2}, 1, 1.0 / 12,
              [](double s, double& a, double& b) {
                a = 0.2 / (1 + s);
                b = 0.3 / std::sqrt(s + 1);
              },
              1, 2, 1, sigma};
  referenceDiffusion(P, r);
  expectLayerMatches(L, P, 2e-3, "box");
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (!sel.get(x, y)) ASSERT_EQ(L.planes[c].z[y][x], before.planes[c].z[y][x]) << x << ", " << y;
  EXPECT_NE(L.planes[0].z[0][0], before.planes[0].z[0][0]);  // corner pixels take reflected neighbours
}

TEST(TschumperleRegularize, CasesThatChangeNothing) {
  layer base = texturedLayer(9, 7);
  struct Case {
    const char* what;
    std::function<void(layer&)> run;
  };
  const Case cases[] = {
      {"no iterations", [](layer& L) { L.tschumperleRegularize(0, 1, 0.2f, 0.2f, 1, 1, 1, 1, nullptr); }},
      {"negative iterations", [](layer& L) { L.tschumperleRegularize(-3, 1, 0.2f, 0.2f, 1, 1, 1, 1, nullptr); }},
      {"empty selection",
       [](layer& L) {
         bitmask none(9, 7);
         none.clearAll();
         L.tschumperleRegularize(3, 1, 0.2f, 0.2f, 1, 1, 2, 1, &none);
       }},
      {"selection of another size",
       [](layer& L) {
         bitmask other(4, 4);
         other.clearAll();
         other.set(1, 1, true);
         L.tschumperleRegularize(3, 1, 0.2f, 0.2f, 1, 1, 1, 1, &other);
       }},
  };
  for (const Case& c : cases) {
    layer L(base);
    c.run(L);
    for (int p = 0; p < 3; p++) EXPECT_TRUE(planesEqual(L.planes[p], base.planes[p])) << c.what;
  }
  // Two columns are too few.
  layer thin(2, 6, kSpaceRgb | 7);
  for (int p = 0; p < 3; p++) thin.planes[p] = tiedPlane(2, 6, p);
  layer t(thin);
  t.tschumperleRegularize(2, 1, 0.2f, 0.2f, 1, 1, 1, 1, nullptr);
  for (int p = 0; p < 3; p++) EXPECT_TRUE(planesEqual(t.planes[p], thin.planes[p]));
}

TEST(TschumperleRegularize, ConstantColumnsAndCheckerboards) {
  // Each column constant, mode 1: only a*Pxx acts, so without diffusion across edges nothing moves.
  layer cols(10, 8, kSpaceRgb | 7);
  for (int p = 0; p < 3; p++) cols.planes[p] = planeOf(10, 8, [&](int x, int) { return (x * x * 7 + p) % 23; });
  layer c1(cols);
  c1.tschumperleRegularize(3, 1, 0, 0.5f, 1, 1, 1, 1, nullptr);
  for (int p = 0; p < 3; p++) EXPECT_TRUE(planesEqual(c1.planes[p], cols.planes[p]));

  // A constant image stays constant.
  layer flat(8, 8, kSpaceRgb | 7);
  for (int p = 0; p < 3; p++) flat.planes[p].fill(42.5f);
  flat.tschumperleRegularize(4, 1, 0.3f, 0.3f, 1, 1, 1, 2, nullptr);
  for (int p = 0; p < 3; p++)
    for (int i = 0; i < flat.planes[p].mn; i++) ASSERT_EQ(flat.planes[p].x[i], 42.5f);

  // A one-pixel checkerboard: unchanged by the diagonal frame; damped by -4(a + b) times the
  // value along the axes, where the tensor is 0 (a = blurStep/blurParam, b = edgeStep/sqrt(edgeParam)).
  layer board(8, 6, kSpaceRgb | 7);
  for (int p = 0; p < 3; p++) board.planes[p] = planeOf(8, 6, [](int x, int y) { return (x + y) % 2 ? 10 : -10; });
  layer diag(board);
  diag.tschumperleRegularize(1, 1, 0.1f, 0.05f, 2, 4, 2, 1, nullptr);
  for (int p = 0; p < 3; p++) EXPECT_TRUE(planesEqual(diag.planes[p], board.planes[p]));
  layer axes(board);
  axes.tschumperleRegularize(1, 1, 0.1f, 0.05f, 2, 4, 1, 1, nullptr);
  const double k = 1 - 4 * (0.1 / 2 + 0.05 / 2);
  for (int p = 0; p < 3; p++)
    expectPlanesNear(axes.planes[p], planeOf(8, 6, [&](int x, int y) { return k * board.planes[p].z[y][x]; }), 1e-5,
                     "damped");
}

TEST(TschumperleRegularize, FourChannelsKeepPlaneThreeWhateverTheEnableBits) {
  layer L(11, 9, kSpaceRgba | 1);  // only channel 0 enabled
  for (int p = 0; p < 4; p++) L.planes[p] = texturedPlane(11, 9, p + 3);
  const layer before(L);
  L.tschumperleRegularize(2, 1, 0.2f, 0.3f, 1, 1, 1, 1, nullptr);
  EXPECT_TRUE(planesEqual(L.planes[3], before.planes[3]));
  for (int p = 0; p < 3; p++) EXPECT_FALSE(planesEqual(L.planes[p], before.planes[p])) << p;
}

// ---- Inpainting ---------------------------------------------------------------------------------

// The ring fill by its definition: passes over the inner rectangle, pixels still to fill take
// the mean of their known 8-neighbours, the known set grows by one pixel (interior pixels only).
Grid referenceFillInwards(Grid P, const bitmask& hole) {
  const int h = static_cast<int>(P.size()), w = static_cast<int>(P[0].size());
  std::vector<std::vector<bool>> known(static_cast<std::size_t>(h), std::vector<bool>(static_cast<std::size_t>(w)));
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      known[y][x] = !hole.get(x, y);
      if (hole.get(x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  if (x1 < 0) return P;
  x0 = std::max(1, x0), y0 = std::max(1, y0), x1 = std::min(x1 + 1, w - 1), y1 = std::min(y1 + 1, h - 1);
  for (int pass = 0; pass < std::max(w, h); pass++) {
    int pending = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        if (known[y][x]) continue;
        pending++;
        double s = 0;
        int k = 0;
        for (int dy = -1; dy <= 1; dy++)
          for (int dx = -1; dx <= 1; dx++)
            if ((dx || dy) && known[y + dy][x + dx]) s += P[y + dy][x + dx], k++;
        if (k) P[y][x] = s / k;
      }
    if (!pending) break;
    auto grown = known;
    for (int y = 1; y < h - 1; y++)
      for (int x = 1; x < w - 1; x++)
        if (known[y][x])
          for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) grown[y + dy][x + dx] = true;
    known = grown;
  }
  return P;
}

// The Jacobi sweeps of the first fill over the hole pixels, mirrored at the edges.
Grid referenceRelax(Grid P, const bitmask& hole, double tolerance, int* sweeps) {
  const int h = static_cast<int>(P.size()), w = static_cast<int>(P[0].size());
  for (int s = 1; s <= 10000; s++) {
    Grid next = P;
    double largest = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        if (!hole.get(x, y)) continue;
        double sum = 0;
        for (int dy = -1; dy <= 1; dy++)
          for (int dx = -1; dx <= 1; dx++) sum += P[reflect(y + dy, h)][reflect(x + dx, w)];
        next[y][x] = static_cast<float>(sum / 9);
        largest = std::max(largest, std::fabs(next[y][x] - P[y][x]));
      }
    P = next;
    *sweeps = s;
    if (largest <= tolerance) break;
  }
  return P;
}

TEST(FillInwards, FillsRingByRingFromTheKnownPixels) {
  // A hole with a bay and a pixel in the outermost column, which the ring fill never writes.
  const matrix a = texturedPlane(9, 8, 5);
  const bitmask hole = maskOf(9, 8, [](int x, int y) { return (x >= 2 && x <= 5 && y >= 2 && y <= 6) || (x == 8 && y == 3) || (x == 6 && y == 4); });
  matrix b(a);
  b.fillInwards(&hole);
  Grid e = referenceFillInwards(gridOf(a), hole);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 9; x++) ASSERT_NEAR(b.z[y][x], e[y][x], 1e-4) << x << ", " << y;
  EXPECT_EQ(b.z[3][8], a.z[3][8]);
  // Hand check of the first ring: (2, 2) sees the known (1, 1), (2, 1), (3, 1), (1, 2), (1, 3).
  double m = (a.z[1][1] + a.z[1][2] + a.z[1][3] + a.z[2][1] + a.z[3][1]) / 5;
  EXPECT_NEAR(b.z[2][2], m, 1e-4);
}

TEST(InpaintInitialize, RelaxesTheHoleUntilTheTolerance) {
  const matrix a = texturedPlane(10, 9, 2);
  // The hole reaches the outermost row: the relaxation mirrors there.
  const bitmask hole = maskOf(10, 9, [](int x, int y) { return x >= 3 && x <= 6 && y <= 4; });
  for (double tol : {0.5, 0.01}) {
    matrix b(a);
    b.inpaintInitialize(&hole, static_cast<float>(tol));
    int sweeps = 0;
    Grid e = referenceRelax(referenceFillInwards(gridOf(a), hole), hole, tol, &sweeps);
    EXPECT_GT(sweeps, 1);
    for (int y = 0; y < 9; y++)
      for (int x = 0; x < 10; x++) {
        ASSERT_NEAR(b.z[y][x], e[y][x], 1e-3) << "tolerance " << tol << " at " << x << ", " << y;
        if (!hole.get(x, y)) ASSERT_EQ(b.z[y][x], a.z[y][x]);
      }
  }
  // Inside a constant region the hole becomes that constant.
  matrix c(12, 12);
  c.fill(7);
  const bitmask inner = maskOf(12, 12, [](int x, int y) { return x >= 4 && x < 8 && y >= 3 && y < 9; });
  for (int y = 3; y < 9; y++)
    for (int x = 4; x < 8; x++) c.z[y][x] = static_cast<float>(x * y);
  c.inpaintInitialize(&inner, -1);
  for (int i = 0; i < c.mn; i++) ASSERT_NEAR(c.x[i], 7, 1e-5);
}

TEST(TschumperleInpaint, DiffusionMatchesTheReferenceInsideTheHole) {
  struct Case {
    int mode, dominant, interval;
  };
  // Axis and diagonal frames; the tensor from the lead channel (plane 1 of RGB), from plane 3,
  // and from all three planes.
  const Case cases[] = {{1, 0, 1}, {2, 3, 2}, {1, 4, 1}, {2, 4, 3}};
  const int w = 20, h = 16;
  const float sigma = 0.7f, step = 0.3f, param = 0.5f;
  for (const Case& c : cases) {
    layer L = texturedLayer(w, h);
    // The hole: the layer's mask, including a pixel of the outermost row that the diffusion
    // never reaches.
    L.clearMask();
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) L.mask.set(x, y, (x >= 6 && x < 11 && y >= 5 && y < 9) || (x == 9 && y == 0));
    const layer before(L);
    std::vector<Grid> P = gridsOf(L);
    TestHooks hooks;
    L.tschumperleInpaint(4, sigma, step, nullptr, c.dominant, c.interval, c.mode, false, param, 0);
    EXPECT_EQ(hooks.cancelTests(), 0);

    // Box: margin 3 (trunc(3.3) = 3), x from max(1, 6 - 3) = 3, width min(5 + 6, 20 - 1 - 3) = 11;
    // y from 1 (the bounding box starts at row 0), height min(9 + 6, 16 - 1 - 1) = 14.
    RefParams r{3, 1, 11, 14, {}, {}, 1, 1, nullptr, c.mode, 4, c.interval, sigma};
    r.local.resize(11 * 14);
    for (int j = 0; j < 14; j++)
      for (int i = 0; i < 11; i++) r.local[static_cast<std::size_t>(i + j * 11)] = L.mask.get(3 + i, 1 + j);
    if (c.dominant == 4) {
      r.tensorPlanes = {0, 1, 2};
      r.sumScale = c.mode == 1 ? 1.0 / 12 : 1.0 / 24;
    } else {
      r.tensorPlanes = {c.dominant == 0 ? 1 : c.dominant - 1};
      r.diffScale = c.mode == 1 ? 0.5 : static_cast<float>(0.5 / std::sqrt(2.0));
    }
    r.weights = [&](double s, double& a, double& b) {
      a = 0;
      b = step / std::sqrt(s + param);
    };
    referenceDiffusion(P, r);
    const std::string what = "mode " + std::to_string(c.mode) + " dominant " + std::to_string(c.dominant);
    expectLayerMatches(L, P, 2e-3, what);
    EXPECT_EQ(L.planes[0].z[0][9], before.planes[0].z[0][9]) << what;
    EXPECT_FALSE(planesEqual(L.planes[2], before.planes[2])) << what;
  }
}

TEST(TschumperleInpaint, FirstFillAloneAndCasesThatStopEarly) {
  const int w = 14, h = 12;
  layer base = texturedLayer(w, h);
  const bitmask hole = maskOf(w, h, [](int x, int y) { return x >= 4 && x < 9 && y >= 3 && y < 7; });

  // Without a mask and without a selection nothing happens.
  layer none(base);
  none.tschumperleInpaint(5, 1, 0.5f, nullptr, 0, 1, 1, true, 1, 0.1f);
  for (int p = 0; p < 3; p++) EXPECT_TRUE(planesEqual(none.planes[p], base.planes[p]));

  // stepIterations 0 or stepSize 0: the first fill alone, plane by plane.
  for (int variant = 0; variant < 2; variant++) {
    layer L(base);
    bitmask sel(hole);
    L.tschumperleInpaint(variant ? 5 : 0, 1, variant ? 0.0f : 0.5f, &sel, 0, 1, 1, true, 1, 0.05f);
    for (int p = 0; p < 3; p++) {
      matrix e(base.planes[p]);
      e.inpaintInitialize(&hole, 0.05f);
      EXPECT_TRUE(planesEqual(L.planes[p], e)) << "plane " << p;
    }
  }
}

TEST(TschumperleInpaint, ProfilesAlongXSurviveTheAxisDiffusion) {
  // Every column constant, the hole included: the isophotes run along the columns, where the
  // second difference is 0, and nothing acts across them.
  layer L(12, 10, kSpaceRgb | 7);
  for (int p = 0; p < 3; p++) L.planes[p] = planeOf(12, 10, [&](int x, int) { return (x * 13 + p * 5) % 17; });
  const layer before(L);
  bitmask sel = maskOf(12, 10, [](int x, int y) { return x > 2 && x < 9 && y > 2 && y < 7; });
  L.tschumperleInpaint(5, 1, 0.5f, &sel, 4, 1, 1, false, 1, 0);
  for (int p = 0; p < 3; p++) EXPECT_TRUE(planesEqual(L.planes[p], before.planes[p]));
}

TEST(TschumperleInpaint, TheLeadChannelFollowsTheColourSpace) {
  // The automatic choice reads the same plane as naming the lead channel: 1 for YCbCr, 2 for RGB.
  for (unsigned space : {kSpaceYcbcr, kSpaceRgb}) {
    layer L(12, 12, space | 7);
    L.planes[0] = planeOf(12, 12, [](int x, int y) { return (x * 5 + y * 11) % 13; });
    L.planes[1].fill(3);
    L.planes[2].fill(4);
    bitmask sel = maskOf(12, 12, [](int x, int y) { return x > 3 && x < 8 && y > 3 && y < 8; });
    layer viaPlane(L);
    bitmask sel2(sel);
    L.tschumperleInpaint(2, 0.5f, 0.4f, &sel, 0, 1, 1, false, 1, 0);
    viaPlane.tschumperleInpaint(2, 0.5f, 0.4f, &sel2, space == kSpaceRgb ? 2 : 1, 1, 1, false, 1, 0);
    EXPECT_TRUE(planesEqual(L.planes[0], viaPlane.planes[0])) << space;
  }
}

}  // namespace
