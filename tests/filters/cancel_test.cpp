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

}  // namespace
