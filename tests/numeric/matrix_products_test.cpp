/*
 * Checks matrix arithmetic on small inputs whose results can be worked out by hand, from 2x2
 * eigenvectors and line fits to selection by rank, row and column edits and short filters. Inputs
 * mostly come from make, and results are mostly read back as a flat list through values. Shapes
 * are given as width, then height, and elements lie row after row, so make(4, 3, ...) holds three
 * rows of four.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"

namespace {

// The copy runs by the length of v, so v must hold no more than m * n values.
matrix make(int m, int n, std::vector<float> v) {
  matrix a(m, n);
  std::copy(v.begin(), v.end(), a.x);
  return a;
}

// The list is flat: two equal lists say nothing about the shapes of their matrices.
std::vector<float> values(const matrix& a) { return std::vector<float>(a.x, a.x + a.mn); }

TEST(MatrixProducts, Eigen2x2) {
  struct Case {
    std::vector<float> a;
    float lo, hi;
    std::vector<float> rows;
  } cases[] = {
      {{2, 0, 0, 1}, 1, 2, {0, 1, 1, 0}},
      {{1, 0, 0, 2}, 1, 2, {1, 0, 0, 1}},
      {{2, 1, 1, 2}, 1, 3, {0.70710678f, -0.70710678f, 0.70710678f, 0.70710678f}},
  };
  for (const Case& c : cases) {
    matrix a = make(2, 2, c.a);
    float lo, hi;
    // The eigenvectors overwrite the matrix, row 0 for lo and row 1 for hi. The third case pins
    // their signs too.
    a.eigen2x2(lo, hi);
    EXPECT_FLOAT_EQ(lo, c.lo);
    EXPECT_FLOAT_EQ(hi, c.hi);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(a.x[i], c.rows[i], 1e-6);
  }
  // A general case: each row is a unit eigenvector of its value.
  matrix a = make(2, 2, {3, -2, -2, 0.5f}), orig(a);
  float lo, hi;
  a.eigen2x2(lo, hi);
  EXPECT_LT(lo, hi);
  for (int r = 0; r < 2; r++) {
    float e = r == 0 ? lo : hi, vx = a.z[r][0], vy = a.z[r][1];
    // The matrix is symmetric, so x[1] serves as both off-diagonal elements.
    EXPECT_NEAR(orig.x[0] * vx + orig.x[1] * vy, e * vx, 1e-5);
    EXPECT_NEAR(orig.x[1] * vx + orig.x[3] * vy, e * vy, 1e-5);
    EXPECT_NEAR(vx * vx + vy * vy, 1, 1e-6);
  }
}

TEST(MatrixProducts, FitLinear) {
  matrix p = make(3, 2, {1, 4, 2, 8, 5, 7}), q(p);
  for (int i = 0; i < 6; i++) q.x[i] = 2 * p.x[i] + 3;
  double a, b;
  // With true, p is replaced by a * p + b, which here gives q exactly.
  p.fitLinear(q, a, b, true);
  EXPECT_NEAR(a, 2, 1e-12);
  EXPECT_NEAR(b, 3, 1e-12);
  EXPECT_EQ(values(p), values(q));

  matrix flat(3, 1), target = make(3, 1, {6, 7, 8});
  flat.fill(5);
  // A constant input determines no slope: a becomes 0 and b the target's mean, (6 + 7 + 8) / 3 =
  // 7. With false, flat keeps its 5s.
  flat.fitLinear(target, a, b, false);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(flat.x[0], 5);
}

TEST(MatrixProducts, SelectNth) {
  matrix a = make(5, 1, {5, 1, 4, 2, 3});
  // Rank 0 asks for the median, index 5 / 2 = 2 of the sorted values, and not for the smallest.
  EXPECT_EQ(a.selectNth(0), 3);
  EXPECT_EQ(a.x[2], 3);

  std::mt19937 rng(7);
  for (int len : {1, 2, 10, 101, 1000}) {
    std::vector<float> v(len);
    for (float& e : v) e = static_cast<float>(rng() % 17);  // many ties
    std::vector<float> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    for (int k : {0, 1, len / 3, len - 1}) {
      if (k >= len) continue;
      matrix b = make(len, 1, v);
      int kk = k == 0 ? len / 2 : k;
      EXPECT_EQ(b.selectNth(k), sorted[kk]);
      // Selection also partitions the matrix around position kk; ties may fall on either side.
      for (int i = 0; i < kk; i++) EXPECT_LE(b.x[i], b.x[kk]);
      for (int i = kk + 1; i < len; i++) EXPECT_GE(b.x[i], b.x[kk]);
    }
  }
}

TEST(MatrixProducts, RowsAndColumns) {
  matrix a(3, 2);
  a.zero();
  a.putColumn(1, make(2, 1, {4, 5}));
  a.setRow(0, make(3, 1, {7, 8, 9}));
  // The one-element source changes row 0 only, 9 - 1 = 8.
  a.subtractColumn(2, make(1, 1, {1}));
  EXPECT_EQ(values(a), (std::vector<float>{7, 8, 8, 0, 5, 0}));
  dmatrix d(3, 1);
  d.x[0] = 0.5;
  d.x[1] = 1.5;
  d.x[2] = 2.5;
  a.putRowDouble(1, d);
  // The column has two rows, so it takes 0.5 and 1.5 and leaves out 2.5.
  a.setColumnFromDmatrix(0, d);
  EXPECT_EQ(values(a), (std::vector<float>{0.5f, 8, 8, 1.5f, 1.5f, 2.5f}));
  a.swapColumns(0, 2);
  EXPECT_EQ(values(a), (std::vector<float>{8, 8, 0.5f, 2.5f, 1.5f, 1.5f}));
}

TEST(MatrixFilters, CorrelationAlongRowsAndColumns) {
  matrix S = make(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  matrix t(4, 3);
  t.fill(1);
  t.addCorrelateRows(make(3, 1, {0, 1, 0}), S);
  EXPECT_EQ(values(t), (std::vector<float>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));

  t.zero().addCorrelateRows(make(3, 1, {1, 0, 0}), S);  // element x gets S(x - 1), the first S(1)
  EXPECT_EQ(values(t), (std::vector<float>{2, 1, 2, 3, 6, 5, 6, 7, 10, 9, 10, 11}));

  t.zero().addCorrelateColumns(make(3, 1, {0, 0, 1}), S);  // row y gets row y + 1, the last row 1
  EXPECT_EQ(values(t), (std::vector<float>{5, 6, 7, 8, 9, 10, 11, 12, 5, 6, 7, 8}));

  t.fill(3).addCorrelateRows(make(5, 1, {1, 1, 1, 1, 1}), S);  // n = 3 < 5: nothing
  EXPECT_EQ(values(t), std::vector<float>(12, 3));

  t.fill(7).convolveRows(make(3, 1, {0, 1, 0}), S);  // cleared first, then the identity kernel
  EXPECT_EQ(values(t), values(S));
}

TEST(MatrixFilters, ThreeTapFilters) {
  matrix row = make(4, 1, {3, 6, 9, 12}), t(4, 1);
  // The end elements are copied, not filtered: a mirrored left end would give (6 + 3 + 6) / 3 = 5
  // instead of 3.
  t.boxFilterRows3(row);
  EXPECT_EQ(values(t), (std::vector<float>{3, 6, 9, 12}));

  matrix r2 = make(4, 1, {0, 4, 0, 8});
  t.filterRows3(r2, 1, 2, 1);  // normalised to (0.25, 0.5, 0.25)
  EXPECT_EQ(values(t), (std::vector<float>{0, 2, 3, 8}));

  matrix col = make(1, 4, {0, 4, 0, 8}), c(1, 4);
  c.filterColumns3(col, 2, 4, 2);
  EXPECT_EQ(values(c), (std::vector<float>{0, 2, 3, 8}));
  // Inner rows are (3 + 0 + 6) / 3 = 3 and (0 + 6 + 9) / 3 = 5.
  c.boxFilterColumns3(make(1, 4, {3, 0, 6, 9}));
  EXPECT_EQ(values(c), (std::vector<float>{3, 3, 5, 9}));
}

}  // namespace
