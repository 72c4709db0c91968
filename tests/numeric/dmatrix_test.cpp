/*
 * Checks the double-precision matrix: its storage, its element operations, its use as a sampled
 * curve, and nested arrays of matrices. The values lie in one block x, the pointers in z step
 * through it m values at a time, and ip is an optional integer array that travels with the matrix.
 * Most inputs come from filled, whose running numbers show which index a result was read from, or
 * from vec, which makes an m x 1 matrix of listed values. TestHooks collects the out-of-memory
 * texts so that they can be compared.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/dmatrix.h"
#include "numeric/dmatrixarray.h"
#include "numeric/matrix2.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::TestHooks;

dmatrix filled(int m, int n, double start = 1) {
  dmatrix a(m, n);
  for (int i = 0; i < a.mn; i++) a.x[i] = start + i;
  return a;
}

std::vector<double> values(const dmatrix& a) { return std::vector<double>(a.x, a.x + a.mn); }

dmatrix vec(std::initializer_list<double> v) {
  dmatrix a(static_cast<int>(v.size()), 1);
  int i = 0;
  for (double e : v) a.x[i++] = e;
  return a;
}

TEST(DmatrixStorage, EmptyShapesAndRowPointers) {
  // The constructor turns a shape with a zero side into 0x0, whereas dim records the sides as
  // given and keeps n = 5; neither allocates a block.
  dmatrix e(0, 5);
  EXPECT_EQ(e.m, 0);
  EXPECT_EQ(e.n, 0);
  EXPECT_EQ(e.mn, 0);
  EXPECT_EQ(e.x, nullptr);
  EXPECT_EQ(e.z, nullptr);
  EXPECT_EQ(e.ip, nullptr);
  e.dim(0, 5);
  EXPECT_EQ(e.m, 0);
  EXPECT_EQ(e.n, 5);
  EXPECT_EQ(e.mn, 0);
  EXPECT_EQ(e.x, nullptr);

  dmatrix a = filled(4, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(a.z[i], a.x + 4 * i);
  // The first argument picks the row pointer and the second the place within it: 2*4 + 1 is index
  // 9, which filled set to 10.
  EXPECT_EQ(*a.at(2, 1), 10);
}

TEST(DmatrixStorage, DimKeepsTheSameShapeOnlyAndDropsIp) {
  dmatrix a = filled(3, 2);
  a.ip = new int[4]{1, 2, 3, 4};
  // The test never frees this array: it belongs to the matrix from here on, and ipCount has to be
  // set along with it to give its length.
  a.ipCount = 4;
  a.dim(3, 2);
  EXPECT_EQ(values(a), values(filled(3, 2)));
  EXPECT_NE(a.ip, nullptr);
  a.dim(2, 3);  // same count, another shape: a new block and no ip
  EXPECT_EQ(a.m, 2);
  EXPECT_EQ(a.n, 3);
  EXPECT_EQ(a.ip, nullptr);
  EXPECT_EQ(a.z[2], a.x + 4);
}

TEST(DmatrixStorage, CopiesAssignmentAndMoves) {
  dmatrix src = filled(2, 3);
  src.ip = new int[3]{7, 8, 9};
  src.ipCount = 3;

  dmatrix copy(src);
  EXPECT_EQ(copy.m, 2);
  EXPECT_EQ(values(copy), values(src));
  ASSERT_NE(copy.ip, nullptr);
  EXPECT_EQ(copy.ip[2], 9);

  dmatrix same(3, 2);  // equal count: keeps its own shape
  same = src;
  EXPECT_EQ(same.m, 3);
  EXPECT_EQ(same.n, 2);
  EXPECT_EQ(values(same), values(src));
  EXPECT_EQ(same.ip[0], 7);

  dmatrix keep = filled(2, 3, 5);
  keep.ip = new int[3]{1, 1, 1};
  keep.ipCount = 3;
  keep = filled(2, 3, 0);  // a source without ip leaves this one's
  EXPECT_EQ(keep.ip[0], 1);

  dmatrix other(5, 5);
  other = src;
  EXPECT_EQ(other.m, 2);
  EXPECT_EQ(other.n, 3);

  matrix f(2, 2);
  for (int i = 0; i < 4; i++) f.x[i] = 0.1f * i;
  dmatrix widened(f);
  // Compared with the float widened to double, not with 0.1 * i, because 0.1f and the double 0.1
  // are different numbers.
  for (int i = 0; i < 4; i++) EXPECT_EQ(widened.x[i], static_cast<double>(f.x[i]));
  matrix back;
  back.fromDmatrix(src);
  EXPECT_EQ(back.m, 2);
  EXPECT_EQ(back.x[5], 6.0f);
  EXPECT_EQ(back.ip[1], 8);

  dmatrix moved(std::move(copy));
  EXPECT_EQ(moved.mn, 6);
  EXPECT_EQ(copy.mn, 0);
  EXPECT_EQ(copy.x, nullptr);
}

// 46341 squared is 2147488281, just above the largest 32-bit int, and at 8 bytes each that makes
// 17179.91 million bytes. The shape -3 x 5 gives -120 bytes, printed as -0.00 MB. The first case
// checks that the matrix was emptied and rethrows, so the loop sees the exception in both cases.
TEST(DmatrixStorage, OutOfMemoryShowsTheRoutinesTextAndEmpties) {
  struct Case {
    const char* what;
    void (*run)();
    const char* text;
  } cases[] = {
      {"dim",
       [] {
         dmatrix a = filled(2, 2);
         try {
           a.dim(46341, 46341);
         } catch (std::bad_alloc&) {
           EXPECT_EQ(a.mn, 0);
           EXPECT_EQ(a.x, nullptr);
           throw;
         }
       },
       "Out of memory!\n\nFailed to allocate 17179.91 MB memory for dmatrix x member.\n\nmatrix::dim"},
      {"sized constructor", [] { dmatrix a(-3, 5); },
       "Out of memory!\n\nFailed to allocate -0.00 MB memory for dmatrix x member.\n\nmatrix(int,int)"},
  };
  for (const Case& c : cases) {
    TestHooks hooks;
    EXPECT_THROW(c.run(), std::bad_alloc) << c.what;
    ASSERT_EQ(hooks.memoryReports.size(), 1u) << c.what;
    EXPECT_EQ(hooks.memoryReports[0].rfind(c.text, 0), 0u) << hooks.memoryReports[0];
  }
}

#ifndef VIQ_SANITIZED
TEST(DmatrixStorage, CopyOutOfMemoryUnderAnAddressSpaceLimit) {
  TestHooks hooks;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = 1ull << 31;  // 2 GB: one 1.2 GB block fits, a second does not
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  bool threw = false;
  {
    dmatrix big(15000, 10000);
    try {
      dmatrix copy(big);
    } catch (std::bad_alloc&) {
      threw = true;
    }
  }
  // The limit covers the whole process, so it is put back before any check can end the test. Only
  // the soft limit was lowered, which lets an ordinary user raise it again.
  setrlimit(RLIMIT_AS, &old);
  EXPECT_TRUE(threw);
  ASSERT_EQ(hooks.memoryReports.size(), 1u);
  EXPECT_NE(hooks.memoryReports[0].find("Failed to allocate 1200.00 MB memory for dmatrix x member.\n\n"
                                        "(dmatrix::dmatrix(dmatrix&))"),
            std::string::npos);
}
#endif

TEST(DmatrixElements, Reductions) {
  EXPECT_EQ(dmatrix().nearestIndex(3), 0);
  EXPECT_EQ(vec({5, 9, 7}).nearestIndex(8), 1);
  EXPECT_EQ(vec({4}).minGap(), 1e16);
  // Gaps are signed differences of neighbours, here 3, -1 and 4, so a list out of order gives a
  // negative result; a single element has no gap and returns 1e16.
  EXPECT_EQ(vec({1, 4, 3, 7}).minGap(), -1);
  EXPECT_EQ(DmatrixDot(vec({1, 2, 3}), vec({4, 5, 6})), 32);
  EXPECT_EQ(DmatrixDot(dmatrix(), vec({4})), 0);
  EXPECT_EQ(vec({1, -2, 3}).sumSquares(), 14);

  dmatrix t = vec({1, -2, 3, 0.5});
  t.hardThresholdBy(vec({1, 2, 4, 1}), 1);  // 1 > 1 is false; 2 > 2 false; 4 > 3 true
  EXPECT_EQ(values(t), (std::vector<double>{1, -2, 0, 0}));

  dmatrix nan = vec({std::numeric_limits<double>::quiet_NaN()});
  nan.addScaled(0, vec({1}));
  EXPECT_TRUE(std::isnan(nan.x[0]));

  dmatrix sq(3, 3);
  // The diagonal goes 2, 6, 5 and the other elements 0, 0, -1, so the result depends on the order
  // of the chained calls.
  sq.zero().setDiagonal(2).scale(3).subtractConst(1);
  EXPECT_EQ(values(sq), (std::vector<double>{5, -1, -1, -1, 5, -1, -1, -1, 5}));
}

// A position t falls at t * 2 among the three samples: 0.75 gives 1.5, halfway between 1 and 4, so
// 2.5. Beyond 1 the last sample holds. Below 0 the two cases differ: -0.25 continues the first
// segment to -0.5, but -3 returns the first sample.
TEST(DmatrixElements, CurveAt) {
  dmatrix c = vec({0, 1, 4});  // samples at t = 0, 0.5, 1
  struct {
    double t, value;
  } cases[] = {{0, 0}, {0.25, 0.5}, {0.5, 1}, {0.75, 2.5}, {1, 4}, {7, 4}, {-3, 0}, {-0.25, -0.5}};
  for (auto k : cases) EXPECT_DOUBLE_EQ(c.curveAt(k.t), k.value) << k.t;
}

TEST(DmatrixText, OneLinePerColumn) {
  dmatrix a = filled(2, 3);
  std::string out;
  a.toText(out, "%s %g", "%s\n");
  // The newline comes before each line's values, so the text starts with one and does not end with
  // one.
  EXPECT_EQ(out, "\n 1 3 5\n 2 4 6");
}

TEST(DmatrixElements, ApplyCurveTable) {
  dmatrix curve = vec({0, 1, 4});  // samples at t = 0, 0.5, 1
  struct {
    float v, negativeScale, expected;
  } cases[] = {
      {1, -4, 2},    // 2 * curveAt(0.5)
      {3, -4, 8},    // 2 * curveAt(1.5): the last sample
      {-2, -4, -4},  // a negative scale n: -4 * curveAt(0.5)
      {-2, 0, -8},   // otherwise the mirrored positive scale: -2 * curveAt(1)
      {0, -4, 0},
  };
  for (auto c : cases) {
    matrix a(1, 1);
    a.x[0] = c.v;
    a.applyCurveTable(curve, c.negativeScale, 2, nullptr);
    EXPECT_FLOAT_EQ(a.x[0], c.expected) << c.v << " " << c.negativeScale;
  }
  matrix b(3, 1);
  b.fill(1);
  bitmask mask(3, 1);
  mask.clearAll();
  // Bits 0 and 2 select the first and last elements, which become 2 * curveAt(0.5) = 2; the middle
  // one keeps its 1.
  mask.bits[0] = 0b101;
  b.applyCurveTable(curve, -1, 2, &mask);
  EXPECT_EQ(std::vector<float>(b.x, b.x + 3), (std::vector<float>{2, 1, 2}));
  EXPECT_EQ(curve.mn, 3);  // the caller's curve is untouched
}

TEST(DmatrixArrays, AllocateResizeAndNesting) {
  dmatrixarray a;
  a.allocate(3);
  EXPECT_EQ(a.count, 3);
  EXPECT_EQ(a.items[2].mn, 0);
  a.items[1] = filled(2, 2);
  a.resize(3);
  EXPECT_EQ(a.items[1].x[3], 4);
  a.resize(2);
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.items[1].mn, 0);
  a.resize(0);
  EXPECT_EQ(a.items, nullptr);

  dmatrixarray3 deep;
  deep.allocate(2);
  deep.items[1].allocate(3);
  deep.items[1].items[2].allocate(1);
  deep.items[1].items[2].items[0] = filled(3, 1, 7);
  dmatrixarray3 copy(deep);  // deep copies all the way down
  // Changing the source after the copy shows that even the innermost block is separate: the copy
  // still reads 7.
  deep.items[1].items[2].items[0].x[0] = 0;
  EXPECT_EQ(copy.items[1].count, 3);
  EXPECT_EQ(copy.items[1].items[2].items[0].x[0], 7);
  EXPECT_EQ(copy.items[0].count, 0);
}

}  // namespace
