// Mouse and keyboard input of the image window without widgets: scrolling, the pixel read-out,
// the rubber band and Crop, paint strokes and what they run, and the point and colour queue.

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/programfiles.h"
#include "platform/testing/scripted_ui.h"
#include "resources/resources.h"
#include "tests/app/window_fixture.h"

namespace {

using platform::testing::ScriptedUi;
using viqtest::SetPicture;
using viqtest::WindowFixture;
using viqtest::WindowY;

// The tests feed mouse and key events to the window in the order a user would cause them: button
// down, moves, keys, button up. The helpers take image pixels and turn the row into a window row
// with WindowY. Outcomes are read from the layers, the panes and the global drag and modifier
// flags. The paint tests build on this class and put a recorder in place of the operation a stroke
// would run.
class InputTest : public WindowFixture {
 protected:
  // Mouse actions at image pixels.
  void rightDown(int x, int y) { w().OnRButtonDown(x, WindowY(w(), y)); }
  void rightUp(int x, int y) { w().OnRButtonUp(x, WindowY(w(), y)); }
  void middleDown(int x, int y) { w().OnMButtonDown(x, WindowY(w(), y)); }
  void move(int x, int y) { w().OnMouseMove(x, WindowY(w(), y)); }
};

TEST_F(InputTest, KeysScrollByTheAmountAndTheNumPadByOnePixel) {
  SetPicture(w(), 4, 3);
  // A negative amount reverses every direction. The keypad moves by one pixel and takes only the
  // sign: with -20, VK_LEFT gives +20 and VK_NUMPAD4 gives +1.
  struct Case {
    int amount, vk, dx, dy;
  } cases[] = {
      {50, res::VK_LEFT, -50, 0},    {50, res::VK_RIGHT, 50, 0},    {50, res::VK_UP, 0, 50},
      {50, res::VK_DOWN, 0, -50},    {50, res::VK_NUMPAD4, -1, 0},  {50, res::VK_NUMPAD6, 1, 0},
      {50, res::VK_NUMPAD8, 0, 1},   {50, res::VK_NUMPAD2, 0, -1},  {-20, res::VK_LEFT, 20, 0},
      {-20, res::VK_UP, 0, -20},     {-20, res::VK_NUMPAD4, 1, 0},  {-20, res::VK_NUMPAD8, 0, -1},
      {50, 'K', 0, 0},
  };
  for (const Case& c : cases) {
    theSettings.scrollAmount = c.amount;
    // Offsets add up from key to key, so each case starts at 0.
    w().m_scrollX = w().m_scrollY = 0;
    w().OnKeyDown(c.vk);
    EXPECT_EQ(w().m_scrollX, c.dx) << c.vk << " with " << c.amount;
    EXPECT_EQ(w().m_scrollY, c.dy) << c.vk << " with " << c.amount;
  }
  // Fitted display does not scroll; Shift and Ctrl only set their flags, any other key clears them.
  w().m_fitToScreen = true;
  w().OnKeyDown(res::VK_LEFT);
  // The last case left the offset at 0, so an unchanged 0 means the key did not scroll.
  EXPECT_EQ(w().m_scrollX, 0);
  w().OnKeyDown(res::VK_SHIFT);
  w().OnKeyDown(res::VK_CONTROL);
  EXPECT_TRUE(shiftHeld && ctrlAssign);
  w().OnKeyUp(res::VK_SHIFT);
  EXPECT_FALSE(shiftHeld);
  EXPECT_TRUE(ctrlAssign);
  w().OnKeyDown(res::VK_SHIFT);
  w().OnKeyDown('K');
  EXPECT_FALSE(shiftHeld || ctrlAssign);
}

TEST_F(InputTest, ScrollLockMovesWindowsOfTheSameSize) {
  SetPicture(w(), 6, 4);
  CImageWnd same, other;
  SetPicture(same, 6, 4);
  SetPicture(other, 5, 4);
  theSettings.scrollAmount = 10;
  // The lock is on from the start of the test: the window of equal size moves along, while the one
  // a pixel narrower stays.
  w().OnKeyDown(res::VK_RIGHT);
  EXPECT_EQ(same.m_scrollX, 10);
  EXPECT_EQ(other.m_scrollX, 0);
  theSettings.scrollLock = 0;
  w().OnKeyDown(res::VK_UP);
  EXPECT_EQ(w().m_scrollY, 10);
  EXPECT_EQ(same.m_scrollY, 0);
  theSettings.scrollLock = 1;
  // An offset of its own lets the other window show that Home passes it over too.
  other.m_scrollX = 3;
  w().OnHome();
  EXPECT_EQ(w().m_scrollX, 0);
  EXPECT_EQ(w().m_scrollY, 0);
  EXPECT_EQ(same.m_scrollX, 0);
  EXPECT_EQ(other.m_scrollX, 3);
}

TEST_F(InputTest, WheelScrollsVerticallyOrWithTheMiddleButtonSideways) {
  SetPicture(w(), 4, 3);
  theSettings.scrollAmount = 30;
  ctrlAssign = true;
  w().OnMouseWheel(120, false);
  EXPECT_EQ(w().m_scrollY, 30);
  // Turning the wheel clears the Ctrl flag, so the next command is not taken for an assignment.
  EXPECT_FALSE(ctrlAssign);
  // The second argument stands for the middle button: the same amount of 30 now goes to the x
  // offset, with the sign of the turn.
  w().OnMouseWheel(-120, true);
  EXPECT_EQ(w().m_scrollX, -30);
  w().OnPaintMode();
  w().OnMouseWheel(120, false);
  EXPECT_EQ(w().m_scrollY, 30) << "the wheel rests in paint mode";
}

TEST_F(InputTest, LeftClickShowsThePixelAndKeepsTheLastFiveClicks) {
  // The text holds the position, the whole numbers, then the exact values. At (2, 1) the picture
  // has 10 x 2 + 1 = 21, 100 + 1 = 101 and 7 + 2 = 9.
  struct Case {
    unsigned code;
    const char* text;
  } cases[] = {
      {16 | 7, "  (2, 1) [21, 101, 9] (21.00, 101.00, 9.00)"},
      {8192 | 15, "  (2, 1) [21, 101, 9] (21.00, 101.00, 9.00, 200.00)"},
  };
  for (const Case& c : cases) {
    SetPicture(w(), 4, 3, c.code);
    w().OnLButtonDown(2, WindowY(w(), 1));
    w().OnLButtonUp();
    EXPECT_EQ(w().m_statusText, c.text);
    EXPECT_EQ(frameHost.panes[4], c.text);
  }
  for (int x = 0; x < 4; ++x) {
    w().OnLButtonDown(x, WindowY(w(), 0));
    w().OnLButtonUp();
  }
  // With the two clicks at (2, 1) above, six were made. The older of those two has dropped out,
  // and the newer is now last.
  const int newestFirst[5][2] = {{3, 0}, {2, 0}, {1, 0}, {0, 0}, {2, 1}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(w().m_clickHistory[i][0], newestFirst[i][0]) << i;
    EXPECT_EQ(w().m_clickHistory[i][1], newestFirst[i][1]) << i;
  }
  EXPECT_EQ(w().m_clickPoint[0], 3);
}

TEST_F(InputTest, RubberBandCropsFromFiveByFivePixels) {
  struct Case {
    int x1, y1;
    bool ctrl;
    int width, height;
  } cases[] = {
      {5, 11, false, 20, 20},  // 4 x 10: too narrow
      {6, 6, true, 20, 20},    // Ctrl held at the release: only recorded
      {6, 6, false, 5, 5},
  };
  for (const Case& c : cases) {
    SetPicture(w(), 20, 20);
    // With the old undo file gone, the one read after the loop must come from the last crop.
    RemoveProgramFile("backup1.fdib");
    rightDown(2, 2);
    move(c.x1, c.y1);
    // Both ends of the band count: from 2 to 5 is 4 pixels, hence x1 - 1.
    EXPECT_EQ(frameHost.panes[0], FormatText("  %d X %d", c.x1 - 1, c.y1 - 1));
    // Ctrl goes down only after the drag has begun, since it is its state at the release that
    // matters.
    if (c.ctrl) w().OnKeyDown(res::VK_CONTROL);
    rightUp(c.x1, c.y1);
    EXPECT_EQ(w().m_topLayer.width, c.width);
    EXPECT_EQ(w().m_topLayer.height, c.height);
    // The band's end is recorded in every case, whether or not a crop followed.
    EXPECT_EQ(w().m_rubberEnd[0], c.x1);
    EXPECT_FALSE(rightDrag);
  }
  // The crop starts at the band's lower-left pixel (2, 2), and the undo copy holds the picture
  // before it.
  EXPECT_EQ(w().m_topLayer.planes[0].x[0], 22.0f);
  // The display bitmap is remade at the cropped size together with the layer.
  EXPECT_EQ(w().m_topDisplay->width(), 5);
  layer before;
  // readFdib returns false when the file was read.
  ASSERT_FALSE(before.readFdib("backup1.fdib", true));
  EXPECT_EQ(before.width, 20);
  // Undo brings the whole picture back (SetPicture's planes: 10x + y, 100 + y, 7 + x).
  w().OnUndo();
  const layer& undone = w().m_topLayer;
  ASSERT_EQ(undone.width, 20);
  ASSERT_EQ(undone.height, 20);
  for (int i = 0; i < undone.count; ++i) {
    // Pixels are stored row by row, so index 43 is x = 3, y = 2.
    const int x = i % 20, y = i / 20;
    ASSERT_EQ(undone.planes[0].x[i], 10.0f * x + y) << i;
    ASSERT_EQ(undone.planes[1].x[i], 100.0f + y) << i;
    ASSERT_EQ(undone.planes[2].x[i], 7.0f + x) << i;
  }
}

TEST_F(InputTest, CropAsksForTheRectangleUntilItFits) {
  SetPicture(w(), 20, 20);
  rightDown(2, 3);
  move(8, 12);
  // Ctrl at the release records the band without cropping, so the full picture is still there for
  // the question below.
  w().OnKeyDown(res::VK_CONTROL);
  rightUp(8, 12);
  ScriptedUi ui;
  const std::string prompt = "\nEnter:\nlower left corner coordinate,\nlower right corner coordinate,\nwidth, height";
  // Cancel leaves everything as it was; the question offers the recorded band.
  ui.expectAskText("Crop", prompt).cancel();
  w().OnCrop();
  // The band is offered as corner and size, both ends included: 8 - 2 + 1 = 7 wide and 12 - 3 + 1
  // = 10 high.
  EXPECT_EQ(ui.log().back(), "ask: Crop: " + prompt + " [     2.00,     3.00,     7.00,    10.00]");
  EXPECT_EQ(w().m_topLayer.width, 20);
  // Columns 15 to 24 do not fit into a width of 20. The rectangle is refused with a message and
  // the question comes again within the same call.
  ui.expectAskText("Crop", prompt).reply("15,15,10,2");
  ui.expectMessage("Out of Bounds.", "Crop");
  ui.expectAskText("Crop", prompt).reply("1,2,3,4");
  w().OnCrop();
  EXPECT_EQ(w().m_topLayer.width, 3);
  EXPECT_EQ(w().m_topLayer.height, 4);
  // The first pixel was at (1, 2), so its value is 10 x 1 + 2 = 12.
  EXPECT_EQ(w().m_topLayer.planes[0].x[0], 12.0f);
  // The accepted rectangle also replaces the recorded band: its last pixel is 1 + 3 - 1 = 3 across
  // and 2 + 4 - 1 = 5 up.
  EXPECT_EQ(w().m_rubberEnd[0], 3);
  EXPECT_EQ(w().m_rubberEnd[1], 5);
  // With Ctrl held the accepted rectangle only makes Crop the F2 operation; as F2 it crops the
  // recorded rectangle without asking.
  SetPicture(w(), 20, 20);
  ctrlAssign = true;
  ui.expectAskText("Crop", prompt).reply("4,4,6,6");
  w().OnCrop();
  EXPECT_EQ(w().m_f2Operation, 4038);
  EXPECT_EQ(w().m_topLayer.width, 20);
  // Setting the flag by hand makes the call look like an F2 run. No further answer is scripted, so
  // a question here would fail the test.
  f2Running = true;
  w().OnCrop();
  EXPECT_EQ(w().m_topLayer.width, 6);
  EXPECT_EQ(w().m_topLayer.planes[0].x[0], 44.0f);
  // Every scripted question and message must have been used up, which shows that none was skipped.
  EXPECT_TRUE(ui.done());
}

TEST_F(InputTest, CropBothLayersCutsTheBottomLayerToo) {
  SetPicture(w(), 20, 20);
  w().m_bottomLayer = w().m_topLayer;
  w().m_cropBothLayers = true;
  rightDown(1, 1);
  move(7, 9);
  rightUp(7, 9);
  // The band from (1, 1) to (7, 9) is 7 wide and 9 high, and the bottom layer and its display take
  // the same cut.
  EXPECT_EQ(w().m_bottomLayer.width, 7);
  EXPECT_EQ(w().m_bottomLayer.height, 9);
  EXPECT_EQ(w().m_bottomDisplay->width(), 7);
}

// What a paint stroke ran: the command, the flags and the painted region.
struct StrokeRun {
  int id = 0;
  bool f2 = false, f3 = false, ctrl = false, shift = false;
  // A copy, because the window frees the shared stroke mask as soon as the operation returns.
  bitmask region;
  int pathPoints = 0;
};
// The recorder has only the window and the command as parameters, so its results are collected
// here; SetUp empties the list.
std::vector<StrokeRun> strokeRuns;

// Takes the place of the operation and notes the global stroke state at the moment of the call,
// which is gone once the stroke has ended.
void recordStroke(CImageWnd& w, int id) {
  StrokeRun r;
  r.id = id;
  r.f2 = f2Running;
  r.f3 = f3Running;
  r.ctrl = ctrlVariant;
  r.shift = shiftVariant;
  r.region = strokeMask;
  r.pathPoints = strokePointCount;
  strokeRuns.push_back(r);
  // The operation changes the layer inside the region only.
  for (int i = 0; i < w.m_top->count; ++i) {
    // The index is split into column and row for the mask. Writing 255 only inside the region lets
    // the tests check that the rest stayed as it was.
    if (strokeMask.get(i % w.m_top->width, i / w.m_top->width)) w.m_top->planes[0].x[i] = 255;
  }
}

class PaintStrokeTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    strokeRuns.clear();
    strokeRunner = recordStroke;
    // Radius 1 paints one pixel to each side of a position, which the mask checks below count on.
    theSettings.maskParams.paintCursorRadius = 1;
    SetPicture(w(), 40, 20);
    // Paint mode is switched on after the picture is there; the command is a toggle, so the state
    // is asserted.
    w().OnPaintMode();
    ASSERT_TRUE(w().m_paintMode);
  }
};

TEST_F(PaintStrokeTest, RightStrokeRunsTheF2OperationOnAContinuousBand) {
  w().SetCurrentOperation(4050, false);
  rightDown(5, 5);
  move(15, 5);
  move(25, 8);
  // Ctrl pressed during the stroke reaches the operation as ctrlVariant and does not cancel the
  // stroke.
  w().OnKeyDown(res::VK_CONTROL);
  rightUp(25, 8);
  ASSERT_EQ(strokeRuns.size(), 1u);
  const StrokeRun& r = strokeRuns[0];
  EXPECT_EQ(r.id, 4050);
  EXPECT_TRUE(r.f2);
  EXPECT_FALSE(r.f3);
  EXPECT_TRUE(r.ctrl);
  EXPECT_FALSE(r.shift);
  // Gaps between the reported positions are filled.
  for (int x = 4; x <= 16; ++x) EXPECT_TRUE(r.region.get(x, 5)) << x;
  // The line from (15, 5) to (25, 8) passes x = 20 at y = 6.5, so either row is accepted.
  EXPECT_TRUE(r.region.get(20, 6) || r.region.get(20, 7));
  // Three rows above the first segment is beyond the brush's radius of 1.
  EXPECT_FALSE(r.region.get(10, 8));
  EXPECT_EQ(w().m_topLayer.planes[0].x[10 + 5 * 40], 255.0f);
  // SetPicture gave this pixel 10 x 10 + 15 = 115.
  EXPECT_EQ(w().m_topLayer.planes[0].x[10 + 15 * 40], 10.0f * 10 + 15) << "outside the band: unchanged";
  // The stroke state is gone and the flags are back.
  EXPECT_EQ(strokeMask.words, 0);
  // The path is freed along with the mask, so the next stroke starts with neither.
  EXPECT_EQ(strokePath.count, 0);
  EXPECT_FALSE(f2Running || ctrlVariant || shiftVariant || rightDrag);
}

TEST_F(PaintStrokeTest, MiddleStrokeRunsTheF3FormOnlyWherePainted) {
  w().SetCurrentOperation(4040, false);
  middleDown(5, 5);
  move(15, 5);
  // Shift is pressed before the release, so the run gets it as shiftVariant.
  w().OnKeyDown(res::VK_SHIFT);
  w().OnMButtonUp();
  ASSERT_EQ(strokeRuns.size(), 1u);
  const StrokeRun& r = strokeRuns[0];
  EXPECT_EQ(r.id, 4017) << "Set Image to Color puts the bottom layer back";
  EXPECT_TRUE(r.f3);
  EXPECT_TRUE(r.shift);
  EXPECT_TRUE(r.region.get(5, 5));
  EXPECT_TRUE(r.region.get(15, 5));
  EXPECT_FALSE(r.region.get(10, 5)) << "no gap filling for the middle button";
  // An operation a stroke does not run: nothing runs, and the stroke is freed all the same.
  w().SetCurrentOperation(4031, false);
  rightDown(5, 5);
  rightUp(5, 5);
  // The count is still the one from the first stroke.
  EXPECT_EQ(strokeRuns.size(), 1u);
  EXPECT_EQ(strokeMask.words, 0);
}

TEST(PaintStroke, OperationsRunByEachButton) {
  // A 0 means that the button runs nothing. The right button runs the operation itself; the middle
  // one runs 4017 for 4040 and 4107, the operation itself for 4054, 4320 and 4067, and nothing for
  // the rest.
  struct Case {
    int operation, right, middle;
  } cases[] = {{4017, 4017, 0}, {4040, 4040, 4017}, {4107, 4107, 4017}, {4054, 4054, 4054}, {4320, 4320, 4320},
               {4067, 4067, 4067}, {4164, 4164, 0},    {4121, 4121, 0},    {4315, 4315, 0},    {4031, 0, 0},
               {4020, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(StrokeCommand(c.operation, false), c.right) << c.operation;
    EXPECT_EQ(StrokeCommand(c.operation, true), c.middle) << c.operation;
  }
}

TEST_F(PaintStrokeTest, ClearSetMaskAddsAndRemovesTheStroke) {
  // With no recorder installed the stroke runs the real command, so the layer's mask really
  // changes.
  strokeRunner = nullptr;
  w().SetCurrentOperation(4067, false);
  // Switched off first, so the check below shows that the stroke turns it on.
  w().m_showUnmasked = false;
  rightDown(10, 10);
  move(20, 10);
  rightUp(20, 10);
  const layer& top = w().m_topLayer;
  ASSERT_TRUE(top.hasMask());
  EXPECT_TRUE(top.mask.get(15, 10));
  EXPECT_TRUE(top.mask.get(15, 11));
  // Row 13 is three rows from the stroke at row 10, outside the radius of 1.
  EXPECT_FALSE(top.mask.get(15, 13));
  EXPECT_TRUE(w().m_showUnmasked) << "the new mask is shown";
  EXPECT_EQ(frameHost.captions.mask, "Mask( On)");
  middleDown(15, 10);
  w().OnMButtonUp();
  // The middle button takes away only what its own brush covers around (15, 10); (12, 10) from the
  // first stroke remains.
  EXPECT_FALSE(top.mask.get(15, 10));
  EXPECT_FALSE(top.mask.get(16, 11));
  EXPECT_TRUE(top.mask.get(12, 10));
}

TEST_F(PaintStrokeTest, FullPathKeepsItsFirstPointsAndStillPaintsItsGaps) {
  // A path of 2000 points: later positions reach the region through the moves alone.
  theSettings.maskParams.paintCursorRadius = 0;
  w().SetCurrentOperation(4050, false);
  rightDown(0, 0);
  // The moves go through the 40 x 20 picture row by row and start over after 800. The last one,
  // 2199, is at (39, 14).
  for (int i = 1; i < 2200; ++i) move(i % 40, (i / 40) % 20);
  rightUp(0, 0);
  ASSERT_EQ(strokeRuns.size(), 1u);
  // 2200 positions were reported, but the path stops growing at 2000.
  EXPECT_EQ(strokeRuns[0].pathPoints, 2000);
  EXPECT_TRUE(strokeRuns[0].region.get(2199 % 40, (2199 / 40) % 20));
  // Three far positions whose filled gaps overflow the path: the first 2000 filled points are
  // painted.
  strokeRuns.clear();
  w().m_topLayer = layer(1100, 3, 16 | 7);
  // The layer was replaced directly, so the window has to be refreshed to the new size before
  // mouse positions are used on it.
  w().RefreshAfterOperation(false, false, false);
  rightDown(0, 1);
  // Filling the way to 1099 and back gives about 2200 points. The first 1100 already cover the
  // whole row, so every column checked lies within the 2000 kept.
  move(1099, 1);
  move(0, 1);
  rightUp(0, 1);
  ASSERT_EQ(strokeRuns.size(), 1u);
  EXPECT_EQ(strokeRuns[0].pathPoints, 2000);
  for (int x : {1, 500, 1098}) EXPECT_TRUE(strokeRuns[0].region.get(x, 1)) << x;
}

TEST_F(PaintStrokeTest, AnotherButtonCancelsTheStroke) {
  w().SetCurrentOperation(4050, false);
  rightDown(5, 5);
  // The left button goes down while the right one is still held.
  w().OnLButtonDown(6, WindowY(w(), 6));
  EXPECT_FALSE(rightDrag);
  EXPECT_EQ(strokeMask.words, 0) << "no region is left behind for later refreshes";
  w().OnLButtonUp();
  // The release that comes late finds no stroke to finish, so nothing may run.
  rightUp(5, 5);
  EXPECT_TRUE(strokeRuns.empty());
}

TEST_F(InputTest, BrushCursorPlanesByColour) {
  SetPicture(w(), 10, 10);
  theSettings.maskParams.paintCursorRadius = 3;
  // What the cursor makes of a grey 100 on the brush's outline and off it.
  auto shown = [&](int x, int y) {
    // The cursor keeps the screen where the AND plane is set and then flips where the XOR plane is
    // set. Both set turn 100 into 155, XOR alone gives 255, neither gives 0, and AND alone leaves
    // 100.
    int keep = w().m_cursorAnd.test(x, y) ? 0xff : 0, flip = w().m_cursorXor.test(x, y) ? 0xff : 0;
    return (100 & keep) ^ flip;
  };
  bitimage brush;
  // The same brush is built separately to find one pixel on its outline, whatever offsets the
  // settings hold.
  brush.makeBrush(3, theSettings.miscParams.paintCursorXOffset, theSettings.miscParams.paintCursorYOffset);
  int onX = -1, onY = -1;
  // The break leaves only the inner loop; the test on onX ends the outer one at the first outline
  // pixel.
  for (int y = 0; y < brush.height && onX < 0; ++y)
    for (int x = 0; x < brush.height; ++x)
      if (brush.test(x, y)) {
        onX = x;
        onY = y;
        break;
      }
  ASSERT_GE(onX, 0);
  // The second number is what becomes of a grey 100 on the outline: inverted for colour 0, white
  // for 1, black for 2.
  struct Case {
    int color, on;
  } cases[] = {{0, 155}, {1, 255}, {2, 0}};
  for (const Case& c : cases) {
    theSettings.maskParams.paintCursorColor = c.color;
    w().OnPaintMode();
    ASSERT_TRUE(w().m_paintMode);
    // The cursor is square with a side of twice the radius plus 5, so 11 here and 13 after the
    // radius grows to 4.
    EXPECT_EQ(w().m_cursorAnd.height, 2 * 3 + 5);
    EXPECT_EQ(shown(onX, onY), c.on) << c.color;
    EXPECT_EQ(shown(0, 0), 100) << c.color;
    w().OnPaintMode();
    EXPECT_EQ(w().m_cursorAnd.height, 0) << "released with paint mode";
  }
  // A new radius gives the inverting form whatever the colour.
  theSettings.maskParams.paintCursorColor = 1;
  w().OnPaintMode();
  w().OnIncreaseCursorRadius();
  EXPECT_EQ(theSettings.maskParams.paintCursorRadius, 4);
  EXPECT_EQ(w().m_cursorAnd.height, 2 * 4 + 5);
  EXPECT_EQ(shown(0, 0), 100);
  // Six steps down from 4 would pass zero; the radius stops at 0.
  for (int i = 0; i < 6; ++i) w().OnDecreaseCursorRadius();
  EXPECT_EQ(theSettings.maskParams.paintCursorRadius, 0);
  EXPECT_EQ(w().OnSetCursor(), CImageWnd::CursorShape::Brush);
}

TEST_F(InputTest, EnterQueuesThePickedPointAndColour) {
  SetPicture(w(), 8, 4);
  // Six points go into a queue of five, so the first one, x = 0, falls out.
  for (int x = 0; x < 6; ++x) {
    w().OnLButtonDown(x, WindowY(w(), 2));
    w().OnLButtonUp();
    w().OnEnter();
  }
  EXPECT_EQ(w().m_currentPoint[0], 5);
  // The point (5, 2) holds 10 x 5 + 2 = 52.
  EXPECT_EQ(w().m_pickedColor[0], 52.0f);
  for (int k = 0; k < 5; ++k) {
    // Entry 0 is the newest, so x falls from 5 to 1 as k rises.
    EXPECT_EQ(w().m_queuePoints[k][0], 5 - k) << k;
    EXPECT_EQ(w().m_queueColors[k][0], 10.0f * (5 - k) + 2) << k;
    EXPECT_EQ(w().m_queueColors[k][2], 7.0f + (5 - k)) << k;
  }
  CmdUI ui;
  ui.id = 4072;
  w().m_selectedQueueEntry = 1;
  w().OnUpdateQueuePoint(ui);
  EXPECT_TRUE(ui.enabled);
  EXPECT_EQ(ui.check, 1);
  // The caption counts from 1 while the array counts from 0, so entry 1 reads Queue(2), the point
  // at x = 4.
  EXPECT_EQ(ui.text, "Queue(2) = (4, 2)(42.00, 102.00, 11.00)");
  // Ctrl on the Enter key makes Enter the F2 operation.
  ctrlAssign = true;
  w().OnEnter();
  EXPECT_EQ(w().m_f2Operation, 4022);
}

TEST_F(InputTest, QueueEntryEditsColourWithCtrlAndPointWithShift) {
  SetPicture(w(), 8, 4);
  w().PushQueueEntry(1, 2, 10, 20, 30, 0);
  // The newer entry takes index 0 and moves the first one to index 1, the one edited below.
  w().PushQueueEntry(3, 1, 40, 50, 60, 0);
  ScriptedUi ui;
  // The cases build on one another: the third changes only the point and keeps the 7 entered in
  // the second.
  struct Case {
    bool ctrl, shift;
    int x, y;
    float c0;
  } cases[] = {{false, false, 1, 2, 10}, {true, false, 1, 2, 7}, {false, true, 6, 3, 7}, {true, true, 4, 0, 9}};
  for (const Case& c : cases) {
    ctrlAssign = c.ctrl;
    shiftHeld = c.shift;
    if (c.ctrl) ui.expectAskText("Pixel Color", "\n\nEnter X, Y, Z:").reply(FormatText("%g,8,9", c.c0));
    // Indices are cut to whole numbers and not rounded: 6.7 gives 6.
    if (c.shift) ui.expectAskText("Indices", "\n\nEnter indices (i,j):").reply(FormatText("%d.7,%d.2", c.x, c.y));
    w().OnQueuePoint(1);
    EXPECT_EQ(w().m_selectedQueueEntry, 1);
    EXPECT_EQ(w().m_queuePoints[1][0], c.x);
    EXPECT_EQ(w().m_queuePoints[1][1], c.y);
    // Choosing an entry also makes its point the current one and its colour the picked one, edited
    // or not.
    EXPECT_EQ(w().m_currentPoint[0], c.x);
    EXPECT_EQ(w().m_queueColors[1][0], c.c0);
    EXPECT_EQ(w().m_pickedColor[0], c.c0);
  }
  EXPECT_EQ(ui.log()[0], "ask: Pixel Color: \n\nEnter X, Y, Z: [    10.00,    20.00,    30.00]");
  // Cancelling the colour stops before the point is asked for.
  ctrlAssign = shiftHeld = true;
  ui.expectAskText("Pixel Color", "\n\nEnter X, Y, Z:").cancel();
  w().OnQueuePoint(0);
  // Entry 0 still has the first component it was pushed with.
  EXPECT_EQ(w().m_queueColors[0][0], 40.0f);
  EXPECT_TRUE(ui.done());
}

TEST_F(InputTest, QueueColoursFollowTheColourSpace) {
  SetPicture(w(), 2, 2);
  w().PushQueueEntry(0, 0, 200, 100, 50, 0);
  // Neither queue call is given a space, so the order matters: out to RGB while the layer is in
  // its old space, back in once it has the new one.
  w().QueueToRgb();
  w().m_topLayer.toColorSpace(kSpaceYcbcr | 7);
  w().QueueFromRgb();
  color3 ycc;
  colorconv::ycbcrFromRgb(ycc, color3{200, 100, 50});
  // The expected colour comes from the same RGB triple converted directly.
  EXPECT_FLOAT_EQ(w().m_queueColors[0][0], ycc.x);
  EXPECT_FLOAT_EQ(w().m_queueColors[0][2], ycc.z);
  w().QueueToRgb();
  EXPECT_NEAR(w().m_queueColors[0][0], 200.0f, 0.05);
  EXPECT_NEAR(w().m_queueColors[0][2], 50.0f, 0.05);
}

TEST_F(InputTest, ImageInformationShowsTheLastFilesDescription) {
  ScriptedUi ui;
  w().OnImageInfo();  // no picture: nothing is shown
  SetPicture(w(), 2, 2);
  w().m_fileInfo.text = "\nWidth = 2";
  w().m_path = "/pictures/a.png";
  // The path serves as the title of the message and the file's description as its text.
  ui.expectMessage("\nWidth = 2", "/pictures/a.png");
  w().OnImageInfo();
  EXPECT_TRUE(ui.done());
}

TEST_F(InputTest, InputIsIgnoredWhileTheWorkerRuns) {
  SetPicture(w(), 20, 20);
  // The flag stands in for a running worker; while it is set, keys and buttons must leave no trace
  // in offsets or drag flags.
  workerBusy = true;
  w().OnKeyDown(res::VK_LEFT);
  rightDown(2, 2);
  w().OnLButtonDown(1, 1);
  EXPECT_EQ(w().m_scrollX, 0);
  EXPECT_FALSE(rightDrag || leftButtonDown);
  EXPECT_EQ(w().OnSetCursor(), CImageWnd::CursorShape::Wait);
  // Messages posted so far are dropped, so only the effect of losing the focus is seen.
  windowHost.posted.clear();
  w().OnKillFocus();
  EXPECT_TRUE(windowHost.posted.empty());
  workerBusy = false;
  w().OnKillFocus();
  // Once the worker is idle, the same event posts command 4068 exactly once.
  EXPECT_EQ(windowHost.posted, std::vector<int>{4068});
}

}  // namespace
