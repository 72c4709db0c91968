// The watch that keeps the keyboard from a console window as it opens, where no thread can start.

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "platform/api/launcher.h"
#include "platform/qt/qtplatform.h"
#include "tests/support/no_threads.h"

namespace {

// Hands two console windows' terminals to the watch installed, in a process that can start no
// thread; false when that cannot be set up.
bool consolesOpenWhereNoThreadCanStart() {
  if (!viqtest::refuseNewThreads()) return false;
  platform::installConsoleKeyboardWatch();
  const platform::ConsoleWindowStarted started = platform::consoleWindowStarted();
  if (!started) return false;
  for (int i = 0; i < 2; ++i) started(std::make_shared<platform::ProgramEnd>());
  return true;
}

// Where the user's limit of processes leaves no room for the watch's thread, the consoles are not
// watched for, the keyboard stays where the window manager puts it, and the program goes on.
TEST(ConsoleKeyboardWatch, DoesWithoutItsThreadWhereNoThreadCanStart) {
  if (!viqtest::canRefuseNewThreads()) GTEST_SKIP() << "the system takes no filter of the threads a process starts";
  // In a fresh process, which the filter of threads cannot be taken from.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(consolesOpenWhereNoThreadCanStart() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
