// Pseudo-LAD refinement: each solver reaches the minimiser of its objective, progress and
// Ctrl+Break, the driver's passes per mode, the cheap trick and the data fit of a refinement.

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
#include "tests/support/test_hooks.h"

using namespace pladtest;

namespace {

matrix::PlaneOperator Down() { return PseudoLadDownFilter(0); }
matrix::PlaneOperator Up() { return PseudoLadUpFilter(0); }

// A small problem: y (3 x 2), X of three times its size, weights of every shape, an orientation
// field, a cell mask with its packed weights, and a patch basis. (With an odd factor no checkerboard
// escapes both the box reduction and the diagonal differences, so the minimiser is unique.)
struct Problem {
  int f = 3;
  matrix y = noise(3, 2, 31, 0, 10);
  matrix W = noise(8, 5, 32, 0.2f, 1.5f), V = noise(9, 6, 33, 0.2f, 1.5f), U = noise(9, 6, 34, 0.2f, 1.5f);
  matrix Sx = noise(8, 6, 35, 0.2f, 1.5f), Sy = noise(9, 5, 36, 0.2f, 1.5f);
  orientationField O, scaled;
  bitmask cells;
  matrix packed, B, Wp;
  Problem() {
    O.fromStructureTensor(noise(9, 6, 37), 0.7f);
    scaled = O;
    scaled.scaleBy(V);
    bitmask edges(9, 6);
    edges.clearAll();
    edges.set(3, 2, true);
    edges.set(6, 4, true);
    packed = noise(cells.markCells(edges), 1, 38, 0.2f, 1.5f);
    dmatrix B0;
    noise(10, 10, 39).patchBasis(4, B0);
    B.fromBasisRows(B0);
    Wp = noise(6 * 3 * 15, 1, 40, 0.2f, 1.5f);
  }
};

struct Solver {
  std::string name;
  std::function<void(matrix& X, int N)> run;
  // The weighted differences of a plane, every part of every term.
  std::function<std::vector<matrix>(matrix& P)> terms;
};

std::vector<Solver> solvers(const Problem& p) {
  auto A = Down(), At = Up();
  return {
      {"diagonal", [&p, A, At](matrix& X, int N) { X.pseudoLadSolveDiagonal(p.f, A, At, p.y, p.W, N); },
       [&p](matrix& P) {
         matrix a, b;
         P.diagonalDiffsWeighted(a, b, p.W);
         return std::vector{a, b};
       }},
      {"diagonalAlong",
       [&p, A, At](matrix& X, int N) { X.pseudoLadSolveDiagonalAlong(p.f, A, At, p.O, p.y, p.W, p.V, N); },
       [&p](matrix& P) {
         matrix a, b, c;
         P.diagonalDiffsWeighted(a, b, p.W);
         c.alongDiffsWeighted(P, p.O, p.V);
         return std::vector{a, b, c};
       }},
      {"alongAcross",
       [&p, A, At](matrix& X, int N) { X.pseudoLadSolveAlongAcross(p.f, A, At, p.O, p.y, p.V, p.U, N); },
       [&p](matrix& P) {
         matrix a, b;
         P.alongAcrossDiffsWeighted(a, p.V, b, p.U, p.O);
         return std::vector{a, b};
       }},
      {"axes", [&p, A, At](matrix& X, int N) { X.pseudoLadSolveAxes(p.f, A, At, p.y, p.Sx, p.Sy, N); },
       [&p](matrix& P) {
         matrix a, b;
         P.gradientWeighted(a, b, p.Sx, p.Sy);
         return std::vector{a, b};
       }},
      {"axesAlong",
       [&p, A, At](matrix& X, int N) { X.pseudoLadSolveAxesAlong(p.f, A, At, p.scaled, p.y, p.Sx, p.Sy, N); },
       [&p](matrix& P) {
         matrix a, b, c;
         P.gradientWeighted(a, b, p.Sx, p.Sy);
         c.alongDiffsInterior(P, p.scaled);
         return std::vector{a, b, c};
       }},
      {"diagonalMaskedAlong",
       [&p, A, At](matrix& X, int N) {
         X.pseudoLadSolveDiagonalMaskedAlong(A, At, p.cells, p.O, p.y, p.W, p.packed, N);
       },
       [&p](matrix& P) {
         matrix a, b, c;
         P.diagonalDiffsWeighted(a, b, p.W);
         c.alongDiffsMasked(p.cells, P, p.O, p.packed);
         return std::vector{a, b, c};
       }},
      {"patchAlong",
       [&p, A, At](matrix& X, int N) {
         X.pseudoLadSolvePatchAlong(A, At, p.O, p.y, p.B, p.Wp, p.V, 0, 1, N);
       },
       [&p](matrix& P) {
         matrix a, c;
         a.patchCoefficientsWeighted(P, p.B, p.Wp, 0, 1);
         c.alongDiffsWeighted(P, p.O, p.V);
         return std::vector{a, c};
       }},
  };
}

double objective(const Problem& p, const Solver& s, matrix& X) {
  matrix r(p.y.m, p.y.n);
  Down()(r, X);
  r.subtract(p.y);
  double e = r.sumSquares();
  for (const matrix& t : s.terms(X)) e += t.sumSquares();
  return e;
}

// The minimiser by the normal equations, built column by column from unit planes.
matrix directSolution(const Problem& p, const Solver& s, int w, int h) {
  const int k = w * h;
  std::vector<std::vector<double>> columns;
  for (int j = 0; j < k; j++) {
    matrix e(w, h);
    e.zero();
    e.x[j] = 1;
    std::vector<double> c;
    matrix a(p.y.m, p.y.n);
    Down()(a, e);
    c.insert(c.end(), a.x, a.x + a.mn);
    for (const matrix& t : s.terms(e)) c.insert(c.end(), t.x, t.x + t.mn);
    columns.push_back(c);
  }
  // [N | b] with N = M'M and b = M' (y, 0).
  std::vector<std::vector<double>> aug(k, std::vector<double>(k + 1));
  for (int i = 0; i < k; i++) {
    for (int j = 0; j < k; j++)
      for (std::size_t r = 0; r < columns[i].size(); r++) aug[i][j] += columns[i][r] * columns[j][r];
    for (int r = 0; r < p.y.mn; r++) aug[i][k] += columns[i][r] * p.y.x[r];
  }
  for (int c = 0; c < k; c++) {
    int best = c;
    for (int r = c + 1; r < k; r++)
      if (std::fabs(aug[r][c]) > std::fabs(aug[best][c])) best = r;
    std::swap(aug[c], aug[best]);
    for (int r = 0; r < k; r++) {
      if (r == c) continue;
      const double q = aug[r][c] / aug[c][c];
      for (int j = c; j <= k; j++) aug[r][j] -= q * aug[c][j];
    }
  }
  matrix x(w, h);
  for (int i = 0; i < k; i++) x.x[i] = static_cast<float>(aug[i][k] / aug[i][i]);
  return x;
}

}  // namespace

TEST(PladSolvers, ReachTheMinimiserOfTheirObjective) {
  Problem p;
  const bool previous = useSimd;
  for (const bool simd : {false, true}) {
    useSimd = simd && ProcessorHasSse2();
    for (const Solver& s : solvers(p)) {
      matrix start = noise(9, 6, 41, 0, 10);
      const double e0 = objective(p, s, start);
      matrix X(start);
      s.run(X, 3);
      const double e3 = objective(p, s, X);
      EXPECT_LT(e3, e0) << s.name;
      s.run(X, 150);
      matrix best = directSolution(p, s, 9, 6);
      EXPECT_LT(maxAbsDifference(X, best), 2e-3) << s.name << " simd " << simd;
      EXPECT_NEAR(objective(p, s, X), objective(p, s, best), 1e-5 * e0) << s.name << " simd " << simd;
    }
  }
  useSimd = previous;
}

TEST(PladSolvers, EmptyPlaneProgressEarlyStopAndCancel) {
  viqtest::TestHooks hooks;
  Problem p;
  // An empty X starts from zeros at f times y's size.
  matrix X;
  X.pseudoLadSolveDiagonal(3, Down(), Up(), p.y, p.W, 7);
  EXPECT_EQ(X.m, 9);
  EXPECT_EQ(X.n, 6);
  EXPECT_EQ(hooks.cancelTests(), 7);
  // Already the minimiser (the data fitted, no differences): one step, which finds no curvature.
  matrix flat(9, 6), y(3, 2), zeros(8, 5);
  flat.fill(5);
  y.fill(5);
  zeros.zero();
  const int before = hooks.cancelTests();
  flat.pseudoLadSolveDiagonal(3, Down(), Up(), y, zeros, 9);
  EXPECT_EQ(hooks.cancelTests() - before, 1);
  for (float v : values(flat)) EXPECT_EQ(v, 5);
  // Ctrl+Break at the third step: the cancel value, X left after two steps.
  matrix start = noise(9, 6, 42), Y(start), two(start);
  two.pseudoLadSolveDiagonal(3, Down(), Up(), p.y, p.W, 2);
  hooks.breakAtTest(hooks.cancelTests() + 3);
  EXPECT_THROW(Y.pseudoLadSolveDiagonal(3, Down(), Up(), p.y, p.W, 10), bool);
  EXPECT_EQ(values(Y), values(two));
}

TEST(PladIterate, PassesAndStepsOfEveryMode) {
  viqtest::TestHooks hooks;
  matrix y = noise(8, 6, 43, 0, 100);
  matrix start = noise(16, 12, 44, 0, 100);
  bitmask none;
  auto run = [&](matrix& X, int mode, int K, int N, float c, float lambdaS = 0.5f) {
    X.pseudoLadIterate(none, y, 2, lambdaS, 0.3f, 1, 1, 0.05f, 0.05f, 1, 1, 0.8f, 0.8f, 0.7f, c, N, K, mode,
                       Down(), Up());
  };
  // K = 0: nothing at all, whatever the mode and the cheap trick.
  for (int mode : {-1, 0, 1, 2, 3, 4, 5, 6, 7}) {
    matrix X(start);
    run(X, mode, 0, 17, 2.2f);
    EXPECT_EQ(values(X), values(start)) << mode;
  }
  struct Case {
    int mode, K, N;
    float c;
    int steps;
  };
  const Case cases[] = {
      {1, 2, 3, 2.2f, 12},
      {1, 2, 3, 0, 6},
      {-1, 2, 3, 2.2f, 6},
      {2, 2, 3, 2.2f, 12},
      {3, 2, 3, 2.2f, 12},
      {5, 2, 3, 2.2f, 12},
      {6, 2, 3, 2.2f, 12},
      {7, 2, 3, 2.2f, 12},
      {7, 2, 3, 0, 12},
      {0, 2, 3, 2.2f, 0},
      {4, 6, 17, 2.2f, 6 * 17 + 6 * 17 + 12 * 8},
      {4, 2, 3, 0, 6 + 4 * 1},
  };
  for (const Case& c : cases) {
    matrix X(start);
    const int before = hooks.cancelTests();
    run(X, c.mode, c.K, c.N, c.c);
    EXPECT_EQ(hooks.cancelTests() - before, c.steps) << "mode " << c.mode << " K " << c.K << " c " << c.c;
  }
  // Mode 0 with the cheap trick is the cheap trick alone.
  matrix X(start), trick(start);
  run(X, 0, 3, 5, 2.2f);
  trick.cheapTrick(2.2f, y, nullptr);
  EXPECT_EQ(values(X), values(trick));
  // Without an along-edge multiplier modes 1 and 5 solve without the directional term.
  for (int mode : {1, 5}) {
    matrix a(start), b(start);
    run(a, mode, 1, 4, 0, 0.0f);
    run(b, mode, 1, 4, 0, -1.0f);
    EXPECT_EQ(values(a), values(b)) << mode;
  }
}

TEST(PladCheapTrick, MovesBlocksAwayFromTheirSource) {
  matrix y(2, 1);
  y.x[0] = 10;
  y.x[1] = 20;
  matrix X(4, 2);
  const float start[] = {10, 11, 20, 19, 10, 9.5f, 20, 20};
  std::copy(start, start + 8, X.x);
  matrix plain(X);
  plain.cheapTrick(2.2f, y, nullptr);
  const float moved[] = {10, 13.2f, 20, 16.8f, 10, 8.4f, 20, 20};
  for (int i = 0; i < 8; i++) EXPECT_NEAR(plain.x[i], moved[i], 1e-5) << i;
  // A mask of X's size limits the change; one of another size (or an empty one) is ignored.
  bitmask mask(4, 2), other(3, 2), empty;
  mask.clearAll();
  mask.set(1, 0, true);
  other.clearAll();
  matrix limited(X), ignored(X), unmasked(X), zero(X);
  limited.cheapTrick(2.2f, y, &mask);
  ignored.cheapTrick(2.2f, y, &other);
  unmasked.cheapTrick(2.2f, y, &empty);
  zero.cheapTrick(0, y, nullptr);
  for (int i = 0; i < 8; i++) EXPECT_NEAR(limited.x[i], i == 1 ? moved[i] : start[i], 1e-5) << i;
  EXPECT_EQ(values(ignored), values(plain));
  EXPECT_EQ(values(unmasked), values(plain));
  EXPECT_EQ(values(zero), values(X));
}

TEST(PladIterate, RefinementFitsTheReduction) {
  // An enlarged picture, refined in each mode, reduces by the box much closer to its source.
  const matrix y = smooth(24, 18);
  matrix initial;
  initial.enlargeVia2x(y, 2, 5);
  auto misfit = [&](const matrix& X) {
    matrix r(y.m, y.n);
    Down()(r, X);
    r.subtract(y);
    return std::sqrt(r.sumSquares() / r.mn);
  };
  const double before = misfit(initial);
  bitmask edges;
  edges.markEdges(initial, 25);
  for (int mode : {-1, 1, 2, 3, 4, 5, 6, 7}) {
    matrix X(initial);
    X.pseudoLadIterate(edges, y, 2, 0.06f, 0.035f, 1, 1, 0.05f, 0.05f, 1, 1, 0.8f, 0.8f, 0.7f, 2.2f, 17, 6,
                       mode, Down(), Up());
    EXPECT_LT(misfit(X), 0.1 * before) << mode;
  }
}
