// Seam carving: energy formulas and their updates, seam search against a brute-force search,
// the index and label tables, gradient-domain blending, and carving whole layers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "image/colorspace.h"
#include "image/layer.h"
#include "numeric/containers.h"
#include "numeric/programfiles.h"
#include "tests/resize/ifs_fixtures.h"
#include "tests/support/test_hooks.h"

namespace {

int mirror(int i, int n) {
  if (n == 1) return 0;
  while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
  return i;
}

// The energy formulas written out for one pixel of a plain layer.
double referenceEnergy(const layer& l, int r, int c, int formula) {
  const int W = l.width, H = l.height;
  auto v = [&](int p, int rr, int cc) { return static_cast<double>(l.planes[p].z[mirror(rr, H)][mirror(cc, W)]); };
  auto f0 = [&](int p) { return std::fabs(v(p, r + 1, c) - v(p, r - 1, c)) + std::fabs(v(p, r, c + 1) - v(p, r, c - 1)); };
  auto S = [&](int p) {
    double s = 0;
    for (int dr = -1; dr <= 1; dr++)
      for (int dc = -1; dc <= 1; dc++) {
        if (!dr && !dc) continue;
        double d = v(p, r, c) - v(p, r + dr, c + dc);
        s += (dr && dc ? 0.5 : 1.0) * d * d;
      }
    return s;
  };
  switch (formula) {
    case 0: return f0(0);
    case 1: return (f0(0) + f0(1) + f0(2)) / 3;
    case 2: return std::sqrt(S(0));
    case 3: return std::sqrt((S(0) + S(1) + S(2)) / 3);
    case 4: return S(0);
    default: return (S(0) + S(1) + S(2)) / 3;
  }
}

layer texturedLayer(int w, int h) {
  layer l(w, h, kSpaceRgb | 7);
  for (int k = 0; k < 3; k++) l.planes[k] = viqtest::TexturedPlane(w, h, 7 + k);
  l.syncViews();
  return l;
}

TEST(SeamEnergy, EveryFormulaMirrorsAtTheEdges) {
  for (auto [w, h] : {std::pair{6, 5}, std::pair{4, 1}, std::pair{1, 3}}) {
    const layer l = texturedLayer(w, h);
    for (int formula = 0; formula < 6; formula++) {
      matrix E;
      l.seamEnergy(E, formula);
      ASSERT_EQ(E.m, w);
      ASSERT_EQ(E.n, h);
      for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
          const double expected = referenceEnergy(l, r, c, formula);
          ASSERT_NEAR(E.z[r][c], expected, 1e-5 * (1 + expected)) << w << "x" << h << " formula " << formula;
        }
    }
    matrix none;
    l.seamEnergy(none, 6);
    EXPECT_EQ(none.sumSquares(), 0);
  }
}

// The least cost over every connected seam, found by trying them all.
double bruteForceSeam(const matrix& E, const intvectorarray& T, int W, int H, bool vertical) {
  const int length = vertical ? H : W, across = vertical ? W : H;
  auto at = [&](int along, int pos) { return vertical ? E.x[T[along][pos]] : E.x[T[pos][along]]; };
  std::function<double(int, int)> walk = [&](int along, int pos) -> double {
    double here = at(along, pos);
    if (along + 1 == length) return here;
    double best = 1e300;
    for (int d = -1; d <= 1; d++)
      if (pos + d >= 0 && pos + d < across) best = std::min(best, walk(along + 1, pos + d));
    return here + best;
  };
  double best = 1e300;
  for (int pos = 0; pos < across; pos++) best = std::min(best, walk(0, pos));
  return best;
}

double seamCost(const matrix& E, const intvectorarray& T, const intvector& seam, bool vertical) {
  double s = 0;
  for (int k = 0; k < seam.count; k++) {
    if (k > 0) EXPECT_LE(std::abs(seam[k] - seam[k - 1]), 1) << "the seam is connected";
    s += vertical ? E.x[T[k][seam[k]]] : E.x[T[seam[k]][k]];
  }
  return s;
}

TEST(SeamSearch, FindsTheCheapestSeamThroughTheIndexTable) {
  for (unsigned seed = 1; seed <= 6; seed++) {
    const int W0 = 6, H0 = 5;
    const matrix E = viqtest::TexturedPlane(W0, H0, seed);
    intvectorarray T;
    T.makeIdentity(W0, H0);
    int W = W0, H = H0;
    intvector seam;
    // Twice each way: the second search sees the table with a seam removed.
    for (int pass = 0; pass < 2; pass++) {
      E.findVerticalSeam(seam, T, W, H);
      ASSERT_EQ(seam.count, H);
      EXPECT_NEAR(seamCost(E, T, seam, true), bruteForceSeam(E, T, W, H, true), 1e-6) << seed;
      T.removeVerticalSeam(seam, W, H);
      E.findHorizontalSeam(seam, T, W, H);
      ASSERT_EQ(seam.count, W);
      EXPECT_NEAR(seamCost(E, T, seam, false), bruteForceSeam(E, T, W, H, false), 1e-6) << seed;
      T.removeHorizontalSeam(seam, W, H);
    }
  }
  // Constant energy: the leftmost straight vertical seam and the first straight horizontal one;
  // a single row: the column of least energy.
  matrix flat(5, 4);
  flat.fill(3);
  intvectorarray T;
  T.makeIdentity(5, 4);
  intvector seam;
  flat.findVerticalSeam(seam, T, 5, 4);
  EXPECT_EQ(std::vector<int>(seam.data, seam.data + seam.count), std::vector<int>(4, 0));
  flat.findHorizontalSeam(seam, T, 5, 4);
  EXPECT_EQ(std::vector<int>(seam.data, seam.data + seam.count), std::vector<int>(5, 0));
  matrix row(5, 1);
  for (int c = 0; c < 5; c++) row.x[c] = static_cast<float>((c - 3) * (c - 3));
  T.makeIdentity(5, 1);
  row.findVerticalSeam(seam, T, 5, 1);
  ASSERT_EQ(seam.count, 1);
  EXPECT_EQ(seam[0], 3);
}

TEST(SeamEnergy, UpdatesMatchTheEnergyOfTheCarvedImage) {
  const int W0 = 9, H0 = 7;
  const layer l = texturedLayer(W0, H0);
  for (int formula = 0; formula < 6; formula++)
    for (bool vertical : {true, false}) {
      matrix E;
      l.seamEnergy(E, formula);
      const matrix before = E;
      intvectorarray T;
      T.makeIdentity(W0, H0);
      int W = W0, H = H0;
      // One pixel of the region keeps its energy whatever happens around it.
      bitmask region(W0, H0);
      region.clearAll();
      intvector seam;
      if (vertical) {
        E.findVerticalSeam(seam, T, W, H);
        region.setAt(T[3][std::max(seam[3] - 1, 0)], true);
        T.removeVerticalSeam(seam, W, H);
        l.updateSeamEnergyColumns(E, T, seam, region, W, H, formula);
      } else {
        E.findHorizontalSeam(seam, T, W, H);
        region.setAt(T[std::max(seam[3] - 1, 0)][3], true);
        T.removeHorizontalSeam(seam, W, H);
        l.updateSeamEnergyRows(E, T, seam, region, W, H, formula);
      }
      layer carved(W, H, kSpaceRgb | 7);
      for (int k = 0; k < 3; k++) carved.planes[k].gatherByIndex(l.planes[k], T, W, H);
      matrix expected;
      carved.seamEnergy(expected, formula);
      int updated = 0;
      for (int a = 0; a < (vertical ? H : W); a++) {
        const int s = seam[a];
        for (int b = std::max(s - 2, 0); b <= std::min(s + 1, (vertical ? W : H) - 1); b++) {
          const int r = vertical ? a : b, c = vertical ? b : a;
          const int index = T[r][c];
          if (region.get(index % W0, index / W0)) {
            EXPECT_EQ(E.x[index], before.x[index]);
          } else {
            EXPECT_NEAR(E.x[index], expected.z[r][c], 1e-4 * (1 + expected.z[r][c]));
            updated++;
          }
        }
      }
      EXPECT_GE(updated, 2 * (vertical ? H : W) - 1);
    }
}

std::vector<int> row(const intvectorarray& T, int r, int n) { return std::vector<int>(T[r].data, T[r].data + n); }

TEST(SeamTables, RemoveLabelAndInsertSeams) {
  intvectorarray T;
  T.makeIdentity(4, 3);
  int W = 4, H = 3;
  intvector seam;
  seam.resize(3);
  seam[0] = 0, seam[1] = 1, seam[2] = 3;
  T.removeVerticalSeam(seam, W, H);
  EXPECT_EQ(W, 3);
  EXPECT_EQ(row(T, 0, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(row(T, 1, 3), (std::vector<int>{4, 6, 7}));
  EXPECT_EQ(row(T, 2, 3), (std::vector<int>{8, 9, 10}));
  seam.resize(3);
  seam[0] = 2, seam[1] = 1, seam[2] = 0;
  T.removeHorizontalSeam(seam, W, H);
  EXPECT_EQ(H, 2);
  EXPECT_EQ(row(T, 0, 3), (std::vector<int>{1, 2, 7}));
  EXPECT_EQ(row(T, 1, 3), (std::vector<int>{4, 9, 10}));

  // Widening 10 columns to 17: five labelled seams, the first two inserted twice.
  intvectorarray labels;
  labels.allocateSized(2, 10).zero();
  const int columns[2][5] = {{1, 3, 5, 7, 9}, {0, 2, 4, 6, 8}};
  for (int r = 0; r < 2; r++)
    for (int k = 0; k < 5; k++) labels[r][columns[r][k]] = k + 1;
  intvectorarray wide;
  wide.insertVerticalSeams(labels, 7);
  ASSERT_EQ(wide[0].count, 17);
  EXPECT_EQ(row(wide, 0, 17), (std::vector<int>{0, 1, 1, 1, 2, 3, 3, 3, 4, 5, 5, 6, 7, 7, 8, 9, 9}));
  EXPECT_EQ(row(wide, 1, 17), (std::vector<int>{10, 10, 10, 11, 12, 12, 12, 13, 14, 14, 15, 16, 16, 17, 18, 18, 19}));
  // At most half the width: every labelled seam once.
  intvectorarray once;
  once.insertVerticalSeams(labels, 5);
  EXPECT_EQ(row(once, 0, 15), (std::vector<int>{0, 1, 1, 2, 3, 3, 4, 5, 5, 6, 7, 7, 8, 9, 9}));

  // Rows: the labelled pixels of every column repeated downwards.
  intvectorarray columnLabels;
  columnLabels.allocateSized(3, 2).zero();
  columnLabels[1][0] = -1, columnLabels[0][1] = -1;  // seam 1
  columnLabels[2][0] = -2, columnLabels[2][1] = -2;  // seam 2
  intvectorarray tall;
  tall.insertHorizontalSeams(columnLabels, 2);
  ASSERT_EQ(tall.count, 5);
  std::vector<int> column0, column1;
  for (int r = 0; r < 5; r++) column0.push_back(tall[r][0]), column1.push_back(tall[r][1]);
  EXPECT_EQ(column0, (std::vector<int>{0, 2, 2, 4, 4}));
  EXPECT_EQ(column1, (std::vector<int>{1, 1, 3, 5, 5}));

  // Labels go to the uncarved pixels the seam passes through.
  intvectorarray carved, marks;
  carved.makeIdentity(3, 2);
  marks.allocateSized(2, 3).zero();
  W = 3, H = 2;
  seam.resize(2);
  seam[0] = 0, seam[1] = 0;
  carved.removeVerticalSeam(seam, W, H);
  seam[0] = 1, seam[1] = 0;
  marks.labelVerticalSeam(carved, seam, 2, 4);
  EXPECT_EQ(row(marks, 0, 3), (std::vector<int>{0, 0, 4}));
  EXPECT_EQ(row(marks, 1, 3), (std::vector<int>{0, 4, 0}));
}

TEST(SeamBlend, DifferencesMirrorAndTheSolverMatchesItsTargets) {
  // Neighbour differences at the edges read the mirrored neighbour.
  matrix x(3, 2);
  for (int i = 0; i < 6; i++) x.x[i] = static_cast<float>(i * i);
  matrix D[4];
  x.neighbourDifferences(D[0], D[1], D[2], D[3], false);
  EXPECT_EQ(D[0].z[0][2], x.z[0][1] - x.z[0][2]);  // right of the last column: column 1
  EXPECT_EQ(D[1].z[1][0], x.z[0][0] - x.z[1][0]);  // next row of the last row: row 0
  EXPECT_EQ(D[2].z[1][1], x.z[1][0] - x.z[1][1]);
  EXPECT_EQ(D[3].z[0][2], x.z[1][2] - x.z[0][2]);
  x.neighbourDifferences(D[0], D[1], D[2], D[3], true);
  EXPECT_EQ(D[0].z[0][0], x.z[1][1] - x.z[0][0]);
  EXPECT_EQ(D[1].z[0][0], x.z[1][1] - x.z[0][0]);  // row -1 reads row 1
  EXPECT_EQ(D[2].z[1][2], x.z[0][1] - x.z[1][2]);
  EXPECT_EQ(D[3].z[1][0], x.z[0][1] - x.z[1][0]);

  const matrix goal = viqtest::SmoothPlane(12, 9, 1);
  bitmask none;
  for (bool diagonal : {false, true}) {
    matrix T[4];
    goal.neighbourDifferences(T[0], T[1], T[2], T[3], diagonal);
    // A plane that already has its target differences stays exactly as it is.
    matrix same = goal;
    same.blendToDifferences(20, T[0], T[1], T[2], T[3], diagonal, none, 0);
    for (int i = 0; i < goal.mn; i++) ASSERT_EQ(same.x[i], goal.x[i]);
    // From a flat start the solver reaches the goal up to a constant: one for the whole plane,
    // or with diagonal differences one for each of the two diagonal lattices (even and odd
    // column + row), which those differences never connect.
    matrix start(12, 9);
    start.fill(50);
    start.blendToDifferences(400, T[0], T[1], T[2], T[3], diagonal, none, 0);
    double shift[2] = {start.z[0][0] - goal.z[0][0], start.z[0][1] - goal.z[0][1]};
    for (int r = 0; r < 9; r++)
      for (int c = 0; c < 12; c++) {
        const int lattice = diagonal ? (r + c) % 2 : 0;
        ASSERT_NEAR(start.z[r][c] - goal.z[r][c], shift[lattice], 0.05) << diagonal << " " << r << " " << c;
      }
  }
  // A pinned pixel with a large weight stays near its value at entry.
  matrix T[4];
  goal.neighbourDifferences(T[0], T[1], T[2], T[3], false);
  matrix pinned(12, 9);
  pinned.fill(50);
  bitmask pin(12, 9);
  pin.clearAll();
  pin.set(6, 4, true);
  pinned.blendToDifferences(400, T[0], T[1], T[2], T[3], false, pin, 100);
  EXPECT_NEAR(pinned.z[4][6], 50, 0.5);
  EXPECT_NEAR(pinned.z[0][0] - goal.z[0][0], 50 - goal.z[4][6], 0.6);
}

// A layer whose plane 0 numbers the pixels, so that the carved result tells which pixels it
// kept; planes 1 and 2 are a texture.
layer numberedLayer(int w, int h) {
  layer l = texturedLayer(w, h);
  for (int i = 0; i < l.count; i++) l.planes[0].x[i] = static_cast<float>(i);
  return l;
}

std::multiset<int> pixelNumbers(const layer& l) {
  std::multiset<int> s;
  for (int i = 0; i < l.count; i++) s.insert(static_cast<int>(std::lround(l.planes[0].x[i])));
  return s;
}

TEST(SeamCarve, ReachesTheTargetSizeInEveryDirection) {
  viqtest::TempProgramFolder folder;
  struct Case {
    int a, b;
  } cases[] = {{9, 8}, {12, 10}, {17, 10}, {12, 14}, {15, 7}, {8, 13}, {20, 16}, {7, 5}};
  for (const Case& k : cases)
    for (int blending : {0, 5}) {
      layer l = numberedLayer(12, 10);
      l.seamCarve(k.a, k.b, 1e16f, -1000, 1, true, blending, false, 0, "");
      ASSERT_EQ(l.width, k.a);
      ASSERT_EQ(l.height, k.b);
      EXPECT_EQ(l.flags, kSpaceRgb | 7);
      if (blending) continue;
      // Without blending every pixel is a pixel of the original; shrinking keeps each at most
      // once, and every row of a narrower image keeps its pixels in their order.
      std::multiset<int> kept = pixelNumbers(l);
      for (int n : kept) ASSERT_TRUE(n >= 0 && n < 120);
      if (k.a <= 12 && k.b <= 10) EXPECT_EQ(std::set<int>(kept.begin(), kept.end()).size(), kept.size());
      if (k.a == 12 && k.b == 10) EXPECT_EQ(kept.size(), 120u);
      if (k.b == 10)
        for (int r = 0; r < k.b; r++)
          for (int c = 1; c < k.a; c++) {
            ASSERT_LE(l.planes[0].z[r][c - 1], l.planes[0].z[r][c]);
            ASSERT_EQ(static_cast<int>(l.planes[0].z[r][c]) / 12, r);
          }
    }
  for (int a : {4, 25}) {
    viqtest::TestHooks hooks;
    layer l = numberedLayer(12, 10);
    l.seamCarve(a, 10, 1e16f, -1000, 1, true, 0, false, 0, "");
    EXPECT_EQ(l.width, 12);
    ASSERT_EQ(hooks.messages.size(), 1u);
    EXPECT_EQ(hooks.messages[0], "Width and height must be between half and twice that of original.");
  }
  // Two pixels wide: the lower limit 2 / 2 - 1 would allow a width of 0.
  viqtest::TestHooks hooks;
  layer narrow = numberedLayer(2, 6);
  narrow.seamCarve(0, 6, 1e16f, -1000, 1, true, 0, false, 0, "");
  EXPECT_EQ(narrow.width, 2);
  EXPECT_EQ(hooks.messages.size(), 1u);
}

TEST(SeamCarve, SeamsKeepOutOfAvoidanceRegionsAndThroughRemovalRegions) {
  viqtest::TempProgramFolder folder;
  const std::string parked = NewParkedImageName();
  for (int type : {0, 1, 3, 8}) {
    layer clean = numberedLayer(14, 10);
    ASSERT_FALSE(clean.writeFdib(parked, true));
    layer marked = clean;
    // Columns 2 and 3 are to be removed, columns 8 to 10 to be kept.
    bitmask removal(14, 10), avoidance(14, 10);
    removal.clearAll();
    avoidance.clearAll();
    for (int r = 0; r < 10; r++) {
      removal.set(2, r, true), removal.set(3, r, true);
      for (int c = 8; c <= 10; c++) avoidance.set(c, r, true);
    }
    marked.markRemoveRegion(&removal, false);
    marked.markAvoidRegion(&avoidance, false);
    marked.seamCarve(9, 10, 1e16f, -10000, type, true, 0, false, 0, parked);
    EXPECT_FALSE(std::filesystem::exists(folder.file(parked)));
    ASSERT_EQ(marked.width, 9);
    std::multiset<int> kept = pixelNumbers(marked);
    for (int r = 0; r < 10; r++) {
      EXPECT_EQ(kept.count(r * 14 + 2), 0u) << "type " << type;
      EXPECT_EQ(kept.count(r * 14 + 3), 0u) << "type " << type;
      for (int c = 8; c <= 10; c++) EXPECT_EQ(kept.count(r * 14 + c), 1u) << "type " << type;
    }
    // The clean values came back from the file: no mark is left.
    for (int k = 0; k < 3; k++) EXPECT_GT(marked.planes[k].minimum(), -1e15);
  }
}

// A two-stage carving with blending keeps each plane's difference planes in files between the
// stages. When one cannot be read back after stage one has carved the planes in the energy's
// colour space, the failure ("PROBLEM OPENING FILE!") passes on with the layer as the carving
// found it: planes, size, colour space, selection and marks; the parked image stays for the next
// try and no scratch file is left. Here g0.0.mat is a link to /dev/null: what is written to it is
// gone, and the read after stage one finds no header. The next try, without the link, carves the
// clean image.
TEST(SeamCarve, AFailedDifferenceReadLeavesTheLayerAsItWas) {
  viqtest::TempProgramFolder folder;
  const std::string parked = NewParkedImageName();
  namespace fs = std::filesystem;
  // Wider and lower, narrower and higher, both larger.
  for (auto [a, b] : {std::pair{15, 7}, std::pair{8, 13}, std::pair{17, 14}}) {
    SCOPED_TRACE(::testing::Message() << a << " x " << b);
    const layer clean = numberedLayer(12, 10);
    ASSERT_FALSE(clean.writeFdib(parked, true));
    layer marked = clean;
    bitmask removal(12, 10);
    removal.clearAll();
    for (int r = 0; r < 10; r++) removal.set(2, r, true);
    marked.markRemoveRegion(&removal, false);
    marked.clearMask();
    for (int r = 3; r < 6; r++)
      for (int c = 4; c < 9; c++) marked.mask.set(c, r, true);
    layer before = marked;
    before.mask = marked.mask;
    fs::create_symlink("/dev/null", folder.file("g0.0.mat"));

    const char* thrown = nullptr;
    try {
      marked.seamCarve(a, b, 1e16f, -10000, 0, true, 5, false, 0, parked);
    } catch (const char* text) {
      thrown = text;
    }
    EXPECT_STREQ(thrown, "PROBLEM OPENING FILE!");
    ASSERT_EQ(marked.width, 12);
    ASSERT_EQ(marked.height, 10);
    EXPECT_EQ(marked.flags, kSpaceRgb | 7);
    for (int k = 0; k < 3; k++) {
      ASSERT_EQ(marked.planes[k].m, 12) << "plane " << k;
      ASSERT_EQ(marked.planes[k].n, 10) << "plane " << k;
      for (int i = 0; i < marked.count; i++) ASSERT_EQ(marked.planes[k].x[i], before.planes[k].x[i]) << "plane " << k;
    }
    ASSERT_TRUE(marked.hasMask());
    for (int r = 0; r < 10; r++)
      for (int c = 0; c < 12; c++) EXPECT_EQ(marked.mask.get(c, r), before.mask.get(c, r)) << c << ", " << r;
    EXPECT_TRUE(fs::exists(folder.file(parked)));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path().filename() != parked) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});

    marked.seamCarve(a, b, 1e16f, -10000, 0, true, 5, false, 0, parked);
    EXPECT_EQ(marked.width, a);
    EXPECT_EQ(marked.height, b);
    for (int k = 0; k < 3; k++) EXPECT_GT(marked.planes[k].minimum(), -1e15) << "plane " << k;
    EXPECT_FALSE(fs::exists(folder.file(parked)));
  }
}

TEST(SeamCarve, MarksDrawnWithoutASelectionEraseTheirKind) {
  viqtest::TempProgramFolder folder;
  layer l = numberedLayer(8, 6);
  bitmask sel(8, 6);
  sel.clearAll();
  sel.set(3, 2, true);
  l.markAvoidRegion(&sel, false);
  EXPECT_EQ(l.planes[1].z[2][3], -1e16f);
  EXPECT_EQ(l.planes[2].z[2][3], -1e16f);
  EXPECT_EQ(l.planes[0].z[2][3], 2 * 8 + 3);
  l.markRemoveRegion(&sel, false);
  EXPECT_EQ(l.planes[0].z[2][3], -1e16f);
  l.markAvoidRegion(nullptr, false);
  EXPECT_GT(l.planes[1].minimum(), -1e15);
  EXPECT_EQ(l.planes[2].z[5][7], -1e16f);
  // Conditional: the selection is cut to the layer's mask.
  layer m = numberedLayer(8, 6);
  m.clearMask();
  m.mask.set(1, 1, true);
  bitmask both(8, 6);
  both.clearAll();
  both.set(1, 1, true), both.set(2, 1, true);
  m.markRemoveRegion(&both, true);
  EXPECT_EQ(m.planes[0].z[1][1], -1e16f);
  EXPECT_EQ(m.planes[0].z[1][2], 1 * 8 + 2);
}

}  // namespace
