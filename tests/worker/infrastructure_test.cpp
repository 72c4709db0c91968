// Viqworker's build of the shared numeric and image code: its allocation failures, shape
// checks, vector kernels, progress functions and bitmaps.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/bitmap24.h"
#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"
#include "numeric/progress.h"
#include "numeric/random.h"
#include "numeric/simd.h"
#include "tests/support/test_hooks.h"
#include "worker/pixels.h"

namespace {

TEST(WorkerPixels, ClampPixelToBytesKeepsTheHue) {
  struct Case {
    color3 pixel;
    std::uint8_t b, g, r;
  };
  const Case table[] = {
      {{300, 150, -5}, 0, 128, 255},  // scaled by 255/300, negative to 0
      {{10.4f, 10.5f, 254.6f}, 255, 11, 10},
      {{-1, -2, -3}, 0, 0, 0},
      {{510, 510, 510}, 255, 255, 255},
  };
  for (const Case& c : table) {
    std::uint8_t bytes[3] = {1, 2, 3};
    ClampPixelToBytes(c.pixel, bytes);
    EXPECT_EQ(bytes[0], c.b);
    EXPECT_EQ(bytes[1], c.g);
    EXPECT_EQ(bytes[2], c.r);
  }
}

TEST(WorkerBitmap, RowsArePaddedToFourBytesAndCopiesOwnTheirPixels) {
  EXPECT_EQ(bitmap24(5, 2).stride(), 16);
  EXPECT_EQ(bitmap24(4, 2).stride(), 12);

  bitmap24 a(5, 3);
  for (int y = 0; y < 3; y++)
    for (int i = 0; i < a.stride(); i++) a.rows[y][i] = static_cast<std::uint8_t>(y * 40 + i);
  bitmap24 b(a);
  ASSERT_EQ(b.width, 5);
  ASSERT_EQ(b.height, 3);
  EXPECT_NE(b.rows[0], a.rows[0]);
  for (int y = 0; y < 3; y++) EXPECT_EQ(std::memcmp(a.rows[y], b.rows[y], 15), 0);
  // A copy of a bitmap attached to someone else's block owns its own.
  bitmap24 attached(a.topRow(), 5, 3);
  bitmap24 c(attached);
  EXPECT_TRUE(c.owning());
  a.rows[1][0] = 99;
  EXPECT_EQ(c.rows[1][0], 40);
  c = b;
  EXPECT_EQ(c.rows[2][14], b.rows[2][14]);
}

TEST(WorkerMatrix, DimKeepsTheBlockOnlyForTheSameCount) {
  matrix a(4, 6);
  float* block = a.x;
  a.dim(6, 4);
  EXPECT_EQ(a.x, block);
  EXPECT_EQ(a.m, 6);
  EXPECT_EQ(a.z[3], block + 18);
  a.dim(5, 5);
  EXPECT_EQ(a.mn, 25);
  // Every element block is aligned for the 8-float vectors.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.x) % 32, 0u);
}

// An allocation that cannot be made empties the object and throws the text; the dmatrix
// routines print it first.
TEST(WorkerMatrix, AllocationFailuresThrowTheirText) {
  viqtest::TestHooks hooks;
  matrix a(3, 3);
  try {
    a.dim(70000, 70000);
    FAIL() << "no throw";
  } catch (const char* text) {
    EXPECT_STREQ(text, "Out of memory!\n\nFailed to allocate 19600.00 MB memory for matrix x member.\n\nmatrix::dim");
  }
  EXPECT_EQ(a.mn, 0);
  EXPECT_EQ(a.x, nullptr);
  EXPECT_TRUE(hooks.messages.empty());

  try {
    dmatrix d(70000, 70000);
    FAIL() << "no throw";
  } catch (const char* text) {
    const std::string expected =
        "Out of memory!\n\nFailed to allocate 39200.00 MB memory for dmatrix x member.\n\nmatrix(int,int)";
    EXPECT_EQ(text, expected);
    ASSERT_EQ(hooks.messages.size(), 1u);
    EXPECT_EQ(hooks.messages[0], expected);
  }
  dmatrix e(2, 2);
  try {
    e.dim(-1, 5);
    FAIL() << "no throw";
  } catch (const char* text) {
    EXPECT_NE(std::string(text).find("dmatrix x member.\n\nmatrix::dim"), std::string::npos);
  }
  EXPECT_EQ(e.mn, 0);
}

// The shape preconditions stop the process with the condition named.
TEST(WorkerMatrixDeathTest, ShapeChecksStopMismatchedCalls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  matrix a(3, 2), b(4, 5), t(3, 5), v(7, 1);
  EXPECT_DEATH(t.product(a, b), "m==a.m && n==b.n && a.n==b.m");
  EXPECT_DEATH(t.productTransposed(a, b), "m==a.n && n==b.n && a.m==b.m");
  EXPECT_DEATH(t.setRow(0, v), "n==a.mn && i<m");
  EXPECT_DEATH(t.putColumn(3, matrix(5, 1)), "m==a.mn && j<n");
  EXPECT_DEATH(t.copyData(v), "mn==c.mn");
  // Matching shapes pass.
  matrix c(4, 2), d(2, 5);
  matrix p(4, 5);
  p.product(c, d);
  t.setRow(4, matrix(3, 1));
}

// Viqworker has no progress display and no cancel: nothing throws, whatever the key says.
TEST(WorkerProgress, StepsNeverCancel) {
  viqtest::TestHooks hooks;
  hooks.breakAtTest(1);
  StartProgress(10);
  EXPECT_NO_THROW(StepProgress());
  EXPECT_FALSE(PollProgress());
  EXPECT_EQ(hooks.cancelTests(), 0);
  EXPECT_TRUE(hooks.display.repaints.empty());
}

// The 8-float kernels and the plain loops give the same results, tails and views included.
TEST(WorkerKernels, VectorKernelsAgreeWithThePlainLoops) {
  ASSERT_TRUE(useSimd);
  SeedRandom();
  matrix big(97, 3), other(97, 3);
  for (int i = 0; i < big.mn; i++) {
    big.x[i] = static_cast<float>(RandomUniform() * 200 - 100);
    other.x[i] = static_cast<float>(RandomUniform() * 2 - 1);
  }
  for (int length : {1, 7, 8, 9, 23, 24, 25, 31, 97, 291}) {
    for (int offset : {0, 3}) {
      if (offset + length > big.mn) continue;
      SCOPED_TRACE(testing::Message() << "length " << length << " offset " << offset);
      matrixview a(big.x + offset, length, 1), b(other.x + offset, length, 1);
      auto both = [&](auto op) {
        useSimd = true;
        auto fast = op();
        useSimd = false;
        auto plain = op();
        useSimd = true;
        return std::make_pair(fast, plain);
      };
      auto [s1, s2] = both([&] { return a.sum(); });
      EXPECT_NEAR(s1, s2, 1e-9 * (1 + std::abs(s2)));
      // The vector forms multiply in float before they widen the products.
      auto [q1, q2] = both([&] { return a.sumSquares(); });
      EXPECT_NEAR(q1, q2, 1e-7 * q2);
      auto [d1, d2] = both([&] { return DotProductFloat(a, b); });
      EXPECT_NEAR(d1, d2, 1e-7 * (1 + a.sumSquares()));
      auto elementwise = [&](auto op) {
        return both([&] {
          matrix r(a);
          op(r);
          return std::vector<float>(r.x, r.x + r.mn);
        });
      };
      auto [m1, m2] = elementwise([&](matrix& r) { r.multiplyElementwise(b); });
      EXPECT_EQ(m1, m2);
      auto [x1, x2] = elementwise([&](matrix& r) { r.add(b).subtract(a).reverseSubtract(b).scale(0.5f); });
      EXPECT_EQ(x1, x2);
      auto [y1, y2] = elementwise([&](matrix& r) { r.addScaled(0.3f, b).scaleThenAdd(-1.5f, b).addConstant(2); });
      for (int i = 0; i < length; i++) EXPECT_NEAR(y1[i], y2[i], 1e-5f * (1 + std::abs(y2[i])));
    }
  }
}

}  // namespace
