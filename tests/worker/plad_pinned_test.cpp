// The band drivers' Pseudo-LAD output pinned to the last bit. The solver's passes over a plane are
// merged for speed (one pass computes several operators and sums); every element must still see the
// same float operations in the same order, and every sum the same order of additions. The hashes
// below are of the output that the solver gave with one operation per pass, before the merge.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "tests/worker/plad_support.h"
#include "worker/jobs.h"

namespace {

// FNV-1a over the bytes of every plane.
std::uint64_t hashOf(const layer& image) {
  std::uint64_t h = 1469598103934665603ull;
  for (int p = 0; p < image.channels; p++) {
    const auto* b = reinterpret_cast<const unsigned char*>(image.planes[p].x);
    for (std::size_t i = 0; i < sizeof(float) * static_cast<std::size_t>(image.planes[p].mn); i++)
      h = (h ^ b[i]) * 1099511628211ull;
  }
  return h;
}

std::uint64_t hashOf(const bitmap24& image) {
  std::uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < image.height; y++)
    for (int k = 0; k < 3 * image.width; k++) h = (h ^ image.rows[y][k]) * 1099511628211ull;
  return h;
}

struct PinnedCase {
  int method;
  int reduction;
  float cheapTrick;
  int colourOption;
  std::uint64_t hash;
};

// The element counts of the planes are not multiples of the vector width (the 45-column input
// gives 90 x 142 band planes, 89 x 141 interiors, a 45 x 71 reduced plane), so the plain tails of
// the vector kernels are part of the result.
TEST(PinnedOutput, BandDriversGiveTheSameBitsAsBefore) {
  const layer input = pladtest::edgeImage(45, 61);
  const PinnedCase cases[] = {
      {5, 0, 2.2f, 0, 0x82358d95d5c357a3ull},  {5, 3, 0.2f, 0, 0x61fc1966ad4aed9cull},
      {-1, 3, 0.2f, 0, 0xb4ca5f8a87c0612cull}, {1, 3, 0.2f, 1, 0xa64584dbb97f2c45ull},
      {2, 3, 0.2f, 0, 0xe11e29b2f39f8abdull},  {3, 3, 0.2f, 0, 0x317088ce0dba5522ull},
      {4, 2, 0.2f, 0, 0x0a60b531aab7d3daull},  {6, 3, 0.2f, 4, 0x574c7be11ad77b2eull},
      {7, 3, 0.0f, 0, 0xb4c95ff14ed21e6aull},  {5, -12, 0.0f, 0, 0xdc7aeb7894955d75ull},
  };
  for (const PinnedCase& c : cases) {
    PseudoLadValues v = pladtest::jobValues(2, c.method, c.colourOption);
    v.reduction = c.reduction;
    v.cheapTrick = c.cheapTrick;
    layer out(input);
    PseudoLadParallel(out, v, 2);
    EXPECT_EQ(hashOf(out), c.hash) << "method " << c.method << " reduction " << c.reduction;
  }
}

// Whole images too small for bands: enlarged rows of one or two vectors and a few elements.
TEST(PinnedOutput, SmallWholeImagesGiveTheSameBitsAsBefore) {
  const struct {
    int w, h;
    std::uint64_t hash;
  } cases[] = {{7, 7, 0xac4fa9adfabf71ebull}, {8, 11, 0xd95377d0cf6a5bd8ull}, {11, 9, 0x6c09467413d65c6dull}};
  for (const auto& c : cases) {
    layer out = pladtest::edgeImage(c.w, c.h);
    PseudoLadValues v = pladtest::jobValues(2, 5);
    v.reduction = 0;
    PseudoLadImage(out, v);
    EXPECT_EQ(hashOf(out), c.hash) << c.w << " x " << c.h;
  }
}

TEST(PinnedOutput, BitmapBandsGiveTheSameBitsAsBefore) {
  const layer source = pladtest::edgeImage(45, 61);
  bitmap24 input(45, 61);
  LayerBandToBitmap(input, 0, 0, source, nullptr, 0, 0, 0, 0);
  PseudoLadValues v = pladtest::jobValues(3, 5, 1);
  bitmap24 out(input);
  PseudoLadBitmap(out, v, kSpaceRgb | 7, 3);
  EXPECT_EQ(hashOf(out), 0x4f28b55bd0f9be6cull);
}

}  // namespace
