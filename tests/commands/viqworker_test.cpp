// The wait for a Viqworker job: a try every 500 ms until it succeeds, ended by Ctrl+Break or by
// the end of the job's Viqworker (after one last try), with the system kept awake while it
// lasts when asked, and the job's exchange files removed however it ends; a program closing at a
// signal starts no job and leaves a running one its files.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <optional>

#include "commands/viqworker.h"
#include "numeric/programfiles.h"
#include "platform/api/keys.h"
#include "platform/api/ui.h"
#include "platform/testing/fake_launcher.h"
#include "platform/testing/fake_services.h"
#include "platform/testing/scripted_ui.h"
#include "tests/commands/resize_fixture.h"
#include "tests/support/test_hooks.h"

namespace {

using cmdtest::WaitClock;

// A wait that is still going on at this sleep, later than any case ends, is ended by its clock
// throwing WaitWentOn: a wait that misses its end fails the test instead of hanging it.
constexpr int kSleepLimit = 20;
struct WaitWentOn {};

// The exchange files of the jobs here, written into the program folder before each wait.
const char* const kExchangeFiles[] = {"input.fdib", "net.net"};

std::vector<std::string> exchangeFilesLeft() {
  std::vector<std::string> left;
  for (const char* name : kExchangeFiles)
    if (cmdtest::ProgramFileExists(name)) left.push_back(name);
  return left;
}

std::optional<WorkerWait> WaitWithinLimit(const WorkerJob& job, const std::function<bool()>& attempt,
                                          bool keepAwake = false) {
  for (const char* name : kExchangeFiles) viqtest::writeBytes(ProgramPath(name), {1});
  EXPECT_EQ(exchangeFilesLeft().size(), std::size(kExchangeFiles));
  try {
    return WaitForWorker(job, attempt, {kExchangeFiles[0], kExchangeFiles[1]}, keepAwake);
  } catch (const WaitWentOn&) {
    ADD_FAILURE() << "still waiting after " << kSleepLimit << " tries";
    return std::nullopt;
  }
}

// A scripted Ui that also notes the exchange files still there when a message comes.
class NotingUi : public platform::testing::ScriptedUi {
 public:
  platform::Answer message(const std::string& text, const std::string& caption, platform::Icon icon,
                           platform::Buttons buttons) override {
    leftAtMessage = exchangeFilesLeft();
    return ScriptedUi::message(text, caption, icon, buttons);
  }
  std::vector<std::string> leftAtMessage;
};

TEST(WaitForWorker, TriesEveryHalfSecondUntilDoneCtrlBreakOrTheEndOfViqworker) {
  platform::testing::FakeServices services;
  platform::clearKeyLatches();
  viqtest::TempProgramFolder folder;
  const std::string ended = "Viqworker ended without its result (";
  const std::string log = ").\nIts output is in " + folder.file("Viqworker.log") + ".";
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
       ended + "exit status 1" + log},
      {0, 0, 1, SIGKILL, false, false, WorkerWait::Ended, 3, 1,
       ended + "signal 9 (" + strsignal(SIGKILL) + ")" + log},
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
    NotingUi ui;
    if (!c.said.empty()) ui.expectMessage(c.said);
    const int powerBefore = services.power.changes;
    int tries = 0;
    EXPECT_EQ(WaitWithinLimit(WorkerJob(end), [&] { return ++tries == c.succeedAt; }, c.keepAwake), c.result);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(clock.sleeps(), std::vector<int>(static_cast<std::size_t>(c.sleeps), 500));
    EXPECT_EQ(services.power.changes - powerBefore, c.keepAwake ? 2 : 0) << "held for the wait and let go";
    EXPECT_EQ(exchangeFilesLeft(), std::vector<std::string>{}) << "the exchange files stay after the wait";
    // A message can end the run (nobody answers it): the files are gone before it.
    EXPECT_EQ(ui.leftAtMessage, std::vector<std::string>{}) << "the exchange files are there at the message";
  }
  // A job that was not started (StartViqworker said why) is no wait, and leaves no files either.
  NotingUi ui;
  WaitClock clock;
  int tries = 0;
  EXPECT_EQ(WaitWithinLimit(WorkerJob(), [&] { return ++tries == 0; }), WorkerWait::NotStarted);
  EXPECT_EQ(tries, 0);
  EXPECT_EQ(exchangeFilesLeft(), std::vector<std::string>{});
}

// A job of several Viqworkers ends when the last of them has; the message tells of the first
// that failed.
TEST(WaitForWorker, AJobOfSeveralEndsWithItsLastViqworker) {
  platform::testing::FakeServices services;
  platform::clearKeyLatches();
  viqtest::TempProgramFolder folder;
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
  ui.expectMessage("Viqworker ended without its result (exit status 3).\nIts output is in " +
                   folder.file("Viqworker.log") + ".");
  int tries = 0;
  EXPECT_EQ(WaitWithinLimit(job, [&] { return ++tries == 0; }), WorkerWait::Ended);
  EXPECT_EQ(clock.sleeps().size(), 3u);
}

// Once the program closes at a signal, no Viqworker starts (and nothing is said of it), and the
// wait for a job already running ends at its first look, as at Ctrl+Break, but leaves the job its
// exchange files: the clean-up at the program's end removes them once the job lets the folder go.
TEST(WaitForWorker, ARequestToEndStartsNoJobAndLeavesARunningOneItsFiles) {
  platform::testing::FakeServices services;
  platform::clearKeyLatches();
  viqtest::TempProgramFolder folder;
  platform::testing::FakeLauncher launcher;
  platform::testing::ScriptedUi ui;
  WaitClock clock;
  clock.onSleep = [](int n) {
    if (n > kSleepLimit) throw WaitWentOn{};
  };
  platform::setUnattended(platform::Unattended::Ending);
  const WorkerJob refused = StartViqworker({"6"});
  const auto running = std::make_shared<platform::ProgramEnd>();
  int tries = 0;
  const std::optional<WorkerWait> wait = WaitWithinLimit(WorkerJob(running), [&] { return ++tries == 0; });
  platform::setUnattended(platform::Unattended::Off);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(launcher.starts().empty());
  EXPECT_EQ(wait, WorkerWait::CtrlBreak);
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(exchangeFilesLeft().size(), std::size(kExchangeFiles)) << "the running job's files are gone";
}

}  // namespace
