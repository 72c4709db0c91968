// The smoothing commands and the detail pyramids: each smoothing through the frame, the level
// files and the pyramid record of a pyramid made in Viqworks, the level jobs handed to Viqworker
// one after another or all at once, a worker that cannot be started, Ctrl+Break in a wait and
// in the smoothing, and a request to end the program in a wait.

#include <filesystem>
#include <string>
#include <vector>

#include "commands/pyramid.h"
#include "commands/viqworker.h"
#include "platform/api/keys.h"
#include "platform/api/ui.h"
#include "platform/core/files.h"
#include "platform/testing/fake_launcher.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/resize_fixture.h"
#include "worker/joblines.h"

namespace {

using namespace cmdtest;
using platform::testing::FakeLauncher;
using platform::testing::ScriptedUi;

// A reference into the global settings, so what a test writes here is what the command reads, and
// what the command records can be read back through it.
filterparams& params() { return theSettings.filterParams; }

// Looks only at the folder's own entries, not into subfolders, and compares the extension with its
// case, so a file ending in ".MAT" would not count.
bool NoMatFiles(const std::string& folder) {
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".mat") return false;
  return true;
}

class PyramidCommands : public CommandFixture {
 protected:
  // Reads the file that PyramidLevelName gives at the time of the call, so the scratch file
  // setting must still be the one the command ran with. readFdib returns false on success. A
  // failed read is recorded with the file's name, but the test goes on with whatever the layer
  // then holds.
  layer level(int k) {
    layer l;
    EXPECT_FALSE(l.readFdib(PyramidLevelName(k), true)) << PyramidLevelName(k);
    return l;
  }
};

TEST_F(PyramidCommands, SmoothingsOfTheImage) {
  // The smoothing works on t in place, so the copy must be taken first; afterwards each plane of t
  // is combined with the same plane of the unsmoothed copy.
  auto differenceOf = [](layer& t, auto smooth) {
    layer before = Copy(t);
    smooth(t);
    for (int c = 0; c < 3; ++c) t.planes[c].reverseSubtract(before.planes[c]);
  };
  const std::size_t block = kFilterBlock, size = kFilterBlockSize;
  const std::vector<CommandCase> cases = {
      {.id = 4274, .runs = "M23", .block = block, .blockSize = size,
       .prepare =
           [](CImageWnd&, Source) {
             params().hysteresisArtifactReduction = 0;
             params().hysteresisCreateDifferentialImage = 0;
             params().hysteresisTolerance = 6;
             params().hysteresisIterations = 2;
             params().hysteresisCombineChannels = 0;
           },
       .expected = [](layer& t, layer&, CImageWnd&, Source) { t.hysteresisSmooth(6, 2, false, false, nullptr); }},
      {.id = 4274, .runs = "M23", .block = block, .blockSize = size,
       .prepare =
           [](CImageWnd&, Source) {
             // With artifact reduction on, the expected result comes from hysteresisPyramid
             // instead of hysteresisSmooth. Its arguments put the halo iterations (3) before the
             // ordinary ones (1). The outlier radius of -1 goes with a difference that is not
             // stretched, unlike the next case.
             params().hysteresisArtifactReduction = 1;
             params().hysteresisCreateDifferentialImage = 1;
             params().hysteresisOutlierRadius = -1;
             params().hysteresisTolerance = 6;
             params().hysteresisIterations = 1;
             params().hysteresisIterationsForHaloReduction = 3;
             params().hysteresisCombineChannels = 1;
           },
       .expected =
           [&](layer& t, layer&, CImageWnd&, Source) {
             differenceOf(t, [](layer& l) { l.hysteresisPyramid(6, 3, 1, true, false, 32); });
           }},
      {.id = 4307, .runs = "M23", .block = block, .blockSize = size,
       .prepare =
           [](CImageWnd&, Source) {
             params().farbmanCreateDifferentialImage = 1;
             // An outlier radius of 0 goes with a stretch of the finished difference to the byte
             // range, with the fractions 0.01 and 0.99, so the expected result needs that further
             // step after the subtraction.
             params().farbmanOutlierRadius = 0;
             params().farbmanIterations1 = 3;
             params().farbmanIterations2 = 2;
             params().farbmanLambda = 0.5f;
             params().farbmanAlpha = 1.2f;
             params().farbmanEpsilon = 0.001f;
             params().farbmanUseMagnitudes = 1;
             params().farbmanUseDiagonalDerivatives = 1;
           },
       .expected =
           [&](layer& t, layer&, CImageWnd&, Source) {
             differenceOf(t, [](layer& l) { l.farbmanSmooth(3, 2, 0.5f, 1.2f, 0.001f, false, true, true); });
             t.scaleToByteRange(0, 0.01f, 0.99f);
           }},
  };
  runTable(cases, 6, 5);
  EXPECT_TRUE(NoMatFiles(folder.path())) << "the planes' scratch files are deleted";
}

TEST_F(PyramidCommands, OneLevelMadeInViqworks) {
  filterparams& p = params();
  p.hysteresisPyramidNumberOfDetailLevels = 1;
  p.hysteresisPyramidToleranceFinestLevel = 5;
  // Far from the finest tolerance of 5, so a single level that wrongly took the coarsest value
  // would give other planes than the expected ones.
  p.hysteresisPyramidToleranceCoarsestLevel = 50;
  p.hysteresisPyramidHaloIterationsFinestLevel = 3;
  p.hysteresisPyramidIterationsFinestLevel = 2;
  p.hysteresisPyramidCombineChannels = 1;
  // A value the run must replace: the check for 1 below then shows that the record was written and
  // not merely left over.
  p.field2012 = 7;
  const layer top = Copy(*w().m_top);
  ScriptedUi ui;
  run(4312, Menu);

  // The only level takes the finest parameters; level 1 is the image less its smoothing, level 0
  // the smoothing, each stretched to the byte range.
  layer smooth = Copy(top);
  smooth.hysteresisPyramid(5, 3, 2, true, true, 32);
  layer detail = Copy(top);
  // The detail must be formed before the smoothing is stretched further down, since the stretch
  // changes the very values subtracted here.
  for (int c = 0; c < 3; ++c) detail.planes[c].subtract(smooth.planes[c]);
  // The range is measured before the stretch and divided by the range after it; field2128 holds
  // this ratio under the level's number. A range of 51 stretched to 255, for example, gives 0.2,
  // the factor that brings differences back to their old size.
  const float r1 = detail.rgbRange();
  detail.scaleToByteRange(0, 0.01f, 0.99f);
  const float ratio1 = r1 / detail.rgbRange();
  const float r0 = smooth.rgbRange();
  smooth.scaleToByteRange(0, 0.01f, 0.99f);
  const float ratio0 = r0 / smooth.rgbRange();
  EXPECT_TRUE(SamePlanes(level(1), detail));
  EXPECT_TRUE(SamePlanes(level(0), smooth));
  EXPECT_FLOAT_EQ(p.field2128[1], ratio1);
  EXPECT_FLOAT_EQ(p.field2128[0], ratio0);
  EXPECT_EQ(p.field2012, 1);
  EXPECT_EQ(p.field2016, 6);
  EXPECT_EQ(p.field2020, 5);
  EXPECT_EQ(p.field2024, static_cast<std::int32_t>(top.flags));
  EXPECT_TRUE(SamePlanes(*w().m_top, top)) << "the image itself stays";
  EXPECT_TRUE(undoHolds(top));
  EXPECT_EQ(frameHost.panes[4], "Phase 2 Processed 1 of 1");
}

TEST_F(PyramidCommands, LumaSpacesWorkOnTheirFirstPlaneOnly) {
  filterparams& p = params();
  p.farbmanPyramidNumberOfDetailLevels = 1;
  p.farbmanPyramidIterations1 = 2;
  p.farbmanPyramidIterations2 = 0;
  p.farbmanPyramidLambdaFinestLevel = 0.2f;
  p.farbmanPyramidAlphaFinestLevel = 1.1f;
  p.pyramidUseScratchFiles = 1;
  // The low three bits of the flags are the enabled channels: 7 enables all three, and the command
  // is expected to leave only bit 0, hence the 1 below. The copy is taken after the conversion so
  // that the expected planes start from the same converted values.
  w().m_top->toColorSpace(kSpaceYcbcr | 7);
  layer top = Copy(*w().m_top);
  ScriptedUi ui;
  run(4309, F2);
  EXPECT_EQ(w().m_top->flags, kSpaceYcbcr | 1u) << "only channel 0 is enabled";
  top.flags = kSpaceYcbcr | 1u;
  layer smooth = Copy(top);
  // No parameter is set for the fifth argument: the pyramid uses 0.00001 of its own, which also
  // appears as 0.000010 in the Farbman job lines.
  smooth.farbmanSmooth(2, 0, 0.2f, 1.1f, 0.00001f, true, false, false);
  layer detail = Copy(top);
  detail.planes[0].subtract(smooth.planes[0]);
  float mid;
  const float r1 = detail.planes[0].range(mid);
  // A single plane is stretched to exactly 0 to 255, so the recorded ratio is the old range over
  // 255 and the new range needs no measuring.
  detail.planes[0].rescaleTo(0, 255);
  EXPECT_TRUE(SamePlanes(level(1), detail));
  EXPECT_FLOAT_EQ(p.field2128[1], r1 / 255);
  // File numbers run one ahead of level numbers: level 0 is the file numbered 1, level 1 the file
  // numbered 2.
  EXPECT_EQ(PyramidLevelName(1), "VIQ2.FDIB");
}

// The level files are working files, not synced to disk; with "Use Scratch Files" they take the
// scratch slots' names, and are slots, kept from one run to the next and synced as slots are.
TEST_F(PyramidCommands, LevelFilesUnderTheScratchSlotsNamesAreSyncedAsSlotsAre) {
  filterparams& p = params();
  p.farbmanPyramidNumberOfDetailLevels = 2;
  p.farbmanPyramidIterations1 = 1;
  p.farbmanPyramidIterations2 = 0;
  for (bool slots : {false, true}) {
    SCOPED_TRACE(slots ? "VIQ1.FDIB to VIQ3.FDIB" : "TEMP1.FDIB to TEMP3.FDIB");
    p.pyramidUseScratchFiles = slots;
    Picture(6, 5);
    // Taken after the picture is made, so that only syncs during the command count. The comparison
    // works both ways: working files must cause no sync at all, slots at least one.
    const std::uint64_t before = platform::syncsToDisk();
    ScriptedUi ui;
    run(4309, F2);
    EXPECT_TRUE(ProgramFileExists(PyramidLevelName(2)));
    EXPECT_EQ(platform::syncsToDisk() > before, slots);
  }
}

// The stand-in for Viqworker's level jobs: the level file is the input scaled by a factor of the
// level's own, then finish.mat when the line asks for it (or, with `delayFinish`, at the next
// wait).
struct LevelJobs {
  bool delayFinish = false;
  bool signalPending = false;
  std::vector<std::string> lines;
  // Runs in place of the worker at each start. The first argument tells the two line formats
  // apart: in "6 2.000000 1 2 1 1 32 0 TEMP3.FDIB 1" the file name is argument 8 and the request
  // for a signal argument 9; a line beginning with 7 has two more arguments before them. A failed
  // ASSERT leaves only this function, so that job then gives no signal.
  void operator()(const FakeLauncher::Start& s) {
    EXPECT_FALSE(signalPending) << "a level started before the previous one had finished";
    lines.push_back(JobLineText(s.arguments));
    const bool farbman = s.arguments[0] == "7";
    const std::string name = s.arguments.at(farbman ? 10 : 8);
    const bool completion = s.arguments.at(farbman ? 11 : 9) == "1";
    layer l;
    ASSERT_FALSE(l.readFdib("input.fdib", true));
    // The line has already been added, so the factors are 1.25, 1.5 and 1.75 for the first three
    // jobs, and no two level files are alike.
    l.scaleAll(1.0f + 0.25f * static_cast<float>(lines.size()));
    ASSERT_FALSE(l.writeFdib(name, true));
    if (!completion) return;
    if (delayFinish) {
      signalPending = true;
    } else {
      signal();
    }
  }
  void signal() {
    matrix().writeMat("finish.mat");
    signalPending = false;
  }
};

TEST_F(PyramidCommands, LevelJobsOneAfterAnother) {
  filterparams& p = params();
  p.hysteresisPyramidUseViqworker = 1;
  p.hysteresisPyramidUseParallelProcessing = 0;
  p.hysteresisPyramidNumberOfDetailLevels = 3;
  p.hysteresisPyramidToleranceFinestLevel = 2;
  p.hysteresisPyramidToleranceCoarsestLevel = 8;
  p.hysteresisPyramidHaloIterationsFinestLevel = 1;
  p.hysteresisPyramidHaloIterationsCoarsestLevel = 4;
  p.hysteresisPyramidIterationsFinestLevel = 2;
  p.hysteresisPyramidIterationsCoarsestLevel = 5;
  p.hysteresisPyramidCombineChannels = 1;
  FakeLauncher launcher;
  LevelJobs jobs;
  jobs.delayFinish = true;
  // Passed by reference, because a copy would collect the lines and the pending signal where
  // neither the test nor the clock could see them.
  launcher.job = std::ref(jobs);
  WaitClock clock;
  // The signal comes only once the command sleeps, so each level costs exactly one sleep, and a
  // command that did not wait would fail the check at the next start.
  clock.onSleep = [&](int) {
    if (jobs.signalPending) jobs.signal();
  };
  ScriptedUi ui;
  run(4312, Menu);
  // The middle line shows how values between the ends are found. The tolerance goes by equal
  // factors, 2, 4, 8. The iteration counts fit equal steps with halves rounded to even: halfway
  // from 1 to 4 is 2.5, giving 2, and halfway from 2 to 5 is 3.5, giving 4.
  EXPECT_EQ(jobs.lines, (std::vector<std::string>{"6 2.000000 1 2 1 1 32 0 TEMP3.FDIB 1",
                                                   "6 4.000000 2 4 1 1 32 0 TEMP2.FDIB 1",
                                                   "6 8.000000 4 5 1 1 32 0 TEMP1.FDIB 1"}));
  EXPECT_EQ(clock.sleeps().size(), 3u) << "one wait for each level's signal";
  // Three jobs write three files, yet four levels are read back: the second phase turns the image
  // and its three smoothings into levels 0 to 3.
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(level(k).width, 6) << k;
  EXPECT_EQ(p.field2012, 3);
  for (const char* name : {"input.fdib", "finish.mat"}) EXPECT_FALSE(ProgramFileExists(name)) << name;
  EXPECT_EQ(frameHost.panes[4], "Phase 2 Processed 3 of 3");
}

TEST_F(PyramidCommands, LevelJobsAllAtOnceThenTheNotice) {
  filterparams& p = params();
  p.farbmanPyramidUseViqworker = 1;
  p.farbmanPyramidUseParallelProcessing = 1;
  p.farbmanPyramidNumberOfDetailLevels = 2;
  p.farbmanPyramidIterations1 = 10;
  p.farbmanPyramidIterations2 = 20;
  p.farbmanPyramidLambdaFinestLevel = 0.01f;
  p.farbmanPyramidLambdaCoarsestLevel = 0.25f;
  p.farbmanPyramidAlphaFinestLevel = 1.2f;
  p.farbmanPyramidAlphaCoarsestLevel = 1.4f;
  p.farbmanPyramidUseMagnitudes = 1;
  p.farbmanPyramidUseDiagonalDerivatives = 0;
  FakeLauncher launcher;
  LevelJobs jobs;
  launcher.job = std::ref(jobs);
  WaitClock clock;
  ScriptedUi ui;
  // Only the last job line asks for finish.mat, so the signal says nothing about the earlier jobs;
  // the user's answer to this box stands for their end.
  ui.expectMessage("Close this message box only after all\ncommand line windows close themselves",
                   "Parallel Processing Notice");
  run(4309, F2);
  EXPECT_EQ(jobs.lines, (std::vector<std::string>{"7 10 20 0.010000 1.200000 0.000010 1 1 0 1 TEMP2.FDIB 0",
                                                   "7 10 20 0.250000 1.400000 0.000010 1 1 0 1 TEMP1.FDIB 1"}));
  for (int k = 0; k <= 2; ++k) EXPECT_EQ(level(k).width, 6) << k;
  EXPECT_FALSE(ProgramFileExists("input.fdib"));
}

TEST_F(PyramidCommands, WorkerThatCannotBeStartedEndsTheCommand) {
  params().hysteresisPyramidUseViqworker = 1;
  params().hysteresisPyramidNumberOfDetailLevels = 2;
  FakeLauncher launcher;
  launcher.result = platform::kFileNotFound;
  // Emptied beforehand, because a refresh fills this text; still empty after the run, it shows
  // that the command ended without one.
  w().m_timeText.clear();
  ScriptedUi ui;
  ui.expectMessage("Problem Executing Viqworker.exe\nError Code 2");
  run(4312, F2);
  EXPECT_EQ(launcher.starts().size(), 1u);
  EXPECT_FALSE(ProgramFileExists("TEMP1.FDIB")) << "no second phase";
  EXPECT_TRUE(w().m_timeText.empty()) << "no refresh";
}

TEST_F(PyramidCommands, CtrlBreakInAWaitGoesOnWithTheNextLevel) {
  params().hysteresisPyramidUseViqworker = 1;
  params().hysteresisPyramidNumberOfDetailLevels = 2;
  FakeLauncher launcher;
  LevelJobs jobs;
  jobs.delayFinish = true;  // the signal never comes
  launcher.job = [&](const FakeLauncher::Start& s) {
    jobs.signalPending = false;
    jobs(s);
  };
  WaitClock clock;
  clock.onSleep = [](int) { platform::pressBreak(); };
  ScriptedUi ui;
  run(4312, F2);
  EXPECT_EQ(launcher.starts().size(), 2u);
  // A break in a wait gives up only that wait: both levels are started and the new record is made,
  // unlike a break in the smoothing itself.
  EXPECT_EQ(params().field2012, 2);
  EXPECT_EQ(level(2).width, 6) << "the second phase reads the level files there are";
}

// A program closing at a signal while it waits for a level starts no further level, shows no
// notice and makes no second phase; input.fdib stays for the jobs still running.
TEST_F(PyramidCommands, ARequestToEndInAWaitStartsNoFurtherLevel) {
  struct Row {
    int command;
    bool parallel;
    std::size_t starts;
  } rows[] = {{4312, false, 1}, {4309, false, 1}, {4312, true, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    SCOPED_TRACE(row.parallel);
    filterparams& p = params();
    // Both commands get the same settings, so a row needs to choose only the command and the way
    // its levels are started.
    p.hysteresisPyramidUseViqworker = p.farbmanPyramidUseViqworker = 1;
    p.hysteresisPyramidUseParallelProcessing = p.farbmanPyramidUseParallelProcessing = row.parallel;
    p.hysteresisPyramidNumberOfDetailLevels = p.farbmanPyramidNumberOfDetailLevels = 3;
    w().m_timeText.clear();
    FakeLauncher launcher;
    LevelJobs jobs;
    jobs.delayFinish = true;  // the jobs are still running when the request comes
    launcher.job = [&](const FakeLauncher::Start& s) {
      jobs.signalPending = false;
      jobs(s);
    };
    WaitClock clock;
    clock.onSleep = [](int) { platform::setUnattended(platform::Unattended::Ending); };
    ScriptedUi ui;
    run(row.command, F2);
    // The state belongs to the whole program, not to this test, so it must be reset before the
    // next row or a later test runs a command.
    platform::setUnattended(platform::Unattended::Off);
    EXPECT_EQ(launcher.starts().size(), row.starts);
    EXPECT_TRUE(ProgramFileExists("input.fdib"));
    EXPECT_TRUE(w().m_timeText.empty()) << "a second phase ran";
    // The command leaves this file behind on purpose; without the removal, the next row's check
    // could be met by the old one.
    RemoveProgramFile("input.fdib");
  }
}

TEST_F(PyramidCommands, CtrlBreakInTheSmoothingKeepsTheOldPyramidRecord) {
  params().hysteresisPyramidNumberOfDetailLevels = 2;
  // Differs from the 2 levels asked for, so a record written in spite of the break would show as a
  // changed value.
  params().field2012 = 5;
  viqtest::TestHooks hooks;
  hooks.breakAtTest(1);
  const layer top = Copy(*w().m_top);
  w().m_timeText.clear();
  ScriptedUi ui;
  run(4312, F2);
  EXPECT_EQ(params().field2012, 5);
  EXPECT_TRUE(SamePlanes(*w().m_top, top));
  EXPECT_FALSE(w().m_timeText.empty()) << "refreshed";
}

}  // namespace
