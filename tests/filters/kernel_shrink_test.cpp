/*
 * Checks the layer's kernel-shrink filter from both sides. Refused calls must report exact
 * messages and leave the planes as they were, while accepted calls must match a convolution with a
 * kernel blended here by hand. Both tests filter a copy of an unchanged base layer, so each case
 * starts from the same pixels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/kernels.h"
#include "image/layer.h"
#include "numeric/matrix2.h"
#include "reference.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace viqtest;

layer tiedLayer(int w, int h, unsigned code) {
  layer L(w, h, code);
  for (int p = 0; p < L.channels; p++) L.planes[p] = tiedPlane(w, h, 10 + p, 7);
  return L;
}

void expectUnchanged(const layer& L, const layer& before, const std::string& what) {
  for (int p = 0; p < L.channels; p++) expectPlanesNear(L.planes[p], before.planes[p], 0, what.c_str());
}

TEST(KernelShrinkFilter, RefusesOutOfRangeArgumentsAndAMissingSet) {
  TempProgramFolder folder;  // no kernel set in it yet
  const layer base = tiedLayer(25, 23, kSpaceRgb | 7);
  struct Case {
    int mode, size;
    std::vector<std::string> messages;
  };
  // Sizes 1 and 10 lie just outside the accepted 2 to 9. The last case has valid arguments, so it
  // gets as far as loading the set and collects two messages, the loader's before the filter's.
  const Case cases[] = {
      {5, 1, {"Error.\nShrinkmode out of range."}},  // the mode is tested first
      {-1, 4, {"Error.\nShrinkmode out of range."}},
      {2, 1, {"Error.\nSize out of range."}},
      {0, 10, {"Error.\nSize out of range."}},
      {1, 4, {"File, \"Kernels\" (included in viq.zip), not found.", "Error.\nA file included with VIQ.ZIP is missing."}},
  };
  for (const Case& c : cases) {
    TestHooks hooks;
    layer L(base);
    L.kernelShrinkFilter(c.mode, c.size, 0.5f, false);
    EXPECT_EQ(hooks.messages, c.messages) << c.mode << ", " << c.size;
    expectUnchanged(L, base, "refused");
  }
}

TEST(KernelShrinkFilter, BlendsTheShippedKernelWithTheImpulse) {
  TempProgramFolder folder;
  WriteKernelSet(kKernelSetName, false);
  // Bits 0 and 2 are set, so with cond true planes 1 and 3 must stay untouched.
  const layer base = tiedLayer(25, 23, kSpaceRgba | 0b0101);
  for (float amount : {1.0f, 0.0f, 0.4f, -0.7f, 1.8f}) {
    matrix K;
    K.loadShippedKernel(3, 6);
    // Index 220 = 10 * 21 + 10 is the centre of the 21 x 21 kernel. Amount 1.8 gives 1.8 * K
    // everywhere, less 0.8 at the centre.
    for (int i = 0; i < K.mn; i++) K.x[i] = (i == 220 ? 1 - amount : 0) + amount * K.x[i];
    for (bool cond : {false, true}) {
      TestHooks hooks;
      layer L(base);
      L.kernelShrinkFilter(3, 6, amount, cond);
      EXPECT_EQ(hooks.cancelTests(), 0);  // no progress steps
      for (int p = 0; p < 4; p++) {
        const std::string what = "amount " + std::to_string(amount) + " plane " + std::to_string(p);
        if (cond && (p == 1 || p == 3)) {
          expectPlanesNear(L.planes[p], base.planes[p], 0, what.c_str());
          continue;
        }
        // Convolving can alter the kernel passed in, so every plane gets a fresh copy.
        matrix k(K), e;
        e.convolve2d(k, base.planes[p], false, false);
        // amount 0 is the impulse: the plane comes back exactly.
        expectPlanesNear(L.planes[p], amount == 0 ? base.planes[p] : e, amount == 0 ? 0 : 1e-4, what.c_str());
      }
    }
  }
  // The set's kernels sum to 1, so a constant plane stays constant whatever the amount.
  layer flat(22, 22, kSpaceRgb | 7);
  for (int p = 0; p < 3; p++) flat.planes[p].fill(80);
  // Here the impulse weighs 2.5 and the kernel -1.5: 200 - 120 = 80.
  flat.kernelShrinkFilter(4, 9, -1.5f, false);
  for (int p = 0; p < 3; p++)
    for (int i = 0; i < flat.planes[p].mn; i++) ASSERT_NEAR(flat.planes[p].x[i], 80, 1e-3);
}

}  // namespace
