// The image window's core without widgets: elapsed time, the refresh's sound and panes, the
// display bitmap that cannot be made, the Properties query and the command route.

#include <gtest/gtest.h>

#include "app/commandroute.h"
#include "app/imagewnd.h"
#include "app/mainframe.h"
#include "app/properties.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "numeric/simd.h"
#include "platform/testing/fake_services.h"
#include "platform/testing/scripted_ui.h"
#include "resources/resources.h"
#include "tests/support/test_hooks.h"

namespace {

using platform::testing::FakeServices;
using platform::testing::ScriptedUi;

// These tests drive a window object and the free command functions directly, with fake services in
// place of the sound, the monitor and the clock. Time moves only when a test advances the fake
// clock, which makes the elapsed texts exact. Dialogs and messages are scripted in advance and
// compared with what the code shows. Settings and mode switches are global, so tests that change
// them start from defaults and put them back.
TEST(ElapsedTime, FormatsSecondsMinutesHoursAndDays) {
  // 90000 ms are 90 s or 1.5 min; 0.025 h prints as 0.03, and about 0.001 days as 0.00.
  EXPECT_EQ(ElapsedTimeText(90000), "90.00 secs, 1.50 mins., 0.03 hrs., 0.00 days");
  EXPECT_EQ(ElapsedTimeText(0), "0.00 secs, 0.00 mins., 0.00 hrs., 0.00 days");
  // Each unit states the whole time and not a remainder, so two days also read as 48 hours.
  EXPECT_EQ(ElapsedTimeText(2 * 86400000LL), "172800.00 secs, 2880.00 mins., 48.00 hrs., 2.00 days");
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { theSettings = settings(); }
  void TearDown() override {
    theSettings = settings();
    // batchMode is global; left on, it would silence the timing in later tests.
    batchMode = false;
  }
  viqtest::TempProgramFolder folder;
  FakeServices services;
};

TEST_F(WindowTest, ElapsedTimeSoundAndMonitorFollowTheSettings) {
  // The sound needs both its setting and the caller's passSound, while waking the monitor depends
  // on its setting alone.
  struct Case {
    std::uint8_t sound, wake;
    bool passSound;
    int plays, wakes;
  } cases[] = {{0, 0, true, 0, 0}, {1, 0, false, 0, 0}, {1, 1, true, 1, 1}, {0, 1, false, 0, 1}};
  for (const Case& c : cases) {
    theSettings.soundOnCompletion = c.sound;
    theSettings.monitorWake = c.wake;
    // The fake services are shared by all the cases, so their records are cleared for each.
    services.sound.played.clear();
    services.monitor.wakes = 0;
    CImageWnd w;
    {
      // The scope writes the start time into m_startClock and ends before the report. The 90
      // seconds pass on the fake clock inside it.
      busyscope scope(&w.m_startClock, nullptr);
      services.clock.advance(90000);
    }
    w.ReportElapsedTime(c.passSound);
    EXPECT_EQ(w.m_timeText, "90.00 secs, 1.50 mins., 0.03 hrs., 0.00 days");
    EXPECT_EQ(static_cast<int>(services.sound.played.size()), c.plays);
    if (c.plays) {
      EXPECT_EQ(services.sound.played[0], "viq.wav");
    }
    EXPECT_EQ(services.monitor.wakes.load(), c.wakes);
  }
}

TEST_F(WindowTest, BatchModeTakesNoTime) {
  batchMode = true;
  CImageWnd w;
  w.m_timeText = "before";
  busyscope scope(&w.m_startClock, &w);
  // In batch mode the scope leaves the start time at 0, and the report then keeps the old text.
  EXPECT_EQ(w.m_startClock, 0);
  w.ReportElapsedTime(true);
  EXPECT_EQ(w.m_timeText, "before");
}

TEST_F(WindowTest, MonitorSleepsOnlyForWindowsThatAskForIt) {
  theSettings.monitorSleep = 1;
  CImageWnd w;
  { busyscope scope(&w.m_startClock, nullptr); }
  // Without a window the scope puts nothing to sleep, though the setting is on; the second scope
  // passes one and does.
  EXPECT_EQ(services.monitor.sleeps.load(), 0);
  { busyscope scope(&w.m_startClock, &w); }
  EXPECT_EQ(services.monitor.sleeps.load(), 1);
}

TEST_F(WindowTest, DisplayBitmapThatCannotBeMadeIsReportedAndLeftEmpty) {
  ScriptedUi ui;
  CImageWnd w;
  ASSERT_TRUE(w.EnsureTopDisplay(4, 3));
  // The address of the pixels is kept to show that a second request of the same size does not
  // allocate again.
  const std::uint8_t* first = w.m_topDisplay->bits();
  ASSERT_TRUE(w.EnsureTopDisplay(4, 3));
  EXPECT_EQ(w.m_topDisplay->bits(), first) << "same size: the bitmap is reused";
  // The limit is far below the 360000 bytes that 400 x 300 pixels of three bytes need.
  platform::Surface24::setAllocationLimit(1000);
  ui.expectMessage("Failed to create bitmap!\n\nPossible cause is fragmented memory.\n\nPlease, read manual.");
  EXPECT_FALSE(w.EnsureTopDisplay(400, 300));
  // A failure also gives up the old 4 x 3 bitmap, so a caller must check the result before
  // drawing.
  EXPECT_TRUE(w.m_topDisplay->isNull());
  platform::Surface24::setAllocationLimit(0);
  EXPECT_TRUE(w.EnsureTopDisplay(400, 300)) << "the next try succeeds";
}

TEST_F(WindowTest, NewWindowTakesTheCurrentOperationAndTheSwitches) {
  theSettings.recentOperations[3] = 4164;
  // The index picks the entry written above, and the new window takes it for both F2 and F3.
  theSettings.recentIndex = 3;
  theSettings.useMultithreadingSetting = 0;
  // The setting asks for SIMD while the processor flags deny it, and useSimd has to end up false.
  processorHasSse = processorHasSse2 = false;
  theSettings.useSimdSetting = 1;
  CImageWnd w;
  EXPECT_EQ(w.m_f2Operation, 4164);
  EXPECT_EQ(w.m_f3Operation, 4164);
  EXPECT_EQ(w.m_f2Caption, "Gaussian");
  EXPECT_FALSE(runInWorker);
  EXPECT_FALSE(useSimd);
  // TearDown does not reset this switch, and the window's constructor has just cleared it.
  runInWorker = true;
}

TEST_F(WindowTest, PropertiesQueryShowsByModeAndAutoQuery) {
  // Mode 1 shows the page even with autoQuery off and -1 hides it even with autoQuery on; 0 and 2
  // follow the setting.
  struct Case {
    int mode;
    std::uint8_t autoQuery;
    bool shown;
  } cases[] = {{1, 0, true}, {-1, 1, false}, {0, 1, true}, {0, 0, false}, {2, 1, true}, {2, 0, false}};
  for (const Case& c : cases) {
    ScriptedUi ui;
    theSettings.autoQuery = c.autoQuery;
    // The scripted answer is 2 because a page that is not shown returns 1, so the two outcomes can
    // be told apart.
    if (c.shown) ui.expectProperties(59, 1).result(2);
    EXPECT_EQ(CPropertiesDlg().DoModalAtPage(59, 1, c.mode), c.shown ? 2 : 1);
  }
}

TEST(Properties, NodesShowTheirOwnPageExceptNine) {
  // Eight of these nodes go to the next page and 157 goes back to 156. A page can thus serve two
  // nodes: 110 and 111 both give 111.
  std::pair<int, int> remapped[] = {{109, 110}, {110, 111}, {113, 114}, {114, 115}, {119, 120},
                                    {120, 121}, {121, 122}, {122, 123}, {157, 156}};
  for (auto [node, page] : remapped) EXPECT_EQ(PageOfNode(node), page);
  for (int node : {-1, 0, 59, 93, 108, 111, 156, 158}) EXPECT_EQ(PageOfNode(node), node);
  EXPECT_EQ(NodeIndexOfPage(-1), 0);
  // Pages outside the range are clamped: 200 gives the last index, 159, and negative pages give 0.
  EXPECT_EQ(NodeIndexOfPage(200), 159);
  EXPECT_EQ(NodeIndexOfPage(-5), 0);
}

TEST_F(WindowTest, CommandsWithoutHandlerAreDisabledAndDropped) {
  CMainFrame frame(nullptr, folder.path());
  // Ids that nobody answers yet, ids of the frame and of the application.
  EXPECT_FALSE(CommandState(4164, nullptr).enabled);
  EXPECT_FALSE(ExecuteCommand(4164, nullptr));
  EXPECT_TRUE(CommandState(4041, nullptr).enabled);
  EXPECT_TRUE(CommandState(res::ID_FILE_NEW, nullptr).enabled);
  EXPECT_FALSE(CommandState(res::ID_FILE_CLOSE, nullptr).enabled) << "no window to close";
  // The check mark is read from the setting each time, so it follows both this assignment and the
  // command's toggle.
  theSettings.scrollLock = 1;
  EXPECT_EQ(CommandState(4154, nullptr).check, 1);
  ASSERT_TRUE(ExecuteCommand(4154, nullptr));
  EXPECT_EQ(theSettings.scrollLock, 0);
  EXPECT_EQ(CommandState(4154, nullptr).check, 0);
}

TEST_F(WindowTest, SetPropertiesToDefaultKeepsTheReservedWord) {
  CMainFrame frame(nullptr, folder.path());
  // Both values are set away from their defaults, so the one that is kept and the one that is
  // reset can be told apart.
  theSettings.reservedWord = 99;
  theSettings.backgroundGrey = 12;
  ExecuteCommand(4043, nullptr);
  EXPECT_EQ(theSettings.reservedWord, 99);
  EXPECT_EQ(theSettings.backgroundGrey, 0);
}

TEST_F(WindowTest, FailuresOfACommandAreShownNotThrown) {
  ScriptedUi ui;
  ui.expectMessage("Out of memory.", "Viqworks");
  RunGuarded([] { throw std::bad_alloc(); });
  ui.expectMessage("PROBLEM OPENING FILE!", "Viqworks");
  // A thrown string literal arrives as a const char pointer, and its text becomes the message.
  RunGuarded([] { throw "PROBLEM OPENING FILE!"; });
  RunGuarded([] { throw true; });  // a cancel shows nothing
}

}  // namespace
