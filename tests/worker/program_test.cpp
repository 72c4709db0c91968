// The Viqworker program itself, started as Viqworks starts it: standard input not a terminal
// (so that no key wait blocks; one test gives it a terminal), the program folder named by VIQ_HOME.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "numeric/matrix2.h"
#include "numeric/programfiles.h"
#include "platform/core/filelock.h"
#include "platform/core/files.h"
#include "platform/core/launch.h"
#include "tests/support/own_folders.h"
#include "tests/support/test_hooks.h"
#include "tests/worker/program_run.h"
#include "worker/joblines.h"
#include "worker/jobs.h"

namespace {


class ProgramTest : public testing::Test {
 protected:
  void SetUp() override { VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS(); }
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

// Polls (at most 30 seconds) until the condition holds.
bool waitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 1500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// In a console window, where standard input is a terminal, a failed job says on the line after its
// failure that a key ends it, and ends only at that key. A pseudo-terminal stands for the window.
TEST_F(ProgramTest, AFailedJobInAConsoleSaysThatAKeyEndsIt) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string window = ::ptsname(terminal);
  const pid_t job = ::fork();
  ASSERT_GE(job, 0);
  if (job == 0) {
    // The terminal's side of the window is the job's standard input, output and error.
    const int side = ::setsid() < 0 ? -1 : ::open(window.c_str(), O_RDWR);
    if (side < 0 || ::dup2(side, 0) < 0 || ::dup2(side, 1) < 0 || ::dup2(side, 2) < 0) ::_exit(126);
    ::setenv("VIQ_HOME", folder.path().c_str(), 1);
    ::alarm(60);
    // A level job without input.fdib fails.
    ::execl(VIQ_WORKER_PROGRAM, VIQ_WORKER_PROGRAM, "6", "0.5", "1", "3", "1", "1", "32", "1", "TEMP1.FDIB", "0",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // What the window shows, read until it holds `text` (at most 30 seconds) or the job has closed it.
  std::string shown;
  auto showsAfterReading = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{terminal, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    return shown.find(text) != std::string::npos;
  };
  // The terminal ends each line with a carriage return.
  EXPECT_TRUE(showsAfterReading("\r\nMode = 6\r\nPROBLEM OPENING FILE!\r\nPress any key.")) << shown;
  int status = 0;
  EXPECT_EQ(::waitpid(job, &status, WNOHANG), 0) << "the job ended without its key";
  ASSERT_EQ(::write(terminal, "x", 1), 1);
  EXPECT_TRUE(waitUntil([&] { return ::waitpid(job, &status, WNOHANG) == job; })) << "the key did not end the job";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  ::close(terminal);
}

// A failed job lets go of the program folder's lock, which it holds with the jobs its Viqworks
// started beside it, only where none of them holds it any more: the folder stays held until the
// last one ends. A lone failed job lets the folder go as soon as the failure shows, although its
// console window still holds the lock with it, and so it does where an unrelated process has the
// lock's file open by an open of its own (a waiting Viqworks' try): that holds no share of this
// lock. Here a stand-in for Viqworks takes the lock, starts the job's console window (a stand-in
// that runs the real Viqworker once that Viqworks has ended, then stays until the test lets it
// end) and, in one case, another job beside it (a stand-in that runs until then), and ends.
TEST_F(ProgramTest, AFailedJobLetsTheFolderGoOnlyWhereNoOtherJobHoldsIt) {
  const std::string lockPath = folder.file(kProgramFolderLockFile);
  auto script = [&](const std::string& name, const std::string& body) {
    const std::string text = "#!/bin/sh\ncd \"${0%/*}\" || exit 1\n" + body;
    viqtest::writeBytes(folder.file(name), std::vector<unsigned char>(text.begin(), text.end()));
    std::filesystem::permissions(folder.file(name), std::filesystem::perms::owner_all);
  };
  const std::string untilEnd = "i=0\nwhile [ ! -e end.txt ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n";
  script("console",
         "while kill -0 \"$VIQ_STARTER_PID\" 2>/dev/null; do sleep 0.05; done\n"
         "VIQ_HOME=\"$PWD/\" \"$@\" > job.log\necho $? > ended.tmp && mv ended.tmp job.ended\n" + untilEnd);
  script("otherjob", untilEnd);
  // Opens the lock's file itself (a new open file, not the lock's), says so, and keeps it open.
  script("opener", std::string("exec 3< \"") + kProgramFolderLockFile + "\" && touch opened\n" + untilEnd +
                       "rm -f opened\n");
  enum class Beside { nothing, anotherJob, anotherOpen };
  for (const Beside beside : {Beside::nothing, Beside::anotherJob, Beside::anotherOpen}) {
    const bool otherJob = beside == Beside::anotherJob;
    SCOPED_TRACE(otherJob                        ? "beside another job"
                 : beside == Beside::anotherOpen ? "beside another open of the lock's file"
                                                 : "alone");
    if (beside == Beside::anotherOpen) {
      ASSERT_EQ(platform::StartDetached({folder.file("opener")}, folder.file("stand-ins.log")), platform::kStartedProgram);
      ASSERT_TRUE(waitUntil([&] { return exists("opened"); })) << "the lock's file was not opened";
    }
    script("viqworks", std::string("export VIQ_STARTER_PID=$$\n./console \"$@\" &\n") + (otherJob ? "./otherjob &\n" : ""));
    const int lock = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    // A level job without input.fdib fails.
    const int started = platform::StartDetached(
        {folder.file("viqworks"), VIQ_WORKER_PROGRAM, "6", "0.5", "1", "3", "1", "1", "32", "1", "TEMP1.FDIB", "0"},
        folder.file("stand-ins.log"), lock);
    ::close(lock);
    ASSERT_EQ(started, platform::kStartedProgram);
    ASSERT_TRUE(waitUntil([&] { return exists("job.ended"); })) << "the job did not end";
    const std::vector<unsigned char> said = viqtest::readBytes(folder.file("job.log"));
    EXPECT_NE(std::string(said.begin(), said.end()).find("PROBLEM OPENING FILE!"), std::string::npos);
    platform::FileLock probe;
    EXPECT_EQ(probe.tryLock(lockPath, platform::FileLock::Kind::Exclusive), !otherJob)
        << (otherJob ? "the folder was let go while another job holds it" : "the failed job kept the folder");
    probe.release();
    viqtest::writeBytes(folder.file("end.txt"), {});
    EXPECT_TRUE(waitUntil([&] { return probe.tryLock(lockPath, platform::FileLock::Kind::Exclusive); }))
        << "the folder is still held after every job ended";
    probe.release();
    EXPECT_TRUE(waitUntil([&] { return !exists("opened"); })) << "the lock's file is still open";
    // Every stand-in has ended: each held the lock.
    for (const char* name : {"end.txt", "job.ended", "job.log"}) std::filesystem::remove(folder.file(name));
  }
}

}  // namespace
