// The Geom menu, the rolls and the manual registrations through the command table and frame.

#include <cstddef>

#include "tests/commands/command_fixture.h"

namespace {

using namespace cmdtest;

constexpr std::size_t kBlock = offsetof(settings, geomParams);
constexpr std::size_t kBlockSize = sizeof(geomparams);

geomparams& params() { return theSettings.geomParams; }

std::function<void(layer&, layer&, CImageWnd&, Source)> shifted(int dx, int dy, bool bottom = false) {
  return [dx, dy, bottom](layer& t, layer& b, CImageWnd&, Source) { (bottom ? b : t).shift(dx, dy); };
}

class GeomCommands : public CommandFixture {};

TEST_F(GeomCommands, EveryCommandThroughTheFrame) {
  const std::vector<CommandCase> cases = {
      {.id = 4031, .runs = "M23", .expected = [](layer& t, layer&, CImageWnd&, Source) { t.rotate90(); }},
      {.id = 4089, .runs = "M23", .expected = [](layer& t, layer&, CImageWnd&, Source) { t.flipVertical(); }},
      {.id = 4090, .runs = "M23", .expected = [](layer& t, layer&, CImageWnd&, Source) { t.flipHorizontal(); }},
      {.id = 4101, .runs = "M23", .block = kBlock, .blockSize = kBlockSize,
       .prepare =
           [](CImageWnd&, Source) {
             params().rotationAngle = 30;
             params().rotationHorizontalOffset = 1.5f;
             params().rotationVerticalOffset = -2;
             params().rotationAccuracyIterations = 1;
           },
       .expected = [](layer& t, layer&, CImageWnd&, Source s) { t.rotateShift(30, 1.5f, -2, s == F3, 1); }},
      {.id = 4077, .runs = "23", .assigns = true,
       .prepare =
           [](CImageWnd& w, Source) {
             w.m_currentPoint[0] = 7;  // entered
             w.m_currentPoint[1] = 5;
             w.m_clickPoint[0] = 2;    // clicked since
             w.m_clickPoint[1] = 3;
           },
       .expected = [](layer& t, layer&, CImageWnd&, Source s) { t.shift(s == F3 ? -5 : 5, s == F3 ? -2 : 2); }},
      {.id = 4079, .runs = "M23", .expected = shifted(-1, 0)},
      {.id = 4080, .runs = "M23", .expected = shifted(1, 0)},
      {.id = 4081, .runs = "M23", .expected = shifted(0, 1)},
      {.id = 4082, .runs = "M23", .expected = shifted(0, -1)},
      {.id = 4125, .runs = "M23", .expected = shifted(-1, 0)},
      {.id = 4128, .runs = "M23", .expected = shifted(0, -1)},
      {.id = 4189, .runs = "M23", .expected = shifted(-10, 0)},
      {.id = 4190, .runs = "M23", .expected = shifted(10, 0)},
      {.id = 4191, .runs = "M23", .expected = shifted(0, 10)},
      {.id = 4192, .runs = "M23", .expected = shifted(0, -10)},
      {.id = 4094, .runs = "M23", .expected = shifted(-1, 0, true), .undo = false, .needsBottom = true},
      {.id = 4097, .runs = "M23", .expected = shifted(0, -1, true), .undo = false, .needsBottom = true},
      {.id = 4195, .runs = "M23", .expected = shifted(0, 10, true), .undo = false, .needsBottom = true},
      {.id = 4087, .runs = "M23", .block = kBlock, .blockSize = kBlockSize,
       .prepare =
           [](CImageWnd&, Source) {
             params().blankWidth = 7;
             params().blankHeight = 4;
             params().blankBackgroundRed = 10;
             params().blankBackgroundGreen = 20;
             params().blankBackgroundBlue = 30;
           },
       .expected =
           [](layer& t, layer&, CImageWnd&, Source) {
             t.reformat(7, 4, t.flags);
             t.clearMask();  // the mask it had is now clear, of the new size
             t.planes[0].fill(10);
             t.planes[1].fill(20);
             t.planes[2].fill(30);
           },
       .undo = false},
  };
  runTable(cases, 12, 11);
}

TEST_F(GeomCommands, RotationStepsGrowWithEachRun) {
  params().rotationAngle = 10;
  params().rotationAngleChange = 5;
  params().rotationHorizontalOffset = params().rotationVerticalOffset = 0;
  params().rotationHorizontalOffsetChange = 1;
  params().rotationVerticalOffsetChange = 0;
  params().rotationAccuracyIterations = 0;
  Picture(12, 11);
  layer expected = Copy(*w().m_top);
  expected.rotateShift(10, 0, 0, false, 0);
  expected.rotateShift(15, 1, 0, false, 0);
  expected.rotateShift(20, 2, 0, true, 0);  // F3: the inverse motion, and still the steps
  key(4101, F2);
  key(4101, F2);
  key(4101, F3);
  EXPECT_TRUE(SamePlanes(*w().m_top, expected));
  EXPECT_EQ(params().rotationAngle, 25);
  EXPECT_EQ(params().rotationHorizontalOffset, 3);
}

TEST_F(GeomCommands, CtrlKeysAssignOrRoll) {
  const layer before = Copy(*w().m_top);
  // Ctrl+R makes Rotate 90 Degrees the F2 operation without rotating.
  menu(4032);
  EXPECT_EQ(w().m_f2Operation, 4031);
  EXPECT_FALSE(ctrlAssign);
  EXPECT_TRUE(SamePlanes(*w().m_top, before));
  // Ctrl+Left and Ctrl+Alt+Left arrive with the flag set, and roll.
  for (int id : {4125, 4189}) {
    Picture(12, 11);
    layer expected = Copy(*w().m_top);
    expected.shift(id == 4125 ? -1 : -10, 0);
    ctrlAssign = true;
    menu(id);
    EXPECT_TRUE(SamePlanes(*w().m_top, expected)) << id;
  }
  // Shift+Left with Ctrl assigns; Shift+Alt+Left has no such test.
  Bottom(12, 11);
  const layer bottom = Copy(w().m_bottomLayer);
  ctrlAssign = true;
  menu(4094);
  EXPECT_EQ(w().m_f2Operation, 4094);
  EXPECT_TRUE(SamePlanes(w().m_bottomLayer, bottom));
  // Without a bottom layer the bottom rolls do nothing.
  w().m_bottomLayer.clear(false);
  menu(4193);
  EXPECT_EQ(w().m_bottomLayer.count, 0);
}

TEST_F(GeomCommands, CreateBlankImageNeedsNoPixels) {
  w().m_topLayer.clear(true);
  params().blankWidth = 5;
  params().blankHeight = 3;
  params().blankBackgroundRed = 255;
  menu(4087);
  ASSERT_EQ(w().m_top->count, 15);
  EXPECT_EQ(w().m_top->planes[0].x[14], 255);
  EXPECT_FALSE(w().m_top->hasMask());
  EXPECT_EQ(w().m_topDisplay->width(), 5);
}

TEST_F(GeomCommands, CropBothLayersToggles) {
  Bottom(6, 5);
  menu(4037);
  EXPECT_TRUE(w().m_cropBothLayers);
  menu(4037);
  EXPECT_FALSE(w().m_cropBothLayers);
  Bottom(6, 4);  // layers of different sizes: nothing
  menu(4037);
  EXPECT_FALSE(w().m_cropBothLayers);
}

// The registrations move the content at the newest clicks to the newest queue points (F2) and
// back (F3). With the points a whole-pixel shift apart, the warp moves the inner pixels exactly.
class Registration : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    Picture(16, 12);
    params().register2AccuracyIterations = 0;
    params().register4AccuracyIterations = 0;
    params().register4PerspectiveCrop = 0;
  }
  void points(const int (&clicks)[4][2], const int (&queue)[4][2]) {
    for (int k = 3; k >= 0; --k) {
      w().PushClickHistory(clicks[k][0], clicks[k][1]);
      w().PushQueueEntry(queue[k][0], queue[k][1], 0, 0, 0, 0);
    }
  }
  // Pixel (x, y) of the result against pixel (x - dx, y - dy) of the picture, away from the edges.
  void expectMovedBy(const layer& before, int dx, int dy) {
    const layer& t = *w().m_top;
    for (int c = 0; c < 3; ++c)
      for (int y = 4; y < t.height - 4; ++y)
        for (int x = 4; x < t.width - 4; ++x)
          ASSERT_NEAR(t.planes[c].x[x + y * t.width], before.planes[c].x[(x - dx) + (y - dy) * t.width], 1e-3)
              << "plane " << c << " at " << x << ", " << y;
  }
};

TEST_F(Registration, TwoAndFourPoints) {
  const int clicks[4][2] = {{5, 5}, {9, 4}, {10, 8}, {6, 7}};
  const int queue[4][2] = {{7, 6}, {11, 5}, {12, 9}, {8, 8}};  // the clicks moved by (2, 1)
  for (int id : {4104, 4103}) {
    SCOPED_TRACE(id);
    Picture(16, 12);
    points(clicks, queue);
    const layer before = Copy(*w().m_top);
    forgetUndo();
    key(id, F2);
    EXPECT_TRUE(undoHolds(before));
    expectMovedBy(before, 2, 1);
    Picture(16, 12);
    key(id, F3);
    expectMovedBy(before, -2, -1);
  }
}

TEST_F(Registration, FromTheMenuTheyBecomeTheF2OperationWhateverThePageSays) {
  theSettings.autoQuery = 1;
  const layer before = Copy(*w().m_top);
  for (int id : {4104, 4103}) {
    platform::testing::ScriptedUi ui;
    ui.expectProperties(id == 4104 ? 44 : 45, 1).result(2);
    menu(id);
    EXPECT_EQ(w().m_f2Operation, id);
    EXPECT_TRUE(SamePlanes(*w().m_top, before));
  }
}

TEST_F(Registration, PerspectiveCropFillsTheImageWithTheQueueQuadrilateral) {
  params().register4PerspectiveCrop = 1;
  const int w1 = 15, h1 = 11;  // the last column and row
  // The queue points: the image corners (C0 top left, C1 top right, C2 bottom right, C3 bottom
  // left) moved by (2, 1), so the whole image takes the picture moved back by (2, 1).
  const int clicks[4][2] = {};
  const int queue[4][2] = {{2, h1 + 1}, {w1 + 2, h1 + 1}, {w1 + 2, 1}, {2, 1}};
  points(clicks, queue);
  const layer before = Copy(*w().m_top);
  key(4103, F2);
  expectMovedBy(before, -2, -1);
}

TEST_F(Registration, FourPointsWithThreeInALineAskForOthers) {
  const int clicks[4][2] = {{5, 5}, {9, 4}, {10, 8}, {6, 7}};
  const int queue[4][2] = {{1, 1}, {3, 3}, {5, 5}, {8, 2}};
  points(clicks, queue);
  const layer before = Copy(*w().m_top);
  platform::testing::ScriptedUi ui;
  ui.expectMessage("Try four other points.", "Singular Matrix");
  forgetUndo();
  key(4103, F2);
  EXPECT_TRUE(SamePlanes(*w().m_top, before));
  EXPECT_TRUE(undoHolds(before)) << "the undo copy made before the maps stays";
}

}  // namespace
