/*
 * Checks the step counter behind the progress bar and the message routines through TestHooks,
 * which records bar displays, repaints, messages and memory reports and can raise a break. A
 * progress test builds its hooks, sets the total with StartProgress, advances with StepProgress or
 * PollProgress, then checks the recorded repaints or the current percentage. The counter is driven
 * by free functions, so its state is shared rather than held by a test.
 */
#include <gtest/gtest.h>

#include "numeric/progress.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::TestHooks;

// One step of three is 33.3 and two are 66.7, rounded to 33 and 67; the completing step reports
// 101, not 100.
TEST(Progress, ThreeStepsShow33And67And101) {
  TestHooks hooks;
  StartProgress(3);
  EXPECT_EQ(hooks.display.barShown, 1);
  EXPECT_TRUE(hooks.display.repaints.empty()) << "starting does not repaint";
  for (int i = 0; i < 3; i++) StepProgress();
  EXPECT_EQ(hooks.display.repaints, (std::vector<int>{33, 67, 101}));
  EXPECT_EQ(CurrentProgressPercent(), 101);
}

// Step 1 is 0.1 percent and paints 0. Repaints happen when the rounded value changes, until step
// 1000 adds 101.
TEST(Progress, ThousandStepsRepaint102TimesAndEveryExtraStepRepaints) {
  TestHooks hooks;
  StartProgress(1000);
  for (int i = 0; i < 1000; i++) StepProgress();
  ASSERT_EQ(hooks.display.repaints.size(), 102u);
  for (int p = 0; p <= 100; p++) EXPECT_EQ(hooks.display.repaints[static_cast<size_t>(p)], p);
  EXPECT_EQ(hooks.display.repaints.back(), 101);
  StepProgress();
  StepProgress();
  EXPECT_EQ(hooks.display.repaints.size(), 104u);
}

TEST(Progress, SuspendedStepsDoNothingButBreakStillThrows) {
  TestHooks hooks;
  StartProgress(10);
  SuspendProgress();
  for (int i = 0; i < 5; i++) StepProgress();
  EXPECT_TRUE(hooks.display.repaints.empty());
  EXPECT_EQ(CurrentProgressPercent(), 0);
  // Suspension stops counting but not the break test. The throwing step is not counted either, so
  // the step after resuming shows 1 of 10.
  hooks.pressBreak();
  EXPECT_THROW(StepProgress(), bool);
  ResumeProgress();
  StepProgress();
  EXPECT_EQ(hooks.display.repaints, (std::vector<int>{10}));
}

TEST(Progress, StepThrowsTheCancelValueTrue) {
  TestHooks hooks;
  StartProgress(100);
  // The fourth step throws before counting.
  hooks.breakAtTest(4);
  int steps = 0;
  try {
    for (;; steps++) StepProgress();
  } catch (bool cancel) {
    EXPECT_TRUE(cancel);
  }
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(CurrentProgressPercent(), 3);
}

TEST(Progress, PollReturnsTrueAndSuspends) {
  TestHooks hooks;
  StartProgress(10);
  EXPECT_FALSE(PollProgress());
  hooks.pressBreak();
  EXPECT_TRUE(PollProgress());
  size_t shown = hooks.display.repaints.size();
  StepProgress();  // suspended: counts nothing
  PollProgress();
  EXPECT_EQ(hooks.display.repaints.size(), shown);
  EXPECT_EQ(CurrentProgressPercent(), 10);
}

TEST(Progress, WithoutDisplayCountsSilently) {
  TestHooks hooks;
  RegisterProgressDisplay(nullptr);
  StartProgress(2);
  StepProgress();
  EXPECT_EQ(CurrentProgressPercent(), 50);
  EXPECT_EQ(hooks.display.barShown, 0);
  EXPECT_TRUE(hooks.display.repaints.empty());
}

TEST(Messages, MemoryStatusReportFollowsTheCallersText) {
  TestHooks hooks;
  ShowMessage("hello");
  ShowMemoryStatus("Out of memory!");
  EXPECT_EQ(hooks.messages, (std::vector<std::string>{"hello"}));
  ASSERT_EQ(hooks.memoryReports.size(), 1u);
  const std::string& r = hooks.memoryReports[0];
  // A search limited to position 0 is a starts-with test.
  EXPECT_EQ(r.rfind("Out of memory!\n\nMEMORY STATUS:\nMemory usage: ", 0), 0u) << r;
  for (const char* label : {"\nPhysical memory: ", "\nFree physical memory: ", "\nTotal Paging file: ",
                            "\nAvailable Paging file: ", "\nVirtual memory: ", "\nFree virtual memory: "})
    EXPECT_NE(r.find(label), std::string::npos) << label;
}

}  // namespace
