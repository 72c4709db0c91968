// The separable resampling passes run in bands of rows on several threads, and their AVX2 forms.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "numeric/progress.h"
#include "tests/support/threads.h"
#include "numeric/resample_taps.h"
#include "numeric/simd.h"
#include "tests/support/test_hooks.h"

namespace {

matrix randomPlane(int m, int n, unsigned seed) {
  matrix a(m, n);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-20, 275);
  for (int i = 0; i < a.mn; i++) a.x[i] = u(rng);
  return a;
}

using ThreadCount = viqtest::Threads;

bool sameBits(const matrix& a, const matrix& b) {
  return a.m == b.m && a.n == b.n && std::memcmp(a.x, b.x, sizeof(float) * static_cast<std::size_t>(a.mn)) == 0;
}

struct Case {
  double sx, sy;
  float dx, dy;
};
// Reductions (stretched kernels, many taps), enlargements and shifts that reach past the edges.
constexpr Case kCases[] = {{0.37, 0.5, 0, 0}, {2.3, 1.6, 0.25f, -0.5f}, {0.25, 3, -1.5f, 2}, {1, 1, 0.5f, 0}};

TEST(ResampleBands, AnyThreadCountGivesTheBitsOfOneThread) {
  const matrix a = randomPlane(457, 231, 3);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "sx " << c.sx << " sy " << c.sy);
    matrix wx, wy;
    wx.lanczosWeights(3, a.m, c.sx, c.dx, true);
    wy.lanczosWeights(3, a.n, c.sy, c.dy, true);
    matrix one(a), oneSeparable;
    {
      ThreadCount t(1);
      EXPECT_FALSE(one.resampleInPlace(wx, wy));
      oneSeparable.resampleSeparable(a, wx, wy, false);
    }
    ASSERT_GT(a.n, resampletaps::ResampleBand(wx.n)) << "the row pass runs in several bands";
    for (int threads : {3, 8}) {
      ThreadCount t(threads);
      matrix many(a), manySeparable;
      EXPECT_FALSE(many.resampleInPlace(wx, wy));
      manySeparable.resampleSeparable(a, wx, wy, false);
      EXPECT_TRUE(sameBits(one, many)) << threads << " threads";
      EXPECT_TRUE(sameBits(oneSeparable, manySeparable)) << threads << " threads";
      EXPECT_TRUE(t.shared()) << threads << " threads";
    }
  }
}

// Polls and their thread, through a cancel test that answers true from the k-th poll on.
struct PollLog {
  std::mutex lock;
  std::vector<std::thread::id> threads;
  int breakAt = 0;
  explicit PollLog(int k) : breakAt(k) {
    SetCancelTest([this] {
      std::lock_guard<std::mutex> hold(lock);
      threads.push_back(std::this_thread::get_id());
      return breakAt > 0 && static_cast<int>(threads.size()) >= breakAt;
    });
  }
  ~PollLog() { SetCancelTest(nullptr); }
};

TEST(ResampleBands, PollsComeFromTheCallingThreadOncePerOutputLine) {
  ThreadCount t(4);
  const matrix a = randomPlane(300, 600, 4);
  matrix wx, wy;
  wx.lanczosWeights(3, a.m, 0.5, 0, true);  // 150 columns out, bands of 109 rows
  wy.lanczosWeights(3, a.n, 1.3, 0, true);  // 780 rows out
  {
    PollLog log(0);
    matrix b(a);
    EXPECT_FALSE(b.resampleInPlace(wx, wy));
    ASSERT_EQ(static_cast<int>(log.threads.size()), wx.n + wy.n);
    for (auto id : log.threads) ASSERT_EQ(id, std::this_thread::get_id());
  }
  {
    // Ctrl+Break within the row pass: no further poll, and the plane is as it was.
    PollLog log(wx.n / 2);
    matrix b(a);
    EXPECT_TRUE(b.resampleInPlace(wx, wy));
    EXPECT_EQ(static_cast<int>(log.threads.size()), wx.n / 2);
    EXPECT_TRUE(sameBits(a, b));
  }
  {
    // Within the column pass: the plane has its new size.
    PollLog log(wx.n + wy.n / 3);
    matrix b(a);
    EXPECT_TRUE(b.resampleInPlace(wx, wy));
    EXPECT_EQ(static_cast<int>(log.threads.size()), wx.n + wy.n / 3);
    EXPECT_EQ(b.m, wx.n);
    EXPECT_EQ(b.n, wy.n);
  }
}

// The x pass of one row by the plain loop: the taps summed in order in double.
std::vector<float> plainRow(const float* s, const matrix& wx, const std::vector<resampletaps::TapWindow>& cols) {
  std::vector<float> out(static_cast<std::size_t>(wx.n));
  for (int c = 0; c < wx.n; c++) {
    const auto& win = cols[static_cast<std::size_t>(c)];
    if (win.copyFrom >= 0) {
      out[static_cast<std::size_t>(c)] = s[win.copyFrom];
      continue;
    }
    double acc = 0;
    for (int j = win.first; j <= win.last; j++) acc += static_cast<double>(wx.z[c][j]) * s[win.start + j];
    out[static_cast<std::size_t>(c)] = static_cast<float>(acc / win.divisor);
  }
  return out;
}

struct SimdOn {
  bool before = useSimd;
  SimdOn() { useSimd = ProcessorHasSse2(); }
  ~SimdOn() {
    useSimd = before;
    resampletaps::SetWideTapKernels(true);
  }
};

TEST(ResampleBands, WideFormsGiveTheSseBitsAndTheRowSumsStayWithinOneUlpOfThePlainLoop) {
  SimdOn simd;
  resampletaps::SetWideTapKernels(true);
  if (!resampletaps::WideTapKernels()) GTEST_SKIP() << "the processor has no AVX2 and FMA";
  const matrix a = randomPlane(203, 77, 5);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "sx " << c.sx << " sy " << c.sy);
    matrix wx, wy;
    wx.lanczosWeights(3, a.m, c.sx, c.dx, true);
    wy.lanczosWeights(3, a.n, c.sy, c.dy, true);
    matrix wide(a), sse(a);
    EXPECT_FALSE(wide.resampleInPlace(wx, wy));
    resampletaps::SetWideTapKernels(false);
    EXPECT_FALSE(sse.resampleInPlace(wx, wy));
    resampletaps::SetWideTapKernels(true);
    EXPECT_TRUE(sameBits(wide, sse));

    // The vector forms sum the taps of an output in four interleaved partial sums, the plain
    // loop in order: the double sums differ in their last bits, so a stored float may differ
    // by one unit in the last place, never more.
    const auto cols = resampletaps::tapWindows(wx, a.m);
    std::vector<float> row(static_cast<std::size_t>(wx.n));
    int differing = 0;
    for (int y = 0; y < a.n; y++) {
      resampletaps::resampleRow(a.z[y], wx, cols, row.data());
      const std::vector<float> plain = plainRow(a.z[y], wx, cols);
      for (int i = 0; i < wx.n; i++) {
        const float v = row[static_cast<std::size_t>(i)], p = plain[static_cast<std::size_t>(i)];
        if (v == p) continue;
        differing++;
        ASSERT_TRUE(v == std::nextafter(p, v)) << "row " << y << " output " << i << ": " << v << " vs " << p;
      }
    }
    EXPECT_LT(differing, a.n * wx.n / 10);
  }
}

}  // namespace
