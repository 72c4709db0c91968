// Pseudo-LAD weights and directional operators: the weight laws, the makers on a constant plane,
// the full-size border layout, the orientation field on ramps, true adjoints, the patch basis and
// the two-times spread.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/dmatrix.h"
#include "numeric/simd.h"
#include "resize/pseudolad.h"
#include "tests/resize/plad_fixtures.h"

using namespace pladtest;

// The Huber rows fit m up to |d| = T and m * sqrt(T * (2|d| - T)) / |d| beyond it. With d = 5, m =
// 1 and T = 2 that is sqrt(2 * 8) / 5 = 0.8. The power law has the exponent p as its last
// argument: p = 1 must fall back to Huber and p = 2 to the plain m.
TEST(PladWeightLaws, WorkedValuesAndLimits) {
  struct Case {
    const char* what;
    float got, want;
  };
  const float m = 0.035f;
  // Negative differences stand beside positive ones because a weight depends on |d| alone. The
  // rows with T at or below 0 pin the limits: a nonzero difference gets weight 0 instead of a
  // division by zero or a root of a negative number, while d = 0 with T = 0 still gets m.
  const Case cases[] = {
      {"Huber below T", HuberWeight(0.5f, m, 1), m},
      {"Huber at T", HuberWeight(-1, m, 1), m},
      {"Huber at 2", HuberWeight(2, m, 1), 0.035f * std::sqrt(3.0f) / 2},
      {"Huber at 5, T 2", HuberWeight(5, 1, 2), std::sqrt(2.0f * 8) / 5},
      {"power p 1 is Huber", PowerWeight(3, m, 1, 1), HuberWeight(3, m, 1)},
      {"power p 1 is Huber, T 0.5", PowerWeight(-7, 2, 0.5f, 1), HuberWeight(7, 2, 0.5f)},
      {"power p 2 is m", PowerWeight(9, m, 1, 2), m},
      {"power below T", PowerWeight(0.2f, m, 1, 0.8f), m},
      {"Cauchy at 0", CauchyWeight(0, m, 1), m / std::sqrt(2.0f)},
      {"Cauchy q 2", CauchyWeight(2, m, 1), m * std::sqrt(std::log(2.0f) / 2)},
      {"Huber T 0", HuberWeight(1, m, 0), 0},
      {"Huber T 0, d 0", HuberWeight(0, m, 0), m},
      {"Huber T < 0", HuberWeight(1, m, -1), 0},
      {"Cauchy T 0", CauchyWeight(1, m, 0), 0},
      {"power T 0", PowerWeight(1, m, 0, 0.8f), 0},
  };
  // The 1 in the tolerance keeps it at 1e-6 where the wanted weight is 0.
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-6f * (1 + std::fabs(c.want))) << c.what;
  // A literal checked apart from the formula: 0.035 * 1.7321 / 2 = 0.0303.
  EXPECT_NEAR(HuberWeight(2, m, 1), 0.0303f, 1e-4f);
}

// On a constant plane the differences are 0, so each maker must fill its output with its law's
// value at d = 0. That leaves the output size as the main thing told apart here.
TEST(PladWeightMakers, ConstantPlaneSizesAndValues) {
  const int w = 7, h = 5;
  matrix X(w, h);
  X.fill(42);
  orientationField O;
  O.fromStructureTensor(X, 0.7f);
  ASSERT_EQ(O.count, w * h);
  // Without any gradient there is no dominant direction, and the field marks this with the pair
  // (0, 0) rather than a unit vector.
  for (int i = 0; i < O.count; i++) ASSERT_TRUE(O.data[i].co == 0 && O.data[i].si == 0) << i;

  // The Cauchy law tends to m / (T * sqrt 2) at d = 0, here 0.5 / 2.828 = 0.177, so unlike Huber
  // it does not start at m.
  const float m = 0.5f, T = 2, cauchy = m / (T * std::sqrt(2.0f));
  struct Case {
    std::string name;
    std::function<void(matrix&)> make;
    int width, height;
    float value;
  };
  // Takes the second output of the makers that write two planes. The lambdas hold it by reference,
  // so it has to outlive the loop over the cases.
  matrix second;
  // Sizes follow the neighbours a maker needs: a horizontal difference loses a column, a vertical
  // one a row, the magnitude both. The along and across makers keep the full w x h, since they
  // look back at the last row and column.
  const std::vector<Case> cases = {
      {"huberMagnitude", [&](matrix& o) { o.huberWeightsMagnitude(X, m, T); }, w - 1, h - 1, m},
      {"cauchyMagnitude", [&](matrix& o) { o.cauchyWeightsMagnitude(X, m, T); }, w - 1, h - 1, cauchy},
      {"huberAxes Sx", [&](matrix& o) { o.huberWeightsAxes(X, second, m, T); }, w - 1, h, m},
      {"huberAxes Sy",
       [&](matrix& o) {
         // The object itself receives the horizontal weights and the second argument the vertical
         // ones, so this case passes its output in the second place.
         matrix sx;
         sx.huberWeightsAxes(X, o, m, T);
       },
       w, h - 1, m},
      {"huberAcross", [&](matrix& o) { o.huberWeightsAcross(X, O, T, m); }, w, h, m},
      {"huberAlong", [&](matrix& o) { o.huberWeightsAlong(X, O, T, m); }, w, h, m},
      {"huberAlongAcross", [&](matrix& o) { o.huberWeightsAlongAcross(X, second, m, m, T, T, O); }, w, h, m},
      {"powerAcross", [&](matrix& o) { o.powerWeightsAcross(X, O, T, m, 0.8f); }, w, h, m},
      {"powerAlong", [&](matrix& o) { o.powerWeightsAlong(X, O, T, m, 0.8f); }, w, h, m},
      {"cauchyAcross", [&](matrix& o) { o.cauchyWeightsAcross(X, O, T, m); }, w, h, cauchy},
      {"cauchyAlong", [&](matrix& o) { o.cauchyWeightsAlong(X, O, T, m); }, w, h, cauchy},
  };
  for (const Case& c : cases) {
    matrix out;
    c.make(out);
    ASSERT_EQ(out.m, c.width) << c.name;
    ASSERT_EQ(out.n, c.height) << c.name;
    for (int i = 0; i < out.mn; i++) ASSERT_FLOAT_EQ(out.x[i], c.value) << c.name << " at " << i;
  }
}

// The expected values fit diagonal differences: D1 = X(x+1, y+1) - X(x, y) and D2 = X(x, y+1) -
// X(x+1, y). At the last column x+1 becomes x-1, and at the last row y+1 becomes y-1.
TEST(PladDirectionalOperators, FullSizeDifferencesStayInsideAtTheLastRowAndColumn) {
  // On the ramp a x + b y: interior D1 = a + b, D2 = b - a; the last column looks left
  // (D1 = b - a, D2 = a + b), the last row down (D1 = a - b, D2 = -a - b), the corner both.
  const float a = 3, b = 5;
  const int w = 6, h = 4;
  matrix X = planeOf(w, h, [&](int x, int y) { return a * x + b * y; });
  orientationField O;
  O.resize(w * h);
  for (int i = 0; i < O.count; i++) O.data[i] = {1, 0};  // along = -D2, across = D1
  // Different weights, 1 for along and 2 for across, so that exchanged weights or outputs would
  // show.
  matrix V(w, h), W(w, h), along, across;
  V.fill(1);
  W.fill(2);
  X.alongAcrossDiffsWeighted(along, V, across, W, O);
  struct Case {
    int x, y;
    float d1, d2;
  };
  // With a = 3 and b = 5 the pairs (D1, D2) are (8, 2) inside, (2, 8) in the last column, (-2, -8)
  // in the last row and (-8, -2) in the corner. Inside, along is therefore -2 and across 2 * 8 =
  // 16.
  for (const Case& c : {Case{2, 1, a + b, b - a}, Case{w - 1, 1, b - a, a + b}, Case{2, h - 1, a - b, -a - b},
                        Case{w - 1, h - 1, -a - b, a - b}}) {
    EXPECT_FLOAT_EQ(along.z[c.y][c.x], -c.d2) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(across.z[c.y][c.x], 2 * c.d1) << c.x << "," << c.y;
  }
  matrix single;
  single.alongDiffsWeighted(X, O, V);
  // The single operator must give exactly the floats of the combined one, border included.
  EXPECT_EQ(values(single), values(along));
}

TEST(PladOrientation, RampsHaveNoAlongEdgeChange) {
  // The dominant direction of a linear ramp is its gradient: the along-edge derivative vanishes
  // and the across-edge one holds the whole change sqrt(D1^2 + D2^2) = sqrt 2 |gradient|.
  struct Ramp {
    float a, b;
  };
  // The last row and column look the other way; the blur carries that up to 4 pixels inwards.
  const int w = 16, h = 14;
  // The ramps cover both axes, mixed signs and the exact diagonal (4, -4), where D1 is 0 and D2
  // holds the whole change.
  for (Ramp r : {Ramp{1, 0}, Ramp{0, 2}, Ramp{3, 1}, Ramp{-2, 5}, Ramp{4, -4}}) {
    matrix X = planeOf(w, h, [&](int x, int y) { return r.a * x + r.b * y; });
    for (float sigma : {0.0f, 1.3f}) {
      orientationField O;
      O.fromStructureTensor(X, sigma);
      matrix ones(w, h), along, across;
      ones.fill(1);
      X.alongAcrossDiffsWeighted(along, ones, across, ones, O);
      // For the ramp (3, 1), D1 = 4 and D2 = -2, so the magnitude is sqrt(16 + 4) = sqrt(2 * 10) =
      // 4.47.
      const float magnitude = std::sqrt(2 * (r.a * r.a + r.b * r.b));
      // Only the high ends are cut, because the first row and column already look right and up
      // like the interior. Without blur just the last row and column differ.
      const int margin = sigma > 0 ? 6 : 1;
      for (int y = 0; y < h - margin; y++)
        for (int x = 0; x < w - margin; x++) {
          ASSERT_NEAR(along.z[y][x], 0, 1e-4) << r.a << "," << r.b << " sigma " << sigma;
          // The sign is left open: a direction and its opposite describe the same orientation.
          ASSERT_NEAR(std::fabs(across.z[y][x]), magnitude, 1e-4) << r.a << "," << r.b;
        }
    }
  }
  // Below the 1e-8 threshold in both |J12| and |J11 - J22|: no direction.
  EXPECT_EQ(DominantOrientation(1, 5e-9f, 1).co, 0);
  EXPECT_NEAR(DominantOrientation(1, 0, 0).co, 1, 1e-7);
  orientationField O;
  O.resize(3);
  O.data[0] = {0.6f, 0.8f};
  O.data[2] = {1, 0};
  // Scaling multiplies both components by the plane's sample, here 1, 2 and 3, so the pairs stop
  // being unit vectors and carry a weight.
  O.scaleBy(planeOf(3, 1, [](int x, int) { return x + 1.0f; }));
  EXPECT_FLOAT_EQ(O.data[0].si, 0.8f);
  EXPECT_FLOAT_EQ(O.data[2].co, 3);
}

TEST(PladDirectionalOperators, AdjointsAreTransposes) {
  // <D x, v> = <x, D' v> for every operator, on random data and with the weights they carry.
  const int w = 11, h = 9;
  // G0 is the nonzero content that the adjoints have to add to.
  matrix X = noise(w, h, 1), G0 = noise(w, h, 2);
  orientationField O;
  O.fromStructureTensor(noise(w, h, 3), 0.8f);
  matrix V = noise(w, h, 4, 0.1f, 2), W = noise(w, h, 5, 0.1f, 2);
  bitmask edges(w, h), cells;
  edges.clearAll();
  for (int i = 0; i < w * h; i += 7) edges.set(i % w, i / w, true);
  // The count of marked cells sets the length of the packed weights below, so the cells must be
  // marked first.
  const int nc = cells.markCells(edges);
  ASSERT_GT(nc, 0);
  matrix packed = noise(nc, 1, 6, 0.1f, 2);
  dmatrix B0;
  noise(12, 12, 7).patchBasis(4, B0);
  matrix B;
  // The float basis keeps 15 of the 16 rows, hence 15 coefficients for each patch.
  B.fromBasisRows(B0);
  ASSERT_EQ(B.m, 16);
  ASSERT_EQ(B.n, 15);

  // An operator may give one plane or two. The adjoint takes as many planes, in the same order,
  // and adds its result into the matrix it is given.
  struct Op {
    std::string name;
    std::function<std::vector<matrix>(const matrix&)> forward;
    std::function<void(const std::vector<matrix>&, matrix&)> adjoint;
  };
  const int patches = 2 * 3 * 15;  // offset 1, stride 3 on 11 x 9: origins 1, 4, 7 and 1, 4
  // One weight for each coefficient: 6 patches of 15 make 90.
  matrix patchWeights = noise(patches, 1, 8, 0.1f, 2);
  const std::vector<Op> ops = {
      {"along",
       [&](const matrix& P) {
         matrix o;
         o.alongDiffsWeighted(P, O, V);
         return std::vector{o};
       },
       [&](const std::vector<matrix>& v, matrix& G) { G.addAlongDiffsAdjoint(v[0], O, V); }},
      {"alongAcross",
       [&](const matrix& P) {
         matrix a, c;
         P.alongAcrossDiffsWeighted(a, V, c, W, O);
         return std::vector{a, c};
       },
       [&](const std::vector<matrix>& v, matrix& G) { G.addAlongAcrossDiffsAdjoint(v[0], V, v[1], W, O); }},
      {"interior",
       [&](const matrix& P) {
         // Scaling works in place, so a copy is scaled and O stays as it is for the other
         // operators. The adjoint has to scale by the same V, or the two would not be transposes.
         orientationField S(O);
         S.scaleBy(V);
         matrix o;
         o.alongDiffsInterior(P, S);
         return std::vector{o};
       },
       [&](const std::vector<matrix>& v, matrix& G) {
         orientationField S(O);
         S.scaleBy(V);
         G.addAlongDiffsInteriorAdjoint(v[0], S);
       }},
      {"masked",
       [&](const matrix& P) {
         matrix o;
         o.alongDiffsMasked(cells, P, O, packed);
         return std::vector{o};
       },
       [&](const std::vector<matrix>& v, matrix& G) {
         G.addAlongDiffsMaskedAdjoint(cells, v[0], O, packed);
       }},
      {"patch",
       [&](const matrix& P) {
         matrix o;
         o.patchCoefficientsWeighted(P, B, patchWeights, 1, 3);
         return std::vector{o};
       },
       [&](const std::vector<matrix>& v, matrix& G) {
         G.addPatchCoefficientsAdjoint(v[0], B, patchWeights, 1, 3);
       }},
  };
  for (const Op& op : ops) {
    std::vector<matrix> DX = op.forward(X);
    std::vector<matrix> values;
    double lhs = 0;
    for (std::size_t k = 0; k < DX.size(); k++) {
      // Each output gets its own seed, so an adjoint that exchanged its two inputs would not
      // balance.
      values.push_back(noise(DX[k].m, DX[k].n, 20 + static_cast<unsigned>(k)));
      lhs += dot(DX[k], values.back());
    }
    // The adjoint adds into a plane that already holds values.
    matrix G(G0);
    op.adjoint(values, G);
    // Taking G0 away again leaves D' v alone; an adjoint that overwrote the plane would fail here.
    G.subtract(G0);
    const double rhs = dot(X, G);
    EXPECT_NEAR(lhs, rhs, 1e-4 * (1 + std::fabs(lhs))) << op.name;
    // Keeps the comparison from passing on 0 = 0, as it would if an operator gave nothing.
    EXPECT_GT(std::fabs(lhs), 1e-3) << op.name;
  }
}

TEST(PladMaskedWeights, FollowTheCellsInScanOrder) {
  const int w = 6, h = 5;
  matrix X = planeOf(w, h, [](int x, int y) { return static_cast<float>(x * x + 3 * y); });
  orientationField O;
  O.fromStructureTensor(X, 0);
  bitmask edges(w, h), cells;
  edges.clearAll();
  edges.set(2, 1, true);
  edges.set(w - 1, h - 1, true);
  // (2, 1) marks the cells (1, 0), (2, 0), (1, 1), (2, 1); the corner only cell (w-2, h-2).
  ASSERT_EQ(cells.markCells(edges), 5);
  // A cell needs a neighbour to the right and one above, so the last row and column cannot hold
  // one.
  for (int x = 0; x < w; x++) EXPECT_FALSE(cells.get(x, h - 1));
  for (int y = 0; y < h; y++) EXPECT_FALSE(cells.get(w - 1, y));
  matrix full, packed;
  full.huberWeightsAlong(X, O, 0.5f, 2);
  // The packed form gets the number of marked cells, which must match the mask, and writes one
  // weight for each cell.
  packed.huberWeightsAlongMasked(X, 5, cells, O, 0.5f, 2);
  ASSERT_EQ(packed.mn, 5);
  // The cell layout always looks right and up, so interior cells agree with the full layout.
  const int order[][2] = {{1, 0}, {2, 0}, {1, 1}, {2, 1}, {w - 2, h - 2}};
  for (int k = 0; k < 5; k++) EXPECT_FLOAT_EQ(packed.x[k], full.z[order[k][1]][order[k][0]]) << k;
  bitmask empty, none;
  // A mask without size marks no cells and leaves the result without storage.
  EXPECT_EQ(none.markCells(empty), 0);
  EXPECT_EQ(none.words, 0);
}

TEST(PladPatchBasis, OrthonormalRowsStrongestFirst) {
  // Patches of a constant plane are all the constant vector: the strongest eigenvector is
  // 1/4 in every place (up to sign).
  matrix flat(8, 8);
  flat.fill(3);
  dmatrix B0;
  flat.patchBasis(4, B0);
  ASSERT_EQ(B0.m, 16);
  ASSERT_EQ(B0.n, 16);
  // A unit vector of 16 equal entries has entries of 1/4, as 16 * 1/16 = 1. Its sign is free, so
  // magnitudes are compared.
  for (int j = 0; j < 16; j++) EXPECT_NEAR(std::fabs(B0.z[0][j]), 0.25, 1e-9);
  noise(10, 9, 11).patchBasis(4, B0);
  for (int i = 0; i < 16; i++)
    for (int k = 0; k < 16; k++) {
      double s = 0;
      for (int j = 0; j < 16; j++) s += B0.z[i][j] * B0.z[k][j];
      // The product of two rows must be 1 for a row with itself and 0 otherwise.
      ASSERT_NEAR(s, i == k ? 1 : 0, 1e-9) << i << "," << k;
    }
  // A plane 3 wide holds no 4 x 4 patch.
  matrix B, W, out;
  B.fromBasisRows(B0);
  matrix narrow = noise(3, 9, 12);
  W.cauchyWeightsPatch(narrow, B, 1, 1, 0, 1);
  out.patchCoefficientsWeighted(narrow, B, W, 0, 1);
  // A plane too small for a patch gives empty weights and coefficients, not an error.
  EXPECT_EQ(W.mn, 0);
  EXPECT_EQ(out.mn, 0);
  // Every patch of stride 1 on 6 x 5: 3 x 2 origins, 15 coefficients each.
  W.cauchyWeightsPatch(noise(6, 5, 13), B, 1, 1, 0, 1);
  EXPECT_EQ(W.mn, 3 * 2 * 15);
}

TEST(PladZeroInterleave, SpreadsToEvenPositions) {
  matrix one(1, 1);
  one.x[0] = 7;
  matrix out;
  out.zeroInterleave(one);
  ASSERT_EQ(out.m, 2);
  ASSERT_EQ(out.n, 2);
  EXPECT_EQ(values(out), (std::vector<float>{7, 0, 0, 0}));
  matrix src = noise(3, 2, 14);
  // The same output is used again, so it must grow from 2 x 2 to 6 x 4 and clear the places
  // between the samples.
  out.zeroInterleave(src);
  ASSERT_EQ(out.m, 6);
  ASSERT_EQ(out.n, 4);
  // Source sample (2, 1) lands at (4, 2), which leaves the last row and column all zero.
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++)
      EXPECT_EQ(out.z[y][x], (x % 2 == 0 && y % 2 == 0) ? src.z[y / 2][x / 2] : 0.0f) << x << "," << y;
}

TEST(PladDirectionalOperators, SimdFormsGiveThePlainValues) {
  // Widths that leave a tail after the four-column steps.
  for (int w : {2, 5, 13}) {
    const int h = 6;
    const matrix X = noise(w, h, 60), G0 = noise(w, h, 61), V = noise(w, h, 62), W = noise(w, h, 63);
    const matrix full = noise(w, h, 64), cells = noise(w - 1, h - 1, 65);
    orientationField O;
    O.fromStructureTensor(noise(w, h, 66), 0.5f);
    // Runs the operators with the global switch set as asked and puts the earlier setting back, so
    // later tests are not affected.
    auto run = [&](bool simd) {
      const bool previous = useSimd;
      useSimd = simd;
      std::vector<std::vector<float>> out;
      // Each adjoint adds into its own copy of G0, so a difference in one does not spread to the
      // others.
      matrix a, b, c, g1(G0), g2(G0), g3(G0);
      a.alongDiffsWeighted(X, O, V);
      out.push_back(values(a));
      X.alongAcrossDiffsWeighted(a, V, b, W, O);
      out.push_back(values(a));
      out.push_back(values(b));
      c.alongDiffsInterior(X, O);
      out.push_back(values(c));
      g1.addAlongDiffsAdjoint(full, O, V);
      g2.addAlongAcrossDiffsAdjoint(full, V, W, W, O);
      g3.addAlongDiffsInteriorAdjoint(cells, O);
      for (const matrix* g : {&g1, &g2, &g3}) out.push_back(values(*g));
      useSimd = previous;
      return out;
    };
    // Floats are compared without tolerance, so a SIMD path that rounds differently, for instance
    // by adding in another order, fails.
    EXPECT_EQ(run(false), run(true)) << w;
  }
}

TEST(PladOrientation, DominantDirectionIsHalfTheTensorAngle) {
  // Each row is J11, J12, J22. The two rows with J12 = -0 and +0 sit on either side of the jump in
  // the angle: -90 and +90 degrees, so si is -1 and 1. The last row lies just above the 1e-8
  // threshold and must still get a direction.
  const float cases[][3] = {{1, 0, 0},  {0, 0, 1}, {0, 1, 0},     {0, -1, 0},   {2, 0.5f, 1},
                            {1, -3, 4}, {5, 2, 5}, {0, -0.0f, 3}, {0, 0.0f, 3}, {3e-8f, 2e-8f, 0}};
  for (const auto& c : cases) {
    // Halving atan2 keeps phi within -90 to 90 degrees, which fixes the sign of the pair: co is
    // not negative. For (1, -3, 4) the angle is atan2(-6, -3) / 2 = -58.3 degrees, giving co =
    // 0.526 and si = -0.851.
    const double phi = std::atan2(2.0 * c[1], static_cast<double>(c[0]) - c[2]) / 2;
    const orientationPair o = DominantOrientation(c[0], c[1], c[2]);
    EXPECT_NEAR(o.co, std::cos(phi), 1e-6) << c[0] << " " << c[1] << " " << c[2];
    EXPECT_NEAR(o.si, std::sin(phi), 1e-6) << c[0] << " " << c[1] << " " << c[2];
  }
}
