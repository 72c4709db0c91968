/*
 * Checks the in-place passes of bitmask against slow per-pixel models. For each pass, a random
 * mask is copied into a Reference, the pass changes the mask, and the pixels left are compared
 * with what the model computes from the copy. Further tests pin down roll amounts that must do
 * nothing, the smallest spot threshold and mirrored window copies. Seeds are fixed, so a failing
 * case can be repeated.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "numeric/bitmask.h"
#include "tests/numeric/bitmask_test_util.h"

namespace {

using viqtest::Pixels;
using viqtest::pixelsOf;
using viqtest::randomMask;

// Per-pixel statements of the passes, read straight from their definitions.
struct Reference {
  int w, h;
  Pixels p;
  bool at(int x, int y) const { return p[static_cast<std::size_t>(x + y * w)]; }
  // Excludes the one-pixel border, so all eight neighbours of an interior pixel exist. A mask
  // under three pixels wide or high has no interior.
  bool interior(int x, int y) const { return x >= 1 && y >= 1 && x <= w - 2 && y <= h - 2; }
  // Has no bounds check: call it only for interior pixels, as the callers below ensure by testing
  // interior() first.
  int setNeighbours(int x, int y) const {
    int n = 0;
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++)
        if ((dx || dy) && at(x + dx, y + dy)) n++;
    return n;
  }
  template <class F>
  Pixels map(F f) const {
    // Results go to a separate buffer, so f sees the old pixels throughout and scan order cannot
    // affect the outcome.
    Pixels out(p.size());
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) out[static_cast<std::size_t>(x + y * w)] = f(x, y);
    return out;
  }
};

Pixels growOnce(const Reference& r) {
  return r.map([&](int x, int y) {
    if (r.at(x, y)) return true;
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++) {
        int sx = x + dx, sy = y + dy;
        // Only interior pixels spread. A set border pixel stays set but does not grow, though
        // growth from inside may reach the border.
        if (sx >= 0 && sy >= 0 && sx < r.w && sy < r.h && r.interior(sx, sy) && r.at(sx, sy)) return true;
      }
    return false;
  });
}

// Pairs a pass that changes the mask in place with a model that derives the result from the
// earlier pixels.
struct PassCase {
  std::string name;
  std::function<void(bitmask&)> run;
  std::function<Pixels(const Reference&)> expected;
};

// Sizes around word boundaries, with rows that start anywhere inside a word.
TEST(BitmaskMorphology, PassesMatchPerPixelDefinitions) {
  std::vector<PassCase> cases = {
      {"grow(1)", [](bitmask& m) { m.grow(1); }, growOnce},
      {"grow(2)", [](bitmask& m) { m.grow(2); },
       [](const Reference& r) {
         Reference once{r.w, r.h, growOnce(r)};
         // The second step starts from the first one's result, so pixels that have just reached
         // the border spread no further.
         return growOnce(once);
       }},
      {"removeSmallSpots(3)", [](bitmask& m) { m.removeSmallSpots(3); },
       [](const Reference& r) {
         return r.map([&](int x, int y) {
           if (!r.interior(x, y)) return r.at(x, y);
           int set = r.setNeighbours(x, y);
           // Counts neighbours equal to the pixel itself. A clear pixel with 6 set neighbours has
           // 8 - 6 = 2 alike, below 3, so it becomes set: holes fill just as specks vanish.
           int same = r.at(x, y) ? set : 8 - set;
           return same < 3 ? !r.at(x, y) : r.at(x, y);
         });
       }},
      {"outline", [](bitmask& m) { m.outline(); },
       [](const Reference& r) {
         // Set pixels survive only with at least one clear neighbour; the border always ends up
         // clear.
         return r.map([&](int x, int y) { return r.interior(x, y) && r.at(x, y) && r.setNeighbours(x, y) < 8; });
       }},
      {"reflectAcrossCenter", [](bitmask& m) { m.reflectAcrossCenter(); },
       [](const Reference& r) { return r.map([&](int x, int y) { return r.at(x, y) || r.at(r.w - 1 - x, r.h - 1 - y); }); }},
      {"reflectAcrossMiddleColumn", [](bitmask& m) { m.reflectAcrossMiddleColumn(); },
       [](const Reference& r) { return r.map([&](int x, int y) { return r.at(x, y) || r.at(r.w - 1 - x, y); }); }},
      {"reflectAcrossMiddleRow", [](bitmask& m) { m.reflectAcrossMiddleRow(); },
       [](const Reference& r) { return r.map([&](int x, int y) { return r.at(x, y) || r.at(x, r.h - 1 - y); }); }},
      {"flipHorizontal", [](bitmask& m) { m.flipHorizontal(); },
       [](const Reference& r) { return r.map([&](int x, int y) { return r.at(r.w - 1 - x, y); }); }},
      {"flipVertical", [](bitmask& m) { m.flipVertical(); },
       [](const Reference& r) { return r.map([&](int x, int y) { return r.at(x, r.h - 1 - y); }); }},
      {"rollRight(-3)", [](bitmask& m) { m.rollRight(-3); },
       [](const Reference& r) { return r.map([&](int x, int y) { return r.at((x - 3 + r.w) % r.w, y); }); }},
      {"rollLeft(5)", [](bitmask& m) { m.rollLeft(5); },
       [](const Reference& r) { return r.map([&](int x, int y) { return r.at((x + 5) % r.w, y); }); }},
      {"rollDown(2)", [](bitmask& m) { m.rollDown(2); },
       [](const Reference& r) { return r.map([&](int x, int y) { return r.at(x, (y - 2 + r.h) % r.h); }); }},
      {"rollUp(-4)", [](bitmask& m) { m.rollUp(-4); },
       [](const Reference& r) { return r.map([&](int x, int y) { return r.at(x, (y + 4) % r.h); }); }},
      {"shift(1, -1)", [](bitmask& m) { m.shift(1, -1); },
       [](const Reference& r) {
         // Looks up the source of each target pixel. Adding the width before % avoids a negative
         // index: for x = 0 and width 7, the source column is 6.
         return r.map([&](int x, int y) { return r.at((x - 1 + r.w) % r.w, (y + 1) % r.h); });
       }},
  };
  // Even the smallest size, 7 x 5, exceeds the roll amounts used above (5 across, 4 down), so each
  // roll really moves pixels.
  const int sizes[][2] = {{7, 5}, {31, 9}, {32, 6}, {33, 7}, {70, 13}, {100, 11}};
  unsigned seed = 1;
  for (const PassCase& c : cases) {
    for (auto [w, h] : sizes) {
      for (double density : {0.2, 0.8}) {
        bitmask m = randomMask(w, h, density, seed++);
        // Must be taken before run(), which overwrites the mask.
        Reference before{w, h, pixelsOf(m)};
        c.run(m);
        EXPECT_EQ(pixelsOf(m), c.expected(before)) << c.name << " on " << w << "x" << h << " density " << density;
      }
    }
  }
}

TEST(BitmaskMorphology, RollsOutsideTheirRangeChangeNothing) {
  bitmask m = randomMask(9, 6, 0.5, 7);
  Pixels before = pixelsOf(m);
  // The -12 is the telling case: on width 9, wrapping would move pixels by 3 columns, while the
  // other amounts are zero or full turns.
  m.rollRight(0).rollRight(9).rollLeft(-12).rollDown(6).rollUp(-6);
  EXPECT_EQ(pixelsOf(m), before);
  bitmask empty;
  empty.rollRight(1).rollDown(1).grow(2).outline().flipHorizontal();
  EXPECT_EQ(empty.words, 0);
}

TEST(BitmaskMorphology, RemoveSmallSpotsWithOneFlipsOnlyIsolatedPixels) {
  bitmask m;
  m.dim(7, 7);
  m.clearAll();
  m.set(2, 2, true);  // isolated: flips to clear
  m.set(4, 4, true);  // has a set neighbour: stays
  m.set(5, 5, true);
  m.removeSmallSpots(1);
  EXPECT_FALSE(m.get(2, 2));
  EXPECT_TRUE(m.get(4, 4));
  EXPECT_TRUE(m.get(5, 5));
  // Four zeros count the whole mask, which shows that no clear pixel was switched on either.
  EXPECT_EQ(m.countRect(0, 0, 0, 0), 2);
}

TEST(BitmaskMorphology, CopyWindowMirroredReflectsWithoutRepeatingTheEdge) {
  bitmask source = randomMask(13, 9, 0.5, 11);
  // Folds once about the edge pixel: for size 13, -1 maps to 1 and 13 maps to 11. One fold is
  // enough while d stays between -(size - 1) and 2 * size - 2, as it does for these windows.
  auto mirror = [](int d, int size) { return d < 0 ? -d : d >= size ? 2 * size - 2 - d : d; };
  const int windows[][4] = {{6, 5, 0, 0}, {8, 6, -3, -2}, {10, 7, 7, 5}, {13, 9, -1, 0}, {4, 4, 3, 2}};
  for (auto [w, h, x0, y0] : windows) {
    bitmask window;
    window.dim(w, h);
    window.copyWindowMirrored(source, x0, y0);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        ASSERT_EQ(window.get(x, y), source.get(mirror(x0 + x, 13), mirror(y0 + y, 9)))
            << "window at " << x0 << "," << y0 << " pixel " << x << "," << y;
  }
}

}  // namespace
