// The layer operations that run their pixels or rows on several threads give the bits of one
// thread, on layers cut into many chunks with odd edges.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "image/colorspace.h"
#include "image/layer.h"
#include "numeric/bitmask.h"
#include "tests/support/threads.h"

namespace {

using viqtest::ExpectThreadsKeepBits;

constexpr int kW = 157, kH = 43;

layer photoLike() {
  layer L(kW, kH, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++)
        L.planes[c].z[y][x] = static_cast<float>(120 + 90 * std::sin(0.07 * x * (c + 1) + 0.13 * y) +
                                                 (x * 7 + y * 3 + c) % 11 - (x > 80 ? 60 : 0));
  return L;
}

TEST(LayerThreads, ThreadsGiveTheBitsOfOneThread) {
  const layer source = photoLike();
  bitmask selection(kW, kH);
  selection.clearAll();
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) selection.set(x, y, (x / 3 + y) % 4 != 0);
  struct Case {
    const char* name;
    std::function<void(layer&)> run;
  };
  const Case cases[] = {
      {"3 x 3 blur", [](layer& L) { L.blur3x3().blur3x3(); }},
      {"gamma", [](layer& L) { L.gamma(0.45f, nullptr, false); }},
      {"gamma, selected", [&](layer& L) {
         bitmask s(selection);
         L.gamma(2.2f, &s, false);
       }},
      {"to LAB and back", [](layer& L) { L.toColorSpace(kSpaceLab).toColorSpace(kSpaceRgb); }},
      {"to HSV", [](layer& L) { L.toColorSpace(kSpaceHsv); }},
      {"to YCbCr GammaX", [](layer& L) { L.toColorSpace(kSpaceYcbcrx); }},
      {"to RGBA and to CMY", [](layer& L) { L.toColorSpace(kSpaceRgba).toColorSpace(kSpaceCmy); }},
      {"equalize", [](layer& L) { L.equalizeHistogram(false); }},
      {"match levels and histograms",
       [](layer& L) {
         layer other(L);
         other.gamma(1.7f, nullptr, false);
         L.matchLevels(other, 5, 2, false).matchHistograms(other.blur3x3(), false);
       }},
      {"rotation, marks in the mask",
       [](layer& L) {
         L.clearMask();
         L.rotateShift(17, 2.5f, -1.25f, false, 2);
       }},
  };
  for (const Case& c : cases)
    ExpectThreadsKeepBits(c.name, [&] {
      layer L(source);
      c.run(L);
      // The mask's bits ride along as a fourth plane.
      layer out(L);
      if (L.hasMask()) {
        out.planes[3].dim(kW, kH);
        for (int y = 0; y < kH; y++)
          for (int x = 0; x < kW; x++) out.planes[3].z[y][x] = L.mask.get(x, y) ? 1.0f : 0.0f;
        out.channels = 4;
      }
      return out;
    });
}

}  // namespace
