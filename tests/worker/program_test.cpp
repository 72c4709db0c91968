// The Viqworker program itself, started as Viqworks starts it: standard input not a terminal
// (so that no key wait blocks), the program folder named by VIQ_HOME.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/matrix2.h"
#include "platform/core/files.h"
#include "tests/support/test_hooks.h"
#include "tests/worker/program_run.h"
#include "worker/joblines.h"
#include "worker/jobs.h"

namespace {


class ProgramTest : public testing::Test {
 protected:
  viqtest::TempProgramFolder folder;
  ProgramRun run(const std::vector<std::string>& args) { return RunProgram(folder.path(), args); }
  bool exists(const std::string& name) const { return platform::fileExists(folder.file(name)); }
};

TEST_F(ProgramTest, ModesWithoutAJobEndAsTheirTextsSay) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // after the banner
    bool elapsed;
  };
  const Case table[] = {
      {{"14"}, "\nMode = 14\n\n\nDone!\nPress any key 3 times to exit.", false},
      {{"15"}, "\nMode = 15\nDone!\nPress any key 3 times to exit.", false},
      {{"16"}, "\nMode = 16", true},
      {{"-1", "2", "3"}, "\nMode = -1", true},
      {{"mode"}, "\nMode = 0", false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.args[0]);
    ProgramRun r = run(c.args);
    ASSERT_EQ(r.out.rfind(kBanner + c.expected, 0), 0u) << r.out;
    if (c.elapsed) {
      EXPECT_EQ(r.code, 0);
      std::string rest = r.out.substr(kBanner.size() + c.expected.size());
      EXPECT_EQ(rest.rfind("\n0.", 0), 0u) << rest;
      EXPECT_NE(rest.find(" secs, "), std::string::npos);
      EXPECT_EQ(rest.substr(rest.size() - 6), "\nDone!");
    } else if (c.args[0] != "mode") {
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out, kBanner + c.expected);
    }
  }
}

TEST_F(ProgramTest, MissingOrBadInputFilesGiveTheFileTexts) {
  // No input.fdib for a Pseudo-LAD or a pyramid job: the text, nothing written.
  ProgramRun r = run({"0", "2", "3", "1", "1", "1", "1", "0", "0", "0", "0", "1", "1", "2", "2", "1", "0", "0", "0", "0",
               "4", "1"});
  EXPECT_EQ(r.out, kBanner + "\nMode = 0\nPROBLEM OPENING FILE!");
  EXPECT_NE(r.code, 0);
  r = run({"7", "2", "10", "0.5", "1", "0.000010", "1", "0", "0", "0", "TEMP1.FDIB", "1"});
  EXPECT_EQ(r.out, kBanner + "\nMode = 7\nPROBLEM OPENING FILE!");
  EXPECT_FALSE(exists("TEMP1.FDIB"));
  EXPECT_FALSE(exists("finish.mat"));
  // A truncated input.bit.
  viqtest::writeBytes(folder.file("input.bit"), {8, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3});
  r = run({"5", "2"});
  EXPECT_EQ(r.out, kBanner + "\nMode = 5\nPROBLEM OPENING FILE!");
  EXPECT_FALSE(exists("output.bit"));
  // No standard.mat for the training data.
  r = run({"11", "0", "1", "48", "4", "2"});
  EXPECT_EQ(r.out, kBanner + "\nMode = 11\n1 of 1\nShrinkOrder = 2\nPROBLEM OPENING FILE!");
}

TEST_F(ProgramTest, AppendingWithoutTestDatKeepsStandardMat) {
  matrix(4, 4).zero().writeMat("standard.mat");
  ProgramRun r = run({"11", "1", "3", "0", "0", "2"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kBanner + "\nMode = 11\n2 of 3\nShrinkOrder = 2\nPROBLEM OPENING FILE!");
  EXPECT_TRUE(exists("standard.mat"));
}

TEST_F(ProgramTest, ThreadCountsAreClampedToTheProcessors) {
  layer image(8, 8, kSpaceRgb | 7);
  ASSERT_FALSE(image.writeFdib("input.fdib", true));
  bitmap24 bitmap(8, 8);
  bitmap.fill(0);
  bitmap.writeBit("input.bit", true);
  std::vector<std::string> line(22, "1");
  line[21] = "100000";
  for (const char* mode : {"1", "4"}) {
    SCOPED_TRACE(mode);
    line[0] = mode;
    ProgramRun r = run(line);
    EXPECT_NE(r.out.find("\nNumber of threads changed from 100000 to "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" because it is the maximum for your CPU."), std::string::npos);
  }
  line[0] = "4";
  line[21] = "1";
  EXPECT_NE(run(line).out.find("\nMode = 4\nNumber of threads = 1"), std::string::npos);
  // Within the limit mode 1 says nothing itself; its job names the count once.
  line[0] = "1";
  ProgramRun r = run(line);
  EXPECT_NE(r.out.find("\nMode = 1\nNumber of threads = 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Number of threads", r.out.find("Number of threads") + 1), std::string::npos);
}

TEST_F(ProgramTest, ShufflingAndStatisticsWithoutTheirFilesSayWhy) {
  ProgramRun r = run({"12"});
  EXPECT_EQ(r.out, kBanner + "\nMode = 12\nShuffling Data\nPROBLEM OPENING FILE!");
  EXPECT_EQ(r.code, 0);
  r = run({"13"});
  EXPECT_EQ(r.out, kBanner + "\nMode = 13\nNo test.net. Abort! Press any key.");
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(exists("test.dat"));
}

TEST_F(ProgramTest, ValuesNoJobCanUseAreRefusedBeforeAnyWork) {
  layer image(8, 8, kSpaceRgb | 7);
  ASSERT_FALSE(image.writeFdib("input.fdib", true));
  matrix(20, 20).zero().writeMat("standard.mat");
  // A name beside the program folder, unique to this run.
  const std::string outside = std::filesystem::path(folder.path()).parent_path().filename().string() + ".FDIB";
  std::vector<std::string> pseudoLad{"0", "2", "3", "1", "1", "1", "1", "0", "0", "0", "0", "1", "1",
                                     "2", "2", "1", "0", "0", "0", "0", "4", "1"};
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // after the banner
  };
  std::vector<Case> table;
  for (const char* bad : {"nan", "inf", "-inf", "1e40"}) {
    pseudoLad[20] = bad;  // position 21, the edge threshold
    table.push_back({pseudoLad, "\nMode = 0\nInvalid entry:\n" + std::string(bad) + "\nTry again!"});
  }
  table.push_back({{"6", "0.5", "2", "3", "1", "1", "32", "0", "../" + outside, "1"},
                   "\nMode = 6\nInvalid entry:\n../" + outside + "\nTry again!"});
  table.push_back({{"7", "2", "10", "0.5", "1", "0.000010", "1", "0", "0", "0", "../" + outside, "1"},
                   "\nMode = 7\nInvalid entry:\n../" + outside + "\nTry again!"});
  table.push_back({{"9", "1", "nan", "0.01", "0", "0", "0", "0", "1", "0"}, "\nMode = 9\nInvalid entry:\nnan\nTry again!"});
  // Net shapes no net has: the line's for a new test.dat.
  table.push_back({{"11", "0", "1", "-5", "4", "2"}, "\nMode = 11\nInvalid entry:\n-5\nTry again!"});
  table.push_back({{"11", "0", "1", "48", "-3", "2"}, "\nMode = 11\nInvalid entry:\n-3\nTry again!"});
  table.push_back({{"11", "0", "1", "5", "4", "2"}, "\nMode = 11\nInvalid entry:\n5\nTry again!"});
  table.push_back({{"11", "0", "1", "8", "7", "2"}, "\nMode = 11\nInvalid entry:\n7\nTry again!"});
  for (const Case& c : table) {
    SCOPED_TRACE(JobLineText(c.args));
    ProgramRun r = run(c.args);
    EXPECT_EQ(r.out, kBanner + c.expected);
    EXPECT_EQ(r.code, 1);
    for (const char* name : {"output.fdib", "TEMP1.FDIB", "finish.mat", "test.dat", "test.net"}) EXPECT_FALSE(exists(name));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder.path()).parent_path().parent_path() / outside));
    EXPECT_TRUE(exists("standard.mat"));
    EXPECT_TRUE(exists("input.fdib"));
  }
  // The file's net shape when appending: a damaged header is a file that cannot be read.
  const std::int32_t header[3] = {0, -5, 4};
  viqtest::writeBytes(folder.file("test.dat"), std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(header),
                                                                          reinterpret_cast<const unsigned char*>(header) + 12));
  ProgramRun r = run({"11", "1", "2", "0", "0", "2"});
  EXPECT_EQ(r.out, kBanner + "\nMode = 11\n2 of 2\nShrinkOrder = 2\nPROBLEM OPENING FILE!");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(exists("standard.mat"));
}

}  // namespace
