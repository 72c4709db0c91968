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
  // Pseudo Inverse with Super Rez: the smoothing passes with and without the diffusion, and the
  // back-projection's reduction and interpolation.
  for (int mode : {0, 2})
    viqtest::ExpectThreadsKeepBits("pseudo inverse, Super Rez mode " + std::to_string(mode), [&] {
      matrix plane(source.planes[1]), cache, X;
      X.pseudoInverseEnlarge(plane, 2, 1, 3, cache, false, 0, 0, false);
      X.superRezIterate(plane, cache, 2, 1, 3, 0.2f, 15, 0.3f, 2, mode, 0, 0);
      return X;
    });
  {
    matrix wx, wy;
    wx.lanczosWeightsForSize(3, source.width, 41, 0);
    wy.lanczosWeightsForSize(3, source.height, 23, 0);
    viqtest::ExpectThreadsKeepBits("sparse resampling", [&] {
      matrix out;
      return out.resampleSparse(source.planes[0], wx, wy);
    });
  }
  // The directional two-times core in every mode, with and without the halo clamp.
  for (int mode : {-1, 0, 1, 2})
    viqtest::ExpectThreadsKeepBits("data-dependent Lanczos, mode " + std::to_string(mode), [&] {
      layer L(source);
      L.enlargeDdl(2, 3, 1.0f, 0.7f, true, mode != 1, false, mode, false);
      return L;
    });
}
