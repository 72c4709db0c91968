// Ctrl+Break in the middle of every single-image filter that steps the progress: the filter
// leaves by the cancel value with each row either as it was or as the whole run makes it (on
// one thread the rows done are new, the others as before), on one thread and on several, and
// no sample becomes 0 that was not.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "filters/filters.h"
#include "image/layer.h"
#include "numeric/matrix2.h"
#include "numeric/progress.h"
#include "numeric/simd.h"
#include "reference.h"
#include "tests/support/test_hooks.h"
#include "tests/support/threads.h"

namespace {

using namespace viqtest;

constexpr int kW = 61, kH = 79;

layer sample() { return shadedLayer(kW, kH, 0.13, 0.21, 25); }

bool sameRow(const matrix& a, const matrix& b, int y) {
  return std::memcmp(a.z[y], b.z[y], sizeof(float) * static_cast<std::size_t>(a.m)) == 0;
}

// What a cancel leaves: the rows done new and the others as before (a plane "partly filtered"
// is that for these row filters), or the planes as before.
enum class Left { Rows, Unchanged };

struct Case {
  const char* name;
  std::function<void(layer&)> run;
  Left left;
};

TEST(FilterCancel, CtrlBreakMidwayLeavesEachRowOldOrNewAndNoSampleZeroed) {
  const matrix kernel = planeOf(5, 3, [](int x, int y) { return 0.02 + 0.01 * ((x + y) % 3); });
  const Case cases[] = {
      {"NL Means, each plane", [](layer& L) { L.nlMeans(nullptr, 20, 2, 1, false, 0, false, false, false); },
       Left::Rows},
      {"NL Means, colour", [](layer& L) { L.nlMeans(nullptr, 20, 2, 1, false, 0, true, false, false); }, Left::Rows},
      {"NL Means, weighted median", [](layer& L) { L.nlMeans(nullptr, 20, 2, 1, true, 1, false, false, false); },
       Left::Rows},
      {"median", [](layer& L) { L.medianFilter(1, 2, false, nullptr, false, false); }, Left::Rows},
      {"Gaussian-weighted median", [](layer& L) { L.medianFilter(1, 1.2f, false, nullptr, false, true); }, Left::Rows},
      {"WMMR", [](layer& L) { L.wmmrFilter(1, 2, false, nullptr, false); }, Left::Rows},
      {"bilateral", [](layer& L) { L.bilateralFilter(15, 1, 5, 0, nullptr, false, false); }, Left::Rows},
      {"bilateral median", [](layer& L) { L.bilateralFilter(15, 1, 5, 2, nullptr, false, true); }, Left::Rows},
      {"isophote smoothing", [](layer& L) { L.isophoteSmooth(1, 0.2f, 0, 0, 1, nullptr, false); }, Left::Rows},
      {"shock filter", [](layer& L) { L.shockFilter(1, 1, 0, 0.4f, nullptr, false); }, Left::Rows},
      {"kernel convolution", [&](layer& L) { L.convolve(kernel, false); }, Left::Rows},
      // Cancelled in its smoothing of a copy: the plane in work stays as it was.
      {"unsharp mask, median smoothing",
       [](layer& L) { L.unsharpMaskModified(FilterMedianDisc, 2, UnsharpWeight, 1.5f, 0.01f, 0.02f, 0.5f, nullptr, false); },
       Left::Rows},
      {"Jensen edge enhancement",
       [](layer& L) { L.jensenEdgeEnhance(1.0f, 0.02f, 3, 3, 1, false, nullptr, false, 1, false); }, Left::Unchanged},
  };
  const layer before = sample();
  for (const Case& c : cases) {
    layer whole(before);
    int steps = 0;
    {
      TestHooks hooks;
      c.run(whole);
      steps = hooks.cancelTests();
    }
    ASSERT_GE(steps, 4) << c.name;
    for (int threads : {1, 4}) {
      const std::string name = std::string(c.name) + ", " + std::to_string(threads) + " threads";
      Threads team(threads);
      TestHooks hooks;
      hooks.breakAtTest(steps / 2);
      layer L(before);
      EXPECT_THROW(c.run(L), bool) << name;
      int zeroed = 0, newRows = 0, oldRows = 0, mixedRows = 0;
      for (int p = 0; p < L.channels; p++) {
        for (int i = 0; i < L.count; i++) zeroed += L.planes[p].x[i] == 0 && before.planes[p].x[i] != 0;
        for (int y = 0; y < kH; y++) {
          const bool isOld = sameRow(L.planes[p], before.planes[p], y);
          const bool isNew = sameRow(L.planes[p], whole.planes[p], y);
          newRows += isNew && !isOld;
          oldRows += isOld && !isNew;
          mixedRows += !isOld && !isNew;
        }
      }
      EXPECT_EQ(zeroed, 0) << name << ": samples set to 0";
      EXPECT_EQ(mixedRows, 0) << name << ": rows neither as before nor as the whole run makes them";
      if (c.left == Left::Rows) {
        // On one thread the rows before the key are done and those after it are not. Several
        // threads may all be amid their rows when the key is seen, and drop them, or finish
        // every row before the calling thread sees it.
        if (threads == 1) {
          EXPECT_GT(newRows, 0) << name << ": no row done";
          EXPECT_GT(oldRows, 0) << name << ": every row done";
        }
      } else {
        EXPECT_EQ(newRows, 0) << name << ": rows changed";
      }
    }
  }
}

// The bilateral mean with wide windows on a plane whose interior rows all change: rows of
// thousands to millions of window cells. The calling thread steps the progress, and so sees
// Ctrl+Break, as chunks of rows end; a chunk must hold little work whatever the window.
constexpr int kWideW = 300, kWideH = 221;

matrix widePlane() { return shadedLayer(kWideW, kWideH, 0.05, 0.03, 150).planes[0]; }

int rowsChanged(const matrix& a, const matrix& b) {
  int rows = 0;
  for (int y = 0; y < a.n; y++) rows += !sameRow(a, b, y);
  return rows;
}

// The window cells that `rows` interior rows of a window hold (width - window pixels a row).
double windowCells(int rows, int window) { return static_cast<double>(rows) * (kWideW - window) * window * window; }

// About 20 M window cells: some tens of milliseconds of one thread.
constexpr double kPromptCells = 20e6;

// For the life of the object: the cancel test, and the SIMD forms on (the program's default).
struct CancelHook {
  explicit CancelHook(std::function<bool()> test) : simd(useSimd) {
    useSimd = ProcessorHasSse2();
    SetCancelTest(std::move(test));
    StartProgress(1e6f);
  }
  ~CancelHook() {
    SetCancelTest({});
    useSimd = simd;
  }
  const bool simd;
};

TEST(FilterCancel, BilateralWithAWideWindowStepsTheProgressAfterLittleWork) {
  const matrix before = widePlane();
  Threads one(1, false);
  for (int window : {21, 101, 201}) {
    matrix plane(before);
    int atFirstStep = -1;
    {
      // On one thread the plane can be read at the step: it holds the rows of the chunks done.
      CancelHook hook([&] {
        if (atFirstStep < 0) atFirstStep = rowsChanged(plane, before);
        return true;
      });
      EXPECT_THROW(plane.bilateralFilter(15, 3, window, WeightGaussian, nullptr), bool) << "window " << window;
    }
    EXPECT_GE(atFirstStep, 1) << "window " << window;
    EXPECT_LE(windowCells(atFirstStep, window), kPromptCells)
        << "window " << window << ": " << atFirstStep << " rows done before the first progress step";
  }
}

TEST(FilterCancel, CtrlBreakEndsABilateralWithAWideWindowSoon) {
  const matrix before = widePlane();
  constexpr int kWindow = 101, kInterior = kWideH - kWindow;
  // One thread: Ctrl+Break at the third step ends the run at the end of the chunk in work.
  {
    Threads one(1, false);
    matrix plane(before);
    int tests = 0;
    {
      CancelHook hook([&] { return ++tests >= 3; });
      EXPECT_THROW(plane.bilateralFilter(15, 3, kWindow, WeightGaussian, nullptr), bool);
    }
    EXPECT_LE(windowCells(rowsChanged(plane, before) - 2, kWindow), kPromptCells) << "one thread";
  }
  // Several threads: Ctrl+Break at the first step; each thread ends its chunk in work, and far
  // from every row of the pass is done (every row of it, when the chunks are bands of rows).
  Threads team(4, false);
  matrix plane(before);
  {
    CancelHook hook([] { return true; });
    EXPECT_THROW(plane.bilateralFilter(15, 3, kWindow, WeightGaussian, nullptr), bool);
  }
  EXPECT_LE(rowsChanged(plane, before), kInterior / 2) << "4 threads";
}

}  // namespace
