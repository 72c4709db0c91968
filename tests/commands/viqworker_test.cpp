// The wait for a Viqworker job: a try every 500 ms until it succeeds, ended by Ctrl+Break or by
// the end of the job's Viqworker (after one last try), with the system kept awake while it
// lasts when asked.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <optional>

#include "commands/viqworker.h"
#include "numeric/programfiles.h"
#include "platform/api/keys.h"
#include "platform/testing/fake_services.h"
#include "platform/testing/scripted_ui.h"
#include "tests/commands/resize_fixture.h"

namespace {

using cmdtest::WaitClock;

// A wait that is still going on at this sleep, later than any case ends, is ended by its clock
// throwing WaitWentOn: a wait that misses its end fails the test instead of hanging it.
constexpr int kSleepLimit = 20;
struct WaitWentOn {};

std::optional<WorkerWait> WaitWithinLimit(const WorkerJob& job, const std::function<bool()>& attempt,
                                          bool keepAwake = false) {
  try {
    return WaitForWorker(job, attempt, {}, keepAwake);
  } catch (const WaitWentOn&) {
    ADD_FAILURE() << "still waiting after " << kSleepLimit << " tries";
    return std::nullopt;
  }
}

TEST(WaitForWorker, TriesEveryHalfSecondUntilDoneCtrlBreakOrTheEndOfViqworker) {
  platform::testing::FakeServices services;
  platform::clearKeyLatches();
  programFolder = "/viq/";
  const std::string ended = "Viqworker ended without its result (";
  struct Case {
    int succeedAt;  // the try that succeeds (0: none)
    int breakAt;    // the sleep at which Ctrl+Break is pressed (0: never)
    int endAt;      // the sleep at which Viqworker ends (0: never)
    int status;     // its wait status then
    bool console;   // it ran in a console window
    bool keepAwake;
    WorkerWait result;
    int tries, sleeps;
    std::string said;  // the message, when one
  } cases[] = {
      {1, 0, 0, 0, false, false, WorkerWait::Result, 1, 0, ""},
      {4, 0, 0, 0, false, true, WorkerWait::Result, 4, 3, ""},
      {0, 2, 0, 0, false, true, WorkerWait::CtrlBreak, 3, 2, ""},
      {5, 2, 0, 0, false, false, WorkerWait::CtrlBreak, 3, 2, ""},
      // Ended: one more try after the one that saw the end.
      {0, 0, 2, W_EXITCODE(1, 0), false, true, WorkerWait::Ended, 4, 2,
       ended + "exit status 1).\nIts output is in /viq/Viqworker.log."},
      {0, 0, 1, SIGKILL, false, false, WorkerWait::Ended, 3, 1,
       ended + "signal 9 (" + strsignal(SIGKILL) + ")).\nIts output is in /viq/Viqworker.log."},
      {0, 0, 3, W_EXITCODE(0, 0), true, false, WorkerWait::Ended, 5, 3,
       ended + "its console window closed: exit status 0)."},
      // A result written just before the end is taken.
      {4, 0, 2, W_EXITCODE(0, 0), false, false, WorkerWait::Result, 4, 2, ""},
      // Ctrl+Break is seen before the end.
      {0, 2, 2, W_EXITCODE(1, 0), false, false, WorkerWait::CtrlBreak, 3, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tries);
    SCOPED_TRACE(c.said);
    auto end = std::make_shared<platform::ProgramEnd>();
    end->setConsoleWindow(c.console);
    WaitClock clock;
    clock.onSleep = [&](int n) {
      if (n > kSleepLimit) throw WaitWentOn{};
      if (n == c.breakAt) platform::pressBreak();
      if (n == c.endAt) end->record(c.status);
    };
    platform::testing::ScriptedUi ui;
    if (!c.said.empty()) ui.expectMessage(c.said);
    const int powerBefore = services.power.changes;
    int tries = 0;
    EXPECT_EQ(WaitWithinLimit(WorkerJob(end), [&] { return ++tries == c.succeedAt; }, c.keepAwake), c.result);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(clock.sleeps(), std::vector<int>(static_cast<std::size_t>(c.sleeps), 500));
    EXPECT_EQ(services.power.changes - powerBefore, c.keepAwake ? 2 : 0) << "held for the wait and let go";
  }
  programFolder.clear();
}

// A job of several Viqworkers ends when the last of them has; the message tells of the first
// that failed.
TEST(WaitForWorker, AJobOfSeveralEndsWithItsLastViqworker) {
  platform::testing::FakeServices services;
  platform::clearKeyLatches();
  programFolder = "/viq/";
  std::shared_ptr<platform::ProgramEnd> ends[3];
  WorkerJob job;
  for (auto& e : ends) {
    e = std::make_shared<platform::ProgramEnd>();
    job.add(WorkerJob(e));
  }
  WaitClock clock;
  clock.onSleep = [&](int n) {
    if (n > kSleepLimit) throw WaitWentOn{};
    if (n <= 3) ends[3 - n]->record(n == 2 ? W_EXITCODE(3, 0) : 0);
  };
  platform::testing::ScriptedUi ui;
  ui.expectMessage("Viqworker ended without its result (exit status 3).\nIts output is in /viq/Viqworker.log.");
  int tries = 0;
  EXPECT_EQ(WaitWithinLimit(job, [&] { return ++tries == 0; }), WorkerWait::Ended);
  EXPECT_EQ(clock.sleeps().size(), 3u);
  programFolder.clear();
}

}  // namespace
