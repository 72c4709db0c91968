#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "filters/kernels.h"
#include "image/layer.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/programfiles.h"
#include "reference.h"
#include "tests/support/test_hooks.h"

namespace {

using namespace viqtest;

// The 2-D correlation by its definition: centre (m/2, n/2), indices mirrored about the edges.
matrix referenceCorrelate(const matrix& K, const matrix& S) {
  return planeOf(S.m, S.n, [&](int x, int y) {
    double s = 0;
    for (int j = 0; j < K.n; j++)
      for (int i = 0; i < K.m; i++)
        s += static_cast<double>(K.z[j][i]) * S.z[mirrorWholeRef(y + j - K.n / 2, S.n)][mirrorWholeRef(x + i - K.m / 2, S.m)];
    return s;
  });
}

matrix kernelOf(int m, int n, std::vector<float> v) {
  matrix k(m, n);
  for (int i = 0; i < k.mn; i++) k.x[i] = v[static_cast<std::size_t>(i)];
  return k;
}

TEST(Convolve2d, MatchesTheDefinition) {
  const matrix S = tiedPlane(13, 9, 4, 9);
  struct Case {
    const char* what;
    matrix K;
  };
  const Case cases[] = {
      {"identity", kernelOf(1, 1, {1})},
      {"shift left", kernelOf(3, 1, {0, 0, 1})},
      {"asymmetric 5 x 3", planeOf(5, 3, [](int x, int y) { return (x * 3 + y * 7) % 5 - 1.5; })},
      {"even 4 x 4 with zeros", planeOf(4, 4, [](int x, int y) { return (x + y) % 3 == 0 ? 0 : x - y * 0.5; })},
      {"column 1 x 7", planeOf(1, 7, [](int, int y) { return y * 0.25; })},
      {"wide 9 x 2", planeOf(9, 2, [](int x, int y) { return x == 4 ? 1 : 0.1 * y; })},
  };
  for (const Case& c : cases) {
    TestHooks hooks;
    matrix K(c.K), out;
    out.convolve2d(K, S, false, true);
    expectPlanesNear(out, referenceCorrelate(c.K, S), 1e-4, c.what);
    EXPECT_EQ(hooks.cancelTests(), 9) << c.what;  // one step per output row
  }
  // The shift moves the image one pixel to the left: out(x) = S(x + 1).
  matrix K = kernelOf(3, 1, {0, 0, 1}), out;
  out.convolve2d(K, S, false, false);
  EXPECT_EQ(out.z[4][5], S.z[4][6]);
  // Normalising changes the caller's kernel: [2] becomes [1] and the result is a copy.
  matrix two = kernelOf(1, 1, {2}), copy;
  copy.convolve2d(two, S, true, false);
  EXPECT_EQ(two.x[0], 1);
  expectPlanesNear(copy, S, 0, "normalised [2]");
  // In place: S may be the output.
  matrix inPlace(S), k5 = planeOf(5, 3, [](int x, int y) { return x + y; });
  inPlace.convolve2d(k5, inPlace, false, false);
  expectPlanesNear(inPlace, referenceCorrelate(k5, S), 1e-3, "in place");
}

TEST(Convolve2d, LayerFormCountsRowsOfTheFilteredPlanes) {
  layer L(11, 7, kSpaceRgba | 0b1010);
  for (int p = 0; p < 4; p++) L.planes[p] = tiedPlane(11, 7, p, 6);
  const layer before(L);
  const matrix K = planeOf(3, 3, [](int x, int y) { return 1 + x * y; });
  {
    TestHooks hooks;
    L.convolve(K, true);
    EXPECT_EQ(hooks.cancelTests(), 2 * 7);
    EXPECT_EQ(hooks.display.barShown, 1);
  }
  for (int p = 0; p < 4; p++) {
    if (p == 1 || p == 3)
      expectPlanesNear(L.planes[p], referenceCorrelate(K, before.planes[p]), 1e-3, "filtered");
    else
      expectPlanesNear(L.planes[p], before.planes[p], 0, "skipped");
  }
  // Ctrl+Break stops it between rows.
  TestHooks hooks;
  hooks.breakAtTest(3);
  layer c(before);
  EXPECT_THROW(c.convolve(K, false), bool);
}

TEST(KernelGenerators, BarsDiscsAndDifferencesOfGaussians) {
  matrix bar;
  bar.makeBarKernel(5, 1, 0);
  ASSERT_EQ(bar.m, 5);
  ASSERT_EQ(bar.n, 5);
  for (int j = 0; j < 5; j++)
    for (int i = 0; i < 5; i++) EXPECT_FLOAT_EQ(bar.z[j][i], j == 2 ? 0.2f : 0.0f);
  matrix square;
  square.makeBarKernel(3, 3, 45);  // equal sides: ones, never rotated
  ASSERT_EQ(square.mn, 9);
  for (int i = 0; i < 9; i++) EXPECT_FLOAT_EQ(square.x[i], 1.0f / 9);
  // Turned a quarter: the bar stands in the middle column.
  matrix upright;
  upright.makeBarKernel(7, 1, 90);
  EXPECT_NEAR(upright.sum(), 1, 1e-5);
  for (int j = 0; j < 7; j++)
    for (int i = 0; i < 7; i++) EXPECT_NEAR(upright.z[j][i], i == 3 ? 1.0 / 7 : 0, 2e-3) << i << ", " << j;

  for (float r : {0.5f, 1.5f, 3.0f}) {
    matrix disc;
    disc.makeDiskKernel(r);
    EXPECT_NEAR(disc.sum(), 1, 1e-5) << r;
    ASSERT_EQ(disc.m, disc.n);
    ASSERT_EQ(disc.m % 2, 1);
    const int c = disc.m / 2;
    for (int j = 0; j < disc.n; j++)
      for (int i = 0; i < disc.m; i++) {
        EXPECT_NEAR(disc.z[j][i], disc.z[i][j], 1e-6);
        EXPECT_NEAR(disc.z[j][i], disc.z[j][disc.m - 1 - i], 1e-6);
        EXPECT_LE(disc.z[j][i], disc.z[c][c] + 1e-7);
      }
    // The outer lines were trimmed away, so the first row carries weight.
    EXPECT_GT(disc.z[0][c], 0) << r;
    // Once the disc covers the centre pixel's whole reach, that pixel holds 1/area.
    if (r >= 1.5f) EXPECT_NEAR(disc.z[c][c], 1 / (M_PI * r * r), 0.005) << r;
  }

  matrix dog(2, 2);
  dog.fill(5);
  dog.makeDogKernel(0.5f, 1.5f, 1.5f, 3);  // equal widths: unchanged
  EXPECT_EQ(dog.mn, 4);
  EXPECT_EQ(dog.x[0], 5);
  dog.makeDogKernel(0.5f, 2, 1, 2);  // N = round(2*2*2) = 8, made odd: 9
  ASSERT_EQ(dog.m, 9);
  ASSERT_EQ(dog.n, 9);
  double g1 = 0, g2 = 0;
  for (int j = -4; j <= 4; j++)
    for (int i = -4; i <= 4; i++) g1 += std::exp(-(i * i + j * j) / 2.0), g2 += std::exp(-(i * i + j * j) / 8.0);
  const double total = 1 - 0.5;
  for (int j = 0; j < 9; j++)
    for (int i = 0; i < 9; i++) {
      double d2 = (i - 4) * (i - 4) + (j - 4) * (j - 4);
      double e = (std::exp(-d2 / 2) / g1 - 0.5 * std::exp(-d2 / 8) / g2) / total;
      EXPECT_NEAR(dog.z[j][i], e, 1e-6);
    }
}

TEST(KernelTrims, BordersAndEnds) {
  // Zero columns 0 and 4, zero row 0 of a 5 x 4 kernel.
  const matrix k = planeOf(5, 4, [](int x, int y) { return x == 0 || x == 4 || y == 0 ? 0 : x + y; });
  matrix a(k);
  a.trimZeroBorder(false);
  ASSERT_EQ(a.m, 3);
  ASSERT_EQ(a.n, 3);
  EXPECT_EQ(a.z[0][0], k.z[1][1]);
  matrix s(k);
  s.trimZeroBorder(true);  // row 3 is not zero: nothing can go on every side
  EXPECT_EQ(s.m, 5);
  EXPECT_EQ(s.n, 4);
  const matrix ring = planeOf(7, 7, [](int x, int y) { return x >= 2 && x <= 4 && y >= 1 && y <= 5 ? 1 : 0; });
  matrix r(ring);
  r.trimZeroBorder(true);  // one line off every side keeps the centre
  EXPECT_EQ(r.m, 5);
  EXPECT_EQ(r.n, 5);

  struct Case {
    std::vector<float> in, out;
  };
  const Case cases[] = {
      {{0, 0, 1, 2, 0}, {0, 1, 2}},  // equal numbers from both ends
      {{1, 0, 0}, {1, 0, 0}},        // the first sample is not 0
      {{0, 1, 0}, {1}},
      {{0, 0, 0}, {0}},              // a zero kernel of odd length keeps one sample
      {{0, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    matrix v(static_cast<int>(c.in.size()), 1);
    for (int i = 0; i < v.mn; i++) v.x[i] = c.in[static_cast<std::size_t>(i)];
    v.trimZeroEnds();
    ASSERT_EQ(v.mn, static_cast<int>(c.out.size()));
    for (int i = 0; i < v.mn; i++) EXPECT_EQ(v.x[i], c.out[static_cast<std::size_t>(i)]);
  }
}

std::string fileText(const std::string& path) {
  std::vector<unsigned char> b = readBytes(path);
  return std::string(b.begin(), b.end());
}

TEST(KernelTextFiles, RoundTripAndLayout) {
  TempProgramFolder folder;
  const matrix k = planeOf(3, 2, [](int x, int y) { return (x - 1.25) * (y + 1) / 7.0; });
  matrix(k).writeText("k.txt", false, "%16.8e");
  matrix back;
  back.readText("k.txt", false);
  ASSERT_EQ(back.m, 3);
  ASSERT_EQ(back.n, 2);
  for (int i = 0; i < 6; i++) EXPECT_NEAR(back.x[i], k.x[i], 1e-7 * std::fabs(k.x[i]));

  matrix small = kernelOf(2, 1, {1, -2.5f});
  small.writeText(folder.file("full.txt"), true, "%8.3f");
  EXPECT_EQ(fileText(folder.file("full.txt")), "2, 1,\n   1.000,  -2.500,\n");
  // A format that is not one number conversion prints with the default.
  small.writeText("safe.txt", false, "%s%n");
  EXPECT_EQ(fileText(folder.file("safe.txt")), "2, 1,\n   1.000,  -2.500,\n");

  matrixarray svd(2);
  svd.items[0] = kernelOf(1, 1, {3});
  svd.items[1] = kernelOf(2, 2, {1, 2, 3, 4});
  svd.writeText("SVD.txt", false, "%4.1f");
  EXPECT_EQ(fileText(folder.file("SVD.txt")), "2,\n\n1, 1,\n 3.0,\n\n2, 2,\n 1.0, 2.0,\n 3.0, 4.0,");

  // Hand-written entries: products, quotients, Windows line ends, missing trailing entries.
  const std::string t = "3, 2,\r\n1/9, 2*0.5, 1,\r\n4,\r\n";
  writeBytes(folder.file("hand.txt"), std::vector<unsigned char>(t.begin(), t.end()));
  matrix h;
  h.readText("hand.txt", false);
  ASSERT_EQ(h.m, 3);
  ASSERT_EQ(h.n, 2);
  const float expected[] = {1.0f / 9, 1, 1, 4, 0, 0};
  for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(h.x[i], expected[i]);
}

TEST(KernelTextFiles, BadFilesKeepTheKernel) {
  TempProgramFolder folder;
  struct Case {
    const char* what;
    std::string text;
    std::string failure;
  };
  const std::string problem = kProblemOpeningFile;
  const Case cases[] = {
      {"absurd sizes", "100000, 100000,\n1,\n", problem},
      {"negative size", "-3, 2,\n1,2,3,\n", problem},
      {"rows missing", "2, 3,\n1, 2,\n3, 4,\n", problem},
      {"empty file", "", problem},
      {"bad entry", "2, 1,\n1, x,\n", "Invalid entry:\n1, x,\nTry again!"},
      {"division by zero", "2, 1,\n1/0, 1,\n", "Invalid entry:\n1/0, 1,\nTry again!"},
  };
  for (const Case& c : cases) {
    TestHooks hooks;  // separators other than commas are reported, not shown
    writeBytes(folder.file("bad.txt"), std::vector<unsigned char>(c.text.begin(), c.text.end()));
    matrix k = kernelOf(2, 2, {1, 2, 3, 4});
    try {
      k.readText("bad.txt", false);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const char* text) {
      EXPECT_EQ(std::string(text), c.failure) << c.what;
    }
    ASSERT_EQ(k.mn, 4) << c.what;
    EXPECT_EQ(k.x[3], 4) << c.what;
  }
  matrix k;
  try {
    k.readText("missing.txt", false);
    ADD_FAILURE();
  } catch (const char* text) {
    EXPECT_STREQ(text, kProblemOpeningFile);
  }
}

TEST(ShippedKernels, TheSetAndItsRows) {
  matrix set;
  MakeKernelSet(set);
  ASSERT_EQ(set.m, 441);
  ASSERT_EQ(set.n, 30);
  for (int r = 0; r < 30; r++) {
    matrixview k(set.z[r], 21, 21);
    EXPECT_NEAR(k.sum(), 1, 1e-5) << r;
    for (int j = 0; j < 21; j++)
      for (int i = 0; i < 21; i++) {
        ASSERT_EQ(k.z[j][i], k.z[i][j]) << r;
        ASSERT_EQ(k.z[j][i], k.z[j][20 - i]) << r;
        ASSERT_LE(k.z[j][i], k.z[10][10]) << r;
      }
  }
  // Larger reductions smooth more: the centre weight falls along each mode's six rows.
  for (int mode = 0; mode < 5; mode++)
    for (int j = 1; j < 6; j++) EXPECT_LT(set.z[6 * mode + j][220], set.z[6 * mode + j - 1][220]) << mode;
  // Mode 0 at size 2 is the 2 x 2 box spread over 3 x 3 taps: (1/4, 1/2, 1/4) in each direction.
  EXPECT_FLOAT_EQ(set.z[0][220], 0.25f);
  EXPECT_FLOAT_EQ(set.z[0][219], 0.125f);
  EXPECT_FLOAT_EQ(set.z[0][218], 0.0f);

  TempProgramFolder folder;
  WriteKernelSet(kKernelSetName, false);
  struct Case {
    int size, rowA, rowB;  // the kernel is the mean of rows rowA and rowB of the mode's six
  };
  const Case cases[] = {{2, 0, 0}, {3, 1, 1}, {4, 2, 2}, {5, 3, 3}, {6, 3, 4}, {7, 4, 4}, {8, 4, 5}, {9, 5, 5}};
  for (int mode : {0, 3, 4})
    for (const Case& c : cases) {
      matrix k;
      k.loadShippedKernel(mode, c.size);
      ASSERT_EQ(k.m, 21);
      ASSERT_EQ(k.n, 21);
      for (int i = 0; i < 441; i++)
        ASSERT_FLOAT_EQ(k.x[i], (set.z[6 * mode + c.rowA][i] + set.z[6 * mode + c.rowB][i]) / 2) << c.size;
    }
}

TEST(ShippedKernels, MissingOrMisshapenSet) {
  TempProgramFolder folder;
  for (bool present : {false, true}) {
    if (present) matrix(441, 10).zero().writeMat(kKernelSetName);  // too few rows to be the set
    TestHooks hooks;
    matrix k(3, 3);
    k.fill(1);
    try {
      k.loadShippedKernel(1, 4);
      ADD_FAILURE();
    } catch (const char* text) {
      EXPECT_STREQ(text, kProblemOpeningFile);
    }
    ASSERT_EQ(hooks.messages.size(), 1u);
    EXPECT_EQ(hooks.messages[0], "File, \"Kernels\" (included in viq.zip), not found.");
    ASSERT_EQ(k.m, 21);
    EXPECT_EQ(k.maxAbs(), 0);
  }
}

}  // namespace
