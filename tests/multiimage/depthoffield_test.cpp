// Extended depth of field by pyramids: the selections by magnitude and the tolerance sums; whole
// stacks of identical frames, of a pair focused on different halves, of tiny frames, and with
// the noise reduction that averages what lies within the tolerance.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "image/colorspace.h"
#include "image/layer.h"
#include "multiimage/gradient.h"
#include "multiimage/stacking.h"
#include "tests/multiimage/planes.h"
#include "tests/multiimage/stack_frames.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::planeOf;

using viqtest::rowOf;
using viqtest::valuesOf;

// A detailed scene of three planes (values 0..255).
layer scene(int w, int h, unsigned code) {
  layer l(w, h, code);
  for (int c = 0; c < 3; c++)
    l.planes[c] = planeOf(w, h, [&](int x, int y) {
      // The last term jumps between -30, 0 and 30 in small blocks, which gives hard edges for the
      // blur to destroy. The sum stays between 38 and 218.
      return 128 + 60 * std::sin(0.9 * x + 0.3 * c) * std::cos(0.7 * y) + 30 * (((x / 3 + y / 2 + c) % 3) - 1);
    });
  return l;
}

// The scene blurred by a 5 x 5 box (mirrored borders) where keep(x) is false.
layer blurredWhere(const layer& sharp, bool (*keep)(int x, int w)) {
  // Starts as a copy, so kept columns are exact. The sums read from the sharp layer and never from
  // pixels already blurred.
  layer out(sharp);
  for (int c = 0; c < 3; c++) {
    const matrix& P = sharp.planes[c];
    for (int y = 0; y < P.n; y++)
      for (int x = 0; x < P.m; x++) {
        if (keep(x, P.m)) continue;
        double s = 0;
        for (int dy = -2; dy <= 2; dy++)
          for (int dx = -2; dx <= 2; dx++)
            s += P.z[viqtest::mirrorWholeRef(y + dy, P.n)][viqtest::mirrorWholeRef(x + dx, P.m)];
        out.planes[c].z[y][x] = static_cast<float>(s / 25);
      }
  }
  return out;
}

layer stack(const std::vector<layer>& frames, const depthparameters& p) {
  return viqtest::StackFrames(depthoffield(p), frames);
}

// Pools all three planes over columns x0 to x1 - 1, which must not be an empty range.
double rmsError(const layer& a, const layer& b, int x0, int x1) {
  double s = 0;
  int n = 0;
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < a.height; y++)
      for (int x = x0; x < x1; x++, n++) s += std::pow(a.planes[c].z[y][x] - b.planes[c].z[y][x], 2);
  return std::sqrt(s / n);
}

}  // namespace

TEST(DepthOfFieldPlanes, SelectionsByMagnitude) {
  // The selector decides for all three; ties keep the kept values.
  matrix s = rowOf({3, -1, 2, -5}), a = rowOf({10, 11, 12, 13}), b = rowOf({20, 21, 22, 23});
  matrix S = rowOf({-2, -1, 4, 1}), A = rowOf({0, 1, 2, 3}), B = rowOf({5, 6, 7, 8});
  // The lower-case rows are the new values, and the upper-case ones are kept and updated in place.
  // Column 0 has 3 against -2 and takes 3, 10 and 20; column 1 is a tie, so A keeps 1 and B keeps
  // 6.
  SelectByLargerMagnitude(s, a, b, S, A, B);
  EXPECT_EQ(valuesOf(S), (std::vector<float>{3, -1, 4, -5}));
  EXPECT_EQ(valuesOf(A), (std::vector<float>{10, 1, 2, 13}));
  EXPECT_EQ(valuesOf(B), (std::vector<float>{20, 6, 7, 23}));

  matrixarray kept(3, 2, 1), fresh(3, 2, 1);
  for (int k = 0; k < 3; k++) {
    kept[k].fill(1);
    fresh[k].fill(-2);
  }
  // Copied before the selection below changes kept, so the merge test starts from ones again.
  const matrixarray ones(kept);
  matrixarray k2(kept), k3(kept);
  SelectPyramidsByLargerMagnitude(fresh, fresh, fresh, kept, k2, k3, 2);
  EXPECT_EQ(kept[1].x[0], -2);
  EXPECT_EQ(k3[1].x[1], -2);
  EXPECT_EQ(kept[2].x[0], 1) << "only the first n levels";

  matrixarray merged(ones);
  // With n = 1 only level 0 is compared: |-2| beats 1 there, and level 1 stays at 1.
  merged.maxAbsMerge(fresh, 1);
  EXPECT_EQ(merged[0].x[0], -2);
  EXPECT_EQ(merged[1].x[0], 1);
  merged.maxAbsMerge(fresh, 0);
  EXPECT_EQ(merged[2].x[0], -2) << "n = 0 merges every level";
}

TEST(DepthOfFieldPlanes, ToleranceSumsCountsAndCopies) {
  matrix sums = rowOf({0, 0, 0, 0}), kept = rowOf({1, 5, -3, 0});
  intvector counts;
  counts.resize(4);
  counts.fill(0);
  // The tolerance is inclusive: 1.5 lies exactly 0.5 from the kept 1 and is added, while 9 is too
  // far from 5. The sums are now 1.5, 0, -3 and 0.5.
  sums.accumulateWithinTolerance(rowOf({1.5f, 9, -3, 0.5f}), kept, counts, 0.5f);
  // The second call adds 0.5, 5 and -2 but rejects 2, which lies 2 from the kept 0. Differences
  // are taken from the kept values, not from the running sums.
  sums.accumulateWithinTolerance(rowOf({0.5f, 5, -2, 2}), kept, counts, 1);
  EXPECT_EQ(valuesOf(sums), (std::vector<float>{2, 5, -5, 0.5f}));
  EXPECT_EQ(std::vector<int>(counts.data, counts.data + 4), (std::vector<int>{2, 1, 2, 1}));
  // Each sum is divided by its own count, as in -5 / 2 = -2.5.
  sums.divideByCounts(counts);
  EXPECT_EQ(valuesOf(sums), (std::vector<float>{1, 5, -2.5f, 0.5f}));
  counts.fill(0);
  sums.divideByCounts(counts);
  EXPECT_EQ(valuesOf(sums)[2], -2.5f) << "no count, no division";

  matrixarray into(3, 2, 1), from(2, 2, 1), empty;
  into.zero();
  from[0].fill(7);
  from[1].fill(8);
  // Only the levels present in the source are copied, so the third level keeps its zeros. An array
  // without levels takes on the source's count instead.
  into.copyLevels(from);
  EXPECT_EQ(into[1].x[1], 8);
  EXPECT_EQ(into[2].x[0], 0);
  empty.copyLevels(from);
  EXPECT_EQ(empty.count, 2);
  EXPECT_EQ(empty[0].x[0], 7);
}

TEST(DepthOfField, IdenticalFramesGiveTheFrameBack) {
  viqtest::TempProgramFolder folder;
  struct Case {
    unsigned code;
    int kind;
    float tolerance;
  } cases[] = {{kSpaceRgb | 7, 0, 0},      {kSpaceYcbcr | 7, 3, 0}, {kSpaceHsv | 7, 1, 0},
               {kSpaceRgb | 7, 0, 2},      {kSpaceYcbcr2 | 7, 0, 5}, {kSpaceRgb | 7, 4, 0}};
  for (const Case& c : cases) {
    layer f = scene(27, 19, c.code);
    depthparameters p;
    p.kind = c.kind;
    // A tolerance above zero turns on averaging for its plane. Averaging equal frames must give
    // the same answer as selecting among them.
    for (float& t : p.tolerance) t = c.tolerance;
    layer out = stack({f, f, f}, p);
    for (int k = 0; k < 3; k++) viqtest::expectPlanesNear(out.planes[k], f.planes[k], 0.02, "plane");
  }
  // Checked after all cases, so it covers the runs with a tolerance, which write files, as well as
  // those without.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "the noise-reduction planes are read and removed";
}

TEST(DepthOfField, PairFocusedOnDifferentHalvesGivesTheSharpScene) {
  viqtest::TempProgramFolder folder;
  for (unsigned code : {kSpaceRgb | 7u, kSpaceYcbcr | 7u}) {
    const layer sharp = scene(64, 48, code);
    // The left frame is sharp in columns 0 to 31 and the right one in the rest, so each pixel is
    // sharp in exactly one frame.
    const layer left = blurredWhere(sharp, [](int x, int w) { return x < w / 2; });
    const layer right = blurredWhere(sharp, [](int x, int w) { return x >= w / 2; });
    layer out = stack({left, right}, depthparameters());
    // Away from the seam and the borders the result is much closer to the sharp scene than the
    // blurred frame (a luminance plane that chooses for all three planes is less exact here,
    // where the planes vary apart).
    const double factor = code == (kSpaceRgb | 7u) ? 0.1 : 0.3;
    for (auto [x0, x1] : {std::pair{4, 24}, std::pair{40, 60}}) {
      // One of the two errors is 0 in each window, so the maximum is that of the blurred frame.
      // Columns 24 to 39 are skipped because detail from both frames mixes around the seam.
      double blurred = std::max(rmsError(left, sharp, x0, x1), rmsError(right, sharp, x0, x1));
      EXPECT_LT(rmsError(out, sharp, x0, x1), factor * blurred) << code;
    }
  }
}

TEST(DepthOfField, RgbChannelsChooseAloneAndLuminanceChoosesForAll) {
  viqtest::TempProgramFolder folder;
  // Frame b's plane 1 has the larger detail, its plane 0 the smaller.
  for (unsigned code : {kSpaceRgb | 7u, kSpaceYcbcr | 7u}) {
    layer a = scene(16, 16, code), b = scene(16, 16, code);
    // Halving plane 0 and doubling plane 1 sets the two rules against each other: judged alone,
    // plane 1 of b wins, but judged by plane 0 it is a that wins.
    b.planes[0].scale(0.5f);
    b.planes[1].scale(2.0f);
    depthoffield dof(depthparameters{});
    dof.addFrame(a, 0);
    dof.addFrame(b, 1);
    matrixarray pa, pb;
    // Both pyramids are built with the level count of the stack, so their coefficients can be
    // matched with the accumulator's by exact comparison.
    pa.buildPyramid(dof.levels(), a.planes[1], 0, true);
    pb.buildPyramid(dof.levels(), b.planes[1], 0, true);
    const matrix& kept = dof.accumulator(1)[0];
    const bool byLuminance = code == (kSpaceYcbcr | 7u);
    int fromB = 0;
    // Coefficients that are equal in both frames are not counted, as they would not tell which
    // frame was chosen.
    for (int i = 0; i < kept.mn; i++) fromB += kept.x[i] == pb[0].x[i] && pb[0].x[i] != pa[0].x[i];
    if (byLuminance)
      EXPECT_EQ(fromB, 0) << "plane 0 of a wins everywhere and brings plane 1 along";
    else
      EXPECT_GT(fromB, kept.mn / 2);
  }
}

TEST(DepthOfField, NoiseReductionAveragesWhatLiesWithinTheTolerance) {
  viqtest::TempProgramFolder folder;
  const layer base = scene(24, 20, kSpaceRgb | 7);
  std::vector<layer> frames;
  for (unsigned s = 0; s < 3; s++) {
    layer f(base);
    // Each frame and plane has its own seed, from 30 to 38, so the noise is independent and
    // averaging has something to reduce.
    for (int c = 0; c < 3; c++) f.planes[c].add(viqtest::randomPlane(24, 20, 30 + s * 3 + c, -4, 4));
    frames.push_back(f);
  }
  layer mean(frames[0]);
  for (int c = 0; c < 3; c++) {
    mean.planes[c].add(frames[1].planes[c]);
    mean.planes[c].add(frames[2].planes[c]);
    mean.planes[c].scale(1.0f / 3);
  }
  // A tolerance that takes every coefficient on plane 1 only: that plane becomes the mean of
  // the frames; the others keep the coefficients of largest magnitude.
  depthparameters p;
  // No coefficient differs by as much as 1000, so all are averaged. Building a pyramid is linear,
  // so the mean of the coefficients rebuilds the mean of the frames.
  p.tolerance[1] = 1000;
  p.attenuation[1] = 1;
  depthoffield dof(p);
  layer top;
  // The frames are added by hand instead of through stack(), so that the folder can be examined
  // before finish() removes the files. The variable top is left holding the last frame and then
  // receives the result.
  for (int j = 0; j < 3; j++) {
    top = frames[static_cast<std::size_t>(j)];
    dof.addFrame(top, j);
  }
  // Only plane 1 has a tolerance, so only its g files may appear on disk.
  EXPECT_TRUE(std::filesystem::exists(folder.file("g2.mat")));
  EXPECT_FALSE(std::filesystem::exists(folder.file("r0.mat")));
  EXPECT_FALSE(std::filesystem::exists(folder.file("b1.mat")));
  dof.finish(top, 3, nullptr);
  layer plain = stack(frames, depthparameters{});
  viqtest::expectPlanesNear(top.planes[1], mean.planes[1], 1e-3, "averaged plane");
  // The planes without a tolerance must match a plain stack bit for bit, so averaging one plane
  // does not disturb the others. The last check rules out that the tolerance had no effect.
  EXPECT_TRUE(viqtest::sameBits(top.planes[0], plain.planes[0]));
  EXPECT_TRUE(viqtest::sameBits(top.planes[2], plain.planes[2]));
  EXPECT_FALSE(viqtest::sameBits(top.planes[1], plain.planes[1]));
}

TEST(DepthOfField, FramesOfOneLevelGiveTheirMean) {
  viqtest::TempProgramFolder folder;
  for (unsigned code : {kSpaceRgb | 7u, kSpaceHsi | 7u}) {
    std::vector<layer> frames = {scene(5, 5, code), scene(5, 5, code)};
    // The frames are made unequal so that their mean differs from both: 100 and 25 must give 62.5,
    // which no selection could return.
    frames[1].planes[0].scale(0.25f);
    frames[1].planes[2].addConstant(10);
    // A single level is also the coarsest one, which is averaged and not selected. If 5 x 5 gave
    // more levels, the expected mean would no longer hold.
    ASSERT_EQ(PyramidLevelCount(5, 5, 4), 1);
    layer out = stack(frames, depthparameters{});
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < out.count; i++)
        ASSERT_NEAR(out.planes[c].x[i], (frames[0].planes[c].x[i] + frames[1].planes[c].x[i]) / 2, 1e-3) << code;
  }
}
