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
    viqtest::ExpectThreadsKeepBits("Xin Li, window " + std::to_string(c.window), [&] {
      layer L(source);
      L.enlargeXinLi(0.1f, c.window, c.taper, c.normalization, 0, c.doublings, true, 1.5f, false, false);
      return L;
    });
  }
}
