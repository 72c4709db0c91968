/*
 * Tests seamless cloning from the bottom up: the index lists taken from a mask, the operators that
 * work through such lists, and then whole clones between layers. The clones use sources whose
 * correct result is known beforehand, such as the target plus a constant, so the solved region can
 * be compared with an exact plane. A clone changes its layer and narrows the mask it is given, so
 * the tests pass copies of both where the originals are needed later.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "image/layer.h"
#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "tests/multiimage/align_scenes.h"
#include "tests/multiimage/planes.h"
#include "tests/support/test_hooks.h"

using viqtest::maskOf;
using viqtest::scenePlane;

namespace {

std::vector<int> listOf(const intvector& v) { return std::vector<int>(v.data, v.data + v.count); }

// Each plane is the same picture raised by 5 per plane index, so planes that get mixed up during a
// clone differ by at least 5, far above the limits used below.
layer layerOfPlanes(const matrix& p, unsigned code = 16 | 7) {
  layer l(p.m, p.n, code);
  for (int c = 0; c < l.channels; c++) {
    l.planes[c] = p;
    l.planes[c].addConstant(5.0f * c);
  }
  return l;
}

// The largest |a - b| over the set pixels of the mask.
double maxDiffIn(const matrix& a, const matrix& b, const bitmask& m) {
  double worst = 0;
  for (int y = 0; y < a.n; y++)
    for (int x = 0; x < a.m; x++)
      if (m.get(x, y)) worst = std::fmax(worst, std::fabs(a.z[y][x] - b.z[y][x]));
  return worst;
}

// The rim counts as inside, and the centre and radius may be fractional.
bitmask disc(int w, int h, double cx, double cy, double r) {
  return maskOf(w, h, [&](int x, int y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
}

}  // namespace

TEST(SeamlessClone, IndexListsOfAMask) {
  // A 5 x 4 image with the mask on (1, 1), (2, 1) and (4, 3) (the last one in the corner).
  const int w = 5, h = 4;
  bitmask m = maskOf(w, h, [](int x, int y) { return (y == 1 && (x == 1 || x == 2)) || (x == 4 && y == 3); });
  intvector ring, inner, ix, iy, bx, by;
  // The flag picks the side of the border: false lists clear pixels that touch the mask, true
  // lists mask pixels that touch a clear one. Diagonal neighbours count.
  m.boundaryRing(ring, false);
  m.boundaryRing(inner, true);
  // Sorts neighbouring pairs into those wholly inside the mask (ix, iy) and those that cross its
  // border (bx, by). A pair is listed under the index of its pixel with the smaller coordinate.
  m.edgeClasses(ix, iy, bx, by);
  // Brute force: neighbours held inside the image; pairs over the whole image.
  std::vector<int> wantRing, wantInner, wantIx, wantIy, wantBx, wantBy;
  // Scanning row by row yields ascending indices, so the comparisons below check the order of the
  // lists as well as their content.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int i = x + y * w;
      // Clamping replaces a neighbour beyond the image by an edge pixel, so the image edge alone
      // does not make a pixel a border pixel.
      bool other = false;
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
          other |= m.get(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1)) != m.get(x, y);
      if (other) (m.get(x, y) ? wantInner : wantRing).push_back(i);
      if (x + 1 < w && m.get(x, y) + m.get(x + 1, y) == 2) wantIx.push_back(i);
      if (x + 1 < w && m.get(x, y) + m.get(x + 1, y) == 1) wantBx.push_back(i);
      if (y + 1 < h && m.get(x, y) + m.get(x, y + 1) == 2) wantIy.push_back(i);
      if (y + 1 < h && m.get(x, y) + m.get(x, y + 1) == 1) wantBy.push_back(i);
    }
  EXPECT_EQ(listOf(ring), wantRing);
  // With w = 5, (1, 1) is 1 + 5 = 6, (2, 1) is 7 and (4, 3) is 4 + 15 = 19.
  EXPECT_EQ(listOf(inner), (std::vector<int>{6, 7, 19}));
  EXPECT_EQ(listOf(inner), wantInner);
  EXPECT_EQ(listOf(ix), (std::vector<int>{6}));
  EXPECT_EQ(listOf(ix), wantIx);
  EXPECT_EQ(listOf(iy), wantIy);
  EXPECT_EQ(listOf(bx), wantBx);
  EXPECT_EQ(listOf(by), wantBy);
  // The corner pixel has no right neighbour, so its pair is listed under (3, 3), which is 3 + 15 =
  // 18.
  EXPECT_EQ(listOf(bx).back(), 18) << "the corner pixel's row pair is listed";
}

TEST(SeamlessClone, ListOperatorsAndTheirAdjoints) {
  const int w = 9, h = 7;
  matrix a = viqtest::randomPlane(w, h, 31), v = viqtest::randomPlane(w, h, 32);
  bitmask m = disc(w, h, 4, 3, 2.5);
  intvector ix, iy, bx, by;
  m.edgeClasses(ix, iy, bx, by);
  matrix d, vals = viqtest::randomPlane(ix.count, 1, 33);
  // <Dx a, vals> = <a, Dx' vals>, and the same along y.
  for (bool alongX : {true, false}) {
    const intvector& L = alongX ? ix : iy;
    matrix values = viqtest::randomPlane(L.count, 1, alongX ? 34 : 35), adj(w, h);
    // The adjoint adds to what is already there, so the plane has to start at zero.
    adj.zero();
    if (alongX) {
      a.diffXAt(L, d, 2.5f);
      adj.addDiffXAdjointAt(L, values, 2.5f);
    } else {
      a.diffYAt(L, d, 2.5f);
      adj.addDiffYAdjointAt(L, values, 2.5f);
    }
    // The two products agree only if the adjoint scatters to the same pixels, with the same signs
    // and factor, as the difference reads from.
    EXPECT_NEAR(viqtest::dot(d, values), viqtest::dot(a, adj), 1e-3);
    matrix neg;
    alongX ? a.diffXAt(L, neg, -1) : a.diffYAt(L, neg, -1);
    for (int k = 0; k < L.count; k++) EXPECT_FLOAT_EQ(neg.x[k], -d.x[k] / 2.5f);
  }
  // Gathers, scatters and the list forms of the element-wise operations.
  matrix g, b(a);
  // Gathering with 3 and scattering with -1/3 cancels the listed pixels: 4 is gathered as 12 and
  // comes back as -4.
  a.gatherScaled(3, ix, g);
  b.scatterAddScaled(-1.0f / 3, ix, g);
  for (int k = 0; k < ix.count; k++) EXPECT_NEAR(b.x[ix.data[k]], 0, 1e-4);
  b = a;
  // The chain leaves 2v after the second call, and 0.5 * 2v + a = v + a after the third.
  b.zeroAt(ix).addScaledAt(2, v, ix).scaleAddAt(0.5f, a, ix);
  double s = 0;
  for (int k = 0; k < ix.count; k++) {
    const int i = ix.data[k];
    EXPECT_NEAR(b.x[i], v.x[i] + a.x[i], 1e-4);
    s += static_cast<double>(a.x[i]) * a.x[i];
  }
  EXPECT_NEAR(a.sumSquaresAt(ix), s, 1e-6 * s);
  b.copyAt(v, iy);
  EXPECT_EQ(b.x[iy.data[0]], v.x[iy.data[0]]);
  bitmask empty, marks(w, h);
  marks.clearAll();
  // The call on a mask without a size only has to return; no result is checked for it.
  empty.setListed(ix);
  marks.setListed(ix);
  EXPECT_EQ(viqtest::setBits(marks), ix.count);
}

TEST(SeamlessClone, ARegionOfAnOffsetSourceJoinsTheTarget) {
  viqtest::TestHooks hooks;
  hooks.breakAtTest(1);
  const int w = 64, h = 48;
  // The bump shares the centre of the mask and has faded to 25 * exp(-144 / 18), about 0.008, at
  // the rim. Source and target therefore differ by the plain offset there, and the detail can be
  // kept whole.
  matrix target = scenePlane(w, h), detail = viqtest::planeOf(w, h, [](int x, int y) {
    double r2 = (x - 30) * (x - 30) + (y - 22) * (y - 22);
    return 25 * std::exp(-r2 / 18);
  });
  matrix plain(target), withDetail(target);
  plain.addConstant(40);
  withDetail.addConstant(40);
  withDetail.add(detail);
  const bitmask mask = disc(w, h, 30, 22, 12);
  matrix expectDetail(target);
  expectDetail.add(detail);
  struct Case {
    const char* name;
    const matrix& source;
    const matrix& expected;
  } cases[] = {{"constant offset: the target comes back", plain, target},
               {"offset and detail: the target gains the detail", withDetail, expectDetail}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layer top = layerOfPlanes(target), source = layerOfPlanes(c.source);
    layer expected = layerOfPlanes(c.expected);
    // The clone ANDs this mask in place, so each case starts from a fresh copy.
    bitmask sel(mask);
    top.seamlessClone(source, 500, 2, 3, 0, &sel);
    for (int k = 0; k < 3; k++) {
      EXPECT_LT(maxDiffIn(top.planes[k], expected.planes[k], mask), 0.05) << k;
      // Outside the mask the target must survive. The faint tail of the detail in the expected
      // plane is well within the limit of 0.05.
      bitmask outside(mask);
      outside.invert();
      EXPECT_LT(maxDiffIn(top.planes[k], expected.planes[k], outside), 0.05) << k;
    }
  }
  EXPECT_TRUE(hooks.display.repaints.empty());
  EXPECT_TRUE(hooks.messages.empty());
}

TEST(SeamlessClone, ModesAndStartValues) {
  const int w = 40, h = 30;
  matrix target = scenePlane(w, h), twice(target);
  twice.scale(2);
  const bitmask mask = disc(w, h, 20, 15, 8);
  // Mode 0 with the source equal to the destination changes nothing at all.
  layer same = layerOfPlanes(target), copy(same);
  bitmask sel(mask);
  same.seamlessClone(copy, 100, 2, 3, 0, &sel);
  for (int k = 0; k < 3; k++) EXPECT_TRUE(viqtest::sameBits(same.planes[k], copy.planes[k]));
  // No iterations: a hard paste, scaled by about 1/2 in mode 3 for a source twice as bright.
  matrix bright = target;
  bright.scale(2);
  layer paste = layerOfPlanes(target), source = layerOfPlanes(bright);
  source.planes[0] = bright;
  paste.seamlessClone(source, 0, 2, 3, 3, &sel);
  // Row 15, column 20 is the centre of the disc. The next check reads a pixel far outside it,
  // where the paste must not reach.
  EXPECT_NEAR(paste.planes[0].z[15][20] / bright.z[15][20], 0.5, 0.05);
  EXPECT_EQ(paste.planes[0].z[2][2], target.z[2][2]);
  // Solved in mode 3: the halved gradients of the bright source fit the destination.
  layer solved = layerOfPlanes(target);
  solved.seamlessClone(source, 500, 2, 3, 3, &sel);
  EXPECT_LT(maxDiffIn(solved.planes[0], target, mask), 0.1 * maxDiffIn(bright, target, mask));
  // Transparent: a flat source keeps the destination's own texture.
  matrix flat(w, h);
  flat.fill(90);
  layer transparent = layerOfPlanes(target), flatSource = layerOfPlanes(flat);
  // In mode 0 a source without gradients would leave only a smooth fill from the surroundings, so
  // the small error below shows that the target's gradients were used.
  transparent.seamlessClone(flatSource, 500, 2, 3, 1, &sel);
  EXPECT_LT(maxDiffIn(transparent.planes[0], target, mask), 0.05);
}

TEST(SeamlessClone, MaskOnTheImageBorderAndFourPlanes) {
  // A mask along the right column and the top row, in an RGBA layer.
  const int w = 36, h = 28;
  matrix target = scenePlane(w, h), source(target);
  source.addConstant(-30);
  // Columns 26 to 35 and rows 20 to 27. The region has surrounding pixels on two sides only; on
  // the other two it ends with the image, so the solver must not read past the last column or row.
  bitmask mask = maskOf(w, h, [&](int x, int y) { return x >= w - 10 && y >= h - 8; });
  layer top = layerOfPlanes(target, 8192 | 15), src = layerOfPlanes(source, 8192 | 15);
  ASSERT_EQ(top.channels, 4);
  bitmask sel(mask);
  top.seamlessClone(src, 600, 2, 3, 0, &sel);
  layer expected = layerOfPlanes(target, 8192 | 15);
  for (int k = 0; k < 4; k++) EXPECT_LT(maxDiffIn(top.planes[k], expected.planes[k], mask), 0.05) << k;
}

TEST(SeamlessClone, MasksAreSettledWithTheLayersOwn) {
  const int w = 30, h = 20;
  matrix target = scenePlane(w, h), source(target);
  source.addConstant(50);
  layer top = layerOfPlanes(target), src = layerOfPlanes(source), before(top);
  // No mask anywhere: nothing happens.
  top.seamlessClone(src, 0, 2, 3, 0, nullptr);
  // With no iterations a paste would show at once, so identical bits mean that the call did
  // nothing.
  EXPECT_TRUE(viqtest::sameBits(top.planes[0], before.planes[0]));
  // The given mask is ANDed in place with the layer's own.
  top.mask = maskOf(w, h, [](int x, int) { return x < 15; });
  bitmask given = maskOf(w, h, [](int, int y) { return y < 10; });
  top.seamlessClone(src, 0, 2, 3, 0, &given);
  // The two half planes overlap in 15 x 10 pixels. The pixels below lie in both masks, in the
  // given one only, and in the layer's own only; just the first is pasted.
  EXPECT_EQ(viqtest::setBits(given), 15 * 10);
  EXPECT_EQ(top.planes[0].z[5][5], source.z[5][5]);
  EXPECT_EQ(top.planes[0].z[5][20], target.z[5][20]);
  EXPECT_EQ(top.planes[0].z[15][5], target.z[15][5]);
  // A mask covering the whole image leaves no ring: the light level is not compensated.
  layer whole = layerOfPlanes(target);
  bitmask all(w, h);
  // Clearing before inverting makes sure that every bit ends up set, whatever the mask held
  // before.
  all.clearAll();
  all.invert();
  whole.seamlessClone(src, 20, 2, 3, 4, &all);
  // An average over a ring of no pixels would divide by zero, and the NaN would spread through the
  // plane.
  EXPECT_TRUE(std::isfinite(whole.planes[0].z[10][10]));
}
