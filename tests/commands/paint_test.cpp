// The Paint commands through the real frame: from the menu the "Set F2" commands only become the
// F2 operation, as F2 (and F3 where they have it) they act inside the paint stroke; what a
// program step records, the undo copy; the scale check of the mask enlargement, Color and Mask
// on both keys, the menu path of F3, and Ctrl+Break in AutoColor.

#include <functional>

#include "app/commandstates.h"
#include "app/inputstate.h"
#include "numeric/programfiles.h"
#include "numeric/random.h"
#include "platform/testing/scripted_ui.h"
#include "tests/commands/operation_fixture.h"

namespace {

using cmdtest::SameLayer;
using cmdtest::Copy;
using platform::testing::ScriptedUi;

// Pictures in these tests are built with this code; only the Color and Mask test uses another one,
// 16 | 7, to show a layer the command leaves alone.
constexpr unsigned kYcbcr = 0x20000 | 7;

// SetUp fills in the settings and prepares the pristine picture once per test. Commands change the
// window's layers in place, so a test that runs several of them calls fresh() before each run and
// compares the result with a copy of `original` on which the layer method was called directly.
class PaintCommands : public cmdtest::OperationFixture {
 protected:
  void SetUp() override {
    OperationFixture::SetUp();
    // Two separate masked blobs (the AutoColor regions and the inpainting holes).
    original = cmdtest::Texture(12, 9, kYcbcr);
    original.clearMask();
    for (int y = 2; y < 5; ++y)
      for (int x = 1; x < 4; ++x) original.mask.set(x, y, true);
    for (int y = 5; y < 8; ++y)
      for (int x = 7; x < 11; ++x) original.mask.set(x, y, true);
    // The direct calls in the tests repeat these values as literals (0.7f, 0.3f, 4, 2 and so on),
    // so a value changed here has to be changed there too.
    paintparams& p = theSettings.paintParams;
    p.inpaintEnlargementScale = 3;
    p.inpaintOffsetForEvenScale = 1;
    p.inpaintStepIterations = 3;
    p.inpaintStandardDeviation = 0.7f;
    p.inpaintStepSize = 0.3f;
    p.inpaintDominantChannel = 4;
    p.inpaintRecalculationInterval = 2;
    p.inpaintMode = 1;
    p.inpaintInitialize = 1;
    p.inpaintParameter = 0.2f;
    p.inpaintInitializationExitTolerance = 0.5f;
    p.textureAutoregressiveWidth = 3;
    p.textureAutoregressiveHeight = 2;
    p.smudgePressure = 0.6f;
    p.smudgeBrushTaper = 2.0f;
    p.smudgeIterations = 2;
    theSettings.maskParams.paintCursorRadius = 1;
    p.colorizeIterations = 4;
    p.colorizeExponent = 2.0f;
    p.colorizeMode = 0;
    p.colorizeInitialDistance = 0.5f;
    const float picked[4] = {10, 20, 30, 40};
    std::copy(picked, picked + 4, w().m_pickedColor);
  }
  // A fresh picture and bottom layer, and a stroke over rows 3 to 5 of columns 2 to 8.
  void fresh() {
    w().m_topLayer = original;
    // Seed 7 gives the bottom layer a texture different from the top one, which is built with seed
    // 1.
    w().m_bottomLayer = cmdtest::Texture(12, 9, kYcbcr, 7);
    stroke = bitmask(12, 9);
    stroke.clearAll();
    // The stroke only partly covers the masked blobs: 4 of the 9 pixels of the first and 2 of the
    // 12 of the second. Effects limited to the stroke thus differ from effects on the whole mask.
    for (int y = 3; y < 6; ++y)
      for (int x = 2; x < 9; ++x) stroke.set(x, y, true);
    strokeMask = stroke;
    // The array is longer than the path, so strokePointCount and not the array size says how many
    // points count. The five points are (2,3), (3,4), (4,5), (5,3) and (6,4), all inside the
    // stroke.
    strokePath.resize(8);
    strokePointCount = 5;
    for (int i = 0; i < 5; ++i) strokePath[i] = intpoint{2 + i, 3 + i % 3};
    // Whatever undo copy exists after this call was made by the command under test.
    forgetUndo();
  }
  void TearDown() override {
    strokePath = pointarray();
    strokePointCount = 0;
    // The recorded textures are static and outlive the window, so they would leak into the next
    // test.
    for (matrix& t : CImageWnd::s_texture) t.clear();
    OperationFixture::TearDown();
  }

  layer original;
  bitmask stroke;
};

TEST_F(PaintCommands, EveryCommandFromTheMenuAsF2AndAsF3) {
  enum F3 { Same, Inverse, MenuPath };
  struct Case {
    int id;
    bool runsFromMenu;
    F3 f3;
    bool recordsBlock;
    // Performs on a plain layer what the command should do. It gets its own copy of the stroke,
    // which it may modify.
    std::function<void(layer&, bitmask& stroke, bool inverse)> direct;
  } cases[] = {
      {4209, true, Same, true, [](layer& l, bitmask&, bool) { l.mask.makeDotGrid(3, 12, 9, 1); }},
      {4208, false, MenuPath, true,
       [](layer& l, bitmask& s, bool) { l.tschumperleInpaint(3, 0.7f, 0.3f, &s, 4, 2, 1, true, 0.2f, 0.5f); }},
      {4320, false, Inverse, false,
       [](layer& l, bitmask& s, bool inverse) {
         const unsigned flags = l.flags;
         // The flags are changed only for the setColor call and put back afterwards, because
         // SameLayer compares flags as well.
         l.flags = (flags & ~1u) | 6u;
         l.setColor(inverse ? color4{0, 0, 0, 0} : color4{10, 20, 30, 40}, &s, true, !inverse);
         l.flags = flags;
         if (inverse) {
           // Anding with the inverted stroke keeps the mask only outside it: 5 pixels of the first
           // blob and 10 of the second remain.
           s.invert();
           l.mask.andWith(s);
         }
       }},
      {4319, false, MenuPath, false,
       [](layer& l, bitmask& s, bool) { l.smudge(0.6f, 2.0f, 1, strokePath, 5, &s, true, 2); }},
      {4323, false, MenuPath, false,
       [this](layer& l, bitmask&, bool) { l.autoColor(w().m_bottomLayer, 4, 2.0f, 0, 0.5f); }},
  };
  // From here on F3 means this enumerator, which hides the enum type of the same name; the struct
  // that uses the type must therefore come first.
  enum Source { Menu, F2, F3 };
  for (const Case& c : cases) {
    ASSERT_NE(HandlerForCommand(c.id), nullptr) << c.id;
    for (Source source : {Menu, F2, F3}) {
      SCOPED_TRACE(::testing::Message() << "command " << c.id << " source " << source);
      ScriptedUi ui;
      clearSlots();
      fresh();
      // 4020 is none of the tested commands, so a later match with c.id proves an assignment.
      w().m_f2Operation = w().m_f3Operation = 4020;
      if (source == Menu) {
        menu(c.id);
      } else {
        record(0);
        f2Running = source == F2;  // as a paint click: the keys' flags, the stroke selected
        f3Running = source == F3;
        w().DispatchCommand(c.id);
        f2Running = f3Running = recording = false;
      }
      // F2 runs every command. For 4208 this gives false, true, false for menu, F2 and F3; for
      // 4209 it is true three times.
      const bool runs = source == Menu ? c.runsFromMenu : !(source == F3 && c.f3 == MenuPath);
      layer expected = Copy(original);
      if (runs) {
        bitmask s = stroke;
        c.direct(expected, s, source == F3 && c.f3 == Inverse);
        // Guards against a comparison that would also pass if the command did nothing.
        ASSERT_FALSE(SameLayer(expected, Copy(original))) << "the run must change the picture";
      }
      EXPECT_TRUE(SameLayer(top(), expected));
      EXPECT_EQ(hasUndo(), runs);
      if (runs) EXPECT_TRUE(SameLayer(undoCopy(), Copy(original)));
      EXPECT_EQ(w().m_f2Operation == c.id, !runs) << "what does not run becomes the F2 operation";
      EXPECT_EQ(slotHolds(0, kPaintBlock), runs && source != Menu && c.recordsBlock);
      if (!c.recordsBlock) EXPECT_TRUE(slotEmpty(0));
    }
  }
}

TEST_F(PaintCommands, RecordTextureTogglesAndTextureInpaintingSynthesisesItInTheStroke) {
  fresh();
  // The drag goes from bottom right to top left. The expected call below has the sorted corner (2,
  // 1) and sizes that include both ends: 9 - 2 + 1 = 8 and 7 - 1 + 1 = 7.
  w().m_rubberStart[0] = 9, w().m_rubberStart[1] = 7;
  w().m_rubberEnd[0] = 2, w().m_rubberEnd[1] = 1;
  EXPECT_EQ(state(4182).text, "Record Texture");
  EXPECT_FALSE(state(4183).enabled);
  menu(4182);
  matrix expected[layer::kTextureMatrices];
  layer l = Copy(original);
  l.recordTexture(expected, 2, 1, 8, 7, 3, 2);
  for (int i = 0; i < layer::kTextureMatrices; ++i) {
    ASSERT_GT(expected[i].mn, 0) << i;
    ASSERT_EQ(CImageWnd::s_texture[i].mn, expected[i].mn) << i;
    for (int k = 0; k < expected[i].mn; ++k) ASSERT_EQ(CImageWnd::s_texture[i].x[k], expected[i].x[k]) << i;
  }
  EXPECT_TRUE(SameLayer(undoCopy(), Copy(original)));
  EXPECT_EQ(state(4182).text, "Destroy Texture");
  EXPECT_TRUE(state(4183).enabled);
  // Texture Inpainting: from the menu it becomes the F2 operation; F2 and F3 synthesise alike.
  menu(4183);
  EXPECT_EQ(w().m_f2Operation, 4183);
  for (bool inverse : {false, true}) {
    fresh();
    // The synthesis draws random numbers, so the command and the direct call must start from the
    // same seed to agree.
    SeedRandom();
    key(4183, inverse);
    layer expectedLayer = Copy(original);
    bitmask sel = stroke;
    SeedRandom();
    expectedLayer.textureInpaint(expected, 3, 2, &sel, true);
    EXPECT_TRUE(SameLayer(top(), expectedLayer)) << inverse;
    EXPECT_FALSE(SameLayer(top(), Copy(original)));
  }
  // The second Record Texture discards it and the drag rectangle: inpainting then does nothing.
  w().m_rubberStart[0] = 9, w().m_rubberStart[1] = 7;
  // The drag is set again so that the zero sum checked below shows that discarding clears it.
  w().m_rubberEnd[0] = 2, w().m_rubberEnd[1] = 1;
  menu(4182);
  for (const matrix& t : CImageWnd::s_texture) EXPECT_EQ(t.mn, 0);
  EXPECT_EQ(w().m_rubberStart[0] + w().m_rubberStart[1] + w().m_rubberEnd[0] + w().m_rubberEnd[1], 0);
  fresh();
  key(4183, false);
  EXPECT_TRUE(SameLayer(top(), Copy(original)));
  EXPECT_FALSE(hasUndo());
  // A rectangle without area records nothing.
  w().m_rubberEnd[0] = 4, w().m_rubberEnd[1] = 0;
  menu(4182);
  for (const matrix& t : CImageWnd::s_texture) EXPECT_EQ(t.mn, 0);
}

TEST_F(PaintCommands, MaskEnlargementNeedsSidesThatAreMultiplesOfTheScale) {
  struct Case {
    // A remainder on either side rejects the picture, as 10 % 3 = 1 does. Zero and negative scales
    // are rejected too, although 12 % -3 is 0 in C++.
    int width, height, scale;
    bool grid;
  } cases[] = {{12, 9, 3, true}, {10, 9, 3, false}, {12, 10, 3, false}, {12, 9, 0, false}, {12, 9, -3, false}};
  for (const Case& c : cases) {
    ScriptedUi ui;
    if (!c.grid) {
      ui.expectMessage(
          "This image was not enlarged by specified\nscale therefore no action will be taken.\n\nPlease, read "
          "instructions in manual.");
    }
    theSettings.paintParams.inpaintEnlargementScale = c.scale;
    w().m_topLayer = cmdtest::Texture(c.width, c.height, kYcbcr);
    forgetUndo();
    menu(4209);
    EXPECT_EQ(top().hasMask(), c.grid) << c.width << "x" << c.height << " scale " << c.scale;
    EXPECT_EQ(hasUndo(), c.grid);
  }
}

TEST_F(PaintCommands, ColorAndMaskNeedsALumaChromaLayerAndAStroke) {
  struct Case {
    unsigned code;
    bool stroke;
  } cases[] = {{16 | 7, true}, {kYcbcr, false}};
  for (const Case& c : cases) {
    for (bool inverse : {false, true}) {
      w().m_topLayer = cmdtest::Texture(12, 9, c.code);
      if (c.stroke) {
        fresh();
        // fresh() has just installed a kYcbcr picture, so the layer with the tested code must be
        // put back.
        w().m_topLayer = cmdtest::Texture(12, 9, c.code);
      } else {
        strokeMask.release();
      }
      layer before = top();
      forgetUndo();
      key(4320, inverse);
      EXPECT_TRUE(SameLayer(top(), before));
      EXPECT_FALSE(hasUndo()) << "nothing at all";
    }
  }
}

TEST_F(PaintCommands, F3OfTheCommandsThatRunAsF2OnlyShowsThePageAndAssigns) {
  theSettings.autoQuery = 1;
  struct Case {
    // Answer 1 makes the command the F2 operation, while answer 2 leaves 4020 there. Neither runs
    // the command, hence no undo copy.
    int id, page, row, answer;
  } cases[] = {{4208, 77, 1, 1}, {4319, 95, 1, 1}, {4323, 96, 1, 1}, {4323, 96, 1, 2}};
  for (const Case& c : cases) {
    ScriptedUi ui;
    ui.expectProperties(c.page, c.row).result(c.answer);
    fresh();
    w().m_f2Operation = 4020;
    w().m_f3Operation = c.id;
    w().RunF3Operation();
    EXPECT_EQ(w().m_f2Operation, c.answer == 1 ? c.id : 4020) << c.id;
    EXPECT_FALSE(hasUndo());
  }
}

TEST_F(PaintCommands, CtrlBreakInAutoColorDeletesItsScratchMatricesAndLeavesABlackImage) {
  viqtest::TestHooks hooks;
  fresh();
  // The scratch file is planted beforehand, so its absence after the break shows a deletion and
  // not merely that it was never written.
  viqtest::writeBytes(folder.file("distance9.mat"), {0, 0, 0, 0});
  hooks.breakAtTest(2);
  key(4323, false);
  EXPECT_NE(AccessProgramFile("distance9.mat", 0), 0);
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < top().count; ++i) ASSERT_EQ(top().planes[p].x[i], 0) << p << " " << i;
  EXPECT_FALSE(w().m_timeText.empty()) << "refreshed";
  // The undo copy was taken before the break, so the picture can still be recovered from the black
  // result.
  EXPECT_TRUE(SameLayer(undoCopy(), Copy(original)));
}

}  // namespace
