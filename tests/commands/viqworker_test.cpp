// The wait for a Viqworker job: a try every 500 ms until it succeeds, ended by Ctrl+Break, with
// the system kept awake while it lasts when asked.

#include <gtest/gtest.h>

#include "commands/viqworker.h"
#include "platform/api/keys.h"
#include "platform/testing/fake_services.h"
#include "tests/commands/resize_fixture.h"

namespace {

using cmdtest::WaitClock;

TEST(WaitForWorker, TriesEveryHalfSecondUntilDoneOrCtrlBreak) {
  platform::testing::FakeServices services;
  platform::clearKeyLatches();
  struct Case {
    int succeedAt;  // the try that succeeds (0: none)
    int breakAt;    // the sleep at which Ctrl+Break is pressed (0: never)
    bool keepAwake;
    bool done;
    int tries;
  } cases[] = {
      {1, 0, false, true, 1},
      {4, 0, true, true, 4},
      {0, 2, true, false, 3},
      {5, 2, false, false, 3},
  };
  for (const Case& c : cases) {
    WaitClock clock;
    clock.onSleep = [&](int n) {
      if (n == c.breakAt) platform::pressBreak();
    };
    const int powerBefore = services.power.changes;
    int tries = 0;
    const bool done = WaitForWorker([&] { return ++tries == c.succeedAt; }, c.keepAwake);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(clock.sleeps(), std::vector<int>(static_cast<std::size_t>(c.tries - 1), 500));
    EXPECT_EQ(services.power.changes - powerBefore, c.keepAwake ? 2 : 0) << "held for the wait and let go";
  }
}

}  // namespace
