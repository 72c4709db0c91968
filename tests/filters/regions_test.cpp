#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <queue>
#include <string>
#include <vector>

#include "filters/regions.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "reference.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace viqtest;

// A mask drawn as text rows, the first string being the top row (row h - 1).
bitmask drawn(const std::vector<std::string>& rows) {
  const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows[0].size());
  return maskOf(w, h, [&](int x, int y) { return rows[static_cast<std::size_t>(h - 1 - y)][static_cast<std::size_t>(x)] == '#'; });
}

std::vector<int> listOf(const intvector& v) { return std::vector<int>(v.data, v.data + v.count); }
int point(int x, int y) { return x | y << 16; }

// A repeatable pseudo-random mask with about `percent` percent set.
bitmask randomMask(int w, int h, unsigned seed, int percent) {
  return maskOf(w, h, [&](int x, int y) {
    unsigned k = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u) ^ (seed * 83492791u);
    k ^= k >> 13;
    k *= 0x5bd1e995u;
    k ^= k >> 15;
    return static_cast<int>(k % 100u) < percent;
  });
}

TEST(FloodFills, RecordTheFilledPixelsInFillOrder) {
  bitmask m = drawn({
      "......",
      ".###..",
      ".#.##.",
      "......",
  });
  // From (2, 2): left, right, below, above of each queued pixel.
  bitmask a = m;
  intvector indices;
  indices.resize(3);
  indices.data[0] = 77;
  a.floodFillIndices(indices, 2, 2, false);
  EXPECT_EQ(listOf(indices), (std::vector<int>{2 + 12, 1 + 12, 3 + 12, 1 + 6, 3 + 6, 4 + 6}));
  EXPECT_EQ(a.countRect(0, 0, 0, 0), 0);

  // Nothing to fill: the list stays as it was.
  a.floodFillIndices(indices, 2, 2, false);
  a.floodFillIndices(indices, 9, 0, true);
  EXPECT_EQ(indices.count, 6);

  // Filling clear pixels with 1 from (0, 0): the outside of the shape, 4-connected.
  bitmask b = m;
  intvector points;
  b.floodFillPoints(points, 0, 0, true);
  EXPECT_EQ(points.count, 18);  // every clear pixel: the gap (2, 1) opens downwards
  EXPECT_EQ(points.data[0], point(0, 0));
  EXPECT_EQ(points.data[1], point(1, 0));
  EXPECT_EQ(points.data[2], point(0, 1));
  bitmask c = m;
  c.floodFillPoints(points, 1, 1, true);  // already set: nothing filled, an empty list
  EXPECT_EQ(points.count, 0);
}

TEST(Regions, CountAndSegmentInScanOrder) {
  struct Case {
    std::vector<std::string> rows;
    int regions;
  };
  const Case cases[] = {
      {{"#.#", ".#.", "#.#"}, 5},  // diagonal neighbours are separate regions
      {{"###", "#.#", "###"}, 1},
      {{"...", "...", "..."}, 0},
      {{"##..#", "....#", "##.##"}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(drawn(c.rows).countRegions(), c.regions);

  // Two blobs: the one holding the lowest set row comes first; colours are the blobs' means.
  const bitmask m = drawn({
      "##....",
      "##....",
      "....#.",
      "...##.",
  });
  const matrix A = planeOf(6, 4, [](int x, int y) { return x + 10 * y; });
  const matrix B = planeOf(6, 4, [](int x, int y) { return 2 * x - y; });
  bitmaskarray regions;
  floatvector colours;
  regions.segmentRegions(A, B, m, colours);
  ASSERT_EQ(regions.count, 2);
  ASSERT_EQ(colours.count, 4);
  EXPECT_TRUE(regions[0].get(3, 0));
  EXPECT_TRUE(regions[0].get(4, 1));
  EXPECT_FALSE(regions[0].get(0, 3));
  EXPECT_EQ(regions[0].countRect(0, 0, 0, 0), 3);
  EXPECT_EQ(regions[1].countRect(0, 0, 0, 0), 4);
  EXPECT_FLOAT_EQ(colours.data[0], (3 + 4 + 14) / 3.0f);
  EXPECT_FLOAT_EQ(colours.data[1], (6 + 8 + 7) / 3.0f);
  EXPECT_FLOAT_EQ(colours.data[2], (20 + 21 + 30 + 31) / 4.0f);
  EXPECT_FLOAT_EQ(colours.data[3], (-2 + 0 - 3 - 1) / 4.0f);
}

// The wavefront order by its definition: whole scan passes until every clear pixel is listed.
std::vector<int> wavefrontReference(const bitmask& mask) {
  const int w = mask.width, h = mask.height;
  std::vector<char> marked(static_cast<std::size_t>(w * h));
  int clear = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      marked[static_cast<std::size_t>(x + y * w)] = mask.get(x, y);
      clear += !mask.get(x, y);
    }
  std::vector<int> out;
  while (static_cast<int>(out.size()) < clear)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        if (marked[static_cast<std::size_t>(x + y * w)]) continue;
        bool near = false;
        for (int dy = -1; dy <= 1; dy++)
          for (int dx = -1; dx <= 1; dx++)
            if (dx || dy) near |= marked[static_cast<std::size_t>(mirrorWholeRef(x + dx, w) + mirrorWholeRef(y + dy, h) * w)] != 0;
        if (!near) continue;
        marked[static_cast<std::size_t>(x + y * w)] = 1;
        out.push_back(point(x, y));
      }
  return out;
}

TEST(WavefrontOrder, FollowsTheScanPasses) {
  std::vector<bitmask> masks = {randomMask(17, 13, 1, 3), randomMask(9, 23, 2, 1), randomMask(30, 4, 3, 10),
                                randomMask(61, 47, 4, 1), randomMask(40, 40, 5, 40),
                                drawn({"......#", ".......", "......."}), drawn({"...", "#..", "..."})};
  for (const bitmask& m : masks) {
    if (m.countRect(0, 0, 0, 0) == 0) continue;
    intvector list;
    list.wavefrontOrder(m);
    EXPECT_EQ(listOf(list), wavefrontReference(m)) << m.width << " x " << m.height;
  }
  intvector none;
  none.wavefrontOrder(bitmask(4, 4).clearAll());
  EXPECT_EQ(none.count, 0);
}

TEST(EdgeWeights, StepsToTheEightMirroredNeighbours) {
  const matrix L = planeOf(3, 2, [](int x, int y) { return x * x + 5 * y; });  // row 0: 0 1 4, row 1: 5 6 9
  edgeweightmap w;
  w.fromLuminance(L, false);
  ASSERT_EQ(w.count, 2);
  ASSERT_EQ(w.items[0].count, 3);
  // Pixel (0, 0): neighbours (-1,-1)->(1,1), (0,-1)->(0,1), (1,-1)->(1,1), (-1,0)->(1,0), (1,0),
  // (-1,1)->(1,1), (0,1), (1,1).
  const std::vector<float> at00 = {6, 5, 6, 1, 1, 6, 5, 6};
  EXPECT_EQ(std::vector<float>(w.at(0, 0), w.at(0, 0) + 8), at00);
  // Pixel (2, 1): x + 1 -> 1, y + 1 -> 0.
  const std::vector<float> at21 = {8, 5, 8, 3, 3, 8, 5, 8};
  EXPECT_EQ(std::vector<float>(w.at(2, 1), w.at(2, 1) + 8), at21);
  w.fromLuminance(L, true);
  EXPECT_EQ(w.at(0, 0)[0], 36);

  const matrix R = planeOf(2, 2, [](int x, int y) { return x; });
  const matrix G = planeOf(2, 2, [](int, int y) { return 3 * y; });
  const matrix B = planeOf(2, 2, [](int x, int y) { return -2 * x * y; });
  w.fromRgb(R, G, B);
  EXPECT_EQ(w.at(0, 0)[7], 3);  // to (1, 1): max(1, 3, 2)
  EXPECT_EQ(w.at(0, 0)[4], 1);  // to (1, 0)
  EXPECT_EQ(w.at(1, 1)[3], 2);  // to (0, 1): max(1, 0, 2)
}

// Shortest paths over the 8-neighbour graph, the step into a pixel costing that pixel's weight.
matrix dijkstra(const matrix& L, const bitmask& seeds, float b) {
  const int w = L.m, h = L.n;
  std::vector<double> d(static_cast<std::size_t>(w * h), 1e32);
  using Item = std::pair<double, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
  for (int i = 0; i < w * h; i++)
    if (seeds.get(i % w, i / w)) q.push({d[static_cast<std::size_t>(i)] = b, i});
  while (!q.empty()) {
    auto [dist, i] = q.top();
    q.pop();
    if (dist > d[static_cast<std::size_t>(i)]) continue;
    int x = i % w, y = i / w;
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++) {
        int nx = x + dx, ny = y + dy;
        if ((!dx && !dy) || nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        double nd = dist + std::fabs(static_cast<double>(L.z[ny][nx]) - L.z[y][x]);
        std::size_t j = static_cast<std::size_t>(nx + ny * w);
        if (nd < d[j]) q.push({d[j] = nd, nx + ny * w});
      }
  }
  matrix out(w, h);
  for (int i = 0; i < w * h; i++) out.x[i] = static_cast<float>(d[static_cast<std::size_t>(i)]);
  return out;
}

TEST(GeodesicDistances, SweepsConvergeToTheShortestPaths) {
  const matrix L = planeOf(19, 14, [](int x, int y) { return 20 * std::sin(0.5 * x) + ((x * y) % 7) + (x == 9 && y < 11 ? 60 : 0); });
  const bitmask seeds = drawn({"...................", "...................", "..#................",
                               "...................", "...................", "...................",
                               "...................", "...................", "...................",
                               "...................", "...................", "...............##..",
                               "...................", "..................."});
  edgeweightmap w;
  w.fromLuminance(L, false);
  intvector order;
  order.wavefrontOrder(seeds);
  matrix D;
  D.seedFromMask(seeds, 0.5f);
  EXPECT_EQ(D.z[2][15], 0.5f);
  EXPECT_EQ(D.z[0][0], 1e32f);
  int sweeps = 0;
  while (D.sweepDistances(w, order)) ASSERT_LT(++sweeps, 50);
  EXPECT_GE(sweeps, 1);
  expectPlanesNear(D, dijkstra(L, seeds, 0.5f), 1e-2, "geodesic");

  // One relaxation step: the smallest neighbour distance plus its step weight, and only downwards.
  matrix E = planeOf(3, 3, [](int x, int y) { return 10 + x + y; });
  E.z[1][1] = 100;
  const matrix flat = planeOf(3, 3, [](int, int) { return 1; });
  edgeweightmap ones;
  ones.fromLuminance(flat, false);  // all steps 0
  EXPECT_TRUE(E.relaxDistance(ones, 1, 1));
  EXPECT_EQ(E.z[1][1], 10);
  EXPECT_FALSE(E.relaxDistance(ones, 1, 1));
}

TEST(AutoColor, BlendsTheRegionColoursByInverseDistancePowers) {
  TempProgramFolder folder;
  TestHooks hooks;
  // One row: seeds at x = 0 and x = 4; the luminance steps make pixel 1 lie at distance 1 from
  // the first seed and 3 from the second (initial distance 1).
  auto make = [] {
    layer L(5, 1, kSpaceYcbcr | 7);
    const float luma[] = {0, 0, 2, 2, 2};
    std::copy(luma, luma + 5, L.planes[0].x);
    L.planes[1].x[0] = 10;
    L.planes[2].x[0] = -4;
    L.planes[1].x[4] = 50;
    L.planes[2].x[4] = 8;
    L.clearMask();
    L.mask.set(0, 0, true);
    L.mask.set(4, 0, true);
    return L;
  };
  layer L = make();
  L.mask = make().mask;  // a copy has no mask
  const layer before = make();
  L.autoColor(L, 3, 2, 0, 1);
  EXPECT_NEAR(L.planes[1].x[1], (9 * 10 + 50) / 10.0, 1e-4);
  EXPECT_NEAR(L.planes[2].x[1], (9 * -4 + 8) / 10.0, 1e-4);
  // Pixel 3: distances 3 and 1.
  EXPECT_NEAR(L.planes[1].x[3], (10 + 9 * 50) / 10.0, 1e-4);
  expectPlanesNear(L.planes[0], before.planes[0], 0, "luminance");
  EXPECT_TRUE(L.mask.get(0, 0));
  EXPECT_FALSE(std::filesystem::exists(folder.file("distance0.mat")));
  EXPECT_FALSE(std::filesystem::exists(folder.file("distance1.mat")));
  // Two regions: at most (3 + 1) steps each; here the second sweep changes nothing.
  EXPECT_EQ(hooks.cancelTests(), 2 * 2 + 2);

  // Exponents by their own products or by pow: 1, 3 and 1.5 at distances 1 and 3.
  for (float a : {1.0f, 3.0f, 1.5f}) {
    layer E = make();
    E.mask = L.mask;
    E.autoColor(E, 3, a, 1, 1);  // squared steps: 0, 4, 0, 0 -> distances 1 and 5 at pixel 1
    double w1 = 1, w2 = std::pow(5.0, -a);
    EXPECT_NEAR(E.planes[1].x[1], (w1 * 10 + w2 * 50) / (w1 + w2), 1e-3) << a;
  }
}

TEST(AutoColor, OneRegionColoursEverythingAndBadInputChangesNothing) {
  TempProgramFolder folder;
  layer L(8, 6, kSpaceYuv | 7);
  for (int p = 0; p < 3; p++) L.planes[p] = planeOf(8, 6, [&](int x, int y) { return p * 10 + x * y; });
  L.clearMask();
  L.mask.set(2, 2, true);
  L.mask.set(3, 2, true);
  const float u = (14 + 16) / 2.0f, v = (24 + 26) / 2.0f;  // the region's means
  layer one;
  one = L;  // assignment keeps the mask
  one.autoColor(one, 4, 2, 0, 1);
  for (int i = 0; i < one.count; i++) {
    EXPECT_NEAR(one.planes[1].x[i], u, 1e-4);
    EXPECT_NEAR(one.planes[2].x[i], v, 1e-4);
  }

  layer other(7, 6, kSpaceRgb | 7);  // mode 2 needs the other layer at this size
  layer a;
  a = L;
  a.autoColor(other, 4, 2, 2, 1);
  layer b = L;  // a copy has no mask
  b.autoColor(b, 4, 2, 0, 1);  // no regions
  for (int p = 0; p < 3; p++) {
    expectPlanesNear(a.planes[p], L.planes[p], 0, "other size");
    expectPlanesNear(b.planes[p], L.planes[p], 0, "no mask");
  }

  // Mode 2: the steps come from the other layer's RGB differences.
  layer rgb(8, 6, kSpaceRgb | 7);
  layer c;
  c = L;
  c.autoColor(rgb, 4, 2, 2, 1);  // a flat other layer: every distance 1, so one colour again
  EXPECT_NEAR(c.planes[1].x[40], u, 1e-4);
}

TEST(Homogenize, EachRegionTakesTheStatisticOfItsPixels) {
  struct Case {
    int type;
    float first[3], second[3];
  };
  // Region 1: (0,0,0), (10,20,30). Region 2: (0,0,0), (0,0,0), (9,9,9).
  const Case cases[] = {
      {0, {5, 10, 15}, {3, 3, 3}},
      {1, {5, 10, 15}, {0, 0, 0}},
      {4, {5, 10, 15}, {0, 0, 0}},
      {7, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    layer L(6, 1, kSpaceRgba | 15);
    const float px[6][3] = {{0, 0, 0}, {10, 20, 30}, {77, 77, 77}, {0, 0, 0}, {9, 9, 9}, {0, 0, 0}};
    for (int i = 0; i < 6; i++)
      for (int p = 0; p < 3; p++) L.planes[p].x[i] = px[i][p];
    L.planes[3].x[0] = 42;
    L.clearMask();
    for (int i : {0, 1, 3, 4, 5}) L.mask.set(i, 0, true);
    L.homogenizeEnclosures(c.type);
    for (int p = 0; p < 3; p++) {
      EXPECT_NEAR(L.planes[p].x[0], c.first[p], 1e-4) << c.type;
      EXPECT_NEAR(L.planes[p].x[1], c.first[p], 1e-4) << c.type;
      EXPECT_EQ(L.planes[p].x[2], 77) << c.type;
      for (int i : {3, 4, 5}) EXPECT_NEAR(L.planes[p].x[i], c.second[p], 1e-3) << c.type << " " << i;
    }
    EXPECT_EQ(L.planes[3].x[0], 42);
    EXPECT_EQ(L.mask.countRect(0, 0, 0, 0), 5);
  }
  // Shortest-half statistics of a region of seven values.
  const float v[7] = {1, 2, 2, 3, 50, 60, 100};
  auto make = [&] {
    layer S(7, 1, kSpaceRgb | 7);
    for (int p = 0; p < 3; p++) std::copy(v, v + 7, S.planes[p].x);
    S.clearMask();
    for (int i = 0; i < 7; i++) S.mask.set(i, 0, true);
    return S;
  };
  layer mode, mean;
  mode = make();
  mean = make();
  mode.homogenizeEnclosures(2);
  mean.homogenizeEnclosures(3);
  matrix values(7, 1);
  std::copy(v, v + 7, values.x);
  matrix copy = values;
  EXPECT_EQ(mode.planes[1].x[6], values.shortestHalfMode());
  EXPECT_EQ(mean.planes[1].x[6], copy.shortestHalfMean());

  layer none(3, 1, kSpaceRgb | 7);
  none.planes[0].x[0] = 4;
  none.homogenizeEnclosures(0);  // no mask: nothing
  EXPECT_EQ(none.planes[0].x[0], 4);
}

}  // namespace
