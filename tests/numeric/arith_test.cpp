#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/simd.h"
#include "tests/support/threads.h"

namespace {

// Sets the SIMD switch for the life of the object.
class SimdSwitch {
 public:
  explicit SimdSwitch(bool on) : previous_(useSimd) { useSimd = on; }
  ~SimdSwitch() { useSimd = previous_; }

 private:
  bool previous_;
};

matrix fromValues(int m, int n, std::vector<float> v) {
  matrix a(m, n);
  std::copy(v.begin(), v.end(), a.x);
  return a;
}

std::vector<float> values(const matrix& a) { return std::vector<float>(a.x, a.x + a.mn); }

// A matrix of `count` elements that is a view `offset` floats into an aligned block, so that
// offset 1 puts every 4-float group of the SIMD kernels off the 16-byte boundary.
struct Operand {
  matrix block;
  matrixview view;
  Operand(int count, int offset, std::mt19937& random)
      : block(count + offset, 1), view(block.x + offset, count, 1) {
    std::uniform_real_distribution<float> d(-100.0f, 100.0f);
    for (int i = 0; i < block.mn; i++) block.x[i] = d(random);
  }
};

const int kSizes[] = {1, 3, 5, 17, 1023, 1000 * 1000};

// Element-wise operations: exact ones give bit-identical results in both forms (a single f32
// operation and the same one computed in double and rounded once agree); the combined ones
// (a product and a sum) may differ by a rounding of the product, except in the kernel's tail,
// which follows the plain rule.
struct ElementCase {
  const char* name;
  int block;
  bool exact;
  std::function<void(matrix&, const matrix&)> run;
  // For the combined operations: the plain rule, in double and rounded once.
  double (*reference)(double x, double X) = nullptr;
};

const float kA = 0.7310585f;

const ElementCase kElementCases[] = {
    {"fill", 4, true, [](matrix& a, const matrix&) { a.fill(-2.5f); }},
    {"zero", 4, true, [](matrix& a, const matrix&) { a.zero(); }},
    {"copy", 4, true, [](matrix& a, const matrix& b) { a = b; }},
    {"add", 12, true, [](matrix& a, const matrix& b) { a.add(b); }},
    {"subtract", 12, true, [](matrix& a, const matrix& b) { a.subtract(b); }},
    {"reverseSubtract", 12, true, [](matrix& a, const matrix& b) { a.reverseSubtract(b); }},
    {"multiplyElementwise", 12, true, [](matrix& a, const matrix& b) { a.multiplyElementwise(b); }},
    {"addConstant", 16, true, [](matrix& a, const matrix&) { a.addConstant(kA); }},
    {"subtractConst", 16, true, [](matrix& a, const matrix&) { a.subtractConst(kA); }},
    {"scale", 16, true, [](matrix& a, const matrix&) { a.scale(kA); }},
    {"addScaled", 8, false, [](matrix& a, const matrix& b) { a.addScaled(kA, b); },
     [](double x, double X) { return x + static_cast<double>(kA) * X; }},
    {"scaleThenAdd", 8, false, [](matrix& a, const matrix& b) { a.scaleThenAdd(kA, b); },
     [](double x, double X) { return static_cast<double>(kA) * x + X; }},
};

TEST(MatrixArithmetic, ElementWiseSimdAndPlainFormsAgree) {
  if (!ProcessorHasSse2()) GTEST_SKIP() << "no SSE2";
  for (const ElementCase& c : kElementCases)
    for (int size : kSizes)
      for (int offset : {0, 1}) {
        SCOPED_TRACE(testing::Message() << c.name << " size " << size << " offset " << offset);
        std::mt19937 random(size);
        Operand plain(size, offset, random), other(size, offset, random);
        std::vector<float> before = values(plain.view);
        {
          SimdSwitch off(false);
          c.run(plain.view, other.view);
        }
        Operand simd(size, offset, random);
        std::copy(before.begin(), before.end(), simd.view.x);
        {
          SimdSwitch on(true);
          c.run(simd.view, other.view);
        }
        int tail = size - size % c.block;
        int bad = -1;
        for (int i = 0; i < size && bad < 0; i++) {
          float p = plain.view.x[i], s = simd.view.x[i];
          if (c.reference && p != static_cast<float>(c.reference(before[static_cast<size_t>(i)], other.view.x[i])))
            bad = i;
          if (c.exact || i >= tail) {
            if (std::memcmp(&p, &s, sizeof p) != 0) bad = i;
          } else {
            // x + a*X in f32 against the same in double: the rounded product and two roundings
            // of the sum.
            double terms = std::fabs(before[static_cast<size_t>(i)]) + std::fabs(kA * other.view.x[i]);
            if (std::fabs(static_cast<double>(p) - s) > std::ldexp(terms, -22)) bad = i;
          }
        }
        EXPECT_EQ(bad, -1) << "first difference at element " << bad;
      }
}

// Reductions: both forms sum in double, the SIMD one in two lanes and with f32 products, so they
// agree to a bound of the summed magnitudes; below one block the SIMD form is the plain sum.
struct ReductionCase {
  const char* name;
  int block;
  bool f32Products;
  std::function<double(const matrix&, const matrix&)> run;
  std::function<double(float, float)> term;
};

const ReductionCase kReductionCases[] = {
    {"sum", 4, false, [](const matrix& a, const matrix&) { return a.sum(); }, [](float v, float) { return v; }},
    {"SumElements", 4, false, [](const matrix& a, const matrix&) { return SumElements(a); },
     [](float v, float) { return v; }},
    {"sumSquares", 4, true, [](const matrix& a, const matrix&) { return a.sumSquares(); },
     [](float v, float) { return static_cast<double>(v) * v; }},
    {"DotProductFloat", 12, true, [](const matrix& a, const matrix& b) { return DotProductFloat(a, b); },
     [](float v, float w) { return static_cast<double>(v) * w; }},
};

TEST(MatrixArithmetic, ReductionSimdAndPlainFormsAgree) {
  if (!ProcessorHasSse2()) GTEST_SKIP() << "no SSE2";
  for (const ReductionCase& c : kReductionCases)
    for (int size : kSizes)
      for (int offset : {0, 1}) {
        SCOPED_TRACE(testing::Message() << c.name << " size " << size << " offset " << offset);
        std::mt19937 random(size);
        Operand a(size, offset, random), b(size, offset, random);
        double plain, simd;
        {
          SimdSwitch off(false);
          plain = c.run(a.view, b.view);
        }
        {
          SimdSwitch on(true);
          simd = c.run(a.view, b.view);
        }
        double magnitude = 0;
        for (int i = 0; i < size; i++) magnitude += std::fabs(c.term(a.view.x[i], b.view.x[i]));
        double bound = std::ldexp(magnitude, -52) * size + (c.f32Products ? std::ldexp(magnitude, -24) : 0);
        if (size < c.block)
          EXPECT_EQ(simd, plain);
        else
          EXPECT_NEAR(simd, plain, bound);
        // The plain form against a straightforward double sum, so both forms are checked.
        double reference = 0;
        for (int i = 0; i < size; i++) reference += c.term(a.view.x[i], b.view.x[i]);
        EXPECT_NEAR(plain, reference, std::ldexp(magnitude, -52) * size);
      }
}

TEST(MatrixArithmetic, SimdReductionKeepsItsLaneOrder) {
  if (!ProcessorHasSse2()) GTEST_SKIP() << "no SSE2";
  // At B = 2^54 a double steps by 4, below it by 2, so the order of the additions shows. Lane 0
  // takes elements 0 and 2 (B + 2 rounds to B), lane 1 elements 1 and 3 (-B + 2, exact); the
  // tail element joins lane 0 (B + 3 rounds to B + 4) before lane 1 is added: 6. In order: 7;
  // lanes first and the tail last: 5; the lanes swapped: 4.
  const float B = 18014398509481984.0f;
  matrix a = fromValues(5, 1, {B, -B, 2, 2, 3});
  matrix ones(5, 1);
  ones.fill(1);
  SimdSwitch on(true);
  EXPECT_EQ(a.sum(), 6);
  EXPECT_EQ(DotProductFloat(a, ones), 7) << "below one block of 12 the dot product is summed in order";
  // The same with one block of 12 and one tail element: lane 0 takes the even positions of the
  // block, lane 1 the odd ones.
  matrix thirteen(13, 1), ones13(13, 1);
  thirteen.zero();
  std::copy(a.x, a.x + 4, thirteen.x);
  thirteen.x[12] = 3;
  ones13.fill(1);
  EXPECT_EQ(DotProductFloat(thirteen, ones13), 6);
  useSimd = false;
  EXPECT_EQ(a.sum(), 7);
  EXPECT_EQ(DotProductFloat(thirteen, ones13), 7);
}

TEST(MatrixArithmetic, EmptyMatrices) {
  for (bool simd : {false, true}) {
    SimdSwitch s(simd);
    matrix e;
    EXPECT_EQ(e.sum(), 0);
    EXPECT_EQ(e.sumSquares(), 0);
    EXPECT_EQ(DotProductFloat(e, e), 0);
    EXPECT_EQ(e.minimum(), 1e16);
    EXPECT_TRUE(std::isnan(e.average()));
    EXPECT_TRUE(std::isnan(e.mean(nullptr)));
    e.fill(1).add(e).scale(2).addScaled(1, e);
    EXPECT_EQ(e.x, nullptr);
  }
}

TEST(MatrixArithmetic, OperandsAreReadOnlyUpToTheirOwnCount) {
  for (bool simd : {false, true}) {
    SimdSwitch s(simd);
    matrix a(40, 1), shorter(2, 13);
    a.fill(1);
    shorter.fill(2);
    a.add(shorter).addScaled(2, shorter).multiplyElementwise(shorter);
    for (int i = 0; i < 40; i++) EXPECT_EQ(a.x[i], i < 26 ? 14 : 1) << i;
    EXPECT_EQ(DotProductFloat(a, shorter), 26 * 14 * 2);
  }
}

TEST(MatrixArithmetic, LargePlanesAreFilledAndCopiedWholeOnManyThreads) {
  // From a million floats on, fills and copies go to the threads in blocks: every block must
  // start where the one before it ended, and a copy stops at the end of a shorter source.
  SimdSwitch s(true);
  constexpr int kW = 1031, kH = 1023;
  matrix source(kW, kH), shorter(kW, kH - 200);
  for (int i = 0; i < source.mn; i++) source.x[i] = static_cast<float>(i % 977) - 300.5f;
  for (int i = 0; i < shorter.mn; i++) shorter.x[i] = static_cast<float>(i % 13);
  for (int threads : {3, 8}) {
    SCOPED_TRACE(threads);
    viqtest::Threads team(threads, false);
    matrix a(kW, kH);
    a.fill(7.25f);
    for (int i = 0; i < a.mn; i++) ASSERT_EQ(a.x[i], 7.25f) << i;
    const matrix copy(source);
    EXPECT_EQ(std::memcmp(copy.x, source.x, sizeof(float) * source.mn), 0);
    a.copySse(shorter);
    for (int i = 0; i < a.mn; i++) ASSERT_EQ(a.x[i], i < shorter.mn ? shorter.x[i] : 7.25f) << i;
  }
}

TEST(MatrixArithmetic, LargePlanesGiveTheBitsOfOneThreadOnMany) {
  // The element-wise operations cut a large plane into pieces on the threads and the blocked
  // sum of squares adds its block sums in order: every element must take the path (vector block
  // or plain tail) that it takes in one pass, and the sum must not depend on the thread count.
  SimdSwitch s(true);
  std::mt19937 random(11);
  Operand a(1100003, 1, random), b(1100003, 0, random);
  // Stretches of large and of small values: a sum of its squares in another order or grouping
  // rounds otherwise.
  matrix spread(1100003, 1);
  for (int i = 0; i < spread.mn; i++) spread.x[i] = a.view.x[i] * ((i / 40000) % 2 ? 1e-3f : 1e3f);
  auto run = [&](int threads) {
    viqtest::Threads team(threads, false);
    std::vector<matrix> results;
    for (const ElementCase& c : kElementCases) {
      results.emplace_back(a.view);
      c.run(results.back(), b.view);
    }
    if (threads > 1) EXPECT_TRUE(team.shared()) << threads;
    // The sum with a block per chunk on the threads, against the built-in chunks on one.
    viqtest::Threads fine(threads, threads > 1);
    const double sum = spread.sumSquaresInBlocks();
    return std::pair{std::move(results), sum};
  };
  const auto one = run(1);
  for (int threads : {3, 8}) {
    const auto many = run(threads);
    for (std::size_t k = 0; k < one.first.size(); k++)
      EXPECT_TRUE(viqtest::SameBits(one.first[k], many.first[k])) << kElementCases[k].name << ", " << threads;
    EXPECT_EQ(std::memcmp(&one.second, &many.second, sizeof(double)), 0) << threads;
  }
  double exact = 0;
  for (int i = 0; i < a.view.mn; i++) exact += static_cast<double>(a.view.x[i]) * a.view.x[i];
  EXPECT_NEAR(a.view.sumSquaresInBlocks(), exact, 1e-9 * exact);
  matrix small(200, 300);
  for (int i = 0; i < small.mn; i++) small.x[i] = a.view.x[i];
  EXPECT_EQ(small.sumSquaresInBlocks(), small.sumSquares());
}

TEST(MatrixArithmetic, AddScaledByZeroLeavesEvenNotANumber) {
  for (bool simd : {false, true}) {
    SimdSwitch s(simd);
    matrix a(9, 1), b(9, 1);
    a.fill(std::numeric_limits<float>::quiet_NaN());
    b.fill(std::numeric_limits<float>::infinity());
    a.x[3] = 5;
    a.addScaled(0, b);
    EXPECT_EQ(a.x[3], 5);
    EXPECT_TRUE(std::isnan(a.x[0]));
  }
}

TEST(MatrixArithmetic, ElementRules) {
  struct Case {
    const char* name;
    std::function<void(matrix&)> run;
    std::vector<float> expected;
  };
  // Applied to {-3, -0.5, 0, 0.5, 2}.
  const matrix other = fromValues(5, 1, {1, 1, -4, 0.25f, -3});
  const Case cases[] = {
      {"softThreshold", [](matrix& a) { a.softThreshold(1); }, {-2, 0, 0, 0, 1}},
      {"hardThreshold", [](matrix& a) { a.hardThreshold(0.5f); }, {-3, -0.5f, 0, 0.5f, 2}},
      {"hardThreshold 1", [](matrix& a) { a.hardThreshold(1); }, {-3, 0, 0, 0, 2}},
      {"clampNegative", [](matrix& a) { a.clampNegative(); }, {0, 0, 0, 0.5f, 2}},
      {"linearMapNoMask", [](matrix& a) { a.linearMapNoMask(2, 1); }, {-5, 0, 1, 2, 5}},
      {"maxAbsMerge", [&](matrix& a) { a.maxAbsMerge(other); }, {-3, 1, -4, 0.5f, -3}},
      {"addSignedPower 2", [&](matrix& a) { a.addSignedPower(other, 2); }, {-2, 0.5f, -16, 0.5625f, -7}},
      {"addSignedPower 20", [&](matrix& a) { a.addSignedPower(other, 20); }, {-3, 1, -4, 0.5f, -3}},
      {"addSignedPower 0", [&](matrix& a) { a.addSignedPower(other, 0); }, {-3, 1, -4, 0.5f, -3}},
      {"fillLinear", [](matrix& a) { a.fillLinear(1, -0.5); }, {1, 0.5f, 0, -0.5f, -1}},
      {"setDiagonal", [](matrix& a) { a.setDiagonal(7); }, {7, -0.5f, 0, 0.5f, 2}},
  };
  for (const Case& c : cases) {
    matrix a = fromValues(5, 1, {-3, -0.5f, 0, 0.5f, 2});
    c.run(a);
    EXPECT_EQ(values(a), c.expected) << c.name;
  }
  matrix unchanged = fromValues(5, 1, {-3, -0.5f, 0, 0.5f, 2});
  unchanged.softThreshold(0);
  EXPECT_EQ(values(unchanged), (std::vector<float>{-3, -0.5f, 0, 0.5f, 2}));

  // The diagonal of a 3 x 2 matrix: (0, 0) and (1, 1) only.
  matrix wide(3, 2);
  wide.zero().setDiagonal(1);
  EXPECT_EQ(values(wide), (std::vector<float>{1, 0, 0, 0, 1, 0}));
}

TEST(MatrixArithmetic, MinimumAndMinMax) {
  matrix a = fromValues(2, 2, {4, -1, 7, 2});
  EXPECT_EQ(a.minimum(), -1);
  float lo = 0, hi = 5;
  a.minMax(lo, hi, false);  // continues from the caller's range
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, 7);
  lo = -10, hi = 10;
  a.minMax(lo, hi, false);
  EXPECT_EQ(lo, -10);
  EXPECT_EQ(hi, 10);
  a.minMax(lo, hi, true);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, 7);
  matrix e;
  e.minMax(lo, hi, true);
  EXPECT_EQ(lo, 1e16f);
  EXPECT_EQ(hi, -1e16f);
}

TEST(MatrixArithmetic, Histogram256) {
  int counts[256];
  std::fill(counts, counts + 256, 9);
  matrix a = fromValues(6, 1, {0, 0, -127.5f, 127.5f, 200, std::numeric_limits<float>::quiet_NaN()});
  EXPECT_EQ(a.histogram256(counts, 3, 3), 0);
  EXPECT_EQ(counts[0], 9) << "lo = hi leaves the counts";

  EXPECT_EQ(a.histogram256(counts, -127.5f, 127.5f), 2);
  EXPECT_EQ(counts[128], 2);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[255], 1);
  int total = 0;
  for (int c : counts) total += c;
  EXPECT_EQ(total, 4) << "200 and NaN are dropped";

  // The direct mapping of [0, 255]: round half up, out-of-range values dropped.
  matrix b = fromValues(6, 1, {-0.6f, -0.4f, 0.5f, 254.49f, 254.5f, 255.5f});
  EXPECT_EQ(b.histogram256(counts, 0, 255), 1);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[254], 1);
  EXPECT_EQ(counts[255], 1);

  matrix c = fromValues(2, 1, {-5, 300});
  EXPECT_EQ(c.histogram256(counts, 0, 255), 0) << "all dropped";
}

TEST(MatrixArithmetic, NeighbourDifferenceSeesDiagonals) {
  // The largest step is along the anti-diagonal, between (1, 0) and (0, 1).
  matrix a = fromValues(2, 2, {0, 9, -2, 0});
  EXPECT_EQ(a.maxNeighbourDifference(), 11);
  matrix b = fromValues(2, 2, {-5, 0, 0, 5});  // between (0, 0) and (1, 1)
  EXPECT_EQ(b.maxNeighbourDifference(), 10);
  matrix one = fromValues(1, 1, {3});
  EXPECT_EQ(one.maxNeighbourDifference(), 0);
}

TEST(MatrixArithmetic, RectStdDev) {
  matrix a(4, 3);
  a.fillLinear(0, 1);  // row j holds 4j .. 4j+3
  // Columns 1..2 of rows 1..2: 5, 6, 9, 10; mean 7.5, deviations 2.5, 1.5, 1.5, 2.5.
  EXPECT_DOUBLE_EQ(a.rectStdDev(1, 1, 2, 2), std::sqrt(17.0 / 4));
  // A window over the edge takes the part inside: columns 2..3 of row 2 (10, 11).
  EXPECT_DOUBLE_EQ(a.rectStdDev(2, 2, 5, 5), 0.5);
  EXPECT_EQ(a.rectStdDev(6, 0, 2, 2), 0);
  EXPECT_EQ(a.rectStdDev(0, 0, 0, 3), 0);
}

TEST(MatrixArithmetic, LeastSquaresScale) {
  matrix a = fromValues(3, 1, {1, -2, 4});
  matrix b = fromValues(3, 1, {3, -6, 12});
  EXPECT_DOUBLE_EQ(LeastSquaresScale(a, b), 3);
  matrix zero(3, 1), e;
  zero.zero();
  EXPECT_EQ(LeastSquaresScale(zero, b), 1);
  EXPECT_EQ(LeastSquaresScale(e, e), 1);
}

TEST(MatrixArithmetic, PowerKernelSumsToElementCount) {
  for (bool simd : {false, true}) {
    SimdSwitch s(simd);
    matrix even(4, 4);
    even.fillPowerKernel(1.5f);
    EXPECT_NEAR(even.sum(), 16, 1e-4);
    // Symmetric about the centre (1.5, 1.5); the inner four the largest.
    EXPECT_EQ(*even.at(0, 0), *even.at(3, 3));
    EXPECT_EQ(*even.at(1, 2), *even.at(2, 1));
    EXPECT_GT(*even.at(1, 1), *even.at(0, 1));
    EXPECT_FLOAT_EQ(*even.at(1, 1) / *even.at(0, 0), std::pow(3.0f, 1.5f));

    matrix odd(3, 3);
    odd.fillPowerKernel(2);
    EXPECT_NEAR(odd.sum(), 9, 1e-4);
    for (int i = 0; i < 9; i++) EXPECT_TRUE(std::isfinite(odd.x[i]));
    EXPECT_FLOAT_EQ(*odd.at(1, 1) / *odd.at(1, 0), 4) << "centre at r = 1/2, its neighbours at r = 1";
  }
}

double powerCurve(double t, double p) { return std::pow(t, p); }

// Each masked operation changes exactly the selected elements, each as the operation without a
// mask does; a mask smaller than the matrix selects nothing past its own pixels.
TEST(MatrixArithmetic, MaskedOperationsChangeOnlySelectedElements) {
  struct Case {
    const char* name;
    std::function<void(matrix&, const matrix&, const bitmask*)> run;
  };
  const Case cases[] = {
      {"blend", [](matrix& a, const matrix& b, const bitmask* k) { a.blend(0.25f, b, k); }},
      {"linearMapMasked", [](matrix& a, const matrix&, const bitmask* k) { a.linearMapMasked(2, -1, k); }},
      {"subtractFromConstant", [](matrix& a, const matrix&, const bitmask* k) { a.subtractFromConstant(3, k); }},
      {"minWith", [](matrix& a, const matrix& b, const bitmask* k) { a.minWith(b, k); }},
      {"maxWith", [](matrix& a, const matrix& b, const bitmask* k) { a.maxWith(b, k); }},
      {"applyGamma", [](matrix& a, const matrix&, const bitmask* k) { a.applyGamma(0.5f, -20, 30, k); }},
      {"applyCurve", [](matrix& a, const matrix&, const bitmask* k) { a.applyCurve(powerCurve, 2, 0, 30, k); }},
      {"fillRamp", [](matrix& a, const matrix&, const bitmask* k) { a.fillRamp(1, 0, 0, 5, 9, 6, k); }},
  };
  const int w = 10, h = 7;  // 70 elements: two whole words and part of a third
  bitmask mask(w, h), small(w, 4);
  for (int i = 0; i < w * h; i++) mask.set(i % w, i / w, i % 3 == 0 || (i >= 32 && i < 64));
  for (int i = 0; i < small.count; i++) small.set(i % w, i / w, true);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> d(-20, 20);
  matrix original(w, h), other(w, h);
  for (int i = 0; i < original.mn; i++) original.x[i] = d(random), other.x[i] = d(random);
  original.x[5] = 0;  // 0 stays 0 under the curves

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    matrix all = original, masked = original, partly = original;
    c.run(all, other, nullptr);
    c.run(masked, other, &mask);
    c.run(partly, other, &small);
    EXPECT_NE(values(all), values(original));
    for (int i = 0; i < original.mn; i++) {
      bool on = i % 3 == 0 || (i >= 32 && i < 64);
      EXPECT_EQ(masked.x[i], on ? all.x[i] : original.x[i]) << i;
      EXPECT_EQ(partly.x[i], i < small.count ? all.x[i] : original.x[i]) << i;
    }
  }
}

TEST(MatrixArithmetic, MaskedOperationValues) {
  matrix a = fromValues(5, 1, {5, -2.5f, 0, 30, -5});
  matrix b = fromValues(5, 1, {1, 1, 1, 2, 4});
  a.blend(0.25f, b, nullptr);
  EXPECT_EQ(values(a), (std::vector<float>{4, -1.625f, 0.25f, 23, -2.75f}));

  // Positive values scale by s = 10; negative ones by n = -5, or by the mirrored -s when n >= 0.
  matrix g = fromValues(4, 1, {5, -2.5f, 0, -5});
  g.applyGamma(2, -5, 10, nullptr);
  EXPECT_EQ(values(g), (std::vector<float>{2.5f, -1.25f, 0, -5}));
  g = fromValues(4, 1, {5, -2.5f, 0, -5});
  g.applyGamma(2, 0, 10, nullptr);
  EXPECT_EQ(values(g), (std::vector<float>{2.5f, -0.625f, 0, -2.5f}));

  // The curve form with t^p is the gamma; no function or p = 0 changes nothing.
  matrix c = fromValues(4, 1, {5, -2.5f, 0, -5});
  c.applyCurve(powerCurve, 2, 0, 10, nullptr);
  EXPECT_EQ(values(c), (std::vector<float>{2.5f, -0.625f, 0, -2.5f}));
  c.applyCurve(nullptr, 2, 0, 10, nullptr).applyCurve(powerCurve, 0, 0, 10, nullptr);
  EXPECT_EQ(values(c), (std::vector<float>{2.5f, -0.625f, 0, -2.5f}));

  // A ramp from 0 at (0, 0) to 10 at (3, 4): value = 10 * (0.6 x + 0.8 y) / 5.
  matrix r(5, 5);
  r.fillRamp(0, 0, 0, 10, 3, 4, nullptr);
  EXPECT_FLOAT_EQ(*r.at(3, 4), 10);
  EXPECT_FLOAT_EQ(*r.at(1, 0), 1.2f);
  EXPECT_FLOAT_EQ(*r.at(0, 2), 3.2f);
  EXPECT_FLOAT_EQ(*r.at(4, 0), *r.at(0, 3)) << "constant across the gradient";
  std::vector<float> before = values(r);
  r.fillRamp(-7, 1, 1, 7, 1, 1.000001f, nullptr);
  EXPECT_EQ(values(r), before) << "points closer than 1e-5";
}

TEST(MatrixArithmetic, MaskedMeansAndDifferences) {
  matrix a = fromValues(3, 2, {1, 2, 3, 4, 5, 6});
  matrix b = fromValues(3, 2, {1, 0, 3, 1, 5, 10});
  bitmask mask(3, 2);
  mask.clearAll();
  mask.set(1, 0, true).set(2, 1, true);  // elements 1 and 5
  EXPECT_DOUBLE_EQ(a.mean(&mask), 4);
  EXPECT_DOUBLE_EQ(a.mean(nullptr), 3.5);
  // The clear elements 0, 2, 3, 4 differ by 0, 0, 3, 0.
  EXPECT_DOUBLE_EQ(MeanSquaredDifferenceUnmasked(a, mask, b), 9.0 / 4);
  EXPECT_DOUBLE_EQ(MeanAbsDifferenceUnmasked(a, mask, b), 3.0 / 4);

  bitmask none(3, 2), all(3, 2);
  none.clearAll();
  all.clearAll().invert();
  EXPECT_EQ(a.mean(&none), 0);
  EXPECT_DOUBLE_EQ(MeanSquaredDifferenceUnmasked(a, none, b), (4 + 9 + 16) / 6.0);
  EXPECT_EQ(MeanSquaredDifferenceUnmasked(a, all, b), 0) << "no clear element: the empty sum";
  bitmask other(2, 3);
  other.clearAll();
  matrix shorter(5, 1);
  EXPECT_NE(MeanAbsDifferenceUnmasked(a, other, b), 0) << "2 x 3 and 3 x 2 have the same count";
  EXPECT_EQ(MeanAbsDifferenceUnmasked(a, none, shorter), 0);
  EXPECT_EQ(MeanAbsDifferenceUnmasked(a, bitmask(5, 1), a), 0);
}

TEST(MatrixArithmetic, WeightFunctionsAndSignOf) {
  struct Case {
    const char* name;
    double (*fn)(float);
    float x;
    double expected;
  };
  const Case cases[] = {
      {"WeightInverseQuadratic", WeightInverseQuadratic, 2, 0.2},
      {"WeightExpAbs", WeightExpAbs, -2, std::exp(-2.0)},
      {"WeightGaussian", WeightGaussian, 2, std::exp(-4.0)},
      {"WeightBox", WeightBox, -1, 1},
      {"WeightBox", WeightBox, 1.01f, 0},
      {"WeightInverseRoot", WeightInverseRoot, 2, 1 / std::sqrt(5.0)},
      {"WeightInversePower", WeightInversePower, 2, std::pow(5.0, -0.4)},
      {"WeightInverseLinear", WeightInverseLinear, 2, 1 / 3.0},
      {"WeightExpSqrt", WeightExpSqrt, 4, std::exp(-2.0)},
      {"WeightExp", WeightExp, 2, std::exp(-2.0)},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.fn(c.x), c.expected) << c.name << " at " << c.x;
  EXPECT_EQ(SignOf(-3, 0), 3);
  EXPECT_EQ(SignOf(3, -0.5f), -3);
  EXPECT_EQ(SignOf(-3, -1), -3);
}

}  // namespace
