// The enlargers that run their rows on several threads give the bits of one thread.

#include <gtest/gtest.h>

#include <string>

#include "resize/enlarge.h"
#include "tests/resize/enlarge_fixtures.h"
#include "tests/support/threads.h"

using namespace enlargetest;

TEST(EnlargerThreads, ThreadsGiveTheBitsOfOneThread) {
  const layer source = texturedLayer(53, 37, kSpaceRgb | 7);
  struct Case {
    int window, doublings;
    float taper, normalization;
  };
  // Even windows run rows on the threads; an odd one keeps them in order; both give the bits.
  for (Case c : {Case{4, 2, 0, 0}, Case{6, 1, 1.5f, 10000}, Case{5, 1, 0, 3}}) {
    viqtest::ExpectThreadsKeepBits(
        "Xin Li, window " + std::to_string(c.window),
        [&] {
          layer L(source);
          L.enlargeXinLi(0.1f, c.window, c.taper, c.normalization, 0, c.doublings, true, 1.5f, false, false);
          return L;
        },
        c.window % 2 == 0);
  }
  for (double scale : {0.37, 2.6})
    viqtest::ExpectThreadsKeepBits("triangulation " + std::to_string(scale), [&] {
      layer L(source);
      L.resizeTriangulation(0.5f, 2, scale, scale * 1.1, 0.3, -0.2, false);
      return L;
    });
  // The directional two-times core in every mode, with and without the halo clamp.
  for (int mode : {-1, 0, 1, 2})
    viqtest::ExpectThreadsKeepBits("data-dependent Lanczos, mode " + std::to_string(mode), [&] {
      layer L(source);
      L.enlargeDdl(2, 3, 1.0f, 0.7f, true, mode != 1, false, mode, false);
      return L;
    });
}
