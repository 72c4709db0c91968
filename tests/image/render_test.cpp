/*
 * Renders one-colour layers in four colour spaces into a small BGR image, first through a
 * one-pixel mask and then without one, and checks the drawn pixel, one outside the mask and the
 * row padding.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/bitmap24.h"
#include "image/layer.h"

namespace {

TEST(RenderBgr24, ConvertsPacksAndKeepsUnmaskedBytes) {
  // In the first case 300 is over 255, so the whole pixel is scaled down: 150 * 255 / 300 = 127.5
  // is stored as 128, and -20 as 0.
  struct Case {
    unsigned code;
    float p0, p1, p2, p3;
    std::uint8_t b, g, r;
  } cases[] = {
      {kSpaceRgb | 7, 300, 150, -20, 0, 0, 128, 255},
      {kSpaceYcbcr2 | 7, 85, -85, 170, 0, 0, 0, 255},  // pure red in YCbCr2
      {kSpaceRgba | 15, 10, 20, 30, 0, 30, 20, 10},     // alpha is not drawn
      {kSpaceCmy | 7, 255, 0, 255, 0, 0, 255, 0},
  };
  for (const Case& c : cases) {
    layer L(3, 2, c.code);
    for (int k = 0; k < 6; k++) {
      L.planes[0].x[k] = c.p0, L.planes[1].x[k] = c.p1, L.planes[2].x[k] = c.p2;
      if (L.channels == 4) L.planes[3].x[k] = c.p3;
    }
    bitmap24 b(3, 2);
    FillBgr24(b.topRow(), 3, 2, 7);
    bitmask only(3, 2);
    only.set(1, 1, true);
    L.renderBgr24(b.topRow(), &only);
    EXPECT_EQ(b.rows[1][3], c.b) << c.code;
    EXPECT_EQ(b.rows[1][4], c.g) << c.code;
    EXPECT_EQ(b.rows[1][5], c.r) << c.code;
    EXPECT_EQ(b.rows[0][3], 7);  // outside the mask
    L.renderBgr24(b.topRow(), nullptr);
    EXPECT_EQ(b.rows[0][0], c.b);
    EXPECT_EQ(b.rows[0][9], 7);  // pad bytes untouched
  }
}

}  // namespace
