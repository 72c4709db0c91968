// Stacking/Stacking (Regular and Modified) through the real window, command table and shell with
// the scripted Ui: every mode over small frame files against the mode's operation run directly,
// the pages asked by mode, the status texts, skipped files, files that cannot be read, scratch
// files that cannot be written, preprocessing by the F2 operation, a signal to end during it and
// frames whose operation Ctrl+Break cancelled, the program step, Ctrl, the worker thread, and the
// clean-up of the scratch files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/commandroad.h"
#include "app/commandtable.h"
#include "app/imagewnd.h"
#include "app/mainframe.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "image/colorspace.h"
#include "image/imagefiles.h"
#include "multiimage/frames.h"
#include "multiimage/stacking.h"
#include "numeric/color.h"
#include "numeric/containers.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/sort.h"
#include "platform/api/keys.h"
#include "platform/api/ui.h"
#include "platform/testing/fake_services.h"
#include "platform/testing/queued_uithread.h"
#include "platform/testing/scripted_ui.h"
#include "tests/app/window_fixture.h"
#include "tests/multiimage/stack_frames.h"
#include "tests/support/test_hooks.h"

namespace {

using platform::testing::ScriptedUi;

constexpr int kStacking = 4093;
constexpr const char* kFilter =
    "PNG, JPG, TIF, BMP, TGA, FIT, FDIB, IFS|*.PNG;*.JPG;*.TIF;*.BMP;*.TGA;*.FIT;*.FDIB;*.IFS;*.fit;*.fdib;*.ifs;*.tga|"
    "PNG|*.PNG|JPG|*.JPG|TIF|*.TIF|BMP|*.BMP|TGA|*.TGA|FIT|*.FIT|FDIB|*.FDIB|IFS|*.IFS";

// Pane 4 of the status bar, every text in the order shown.
class StatusHost : public viqtest::RecordingFrameHost {
 public:
  std::vector<std::string> texts;
  void setPaneText(int pane, const std::string& text) override {
    RecordingFrameHost::setPaneText(pane, text);
    if (pane == 4 && (texts.empty() || texts.back() != text)) texts.push_back(text);
  }
};

// A frame: smooth content with a texture that differs by seed, values within 10..245.
layer frameOf(int w, int h, unsigned seed) {
  layer l(w, h, kSpaceRgb | 7);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        l.planes[c].z[y][x] = static_cast<float>(
            128 + 60 * std::sin(0.7 * x + 0.4 * c + seed) * std::cos(0.5 * y) + ((x * 5 + y * 3 + c + seed * 7) % 11) * 5 - 25);
  return l;
}

::testing::AssertionResult near(const layer& a, const layer& b, double tol) {
  if (a.width != b.width || a.height != b.height)
    return ::testing::AssertionFailure() << a.width << "x" << a.height << " against " << b.width << "x" << b.height;
  for (int c = 0; c < 3; c++)
    for (int i = 0; i < a.count; i++)
      if (!(std::fabs(a.planes[c].x[i] - b.planes[c].x[i]) <= tol))
        return ::testing::AssertionFailure() << "plane " << c << " pixel " << i << ": " << a.planes[c].x[i]
                                             << " against " << b.planes[c].x[i];
  return ::testing::AssertionSuccess();
}

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class StackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    theSettings.autoQuery = 0;
    frame = std::make_unique<CMainFrame>(&host, folder.path());
    window = std::make_unique<CImageWnd>();
    window->SetHost(&windowHost);
    viqtest::SetPicture(*window, 7, 5);
    std::filesystem::create_directory(frameFolder());
  }
  void TearDown() override {
    window.reset();
    frame.reset();
    theSettings = settings();
    ctrlAssign = f2Running = f3Running = recording = programRunning = false;
    workerBusy = runInWorker = false;
  }
  CImageWnd& w() { return *window; }
  stackparams& params() { return theSettings.stackParams; }
  std::string frameFolder() const { return folder.path() + "frames/"; }

  // The frames as FDIB files of the frame folder; their paths.
  std::vector<std::string> writeFrames(const std::vector<layer>& frames) {
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < frames.size(); k++) {
      std::string path = frameFolder() + "frame" + std::to_string(k) + ".fdib";
      EXPECT_FALSE(frames[k].writeFdib(path, false));
      paths.push_back(path);
    }
    return paths;
  }

  // Runs the command from the menu with the files chosen in the dialog.
  void stack(const std::vector<std::string>& paths, ScriptedUi& ui) {
    ui.expectFile().chooseAll(paths);
    run();
  }
  void run() {
    const ViewCommand* c = HandlerForCommand(kStacking);
    ASSERT_NE(c, nullptr);
    w().RunViewCommand(*c);
    if (workerThread) {
      ASSERT_TRUE(uiThread.pumpUntil([] { return workerThread == nullptr; }));
    }
  }

  // True when every text appears in pane 4 in this order.
  bool shown(const std::vector<std::string>& expected) const {
    std::size_t k = 0;
    for (const std::string& t : host.texts)
      if (k < expected.size() && (t == expected[k] || t == expected[k] + " (No FDIB)")) k++;
    return k == expected.size();
  }
  bool scratchLeft() const {
    for (const std::string& name : filesIn(folder.path())) {
      std::string ext = std::filesystem::path(name).extension().string();
      if (ext == ".mat" || ext == ".frgb" || ext == ".cont") return true;
    }
    return false;
  }

  viqtest::TempProgramFolder folder;
  platform::testing::FakeServices services;
  platform::testing::QueuedUiThread uiThread;
  StatusHost host;
  viqtest::RecordingWindowHost windowHost;
  std::unique_ptr<CMainFrame> frame;
  std::unique_ptr<CImageWnd> window;
};

}  // namespace

TEST_F(StackingTest, EveryModeGivesItsOperationsResult) {
  const std::vector<layer> frames = {frameOf(24, 20, 1), frameOf(24, 20, 2), frameOf(24, 20, 3)};
  auto expectedOf = [&](int mode) {
    layer out(frames[0]);
    switch (mode) {
      case 0:
        for (int c = 0; c < 3; c++) {
          out.planes[c].add(frames[1].planes[c]);
          out.planes[c].add(frames[2].planes[c]);
          out.planes[c].scale(1.0f / 3);
        }
        break;
      case 1:
      case 2:
      case 3:
        for (int i = 0; i < out.count; i++) {
          vec3array list;
          list.allocate(3);
          for (int k = 0; k < 3; k++)
            list.data[k] = color3{frames[k].planes[0].x[i], frames[k].planes[1].x[i], frames[k].planes[2].x[i]};
          color3 v = mode == 1 ? TripleMedian(list) : mode == 2 ? TripleShortestHalfMode(list) : MultivariateMedian(list, 200);
          out.planes[0].x[i] = v.x;
          out.planes[1].x[i] = v.y;
          out.planes[2].x[i] = v.z;
        }
        break;
      case 5: {
        // FDIB files bring their own colour space (RGB here) into the HDR run.
        for (int k = 0; k < 3; k++) frames[k].writeFrgb(NumberedFileName("temp", k, "frgb"));
        framefilelist list;
        list.openAll(3);
        out.stackExposures(list, 1, true);
        out.toColorSpace(kSpaceRgb | 7);
        RemoveProgramFile("temp0.frgb");
        RemoveProgramFile("temp1.frgb");
        RemoveProgramFile("temp2.frgb");
        break;
      }
      case 6: out = viqtest::StackFrames(pyramidfusion(fusionparameters{}), frames); break;
      case 7: out = viqtest::StackFrames(depthoffield(depthparameters{}), frames); break;
      case 8:
        out = viqtest::StackFrames(contourletstack(contourletparameters{}), frames);
        for (const char* n : {"maxR.cont", "maxG.cont", "maxB.cont", "r.cont", "g.cont", "b.cont"}) RemoveProgramFile(n);
        break;
      default: out = frames[2];  // a mode outside the table computes nothing
    }
    return out;
  };
  const std::vector<std::string> paths = writeFrames(frames);
  params().contourletWarning = 0;
  struct Case {
    int mode;
    const char* last;  // the last status text
    double tolerance;
  } cases[] = {{0, "Processed 3 of 3", 1e-4},       {1, "Completed Processing 3 Files", 0},
               {2, "Completed Processing 3 Files", 0}, {3, "Completed Processing 3 Files", 1e-3},
               {5, "Completed Processing 3 Files", 1e-3}, {6, "Finished", 1e-3},
               {7, "Finished", 1e-3},                 {8, "Finished", 1e-3},
               {4, "Completed Processing 3 Files", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    const layer expected = expectedOf(c.mode);
    viqtest::SetPicture(w(), 7, 5);
    host.texts.clear();
    windowHost.posted.clear();
    RemoveProgramFile("backup1.fdib");
    params().stackMode = c.mode;
    {
      ScriptedUi ui;
      stack(paths, ui);
      EXPECT_TRUE(ui.done());
    }
    EXPECT_TRUE(near(*w().m_top, expected, c.tolerance));
    EXPECT_EQ(w().m_top->flags, kSpaceRgb | 7u);
    EXPECT_EQ(w().m_statusText, c.last);
    if (c.mode != 0) {
      EXPECT_TRUE(shown({"Writing Temporary File 1 of 3", "Writing Temporary File 2 of 3", "Writing Temporary File 3 of 3"}));
    } else {
      EXPECT_TRUE(shown({"Processed 1 of 3", "Processed 2 of 3", "Processed 3 of 3"}));
    }
    EXPECT_FALSE(scratchLeft()) << "scratch files are removed";
    EXPECT_EQ(AccessProgramFile("backup1.fdib", 0), -1) << "no undo copy";
    EXPECT_EQ(windowHost.posted, std::vector<int>{4353});
  }
  // The phases of the pyramid modes show themselves.
  params().stackMode = 6;
  params().fusionPoissonIterations = 5;
  params().fusionContrastExponent = -1;
  host.texts.clear();
  {
    ScriptedUi ui;
    stack(paths, ui);
  }
  EXPECT_TRUE(shown({"Extra Pass for Wc = oo, 1 of 3", "Extra Pass for Wc = oo, 3 of 3", "Normalizing, 1 of 3",
                     "Normalizing, 3 of 3", "Pyramid Phase, 1 of 3", "Pyramid Phase, 3 of 3", "Integrating Pyramids",
                     "Doing Poisson Iterations", "Finished"}));
  EXPECT_EQ(w().m_top->flags, kSpaceRgb | 7u) << "back from YCbCr2 after the Poisson phase";
  params().stackMode = 7;
  params().dofChannel2Tolerance = 3;
  host.texts.clear();
  {
    ScriptedUi ui;
    stack(paths, ui);
  }
  EXPECT_TRUE(shown({"Writing Temporary File 3 of 3", "Starting Noise Reduction Phase", "Finished"}));
  EXPECT_FALSE(scratchLeft());
}

TEST_F(StackingTest, PagesByModeCtrlAndTheirAnswers) {
  theSettings.autoQuery = 1;
  const std::vector<std::string> paths = writeFrames({frameOf(8, 6, 1), frameOf(8, 6, 2)});
  struct Case {
    int mode;
    int page, row;  // the mode's own page (0: none)
    bool warning;
  } cases[] = {{0, 0, 1, false}, {1, 0, 1, false}, {5, 83, 1, false}, {6, 61, 1, false},
               {7, 80, 3, false}, {8, 131, 1, true}, {8, 131, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    params().stackMode = c.mode;
    params().contourletWarning = c.warning;
    {
      // Every page answered OK: the dialog follows.
      ScriptedUi ui;
      ui.expectProperties(65, 1);
      if (c.warning) ui.expectMessage("This is very slow!", "Warning");
      if (c.page) ui.expectProperties(c.page, c.row);
      ui.expectFile().cancel();
      run();
    }
    if (c.page) {
      // The mode's page cancelled: no dialog.
      ScriptedUi ui;
      ui.expectProperties(65, 1);
      if (c.warning) ui.expectMessage("This is very slow!", "Warning");
      ui.expectProperties(c.page, c.row).result(2);
      run();
    }
  }
  {
    ScriptedUi ui;
    ui.expectProperties(65, 1).result(2);
    run();
  }
  // Ctrl held: the command becomes the F2 operation after its pages, and nothing runs.
  params().stackMode = 0;
  ctrlAssign = true;
  {
    ScriptedUi ui;
    ui.expectProperties(65, 1);
    run();
  }
  EXPECT_EQ(w().m_f2Operation, kStacking);
  // Without float buffers nothing happens at all.
  ctrlAssign = false;
  theSettings.fileParams.noFloatingPointBuffers = 1;
  {
    ScriptedUi ui;
    run();
  }
}

TEST_F(StackingTest, SkippedFilesAndTheirStatusTexts) {
  const layer a = frameOf(8, 6, 1), big = frameOf(10, 8, 2), b = frameOf(8, 6, 3);
  const std::vector<std::string> paths = writeFrames({a, big, b});
  layer mean(a);
  for (int c = 0; c < 3; c++) {
    mean.planes[c].add(b.planes[c]);
    mean.planes[c].scale(0.5f);
  }
  const std::string skipMessage =
      "These 1 files were skipped because their image dimensions did not match those of the first file loaded:\n\n" +
      paths[1];
  for (int mode : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "mode " << mode);
    params().stackMode = mode;
    host.texts.clear();
    ScriptedUi ui;
    ui.expectFile().chooseAll(paths);
    ui.expectMessage(skipMessage);
    run();
    // Two frames: the median of two values is their mean, as the average is.
    EXPECT_TRUE(near(*w().m_top, mean, 1e-4));
    if (mode == 0) {
      EXPECT_TRUE(shown({"Processed 1 of 3", "Processed 2 of 2 (1 skipped)"}));
    } else {
      EXPECT_TRUE(shown({"Writing Temporary File 1 of 3", "Writing Temporary File 2 of 2 (1 skipped)",
                         "Now Processing 2 Temporary Files", "Completed Processing 2 Files"}));
    }
  }
}

TEST_F(StackingTest, TooFewFilesACancelledDialogAndANameBufferTooSmall) {
  const std::vector<std::string> paths = writeFrames({frameOf(8, 6, 1), frameOf(8, 6, 2)});
  const layer before(*w().m_top);
  {
    ScriptedUi ui;
    ui.expectFile().chooseAll({paths[0]});
    ui.expectMessage("At least two files must be selected.");
    run();
  }
  {
    ScriptedUi ui;
    ui.expectFile().cancel();
    run();
  }
  {
    // The folder, two names and their zeros take more than 20 bytes.
    theSettings.fileParams.batchMaximumCharacters = 20;
    ScriptedUi ui;
    ui.expectFile().chooseAll(paths);
    run();
    ASSERT_EQ(ui.fileSpecs().size(), 1u);
    const platform::FileDialogSpec spec = ui.fileSpecs()[0];
    EXPECT_EQ(spec.filter, kFilter);
    EXPECT_EQ(spec.mode, platform::FileDialogSpec::OpenMany);
    EXPECT_TRUE(spec.mustExist);
  }
  EXPECT_TRUE(near(*w().m_top, before, 0));
  EXPECT_TRUE(host.texts.empty() || host.texts.back().find("Processed") == std::string::npos);
}

TEST_F(StackingTest, AFileThatCannotBeReadEndsTheRun) {
  const layer a = frameOf(8, 6, 1), b = frameOf(8, 6, 2);
  std::vector<std::string> paths = writeFrames({a, b});
  const std::string missing = frameFolder() + "gone.fdib";
  paths.insert(paths.begin() + 2, missing);
  paths.push_back(writeFrames({a, b, frameOf(8, 6, 5)})[2]);
  struct Case {
    int mode;
    unsigned flagsAfter;
  } cases[] = {{0, kSpaceRgb | 7u}, {1, kSpaceRgb | 7u}, {5, kSpaceRgb | 7u}, {6, kSpaceRgb | 7u}, {8, kSpaceRgb | 7u}};
  params().contourletWarning = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    viqtest::SetPicture(w(), 7, 5);
    params().stackMode = c.mode;
    host.texts.clear();
    ScriptedUi ui;
    ui.expectFile().chooseAll(paths);
    ui.expectMessage("File Doesn't Exist");
    ui.expectMessage("Aborted because of problem reading this file.", missing);
    run();
    EXPECT_TRUE(ui.done());
    EXPECT_FALSE(scratchLeft());
    EXPECT_NE(w().m_statusText, "Finished");
    EXPECT_EQ(w().m_statusText.find("Completed"), std::string::npos);
    EXPECT_EQ(w().m_top->flags, c.flagsAfter);
    if (c.mode == 0) {
      // The average of the frames read before the failure.
      layer mean(a);
      for (int k = 0; k < 3; k++) {
        mean.planes[k].add(b.planes[k]);
        mean.planes[k].scale(0.5f);
      }
      EXPECT_TRUE(near(*w().m_top, mean, 1e-4));
    }
  }
}

// A frame that is there but cannot be read (a PNG of junk: the platform's codec, which gets it
// last, empties the window as it fails) cuts the run short. Every mode but an average with frames
// read leaves the window the picture it held before the command, titled as before.
TEST_F(StackingTest, ARunCutShortByABrokenFrameLeavesThePictureItHeld) {
  const layer picture = frameOf(9, 7, 4);
  const std::string picturePath = frameFolder() + "picture.fdib";
  ASSERT_FALSE(picture.writeFdib(picturePath, false));
  const std::string broken = frameFolder() + "broken.png";
  viqtest::writeBytes(broken, {1, 2, 3});
  const std::vector<std::string> frames = writeFrames({frameOf(8, 6, 1), frameOf(8, 6, 2)});
  params().contourletWarning = 0;
  struct Case {
    int mode;
    bool brokenFirst;
  } cases[] = {{1, false}, {2, false}, {3, false}, {5, false}, {6, false}, {7, false}, {8, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    ASSERT_FALSE(w().OpenImageFile(picturePath, 0, 1));
    const std::string title = w().m_titleText;
    params().stackMode = c.mode;
    std::vector<std::string> paths = frames;
    paths.insert(c.brokenFirst ? paths.begin() : paths.end(), broken);
    ScriptedUi ui;
    ui.expectFile().chooseAll(paths);
    ui.expectMessage("Load image failed:\n80004005 - No image codec is available.");
    ui.expectMessage("Aborted because of problem reading this file.", broken);
    run();
    EXPECT_TRUE(ui.done());
    EXPECT_TRUE(near(*w().m_top, picture, 0));
    EXPECT_EQ(w().m_top->flags, picture.flags);
    EXPECT_EQ(w().m_topDisplay->width(), 9);
    EXPECT_EQ(w().m_topDisplay->height(), 7);
    EXPECT_EQ(w().m_titleText, title);
    EXPECT_EQ(w().m_path, picturePath);
    EXPECT_FALSE(scratchLeft());
  }
}

// Cut short by a broken frame, a run leaves the window its own name, also where an average keeps
// the mean of the frames read; a picture that lives only in the display image (opened without
// float planes) is shown again; and Ctrl+Z gives back the picture the window held, not a frame
// that the F2 operation took its undo copy of, also after a run that went to its end.
TEST_F(StackingTest, ACutShortRunKeepsTheWindowsNameAndUndoGivesBackItsPicture) {
  const layer picture = frameOf(9, 7, 4);
  const std::string fdib = frameFolder() + "picture.fdib", tif = frameFolder() + "picture.tif";
  ASSERT_FALSE(picture.writeFdib(fdib, false));
  ASSERT_FALSE(WriteTiffImage(picture, tif, 8));
  const std::string broken = frameFolder() + "broken.png";
  viqtest::writeBytes(broken, {1, 2, 3});
  const layer a = frameOf(8, 6, 1), b = frameOf(8, 6, 2);
  const std::vector<std::string> whole = writeFrames({a, b});
  std::vector<std::string> paths = whole;
  paths.push_back(broken);
  layer mean(a);
  for (int c = 0; c < 3; c++) {
    mean.planes[c].add(b.planes[c]);
    mean.planes[c].scale(0.5f);
  }
  w().m_f2Operation = w().m_f3Operation = 4089;  // Vertical Flip
  struct Case {
    const char* what;
    int mode;
    bool preprocessing;
    bool displayOnly;  // opened with "No Floating Point Buffers On Read", switched off since
    bool cutShort = true;
  } cases[] = {{"an average keeps the mean", 0, false, false},
               {"F2 on every frame", 1, true, false},
               {"a picture without float planes", 1, true, true},
               {"F2 on every frame, run to its end", 1, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int k = 1; k <= 5; k++) RemoveProgramFile(FormatText("backup%d.fdib", k));
    theSettings.fileParams.noFloatingPointBuffers = c.displayOnly;
    ASSERT_FALSE(w().OpenImageFile(c.displayOnly ? tif : fdib, 0, 1));
    theSettings.fileParams.noFloatingPointBuffers = 0;
    ASSERT_EQ(w().m_top->count > 0, !c.displayOnly);
    const platform::Surface24& d = *w().m_topDisplay;
    const std::vector<std::uint8_t> shown(d.bits(), d.bits() + d.byteCount());
    const std::string path = w().m_path, title = w().m_titleText;
    params().stackMode = c.mode;
    params().stackAllowPreprocessing = c.preprocessing;
    ScriptedUi ui;
    ui.expectFile().chooseAll(c.cutShort ? paths : whole);
    if (c.cutShort) {
      ui.expectMessage("Load image failed:\n80004005 - No image codec is available.");
      ui.expectMessage("Aborted because of problem reading this file.", broken);
    }
    run();
    EXPECT_TRUE(ui.done());
    if (!c.cutShort) {
      w().RunViewCommand(*HandlerForCommand(4357));
      EXPECT_TRUE(near(*w().m_top, picture, 0));
      continue;
    }
    EXPECT_EQ(w().m_path, path);
    EXPECT_EQ(w().m_titleText, title);
    if (c.mode == 0) {
      EXPECT_TRUE(near(*w().m_top, mean, 1e-4));
    } else if (c.displayOnly) {
      EXPECT_EQ(w().m_top->count, 0);
      EXPECT_EQ(std::vector<std::uint8_t>(d.bits(), d.bits() + d.byteCount()), shown) << "the picture it showed";
    } else {
      EXPECT_TRUE(near(*w().m_top, picture, 0));
    }
    // Ctrl+Z: the picture the window held (from its 8-bit display image when it had no planes).
    w().RunViewCommand(*HandlerForCommand(4357));
    EXPECT_TRUE(near(*w().m_top, picture, c.displayOnly ? 1 : 0));
  }
}

TEST_F(StackingTest, AScratchFileThatCannotBeWrittenIsReported) {
  const std::vector<std::string> paths = writeFrames({frameOf(8, 6, 1), frameOf(8, 6, 2)});
  std::filesystem::create_directory(folder.file("temp1.frgb"));
  params().stackMode = 1;
  ScriptedUi ui;
  ui.expectFile().chooseAll(paths);
  ui.expectMessage(kProblemOpeningFile);
  run();
  EXPECT_TRUE(ui.done());
  EXPECT_FALSE(std::filesystem::exists(folder.file("temp0.frgb")));
  EXPECT_EQ(w().m_statusText, "Writing Temporary File 2 of 2");
}

TEST_F(StackingTest, PreprocessingByTheF2Operation) {
  const layer a = frameOf(8, 6, 1), b = frameOf(8, 6, 2);
  const std::vector<std::string> paths = writeFrames({a, b});
  params().stackMode = 0;
  params().stackAllowPreprocessing = 1;
  w().m_f2Operation = w().m_f3Operation = 4089;  // Vertical Flip
  ScriptedUi ui;
  stack(paths, ui);
  layer mean(a);
  for (int c = 0; c < 3; c++) {
    mean.planes[c].add(b.planes[c]);
    mean.planes[c].scale(0.5f);
    mean.planes[c].flipVertical();
  }
  EXPECT_TRUE(near(*w().m_top, mean, 1e-4));
}

// A signal to end while the F2 operation preprocesses the second frame: the run stops there. The
// frame that operation left (an emptied layer from a resize, a black one from a filter) is neither
// named as a file of another size nor stacked: the average is that of the first frame alone.
TEST_F(StackingTest, ASignalDuringTheF2OperationStopsTheRunWithoutThatFrame) {
  const std::vector<std::string> paths = writeFrames({frameOf(8, 6, 1), frameOf(8, 6, 2), frameOf(8, 6, 3)});
  theSettings.resizeParams.precedence = 6;
  theSettings.resizeParams.horizontalScaleFactor = 2;
  theSettings.resizeParams.verticalScaleFactor = 2;
  theSettings.filterParams.medianGaussianWeighted = 1;
  theSettings.filterParams.medianIterations = 1;
  theSettings.filterParams.medianRadius = 1;
  params().stackMode = 0;
  params().stackAllowPreprocessing = 1;
  // The program's own cancel test; the signal comes while the second frame is open.
  SetCancelTest([&] {
    if (w().m_path == paths[1]) platform::setUnattended(platform::Unattended::Ending);
    return platform::breakPressed();
  });
  struct Restore {
    ~Restore() {
      SetCancelTest(nullptr);
      platform::setUnattended(platform::Unattended::Off);
    }
  } restore;
  struct Case {
    const char* what;
    int f2;
  } cases[] = {{"Lanczos resize", 4006}, {"Gaussian-weighted median", 4062}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w().m_f2Operation = w().m_f3Operation = c.f2;
    ASSERT_FALSE(w().OpenImageFile(paths[0], 0, 1));
    w().RunF2Operation();
    const layer first = *w().m_top;
    ScriptedUi ui;
    stack(paths, ui);
    EXPECT_EQ(platform::unattended(), platform::Unattended::Ending) << "the signal came";
    platform::setUnattended(platform::Unattended::Off);
    EXPECT_TRUE(ui.messages().empty());
    EXPECT_TRUE(near(*w().m_top, first, 1e-4));
  }
}

// Ctrl+Break pressed after the first frame's F2 operation made its last test (while the next
// frame opened) came too late for that operation and is not meant for the next one: every frame
// is preprocessed whole and the average is that of the filtered frames.
TEST_F(StackingTest, ACtrlBreakAfterAFramesF2OperationDoesNotCancelTheNextFramesOperation) {
  const std::vector<std::string> paths = writeFrames({frameOf(8, 6, 1), frameOf(8, 6, 2)});
  theSettings.filterParams.medianGaussianWeighted = 1;
  theSettings.filterParams.medianIterations = 1;
  theSettings.filterParams.medianRadius = 1;
  params().stackMode = 0;
  params().stackAllowPreprocessing = 1;
  w().m_f2Operation = w().m_f3Operation = 4062;  // the median, which tests Ctrl+Break row by row
  // The frames as the operation leaves them, and the number of tests it makes on the first.
  int tests = 0;
  SetCancelTest([&] {
    tests++;
    return platform::breakPressed();
  });
  struct Restore {
    ~Restore() {
      SetCancelTest(nullptr);
      platform::clearKeyLatches();
    }
  } restore;
  std::vector<layer> filtered;
  for (const std::string& path : paths) {
    ASSERT_FALSE(w().OpenImageFile(path, 0, 1));
    tests = 0;
    w().RunF2Operation();
    filtered.push_back(*w().m_top);
  }
  const int last = tests;
  ASSERT_GT(last, 0);
  // In the run, the key goes down just after the first frame's last test.
  tests = 0;
  SetCancelTest([&] {
    const bool pressed = platform::breakPressed();
    if (w().m_path == paths[0] && ++tests == last) platform::pressBreak();
    return pressed;
  });
  ScriptedUi ui;
  stack(paths, ui);
  EXPECT_EQ(tests, last);
  layer mean(filtered[0]);
  for (int c = 0; c < 3; c++) {
    mean.planes[c].add(filtered[1].planes[c]);
    mean.planes[c].scale(0.5f);
  }
  EXPECT_TRUE(near(*w().m_top, mean, 1e-4));
}

// Ctrl+Break during a frame's F2 operation cancels that operation: what it left (a black frame
// from a filter, an emptied layer from a resize) is not stacked, the run goes on with the next
// frame, and its end names the file. The result is the stack of the other frames, in every mode,
// whichever frame it was; with every frame cancelled the window keeps the picture it held. The
// frames are PNG files, which are loaded in the colour space the top layer holds: the window's
// own (YCbCr here), the HDR colour space for Extended Dynamic Range, RGB for Pyramid Fusion.
TEST_F(StackingTest, AFrameWhoseF2OperationCtrlBreakCancelledIsLeftOutAndNamed) {
  std::vector<std::string> paths;
  for (unsigned k = 0; k < 4; k++) {
    layer f = frameOf(8, 6, k + 1);
    if (k % 2 == 1) f.scaleAll(0.6f);  // exposures of their own for Extended Dynamic Range
    paths.push_back(frameFolder() + "f" + std::to_string(k + 1) + ".png");
    ASSERT_EQ(WritePngImage(f, paths.back(), 8, 6), nullptr);
  }
  theSettings.filterParams.medianGaussianWeighted = 1;
  theSettings.filterParams.medianIterations = 1;
  theSettings.filterParams.medianRadius = 1;
  theSettings.resizeParams.precedence = 6;
  theSettings.resizeParams.horizontalScaleFactor = 2;
  theSettings.resizeParams.verticalScaleFactor = 2;
  params().stackAllowPreprocessing = 1;
  params().contourletWarning = 0;
  // The program's own cancel test: Ctrl+Break goes down once while each chosen file is open.
  std::vector<std::string> toCancel, pressed;
  SetCancelTest([&] {
    const std::string& open = w().m_path;
    const auto among = [&](const std::vector<std::string>& list) {
      return std::find(list.begin(), list.end(), open) != list.end();
    };
    if (among(toCancel) && !among(pressed)) {
      pressed.push_back(open);
      platform::pressBreak();
    }
    return platform::breakPressed();
  });
  struct Restore {
    ~Restore() {
      SetCancelTest(nullptr);
      platform::clearKeyLatches();
    }
  } restore;
  constexpr int kMedianFilter = 4062, kLanczos = 4006;
  struct Case {
    const char* what;
    int mode, f2;
    std::vector<int> cancelled;
    const char* last;  // the last status text
  } cases[] = {
      {"average, the third frame filtered", 0, kMedianFilter, {2}, "Processed 3 of 3 (1 skipped)"},
      {"median, the first frame filtered", 1, kMedianFilter, {0}, "Completed Processing 3 Files"},
      {"WMMR, the last frame resized", 2, kLanczos, {3}, "Completed Processing 3 Files"},
      {"pyramid fusion, two frames resized", 6, kLanczos, {1, 2}, "Finished"},
      {"contourlets, the last frame resized", 8, kLanczos, {3}, "Finished"},
      {"average, a middle and the last frame resized", 0, kLanczos, {1, 3}, "Processed 2 of 3 (1 skipped)"},
      {"median, a middle and the last frame resized", 1, kLanczos, {1, 3}, "Completed Processing 2 Files"},
      {"multivariate median, a middle and the last frame resized", 3, kLanczos, {1, 3}, "Completed Processing 2 Files"},
      {"extended dynamic range, the last frame resized", 5, kLanczos, {3}, "Completed Processing 3 Files"},
      {"extended dynamic range, a middle frame resized", 5, kLanczos, {1}, "Completed Processing 3 Files"},
      {"pyramid fusion, the last frame resized", 6, kLanczos, {3}, "Finished"},
      {"extended DOF, a middle and the last frame resized", 7, kLanczos, {1, 3}, "Finished"},
      {"average, every frame filtered", 0, kMedianFilter, {0, 1, 2, 3}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    params().stackMode = c.mode;
    w().m_f2Operation = w().m_f3Operation = c.f2;
    std::vector<std::string> kept = paths;
    std::string named;
    toCancel.clear();
    for (int k : c.cancelled) {
      toCancel.push_back(paths[static_cast<std::size_t>(k)]);
      named += "\n" + paths[static_cast<std::size_t>(k)];
      kept.erase(std::find(kept.begin(), kept.end(), paths[static_cast<std::size_t>(k)]));
    }
    viqtest::SetPicture(w(), 7, 5, kSpaceYcbcr | 7);
    layer expected = *w().m_top;
    if (!kept.empty()) {
      // The stack of the other frames, made by the command with nothing cancelled.
      ScriptedUi ui;
      stack(kept, ui);
      EXPECT_TRUE(ui.messages().empty());
      expected = *w().m_top;
      viqtest::SetPicture(w(), 7, 5, kSpaceYcbcr | 7);
    }
    pressed.clear();
    host.texts.clear();
    {
      ScriptedUi ui;
      ui.expectFile().chooseAll(paths);
      ui.expectMessage(FormatText("These %d files were skipped because Ctrl+Break cancelled their operation:\n",
                                  static_cast<int>(c.cancelled.size())) +
                       named);
      run();
      EXPECT_TRUE(ui.done());
    }
    EXPECT_EQ(pressed, toCancel) << "Ctrl+Break went down during each of those frames";
    EXPECT_EQ(w().m_top->flags, expected.flags);
    EXPECT_TRUE(near(*w().m_top, expected, 1e-4));
    if (c.last) EXPECT_EQ(w().m_statusText, c.last);
    EXPECT_FALSE(scratchLeft());
  }
}

TEST_F(StackingTest, ProgramStepWorkerThreadFusionCoefficientsAndElapsedTime) {
  const std::vector<std::string> paths = writeFrames({frameOf(8, 6, 1), frameOf(8, 6, 2)});
  // As F2 while a program is recorded: the whole block goes into the step, no page shows.
  theSettings.autoQuery = 1;
  params().stackMode = 6;
  params().fusionComboCoefA = 0;
  recording = true;
  theSettings.prog.stepCount = 0;
  w().m_f2Operation = kStacking;
  const stackparams block = params();
  {
    ScriptedUi ui;
    ui.expectFile().chooseAll(paths);
    w().RunF2Operation();
  }
  recording = false;
  EXPECT_EQ(theSettings.prog.stepCount, 1);
  EXPECT_EQ(std::memcmp(theSettings.prog.slot(0), &block, sizeof(stackparams)), 0);
  EXPECT_EQ(params().fusionComboCoefA, 1) << "with every coefficient 0, A becomes 1";
  EXPECT_EQ(w().m_statusText, "Finished");

  // With Use Multithreading the run goes on the worker thread, its texts reach the status bar.
  theSettings.autoQuery = 0;
  runInWorker = true;
  params().stackMode = 7;
  host.texts.clear();
  {
    ScriptedUi ui;
    stack(paths, ui);
  }
  EXPECT_TRUE(shown({"Writing Temporary File 1 of 2", "Writing Temporary File 2 of 2", "Finished"}));
  runInWorker = false;

  // The time shown is the run's own, not the time since an earlier operation began.
  w().m_startClock = 0;
  services.clock.now = 60000;
  params().stackMode = 0;
  {
    ScriptedUi ui;
    stack(paths, ui);
  }
  EXPECT_EQ(w().m_timeText, ElapsedTimeText(0));
}

TEST_F(StackingTest, ExposuresOfBitmapFilesAreLoadedInTheHdrColourSpace) {
  // PNG frames arrive in the colour space the top layer holds: the HDR space of the run.
  std::vector<std::string> paths;
  for (unsigned k = 0; k < 3; k++) {
    layer f = frameOf(12, 10, k + 1);
    f.scaleAll(0.5f + 0.4f * static_cast<float>(k));
    paths.push_back(frameFolder() + "exposure" + std::to_string(k) + ".png");
    ASSERT_EQ(WritePngImage(f, paths.back(), 8, 6), nullptr);
  }
  layer expected(12, 10, kSpaceYcbcr);
  for (int k = 0; k < 3; k++) {
    layer f(12, 10, kSpaceYcbcr);
    imagefileinfo info;
    ReadPngImage(f, paths[static_cast<std::size_t>(k)], &info);
    ASSERT_EQ(SpaceOf(f.flags), kSpaceYcbcr);
    f.writeFrgb(NumberedFileName("temp", k, "frgb"));
  }
  {
    framefilelist list;
    list.openAll(3);
    expected.stackExposures(list, 2, false);
  }
  expected.toColorSpace(kSpaceRgb | 7);
  for (int k = 0; k < 3; k++) RemoveProgramFile(NumberedFileName("temp", k, "frgb"));
  params().stackMode = 5;
  params().hdrParameter1 = 2;
  params().hdrNoiseReduction = 0;
  {
    ScriptedUi ui;
    stack(paths, ui);
  }
  EXPECT_TRUE(near(*w().m_top, expected, 1e-3));
  EXPECT_EQ(w().m_top->flags, kSpaceRgb | 7u);
  EXPECT_EQ(w().m_statusText, "Completed Processing 3 Files");

  // Cut short by a file that cannot be read, the window keeps the picture it held: the merge
  // before, in its colour space, not the last frame loaded in the HDR colour space.
  paths.push_back(frameFolder() + "gone.png");
  ScriptedUi ui;
  ui.expectFile().chooseAll(paths);
  ui.expectMessage("File Doesn't Exist");
  ui.expectMessage("Aborted because of problem reading this file.", paths.back());
  run();
  EXPECT_TRUE(near(*w().m_top, expected, 1e-3));
  EXPECT_EQ(w().m_top->flags, kSpaceRgb | 7u);
  EXPECT_FALSE(scratchLeft());
}
