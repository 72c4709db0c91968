// The Resize commands: the target size from its page, each method on the float layer and on the
// display image of a window without float planes, the recorded and replayed parameter block,
// the memory failures with their advice, and Ctrl+Break.

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/childframe.h"
#include "app/commandroute.h"
#include "app/commandtable.h"
#include "commands/resize.h"
#include "properties/dialog2.h"
#include "resize/enlarge.h"
#include "tests/commands/resize_fixture.h"
#include "image/bitmap24.h"
#include "platform/testing/queued_uithread.h"
#include "tests/commands/command_fixture.h"

namespace {

using namespace cmdtest;
using platform::testing::ScriptedUi;

// Each test writes its values into the global resize settings, sends a command by number through
// the fixture, and compares the window with the same resize applied directly to a copy taken
// beforehand. That copy has to be taken before the command, since a run replaces the picture in
// place. A picture can live in float planes plus a display image, or in the display image alone,
// and the two paths are checked against different reference code. The tables of methods and
// enlargers repeat the values the parameter setters store, so a change in one place needs the same
// change in the other. The dialogs, the memory limits and Ctrl+Break are scripted before the
// command that meets them.
resizeparams& params() { return theSettings.resizeParams; }

class ResizeCommands : public CommandFixture {
 protected:
  // A window without float planes: the picture only in its display image.
  void DisplayOnly() { w().m_topLayer.clear(true); }
  // True while the file that holds the picture during a scratch-disk run still exists. Tests
  // expect false after success and after failure alike, so a leftover file counts as an error.
  bool parkingFileLeft() { return AccessProgramFile("cimage.temp", F_OK) == 0; }
};

// The mode picks which of the four fields are input; the others are computed and written back.
// Mode 1 takes the width: 640 / 1000 = 0.64, so the height is 500 * 0.64 = 320. Modes 3 and 4 use
// one scale for both directions, and halves round up: 101 * 1.5 = 151.5 gives 152, and 51 * 0.5 =
// 25.5 gives 26.
TEST_F(ResizeCommands, TargetSizeFromTheSizeMode) {
  struct Case {
    int mode, W, H;
    int wt, ht;
    double sx, sy;
    int wantW, wantH;
    double wantSx, wantSy;
  } cases[] = {
      {1, 1000, 500, 640, 0, 0, 0, 640, 320, 0.64, 0.64},
      {2, 1000, 500, 0, 200, 0, 0, 400, 200, 0.4, 0.4},
      {3, 101, 51, 0, 0, 1.5, 0, 152, 77, 1.5, 1.5},
      {4, 101, 51, 0, 0, 0, 0.5, 51, 26, 0.5, 0.5},
      {5, 1000, 500, 640, 480, 0, 0, 640, 480, 0.64, 0.96},
      {6, 101, 51, 0, 0, 1.5, 0.5, 152, 26, 1.5, 0.5},
      {7, 101, 51, 11, 12, 1.25, 1.75, 11, 12, 1.25, 1.75},  // other modes change nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Just the display image gets the case's size; the float layer is left as it was. The expected
    // sizes therefore hold only if the source size is read from the display image.
    ASSERT_TRUE(w().m_topDisplay->create(c.W, c.H));
    params().precedence = c.mode;
    // All four fields are set again for each case because the call below overwrites them;
    // otherwise one case's results would become the next one's input.
    params().outputWidth = c.wt;
    params().outputHeight = c.ht;
    params().horizontalScaleFactor = c.sx;
    params().verticalScaleFactor = c.sy;
    w().ComputeTargetSize();
    EXPECT_EQ(params().outputWidth, c.wantW);
    EXPECT_EQ(params().outputHeight, c.wantH);
    EXPECT_DOUBLE_EQ(params().horizontalScaleFactor, c.wantSx);
    EXPECT_DOUBLE_EQ(params().verticalScaleFactor, c.wantSy);
  }
}

// QueryTargetSize returns false when the command may go on and true when the page was cancelled.
TEST_F(ResizeCommands, SizePageOpensAtTheRowTheModeTakes) {
  theSettings.autoQuery = 1;
  // Pairs of mode and row. Modes 5 and 6 take two values each and open at the first of them, the
  // width (row 1) or the horizontal scale (row 3).
  const std::pair<int, int> rows[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}, {6, 3}};
  for (auto [mode, row] : rows) {
    params().precedence = mode;
    ScriptedUi ui;
    ui.expectProperties(30, row);
    EXPECT_FALSE(w().QueryTargetSize());
    ui.expectProperties(30, row).cancel();
    EXPECT_TRUE(w().QueryTargetSize());
  }
  // Mode 0 shows no page and still answers false, so the command goes on with the stored values.
  params().precedence = 0;
  ScriptedUi ui;  // no page
  EXPECT_FALSE(w().QueryTargetSize());
}

// The two helpers treat unequal directions differently. The integer factor agrees with the smaller
// scale rounded up: 4 and 2 give 2, 5 and 3 give 3. The doublings cover the more demanding side:
// one extra column, 300 to 301, costs a doubling although the height shrinks from 200 to 100.
TEST_F(ResizeCommands, IntegerFactorsOfTheEnlargers) {
  EXPECT_EQ(FactorReaching(3.5, 3.5), 4);
  EXPECT_EQ(FactorReaching(1.5, 1.5), 2);
  EXPECT_EQ(FactorReaching(4, 2), 2);
  EXPECT_EQ(FactorReaching(5, 3), 3);
  // One doubling gives 600 x 400, short of 1000 x 600; the second gives 1200 x 800, which covers
  // it.
  EXPECT_EQ(DoublingsReaching(300, 200, 1000, 600), 2);
  EXPECT_EQ(DoublingsReaching(300, 200, 300, 200), 0);
  EXPECT_EQ(DoublingsReaching(300, 200, 301, 100), 1);
}

// One plain resizing method: the pages it shows from the menu around the size page (-1 stands
// for the size page), its operation on a layer, and its result on a display image.
struct Method {
  // The command number, as sent by the menu or replayed by F2.
  int id;
  std::vector<int> pages;
  // Works in place and returns true on failure, which is why the caller asserts false.
  bool (*onLayer)(layer&, double sx, double sy, double ox, double oy);
  // Returns a new image and leaves the source alone, so one source copy can serve for the expected
  // result.
  bitmap24 (*onBitmap)(const bitmap24& source, double sx, double sy, double ox, double oy);
};

// The parameters the runs use: every field the methods read has a value of its own.
void SetResizeParameters(double sx, double sy) {
  // Mode 6 makes both scales the input, so the output size follows from sx and sy whatever sizes
  // were stored earlier.
  params().precedence = 6;
  params().horizontalScaleFactor = sx;
  params().verticalScaleFactor = sy;
  // The offsets differ in size and sign, so swapping the two directions would show in the result.
  params().horizontalOffset = 0.25;
  params().verticalOffset = -0.5;
  params().kernelExpansionForReductions = 1;
  params().optimalLinear = 1;
  // -0.75 is exact in a float, so the double literal in the expected cubic weights is the same
  // number.
  params().bicubicSharpeningFactor = -0.75f;
  // Order 4 keeps the plain Lanczos command distinct from the fixed order 3 with which the
  // enlargers finish.
  params().lanczosOrder = 4;
  // The scratch disk is off by default here; a test that wants it must set it after this call.
  params().useScratchDisk = 0;
  params().triangulationBlurAmountForReductions = 0.5f;
  params().dominantChannel = 2;
}

// The source resampled through two weight tables.
template <class Weights>
bitmap24 Resampled(const bitmap24& source, double sx, double sy, double ox, double oy, Weights weights) {
  // The tables come first because their n is the number of output pixels and gives the image its
  // size. For a 6 x 5 source at 1.5 and 0.6 that is 9 columns and 3 rows.
  matrix columns, rows;
  weights(columns, source.width, sx, ox);
  weights(rows, source.height, sy, oy);
  bitmap24 out(columns.n, rows.n);
  out.resampleSeparable(source, columns, rows, false, false);
  return out;
}

// The literals in the expected calls, such as -0.75, 4, 0.5 and channel 2, are the values
// SetResizeParameters stores. They are written out rather than read from the settings, so a
// command that picks the wrong field gives a different picture.
const Method kMethods[] = {
    {4118, {-1},
     [](layer& l, double sx, double sy, double ox, double oy) { return l.resizeBox(sx, sy, ox, oy, false, true); },
     [](const bitmap24& b, double sx, double sy, double ox, double oy) {
       return Resampled(b, sx, sy, ox, oy, [](matrix& t, int n, double s, double o) {
         t.boxWeights(n, s, static_cast<float>(o), true);
       });
     }},
    {4007, {-1},
     [](layer& l, double sx, double sy, double ox, double oy) {
       return l.resizeBilinear(sx, sy, ox, oy, false, true, true);
     },
     [](const bitmap24& b, double sx, double sy, double ox, double oy) {
       return Resampled(b, sx, sy, ox, oy, [](matrix& t, int n, double s, double o) {
         t.linearWeights(n, s, static_cast<float>(o), true);
       });
     }},
    {4008, {32, -1},
     [](layer& l, double sx, double sy, double ox, double oy) {
       return l.resizeBicubic(-0.75f, sx, sy, ox, oy, false, true, true);
     },
     [](const bitmap24& b, double sx, double sy, double ox, double oy) {
       return Resampled(b, sx, sy, ox, oy, [](matrix& t, int n, double s, double o) {
         t.cubicWeights(-0.75, n, s, static_cast<float>(o), true);
       });
     }},
    {4006, {33, -1},
     [](layer& l, double sx, double sy, double ox, double oy) {
       return l.resizeLanczos(4, sx, sy, ox, oy, false, true, true, true);
     },
     [](const bitmap24& b, double sx, double sy, double ox, double oy) {
       return Resampled(b, sx, sy, ox, oy, [](matrix& t, int n, double s, double o) {
         t.lanczosWeights(4, n, s, static_cast<float>(o), true);
       });
     }},
    // The triangulation page follows the size page when the stored scale is below 1.
    {4162, {-1},
     [](layer& l, double sx, double sy, double ox, double oy) {
       // The guide channel is taken from the layer before the resize starts to replace its planes,
       // as the argument is evaluated before the call.
       return l.resizeTriangulation(0.5f, l.guideChannel(2), sx, sy, ox, oy, false);
     },
     [](const bitmap24& b, double sx, double sy, double ox, double oy) {
       // This method receives no scales, so the size of the output image carries them. Adding 0.5
       // before the cut rounds to nearest: 6 * 1.5 + 0.5 = 9.5 gives 9, and 5 * 0.6 + 0.5 = 3.5
       // gives 3.
       bitmap24 out(static_cast<int>(b.width * sx + 0.5), static_cast<int>(b.height * sy + 0.5));
       out.resizeTriangulation(b, ox, oy, false);
       return out;
     }},
};

// The same resize is reached in three ways: from the menu with its pages, by F2 while recording,
// and as a step of a running program that brings its own parameters.
TEST_F(ResizeCommands, EveryMethodOnTheFloatLayer) {
  enum Run { MenuWithPages, F2Recorded, ProgramStep };
  for (const Method& m : kMethods) {
    for (Run run : {MenuWithPages, F2Recorded, ProgramStep}) {
      SCOPED_TRACE(::testing::Message() << "command " << m.id << " run " << run);
      // A new picture for each run, since the previous run left a resized one; the undo copy is
      // dropped so that the check below can't be met by an older one.
      Picture(6, 5);
      forgetUndo();
      SetResizeParameters(1.5, 0.6);
      const layer before = Copy(*w().m_top);
      ScriptedUi ui;
      double sx = 1.5;
      if (run == MenuWithPages) {
        theSettings.autoQuery = 1;
        // The pages are scripted in the order of the list. The size page opens at row 3 because
        // mode 6 begins with the horizontal scale; the method's own page opens at row 1.
        for (int page : m.pages) page < 0 ? ui.expectProperties(30, 3) : ui.expectProperties(page, 1);
        menu(m.id);
        theSettings.autoQuery = 0;
      } else if (run == F2Recorded) {
        // Recording stores the command as one program step together with the resize parameter
        // block, checked below against the live settings.
        startRecording();
        ProgressRuns progress;
        key(m.id, F2);
        EXPECT_TRUE(ProgressRunsComplete(progress));
        recording = false;
        EXPECT_EQ(theSettings.prog.stepCount, 1);
        EXPECT_TRUE(slotHolds(0, 0, settingsAt(kResizeBlock), kResizeBlockSize));
      } else {
        // The step's block holds another scale than the settings.
        params().horizontalScaleFactor = 2;
        // The block is copied while the scale is 2, and the setting then goes back to 1.5. A
        // replay that used the settings would make the picture 9 wide; the step's block makes it
        // 12.
        std::memcpy(theSettings.prog.slot(0), settingsAt(kResizeBlock), kResizeBlockSize);
        params().horizontalScaleFactor = 1.5;
        programRunning = true;
        programStep = 0;
        key(m.id, F2);
        programRunning = false;
        sx = 2;
      }
      // A second copy is resized so that the first stays untouched for the undo check.
      layer expected = Copy(before);
      // Works on the same input with the same numbers as the command, so the planes can be
      // compared exactly, without a tolerance.
      ASSERT_FALSE(m.onLayer(expected, sx, 0.6, 0.25, -0.5));
      EXPECT_TRUE(SamePlanes(*w().m_top, expected));
      // The selection mask has to be resized along with the planes.
      EXPECT_TRUE(SameMask(w().m_top->mask, expected.mask));
      // The display image must have been rebuilt to the new size, not just the float layer.
      EXPECT_EQ(w().m_topDisplay->width(), expected.width);
      EXPECT_EQ(w().m_topDisplay->height(), expected.height);
      EXPECT_TRUE(undoHolds(before));
      EXPECT_FALSE(displayBusy);
    }
  }
}

// Without float planes the commands resample the 24-bit image itself, either with the source kept
// in memory or with it parked in a file meanwhile.
TEST_F(ResizeCommands, EveryMethodOnTheDisplayImageWithoutFloatPlanes) {
  for (const Method& m : kMethods) {
    for (bool scratch : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "command " << m.id << (scratch ? " parked" : " in memory"));
      Picture(6, 5);
      DisplayOnly();
      SetResizeParameters(1.5, 0.6);
      params().useScratchDisk = scratch;
      const bitmap24 before = DisplayCopy(w());
      // Computed before the command runs, from an owned copy, because the window's image is about
      // to be replaced.
      const bitmap24 expected = m.onBitmap(before, 1.5, 0.6, 0.25, -0.5);
      ScriptedUi ui;
      {
        ProgressRuns progress;
        // The in-memory pass goes through the menu and the parked one through F2, so both entries
        // are covered on this path too.
        run(m.id, scratch ? F2 : Menu);
        // Triangulation announces the 5 source rows and counts the 3 rows it makes.
        EXPECT_TRUE(ProgressRunsComplete(progress, m.id == 4162 ? 60 : 100));
      }
      EXPECT_TRUE(DisplayHolds(w(), expected));
      // The command must not build float planes as a side effect.
      EXPECT_EQ(w().m_top->count, 0);
      EXPECT_FALSE(parkingFileLeft());
      // A resize of the display image alone leaves no undo copy, unlike the float layer runs.
      EXPECT_FALSE(hasUndo());
      EXPECT_FALSE(w().m_timeText.empty()) << "the elapsed time is reported";
    }
  }
}

// Covers what can stop a command before it touches the picture. The blocks share one window, so
// each has to leave the 6 x 5 picture as the next one expects it.
TEST_F(ResizeCommands, MenuStepsBeforeTheRun) {
  const layer before = Copy(*w().m_top);
  SetResizeParameters(2, 2);
  theSettings.autoQuery = 1;
  {
    // The size page cancelled: nothing.
    ScriptedUi ui;
    // The method's own page is accepted first; cancelling the size page after it must still stop
    // the run.
    ui.expectProperties(33, 1);
    ui.expectProperties(30, 3).cancel();
    menu(4006);
    EXPECT_TRUE(SamePlanes(*w().m_top, before));
  }
  {
    // Ctrl held: the method becomes the F2 operation and does not run.
    ScriptedUi ui;
    ui.expectProperties(30, 3);
    // Not reset here, yet the method in the next block does run, so the flag has to be used up by
    // this one menu choice.
    ctrlAssign = true;
    menu(4118);
    EXPECT_EQ(w().m_f2Operation, 4118);
    EXPECT_TRUE(SamePlanes(*w().m_top, before));
  }
  {
    // Triangulation asks for its page when the stored horizontal scale is below 1.
    ScriptedUi ui;
    // 0.5 * 6 gives the width 3 expected below. At a scale of 1 or more the second page would not
    // be asked for.
    params().horizontalScaleFactor = 0.5;
    ui.expectProperties(30, 3);
    ui.expectProperties(34, 1);
    menu(4162);
    EXPECT_EQ(w().m_top->width, 3);
    // Puts back the picture that `before` describes and drops the undo copy, because the last
    // block checks both.
    Picture(6, 5);
    forgetUndo();
  }
  theSettings.autoQuery = 0;
  {
    // A window without a display image: nothing, whatever the source.
    w().m_topDisplay->destroy();
    ScriptedUi ui;
    run(4118, Menu);
    run(4118, F2);
    EXPECT_TRUE(SamePlanes(*w().m_top, before));
    EXPECT_FALSE(hasUndo());
  }
}

TEST_F(ResizeCommands, UseMultithreadingRunsTheMethodOnTheWorkerThread) {
  // Has to exist before the command starts: calls the worker makes to the window's thread wait in
  // its queue until the test pumps them.
  platform::testing::QueuedUiThread uiThread;
  SetResizeParameters(2, 2);
  const layer before = Copy(*w().m_top);
  runInWorker = true;
  ScriptedUi ui;
  menu(4007);
  // Shows that the menu call returned with the work handed to a thread; without this check a
  // resize done at once would pass as well.
  ASSERT_NE(workerThread, nullptr);
  // Pumping runs the queued calls until the worker is gone. The layer may be read only after that,
  // since until then the worker can still be changing it.
  EXPECT_TRUE(uiThread.pumpUntil([] { return workerThread == nullptr; }));
  layer expected = Copy(before);
  expected.resizeBilinear(2, 2, 0.25, -0.5, false, true, true);
  EXPECT_TRUE(SamePlanes(*w().m_top, expected));
  EXPECT_FALSE(displayBusy);
}

TEST_F(ResizeCommands, OutOfMemoryOnTheFloatLayerEmptiesBothLayersWithAdvice) {
  SetResizeParameters(20000, 20000);  // 120,000 x 100,000 pixels: more than a plane can count
  // A second layer is filled so that its emptying can be seen; the failure clears both layers, not
  // just the one being resized.
  Bottom(6, 5);
  viqtest::TestHooks hooks;
  ScriptedUi ui;
  // The two messages must come in this order: the failure first, then the advice.
  ui.expectMessage("Out of memory.");
  ui.expectMessage("Try using \"Destroy Floating Point Buffer\" option!");
  run(4118, F2);
  EXPECT_EQ(w().m_topLayer.count, 0);
  EXPECT_EQ(w().m_bottomLayer.count, 0);
  EXPECT_TRUE(w().m_displayA.isNull());
  EXPECT_TRUE(w().m_displayB.isNull());
  EXPECT_EQ(hooks.memoryReports.size(), 1u) << "the matrix classes report first";
  EXPECT_FALSE(displayBusy);
}

// A failed allocation must leave the old picture shown, whether the source stayed in memory or was
// parked in a file and has to be brought back.
TEST_F(ResizeCommands, DisplayImageThatCannotBeMadeKeepsTheOldPicture) {
  const std::string failed = kFailedToCreateBitmap;
  for (bool scratch : {false, true}) {
    SCOPED_TRACE(scratch ? "parked" : "in memory");
    Picture(6, 5);
    DisplayOnly();
    SetResizeParameters(40, 40);
    params().useScratchDisk = scratch;
    const bitmap24 before = DisplayCopy(w());
    // Set after the picture and its copy exist, so that it hits just the new image: 6 x 5 at 40
    // times is 240 x 200, or 48,000 pixels, far beyond 4096.
    platform::Surface24::setAllocationLimit(4096);
    ScriptedUi ui;
    // The advice to use the scratch disk is left out when the run already used it.
    ui.expectMessage(scratch ? failed : failed + "\n\nTry Scratch Disk Option!");
    run(4006, F2);
    // Lifted before the next pass, which has to create its own picture.
    platform::Surface24::setAllocationLimit(0);
    EXPECT_TRUE(DisplayHolds(w(), before));
    EXPECT_FALSE(parkingFileLeft());
    EXPECT_FALSE(displayBusy);
  }
}

TEST_F(ResizeCommands, CtrlBreakEmptiesTheFloatLayerOrKeepsTheOldDisplayImage) {
  viqtest::TestHooks hooks;
  // The break is reported at the first point where the running method tests for it. The hooks live
  // to the end of the test and so also stop the second run.
  hooks.breakAtTest(1);
  SetResizeParameters(3, 3);
  const layer before = Copy(*w().m_top);
  ScriptedUi ui;
  run(4006, F2);
  // A float resize cut short leaves no half-made planes: the layer is empty, and the old picture
  // survives in the undo copy.
  EXPECT_EQ(w().m_top->count, 0);
  EXPECT_TRUE(undoHolds(before));
  EXPECT_FALSE(displayBusy);

  // The first half emptied the layer, so the second needs a new picture before its float planes
  // are dropped.
  Picture(6, 5);
  DisplayOnly();
  const bitmap24 picture = DisplayCopy(w());
  run(4006, F2);
  // Finished, the image would be 18 x 15; the unchanged 6 x 5 picture shows that the break took
  // effect.
  EXPECT_TRUE(DisplayHolds(w(), picture));
}

// F2 and Ctrl+Z as the keys send them, through the command states: the layer that a cancelled
// resize emptied comes back from its undo copy, with its display image.
TEST_F(ResizeCommands, UndoBringsBackTheLayerThatACancelledResizeEmptied) {
  for (int id : {4006, 4162, 4213}) {
    SCOPED_TRACE(id);
    // A frame with a window of its own, because the commands are sent here through their enabled
    // states and not straight to the fixture's window.
    CChildFrame child;
    CImageWnd& view = child.m_wndView;
    view.SetHost(&windowHost);
    runInWorker = false;  // the new window took Use Multithreading from the record
    viqtest::SetPicture(view, 6, 5);
    SetResizeParameters(3, 3);
    const layer before = Copy(*view.m_top);
    const bitmap24 picture = DisplayCopy(view);
    // Both keys get the method under test, so command 4018 runs it whichever of the two it reads.
    view.m_f2Operation = view.m_f3Operation = id;
    {
      // The inner scope ends the hooks before the undo, so the scripted break can't reach it.
      viqtest::TestHooks hooks;
      hooks.breakAtTest(1);
      ScriptedUi ui;
      ASSERT_TRUE(ExecuteCommand(4018, &child));
    }
    ASSERT_EQ(view.m_top->count, 0);
    // Undo must be offered although the layer is empty; a state that asked for a filled layer
    // would leave the user no way back.
    EXPECT_TRUE(CommandState(4357, &child).enabled);
    EXPECT_TRUE(ExecuteCommand(4357, &child));
    EXPECT_TRUE(SamePlanes(*view.m_top, before));
    EXPECT_TRUE(DisplayHolds(view, picture));
  }
}

// The Properties dialog answered by typing texts into rows of the page it opens at.
class TypingUi : public platform::Ui {
 public:
  // Replaces the installed dialogs for the life of this object and keeps the previous ones for the
  // destructor. Objects of this kind must therefore end in the reverse order of their creation.
  TypingUi() : previous_(platform::setUi(this)) {}
  ~TypingUi() override { platform::setUi(previous_); }
  // Row numbers with the text to type, applied in this order when the page opens.
  std::vector<std::pair<int, std::string>> texts;
  // Where the command opened the dialog, kept for the test to check afterwards.
  int node = 0, row = 0;

  // None of the typed cases should raise a message, so one that appears fails the test; it is
  // still answered, to let the command finish.
  platform::Answer message(const std::string& text, const std::string&, platform::Icon, platform::Buttons) override {
    ADD_FAILURE() << "message " << text;
    return platform::Answer::Ok;
  }
  std::optional<std::string> askText(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<platform::FileDialogResult> fileDialog(const platform::FileDialogSpec&) override {
    return std::nullopt;
  }
  // Runs the real dialog code on the global settings, so parsing and storing the texts are tested
  // too. The page is opened and filled from the settings first; typing earlier would be
  // overwritten by that filling.
  int properties(int n, int r) override {
    node = n;
    row = r;
    Dialog2 dialog(theSettings);
    dialog.OpenAt(n, r);
    dialog.OnInitDialog();
    for (const auto& [k, text] : texts) dialog.Row(k).edit = text;
    // 1 tells the command that the page was accepted, 2 that it was not.
    return dialog.OnOK() ? 1 : 2;
  }

 private:
  platform::Ui* previous_;
};

// The typed text goes through the page, the mode and the rounding to the final size of a 6 x 5
// picture. A width of 9 gives the scale 1.5, and 5 * 1.5 = 7.5 rounds to 8. For the scale 0.4, 6 *
// 0.4 = 2.4 gives 2 and 5 * 0.4 = 2 stays.
TEST_F(ResizeCommands, TargetSizeTypedIntoTheSizePage) {
  struct Case {
    int mode;
    std::vector<std::pair<int, std::string>> texts;
    // The row at which the page opens. It follows the mode stored before the dialog, so the last
    // case still opens at row 3 although it then switches to width and height.
    int row;
    int width, height;
  } cases[] = {
      {1, {{1, "9"}}, 1, 9, 8},
      {2, {{2, "10"}}, 2, 12, 10},
      {5, {{1, "12"}, {2, "4"}}, 1, 12, 4},
      {3, {{3, "3/2"}}, 3, 9, 8},
      {4, {{4, "0.4"}}, 4, 2, 2},
      {6, {{3, "2*0.75"}, {4, "1/2"}}, 3, 9, 3},
      // A text that is no expression keeps the scale as it was (2).
      {6, {{3, "abc"}, {4, "1/5"}}, 3, 12, 1},
      // The mode itself chosen on the page: read back first.
      {3, {{7, "Width and Height"}, {1, "3"}, {2, "15"}}, 3, 3, 15},
  };
  theSettings.autoQuery = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.front().second);
    Picture(6, 5);
    params().precedence = c.mode;
    // Both scales start at 2, so a row whose text was rejected shows up as a doubled side: 6 * 2 =
    // 12.
    params().horizontalScaleFactor = params().verticalScaleFactor = 2;
    TypingUi ui;
    ui.texts = c.texts;
    menu(4118);
    EXPECT_EQ(ui.node, 30);
    EXPECT_EQ(ui.row, c.row);
    EXPECT_EQ(w().m_top->width, c.width);
    EXPECT_EQ(w().m_top->height, c.height);
  }
}

// The enlargers: their factor given in the settings or found from the target size (then
// finished by Lanczos-3), on the float layer and on the display image in strips.
struct Enlarger {
  int id;
  std::vector<int> pages;  // from the menu with the factor given, on the float layer
  // Stores the factor in the method's own setting. 0 asks the command to find the factor from the
  // target size.
  void (*setFactor)(int value);
  // The method enlarges by powers of two and its setting holds the number of doublings; otherwise
  // the setting holds the integer factor itself.
  bool doubling;
  // Whether a run on the float layer leaves an undo copy; this differs between the methods.
  bool undo;
  void (*onLayer)(layer&, int factor);
  void (*onBitmap)(bitmap24& out, const bitmap24& source, int factor);
  double shiftX, shiftY;          // of the float finish, for rx = 0.625, ry = 0.65 or 0.8333
  bool halfPixel;                 // the finish shifts lose half a residual pixel
  bool bitmapShifts;              // the 24-bit finish takes the shifts
};

// The smallest n for which 2 to the n reaches f: 2 gives 1 and 4 gives 2. For 0 the loop ends at
// once with 0, so the value that means "find the factor" passes through unchanged.
int Log2(int f) {
  int n = 0;
  while ((1 << n) < f) ++n;
  return n;
}

// Fixes the fields whose values the table below writes as literals; the rest is read from the
// settings there. The iteration counts are small, which keeps the many runs short.
void SetEnlargerParameters() {
  resizeparams& p = params();
  // The strip height, repeated as 64 in the calls that work on the 24-bit image.
  p.tileHeight = 64;
  p.xinLiWindowSize = -4;
  p.xinLiCenterToHalfPixel = 0;
  p.xinLiBias = 0.2f;
  p.ddlOrder = 2;
  p.ddlMode = 1;
  p.pseudoInverseSuperRezIterations = 2;
  p.pseudoInverseShortcut = 0;
  p.roussosMaragosIterations = 3;
  p.roussosMaragosSecondPassIterations = 1;
  p.roussosMaragosShortcut = 1;
}

// Each entry rebuilds the call the command should make, once for float planes and once for the
// 24-bit image in strips. The first two methods double; the last two take an integer factor.
const Enlarger kEnlargers[] = {
    {4005, {22}, [](int v) { params().xinLiNumberOfIterations = Log2(v); }, true, false,
     [](layer& l, int f) {
       const resizeparams& p = params();
       // The flag for a found factor is read from the setting, not from f: with the setting at 0
       // it is true although f is then 4 and two doublings are made.
       l.enlargeXinLi(p.xinLiBias, 4, p.xinLiTaperedWindowWeight, p.xinLiNormalizationWeight, p.dominantChannel,
                      Log2(f), p.xinLiNumberOfIterations == 0, p.xinLiAntialiasParameterForZhao,
                      p.xinLiZhaoModified12thOrder, p.xinLiHaloSuppression);
     },
     [](bitmap24& out, const bitmap24& b, int f) {
       const resizeparams& p = params();
       out.enlargeXinLiInStrips(b, p.xinLiBias, 4, p.xinLiTaperedWindowWeight, p.xinLiNormalizationWeight,
                                p.dominantChannel, Log2(f), p.xinLiNumberOfIterations == 0,
                                p.xinLiAntialiasParameterForZhao, p.xinLiZhaoModified12thOrder,
                                p.xinLiHaloSuppression, kSpaceRgb | 7, 64);
     },
     0.25, -0.5, true, true},
    {4213, {31}, [](int v) { params().ddlSizeIterations = Log2(v); }, true, true,
     [](layer& l, int f) {
       const resizeparams& p = params();
       l.enlargeDdl(Log2(f), 2, p.ddlSigma1, p.ddlSigma2, p.ddlCenter, p.ddlHaloSuppression, p.ddlUseScratchDisk, 1,
                    false);
     },
     [](bitmap24& out, const bitmap24& b, int f) {
       const resizeparams& p = params();
       out.enlargeDdlInStrips(b, Log2(f), 2, p.ddlSigma1, p.ddlSigma2, p.ddlCenter, p.ddlHaloSuppression, 1, 64,
                              kSpaceRgb | 7);
     },
     0.25, -0.5, false, true},
    {4234, {29}, [](int v) { params().pseudoInverseScale = v; }, false, true,
     [](layer& l, int f) {
       const resizeparams& p = params();
       l.enlargePseudoInverse(f, p.pseudoInverseReduction, p.field1088, 0, p.pseudoInverseSharpeningRadius,
                              p.pseudoInverseSharpeningAmount,
                              superrez{2, p.pseudoInverseEdgeSharpening1, p.pseudoInverseEdgeSharpening2,
                                       p.pseudoInverseJaggyRemovalParameter, p.pseudoInverseEdgeSharpening});
     },
     [](bitmap24& out, const bitmap24& b, int f) {
       const resizeparams& p = params();
       out.pseudoInverseInStrips(b, f, p.pseudoInverseReduction, p.field1088, 0, p.pseudoInverseSharpeningRadius,
                                 p.pseudoInverseSharpeningAmount,
                                 superrez{2, p.pseudoInverseEdgeSharpening1, p.pseudoInverseEdgeSharpening2,
                                          p.pseudoInverseJaggyRemovalParameter, p.pseudoInverseEdgeSharpening},
                                 64, kSpaceRgb | 7);
     },
     0.25, -0.5, false, false},
    {4330, {149}, [](int v) { params().roussosMaragosScale = v; }, false, true,
     [](layer& l, int f) {
       const resizeparams& p = params();
       l.enlargeRoussosMaragos(f, p.roussosMaragosReduction, 5, 3, 1, p.roussosMaragosTensorSigma,
                               p.roussosMaragosSecondPassTensorSigma, p.roussosMaragosStepSize,
                               p.roussosMaragosExponent1, p.roussosMaragosExponent2, 1, 1,
                               p.roussosMaragosRecalculationInterval, p.roussosMaragosSharpening, 1);
     },
     [](bitmap24& out, const bitmap24& b, int f) {
       const resizeparams& p = params();
       out.enlargeRoussosMaragosInStrips(b, f, p.roussosMaragosReduction, 5, 3, 1, p.roussosMaragosTensorSigma,
                                         p.roussosMaragosSecondPassTensorSigma, p.roussosMaragosStepSize,
                                         p.roussosMaragosExponent1, p.roussosMaragosExponent2, 1, 1,
                                         p.roussosMaragosRecalculationInterval, p.roussosMaragosSharpening, 1, 64,
                                         kSpaceRgb | 7);
     },
     0.25, -0.5, false, false},
};

// Four runs for each enlarger: float or 24-bit, with the factor given or found. A given factor
// ends with the enlarger's own result; a found one overshoots the target and is brought down by a
// Lanczos-3 resize.
TEST_F(ResizeCommands, EveryEnlargerWithItsFactorGivenOrFound) {
  for (const Enlarger& e : kEnlargers) {
    for (bool bitmap : {false, true}) {
      for (bool automatic : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "command " << e.id << (bitmap ? " 24-bit" : " float")
                                          << (automatic ? ", factor found" : ", factor given"));
        Picture(12, 10);
        if (bitmap) DisplayOnly();
        forgetUndo();
        SetResizeParameters(2.5, 2.5);
        SetEnlargerParameters();
        // Found: 2.5 times 12 x 10 is 30 x 25, reached by 4 (two doublings: 48 x 40) or by 3.
        e.setFactor(automatic ? 0 : 2);
        // The given factor 2 differs from both found ones, so a command that ignored its setting
        // would produce another size.
        const int f = automatic ? (e.doubling ? 4 : 3) : 2;
        // What remains to scale after the enlargement: 30 / 48 = 0.625 and 25 / 40 = 0.625 after
        // two doublings, or 2.5 / 3 = 0.8333 after a factor of 3.
        const double rx = e.doubling ? 30.0 / 48 : 2.5 / 3, ry = e.doubling ? 25.0 / 40 : 2.5 / 3;
        const layer before = Copy(*w().m_top);
        const bitmap24 picture = DisplayCopy(w());
        ScriptedUi ui;
        // The method's page is checked in one combination; the other three go through F2, which is
        // given no pages here.
        if (!bitmap && !automatic) {
          theSettings.autoQuery = 1;
          for (int page : e.pages) ui.expectProperties(page, 1);
          menu(e.id);
          theSettings.autoQuery = 0;
        } else {
          run(e.id, F2);
        }
        // With the half-pixel correction and a residual scale of 0.625, dx is 0.25 - 0.3125 =
        // -0.0625 and dy is -0.5 - 0.3125 = -0.8125.
        const double dx = e.halfPixel ? 0.25 - 0.5 * rx : 0.25, dy = e.halfPixel ? -0.5 - 0.5 * ry : -0.5;
        if (bitmap) {
          // The output must have its full enlarged size before the call: 48 x 40 for the factor 4,
          // 36 x 30 for 3.
          bitmap24 enlarged(12 * f, 10 * f);
          e.onBitmap(enlarged, picture, f);
          bitmap24 expected = enlarged;
          if (automatic) {
            matrix columns, rows;
            // Some methods ignore the offsets in the 24-bit finish; for those the tables are built
            // with a shift of 0.
            columns.lanczosWeights(3, enlarged.width, rx, static_cast<float>(e.bitmapShifts ? dx : 0), true);
            rows.lanczosWeights(3, enlarged.height, ry, static_cast<float>(e.bitmapShifts ? dy : 0), true);
            // The copy still has the enlarged size, so it is created anew at the size of the
            // tables, 30 x 25, before the resampling fills it.
            expected.create(columns.n, rows.n);
            expected.resampleSeparable(enlarged, columns, rows, false, false);
          }
          EXPECT_TRUE(DisplayHolds(w(), expected));
          EXPECT_FALSE(parkingFileLeft());
        } else {
          layer expected = Copy(before);
          e.onLayer(expected, f);
          // Unlike the plain Lanczos command, the finish passes true for the first flag and false
          // for the last, so the two calls are not interchangeable.
          if (automatic) expected.resizeLanczos(3, rx, ry, dx, dy, true, true, true, false);
          EXPECT_TRUE(SamePlanes(*w().m_top, expected));
          EXPECT_EQ(hasUndo(), e.undo);
        }
        EXPECT_FALSE(displayBusy);
      }
    }
  }
}

// With the test flag set, the scale becomes a divisor: a 12 x 10 picture at scale 2 comes out 6
// wide instead of 24.
TEST_F(ResizeCommands, PseudoInverseTestsItsReductionInstead) {
  Picture(12, 10);
  params().pseudoInverseScale = 2;
  params().pseudoInverseTestReduction = 1;
  const layer before = Copy(*w().m_top);
  ScriptedUi ui;
  run(4234, F2);
  layer expected = Copy(before);
  expected.shrinkByKernel(2, params().pseudoInverseReduction, params().pseudoInverseSharpeningRadius,
                          params().pseudoInverseSharpeningAmount);
  EXPECT_EQ(w().m_top->width, 6);
  EXPECT_TRUE(SamePlanes(*w().m_top, expected));
}

// Follows one picture through the whole sequence: the regions command parks a clean copy in a
// file, strokes mark columns, and the carving uses both the marks and the parked copy. The blocks
// depend on each other's state, so their order matters.
TEST_F(ResizeCommands, RegionsMarkedForSeamCarving) {
  constexpr int kRegions = 4251, kCarving = 4252;
  resizeparams& p = params();
  p.seamCarveWidth = 8;
  p.seamCarveHeight = 5;
  p.seamCarveBlendingIterations = 0;
  Picture(10, 6);
  {
    // RGBA is refused without a word.
    w().m_top->toColorSpace(kSpaceRgba | 15);
    ScriptedUi ui;
    menu(kRegions);
    // The refusal must leave neither trace of the command: it does not become the F2 operation and
    // no file is written.
    EXPECT_NE(w().m_f2Operation, kRegions);
    EXPECT_FALSE(ProgramFileExists(w().m_parkedName));
  }
  Picture(10, 6);
  const layer clean = Copy(*w().m_top);
  ScriptedUi ui;
  menu(kRegions);
  EXPECT_EQ(w().m_f2Operation, kRegions);
  EXPECT_TRUE(SamePlanes(*w().m_top, clean));
  layer saved;
  // readFdib returns false on success. The parked file has to hold the picture as it was before
  // any mark.
  ASSERT_FALSE(saved.readFdib(w().m_parkedName, true));
  EXPECT_TRUE(SamePlanes(saved, clean));

  // A right-button stroke over column 2 avoids, a middle-button one over column 7 removes (the
  // layer's own mask covers only the left half: Conditional Operations would keep to it).
  theSettings.conditionalOperations = 0;
  // Plays one mouse stroke: the mask gets the picture's size, one full column is set, and the key
  // source decides the kind, F2 for avoid and F3 for remove. The mask is released afterwards so
  // that no stroke stays pending.
  auto stroke = [&](int x, Source s) {
    strokeMask.dim(10, 6);
    strokeMask.clearAll();
    for (int y = 0; y < 6; ++y) strokeMask.set(x, y, true);
    key(kRegions, s);
    strokeMask.release();
  };
  // Each stroke keeps the image before it as the undo copy.
  forgetUndo();
  stroke(2, F2);
  EXPECT_TRUE(undoHolds(clean));
  // Taken between the strokes, because the second stroke's undo copy must be the picture with the
  // first mark, not the clean one.
  const layer avoided = Copy(*w().m_top);
  stroke(7, F3);
  EXPECT_TRUE(undoHolds(avoided));
  // The expected picture is marked from the clean copy in the order of the strokes, avoid before
  // remove.
  layer marked = Copy(clean);
  bitmask avoid, remove;
  avoid.dim(10, 6);
  remove.dim(10, 6);
  avoid.clearAll();
  remove.clearAll();
  for (int y = 0; y < 6; ++y) {
    avoid.set(2, y, true);
    remove.set(7, y, true);
  }
  marked.markAvoidRegion(&avoid, false);
  marked.markRemoveRegion(&remove, false);
  EXPECT_TRUE(SamePlanes(*w().m_top, marked));
  const layer beforeCarving = Copy(marked);

  // A carving in two stages whose difference file cannot be read back after the first (a link to
  // /dev/null keeps nothing) fails with its message and leaves the marked image shown, with its
  // selection and the parked image; Undo still brings back the image before it.
  p.seamCarveWidth = 12;
  p.seamCarveBlendingIterations = 5;
  std::filesystem::create_symlink("/dev/null", folder.file("g0.0.mat"));
  ui.expectMessage("PROBLEM OPENING FILE!");
  RunGuarded([&] { run(kCarving, F2); });
  EXPECT_TRUE(ui.done());
  EXPECT_TRUE(SamePlanes(*w().m_top, beforeCarving));
  EXPECT_TRUE(SameMask(w().m_top->mask, beforeCarving.mask));
  EXPECT_EQ(w().m_topDisplay->width(), 10);
  EXPECT_TRUE(ProgramFileExists(w().m_parkedName));
  w().OnUndo();
  EXPECT_TRUE(SamePlanes(*w().m_top, beforeCarving));
  // Back to a target of 8 columns without blending, so that the next run is the plain carving that
  // can succeed.
  p.seamCarveWidth = 8;
  p.seamCarveBlendingIterations = 0;

  run(kCarving, F2);
  // The reference carving below takes the same file name, and the command's own run has used up
  // its file, so the clean picture is written again first.
  ASSERT_FALSE(clean.writeFdib(w().m_parkedName, true));
  marked.seamCarve(8, 5, p.seamCarveAvoidanceEnergyValue, p.seamCarveRemovalEnergyValue, p.seamCarveEnergyFunctionType,
                   p.seamCarveUpdateEnergyFunction, 0, p.seamCarveUseDiagonalDerivatives,
                   p.seamCarveBlendingAvoidanceWeight, w().m_parkedName);
  EXPECT_EQ(w().m_top->width, 8);
  EXPECT_EQ(w().m_top->height, 5);
  EXPECT_TRUE(SamePlanes(*w().m_top, marked));
  // Checked after the reference carving, which was given a freshly written file: carving itself
  // has to remove the parked picture.
  EXPECT_FALSE(ProgramFileExists(w().m_parkedName));
  // Undo brings the marked image of the first size back.
  w().OnUndo();
  EXPECT_TRUE(SamePlanes(*w().m_top, beforeCarving));
}

TEST_F(ResizeCommands, RegionsCommandBecomesTheF2OperationAlsoWhenItsFileFails) {
  // A directory under the parked file's name makes the write fail. The command reports it and
  // still becomes the F2 operation.
  std::filesystem::create_directory(folder.file(w().m_parkedName));
  ScriptedUi ui;
  ui.expectMessage("Problem writing TEMP.FDIB!");
  menu(4251);
  EXPECT_EQ(w().m_f2Operation, 4251);
}

}  // namespace

namespace {

using namespace cmdtest;

class ResizeMenu : public CommandFixture {};

// Checks that each menu number has a handler and that its enabled state follows what the window
// holds. The first list must stay enabled with the display image alone; the second needs float
// planes.
TEST_F(ResizeMenu, ItemsHaveTheirHandlersAndAreEnabled) {
  CChildFrame child;
  CImageWnd& view = child.m_wndView;
  viqtest::SetPicture(view, 6, 5);
  // The resizing methods and Pseudo LAD work on the display image alone too.
  const int onDisplay[] = {4118, 4007, 4008, 4006, 4162, 4005, 4213, 4234, 4330, 4212};
  const int onPlanes[] = {4252, 4251, 4274, 4307, 4309, 4312};
  for (int id : onDisplay) {
    EXPECT_NE(HandlerForCommand(id), nullptr) << id;
    EXPECT_TRUE(CommandState(id, &child).enabled) << id;
  }
  for (int id : onPlanes) {
    EXPECT_NE(HandlerForCommand(id), nullptr) << id;
    EXPECT_TRUE(CommandState(id, &child).enabled) << id;
  }
  // Checked while the float planes exist; its state without them is not tested here.
  EXPECT_NE(HandlerForCommand(4310), nullptr);
  EXPECT_TRUE(CommandState(4310, &child).enabled);
  // Drops the float planes but leaves the display image, which is the difference between the two
  // lists.
  view.m_topLayer.clear(true);
  for (int id : onDisplay) EXPECT_TRUE(CommandState(id, &child).enabled) << id;
  for (int id : onPlanes) EXPECT_FALSE(CommandState(id, &child).enabled) << id;
}

}  // namespace
