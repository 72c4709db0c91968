// Start-up and shut-down of the main frame in a temporary program folder: viq.ini missing,
// valid and of another version, the SIMD switch, and the clean-up of the program folder.

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/childframe.h"
#include "app/mainframe.h"
#include "app/programfolder.h"
#include "app/settings/settings.h"
#include "app/settingsaccess.h"
#include "app/shellstate.h"
#include "app/viqapp.h"
#include "numeric/programfiles.h"
#include "numeric/simd.h"
#include "platform/core/filelock.h"
#include "platform/testing/fake_services.h"
#include "platform/testing/scripted_ui.h"
#include "tests/support/test_hooks.h"

namespace {

using platform::testing::FakeServices;
using platform::testing::ScriptedUi;
using viqtest::TempProgramFolder;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { theSettings = settings(); }
  void TearDown() override { theSettings = settings(); }

  std::vector<unsigned char> recordBytes(float version, std::int32_t word4, std::int32_t grey) {
    settings s;
    s.version = version;
    s.reservedWord = word4;
    s.backgroundGrey = grey;
    const auto* p = reinterpret_cast<const unsigned char*>(&s);
    return {p, p + sizeof s};
  }

  TempProgramFolder folder;
  FakeServices services;
};

TEST_F(StartupTest, WithoutViqIniDefaultsAreUsedAndWrittenAtExit) {
  {
    CMainFrame frame(nullptr, folder.path());
    EXPECT_EQ(theSettings.backgroundGrey, 0);
    EXPECT_FALSE(std::filesystem::exists(folder.file("viq.ini")));
  }
  auto bytes = viqtest::readBytes(folder.file("viq.ini"));
  ASSERT_EQ(bytes.size(), settings::kSize);
  settings fresh;
  EXPECT_EQ(0, std::memcmp(bytes.data(), &fresh, settings::kSize));
}

TEST_F(StartupTest, VersionRuleKeepsOrResetsTheRecord) {
  struct Case {
    float version;
    bool accepted;
  } cases[] = {{5.7f, true}, {5.70001f, false}, {0.0f, false}, {std::numeric_limits<float>::quiet_NaN(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    theSettings = settings();
    viqtest::writeBytes(folder.file("viq.ini"), recordBytes(c.version, 1234, 77));
    CMainFrame frame(nullptr, folder.path());
    EXPECT_EQ(theSettings.reservedWord, 1234) << "the word at byte 4 survives";
    EXPECT_EQ(theSettings.backgroundGrey, c.accepted ? 77 : 0);
    // A reset record is written back at once.
    settings onDisk;
    ASSERT_FALSE(onDisk.readFile("viq.ini"));
    EXPECT_EQ(onDisk.backgroundGrey, c.accepted ? 77 : 0);
    EXPECT_TRUE(onDisk.hasCurrentVersion());
  }
}

TEST_F(StartupTest, SimdNeedsSseSse2AndTheSetting) {
  struct Case {
    bool sse, sse2;
    std::uint8_t setting;
    bool expected;
  } cases[] = {{true, true, 1, VIQ_HAVE_SSE2 != 0}, {true, false, 1, false}, {false, true, 1, false},
               {true, true, 0, false}};
  for (const Case& c : cases) {
    services.cpu.sse = c.sse;
    services.cpu.sse2 = c.sse2;
    settings s;
    s.useSimdSetting = c.setting;
    viqtest::writeBytes(folder.file("viq.ini"), std::vector<unsigned char>(reinterpret_cast<unsigned char*>(&s),
                                                                           reinterpret_cast<unsigned char*>(&s) + sizeof s));
    CMainFrame frame(nullptr, folder.path());
    EXPECT_EQ(useSimd, c.expected) << c.sse << c.sse2 << int(c.setting);
  }
  useSimd = false;
}

TEST_F(StartupTest, ShutDownCleansTheProgramFolderAndKeepsSlotsMaskAndSettings) {
  const char* removed[] = {"temp0.mat", "temp4.mat", "TEMP.FDIB", "TEMP2.FDIB", "TEMP.IFS", "cimage.temp",
                           "TEMP.7-0000ABCD.IFS", "cimage.7-0000ABCD.temp", "temp.7-0000ABCD.bgr",
                           "dimensions.7-0000ABCD.temp", "R.7-0000ABCD.cont", "blswas.a.7-0000ABCD.mat",
                           "dimensions.temp", "temp.bgr", "temp01.fdib", "temp02.fdib", "SVD.txt", "KERNEL.txt",
                           "input.fdib", "output.fdib", "input.bit", "output.bit", "Wavelet0.fdib", "Wavelet8.fdib",
                           "Wavelet.fdib", "a.frgb", "x.mat", "pyr7.MAT", "TEMP5.FDIB", "temp9.fdib", "c.cont",
                           "backup1.fdib", "backup12.FDIB"};
  const char* kept[] = {"VIQ1.FDIB", "VIQ9.FDIB", "VIQ.mask", "photo.png", "Wavelet9.fdib", "readme.txt",
                        "mat.txt", "KERNEL.TXT2"};
  for (const char* n : removed) viqtest::writeBytes(folder.file(n), {1});
  for (const char* n : kept) viqtest::writeBytes(folder.file(n), {1});
  { CMainFrame frame(nullptr, folder.path()); }
  for (const char* n : removed) EXPECT_FALSE(std::filesystem::exists(folder.file(n))) << n;
  for (const char* n : kept) EXPECT_TRUE(std::filesystem::exists(folder.file(n))) << n;
  EXPECT_TRUE(std::filesystem::exists(folder.file("viq.ini")));
}

// The end of the last program leaves the user's own files of the folder, also those named like
// its working files; another program's working file that it left when it ended without its
// clean-up goes by the form of its name (NAME.<process>-<random>.EXT).
TEST_F(StartupTest, TheCleanUpLeavesTheUsersOwnFilesWhateverTheyAreCalled) {
  const char* users[] = {"temple.ifs",        "Temple.ifs",           "Temperature.IFS", "tempest.bgr",
                         "cimage_notes.temp", "dimensions-list.temp", "KERNEL.txt.bak"};
  const char* leftovers[] = {"cimage.12345-0a1b2c3d.temp", "TEMP.12345-0A1B2C3D.IFS", "KERNEL.12345-0A1B2C3D.txt"};
  for (const char* n : users) viqtest::writeBytes(folder.file(n), {1});
  for (const char* n : leftovers) viqtest::writeBytes(folder.file(n), {1});
  { CMainFrame frame(nullptr, folder.path()); }
  for (const char* n : users) EXPECT_TRUE(std::filesystem::exists(folder.file(n))) << n;
  for (const char* n : leftovers) EXPECT_FALSE(std::filesystem::exists(folder.file(n))) << n;
}

// Temporary files of saves that a killed program left in the program folder are removed at the
// next start; those of a process that still runs stay, also through the clean-up at exit.
TEST_F(StartupTest, StartRemovesTemporaryFilesOfKilledSaves) {
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string killed = ".photo.png." + std::to_string(gone) + "-0.viqtmp";
  const std::string killedMat = ".temp0.mat." + std::to_string(gone) + "-3.viqtmp";
  const std::string running = ".temp1.mat.1-0.viqtmp";  // pid 1 always runs
  for (const std::string& n : {killed, killedMat, running}) viqtest::writeBytes(folder.file(n), {1});
  {
    CMainFrame frame(nullptr, folder.path());
    EXPECT_FALSE(std::filesystem::exists(folder.file(killed)));
    EXPECT_FALSE(std::filesystem::exists(folder.file(killedMat)));
    EXPECT_TRUE(std::filesystem::exists(folder.file(running)));
  }
  EXPECT_TRUE(std::filesystem::exists(folder.file(running)));
}

// A Viqworks that ends while another one of the folder runs leaves the working files and the
// undo copies to it; the last one to end cleans up.
TEST_F(StartupTest, AProgramEndingLeavesTheWorkingFilesOfAnotherRunningOne) {
  const char* working[] = {"backup1.fdib", "backup2.fdib", "input.fdib", "temp0.mat", "a.frgb", "TEMP.FDIB"};
  auto frame = std::make_unique<CMainFrame>(nullptr, folder.path());
  // The other program: a member of the folder as every Viqworks is.
  auto other = std::make_unique<platform::FileLock>();
  ASSERT_TRUE(other->tryLock(folder.file(".viqworks-instances.lock"), platform::FileLock::Kind::Shared));
  for (const char* n : working) viqtest::writeBytes(folder.file(n), {1});
  frame.reset();
  for (const char* n : working) EXPECT_TRUE(std::filesystem::exists(folder.file(n))) << n << " of the other program";
  other.reset();
  { CMainFrame last(nullptr, folder.path()); }
  for (const char* n : working) EXPECT_FALSE(std::filesystem::exists(folder.file(n))) << n << " after the last one";
}

// A program's own files (OwnProgramFileName) go when it ends, also while another Viqworks of the
// folder runs and keeps the folder's working files; that program's own files stay.
TEST_F(StartupTest, AProgramsOwnFilesGoWhenItEndsAlsoWhileAnotherRuns) {
  auto frame = std::make_unique<CMainFrame>(nullptr, folder.path());
  platform::FileLock other;
  ASSERT_TRUE(other.tryLock(folder.file(".viqworks-instances.lock"), platform::FileLock::Kind::Shared));
  const std::string own[] = {NewParkedImageName(), OwnProgramFileName("cimage.temp"), OwnProgramFileName("TEMP.IFS"),
                             OwnProgramFileName("temp1.mat"), OwnProgramFileName("KERNEL.txt")};
  const char* kept[] = {"cimage.12345-0A1B2C3D.temp", "temp1.mat"};
  for (const std::string& n : own) viqtest::writeBytes(folder.file(n), {1});
  for (const char* n : kept) viqtest::writeBytes(folder.file(n), {1});
  frame.reset();
  for (const std::string& n : own) EXPECT_FALSE(std::filesystem::exists(folder.file(n))) << n;
  for (const char* n : kept) EXPECT_TRUE(std::filesystem::exists(folder.file(n))) << n;
}

// At the end of the last Viqworks of the folder, a Viqworker job that still holds the folder
// keeps its exchange and level files while the rest goes, the undo copies first of all. The
// program's own hold (a run that ends in the middle of an operation) does not count.
TEST_F(StartupTest, TheLastEndSparesTheFilesOfAJobThatStillHoldsTheFolder) {
  const char* jobs[] = {"input.fdib", "output.fdib", "input.bit", "output.bit", "standard.mat", "finish.mat",
                        "TEMP1.FDIB", "dr0.mat",   "db3.mat"};
  const char* others[] = {"backup1.fdib", "backup2.fdib", "temp0.mat", "x.mat", "a.frgb", "SVD.txt", "Wavelet.fdib"};
  for (bool jobHolds : {true, false}) {
    SCOPED_TRACE(jobHolds ? "a job holds the folder" : "the program holds it itself");
    auto frame = std::make_unique<CMainFrame>(nullptr, folder.path());
    platform::FileLock job;
    std::optional<ProgramFolderHold> own;
    if (jobHolds) {
      ASSERT_TRUE(job.tryLock(folder.file(".viqworks-folder.lock"), platform::FileLock::Kind::Exclusive));
    } else {
      ASSERT_TRUE(own.emplace().held());
    }
    for (const char* n : jobs) viqtest::writeBytes(folder.file(n), {1});
    for (const char* n : others) viqtest::writeBytes(folder.file(n), {1});
    frame.reset();
    for (const char* n : jobs) EXPECT_EQ(std::filesystem::exists(folder.file(n)), jobHolds) << n;
    for (const char* n : others) EXPECT_FALSE(std::filesystem::exists(folder.file(n))) << n;
    own.reset();
  }
}

// The last Viqworks cleans while it holds the folder: a program starting meanwhile waits for the
// folder before it writes its working files.
TEST_F(StartupTest, TheCleanUpHoldsTheFolder) {
  int cleans = 0;
  {
    CMainFrame frame(nullptr, folder.path());
    ProgramFolderHold own;  // the program's own hold (a run ending within an operation) ends first
    LeaveProgramFolder([&](bool keepJobFiles) {
      ++cleans;
      EXPECT_FALSE(keepJobFiles);
      platform::FileLock starting;
      EXPECT_FALSE(starting.tryLock(folder.file(".viqworks-folder.lock"), platform::FileLock::Kind::Exclusive))
          << "another program could take the folder during the clean-up";
    });
  }
  EXPECT_EQ(cleans, 1);
}

// A hold ends on the thread that took it. Ending it on another thread is a fault of the program:
// it stops there, instead of taking that thread's record and letting the folder go under it.
TEST_F(StartupTest, AHoldEndedOnAThreadThatDoesNotHoldTheFolderStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* hold = new ProgramFolderHold;
        // The child process that runs this makes a program folder of its own and ends at the
        // fault without removing it: it goes before, the hold keeping its lock by its open file.
        std::filesystem::remove_all(folder.path());
        std::thread([hold] { delete hold; }).join();
      },
      "does not hold the folder");
}

TEST_F(StartupTest, FailingToWriteViqIniIsReported) {
  ScriptedUi ui;
  ui.expectMessage("Problem writing file viq.ini");
  CMainFrame frame(nullptr, folder.path());
  // A folder in the place of the file makes the write fail.
  std::filesystem::create_directory(folder.file("viq.ini"));
  viqtest::writeBytes(folder.file("viq.ini/keep"), {1});
}

// A main window that records what the frame asks of it and makes child frames without widgets.
class FakeFrameHost : public FrameHost {
 public:
  std::vector<std::unique_ptr<CChildFrame>> children;
  std::vector<bool> maximised;
  std::string panes[6];
  void setPaneText(int pane, const std::string& text) override { panes[pane] = text; }
  void invalidateStatusBar() override {}
  void beginWaitCursor() override { cursors++; }
  void endWaitCursor() override { cursors--; }
  bool createChildWindow(bool maximized) override {
    children.push_back(std::make_unique<CChildFrame>());
    maximised.push_back(maximized);
    return true;
  }
  void hideMain() override {}
  void showMainMaximized() override {}
  void postCloseMain() override {}
  void invalidate() override {}
  void refreshMenus() override {}
  void showAbout() override {}
  void arrangeWindows(int) override {}
  int cursors = 0;
};

TEST_F(StartupTest, TenWindowsAtMostAndOnlyTheFirstMaximised) {
  ScriptedUi ui;
  FakeFrameHost host;
  CMainFrame frame(&host, folder.path());
  for (int i = 0; i < 10; ++i) theApp.OnFileNew();
  EXPECT_EQ(frameCount, 10);
  ui.expectMessage("Maximum Number of Windows is 10.");
  theApp.OnFileNew();
  EXPECT_EQ(frameCount, 10);
  EXPECT_TRUE(host.maximised[0]);
  EXPECT_FALSE(host.maximised[1]);
  // Closing a window in the middle frees its place in both tables.
  CImageWnd* third = &host.children[2]->m_wndView;
  host.children.erase(host.children.begin() + 2);
  EXPECT_EQ(frameCount, 9);
  for (int i = 0; i < 9; ++i) EXPECT_NE(frameTable[i], nullptr) << i;
  EXPECT_EQ(frameTable[9], nullptr);
  for (CImageWnd* w : windowTable) EXPECT_NE(w, third);
  theApp.OnFileNew();
  EXPECT_EQ(frameCount, 10);
  EXPECT_EQ(frameTable[9], host.children.back().get());
  host.children.clear();
  EXPECT_EQ(frameCount, 0);
}

}  // namespace
