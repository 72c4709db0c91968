// The Mask menu and the Layer/Masks submenu through the command table and frame.

#include <cstddef>

#include "tests/commands/command_fixture.h"

namespace {

using namespace cmdtest;

// Checks the mask commands by id: a command runs through the fixture, and the top layer's mask is
// then compared with the same edit made directly on a layer. Most commands are rows of one table,
// where a prepare step sets up the window and an expected edit gives the outcome. The later tests
// cover what a row can't hold: captions, a missing mask, the paint stroke's limit and tolerances
// that move from one key press to the next. Parameters live in the global theSettings.maskParams,
// so a value set before a command is the one it reads, and rows that use a parameter block name it
// by the byte offset and size defined here.
constexpr std::size_t kMaskBlock = offsetof(settings, maskParams);
constexpr std::size_t kMaskBlockSize = sizeof(maskparams);
constexpr std::size_t kBarBlock = offsetof(settings, barParams);

maskparams& params() { return theSettings.maskParams; }

// The top mask edited directly.
std::function<void(layer&, layer&, CImageWnd&, Source)> onMask(void (*edit)(bitmask&)) {
  // The function pointer is captured by value, so the result may outlive this call. The source is
  // ignored: such a row expects the same edit however the command was started.
  return [edit](layer& t, layer&, CImageWnd&, Source) { edit(t.mask); };
}

void addSpeck(CImageWnd& w, Source) {
  // On the table's 11 rows, y = 5 is the middle row and y = 6 lies just off it.
  w.m_top->mask.set(9, 5, true);
  w.m_top->mask.set(2, 6, false);
}

// The expectations depend on the order of these pushes: the line rows join the last two, (5, 3)
// and (9, 8), and the ellipse rows use all three.
void queuePoints(CImageWnd& w, Source) {
  w.m_top->freeMask();  // these commands make the mask they draw into
  w.PushQueueEntry(2, 2, 0, 0, 0, 0);
  w.PushQueueEntry(9, 8, 0, 0, 0, 0);
  w.PushQueueEntry(5, 3, 0, 0, 0, 0);
}

class MaskCommands : public CommandFixture {};

TEST_F(MaskCommands, EveryCommandThroughTheFrame) {
  // A row shows which edit a command makes and with which settings. The expected side calls the
  // same bitmask and layer methods, so it can't show that such an edit is itself right.
  const std::vector<CommandCase> cases = {
      {.id = 4039, .runs = "M23", .expected = onMask([](bitmask& m) { m.invert(); }), .undo = false},
      {.id = 4334, .runs = "M23", .expected = onMask([](bitmask& m) { m.reflectAcrossCenter(); }), .undo = false},
      {.id = 4335, .runs = "M23", .prepare = addSpeck,
       .expected = onMask([](bitmask& m) { m.reflectAcrossMiddleRow(); }), .undo = false},
      {.id = 4336, .runs = "M23", .expected = onMask([](bitmask& m) { m.reflectAcrossMiddleColumn(); }),
       .undo = false},
      {.id = 4122, .runs = "M23", .expected = onMask([](bitmask& m) { m.grow(1); }), .undo = false},
      {.id = 4136, .runs = "M23", .expected = onMask([](bitmask& m) { m.outline(); }), .undo = false},
      {.id = 4225, .runs = "M23", .block = kMaskBlock, .blockSize = kMaskBlockSize,
       .prepare =
           [](CImageWnd& w, Source s) {
             addSpeck(w, s);
             for (int y = 0; y < 11; y += 2) w.m_top->mask.set(6, y, true);  // a ragged edge
             // The 20 is repeated in the expected smooth(20), as is the 3 of unspotSensitivity in
             // removeSmallSpots(3) further down; change both places together.
             params().smoothMaskIterations = 20;
           },
       .expected = onMask([](bitmask& m) { m.smooth(20); }), .undo = false},
      {.id = 4067, .runs = "23", .assigns = true,
       .expected =
           [](layer& t, layer&, CImageWnd&, Source s) {
             // Clearing first makes the outcome independent of the old mask: F2 ends with all
             // pixels set, F3 with none.
             t.mask.clearAll();
             if (s == F2) t.mask.invert();
           },
       .undo = false},
      // F2 fills the clear region around queue point 0, F3 clears the set one.
      {.id = 4304, .runs = "23", .assigns = true,
       .prepare = [](CImageWnd& w, Source s) { w.PushQueueEntry(s == F3 ? 2 : 8, 3, 0, 0, 0, 0); },
       .expected =
           [](layer& t, layer&, CImageWnd&, Source s) { t.mask.floodFill(s == F3 ? 2 : 8, 3, s != F3); }},
      {.id = 4155, .runs = "M23", .block = kBarBlock, .blockSize = sizeof(barparams),
       .prepare =
           [](CImageWnd& w, Source) {
             w.m_top->freeMask();
             // The values are matched to fields by position. The expected edit takes 2, 5, 1 for
             // the row bars and 1, 4, 3 for the column bars, so reordering the fields of barparams
             // would break this row.
             theSettings.barParams = {2, 5, 1, 1, 4, 3, 1, {}};
           },
       .expected =
           [](layer& t, layer&, CImageWnd&, Source) {
             t.clearMask();
             t.mask.drawColumnBars(1, 4, 3);
             t.mask.drawRowBars(2, 5, 1, true);
           }},
      {.id = 4339, .runs = "M23", .block = kMaskBlock, .blockSize = kMaskBlockSize,
       .prepare =
           [](CImageWnd& w, Source s) {
             addSpeck(w, s);
             params().unspotSensitivity = 3;
           },
       .expected = onMask([](bitmask& m) { m.removeSmallSpots(3); })},
      {.id = 4156, .runs = "23", .assigns = true, .prepare = queuePoints,
       .expected =
           [](layer& t, layer&, CImageWnd&, Source s) {
             t.clearMask();
             // F3 draws with false into a mask that has just been cleared, so what that run
             // expects is a clear mask where there was none.
             t.mask.drawLine(5, 3, 9, 8, s != F3);
           }},
      {.id = 4157, .runs = "23", .assigns = true,
       .prepare =
           [](CImageWnd& w, Source s) {
             queuePoints(w, s);
             if (s == F3) w.m_top->clearMask().mask.invert();  // a set mask, to clear the outline from
           },
       .expected =
           [](layer& t, layer&, CImageWnd&, Source s) {
             // Builds the same start as the prepare step: all set for F3, so that the ellipse
             // shows as cleared pixels, and clear for F2.
             t.clearMask();
             if (s == F3) t.mask.invert();
             t.mask.drawEllipse(2, 2, 9, 8, 5, 3, s != F3);
           }},
      {.id = 4137, .runs = "M23", .expected = [](layer& t, layer& b, CImageWnd&, Source) { t.mask.orWith(b.mask); },
       .undo = false, .needsBottom = true},
      {.id = 4138, .runs = "M23", .expected = [](layer& t, layer& b, CImageWnd&, Source) { t.mask.andWith(b.mask); },
       .undo = false, .needsBottom = true},
      {.id = 4273, .runs = "M23", .expected = [](layer& t, layer& b, CImageWnd&, Source) { t.mask.xorWith(b.mask); },
       .undo = false, .needsBottom = true},
      {.id = 4316, .runs = "M23",
       .expected = [](layer& t, layer& b, CImageWnd&, Source) { t.maskGreaterThan(b, true); },
       .needsBottom = true},
      {.id = 4317, .runs = "M23", .expected = [](layer& t, layer& b, CImageWnd&, Source) { t.maskLessThan(b, true); },
       .needsBottom = true},
  };
  // Coordinates in the rows must fit 12 x 11; the ragged edge goes up to y = 10, the last row.
  runTable(cases, 12, 11);
}

TEST_F(MaskCommands, CreateMaskTogglesTheMaskAndItsCaption) {
  ASSERT_TRUE(w().m_top->hasMask());
  menu(4024);
  EXPECT_FALSE(w().m_top->hasMask());
  EXPECT_EQ(frameHost.captions.mask, "Mask(Off)");
  menu(4024);
  ASSERT_TRUE(w().m_top->hasMask());
  // Just n, the number of set pixels, is checked; the box itself is of no interest for a clear
  // mask.
  int n = 0, x, y, mw, mh;
  w().m_top->mask.boundingBox(n, x, y, mw, mh);
  EXPECT_EQ(n, 0) << "a clear mask";
  EXPECT_EQ(frameHost.captions.mask, "Mask( On)");
  // With ctrlAssign the command becomes the F2 operation without running, so the mask made above
  // has to survive.
  ctrlAssign = true;
  menu(4024);
  EXPECT_EQ(w().m_f2Operation, 4024);
  EXPECT_TRUE(w().m_top->hasMask());
  EXPECT_FALSE(hasUndo());
}

TEST_F(MaskCommands, EditsOfAMissingMask) {
  bitmask& m = w().m_top->mask;
  // A mask with a size but no words: Invert makes it clear, then sets every bit.
  m.release();
  // The three fields are set by hand to agree with each other, 6 x 5 = 30, while the storage stays
  // released.
  m.width = 6;
  m.height = 5;
  m.count = 30;
  menu(4039);
  ASSERT_TRUE(w().m_top->hasMask());
  int n = 0, x, y, mw, mh;
  m.boundingBox(n, x, y, mw, mh);
  // A stray bit left in the new words would turn into a hole when inverted and bring the count
  // below 30.
  EXPECT_EQ(n, 30);
  EXPECT_EQ(frameHost.captions.mask, "Mask( On)");
  // Without any mask the single-mask edits do nothing; Clear/Set Mask makes one from the menu.
  w().m_top->freeMask();
  for (int id : {4039, 4334, 4122, 4225}) {
    menu(id);
    EXPECT_FALSE(w().m_top->hasMask()) << id;
  }
  menu(4067);
  EXPECT_TRUE(w().m_top->hasMask());
  EXPECT_EQ(w().m_f2Operation, 4067);
}

TEST_F(MaskCommands, LayerMasksKeepToThePaintStroke) {
  Bottom(6, 5);
  strokeMask = bitmask(6, 5);
  strokeMask.clearAll();
  for (int x = 0; x < 6; ++x) strokeMask.set(x, 0, true);  // the bottom row
  layer expected = Copy(*w().m_top);
  // Outside the stroke the bottom mask counts as clear, so And clears the top mask there too. At
  // (0, 3), off the stroke's row 0, the result is clear whatever both masks held.
  bitmask inside = w().m_bottomLayer.mask;
  inside.andWith(strokeMask);
  expected.mask.andWith(inside);
  menu(4138);
  EXPECT_TRUE(SameMask(w().m_top->mask, expected.mask));
  EXPECT_FALSE(w().m_top->mask.get(0, 3)) << "cleared outside the stroke";
  // Masks of other sizes: nothing.
  Bottom(6, 4);
  const bitmask before = w().m_top->mask;
  // Without the stroke mask, the differing sizes are the one reason left for the command to do
  // nothing.
  strokeMask.release();
  menu(4137);
  EXPECT_TRUE(SameMask(w().m_top->mask, before));
}

TEST_F(MaskCommands, MaskByColorStepsItsTolerance) {
  params().colorMaskTolerance = 0.01f;
  params().colorMaskToleranceIncrement = 0.01f;
  params().colorMaskQueueColors = 2;
  params().colorMaskNorm = 0;
  w().PushQueueEntry(0, 0, 40, 103, 11, 0);
  w().PushQueueEntry(0, 0, 20, 101, 9, 0);
  // Copies the top layer as it stands, so it must be called before the key press it predicts. The
  // colours are applied newest first, the reverse of the pushes above.
  auto expect = [&](float tolerance, bool clearFirst) {
    layer e = Copy(*w().m_top);
    if (clearFirst) e.mask.clearAll();
    e.maskByColor({20, 101, 9, 0}, tolerance, 0);
    e.maskByColor({40, 103, 11, 0}, tolerance, 0);
    return e;
  };
  w().m_top->clearMask();
  layer e = expect(0.02f, false);
  startRecording();
  key(4076, F2);
  recording = false;
  EXPECT_FLOAT_EQ(params().colorMaskTolerance, 0.02f);
  EXPECT_TRUE(SameMask(w().m_top->mask, e.mask));
  const int selected = w().m_top->mask.countRect(0, 0, 0, 0);
  // A mask that took no pixels or all 30 would look the same for many tolerances and prove little
  // about the step.
  EXPECT_TRUE(selected > 0 && selected < 30) << selected << " of 30";
  EXPECT_TRUE(slotHolds(0, 0, &params(), sizeof(maskparams))) << "the step holds the new tolerance";
  EXPECT_TRUE(hasUndo());
  e = expect(0.03f, false);
  key(4076, F2);
  EXPECT_FLOAT_EQ(params().colorMaskTolerance, 0.03f);
  EXPECT_TRUE(SameMask(w().m_top->mask, e.mask));
  // F2 steps up and adds to the mask, 0.01 to 0.02 to 0.03; F3 steps back to 0.02 and starts from
  // a cleared mask.
  e = expect(0.02f, true);
  key(4076, F3);
  EXPECT_FLOAT_EQ(params().colorMaskTolerance, 0.02f);
  EXPECT_TRUE(SameMask(w().m_top->mask, e.mask));
  // From the menu: the page, then the F2 assignment; the tolerance stays.
  theSettings.autoQuery = 1;
  platform::testing::ScriptedUi ui;
  ui.expectProperties(71, 1).result(1);
  w().m_f2Operation = program::kNoOp;
  menu(4076);
  EXPECT_EQ(w().m_f2Operation, 4076);
  EXPECT_FLOAT_EQ(params().colorMaskTolerance, 0.02f);
}

TEST_F(MaskCommands, MaskByEdgesStepsItsThresholdTheOtherWay) {
  // 0.5 and 0.125 are exact in binary, so the steps add no rounding: F2 lowers 0.5 to 0.375 and
  // 0.25, F3 raises it to 0.375 again.
  params().edgeMaskTolerance = 0.5f;
  params().edgeMaskToleranceIncrement = 0.125f;
  params().edgeMaskType = 0;
  struct Step {
    Source source;
    float threshold;
  } steps[] = {{F2, 0.375f}, {F2, 0.25f}, {F3, 0.375f}};
  for (const Step& s : steps) {
    layer e = Copy(*w().m_top);
    e.maskByEdges(s.threshold, true, 0, params().edgeMaskLogStdDev, params().edgeMaskZeroNormalization != 0);
    // Dropping the undo copy in each pass ties the hasUndo check below to this step alone.
    forgetUndo();
    key(4110, s.source);
    EXPECT_FLOAT_EQ(params().edgeMaskTolerance, s.threshold);
    EXPECT_TRUE(SameMask(w().m_top->mask, e.mask));
    EXPECT_GT(w().m_top->mask.countRect(0, 0, 0, 0), 0);
    EXPECT_FALSE(hasUndo());
  }
  theSettings.autoQuery = 1;
  platform::testing::ScriptedUi ui;
  // The page is answered with 2 here and with 1 in the colour test; after a 2 the command must not
  // become the F2 operation.
  ui.expectProperties(72, 1).result(2);
  w().m_f2Operation = program::kNoOp;
  menu(4110);
  EXPECT_NE(w().m_f2Operation, 4110);
}

}  // namespace
