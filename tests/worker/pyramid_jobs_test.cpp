// The pyramid level jobs: hysteresis levels in both variants and Farbman levels with and without
// the team of three.

#include <gtest/gtest.h>

#include <string>

#include "image/layer.h"
#include "numeric/containers.h"
#include "platform/core/files.h"
#include "tests/support/test_hooks.h"
#include "tests/support/threads.h"
#include "tests/worker/plad_support.h"
#include "worker/jobs.h"

namespace {

using pladtest::edgeImage;
using pladtest::maxAbsDifference;

TEST(HysteresisLevelJob, BothVariantsGiveTheSameLevelAndLeaveNoScratchFiles) {
  viqtest::TempProgramFolder folder;
  const layer input = edgeImage(20, 14);
  layer files(input), memory(input);
  {
    // Both run on their own thread alone, even while every range would go to a team.
    viqtest::Threads team(4);
    HysteresisPyramidJob(files, 20, 3, 2, true, true, 32);
    HysteresisPyramidJob2(memory, 20, 3, 2, true, true, 32);
    EXPECT_FALSE(team.shared());
  }
  for (int p = 0; p < 3; p++) {
    EXPECT_EQ(maxAbsDifference(files.planes[p], memory.planes[p]), 0) << p;
    EXPECT_GT(maxAbsDifference(files.planes[p], input.planes[p]), 1) << p;
  }
  for (const char* prefix : {"dr", "dg", "db"})
    for (int s = 0; s < 4; s++)
      EXPECT_FALSE(platform::fileExists(folder.file(prefix + std::to_string(s) + ".mat"))) << prefix << s;
}

TEST(HysteresisLevelJob, PlaneByPlaneOutsideTheColourPath) {
  viqtest::TempProgramFolder folder;
  layer ycc = edgeImage(18, 12);
  ycc.setColorSpace(kSpaceYcbcr | 1);
  const layer before(ycc);
  HysteresisPyramidJob(ycc, 15, 2, 1, true, true, 32);
  EXPECT_GT(maxAbsDifference(ycc.planes[0], before.planes[0]), 1);
  for (int p = 1; p < 3; p++) EXPECT_EQ(maxAbsDifference(ycc.planes[p], before.planes[p]), 0) << p;
  EXPECT_EQ(ycc.flags, kSpaceYcbcr | 1u);
  // The per-plane path is HysteresisLevel on each plane; a constant plane stays constant.
  matrix plane(before.planes[0]);
  HysteresisLevel(plane, 15, 2, 1, 32);
  EXPECT_EQ(maxAbsDifference(plane, ycc.planes[0]), 0);
  matrix flat(16, 16);
  flat.fill(9);
  HysteresisLevel(flat, 15, 2, 3, 32);
  for (int i = 0; i < flat.mn; i++) ASSERT_NEAR(flat.x[i], 9, 1e-3);
}

TEST(HysteresisLevelJob, WedgesBoundedByTheAxesAndDiagonals) {
  // On a square grid the two diagonals through the centre lie in two wedges each; every other
  // coefficient in exactly one.
  bitmaskarray wedges;
  wedges.makeFourWedges(8, 8);
  ASSERT_EQ(wedges.count, 4);
  int twice = 0;
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 8; j++) {
      int in = 0;
      for (int k = 0; k < 4; k++) in += wedges.items[k].get(j, i);
      ASSERT_GE(in, 1);
      ASSERT_LE(in, 2);
      twice += in == 2;
    }
  EXPECT_EQ(twice, 16);
}

TEST(FarbmanLevelJob, ColourRulesAndTheTeamOfThree) {
  struct Case {
    unsigned code;
    bool conditional;
    unsigned bits;         // channel bits of the result
    unsigned smoothed;     // planes changed (bit p for plane p)
  };
  const Case table[] = {
      {kSpaceYcbcr | 6, true, 1, 1},       {kSpaceHsv | 1, true, 4, 4},       {kSpaceRgb | 8, true, 15, 7},
      {kSpaceYcbcr | 6, false, 1, 7},      {kSpaceLab | 2, true, 2, 2},       {kSpaceRgbx | 5, true, 5, 5},
      {kSpaceRgba | 9, true, 9, 9},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.code);
    layer input = edgeImage(16, 12, c.code);
    input.setColorSpace(c.code);
    if (input.channels == 4) input.planes[3].copyData(input.planes[0]);
    for (int p = 0; p < input.channels; p++) input.planes[p].addConstant(5.0f * p + 1);
    layer alone(input), team(input);
    FarbmanPyramidJob(alone, 2, 3, 0.5f, 1.2f, 0.0001f, c.conditional, false, true, false);
    FarbmanPyramidJob(team, 2, 3, 0.5f, 1.2f, 0.0001f, c.conditional, false, true, true);
    EXPECT_EQ(alone.flags & kChannelBits, c.bits);
    EXPECT_EQ(team.flags, alone.flags);
    for (int p = 0; p < input.channels; p++) {
      EXPECT_EQ(maxAbsDifference(alone.planes[p], team.planes[p]), 0) << p;
      EXPECT_EQ(maxAbsDifference(alone.planes[p], input.planes[p]) > 0, ((c.smoothed >> p) & 1) != 0) << p;
    }
  }
}

}  // namespace
