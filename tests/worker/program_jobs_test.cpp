// Viqworker's Pseudo-LAD and pyramid modes run by the program on small exchange files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/programfiles.h"
#include "platform/core/files.h"
#include "platform/core/processors.h"
#include "tests/support/own_folders.h"
#include "tests/support/test_hooks.h"
#include "tests/worker/plad_support.h"
#include "tests/worker/program_run.h"
#include "worker/jobs.h"

namespace {

// Runs the program in a temporary folder and checks its exit code, printed text and files.
// GoogleTest makes a new fixture object for each test, so no test finds files of another.
class ProgramJobs : public testing::Test {
 protected:
  void SetUp() override { VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS(); }
  viqtest::TempProgramFolder folder;
  ProgramRun run(const std::vector<std::string>& args) { return RunProgram(folder.path(), args); }
  bool exists(const std::string& name) const { return platform::fileExists(folder.file(name)); }
  // Only the named files are left in the folder (no temporary ones).
  void expectFolderHolds(std::vector<std::string> names) const {
    // Both lists are sorted because a directory is read in no particular order. Comparing whole
    // lists makes a surplus file fail as well as a missing one.
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(found, names);
  }
  void expectCommonEnd(const ProgramRun& r, int mode) const {
    EXPECT_EQ(r.code, 0) << r.out;
    // Searching backwards from position 0 can match just at the start, so a result of 0 means that
    // the output begins with the banner and the mode line.
    EXPECT_EQ(r.out.rfind(kBanner + "\nMode = " + std::to_string(mode), 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" secs, "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 6), "\nDone!");
  }
};

// A Pseudo-LAD line: factor 2, Lanczos-3 reduction, method `method`, edge mask kept.
std::vector<std::string> pseudoLadLine(int mode, int method, int threads) {
  // Built from the same values as the in-process tests and turned into arguments by JobArguments,
  // so a test can parse the line back and run the identical job itself.
  PseudoLadValues v = pladtest::jobValues(2, method);
  v.innerIterations = 3;
  v.keepEdgeMask = true;
  v.threads = threads;
  return JobArguments(mode, v);
}

TEST_F(ProgramJobs, FloatImageModesWriteTheWholeEnlargement) {
  const layer input = pladtest::edgeImage(12, 26);
  // The write and read calls return true on failure, hence ASSERT_FALSE.
  ASSERT_FALSE(input.writeFdib("input.fdib", true));
  // Mode 0 is the whole-image job of this process, position by position.
  std::vector<std::string> line = pseudoLadLine(0, 3, 2);
  ProgramRun r = run(line);
  expectCommonEnd(r, 0);
  layer output, expected(input);
  ASSERT_FALSE(output.readFdib("output.fdib", true));
  // JobLine expects the layout of main's arguments, with the program's name at position 0. The
  // pointers lead into the strings of line, which therefore must stay unchanged until the job
  // values are read.
  std::vector<const char*> argv{"Viqworker"};
  for (const auto& a : line) argv.push_back(a.c_str());
  PseudoLadImage(expected, JobLine(static_cast<int>(argv.size()), argv.data()).pseudoLad());
  ASSERT_EQ(output.width, 24);
  ASSERT_EQ(output.height, 52);
  EXPECT_EQ(output.mask.width, 24);  // method 3 with the mask kept
  for (int p = 0; p < 3; p++) EXPECT_EQ(pladtest::maxAbsDifference(output.planes[p], expected.planes[p]), 0);
  expectFolderHolds({"input.fdib", "output.fdib"});

  // Mode 1: bands on threads, no mask; modes 2 and 3 write the bitmap instead.
  RemoveProgramFile("output.fdib");
  r = run(pseudoLadLine(1, 3, 2));
  expectCommonEnd(r, 1);
  // The job's two threads, or as many as the processors this test (and so Viqworker) may run on.
  const int processors = platform::processorCount();
  // The two threads asked for are cut to the processor count when that is below 2, and the program
  // then announces the change first; the expected text follows the machine that runs the test.
  const std::string threads =
      processors < 2 ? "\nNumber of threads changed from 2 to " + std::to_string(processors) +
                           " because it is the maximum for your CPU.\nNumber of threads = " + std::to_string(processors)
                     : "\nNumber of threads = 2";
  EXPECT_NE(r.out.find(threads), std::string::npos) << r.out;
  ASSERT_FALSE(output.readFdib("output.fdib", true));
  EXPECT_EQ(output.width, 24);
  // The line asks for the mask to be kept, as in mode 0, but the band job writes none.
  EXPECT_FALSE(output.hasMask());
  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    // Clears the result of mode 1, so that the folder check below can prove that these modes write
    // the bitmap and no float image.
    RemoveProgramFile("output.fdib");
    r = run(pseudoLadLine(mode, 1, 2));
    expectCommonEnd(r, mode);
    bitmap24 bitmap;
    bitmap.readBit("output.bit", true);
    EXPECT_EQ(bitmap.width, 24);
    EXPECT_EQ(bitmap.height, 52);
    expectFolderHolds({"input.fdib", "output.bit"});
    RemoveProgramFile("output.bit");
  }
}

// A limit on the size of files (a quota, `prlimit --fsize=`) fails the output's write instead of
// ending the program by its signal: the failure's text, status 1, the old output kept and no
// temporary file left.
TEST_F(ProgramJobs, AFileSizeLimitFailsTheWriteWithItsText) {
  ASSERT_FALSE(pladtest::edgeImage(12, 26).writeFdib("input.fdib", true));
  // Three recognisable bytes stand in for an earlier result. The enlargement's three 24 x 52 float
  // planes take 14976 bytes, well over the 4096 allowed to this run.
  viqtest::writeBytes(folder.file("output.fdib"), {'o', 'l', 'd'});
  ProgramRun r = RunProgram(folder.path(), pseudoLadLine(0, 3, 2), 4096);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(r.out.ends_with(std::string("\n") + kProblemOpeningFileForWriting)) << r.out;
  EXPECT_EQ(viqtest::readBytes(folder.file("output.fdib")), (std::vector<unsigned char>{'o', 'l', 'd'}));
  expectFolderHolds({"input.fdib", "output.fdib"});
}

TEST_F(ProgramJobs, BitmapModesWriteTheWholeEnlargement) {
  bitmap24 input(13, 30);
  LayerBandToBitmap(input, 0, 0, pladtest::edgeImage(13, 30), nullptr, 0, 0, 0, 0);
  input.writeBit("input.bit", true);
  for (int mode : {4, 5}) {
    SCOPED_TRACE(mode);
    ProgramRun r = run(pseudoLadLine(mode, 2, 3));
    expectCommonEnd(r, mode);
    bitmap24 output;
    output.readBit("output.bit", true);
    EXPECT_EQ(output.width, 26);
    EXPECT_EQ(output.height, 60);
    expectFolderHolds({"input.bit", "output.bit"});
    // Without this, mode 5 could pass by reading the bitmap that mode 4 left.
    RemoveProgramFile("output.bit");
  }
}

// The modification time of a file in nanoseconds.
long long modified(const std::string& path) {
  struct stat s {};
  stat(path.c_str(), &s);
  // Whole seconds could not order two files written in quick succession. The cast comes before the
  // product so that it is computed in 64 bits.
  return static_cast<long long>(s.st_mtim.tv_sec) * 1000000000LL + s.st_mtim.tv_nsec;
}

TEST_F(ProgramJobs, PyramidLevelsWriteTheirFileThenFinishMat) {
  ASSERT_FALSE(pladtest::edgeImage(20, 16).writeFdib("input.fdib", true));
  HysteresisLevelValues h;
  h.tolerance = 12;
  h.refineIterations = 2;
  h.passes = 2;
  h.colourMode = true;
  FarbmanLevelValues fb;
  fb.lineIterations = 2;
  fb.solverIterations = 3;
  fb.lambda = 0.5f;
  fb.alpha = 1.2f;
  fb.epsilon = 0.00001f;
  struct Case {
    std::vector<std::string> line;
    std::string level;
    bool completion;
  };
  // Both lambdas change the shared h or fb and return the finished argument strings, so a later
  // row's settings do not reach back into an earlier one.
  auto hysteresis = [&](int variant, const char* name, bool completion) {
    h.variant = variant, h.outputName = name, h.completion = completion;
    return JobArguments(h);
  };
  auto farbman = [&](bool team, const char* name, bool completion) {
    fb.useTeam = team, fb.outputName = name, fb.completion = completion;
    return JobArguments(fb);
  };
  const Case table[] = {
      {hysteresis(0, "TEMP1.FDIB", true), "TEMP1.FDIB", true},
      {hysteresis(1, "TEMP2.FDIB", false), "TEMP2.FDIB", false},
      {farbman(true, "VIQ3.FDIB", true), "VIQ3.FDIB", true},
      {farbman(false, "TEMP4.FDIB", false), "TEMP4.FDIB", false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.level);
    ProgramRun r = run(c.line);
    // The mode is the first argument of the line: 6 for the hysteresis rows, 7 for the others.
    expectCommonEnd(r, c.line[0] == "6" ? 6 : 7);
    layer level;
    ASSERT_FALSE(level.readFdib(c.level, true));
    EXPECT_EQ(level.width, 20);
    EXPECT_EQ(level.height, 16);
    EXPECT_EQ(exists("finish.mat"), c.completion);
    if (c.completion) {
      EXPECT_EQ(viqtest::readBytes(folder.file("finish.mat")), std::vector<unsigned char>(12, 0));
      // Whoever waits for finish.mat may read the level as soon as it appears, so the level must
      // not be the newer file. Equal times are allowed because a file system's clock can be too
      // coarse to tell the two apart.
      EXPECT_LE(modified(folder.file(c.level)), modified(folder.file("finish.mat")));
      expectFolderHolds({"input.fdib", c.level, "finish.mat"});
      // A file left here would make the next row, which asks for no completion, find one.
      RemoveProgramFile("finish.mat");
    } else {
      expectFolderHolds({"input.fdib", c.level});
    }
    RemoveProgramFile(c.level);
  }
}

}  // namespace
