// The filters that run their rows, columns or strips on several threads give the bits of one
// thread, on planes cut into many chunks with odd edges.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "filters/filters.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/matrix2.h"
#include "numeric/simd.h"
#include "reference.h"
#include "tests/support/threads.h"

namespace {

using namespace viqtest;

// Both sizes leave a remainder of 3 when divided by 4 or 8 (203 = 25 * 8 + 3, 67 = 8 * 8 + 3), so
// rows and columns do not split evenly into such groups.
constexpr int kW = 203, kH = 67;

layer photoLike() { return shadedLayer(kW, kH, 0.05, 0.11, 90); }

// A run works on its layer in place and may be called repeatedly, so it must not keep state
// between calls. The selection pointer is null unless selected is set.
struct Case {
  const char* name;
  std::function<void(layer&, bitmask*)> run;
  bool selected;  // run with a selection of about half the pixels
};

TEST(FilterThreads, ThreadsGiveTheBitsOfOneThread) {
  const layer source = photoLike();
  const Case cases[] = {
      {"median radius 1", [](layer& L, bitmask* s) { L.medianFilter(1, 1, false, s, false, false); }, false},
      {"median radius 5", [](layer& L, bitmask* s) { L.medianFilter(1, 5, false, s, false, false); }, false},
      {"median radius 3, selected", [](layer& L, bitmask* s) { L.medianFilter(1, 3, false, s, false, false); }, true},
      {"median radius 2, inside only", [](layer& L, bitmask* s) { L.medianFilter(2, 2, true, s, false, false); }, true},
      {"wmmr radius 2", [](layer& L, bitmask* s) { L.wmmrFilter(1, 2, false, s, false); }, false},
      {"gaussian 1.5 x 8", [](layer& L, bitmask* s) { L.gaussianBlur(1.5, 8, s, false); }, false},
      {"gaussian 12 x 0.8", [](layer& L, bitmask* s) { L.gaussianBlur(12, 0.8, s, false); }, false},
      {"gaussian 3, selected", [](layer& L, bitmask* s) { L.gaussianBlur(3, 3, s, false); }, true},
      {"lens blur radius 4", [](layer& L, bitmask* s) { L.lensBlur(1, 4, false, s, false); }, false},
      {"lens blur radius 3, inside only", [](layer& L, bitmask* s) { L.lensBlur(1, 3, true, s, false); }, true},
      {"gradient lens blur",
       [](layer& L, bitmask* s) {
         // Copying L gives the radii its size and channels. The loop then overwrites planes 0 to 2
         // with radii from 0 to 4.8, for example (4 + 2 * 2) % 9 * 0.6 = 4.8 at (4, 2).
         layer radii(L);
         for (int c = 0; c < 3; c++)
           radii.planes[c] = planeOf(kW, kH, [](int x, int y) { return (x + 2 * y) % 9 * 0.6; });
         L.gradientLensBlur(radii, s, false);
       },
       false},
      {"motion blur", [](layer& L, bitmask* s) { L.motionBlur(1, 9, 30, false, s, false); }, false},
      {"motion blur, inside only", [](layer& L, bitmask* s) { L.motionBlur(1, 7, 100, true, s, false); }, true},
      {"periodic median",
       [](layer& L, bitmask*) {
         // The pairs are read by index, and the 6 passed below must match the length of both
         // arrays. The last offset, (3, 3), has no opposite, so the set is not symmetric.
         const int dx[] = {0, 5, -5, 0, 0, 3}, dy[] = {0, 0, 0, 4, -4, 3};
         L.periodicSmooth(dx, dy, 6, 0, 2, false);
       },
       false},
      {"kernel convolution",
       [](layer& L, bitmask*) {
         // The weights are 0, 0.03, 0.06 or 0.09 and sum to 1.47. They need no normalising, since
         // results are only compared with each other.
         L.convolve(planeOf(7, 5, [](int x, int y) { return (x * y + 1) % 4 * 0.03; }), false);
       },
       false},
      {"isophote, alternating grid", [](layer& L, bitmask* s) { L.isophoteSmooth(3, 0.2f, 5, 1, 0, s, false); }, false},
      {"isophote, selected", [](layer& L, bitmask* s) { L.isophoteSmooth(2, 0.25f, 0, 0, 1, s, false); }, true},
      {"shock filter", [](layer& L, bitmask* s) { L.shockFilter(2, 1.5f, 0.3f, 0.4f, s, false); }, false},
      {"shock filter, selected", [](layer& L, bitmask* s) { L.shockFilter(2, 1, 0, 0.5f, s, false); }, true},
      {"unsharp mask, median",
       [](layer& L, bitmask* s) { L.unsharpMaskModified(FilterMedianDisc, 2, UnsharpWeight, 1.5f, 0.01f, 0.02f, 0.5f, s, false); },
       true},
      {"jensen, plain and robust",
       [](layer& L, bitmask* s) {
         // The second call works on the output of the first, so a difference from either one
         // reaches the compared layer.
         L.jensenEdgeEnhance(1.0f, 0.02f, 3, 3, 1, false, s, false, 1, false);
         L.jensenEdgeEnhance(1.0f, 0.02f, 3, 4, 2, true, s, false, 2, false);
       },
       false},
      {"inpainting, first fill and steps",
       [](layer& L, bitmask* s) { L.tschumperleInpaint(3, 1.5f, 0.4f, s, 0, 1, 1, true, 1, 0.05f); }, true},
      {"separable rows and columns",
       [](layer& L, bitmask*) {
         // The two kernels differ in length and slope, and neither is symmetric.
         const matrix a = planeOf(9, 1, [](int x, int) { return 0.1 + 0.01 * x; });
         const matrix b = planeOf(5, 1, [](int x, int) { return 0.2 - 0.02 * x; });
         for (int c = 0; c < 3; c++) L.planes[c].convolveSeparable(a, b, L.planes[c]);
       },
       false},
  };
  // A checkerboard of 7 x 5 tiles without the first four columns: (4, 0) is selected, (3, 0) and
  // (7, 0) are not.
  const bitmask selection = maskOf(kW, kH, [](int x, int y) { return (x / 7 + y / 5) % 2 == 0 && x > 3; });
  // useSimd outlives this test, so its value is put back after the loops.
  const bool saved = useSimd;
  for (bool simd : {true, false})
    for (const Case& c : cases) {
      useSimd = simd;
      ExpectThreadsKeepBits(std::string(c.name) + (simd ? "" : ", plain loops"), [&] {
        // Fresh copies for each call: the filter changes the layer, and may change the selection
        // through its non-const pointer.
        layer L(source);
        bitmask s(selection);
        c.run(L, c.selected ? &s : nullptr);
        return L;
      });
    }
  useSimd = saved;
}

}  // namespace
