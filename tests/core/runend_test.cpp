// The end of an unattended run: what goes to standard error once it has begun.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/api/ui.h"
#include "tests/support/test_hooks.h"

namespace {

// Once a run has begun to end, what the work it cuts short says on another thread (an operation
// whose scratch file the end's clean-up removed) stays off standard error; what that thread said
// before, and what the ending thread says during its clean-up, are there. The run is a child
// process, whose standard error the test reads.
TEST(RunEnd, OtherThreadsSayNothingOnceTheEndHasBegun) {
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(errors[0]);
    dup2(errors[1], STDERR_FILENO);
    platform::setUnattended(platform::Unattended::NoWait);
    std::thread([] { platform::answerUnattended("Viqworks", "Said before the end."); }).join();
    platform::setBeforeUnattendedEnd([] {
      std::thread([] { platform::answerUnattended("PseudoLadEnlarge", "PROBLEM OPENING FILE!"); }).join();
      platform::writeToStandardError("Viqworks", "Said by the end.");
    });
    platform::endUnattendedRun(143);
  }
  close(errors[1]);
  const std::string said = viqtest::readToEnd(errors[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
  EXPECT_EQ(said, "Viqworks\nSaid before the end.\nViqworks\nSaid by the end.\n");
}

}  // namespace
