// The program's clock: it counts from the program's start, so that the elapsed time of a window
// that has run no command yet is the time since the start, never the machine's uptime.

#include <chrono>

#include <gtest/gtest.h>

#include "platform/api/services.h"

namespace {

// Taken as this test program starts, within the same static initialisation as the clock's start.
const auto testProgramStart = std::chrono::steady_clock::now();

TEST(ProgramClock, CountsFromTheProgramsStart) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            testProgramStart);
  const std::int64_t ms = platform::clock().ms();
  EXPECT_GE(ms, 0);
  EXPECT_LE(ms, since.count() + 50);
}

}  // namespace
