// Net enlargement: the nine shapes against a reference built from the window rules, the
// averaged form, and the layer drivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image/colorspace.h"
#include "image/layer.h"
#include "resize/neuralnet.h"
#include "tests/resize/nets_fixtures.h"
#include "tests/support/test_hooks.h"

using netfixtures::makeNet;
using netfixtures::randomPlane;

namespace {

using Enlarger = neuralnet& (neuralnet::*)(const matrix&, matrix&);

// Ties a net's input and output counts to the two member functions that enlarge with it. When Ny
// is above 1 it equals e x e, one output for each pixel of the enlarged block; the single-output
// shape fills its 2 x 2 block by evaluating the net four times on turned inputs.
struct Shape {
  int Nin, Ny, e;
  // Selects the border rule in pixel(): reflect about the edge pixel when true, repeat the edge
  // pixel when false. The 8x1 shape repeats although it has the same 3 x 3 window as the mirrored
  // 8x4 and 8x16.
  bool mirrored;
  Enlarger single, averaged;
  const char* name;
};

// The tests below pick rows by position, for example kShapes[6] for 48x16, so a new row belongs at
// the end or those indices must change with it.
const Shape kShapes[] = {
    {8, 1, 2, false, &neuralnet::enlarge8x1, &neuralnet::enlarge8x1Averaged, "8x1"},
    {8, 4, 2, true, &neuralnet::enlarge8x4, &neuralnet::enlarge8x4Averaged, "8x4"},
    {24, 4, 2, false, &neuralnet::enlarge24x4, &neuralnet::enlarge24x4Averaged, "24x4"},
    {48, 4, 2, false, &neuralnet::enlarge48x4, &neuralnet::enlarge48x4Averaged, "48x4"},
    {8, 16, 4, true, &neuralnet::enlarge8x16, &neuralnet::enlarge8x16Averaged, "8x16"},
    {24, 16, 4, false, &neuralnet::enlarge24x16, &neuralnet::enlarge24x16Averaged, "24x16"},
    {48, 16, 4, false, &neuralnet::enlarge48x16, &neuralnet::enlarge48x16Averaged, "48x16"},
    {49, 16, 4, false, &neuralnet::enlarge49x16, &neuralnet::enlarge49x16Averaged, "49x16"},
    {72, 16, 4, false, &neuralnet::enlarge72x16, &neuralnet::enlarge72x16Averaged, "72x16"},
};

// 1/255 as a float; it scales grey values to the net's input range, and the factor 255 in
// referenceEnlargement undoes it on the output side.
constexpr float k = 0.003921569f;

// Pixel (row y, column x) of the plane with the shape's border rule.
float pixel(const matrix& s, int y, int x, bool mirrored) {
  // The mirrored rule does not repeat the edge pixel: in a row of 5, column -1 reads column 1 and
  // column 5 reads column 3. It covers just one step past the edge, which is enough because the
  // mirrored shapes have a window radius of 1, and it needs a side of at least 2.
  auto fix = [&](int t, int size) {
    if (!mirrored) return std::clamp(t, 0, size - 1);
    if (t == -1) return 1;
    if (t == size) return size - 2;
    return t;
  };
  return s.z[fix(y, s.n)][fix(x, s.m)];
}

// The input vector of a pixel, straight from the window definitions.
std::vector<float> inputsAt(const matrix& s, int y, int x, const Shape& shape) {
  const float c = s.z[y][x];
  // Radius 1, 2 or 3 gives a 3 x 3, 5 x 5 or 7 x 7 window, so leaving out the centre yields 8, 24
  // or 48 inputs and keeping it yields 49.
  const int r = shape.Nin == 8 ? 1 : shape.Nin == 24 ? 2 : 3;
  std::vector<float> v;
  if (shape.Nin == 72) {
    float w[7][7];
    for (int i = 0; i < 7; i++)
      for (int j = 0; j < 7; j++) w[i][j] = pixel(s, y - 3 + i, x - 3 + j, false) * k;
    // The 7 x 7 window holds 36 overlapping 2 x 2 cells, and the two diagonal differences of each
    // give the 72 inputs. The order, falling diagonal first and cells row by row, has to match the
    // enlarger because each input has its own weight.
    for (int i = 0; i < 6; i++)
      for (int j = 0; j < 6; j++) {
        v.push_back(w[i][j] - w[i + 1][j + 1]);
        v.push_back(w[i + 1][j] - w[i][j + 1]);
      }
    return v;
  }
  for (int dy = -r; dy <= r; dy++)
    for (int dx = -r; dx <= r; dx++) {
      const float p = pixel(s, y + dy, x + dx, shape.mirrored);
      // Only the 49-input shape sees absolute grey values, centre included; the others see
      // differences from the centre, so adding a constant to the plane leaves their inputs
      // unchanged apart from rounding.
      if (shape.Nin == 49)
        v.push_back(p * k);
      else if (dy != 0 || dx != 0)
        v.push_back((p - c) * k);
    }
  return v;
}

// Evaluates the whole net and returns one of its outputs. forward() stores inputs and sums in the
// neurons, which is why the net is not const.
float netAnswer(neuralnet& net, const std::vector<float>& v, int output) {
  matrix x(static_cast<int>(v.size()), 1);
  std::copy(v.begin(), v.end(), x.x);
  matrix y(net.outputCount(), 1);
  net.forward(x).getOutput(y);
  return y.x[output];
}

// The enlargement of the plane by the reference windows.
matrix referenceEnlargement(neuralnet& net, const matrix& s, const Shape& shape) {
  // Neighbours are numbered 0 to 7 row by row without the centre. Each row here turns the window
  // so that the corner next to the output pixel comes first: for i = 0, j = 1, the top right
  // pixel, row 1 starts with neighbour 2, the top right one.
  static const int turned[4][8] = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {2, 4, 7, 1, 6, 0, 3, 5}, {5, 3, 0, 6, 1, 7, 4, 2}, {7, 6, 5, 4, 3, 2, 1, 0}};
  const int e = shape.e;
  matrix out(e * s.m, e * s.n);
  for (int y = 0; y < s.n; y++)
    for (int x = 0; x < s.m; x++) {
      const float c = s.z[y][x];
      const std::vector<float> v = inputsAt(s, y, x, shape);
      for (int i = 0; i < e; i++)
        for (int j = 0; j < e; j++) {
          float o;
          if (shape.Ny == 1) {
            std::vector<float> u(8);
            for (int q = 0; q < 8; q++) u[q] = v[turned[i * 2 + j][q]];
            o = netAnswer(net, u, 0);
          } else {
            // The outputs run row by row over the block: with e = 4, i = 2 and j = 1 the pixel
            // takes output 9.
            o = netAnswer(net, v, i * e + j);
          }
          // The net answers a correction to the source pixel, not a grey value, and the sum is not
          // limited to 0 to 255.
          out.z[e * y + i][e * x + j] = c + 255 * o;
        }
    }
  return out;
}

// Builds a small net with six hidden neurons of code 2 and outputs of code 12, which pass their
// sum on unchanged. The hidden biases run from -0.1 to 0.15, so the hidden layer still gives
// non-zero values when every input is 0.
neuralnet netOfShape(const Shape& s) {
  neuralnet net = makeNet(s.Nin, {6, s.Ny}, 2, 0.4f);
  net.setActivation(12, 1);
  for (int j = 0; j < 6; j++) net.layers[0][j].bias = 0.05f * (j - 2);
  return net;
}

// A failed ASSERT leaves only this helper, so the calling test carries on. The size checks come
// first because the loop indexes b by a's element count. A tolerance of 0 demands equal values.
void expectSame(const matrix& a, const matrix& b, float tolerance) {
  ASSERT_EQ(a.m, b.m);
  ASSERT_EQ(a.n, b.n);
  for (int i = 0; i < a.mn; i++) ASSERT_NEAR(a.x[i], b.x[i], tolerance) << "element " << i;
}

}  // namespace

TEST(NetEnlarge, EveryShapeFollowsItsWindowsBordersAndBlocks) {
  // Unequal sides reveal swapped width and height, and 5 x 4 is smaller than a 7 x 7 window, so
  // with the widest shapes every pixel reaches past a border.
  const matrix plane = randomPlane(5, 4, 11);
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    neuralnet net = netOfShape(s);
    EXPECT_EQ(net.enlargementFactor(), s.e);
    matrix out;
    (net.*s.single)(plane, out);
    EXPECT_EQ(out.m, s.e * 5);
    EXPECT_EQ(out.n, s.e * 4);
    expectSame(out, referenceEnlargement(net, plane, s), 1e-4f);
    matrix dispatched;
    // The dispatcher has to pick the same enlarger from the net's shape, so its result must match
    // with no tolerance.
    net.enlargePlane(plane, dispatched);
    expectSame(dispatched, out, 0);

    // Here the averaged form is checked for size and dispatch only; the values are tested through
    // their symmetry in the next test.
    matrix averaged;
    (net.*s.averaged)(plane, averaged);
    EXPECT_EQ(averaged.m, s.e * 5);
    EXPECT_EQ(averaged.n, s.e * 4);
    net.enlargePlaneAveraged(plane, dispatched);
    expectSame(dispatched, averaged, 0);

    // An enlarger of another shape leaves the destination as it is.
    for (const Shape& other : kShapes) {
      // The loop variable is a reference into the table, so comparing addresses is enough to skip
      // the net's own shape.
      if (&other == &s) continue;
      matrix untouched(3, 2);
      untouched.fill(7);
      (net.*other.single)(plane, untouched);
      (net.*other.averaged)(plane, untouched);
      // The 3 x 2 matrix has 6 elements, so x[5] is the last one.
      EXPECT_EQ(untouched.m, 3);
      EXPECT_EQ(untouched.x[5], 7);
    }
  }
}

TEST(NetEnlarge, AveragingMakesTheEnlargementTurnWithThePlane) {
  // Averaged over the 8 orientations, enlarging a turned plane gives the turned enlargement.
  const matrix plane = randomPlane(6, 4, 12);
  // These four rows cover both border rules, both enlargement factors, the single-output shape and
  // the diagonal differences.
  for (const Shape& s : {kShapes[0], kShapes[1], kShapes[5], kShapes[8]}) {
    SCOPED_TRACE(s.name);
    neuralnet net = netOfShape(s);
    matrix averaged;
    net.enlargePlaneAveraged(plane, averaged);
    for (int t = 1; t < 8; t++) {
      matrix turned, enlargedTurned, expected;
      turned.orient(plane, t);
      net.enlargePlaneAveraged(turned, enlargedTurned);
      expected.orient(averaged, t);
      // Turning the plane only reorders the eight terms of the mean, so the two results differ by
      // rounding alone; the looser tolerance allows for the changed order of summation.
      expectSame(enlargedTurned, expected, 1e-3f);
    }
  }
}

TEST(NetEnlarge, ZeroNetsRepeatTheSourceAndConstantPlanesGiveOneAnswer) {
  // Scale 0 makes every weight 0, so the correction is 0 and each source pixel fills its 2 x 2
  // block.
  neuralnet zero = makeNet(8, {4}, 12, 0);
  matrix plane = netfixtures::column({10, 20, 30, 40});
  // The element count stays 4, so the column becomes a 2 x 2 plane. The check below reads the
  // plane after this call.
  plane.dim(2, 2);
  matrix out;
  zero.enlarge8x4(plane, out);
  ASSERT_EQ(out.m, 4);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(out.z[y][x], plane.z[y / 2][x / 2]);

  // Every difference input of a constant plane is 0.
  for (const Shape& s : {kShapes[1], kShapes[6]}) {
    neuralnet net = netOfShape(s);
    matrix flat(5, 5);
    flat.fill(100);
    matrix big;
    net.enlargePlane(flat, big);
    matrix zeros(s.Nin, 1), answer(s.Ny, 1);
    zeros.zero();
    net.forward(zeros).getOutput(answer);
    // With equal inputs everywhere, the value depends only on the place within the block: for e =
    // 4, y = 5 and x = 6 select output 1 x 4 + 2 = 6.
    for (int y = 0; y < big.n; y++)
      for (int x = 0; x < big.m; x++)
        EXPECT_FLOAT_EQ(big.z[y][x], 100 + 255 * answer.x[(y % s.e) * s.e + x % s.e]);
  }
}

TEST(NetEnlarge, LayerDriversEnlargeEveryPlaneWithTheirOwnNet) {
  // Three planes with different seeds, so a driver that mixed up planes would give a wrong result.
  layer image(6, 5, kSpaceRgb | 7);
  for (int i = 0; i < 3; i++) image.planes[i] = randomPlane(6, 5, 20 + i);
  const layer original(image);
  neuralnet net = netOfShape(kShapes[2]);
  const neuralnet before(net);

  layer single(original);
  single.enlargeByNet(net);
  layer averaged(original);
  averaged.enlargeByNetAveraged(net);
  EXPECT_TRUE(netfixtures::sameNets(net, before)) << "the drivers evaluate copies";
  for (const layer* l : {&single, &averaged}) {
    EXPECT_EQ(l->width, 12);
    EXPECT_EQ(l->height, 10);
    // The views must follow the planes to their new storage; one left on the old buffer would show
    // up as a different pointer.
    EXPECT_EQ(l->views[2].x, l->planes[2].x);
  }
  for (int i = 0; i < 3; i++) {
    matrix expected;
    net.enlargePlane(original.planes[i], expected);
    expectSame(single.planes[i], expected, 0);
    net.enlargePlaneAveraged(original.planes[i], expected);
    expectSame(averaged.planes[i], expected, 0);
  }

  // Shapes outside the table change nothing.
  neuralnet odd = makeNet(49, {4}, 12, 0.1f);
  layer kept(original);
  kept.enlargeByNet(odd);
  kept.enlargeByNetAveraged(odd);
  kept.enlargeLumaByNet(odd, false);
  EXPECT_EQ(kept.width, 6);
  expectSame(kept.planes[1], original.planes[1], 0);
}

TEST(NetEnlarge, LuminancePathKeepsTheSpaceAndEnlargesTheAlpha) {
  layer image(6, 4, kSpaceRgba | 15);
  for (int i = 0; i < 4; i++) image.planes[i] = randomPlane(6, 4, 30 + i, 20, 230);
  const layer original(image);
  // A net that answers 0 repeats each source pixel over its block.
  neuralnet zero = makeNet(8, {4}, 12, 0);
  image.enlargeLumaByNet(zero, true);
  EXPECT_EQ(image.flags, kSpaceRgba | 15);
  EXPECT_EQ(image.width, 12);
  EXPECT_EQ(image.height, 8);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(image.planes[i].m, 12);
    EXPECT_EQ(image.planes[i].n, 8);
  }
  // The alpha is compared pixel by pixel with the source, while the colour planes are checked for
  // size only.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 12; x++) EXPECT_FLOAT_EQ(image.planes[3].z[y][x], original.planes[3].z[y / 2][x / 2]);

  // A plane of one colour stays that colour.
  layer grey(5, 5, kSpaceRgb | 7);
  for (int i = 0; i < 3; i++) grey.planes[i].fill(static_cast<float>(60 + 40 * i));
  // Sixteen outputs mean a factor of 4, so the 5 x 5 layer grows to 20 x 20. The planes hold 60,
  // 100 and 140.
  zero = makeNet(8, {16}, 12, 0);
  grey.enlargeLumaByNet(zero, false);
  EXPECT_EQ(grey.width, 20);
  for (int i = 0; i < 3; i++)
    for (int p = 0; p < grey.count; p++) ASSERT_NEAR(grey.planes[i].x[p], 60 + 40 * i, 1e-2);
}

TEST(NetEnlarge, NoProgressAndNoCancel) {
  viqtest::TestHooks hooks;
  // The break key is down before the call, so an enlarger that polled for it would raise the count
  // of cancel tests above 0.
  hooks.pressBreak();
  neuralnet net = netOfShape(kShapes[3]);
  matrix out;
  net.enlarge48x4Averaged(randomPlane(8, 8, 40), out);
  EXPECT_EQ(out.m, 16);
  EXPECT_EQ(hooks.cancelTests(), 0);
  EXPECT_TRUE(hooks.display.repaints.empty());
}
