// Batch and sequence commands over files in a temporary folder: the F2 operation run and saved
// under the derived names, the pages asked first, failures that stop the run with the open and
// save commands' texts and leave the inputs whole, Escape, F9 / Shift+F9 / Ctrl+F9 through a
// list, and the slide show in each of its modes until Ctrl+Break.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/imagewnd_open.h"
#include "image/imagefiles.h"
#include "platform/api/keys.h"
#include "platform/testing/scripted_ui.h"
#include "tests/app/child_fixture.h"

namespace {

using platform::testing::ScriptedUi;
namespace fs = std::filesystem;

constexpr int kRotateChannels = 4106;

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
    platform::clearKeyLatches();
    ChildFixture::TearDown();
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
      ui.expectMessage("Problem Opening File!", folder.file("a_b.PNG"));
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
