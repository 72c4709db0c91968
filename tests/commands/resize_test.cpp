// The Resize commands: the target size from its page, each method on the float layer and on the
// display image of a window without float planes, the recorded and replayed parameter block,
// the memory failures with their advice, and Ctrl+Break.

#include <cstring>
#include <utility>
#include <vector>

#include "commands/resize.h"
#include "image/bitmap24.h"
#include "platform/testing/queued_uithread.h"
#include "tests/commands/command_fixture.h"

namespace {

using namespace cmdtest;
using platform::testing::ScriptedUi;

resizeparams& params() { return theSettings.resizeParams; }

// An owned copy of the window's display image.
bitmap24 DisplayCopy(CImageWnd& w) {
  platform::Surface24& d = *w.m_topDisplay;
  bitmap24 b(d.width(), d.height());
  std::memcpy(b.rows[0], d.bits(), d.byteCount());
  return b;
}

// The display image holds these pixels (pad bytes aside).
::testing::AssertionResult DisplayHolds(CImageWnd& w, const bitmap24& b) {
  platform::Surface24& d = *w.m_topDisplay;
  if (d.width() != b.width || d.height() != b.height)
    return ::testing::AssertionFailure() << "display " << d.width() << "x" << d.height() << " against " << b.width
                                         << "x" << b.height;
  for (int y = 0; y < b.height; ++y)
    if (std::memcmp(d.row(y), b.rows[y], 3 * static_cast<std::size_t>(b.width)) != 0)
      return ::testing::AssertionFailure() << "row " << y << " differs";
  return ::testing::AssertionSuccess();
}

class ResizeCommands : public CommandFixture {
 protected:
  // A window without float planes: the picture only in its display image.
  void DisplayOnly() { w().m_topLayer.clear(true); }
  bool parkingFileLeft() { return AccessProgramFile("cimage.temp", F_OK) == 0; }
};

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
    ASSERT_TRUE(w().m_topDisplay->create(c.W, c.H));
    params().precedence = c.mode;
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

TEST_F(ResizeCommands, SizePageOpensAtTheRowTheModeTakes) {
  theSettings.autoQuery = 1;
  const std::pair<int, int> rows[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}, {6, 3}};
  for (auto [mode, row] : rows) {
    params().precedence = mode;
    ScriptedUi ui;
    ui.expectProperties(30, row);
    EXPECT_FALSE(w().QueryTargetSize());
    ui.expectProperties(30, row).cancel();
    EXPECT_TRUE(w().QueryTargetSize());
  }
  params().precedence = 0;
  ScriptedUi ui;  // no page
  EXPECT_FALSE(w().QueryTargetSize());
}

TEST_F(ResizeCommands, IntegerFactorsOfTheEnlargers) {
  EXPECT_EQ(FactorReaching(3.5, 3.5), 4);
  EXPECT_EQ(FactorReaching(1.5, 1.5), 2);
  EXPECT_EQ(FactorReaching(4, 2), 2);
  EXPECT_EQ(FactorReaching(5, 3), 3);
  EXPECT_EQ(DoublingsReaching(300, 200, 1000, 600), 2);
  EXPECT_EQ(DoublingsReaching(300, 200, 300, 200), 0);
  EXPECT_EQ(DoublingsReaching(300, 200, 301, 100), 1);
}

// One resizing method: the pages it shows from the menu before the size page, its operation on
// a layer and its weight tables for a display image.
struct Method {
  int id;
  std::vector<int> pages;
  bool (*onLayer)(layer&, double sx, double sy, double ox, double oy);
  void (*weights)(matrix&, int n, double s, double o);
};

// The parameters the runs use: every field the methods read has a value of its own.
void SetResizeParameters(double sx, double sy) {
  params().precedence = 6;
  params().horizontalScaleFactor = sx;
  params().verticalScaleFactor = sy;
  params().horizontalOffset = 0.25;
  params().verticalOffset = -0.5;
  params().kernelExpansionForReductions = 1;
  params().optimalLinear = 1;
  params().bicubicSharpeningFactor = -0.75f;
  params().lanczosOrder = 4;
  params().useScratchDisk = 0;
}

const Method kMethods[] = {
    {4118, {},
     [](layer& l, double sx, double sy, double ox, double oy) { return l.resizeBox(sx, sy, ox, oy, false, true); },
     [](matrix& t, int n, double s, double o) { t.boxWeights(n, s, static_cast<float>(o), true); }},
    {4007, {},
     [](layer& l, double sx, double sy, double ox, double oy) {
       return l.resizeBilinear(sx, sy, ox, oy, false, true, true);
     },
     [](matrix& t, int n, double s, double o) { t.linearWeights(n, s, static_cast<float>(o), true); }},
    {4008, {32},
     [](layer& l, double sx, double sy, double ox, double oy) {
       return l.resizeBicubic(-0.75f, sx, sy, ox, oy, false, true, true);
     },
     [](matrix& t, int n, double s, double o) { t.cubicWeights(-0.75, n, s, static_cast<float>(o), true); }},
    {4006, {33},
     [](layer& l, double sx, double sy, double ox, double oy) {
       return l.resizeLanczos(4, sx, sy, ox, oy, false, true, true, true);
     },
     [](matrix& t, int n, double s, double o) { t.lanczosWeights(4, n, s, static_cast<float>(o), true); }},
};

TEST_F(ResizeCommands, EveryMethodOnTheFloatLayer) {
  enum Run { MenuWithPages, F2Recorded, ProgramStep };
  for (const Method& m : kMethods) {
    for (Run run : {MenuWithPages, F2Recorded, ProgramStep}) {
      SCOPED_TRACE(::testing::Message() << "command " << m.id << " run " << run);
      Picture(6, 5);
      forgetUndo();
      SetResizeParameters(1.5, 0.6);
      const layer before = Copy(*w().m_top);
      ScriptedUi ui;
      double sx = 1.5;
      if (run == MenuWithPages) {
        theSettings.autoQuery = 1;
        for (int page : m.pages) ui.expectProperties(page, 1);
        ui.expectProperties(30, 3);
        menu(m.id);
        theSettings.autoQuery = 0;
      } else if (run == F2Recorded) {
        startRecording();
        key(m.id, F2);
        recording = false;
        EXPECT_EQ(theSettings.prog.stepCount, 1);
        EXPECT_TRUE(slotHolds(0, 0, settingsAt(kResizeBlock), kResizeBlockSize));
      } else {
        // The step's block holds another scale than the settings.
        params().horizontalScaleFactor = 2;
        std::memcpy(theSettings.prog.slot(0), settingsAt(kResizeBlock), kResizeBlockSize);
        params().horizontalScaleFactor = 1.5;
        programRunning = true;
        programStep = 0;
        key(m.id, F2);
        programRunning = false;
        sx = 2;
      }
      layer expected = Copy(before);
      ASSERT_FALSE(m.onLayer(expected, sx, 0.6, 0.25, -0.5));
      EXPECT_TRUE(SamePlanes(*w().m_top, expected));
      EXPECT_TRUE(SameMask(w().m_top->mask, expected.mask));
      EXPECT_EQ(w().m_topDisplay->width(), expected.width);
      EXPECT_EQ(w().m_topDisplay->height(), expected.height);
      EXPECT_TRUE(undoHolds(before));
      EXPECT_FALSE(displayBusy);
    }
  }
}

TEST_F(ResizeCommands, EveryMethodOnTheDisplayImageWithoutFloatPlanes) {
  for (const Method& m : kMethods) {
    for (bool scratch : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "command " << m.id << (scratch ? " parked" : " in memory"));
      Picture(6, 5);
      DisplayOnly();
      SetResizeParameters(1.5, 0.6);
      params().useScratchDisk = scratch;
      const bitmap24 before = DisplayCopy(w());
      matrix columns, rows;
      m.weights(columns, 6, 1.5, 0.25);
      m.weights(rows, 5, 0.6, -0.5);
      bitmap24 expected(columns.n, rows.n);
      expected.resampleSeparable(before, columns, rows, false, false);
      ScriptedUi ui;
      run(m.id, scratch ? F2 : Menu);
      EXPECT_TRUE(DisplayHolds(w(), expected));
      EXPECT_EQ(w().m_top->count, 0);
      EXPECT_FALSE(parkingFileLeft());
      EXPECT_FALSE(hasUndo());
      EXPECT_FALSE(w().m_timeText.empty()) << "the elapsed time is reported";
    }
  }
}

TEST_F(ResizeCommands, MenuStepsBeforeTheRun) {
  const layer before = Copy(*w().m_top);
  SetResizeParameters(2, 2);
  theSettings.autoQuery = 1;
  {
    // The size page cancelled: nothing.
    ScriptedUi ui;
    ui.expectProperties(33, 1);
    ui.expectProperties(30, 3).cancel();
    menu(4006);
    EXPECT_TRUE(SamePlanes(*w().m_top, before));
  }
  {
    // Ctrl held: the method becomes the F2 operation and does not run.
    ScriptedUi ui;
    ui.expectProperties(30, 3);
    ctrlAssign = true;
    menu(4118);
    EXPECT_EQ(w().m_f2Operation, 4118);
    EXPECT_TRUE(SamePlanes(*w().m_top, before));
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
  platform::testing::QueuedUiThread uiThread;
  SetResizeParameters(2, 2);
  const layer before = Copy(*w().m_top);
  runInWorker = true;
  ScriptedUi ui;
  menu(4007);
  ASSERT_NE(workerThread, nullptr);
  EXPECT_TRUE(uiThread.pumpUntil([] { return workerThread == nullptr; }));
  layer expected = Copy(before);
  expected.resizeBilinear(2, 2, 0.25, -0.5, false, true, true);
  EXPECT_TRUE(SamePlanes(*w().m_top, expected));
  EXPECT_FALSE(displayBusy);
}

TEST_F(ResizeCommands, OutOfMemoryOnTheFloatLayerEmptiesBothLayersWithAdvice) {
  SetResizeParameters(20000, 20000);  // 120,000 x 100,000 pixels: more than a plane can count
  Bottom(6, 5);
  viqtest::TestHooks hooks;
  ScriptedUi ui;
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

TEST_F(ResizeCommands, DisplayImageThatCannotBeMadeKeepsTheOldPicture) {
  const std::string failed = kFailedToCreateBitmap;
  for (bool scratch : {false, true}) {
    SCOPED_TRACE(scratch ? "parked" : "in memory");
    Picture(6, 5);
    DisplayOnly();
    SetResizeParameters(40, 40);
    params().useScratchDisk = scratch;
    const bitmap24 before = DisplayCopy(w());
    platform::Surface24::setAllocationLimit(4096);
    ScriptedUi ui;
    ui.expectMessage(scratch ? failed : failed + "\n\nTry Scratch Disk Option!");
    run(4006, F2);
    platform::Surface24::setAllocationLimit(0);
    EXPECT_TRUE(DisplayHolds(w(), before));
    EXPECT_FALSE(parkingFileLeft());
    EXPECT_FALSE(displayBusy);
  }
}

TEST_F(ResizeCommands, CtrlBreakEmptiesTheFloatLayerOrKeepsTheOldDisplayImage) {
  viqtest::TestHooks hooks;
  hooks.breakAtTest(1);
  SetResizeParameters(3, 3);
  const layer before = Copy(*w().m_top);
  ScriptedUi ui;
  run(4006, F2);
  EXPECT_EQ(w().m_top->count, 0);
  EXPECT_TRUE(undoHolds(before));
  EXPECT_FALSE(displayBusy);

  Picture(6, 5);
  DisplayOnly();
  const bitmap24 picture = DisplayCopy(w());
  run(4006, F2);
  EXPECT_TRUE(DisplayHolds(w(), picture));
}

}  // namespace
