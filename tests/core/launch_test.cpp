// Starting programs detached: the codes of programs that cannot be started, arguments passed as
// separate entries, output appended to the log, the choice between a console window and a
// direct start, how the started program ended, and the shared files of a program folder that
// every user can use.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/api/launcher.h"
#include "platform/core/filelock.h"
#include "platform/core/launch.h"
#include "tests/support/no_threads.h"
#include "tests/support/test_hooks.h"

namespace {

void writeScript(const std::string& path, const std::string& body, bool executable = true) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (at most ten seconds) until a started program has written its file completely.
std::string awaitFile(const std::string& path, const std::string& lastLine) {
  for (int i = 0; i < 1000; ++i) {
    std::string text = readText(path);
    if (text.find(lastLine) != std::string::npos) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return readText(path);
}

// Sets an environment variable for the life of the object (null: unset).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

TEST(Launch, ProgramsThatCannotBeStartedGiveTheirCodes) {
  viqtest::TempProgramFolder folder;
  writeScript(folder.file("plain"), "exit 0\n", false);
  writeScript(folder.file("runs"), "exit 0\n");
  ::mkdir(folder.file("folder").c_str(), 0755);
  struct Case {
    std::string path;
    int code;
  } cases[] = {
      {folder.file("missing"), platform::kFileNotFound},
      {folder.file("plain/below"), platform::kPathNotFound},
      {folder.file("plain"), platform::kAccessDenied},
      {folder.file("folder"), platform::kAccessDenied},
      {folder.file("runs"), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::CheckExecutable(c.path), c.code) << c.path;
  EXPECT_EQ(platform::StartDetached({folder.file("missing")}, ""), platform::kFileNotFound);
  EXPECT_EQ(platform::StartDetached({folder.file("plain")}, ""), platform::kAccessDenied);
}

TEST(Launch, ArgumentsArriveOneByOneAndOutputIsAppendedToTheLog) {
  viqtest::TempProgramFolder folder;
  const std::string program = folder.file("Viqworker");
  writeScript(program,
              "for a in \"$@\"; do printf '[%s]' \"$a\" >> \"$(dirname \"$0\")/args.txt\"; done\n"
              "echo >> \"$(dirname \"$0\")/args.txt\"\n"
              "read line; echo \"input:$line.\"\n"
              "echo done $1\n");
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  // Through the installed launcher: with no display the program starts directly.
  const std::string log = folder.file("Viqworker.log");
  EXPECT_GT(platform::launcher().start(program, {"0", "a b", "$HOME"}, platform::ShowWindow::Normal, log, -1), 32);
  EXPECT_EQ(awaitFile(folder.file("Viqworker.log"), "done 0"), "input:.\ndone 0\n");
  EXPECT_GT(platform::launcher().start(program, {"1"}, platform::ShowWindow::Minimized, log, -1), 32);
  EXPECT_EQ(awaitFile(folder.file("Viqworker.log"), "done 1"), "input:.\ndone 0\ninput:.\ndone 1\n");
  EXPECT_EQ(readText(folder.file("args.txt")), "[0][a b][$HOME]\n[1]\n");
  EXPECT_EQ(platform::launcher().start(folder.file("Other"), {}, platform::ShowWindow::Normal, log, -1),
            platform::kFileNotFound);
}

TEST(Launch, ConsoleWindowOnlyWithATerminalAndNotMinimised) {
  const std::string program = "/p/Viqworker";
  struct Case {
    platform::ShowWindow show;
    std::string terminal;
    std::vector<std::string> argv;
    std::string log;
  } cases[] = {
      {platform::ShowWindow::Normal, "/usr/bin/xterm", {"/usr/bin/xterm", "-T", "Viqworker", "-e", program, "6", "x"}, ""},
      {platform::ShowWindow::Normal, "", {program, "6", "x"}, "/home/Viqworker.log"},
      {platform::ShowWindow::Minimized, "/usr/bin/xterm", {program, "6", "x"}, "/home/Viqworker.log"},
  };
  for (const Case& c : cases) {
    platform::LaunchPlan plan = platform::PlanLaunch(program, {"6", "x"}, c.show, c.terminal, "/home/Viqworker.log");
    EXPECT_EQ(plan.argv, c.argv);
    EXPECT_EQ(plan.outputPath, c.log);
  }
  // No terminal without a display, nor on Qt's offscreen platform.
  {
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ(platform::FindTerminal(), "");
  }
  {
    ScopedEnv display("DISPLAY", ":0");
    ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    EXPECT_EQ(platform::FindTerminal(), "");
  }
}

// Waits (at most ten seconds) for a started program's end.
bool awaitEnd(const platform::ProgramEnd& end) {
  for (int i = 0; i < 1000 && !end.ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return end.ended();
}

// Where no thread can be started to reap it (the user's limit of processes is reached), a program
// is not started: the start fails as for want of memory, and no child is left unreaped.
bool aProgramNoThreadCanReapIsNotStarted(const std::string& program) {
  if (!viqtest::refuseNewThreads()) return false;
  const int code = platform::StartDetached({program}, "");
  return code == platform::kOutOfMemoryToStart && ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(Launch, AProgramThatNoThreadCanReapIsNotStarted) {
  if (!viqtest::canRefuseNewThreads()) GTEST_SKIP() << "the system takes no filter of the threads a process starts";
  viqtest::TempProgramFolder folder;
  writeScript(folder.file("runs"), "exit 0\n");
  // In a fresh process, which starts no thread from then on.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(aProgramNoThreadCanReapIsNotStarted(folder.file("runs")) ? 0 : 1), testing::ExitedWithCode(0),
              "");
}

// The end of what was started is recorded with its status: the program's, or that of the
// terminal emulator of its console window.
TEST(Launch, TheEndOfTheStartedProgramIsRecordedWithItsStatus) {
  viqtest::TempProgramFolder folder;
  const std::string program = folder.file("Viqworker");
  const std::string log = folder.file("Viqworker.log");
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  struct Case {
    std::string body;
    std::string said;
  } cases[] = {
      {"exit 0\n", "exit status 0"},
      {"echo 'Out of memory!'; exit 1\n", "exit status 1"},
      {"kill -9 $$\n", std::string("signal 9 (") + strsignal(SIGKILL) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    writeScript(program, c.body);
    auto end = std::make_shared<platform::ProgramEnd>();
    ASSERT_GT(platform::launcher().start(program, {"1"}, platform::ShowWindow::Normal, log, -1, end), 32);
    ASSERT_TRUE(awaitEnd(*end)) << "its end was never seen";
    EXPECT_EQ(end->describe(), c.said);
    EXPECT_FALSE(end->consoleWindow());
  }
  // A console window's terminal that ends (here without running the program at all).
  writeScript(folder.file("x-terminal-emulator"), "exit 3\n");
  ScopedEnv path("PATH", folder.path().c_str());
  ScopedEnv x("DISPLAY", ":7");
  ScopedEnv qpa("QT_QPA_PLATFORM", "xcb");
  auto end = std::make_shared<platform::ProgramEnd>();
  ASSERT_GT(platform::launcher().start(program, {}, platform::ShowWindow::Normal, log, -1, end), 32);
  ASSERT_TRUE(awaitEnd(*end));
  EXPECT_EQ(end->describe(), "exit status 3");
  EXPECT_TRUE(end->consoleWindow());
}

// A program started with a lock is told which program handed it over: this one, in
// kStarterVariable. One started without a lock has no such variable, not even the one this
// program has from its own starter.
TEST(Launch, AProgramStartedWithALockIsToldWhoHandedItOver) {
  viqtest::TempProgramFolder folder;
  const std::string program = folder.file("say");
  writeScript(program, std::string("echo \"[${") + platform::kStarterVariable + "-none}]\"\n");
  ScopedEnv own(platform::kStarterVariable, "1");
  platform::FileLock lock;
  ASSERT_TRUE(lock.tryLock(folder.file("held.lock"), platform::FileLock::Kind::Exclusive));
  struct Case {
    int heldFd;
    std::string said;
  } cases[] = {{lock.fd(), "[" + std::to_string(::getpid()) + "]\n"}, {-1, "[none]\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heldFd);
    const std::string log = folder.file("said" + std::to_string(c.heldFd));
    auto end = std::make_shared<platform::ProgramEnd>();
    ASSERT_EQ(platform::StartDetached({program}, log, c.heldFd, end), platform::kStartedProgram);
    ASSERT_TRUE(awaitEnd(*end));
    EXPECT_EQ(readText(log), c.said);
  }
}

// Under the strictest umask, the lock files and the log that one user makes in a shared program
// folder can still be used by another user: the lock files taken, the log appended to.
TEST(Launch, LockFilesAndTheLogServeEveryUserWhateverTheUmask) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  viqtest::SharedTmpdir tmpdir;  // for the user nobody too, whatever $TMPDIR is
  viqtest::TempProgramFolder folder;
  ::chmod(folder.path().c_str(), 0777);
  const std::string lockPath = folder.file(".viqworks-folder.lock"), log = folder.file("Viqworker.log");
  const std::string program = folder.file("say");
  writeScript(program, "echo \"said by $(id -u)\"\n");
  const mode_t old = ::umask(077);
  {
    platform::FileLock lock;
    ASSERT_TRUE(lock.tryLock(lockPath, platform::FileLock::Kind::Shared));
  }
  auto end = std::make_shared<platform::ProgramEnd>();
  ASSERT_EQ(platform::StartDetached({program}, log, -1, end), platform::kStartedProgram);
  ::umask(old);
  ASSERT_TRUE(awaitEnd(*end));
  // Another user (nobody): takes the lock, and opens the log as a start of its Viqworker would,
  // to append to it. (Only system calls after the fork: this process may have other threads.)
  const char said[] = "said by 65534\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    platform::FileLock lock;
    if (!lock.tryLock(lockPath, platform::FileLock::Kind::Exclusive)) ::_exit(11);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) ::_exit(12);
    ::_exit(::write(fd, said, sizeof said - 1) == static_cast<ssize_t>(sizeof said - 1) ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user failed at step " << WEXITSTATUS(status);
  EXPECT_EQ(readText(log), "said by 0\nsaid by 65534\n");
}

}  // namespace
