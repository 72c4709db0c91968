// Triangulation resizing of a layer: one orientation mask for every plane, the pre-blur of
// reductions, the identity, the mask, scratch files and Ctrl+Break.

#include <gtest/gtest.h>

#include "numeric/progress.h"
#include "tests/resize/enlarge_fixtures.h"

using namespace enlargetest;

namespace {

// Plane k of the layer resized by triangles with the diagonals of plane g (after an optional
// blur along x and y).
matrix expected(const layer& L, int k, int g, double sx, double sy, double dx, double dy, double blurX = 0,
                double blurY = 0) {
  matrix guide(L.planes[g - 1]), plane(L.planes[k]), out;
  for (matrix* p : {&guide, &plane}) {
    p->gaussianBlurX(blurX, false);
    p->gaussianBlurY(blurY, false);
  }
  bitmask diagonals;
  diagonals.markDiagonalOrientation(guide);
  out.resizeByTriangles(plane, diagonals, sx, sy, dx, dy);
  return out;
}

}  // namespace

TEST(TriangulationResize, TheGuidesDiagonalsServeEveryPlane) {
  layer L = texturedLayer(15, 12, kSpaceYcbcr | 7);
  // Plane 1 carries a diagonal pattern that plane 0 does not share.
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 15; x++) L.planes[1].z[y][x] = (x + y) % 3 == 0 ? 200.0f : 10.0f;
  struct Case {
    int guide, used;
    double sx, sy, dx, dy;
  };
  for (Case c : {Case{1, 1, 2.5, 1.6, 0.2, -0.1}, Case{2, 2, 1.3, 2, 0, 0.5}, Case{0, 1, 3, 3, 0, 0},
                 Case{3, 3, 1.5, 1.5, -0.3, 0}, Case{7, 1, 2, 2, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "guide " << c.guide);
    layer R(L);
    EXPECT_FALSE(R.resizeTriangulation(0.3f, c.guide, c.sx, c.sy, c.dx, c.dy, false));
    ASSERT_EQ(R.width, static_cast<int>(15 * c.sx + 0.5));
    ASSERT_EQ(R.height, static_cast<int>(12 * c.sy + 0.5));
    ASSERT_EQ(R.views[2].mn, R.count);
    // Enlargement never blurs, whatever the blur setting.
    for (int k = 0; k < 3; k++) EXPECT_EQ(values(R.planes[k]), values(expected(L, k, c.used, c.sx, c.sy, c.dx, c.dy)));
  }
  // Scale 1 without offsets samples every input position exactly.
  layer same(L);
  same.resizeTriangulation(0.3f, 1, 1, 1, 0, 0, false);
  EXPECT_EQ(layerDifference(same, L), 0);
  // A scale not above 0 changes nothing.
  layer refused(L);
  EXPECT_FALSE(refused.resizeTriangulation(0.3f, 1, 0, 2, 0, 0, false));
  EXPECT_EQ(layerDifference(refused, L), 0);
}

TEST(TriangulationResize, ReductionsBlurAlongTheReducedAxisOnly) {
  const layer L = texturedLayer(24, 20, kSpaceRgb | 7);
  layer R(L);
  R.resizeTriangulation(0.3f, 2, 0.5, 1, 0, 0, false);
  ASSERT_EQ(R.width, 12);
  ASSERT_EQ(R.height, 20);
  for (int k = 0; k < 3; k++) EXPECT_EQ(values(R.planes[k]), values(expected(L, k, 2, 0.5, 1, 0, 0, 0.6, 0))) << k;
  layer both(L);
  both.resizeTriangulation(0.2f, 2, 0.8, 0.5, 0.1, 0, false);
  for (int k = 0; k < 3; k++)
    EXPECT_EQ(values(both.planes[k]), values(expected(L, k, 2, 0.8, 0.5, 0.1, 0, 0.2 / 0.8, 0.4))) << k;
}

TEST(TriangulationResize, MaskScratchFilesAndCancel) {
  viqtest::TempProgramFolder folder;
  viqtest::TestHooks hooks;
  layer L = texturedLayer(16, 12, kSpaceRgba | 15);
  L.clearMask();
  for (int y = 2; y < 6; y++)
    for (int x = 3; x < 9; x++) L.mask.set(x, y, true);
  layer memory, disk;
  memory = L;
  disk = L;
  StartProgress(3 * 12 * 2);
  EXPECT_FALSE(memory.resizeTriangulation(0.3f, 0, 2, 2, 0, 0, false));
  EXPECT_FALSE(disk.resizeTriangulation(0.3f, 0, 2, 2, 0, 0, true));
  EXPECT_EQ(layerDifference(memory, disk), 0);
  EXPECT_EQ(disk.flags, L.flags);
  EXPECT_EQ(disk.channels, 4);
  EXPECT_TRUE(matFiles(folder).empty());
  // The mask is resampled with the planes.
  ASSERT_TRUE(memory.hasMask());
  EXPECT_EQ(memory.mask.width, 32);
  EXPECT_TRUE(memory.mask.get(10, 7));
  EXPECT_FALSE(memory.mask.get(25, 20));
  // Ctrl+Break: true; with scratch the layer is left empty and no scratch file remains.
  hooks.breakAtTest(hooks.cancelTests() + 30);
  layer cancelled(L);
  EXPECT_TRUE(cancelled.resizeTriangulation(0.3f, 0, 2, 2, 0, 0, true));
  EXPECT_EQ(cancelled.count, 0);
  EXPECT_TRUE(matFiles(folder).empty());
  hooks.breakAtTest(hooks.cancelTests() + 30);
  layer cancelledInMemory(L);
  EXPECT_TRUE(cancelledInMemory.resizeTriangulation(0.3f, 0, 2, 2, 0, 0, false));
}
