// Batch and sequence commands over files in a temporary folder: the F2 operation run and saved
// under the derived names, the pages asked first, failures that stop the run with the open and
// save commands' texts and leave the inputs whole, Escape, files whose operation Ctrl+Break
// cancelled and a Ctrl+Break pressed between two files, F9 / Shift+F9 / Ctrl+F9 through a list,
// and the slide show in each of its modes until Ctrl+Break.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/batch.h"
#include "app/commandframe.h"
#include "app/imagewnd_open.h"
#include "image/imagefiles.h"
#include "numeric/progress.h"
#include "platform/api/keys.h"
#include "platform/testing/scripted_ui.h"
#include "tests/app/child_fixture.h"

namespace {

using platform::testing::ScriptedUi;
namespace fs = std::filesystem;

constexpr int kRotateChannels = 4106;
constexpr int kRowFilter = 4062;

// What the row filter meets, by the file it runs on: Ctrl+Break pressed before its first row
// (so that the row's test cancels it) or after its last row; and whether it takes longer than
// the pause between two looks at the user interface's events before its first row.
std::vector<std::string> breakDuring, breakAfter;
bool slowStart = false;

bool among(const std::vector<std::string>& files, const std::string& path) {
  return std::find(files.begin(), files.end(), path) != files.end();
}

// A long filter as the command table runs it: it turns the red plane into 255 - red, then tests
// Ctrl+Break once per row (a cancel leaves it to the command frame, which blackens the picture).
OperationSpec rowFilter() {
  OperationSpec op;
  op.id = kRowFilter;
  op.run = [](CImageWnd& w, const OperationContext&) {
    if (slowStart) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    layer& l = w.m_topLayer;
    for (int i = 0; i < l.count; ++i) l.planes[0].x[i] = 255 - l.planes[0].x[i];
    if (among(breakDuring, w.m_path)) platform::pressBreak();
    for (int y = 0; y < l.height; ++y) StepProgress();
    if (among(breakAfter, w.m_path)) platform::pressBreak();
  };
  return op;
}
const OperationSpec kRowFilterSpec = rowFilter();

// A 3 x 2 picture whose red plane holds `red` and whose green and blue planes hold 50 and 200.
layer picture(float red) {
  layer l(3, 2, 16 | 7);
  l.planes[0].fill(red);
  l.planes[1].fill(50);
  l.planes[2].fill(200);
  return l;
}

// A clock whose waits record the file on show and press Ctrl+Break after a number of them.
class AnimationClock : public platform::testing::FakeClock {
 public:
  std::function<void()> onSleep;
  std::vector<int> delays;
  void sleepMs(int ms) override {
    delays.push_back(ms);
    if (onSleep) onSleep();
  }
};

class BatchTest : public viqtest::ChildFixture {
 protected:
  void SetUp() override {
    ChildFixture::SetUp();
    runInWorker = false;
    platform::clearKeyLatches();
    theSettings.autoQuery = 0;
    SetText(theSettings.fileParams.batchSuffix, "_b");
    SetText(theSettings.fileParams.batchExtension, "PNG");
    for (int k = 0; k < 3; ++k) {
      files.push_back(folder.file(std::string(1, static_cast<char>('a' + k)) + ".png"));
      ASSERT_EQ(WritePngImage(picture(10.0f * (k + 1)), files.back(), 8, 6), nullptr);
    }
    viqtest::SetPicture(w(), 3, 2);
    w().SetCurrentOperation(kRotateChannels, false);
  }
  void TearDown() override {
    SetCancelTest(nullptr);
    platform::setEventPump(nullptr);
    breakDuring.clear();
    breakAfter.clear();
    slowStart = false;
    platform::clearKeyLatches();
    ChildFixture::TearDown();
  }
  // The row filter as the F2 operation, with the program's own Ctrl+Break test.
  void useRowFilter() {
    const ViewCommand row{kRowFilter, nullptr, nullptr, &kRowFilterSpec};
    CImageWnd::RegisterCommands(&row, 1);
    w().SetCurrentOperation(kRowFilter, false);
    SetCancelTest([] { return platform::breakPressed(); });
  }
  // The red value of a saved picture (after a rotation the blue plane's 200 comes first).
  float redOf(const std::string& path) {
    layer l;
    imagefileinfo info;
    ReadPngImage(l, path, &info);
    return l.count > 0 ? l.planes[0].x[0] : -1;
  }
  std::string shownName() { return fs::path(w().m_path).filename().string(); }

  std::vector<std::string> files;
};

TEST_F(BatchTest, RunsTheF2OperationOnEachFileAndSavesUnderTheDerivedName) {
  theSettings.autoQuery = 1;
  theSettings.soundOnCompletion = 1;
  // A JPEG input becomes a PNG result beside it.
  const layer first = picture(10);
  platform::Surface24 s;
  ASSERT_TRUE(s.create(3, 2));
  first.renderBgr24(s.topRow(), nullptr);
  files[0] = folder.file("a.jpg");
  ASSERT_FALSE(WriteJpegImage(files[0], s.topRow(), 3, 2, 95, 3));
  ScriptedUi ui;
  ui.expectProperties(5, 1);
  ui.expectProperties(2, 1);
  ui.expectFile().chooseAll(files);
  ASSERT_TRUE(run(4026));
  for (const char* name : {"a_b.PNG", "b_b.PNG", "c_b.PNG"}) EXPECT_NEAR(redOf(folder.file(name)), 200, 2) << name;
  EXPECT_EQ(w().m_topLayer.planes[1].x[0], 30.0f) << "the window keeps the last result";
  EXPECT_EQ(redOf(files[2]), 30.0f) << "the input stays";
  EXPECT_EQ(w().m_statusText, "Processed 3 of 3");
  EXPECT_EQ(theSettings.soundOnCompletion, 1);
  EXPECT_EQ(services.sound.plays(), std::vector<std::string>{"viq.wav"});
  EXPECT_FALSE(batchMode);
  ASSERT_FALSE(windowHost.posted.empty());
  EXPECT_EQ(windowHost.posted.back(), 4353);
  const std::vector<platform::FileDialogSpec> specs = ui.fileSpecs();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].mode, platform::FileDialogSpec::OpenMany);
  EXPECT_EQ(specs[0].filter, kImageFilterAll);
  EXPECT_EQ(specs[0].maxChars, 50000u);
}

TEST_F(BatchTest, OperationsThatTileOrPrintEachFileSaveNothing) {
  theSettings.autoQuery = 1;
  // Tiling as the F2 operation, then a program that ends with it.
  for (int f2 : {4228, 4121}) {
    program& p = theSettings.prog;
    p.setDefaults();
    p.stepCount = 2;
    p.commandIds[0] = kRotateChannels;
    p.commandIds[1] = 4228;
    w().SetCurrentOperation(f2, false);
    ScriptedUi ui;
    ui.expectFile().chooseAll({files[0], files[1]});
    ASSERT_TRUE(run(4026));
    EXPECT_EQ(w().m_statusText, "Processed 2 of 2");
    EXPECT_FALSE(fs::exists(folder.file("a_b.PNG")));
  }
}

TEST_F(BatchTest, NothingRunsWithoutTwoFilesOrWhenAPageIsCancelled) {
  theSettings.autoQuery = 1;
  {
    ScriptedUi ui;
    ui.expectProperties(5, 1).result(2);
    run(4026);
  }
  {
    ScriptedUi ui;
    ui.expectProperties(5, 1);
    ui.expectProperties(2, 1).result(2);
    run(4026);
  }
  theSettings.autoQuery = 0;
  {
    ScriptedUi ui;
    ui.expectFile().chooseAll({files[0]});
    ui.expectMessage("At least two files must be selected.");
    ui.expectFile().cancel();
    run(4026);
    run(4026);
  }
  EXPECT_FALSE(fs::exists(folder.file("a_b.PNG")));
  EXPECT_EQ(w().m_path, "");
}

TEST_F(BatchTest, FailureStopsTheRunWithTheCommandsTextAndKeepsTheInputs) {
  struct Case {
    const char* what;
    bool overwrite;
    int bitDepth;
    bool outputIsFolder;
    bool inputMissing;
  } cases[] = {
      {"result cannot be written", false, 8, true, false},
      {"overwrite fails", true, 7, false, false},
      {"input missing", false, 8, false, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder.file("a_b.PNG"));
    theSettings.fileParams.batchOverwriteInputFile = c.overwrite;
    theSettings.fileParams.pngBitDepth = c.bitDepth;
    theSettings.soundOnCompletion = 1;
    if (c.outputIsFolder) fs::create_directory(folder.file("a_b.PNG"));
    const std::string first = c.inputMissing ? folder.file("gone.png") : files[0];
    const std::vector<unsigned char> before = viqtest::readBytes(files[0]);
    windowHost.posted.clear();
    ScriptedUi ui;
    ui.expectFile().chooseAll({first, files[1], files[2]});
    if (c.inputMissing) {
      ui.expectMessage("File Doesn't Exist");
    } else if (c.overwrite) {
      ui.expectMessage("Bit Depth Must be 8 or 16!", files[0]);
    } else {
      ui.expectMessage(std::string("Problem Opening File! ") + std::strerror(EISDIR) + ".", folder.file("a_b.PNG"));
    }
    ASSERT_TRUE(run(4026)) << c.what;
    EXPECT_EQ(viqtest::readBytes(files[0]), before) << c.what;
    EXPECT_EQ(w().m_path, first) << c.what << ": the run stops at the first file";
    EXPECT_FALSE(fs::is_regular_file(folder.file("b_b.PNG"))) << c.what;
    EXPECT_FALSE(batchMode) << c.what;
    EXPECT_EQ(theSettings.soundOnCompletion, 1) << c.what;
    EXPECT_TRUE(windowHost.posted.empty() || windowHost.posted.back() != 4353) << c.what;
  }
  EXPECT_TRUE(services.sound.plays().empty());
}

TEST_F(BatchTest, EscapeStopsAfterTheCurrentFile) {
  theSettings.soundOnCompletion = 1;
  ScriptedUi ui;
  ui.expectFile().chooseAll(files);
  platform::pressEscape();
  ASSERT_TRUE(run(4026));
  EXPECT_TRUE(fs::exists(folder.file("a_b.PNG")));
  EXPECT_FALSE(fs::exists(folder.file("b_b.PNG")));
  EXPECT_EQ(w().m_statusText, "Processed 1 of 3");
  EXPECT_EQ(theSettings.soundOnCompletion, 1);
  EXPECT_TRUE(services.sound.plays().empty());
  // The batch mode lasts until the mouse moves.
  EXPECT_TRUE(batchMode);
  w().OnMouseMove(1, 1);
  EXPECT_FALSE(batchMode);
}

// A file whose operation Ctrl+Break cancelled gets no output, over its input or beside it, and
// the run goes on; when the run ends, however it ends, one message names those files.
TEST_F(BatchTest, FilesWhoseOperationCtrlBreakCancelledGetNoOutputAndAreNamedAtTheEnd) {
  useRowFilter();
  const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  struct Case {
    const char* what;
    bool overwrite, escape;
    std::vector<int> cancelled, written;
  } cases[] = {
      {"under derived names", false, false, {0, 2}, {1}},
      {"over the inputs", true, false, {0, 2}, {1}},
      {"Escape after a cancelled file", false, true, {0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    theSettings.fileParams.batchOverwriteInputFile = false;
    for (int k = 0; k < 3; ++k) {
      fs::remove(BatchOutputPath(files[k]));
      ASSERT_EQ(WritePngImage(picture(10.0f * (k + 1)), files[k], 8, 6), nullptr);
      fs::last_write_time(files[k], old);
    }
    theSettings.fileParams.batchOverwriteInputFile = c.overwrite;
    const std::vector<unsigned char> inputs[] = {viqtest::readBytes(files[0]), viqtest::readBytes(files[1]),
                                                  viqtest::readBytes(files[2])};
    breakDuring.clear();
    std::string named;
    for (int k : c.cancelled) {
      breakDuring.push_back(files[k]);
      named += "\n" + files[k];
    }
    if (c.escape) platform::pressEscape();
    windowHost.posted.clear();
    {
      ScriptedUi ui;
      ui.expectFile().chooseAll(files);
      ui.expectMessage(FormatText("These %d files were skipped because Ctrl+Break cancelled their operation:\n",
                                  static_cast<int>(c.cancelled.size())) +
                       named);
      ASSERT_TRUE(run(4026));
    }
    for (int k = 0; k < 3; ++k) {
      const bool written = std::count(c.written.begin(), c.written.end(), k) > 0;
      if (!c.overwrite) {
        EXPECT_EQ(fs::exists(BatchOutputPath(files[k])), written) << files[k];
        if (written) EXPECT_EQ(redOf(BatchOutputPath(files[k])), 255 - 10.0f * (k + 1)) << files[k];
      }
      if (!written) {
        EXPECT_EQ(viqtest::readBytes(files[k]), inputs[k]) << files[k] << ": the input stays";
        EXPECT_EQ(fs::last_write_time(files[k]), old) << files[k];
      }
    }
    if (c.overwrite) EXPECT_EQ(redOf(files[1]), 235.0f);
    EXPECT_EQ(w().m_statusText, c.escape ? "Processed 1 of 3" : "Processed 3 of 3");
    if (!c.escape) {
      ASSERT_FALSE(windowHost.posted.empty());
      EXPECT_EQ(windowHost.posted.back(), 4353);
    }
  }
}

// Ctrl+Break pressed after one file's operation has done its last test (while the result is
// saved and the next file opens) cancels neither that operation nor the next file's: every file
// gets its whole result and nothing is named. The press is taken either by the key filter at
// once (the batch on the worker thread) or among the user interface's events, which the batch
// on that thread lets through only now and then.
TEST_F(BatchTest, ACtrlBreakBetweenTwoFilesOperationsLeavesTheNextFileWhole) {
  useRowFilter();
  // The window's caption names each file as it opens.
  struct CaptionHost : viqtest::RecordingWindowHost {
    std::function<void()> onCaption;
    void setCaption(const std::string&) override {
      if (onCaption) onCaption();
    }
  } host;
  w().SetHost(&host);
  struct HostBack {
    CImageWnd& w;
    WindowHost* host;
    ~HostBack() { w.SetHost(host); }
  } back{w(), &windowHost};
  bool queued = false;
  for (bool amongEvents : {false, true}) {
    SCOPED_TRACE(amongEvents ? "among the UI's events" : "latched by the key filter");
    for (const std::string& f : files) fs::remove(BatchOutputPath(f));
    breakAfter.clear();
    if (amongEvents) {
      // The key waits among the events from the moment the second file opens until the next
      // look at them delivers it to the key filter. The filter takes longer than the pause
      // between two looks before its first row, so that row's test looks at the events.
      slowStart = true;
      platform::setEventPump([&queued] {
        if (queued) platform::pressBreak();
        queued = false;
      });
      host.onCaption = [&] {
        if (w().m_path == files[1]) queued = true;
      };
    } else {
      breakAfter = {files[0]};
    }
    {
      ScriptedUi ui;
      ui.expectFile().chooseAll(files);
      ASSERT_TRUE(run(4026));
    }
    EXPECT_FALSE(queued);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(redOf(BatchOutputPath(files[k])), 255 - 10.0f * (k + 1)) << files[k];
    }
    EXPECT_EQ(w().m_statusText, "Processed 3 of 3");
    ASSERT_FALSE(host.posted.empty());
    EXPECT_EQ(host.posted.back(), 4353);
  }
}

TEST_F(BatchTest, OutputPathOfEachSetting) {
  EXPECT_EQ(BatchOutputPath("/x/y/a.jpg"), "/x/y/a_b.PNG");
  SetText(theSettings.fileParams.batchSuffix, "");
  SetText(theSettings.fileParams.batchExtension, "tif");
  EXPECT_EQ(BatchOutputPath("/x/a.b.png"), "/x/a.b.tif");
  theSettings.fileParams.batchOverwriteInputFile = 1;
  EXPECT_EQ(BatchOutputPath("/x/a.png"), "/x/a.png");
}

TEST_F(BatchTest, SequentialLoadStepsThroughTheListForwardAndBack) {
  theSettings.autoQuery = 1;
  ScriptedUi ui;
  ui.expectProperties(5, 6);
  ui.expectFile().chooseAll(files);
  EXPECT_FALSE(state(4221).enabled);
  struct Step {
    int id;
    const char* shown;
    const char* status;
  } steps[] = {
      {4029, "a.png", "Showing 1 of 3"}, {4161, "a.png", "Showing 1 of 3"}, {4029, "b.png", "Showing 2 of 3"},
      {4029, "c.png", "Showing 3 of 3"}, {4161, "b.png", "Showing 2 of 3"}, {4029, "c.png", "Showing 3 of 3"},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(run(s.id));
    EXPECT_EQ(shownName(), s.shown);
    EXPECT_EQ(w().m_statusText, s.status);
    EXPECT_TRUE(w().m_hasFile);
    EXPECT_TRUE(state(4221).enabled);
  }
  ASSERT_TRUE(run(4029));
  EXPECT_EQ(w().m_statusText, "Sequence Complete");
  EXPECT_FALSE(state(4221).enabled);
  EXPECT_EQ(shownName(), "c.png");

  // Ctrl+F9 chooses a new list at once; a missing file ends it.
  ui.expectProperties(5, 6);
  ui.expectFile().chooseAll({files[2], folder.file("gone.png")});
  ui.expectMessage("File Doesn't Exist");
  ASSERT_TRUE(run(4030));
  EXPECT_EQ(w().m_statusText, "Showing 1 of 2");
  ASSERT_TRUE(run(4029));
  EXPECT_EQ(w().m_statusText, "Missing File, Sequence Aborted");
  EXPECT_FALSE(w().m_hasFile);
  EXPECT_TRUE(w().m_seqNames.empty());

  ui.expectProperties(5, 6);
  ui.expectFile().chooseAll({files[0]});
  ui.expectMessage("At least two files must be selected.");
  ASSERT_TRUE(run(4029));
  EXPECT_TRUE(w().m_seqNames.empty());
}

TEST_F(BatchTest, AnimationShowsTheListInEachModeUntilCtrlBreak) {
  struct Case {
    int mode;
    std::vector<std::string> shown;
  } cases[] = {
      {0, {"a", "b", "c", "a", "b"}},
      {1, {"c", "b", "a", "c", "b"}},
      {2, {"a", "b", "c", "c", "c", "b", "a", "a", "a", "b", "c"}},
  };
  for (const Case& c : cases) {
    w().m_seqNames = files;
    theSettings.fileParams.batchAnimationMode = c.mode;
    theSettings.fileParams.batchAnimationDelay = 25;
    AnimationClock clock;
    platform::ScopedServices scope({&clock});
    std::vector<std::string> shown;
    clock.onSleep = [&] {
      EXPECT_TRUE(batchMode);
      shown.push_back(fs::path(w().m_path).stem().string());
      if (shown.size() == c.shown.size()) platform::pressBreak();
    };
    const int paints = windowHost.invalidations;
    ASSERT_TRUE(run(4221));
    EXPECT_EQ(shown, c.shown) << c.mode;
    EXPECT_EQ(clock.delays, std::vector<int>(c.shown.size(), 25));
    EXPECT_GE(windowHost.invalidations - paints, static_cast<int>(c.shown.size()));
    EXPECT_FALSE(batchMode);
    EXPECT_EQ(w().m_seqNames.size(), 3u) << "the list stays";
  }
}

}  // namespace
