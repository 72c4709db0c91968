/*
 * Checks the image pyramid operations on matrix and matrixarray, and the angular wedge masks of
 * bitmaskarray. Whole pyramids are built and collapsed for kinds 0 to 4, while the single reduce,
 * expand and adjoint steps are compared with hand-computed weights on short rows. Random planes
 * come from one shared generator, so their contents depend on which tests ran before. In a matrix,
 * m is the width and n the height, x addresses the samples as one flat run and z[y][x] by row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numeric/containers.h"
#include "numeric/matrix2.h"

namespace {

// The fixed seed makes a full run repeatable, but running one test alone gives it different
// planes.
std::mt19937 rng(31);

matrix randomPlane(int m, int n) {
  matrix a(m, n);
  std::uniform_real_distribution<float> u(-10, 10);
  for (int i = 0; i < a.mn; i++) a.x[i] = u(rng);
  return a;
}

// Summed in double so that float rounding does not swamp the adjoint comparison. The length comes
// from a, so b must hold at least as many samples.
double dot(const matrix& a, const matrix& b) {
  double s = 0;
  for (int i = 0; i < a.mn; i++) s += double(a.x[i]) * b.x[i];
  return s;
}

TEST(Pyramid, LevelSizesAndTheMirroredLevelZero) {
  matrixarray p;
  p.buildPyramid(4, randomPlane(10, 10), 0, false);
  ASSERT_EQ(p.count, 4);
  // Each size is half the one before, rounded up to an even number: 10 / 2 = 5 gives 6, 6 / 2 = 3
  // gives 4, and 4 / 2 gives 2.
  int sizes[] = {10, 6, 4, 2};
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(p.items[k].m, sizes[k]);
    EXPECT_EQ(p.items[k].n, sizes[k]);
  }

  // Odd sides are padded to even in level 0 by mirroring about the last sample without repeating
  // it: column 7 reflects about 6 to column 5, and row 5 about 4 to row 3.
  matrix odd = randomPlane(7, 5);
  p.buildPyramid(2, odd, 3, false);
  ASSERT_EQ(p.items[0].m, 8);
  ASSERT_EQ(p.items[0].n, 6);
  for (int y = 0; y < 5; y++) {
    for (int x = 0; x < 7; x++) EXPECT_EQ(p.items[0].z[y][x], odd.z[y][x]);
    EXPECT_EQ(p.items[0].z[y][7], odd.z[y][5]);
  }
  for (int x = 0; x < 7; x++) EXPECT_EQ(p.items[0].z[5][x], odd.z[3][x]);

  // Kinds beyond 4 leave the array as it was; collapsing with them does nothing.
  matrixarray before(p);
  p.buildPyramid(3, odd, 5, true);
  p.collapsePyramid(7);
  ASSERT_EQ(p.count, before.count);
  for (int i = 0; i < p.items[0].mn; i++) EXPECT_EQ(p.items[0].x[i], before.items[0].x[i]);
}

TEST(Pyramid, LaplacianBuildThenCollapseGivesThePlaneBack) {
  for (unsigned kind = 0; kind <= 4; kind++) {
    for (auto [m, n] : {std::pair{37, 23}, {64, 64}, {5, 9}}) {
      matrix plane = randomPlane(m, n);
      matrixarray gaussian, laplacian;
      gaussian.buildPyramid(5, plane, kind, false);
      laplacian.buildPyramid(5, plane, kind, true);
      // The top level keeps its Gaussian values.
      for (int i = 0; i < gaussian.items[4].mn; i++) EXPECT_EQ(laplacian.items[4].x[i], gaussian.items[4].x[i]);
      laplacian.collapsePyramid(kind);
      // The reference is the Gaussian level 0, not the plane, because odd planes such as 37x23 are
      // padded and the sizes would differ.
      const matrix& level0 = gaussian.items[0];
      ASSERT_EQ(laplacian.items[0].m, level0.m);
      ASSERT_EQ(laplacian.items[0].n, level0.n);
      double worst = 0;
      for (int i = 0; i < level0.mn; i++) worst = std::max(worst, std::fabs(double(laplacian.items[0].x[i]) - level0.x[i]));
      EXPECT_LT(worst, 1e-4) << "kind " << kind << " " << m << "x" << n;
    }
  }
}

TEST(Pyramid, ConstantPlanesStayConstant) {
  matrix flat(12, 10);
  flat.fill(2.5f);
  for (unsigned kind = 0; kind <= 4; kind++) {
    matrixarray g, l;
    g.buildPyramid(3, flat, kind, false);
    l.buildPyramid(3, flat, kind, true);
    for (int k = 0; k < 3; k++)
      for (int i = 0; i < g.items[k].mn; i++) {
        EXPECT_NEAR(g.items[k].x[i], 2.5f, 1e-5) << kind;
        // Expanding a constant level reproduces it, so the differences in levels 0 and 1 vanish;
        // level 2 is the top and keeps 2.5.
        EXPECT_NEAR(l.items[k].x[i], k == 2 ? 2.5f : 0.0f, 1e-5) << kind;
      }
  }
}

TEST(Pyramid, LanczosWeights) {
  matrix row(32, 1);
  // A single 1 far from both ends reads out the filter weights without mirrored samples mixing in.
  // For k = 8 the distance is 0.5 / 2 = 0.25, for k = 7 it is 1.5 / 2 = 0.75.
  row.zero().x[16] = 1;
  matrix r;
  r.reduceLanczosRows(row);
  ASSERT_EQ(r.m, 16);
  // out[k] = w(|16 - 2k - 0.5| / 2)
  double reduce[][2] = {{5, 0.003689}, {6, -0.033999}, {7, 0.135505}, {8, 0.446385}, {9, -0.066637}, {10, 0.015056}};
  for (auto& c : reduce) EXPECT_NEAR(r.x[int(c[0])], c[1], 1e-6) << c[0];
  double sum = 0;
  for (int i = 0; i < r.mn; i++) sum += r.x[i];
  EXPECT_NEAR(sum, 0.5, 1e-6);  // the twelve weights sum to 1 over the two phases

  matrix coarse(16, 1), fine(32, 1);
  coarse.zero().x[8] = 1;
  fine.expandLanczosRows(coarse, 0);
  // These are twice the reduce weights, since each output sees only one phase of the filter, whose
  // weights sum to 0.5. The response is symmetric about 16.5, so samples 16 and 17 agree, as do 15
  // and 18.
  double expand[][2] = {{22, 0.007378}, {20, -0.067997}, {18, 0.271011}, {16, 0.892771}, {14, -0.133275}, {12, 0.030112},
                        {17, 0.892771}, {19, -0.133275}, {15, 0.271011}};
  for (auto& c : expand) EXPECT_NEAR(fine.x[int(c[0])], c[1], 1e-6) << c[0];

  // Along columns the same weights apply.
  matrix col(1, 32), rc;
  col.zero().x[16] = 1;
  rc.reduceLanczosColumns(col);
  EXPECT_NEAR(rc.x[8], 0.446385, 1e-6);
}

TEST(Pyramid, ExpandModesAndOddDestinations) {
  matrix coarse = randomPlane(6, 4), fine(12, 8);
  // The last argument selects how the result is stored: 0 overwrites the destination, -1 subtracts
  // from it and 1 adds to it. Subtracting the same expansion therefore leaves zero, and adding it
  // restores the level.
  fine.expandLinear(coarse, 0);
  matrix level(fine);
  level.expandLinear(coarse, -1);
  for (int i = 0; i < level.mn; i++) EXPECT_NEAR(level.x[i], 0, 1e-6);
  level.expandLinear(coarse, 1);
  for (int i = 0; i < level.mn; i++) EXPECT_NEAR(level.x[i], fine.x[i], 1e-6);

  // Linear EXPAND of a row: out[2k] = 0.75 p[k] + 0.25 p[k-1], out[2k+1] = 0.75 p[k] + 0.25 p[k+1],
  // p[-1] reading p[1]; an odd destination keeps its last sample.
  matrix p(3, 1), out(7, 1);
  p.x[0] = 4;
  p.x[1] = 8;
  p.x[2] = 0;
  out.fill(-1);
  out.expandLinearRows(p, 0);
  // For example out[0] = 3 + 2 = 5 and out[2] = 6 + 1 = 7. The far end mirrors too: out[5] = 0.25
  // * 8, with p[3] reading p[1].
  EXPECT_EQ(std::vector<float>(out.x, out.x + 7), (std::vector<float>{5, 5, 7, 6, 2, 2, -1}));
}

TEST(Pyramid, ReduceSteps) {
  matrix p(6, 1);
  for (int i = 0; i < 6; i++) p.x[i] = float(i * i);
  matrix b, h;
  b.reduceBinomialRows(p);
  h.halveRows(p);
  ASSERT_EQ(b.m, 4);  // 6 / 2 = 3, rounded up to 4
  // out[k] = (p[2k-1] + 3p[2k] + 3p[2k+1] + p[2k+2]) / 8, mirrored: p[-1] = p[1], p[6] = p[4], p[7] = p[3].
  EXPECT_EQ(std::vector<float>(b.x, b.x + 4), (std::vector<float>{(1 + 0 + 3 + 4) / 8.0f, (1 + 12 + 27 + 16) / 8.0f,
                                                                  (9 + 48 + 75 + 16) / 8.0f, (25 + 48 + 27 + 4) / 8.0f}));
  // Halving averages pairs: (0 + 1) / 2 = 0.5, and the last pair is mirrored, (p[4] + p[3]) / 2 =
  // 12.5. Eighths and halves are exact in float, so equality can be tested.
  EXPECT_EQ(std::vector<float>(h.x, h.x + 4), (std::vector<float>{0.5f, 6.5f, 20.5f, 12.5f}));
}

TEST(Pyramid, BinomialAdjointsAreTransposes) {
  for (auto [m, n] : {std::pair{10, 7}, {9, 12}, {4, 4}}) {
    matrix a = randomPlane(m, n), r, c;
    r.reduceBinomialRows(a);
    c.reduceBinomialColumns(a);
    matrix br = randomPlane(r.m, r.n), bc = randomPlane(c.m, c.n);
    matrix tr(m, n), tc(m, n);
    // The row adjoint overwrites its destination, so the 99s must disappear; the column adjoint
    // accumulates, so its destination has to be zeroed first.
    tr.fill(99);  // rebuilt
    tr.reduceBinomialRowsAdjoint(br);
    tc.zero().reduceBinomialColumnsAdjointAdd(bc);
    // A transpose satisfies (R a) . b = a . (R' b) for arbitrary a and b, which also covers the
    // mirrored edge weights.
    EXPECT_NEAR(dot(r, br), dot(a, tr), 1e-3) << m << "x" << n;
    EXPECT_NEAR(dot(c, bc), dot(a, tc), 1e-3) << m << "x" << n;
  }
  matrix r0(4, 1), t(8, 1);
  r0.zero().x[0] = 1;
  t.reduceBinomialRowsAdjoint(r0);
  // Output 0 reads p[0] with weight 3/8, p[1] with 3/8 plus the mirrored 1/8, and p[2] with 1/8;
  // the adjoint sends the 1 back with those weights.
  EXPECT_EQ(std::vector<float>(t.x, t.x + 4), (std::vector<float>{0.375f, 0.5f, 0.125f, 0}));
  matrix once(8, 1);
  once.fill(1).reduceBinomialColumnsAdjointAdd(matrix(4, 1).zero());
  EXPECT_EQ(once.x[3], 1);
}

TEST(Wedges, DoubleWedgesAboutTheCentre) {
  bitmaskarray w;
  // Two wedges share 180 degrees, so each spans 90, starting at -90. A wedge includes its opposite
  // side and both boundary lines, hence pixels on the axes belong to both masks. Negative angles
  // point towards smaller y.
  w.makeWedges(9, 9, 2, -90, false, false);
  ASSERT_EQ(w.count, 2);
  struct {
    int x, y;
    bool in0, in1;
  } cases[] = {
      {6, 2, true, false},  // direction between -90 and 0 degrees
      {2, 6, true, false},  // its opposite
      {6, 6, false, true},  // between 0 and 90
      {2, 2, false, true},
      {4, 4, true, true},   // the centre
      {7, 4, true, true},   // the horizontal line
      {1, 4, true, true},
      {4, 8, true, true},   // the vertical line
      {4, 0, true, true},
  };
  for (auto c : cases) {
    EXPECT_EQ(w.items[0].get(c.x, c.y), c.in0) << c.x << "," << c.y;
    EXPECT_EQ(w.items[1].get(c.x, c.y), c.in1) << c.x << "," << c.y;
  }

  bitmaskarray s;
  s.makeWedges(8, 8, 4, -90, true, true);
  for (int k = 0; k < 4; k++) EXPECT_FALSE(s.items[k].get(0, 0)) << k;  // the cleared centre, moved to the corner
  // Every non-centre pixel lies in some wedge.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      // The cleared centre now sits at this corner and belongs to no wedge.
      if (x == 0 && y == 0) continue;
      bool any = false;
      for (int k = 0; k < 4; k++) any = any || s.items[k].get(x, y);
      EXPECT_TRUE(any) << x << "," << y;
    }
}

}  // namespace
