#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "tests/numeric/bitmask_test_util.h"

namespace {

using viqtest::Pixels;
using viqtest::pixelsOf;
using viqtest::randomMask;

std::set<std::pair<int, int>> setPixels(const bitmask& m) {
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < m.height; y++)
    for (int x = 0; x < m.width; x++)
      if (m.get(x, y)) out.insert({x, y});
  return out;
}

// Rows drawn as text, top row first: '#' set, '.' clear.
std::string picture(const bitmask& m) {
  std::string s;
  for (int y = m.height - 1; y >= 0; y--) {
    for (int x = 0; x < m.width; x++) s += m.get(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

TEST(BitmaskCounts, CountRectBoundingBoxAndExtent) {
  bitmask m;
  m.dim(10, 6);
  m.clearAll();
  int n, x, y, w, h, minX, maxX, minY, maxY;
  m.boundingBox(n, x, y, w, h);
  EXPECT_EQ(std::vector<int>({n, x, y, w, h}), std::vector<int>({0, 0, 0, 0, 0}));
  m.extent(minX, maxX, minY, maxY);
  EXPECT_EQ(std::vector<int>({minX, maxX, minY, maxY}), std::vector<int>({9, 0, 5, 0}));
  m.set(2, 1, true);
  m.set(7, 4, true);
  m.set(5, 4, true);
  m.boundingBox(n, x, y, w, h);
  EXPECT_EQ(std::vector<int>({n, x, y, w, h}), std::vector<int>({3, 2, 1, 6, 4}));
  m.extent(minX, maxX, minY, maxY);
  EXPECT_EQ(std::vector<int>({minX, maxX, minY, maxY}), std::vector<int>({2, 7, 1, 4}));
  EXPECT_EQ(m.countRect(0, 0, 0, 0), 3);
  EXPECT_EQ(m.countRect(3, 0, 0, 0), 2);
  EXPECT_EQ(m.countRect(0, 0, 6, 5), 2);
  EXPECT_EQ(m.countRect(5, 4, 6, 5), 1);
  // Spare bits and whole words past the pixels are not counted.
  m.invert();
  EXPECT_EQ(m.countRect(0, 0, 0, 0), 57);
}

TEST(BitmaskShapes, DisksOfMaskAndByteMatrixAgree) {
  const int expected[] = {1, 9, 21, 37, 69};
  for (int r = 0; r <= 4; r++) {
    bitmask disk;
    disk.makeDisk(r);
    EXPECT_EQ(disk.width, 2 * r + 1);
    EXPECT_EQ(disk.countRect(0, 0, 0, 0), expected[r]) << r;
    bytematrix cells(2 * r + 1, 2 * r + 1);
    EXPECT_EQ(cells.makeDisk(), expected[r]) << r;
    for (int y = 0; y <= 2 * r; y++)
      for (int x = 0; x <= 2 * r; x++) EXPECT_EQ(disk.get(x, y), cells.z[y][x] == 1);
  }
}

TEST(BitmaskShapes, LineKernels) {
  struct Case {
    float length, angle;
    int side, count;
    std::vector<std::pair<int, int>> pixels;  // empty: not listed
  } cases[] = {
      {5, 0, 5, 5, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}},
      {5, 45, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {5, 90, 5, 5, {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}},
      {5, 180, 5, 5, {}},
      {7, -30, 7, 7, {}},
      {6, 135, 5, 5, {}},
  };
  for (const Case& c : cases) {
    bitmask m;
    int count = m.makeLineKernel(c.length, c.angle);
    EXPECT_EQ(m.width, c.side) << c.length << " at " << c.angle;
    EXPECT_EQ(m.height, c.side);
    EXPECT_EQ(count, c.count) << c.length << " at " << c.angle;
    EXPECT_EQ(m.countRect(0, 0, 0, 0), count);
    if (!c.pixels.empty()) {
      std::set<std::pair<int, int>> expected(c.pixels.begin(), c.pixels.end());
      EXPECT_EQ(setPixels(m), expected) << c.length << " at " << c.angle;
    }
  }
}

TEST(BitmaskShapes, DotGridSelectsAllButTheDots) {
  bitmask m;
  m.makeDotGrid(3, 7, 5, 0);  // odd period: the offset becomes 1
  EXPECT_EQ(picture(m),
            "#.##.##\n"
            "#######\n"
            "#######\n"
            "#.##.##\n"
            "#######\n");
  m.makeDotGrid(4, 9, 2, 1);
  EXPECT_EQ(picture(m),
            "#.###.###\n"
            "#########\n");
}

TEST(BitmaskShapes, RowAndColumnBars) {
  bitmask m;
  m.dim(6, 8);
  m.clearAll();
  m.drawRowBars(2, 4, 1, true);  // rows 1, 2, 5, 6
  EXPECT_EQ(picture(m),
            "......\n"
            "######\n"
            "######\n"
            "......\n"
            "......\n"
            "######\n"
            "######\n"
            "......\n");
  m.clearAll();
  m.drawRowBars(2, 3, 1, false);  // from the last row: e = 6, rows 6, 5, 3, 2, 0
  EXPECT_EQ(picture(m),
            "......\n"
            "######\n"
            "######\n"
            "......\n"
            "######\n"
            "######\n"
            "......\n"
            "######\n");
  m.dim(9, 2);
  m.clearAll();
  m.drawColumnBars(2, 4, -1);  // columns 0, 3, 4, 7, 8
  EXPECT_EQ(picture(m),
            "#..##..##\n"
            "#..##..##\n");
  m.clearAll();
  m.drawColumnBars(0, 4, 0).drawRowBars(1, 0, 0, true);
  EXPECT_EQ(m.countRect(0, 0, 0, 0), 0);
}

TEST(BitmaskShapes, LinesAndBorders) {
  bitmask m;
  m.dim(6, 4);
  m.clearAll();
  m.drawLine(0, 0, 4, 2, true);
  EXPECT_EQ(setPixels(m), (std::set<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));
  m.drawLine(5, 0, 4, 3, true);  // steep: stepped along y
  EXPECT_TRUE(m.get(5, 0) && m.get(4, 3));
  EXPECT_EQ(m.countRect(0, 0, 0, 0), 8);  // (4, 2) lies on both lines
  // Clearing the first line clears the pixel (4, 2) the two share; equal end points draw nothing.
  m.drawLine(0, 0, 4, 2, false).drawLine(1, 1, 1, 1, true);
  EXPECT_EQ(setPixels(m), (std::set<std::pair<int, int>>{{5, 0}, {5, 1}, {4, 3}}));

  m.dim(7, 5);
  m.setBorder(1, 2, 1, 1);
  EXPECT_EQ(picture(m),
            "#######\n"
            "#....##\n"
            "#....##\n"
            "#....##\n"
            "#######\n");
}

TEST(BitmaskShapes, EllipseThroughAThirdPoint) {
  bitmask m;
  m.dim(41, 31);
  m.clearAll();
  // Major axis from (10, 15) to (30, 15): a = 10; through (20, 21): b = 6.
  m.drawEllipse(10, 15, 30, 15, 20, 21, true);
  EXPECT_TRUE(m.get(20, 21));
  EXPECT_TRUE(m.get(20, 9));
  EXPECT_TRUE(m.get(30, 15));
  EXPECT_TRUE(m.get(10, 15));
  EXPECT_FALSE(m.get(20, 15));
  for (auto [x, y] : setPixels(m)) {
    double u = (x - 20.0) / 10.0, v = (y - 15.0) / 6.0;
    EXPECT_NEAR(u * u + v * v, 1.0, 0.35) << x << "," << y;
  }
  // A third point on the axis line gives no ellipse; one outside the mask is clipped.
  bitmask n;
  n.dim(41, 31);
  n.clearAll();
  n.drawEllipse(10, 15, 30, 15, 35, 15, true).drawEllipse(5, 5, 5, 5, 9, 9, true);
  EXPECT_EQ(n.countRect(0, 0, 0, 0), 0);
  n.drawEllipse(0, 0, 40, 30, 40, 0, true);
  EXPECT_GT(n.countRect(0, 0, 0, 0), 0);
}

TEST(BitmaskShapes, DisksAtStrokePoints) {
  pointarray points;
  points.resize(4);
  points[0] = {0, 0};
  points[1] = {6, 3};
  points[2] = {9, 9};
  bitmask m;
  m.dim(10, 6);
  m.clearAll();
  m.setDisksAtPoints(1, points, 2);
  bitmask expected;
  expected.dim(10, 6);
  expected.clearAll();
  for (int i = 0; i < 2; i++)
    for (int y = 0; y < 6; y++)
      for (int x = 0; x < 10; x++) {
        int dx = x - points[i].x, dy = y - points[i].y;
        if (dx * dx + dy * dy <= 2.25) expected.set(x, y, true);
      }
  EXPECT_EQ(pixelsOf(m), pixelsOf(expected));
  // n not below the point count, or a negative radius: nothing.
  m.clearAll();
  m.setDisksAtPoints(1, points, 4).setDisksAtPoints(-1, points, 2);
  EXPECT_EQ(m.countRect(0, 0, 0, 0), 0);
}

TEST(BitmaskShapes, FloodFillIsFourConnected) {
  bitmask m;
  m.dim(8, 5);
  m.clearAll();
  // A closed ring of set pixels (diagonal corners let a 4-connected fill not through).
  for (int x = 1; x <= 5; x++) m.set(x, 0, true).set(x, 4, true);
  for (int y = 0; y <= 4; y++) m.set(1, y, true).set(5, y, true);
  bitmask filled(m);
  filled.floodFill(3, 2, true);
  EXPECT_EQ(filled.countRect(0, 0, 0, 0), m.countRect(0, 0, 0, 0) + 9);
  EXPECT_FALSE(filled.get(0, 2));
  EXPECT_FALSE(filled.get(7, 2));
  // Filling from a pixel that already has the value, or from outside, changes nothing.
  bitmask same(m);
  same.floodFill(1, 1, true).floodFill(-1, 0, false).floodFill(8, 0, false);
  EXPECT_EQ(pixelsOf(same), pixelsOf(m));
  // Clearing the ring from one of its pixels clears all of it.
  m.floodFill(1, 0, false);
  EXPECT_EQ(m.countRect(0, 0, 0, 0), 0);
}

// Reference: a plain breadth-first search of the 4-connected region.
Pixels floodReference(Pixels p, int w, int h, int x, int y, bool value) {
  std::vector<std::pair<int, int>> queue{{x, y}};
  p[static_cast<std::size_t>(x + y * w)] = value;
  for (std::size_t head = 0; head < queue.size(); head++) {
    auto [cx, cy] = queue[head];
    const int d[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (auto [dx, dy] : d) {
      int nx = cx + dx, ny = cy + dy;
      if (nx < 0 || ny < 0 || nx >= w || ny >= h || p[static_cast<std::size_t>(nx + ny * w)] == value) continue;
      p[static_cast<std::size_t>(nx + ny * w)] = value;
      queue.push_back({nx, ny});
    }
  }
  return p;
}

TEST(BitmaskShapes, FloodFillMatchesBreadthFirstSearchOnRandomMasks) {
  const int sizes[][2] = {{37, 23}, {64, 40}, {300, 200}};
  unsigned seed = 40;
  for (auto [w, h] : sizes) {
    for (double density : {0.3, 0.45, 0.6}) {
      for (bool value : {true, false}) {
        bitmask m = randomMask(w, h, value ? density : 1 - density, seed++);
        int x = w / 2, y = h / 2;
        m.set(x, y, !value);
        Pixels expected = floodReference(pixelsOf(m), w, h, x, y, value);
        m.floodFill(x, y, value);
        EXPECT_EQ(pixelsOf(m), expected) << w << "x" << h << " density " << density << " value " << value;
      }
    }
  }
}

TEST(BitImage, BrushOutlineAndLayout) {
  bitimage b;
  b.makeBrush(2, 0, 0);
  EXPECT_EQ(b.width, 16);
  EXPECT_EQ(b.height, 9);
  EXPECT_EQ(b.bytes, 16 * 9 / 8 + 1);
  EXPECT_TRUE(b.test(2, 2));   // the centre pixel
  EXPECT_FALSE(b.test(2, 3));  // inside the disc, not on its outline
  EXPECT_TRUE(b.test(2, 4));   // top of the disc
  EXPECT_TRUE(b.test(4, 2));
  EXPECT_FALSE(b.test(0, 2));  // the disc's edge column lies on the image border
  // Most significant bit first: pixel (0, 1) of a 16-wide image is the top bit of byte 2.
  bitimage c;
  c.dim(16, 2);
  c.zero();
  c.set(0, 1, true);
  EXPECT_EQ(c.bits[2], 0x80);
  c.invert();
  EXPECT_EQ(c.bits[2], 0x7f);
  EXPECT_EQ(c.bits[0], 0xff);
  bitimage copy(c);
  EXPECT_NE(copy.bits, c.bits);
  EXPECT_FALSE(copy.test(0, 1));
  EXPECT_TRUE(copy.test(1, 1));
}

}  // namespace
