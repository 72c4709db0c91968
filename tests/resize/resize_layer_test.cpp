// Resizing a layer: the four kernels on the three paths (in memory, through scratch files, Optimal
// Linear), its geometry, its mask, and Ctrl+Break.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "image/layer.h"
#include "numeric/matrix2.h"
#include "tests/support/test_hooks.h"

namespace {

// The tests here build a layer from a formula or a random generator, send it through resize() with
// a kernel and a path, and compare planes, mask, size and flags with a prediction or with a copy
// taken beforehand. Kernel picks the layer method that resize() calls and Path picks the flags
// passed to it, so one loop can cover each valid pairing. Reference copies have to be made before
// the call, because resizing works on the layer in place.
enum class Kernel { Box, Bilinear, Bicubic, Lanczos };
enum class Path { Memory, Scratch, Optimal };

const char* name(Kernel k) {
  switch (k) {
    case Kernel::Box: return "box";
    case Kernel::Bilinear: return "bilinear";
    case Kernel::Bicubic: return "bicubic";
    default: return "lanczos";
  }
}

const char* name(Path p) {
  switch (p) {
    case Path::Memory: return "memory";
    case Path::Scratch: return "scratch";
    default: return "optimal";
  }
}

// Returns true when the resize was cancelled. False only means it was not, so a refused scale also
// returns false and callers must check the size to tell the two apart. The box has no Optimal
// Linear form: Path::Optimal with Kernel::Box would run the in-memory path.
bool resize(layer& L, Kernel k, Path p, double sx, double sy, double dx = 0, double dy = 0, bool expand = true) {
  bool scratch = p == Path::Scratch, optimal = p == Path::Optimal;
  switch (k) {
    case Kernel::Box: return L.resizeBox(sx, sy, dx, dy, scratch, expand);
    case Kernel::Bilinear: return L.resizeBilinear(sx, sy, dx, dy, scratch, expand, optimal);
    case Kernel::Bicubic: return L.resizeBicubic(-0.5f, sx, sy, dx, dy, scratch, expand, optimal);
    default: return L.resizeLanczos(3, sx, sy, dx, dy, scratch, true, expand, optimal);
  }
}

// Fills plane by plane, then row by row. randomLayer draws its numbers in this order, so changing
// the loops changes the picture that a given seed stands for.
layer makeLayer(int w, int h, unsigned code, const std::function<float(int c, int x, int y)>& f) {
  layer L(w, h, code);
  for (int c = 0; c < L.channels; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) L.planes[c].z[y][x] = f(c, x, y);
  return L;
}

layer randomLayer(int w, int h, unsigned code, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, 255);
  return makeLayer(w, h, code, [&](int, int, int) { return u(rng); });
}

// Sets a block that touches the right edge but stays clear of the other three: for 20 x 11, rows 2
// to 7 and columns 6 to 19. Being off centre, it would show a mask that was shifted or mirrored.
void addMask(layer& L) {
  L.clearMask();
  for (int y = L.height / 4; y < L.height * 3 / 4; y++)
    for (int x = L.width / 3; x < L.width; x++) L.mask.set(x, y, true);
}

// A copy of the samples, so that EXPECT_EQ compares length and each value exactly, with no
// tolerance.
std::vector<float> values(const matrix& a) { return std::vector<float>(a.x, a.x + a.mn); }

std::vector<std::uint32_t> maskWords(const bitmask& m) {
  return std::vector<std::uint32_t>(m.bits, m.bits + m.pixelWords());
}

// Counts the entries directly in the folder whose name starts with "temp"; rfind from position 0
// is a prefix test. A directory with such a name counts as well.
int scratchFilesIn(const std::string& folder) {
  int k = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string f = e.path().filename().string();
    if (f.rfind("temp", 0) == 0) k++;
  }
  return k;
}

// Rounds half up by truncation, for positive sizes: 23 * 1.25 = 28.75 gives 29, and 23 * 0.5 =
// 11.5 gives 12.
int scaled(int n, double s) { return static_cast<int>(n * s + 0.5); }

const Kernel kKernels[] = {Kernel::Box, Kernel::Bilinear, Kernel::Bicubic, Kernel::Lanczos};

TEST(ResizeLayer, ChangesNothingForTheIdentityOrAnImpossibleScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The identity, a zero, a negative and a NaN scale, a scale that leaves no column (20 * 0.01 +
  // 0.5 truncates to 0), and a NaN shift beside a valid scale.
  struct Case {
    double sx, sy, dx, dy;
  } cases[] = {{1, 1, 0, 0}, {0, 1, 0, 0}, {1, -2, 0, 0}, {nan, 1, 0, 0}, {0.01, 1, 0, 0}, {2, 2, nan, 0}};
  for (Kernel k : kKernels)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << name(k) << " " << c.sx << " " << c.sy << " " << c.dx);
      layer L = randomLayer(20, 11, kSpaceRgb | 7, 1);
      addMask(L);
      layer before;
      before = L;  // assignment copies the mask as well
      EXPECT_FALSE(resize(L, k, Path::Memory, c.sx, c.sy, c.dx, c.dy));
      EXPECT_EQ(L.width, 20);
      EXPECT_EQ(L.height, 11);
      for (int i = 0; i < 3; i++) EXPECT_EQ(values(L.planes[i]), values(before.planes[i]));
      EXPECT_EQ(maskWords(L.mask), maskWords(before.mask));
    }
}

TEST(ResizeLayer, SizesFollowTheScaleAndAConstantStaysConstant) {
  struct Case {
    double sx, sy, dx, dy;
    bool expand;
  } cases[] = {
      {2, 3, 0, 0, true}, {0.5, 0.33333333, 0.25, -0.5, true}, {1.25, 0.8, 0, 0, false}, {1, 1, 0.5, 0, true},
      {0.27, 1.9, -1.5, 2.25, true},
  };
  viqtest::TempProgramFolder folder;
  for (Kernel k : kKernels)
    for (Path p : {Path::Memory, Path::Scratch, Path::Optimal}) {
      if (k == Kernel::Box && p == Path::Optimal) continue;
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << name(k) << " " << name(p) << " " << c.sx << " x " << c.sy << " shift "
                                        << c.dx << ", " << c.dy);
        // The planes hold 40, 80 and 120, so planes that were swapped or resized twice would be
        // noticed, which one common value would hide.
        layer L = makeLayer(23, 17, kSpaceYcbcr | 7, [](int ch, int, int) { return 40.0f * (ch + 1); });
        EXPECT_FALSE(resize(L, k, p, c.sx, c.sy, c.dx, c.dy, c.expand));
        ASSERT_EQ(L.width, scaled(23, c.sx));
        ASSERT_EQ(L.height, scaled(17, c.sy));
        EXPECT_EQ(L.flags, kSpaceYcbcr | 7);
        for (int ch = 0; ch < 3; ch++) {
          ASSERT_EQ(L.planes[ch].mn, L.count);
          // A view shares the storage of its plane. Resizing can replace that storage, so the view
          // has to be pointed at the new samples or it would dangle.
          EXPECT_EQ(L.views[ch].x, L.planes[ch].x);
          // The Optimal Linear answer is the least-squares solution of least norm, which need not
          // be constant near the edges; its fit is tested below.
          if (p == Path::Optimal) continue;
          for (int i = 0; i < L.count; i++) ASSERT_NEAR(L.planes[ch].x[i], 40.0f * (ch + 1), 1e-3) << i;
        }
      }
    }
}

TEST(ResizeLayer, OutputSamplesSitWhereTheGeometrySays) {
  // Plane 0 holds the column index and plane 1 the row index: inside the borders, an output
  // sample holds the input position it was taken at, (o + 1/2)/s - 1/2 + d/s. Linear
  // interpolation and the Keys cubic with a = -1/2 reproduce a ramp exactly; the box takes the
  // nearest sample; Lanczos-3 comes close.
  struct Case {
    double sx, sy, dx, dy;
  } cases[] = {{2, 1.5, 0.3, -0.2}, {0.6, 0.75, 0.5, 0}, {1, 1, 0.25, 0.75}, {3, 0.5, -1, 0}};
  for (Kernel k : kKernels)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << name(k) << " " << c.sx << " x " << c.sy);
      layer L = makeLayer(40, 30, kSpaceRgb | 7, [](int ch, int x, int y) {
        return static_cast<float>(ch == 0 ? x : ch == 1 ? y : 0);
      });
      // expand is off so that the reducing cases, such as 0.6, keep the unstretched kernel on
      // which the exact ramp and the nearest-sample rule depend.
      ASSERT_FALSE(resize(L, k, Path::Memory, c.sx, c.sy, c.dx, c.dy, false));
      double tolerance = k == Kernel::Lanczos ? 0.02 : 1e-4;
      auto expected = [&](int o, double s, double d) {
        double h = (o + 0.5) / s - 0.5 + d / s;
        // Nearest sample, with a half going down. For scale 2 and shift 0.3, output 10 sits at
        // 10.5 / 2 - 0.5 + 0.15 = 4.9, and ceil(4.4) gives input 5.
        return k == Kernel::Box ? std::ceil(h - 0.5) : h;
      };
      // A box centred on a half-sample position may take either neighbour; such ties are skipped.
      auto tie = [&](double h) { return k == Kernel::Box && std::fabs(h - std::floor(h) - 0.5) < 1e-6; };
      for (int x = 0; x < L.width; x++) {
        double h = expected(x, c.sx, c.dx);
        // Positions from 4 to 35 of 0..39 keep the three-sample reach of Lanczos-3 inside the
        // picture, where no border rule alters the ramp. The tie test works out the position again
        // because expected() has already rounded it for the box. With scale 0.6 and shift 0.5,
        // column 2 sits at 3 / 0.6 - 0.5 = 4.5 and is skipped.
        if (h < 4 || h > 35 || tie((x + 0.5) / c.sx - 0.5 + c.dx / c.sx)) continue;
        EXPECT_NEAR(L.planes[0].z[L.height / 2][x], h, tolerance) << "column " << x;
      }
      for (int y = 0; y < L.height; y++) {
        double h = expected(y, c.sy, c.dy);
        if (h < 4 || h > 25 || tie((y + 0.5) / c.sy - 0.5 + c.dy / c.sy)) continue;
        EXPECT_NEAR(L.planes[1].z[y][L.width / 2], h, tolerance) << "row " << y;
      }
    }
}

TEST(ResizeLayer, ScratchFilesGiveTheInMemoryResultAndVanish) {
  viqtest::TempProgramFolder folder;
  struct Case {
    Kernel kernel;
    double sx, sy, dx, dy;
  } cases[] = {{Kernel::Lanczos, 0.5, 0.7, 0.2, 0}, {Kernel::Bicubic, 1.7, 1.3, 0, -0.3},
               {Kernel::Bilinear, 0.33333333, 2, 0, 0}, {Kernel::Box, 2.5, 0.4, 0.5, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.kernel));
    // RGBA: the fourth plane goes along with the others.
    layer a = randomLayer(31, 19, kSpaceRgba | 15, 7);
    addMask(a);
    layer b;
    b = a;
    // The expected mask comes from resampling a copy directly with the same scales and shifts, so
    // both paths are held to an independent result and not just to each other.
    bitmask expectedMask = a.mask;
    expectedMask.resample(c.sx, c.sy, c.dx, c.dy);
    ASSERT_FALSE(resize(a, c.kernel, Path::Memory, c.sx, c.sy, c.dx, c.dy));
    ASSERT_FALSE(resize(b, c.kernel, Path::Scratch, c.sx, c.sy, c.dx, c.dy));
    EXPECT_EQ(scratchFilesIn(folder.path()), 0);
    ASSERT_EQ(b.width, a.width);
    ASSERT_EQ(b.height, a.height);
    EXPECT_EQ(b.flags, kSpaceRgba | 15);
    ASSERT_EQ(b.channels, 4);
    for (int i = 0; i < 4; i++) {
      ASSERT_EQ(a.planes[i].m, a.width);
      ASSERT_EQ(a.planes[i].n, a.height);
      // Equality is exact: going through files must not change a single sample, so both paths have
      // to do the same arithmetic in the same order.
      EXPECT_EQ(values(b.planes[i]), values(a.planes[i])) << "plane " << i;
      EXPECT_EQ(b.views[i].x, b.planes[i].x);
    }
    EXPECT_EQ(a.mask.width, a.width);
    EXPECT_EQ(maskWords(a.mask), maskWords(expectedMask));
    EXPECT_EQ(maskWords(b.mask), maskWords(expectedMask));
  }
}

TEST(ResizeLayer, OptimalLinearResultResamplesBackToTheOriginal) {
  // Enlarging by Optimal Linear: the new planes, resampled back to the old size by the tables
  // the path uses, give the old planes far more closely than a forward enlargement does.
  for (Kernel k : {Kernel::Bilinear, Kernel::Bicubic, Kernel::Lanczos}) {
    SCOPED_TRACE(name(k));
    layer original = randomLayer(24, 18, kSpaceRgba | 15, 3);
    layer optimal = original, forward = original;
    ASSERT_FALSE(resize(optimal, k, Path::Optimal, 2, 1.5, 0.25, 0));
    ASSERT_FALSE(resize(forward, k, Path::Memory, 2, 1.5, 0.25, 0));
    ASSERT_EQ(optimal.width, 48);
    ASSERT_EQ(optimal.height, 27);
    ASSERT_EQ(optimal.channels, 4);
    matrix wx, wy;
    if (k == Kernel::Bilinear) {
      // These tables run the other way, from 48 x 27 back to 24 x 18, so the shift changes sign
      // and is divided by the scale: -0.25 / 2 = -0.125. The y shift is 0 and stays 0.
      wx.linearWeightsForSize(48, 24, -0.125f);
      wy.linearWeightsForSize(27, 18, 0);
    } else if (k == Kernel::Bicubic) {
      wx.cubicWeightsForSize(-0.5, 48, 24, -0.125f);
      wy.cubicWeightsForSize(-0.5, 27, 18, 0);
    } else {
      wx.lanczosWeightsForSize(3, 48, 24, -0.125f);
      wy.lanczosWeightsForSize(3, 27, 18, 0);
    }
    for (int c = 0; c < 4; c++) {
      matrix back, backForward;
      back.resampleSparse(optimal.planes[c], wx, wy);
      backForward.resampleSparse(forward.planes[c], wx, wy);
      double e = 0, f = 0;
      for (int i = 0; i < back.mn; i++) {
        e += std::pow(back.x[i] - original.planes[c].x[i], 2);
        f += std::pow(backForward.x[i] - original.planes[c].x[i], 2);
      }
      // The enlargement has 48 * 27 = 1296 unknowns for 24 * 18 = 432 known samples, so a close
      // fit exists even for random noise. The second bound ties the error to that of the forward
      // enlargement, which shows that the inverse was really solved.
      double rms = std::sqrt(e / back.mn), rmsForward = std::sqrt(f / back.mn);
      EXPECT_LT(rms, 2.0) << "plane " << c;
      EXPECT_LT(rms, rmsForward / 5) << "plane " << c;
    }
  }
}

TEST(ResizeLayer, SmoothImageSurvivesReductionAndEnlargement) {
  // A smooth picture (a few periods of a cosine surface, values 28..228) halved and doubled
  // again stays within these distances of itself, away from the outermost 3 pixels.
  struct Case {
    Kernel kernel;
    double tolerance;
  } cases[] = {{Kernel::Lanczos, 2}, {Kernel::Bicubic, 2}, {Kernel::Bilinear, 4}, {Kernel::Box, 12}};
  auto f = [](int, int x, int y) {
    double u = 2 * std::numbers::pi * x / 40, v = 2 * std::numbers::pi * y / 32;
    return static_cast<float>(128 + 50 * std::cos(u) + 50 * std::sin(v + 0.3 * u));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.kernel));
    layer original = makeLayer(80, 64, kSpaceRgb | 7, f);
    layer L = original;
    ASSERT_FALSE(resize(L, c.kernel, Path::Memory, 0.5, 0.5));
    ASSERT_FALSE(resize(L, c.kernel, Path::Memory, 2, 2));
    ASSERT_EQ(L.width, 80);
    ASSERT_EQ(L.height, 64);
    double worst = 0;
    // Only plane 0 is compared, since f ignores the plane index and fills the three planes alike.
    for (int y = 3; y < 61; y++)
      for (int x = 3; x < 77; x++)
        worst = std::max(worst, std::fabs(static_cast<double>(L.planes[0].z[y][x]) - original.planes[0].z[y][x]));
    EXPECT_LT(worst, c.tolerance);
  }
}

TEST(ResizeLayer, CtrlBreakEmptiesTheLayerAndRemovesTheScratchFiles) {
  viqtest::TempProgramFolder folder;
  // A 30 x 20 layer halved: 15 + 10 polls per plane on the forward paths; 15 steps per plane on
  // the Optimal Linear path.
  for (Path p : {Path::Memory, Path::Scratch, Path::Optimal}) {
    {
      // The inner block ends this hook object before the loop below creates its own, so each count
      // starts afresh.
      viqtest::TestHooks hooks;
      layer L = randomLayer(30, 20, kSpaceRgb | 7, 2);
      EXPECT_FALSE(resize(L, Kernel::Lanczos, p, 0.5, 0.5));
      if (p != Path::Optimal) {
        EXPECT_EQ(hooks.cancelTests(), 3 * (15 + 10)) << name(p);
      } else {
        EXPECT_LE(hooks.cancelTests(), 3 * 15);
      }
    }
    // Test 1 stops before any work is finished and test 12 within the first plane. Test 40 lies
    // beyond the 25 polls that one plane takes on the forward paths, so planes already resized
    // must be emptied too.
    for (int at : {1, 12, 40}) {
      SCOPED_TRACE(testing::Message() << name(p) << " break at test " << at);
      viqtest::TestHooks hooks;
      hooks.breakAtTest(at);
      layer L = randomLayer(30, 20, kSpaceHsv | 5, 2);
      addMask(L);
      EXPECT_TRUE(resize(L, Kernel::Lanczos, p, 0.5, 0.5));
      EXPECT_EQ(L.count, 0);
      EXPECT_EQ(L.width, 0);
      EXPECT_FALSE(L.hasMask());
      EXPECT_EQ(L.flags, kSpaceHsv | 5);
      // Goes over four plane slots whether or not the layer uses the last one, and no view may
      // keep pointing at freed samples. The flags checked above survive the emptying.
      for (int i = 0; i < 4; i++) {
        EXPECT_EQ(L.planes[i].mn, 0);
        EXPECT_EQ(L.views[i].x, nullptr);
      }
      EXPECT_EQ(scratchFilesIn(folder.path()), 0);
    }
  }
}

TEST(ResizeLayer, AScratchFileThatCannotBeWrittenLeavesTheLayerWhole) {
  viqtest::TempProgramFolder folder;
  // A folder named like the first scratch file: the file cannot be written there.
  std::filesystem::create_directory(folder.file("temp1.mat"));
  layer L = randomLayer(16, 12, kSpaceRgb | 7, 4);
  addMask(L);
  layer before;
  before = L;
  try {
    // Called directly, with scratch files on and Optimal Linear off, because the failure arrives
    // as a thrown string and not as a return value.
    L.resizeLanczos(3, 0.5, 0.5, 0, 0, true, true, true, false);
    FAIL() << "no failure";
  } catch (const char* text) {
    EXPECT_STREQ(text, "PROBLEM OPENING FILE!");
  }
  EXPECT_EQ(L.width, 16);
  // Exact equality with the copy shows that nothing in the layer was altered before the file
  // failed to open. scratchFilesIn() is no use here, as it would count the blocking directory.
  for (int i = 0; i < 3; i++) EXPECT_EQ(values(L.planes[i]), values(before.planes[i]));
  EXPECT_EQ(maskWords(L.mask), maskWords(before.mask));
}

}  // namespace
