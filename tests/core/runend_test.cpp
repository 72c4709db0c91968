// The end of an unattended run: what goes to standard error once it has begun.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/api/ui.h"
#include "platform/core/files.h"
#include "tests/support/test_hooks.h"

namespace {

// The size of what standard error holds (a file here).
off_t standardErrorSize() {
  struct stat st {};
  return fstat(STDERR_FILENO, &st) == 0 ? st.st_size : -1;
}

std::string textOf(const std::string& path) {
  const std::vector<unsigned char> bytes = viqtest::readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Once a run has begun to end, what the work it cuts short says on another thread (an operation
// whose scratch file the end's clean-up removed) stays off standard error, from the beginning on:
// also while the end still waits for a save of another thread to finish. What that thread said
// before, and what the ending thread says during its clean-up, are there. The run is a child
// process, whose standard error is a file the test reads. The save's thread, in the middle of
// the save, says something until that no longer reaches standard error, and only then lets the
// save finish: so the save is done before the end only when what the thread said while the end
// waited for it stayed off standard error.
TEST(RunEnd, OtherThreadsSayNothingOnceTheEndHasBegun) {
  viqtest::TempProgramFolder folder;
  const std::string errors = folder.file("errors"), saved = folder.file("saved");
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(1);
    platform::setUnattended(platform::Unattended::NoWait);
    std::thread([] { platform::answerUnattended("Viqworks", "Said before the end."); }).join();
    platform::setBeforeUnattendedEnd([] {
      std::thread([] { platform::answerUnattended("PseudoLadEnlarge", "PROBLEM OPENING FILE!"); }).join();
      platform::writeToStandardError("Viqworks", "Said by the end.");
    });
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    std::thread([&] {
      platform::writeFileAtomically(saved, [&](std::FILE* f) {
        {
          std::lock_guard<std::mutex> hold(lock);
          inside = true;
        }
        changed.notify_all();
        for (;;) {
          const off_t before = standardErrorSize();
          platform::answerUnattended("Viqworks", "Said in the middle of a save.");
          if (standardErrorSize() == before) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return platform::writeAll(f, "saved", 5);
      });
    }).detach();
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return inside; });
    }
    platform::endUnattendedRun(143);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
  EXPECT_EQ(textOf(saved), "saved")
      << "the end cut the save short: what was said while it waited reached standard error";
  // What the save's thread said before the end began is there, as often as it said it then.
  std::string said = textOf(errors);
  const std::string duringSave = "Viqworks\nSaid in the middle of a save.\n";
  for (std::size_t at; (at = said.find(duringSave)) != std::string::npos;) said.erase(at, duringSave.size());
  EXPECT_EQ(said, "Viqworks\nSaid before the end.\nViqworks\nSaid by the end.\n");
}

}  // namespace
