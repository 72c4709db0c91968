// Extended depth of field by contourlets: the direction counts, the three-file merge against the
// selection done by hand, one band per level against the pyramid mode, identical frames and a
// pair focused on different halves.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "filters/contourlet.h"
#include "image/colorspace.h"
#include "image/layer.h"
#include "multiimage/stacking.h"
#include "tests/multiimage/planes.h"
#include "tests/multiimage/stack_frames.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::planeOf;

// The values go straight into the planes without conversion, so every colour space gets the same
// numbers. The phase makes frames with different detail, and 0.3 * c keeps the planes apart.
layer scene(int w, int h, unsigned code, double phase = 0) {
  layer l(w, h, code);
  for (int c = 0; c < 3; c++)
    l.planes[c] = planeOf(w, h, [&](int x, int y) {
      return 128 + 60 * std::sin(0.9 * x + 0.3 * c + phase) * std::cos(0.7 * y) + 25 * std::cos(0.37 * (x + 2 * y));
    });
  return l;
}

layer stackContourlets(const std::vector<layer>& frames, const contourletparameters& p) {
  return viqtest::StackFrames(contourletstack(p), frames);
}

// Only the kind is set; the other parameters keep their defaults.
layer stackPyramids(const std::vector<layer>& frames, int kind) {
  depthparameters p;
  p.kind = kind;
  return viqtest::StackFrames(depthoffield(p), frames);
}

std::vector<int> countsOf(const intvector& v) { return std::vector<int>(v.data, v.data + v.count); }

// Takes columns x0 to x1 - 1 over all rows. The range must not be empty, or the mean becomes 0 /
// 0.
double rms(const matrix& a, const matrix& b, int x0, int x1) {
  double s = 0;
  int n = 0;
  for (int y = 0; y < a.n; y++)
    for (int x = x0; x < x1; x++, n++) s += std::pow(a.z[y][x] - b.z[y][x], 2);
  return std::sqrt(s / n);
}

}  // namespace

TEST(ContourletStack, DirectionCounts) {
  contourletparameters d;
  EXPECT_EQ(countsOf(ContourletDirections(d, 8)), (std::vector<int>{8, 8, 8, 1, 1, 1, 1, 1}));
  // The third default count is 8, but with three levels that level is the coarsest and gets 1.
  EXPECT_EQ(countsOf(ContourletDirections(d, 3)), (std::vector<int>{8, 8, 1})) << "the coarsest level stays whole";
  contourletparameters e;
  const float odd[5] = {4.9f, 16, 0, -3, std::numeric_limits<float>::quiet_NaN()};
  std::copy(odd, odd + 5, e.directions);
  // 4.9 is cut to 4, while 0, -3 and NaN become 1. The NaN sits on the fifth of six levels, so its
  // 1 comes from the value and not from the rule for the coarsest level.
  EXPECT_EQ(countsOf(ContourletDirections(e, 6)), (std::vector<int>{4, 16, 1, 1, 1, 1}));
  e.directions[1] = 1e9f;
  // Large requests are held to 256 directions.
  EXPECT_EQ(ContourletDirections(e, 6)[1], 256);
  EXPECT_EQ(countsOf(ContourletDirections(e, 1)), (std::vector<int>{1}));
}

TEST(ContourletStack, ThreeFileMergeAgainstTheSelectionByHand) {
  // The bare file names below are looked up in this folder, so it must exist before the first
  // write and outlive the last read.
  viqtest::TempProgramFolder folder;
  const layer a = scene(40, 30, kSpaceYcbcr | 7), b = scene(40, 30, kSpaceYcbcr | 7, 1.3);
  intvector counts;
  counts.resize(3);
  counts[0] = 4;
  counts[1] = 2;
  counts[2] = 1;
  const char* acc[3] = {"a0.cont", "a1.cont", "a2.cont"};
  const char* add[3] = {"b0.cont", "b1.cont", "b2.cont"};
  matrixarray2 A[3], B[3];
  for (int c = 0; c < 3; c++) {
    // Writing works on copies, so a and b keep their values; b is needed again for the mismatched
    // file.
    layer la(a), lb(b);
    la.planes[c].writeContourlets(acc[c], 2, counts, true, 0);
    lb.planes[c].writeContourlets(add[c], 2, counts, true, 0);
    // The coefficients must be read before the merge, which overwrites the three a files with its
    // result.
    A[c].readCont(acc[c]);
    B[c].readCont(add[c]);
  }
  MergeContMaxRgb(acc[0], acc[1], acc[2], add[0], add[1], add[2]);
  matrixarray2 M[3];
  for (int c = 0; c < 3; c++) M[c].readCont(acc[c]);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < A[0][i].count; j++)
      for (int k = 0; k < A[0][i][j].mn; k++) {
        // Plane 0 decides for all three planes, so a coefficient's colours stay together. The
        // comparison is strict: a tie keeps the accumulated value.
        const bool takeB = std::fabs(A[0][i][j].x[k]) < std::fabs(B[0][i][j].x[k]);
        for (int c = 0; c < 3; c++) {
          // The coarsest level is summed, not selected; dividing by the number of frames is left
          // to a later step.
          const float expected = i == 2 ? A[c][i][j].x[k] + B[c][i][j].x[k] : takeB ? B[c][i][j].x[k] : A[c][i][j].x[k];
          ASSERT_EQ(M[c][i][j].x[k], expected) << i << " " << j << " " << k;
        }
      }

  // Files of another structure: the text of a file failure, the accumulators unchanged.
  counts[0] = 8;
  layer lb(b);
  // Only the middle file differs, with 8 bands where the others have 4 on the first level. One bad
  // plane has to stop the merge before the accumulators are touched.
  lb.planes[1].writeContourlets(add[1], 2, counts, true, 0);
  const auto before = viqtest::readBytes(folder.file(acc[0]));
  EXPECT_THROW(MergeContMaxRgb(acc[0], acc[1], acc[2], add[0], add[1], add[2]), const char*);
  EXPECT_EQ(viqtest::readBytes(folder.file(acc[0])), before);
  std::filesystem::remove(folder.file(add[2]));
  EXPECT_THROW(MergeContMaxRgb(acc[0], acc[1], acc[2], add[0], add[1], add[2]), const char*);
}

TEST(ContourletStack, OneBandPerLevelIsThePyramidMode) {
  viqtest::TempProgramFolder folder;
  contourletparameters p;
  // With one direction on each level nothing is split by orientation, so the selection works on
  // the same bands as the pyramid mode.
  for (float& d : p.directions) d = 1;
  for (unsigned code : {kSpaceRgb | 7u, kSpaceYcbcr | 7u, kSpaceHsv | 7u}) {
    for (int kind : {0, 2}) {
      p.kind = kind;
      // Odd sizes make the halvings round, and the third frame is merged into an accumulator that
      // already holds a selection.
      std::vector<layer> frames = {scene(37, 29, code), scene(37, 29, code, 0.8), scene(37, 29, code, 2.1)};
      layer c = stackContourlets(frames, p), d = stackPyramids(frames, kind);
      for (int k = 0; k < 3; k++) viqtest::expectPlanesNear(c.planes[k], d.planes[k], 1e-3, "plane");
    }
  }
}

TEST(ContourletStack, IdenticalFramesAndAPairFocusedOnDifferentHalves) {
  viqtest::TempProgramFolder folder;
  const layer f = scene(64, 48, kSpaceRgb | 7);
  layer same = stackContourlets({f, f}, contourletparameters{});
  for (int c = 0; c < 3; c++) EXPECT_LT(rms(same.planes[c], f.planes[c], 0, 64), 2.0) << c;

  // Two frames, each blurred (3-tap means along the rows, twice) on one half.
  auto blurHalf = [&](bool leftSharp) {
    layer out(f);
    for (int c = 0; c < 3; c++)
      for (int pass = 0; pass < 2; pass++) {
        // Each pass reads from a copy, since a mean taken in place would include the neighbour
        // just written. Columns 0 and 63 lack a neighbour and stay as they are.
        matrix src(out.planes[c]);
        for (int y = 0; y < 48; y++)
          for (int x = 1; x < 63; x++)
            if ((x < 32) != leftSharp) out.planes[c].z[y][x] = (src.z[y][x - 1] + src.z[y][x] + src.z[y][x + 1]) / 3;
      }
    return out;
  };
  const layer left = blurHalf(true), right = blurHalf(false);
  layer out = stackContourlets({left, right}, contourletparameters{});
  for (int c = 0; c < 3; c++)
    for (auto [x0, x1] : {std::pair{4, 24}, std::pair{40, 60}}) {
      // In each window one frame is untouched and has an error of 0, so the maximum picks the
      // blurred one. The windows keep clear of the seam at column 32 and of the borders.
      double blurred = std::max(rms(left.planes[c], f.planes[c], x0, x1), rms(right.planes[c], f.planes[c], x0, x1));
      EXPECT_LT(rms(out.planes[c], f.planes[c], x0, x1), 0.5 * blurred) << c << " " << x0;
    }
  // The working files are still there after the stack has finished.
  EXPECT_TRUE(std::filesystem::exists(folder.file("maxG.cont")));
  EXPECT_TRUE(std::filesystem::exists(folder.file("b.cont")));
}
