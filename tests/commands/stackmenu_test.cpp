// The Stacking menu's window commands through the command table and frame: the alignment template's
// life (create, use, destroy, the batch's release, the menu states), the three alignments to it
// recovering a known motion, the tone maps, Redo Same Image with its slider dialogs, Ctrl+Break and
// the worker thread.

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/commandtable.h"
#include "app/sliders.h"
#include "image/imagefiles.h"
#include "multiimage/tonemap.h"
#include "numeric/programfiles.h"
#include "platform/testing/queued_uithread.h"
#include "resources/resources.h"
#include "tests/commands/command_fixture.h"
#include "tests/multiimage/align_scenes.h"
#include "tests/multiimage/planes.h"

namespace {

using namespace cmdtest;
using platform::testing::ScriptedUi;
using viqtest::maxInnerDiff;
using viqtest::sceneLayer;

constexpr int kCreateTemplate = 4199, kDestroyTemplate = 4200, kTranslational = 4203, kRotational = 4240,
              kElastic = 4241, kLayerElastic = 4242, kToneMap1 = 4247, kToneMap2 = 4248, kRedo = 4313;
constexpr std::size_t kToneBlock = offsetof(settings, tonemapParams);
constexpr std::size_t kToneBlockSize = 80;

tonemapparams& tone() { return theSettings.tonemapParams; }
stackparams& align() { return theSettings.stackParams; }

// Tone Map 1 with the settings' values, run directly.
void toneMap1(layer& l) {
  const tonemapparams& p = tone();
  l.toneMap1(p.toneMap1ContrastParameter, p.toneMap1ColorSaturation, p.toneMap1Sharpener,
             p.toneMap1HysteresisIterations, p.toneMap1HysteresisTolerance, p.toneMap1IterationsForHaloReduction,
             p.toneMap1FarbmanIterations1, p.toneMap1FarbmanIterations2, p.toneMap1FarbmanLambda,
             p.toneMap1FarbmanAlpha, p.toneMap1FarbmanEpsilon, p.toneMap1OutlierRadius);
}
void toneMapRedo(layer& l) {
  const tonemapparams& p = tone();
  l.toneMapRedo(p.toneMap1ContrastParameter, p.toneMap1ColorSaturation, p.toneMap1Sharpener,
                p.toneMap1OutlierRadius);
}

// The three alignments with the settings' values, run directly.
void alignDirectly(int id, layer& l, const matrixarray& t) {
  const stackparams& p = align();
  if (id == kTranslational) {
    l.translationalAlign(t, p.translatePrecision, p.translateInterpolationAccuracy);
  } else if (id == kElastic) {
    l.elasticAlignToTemplate(t, p.blockAlignBlockSize, static_cast<int>(p.blockAlignSearchRadius),
                             p.blockAlignCoordinateSmoothing, p.blockAlignInterpolationAccuracy);
  } else {
    l.alignToTemplate(t, p.alignMorphologicalAccuracy != 0, p.alignErrorMode, p.alignMinimumScaleFactor,
                      p.alignMaximumScaleFactor, p.alignMaximumShift, p.alignInterpolationAccuracy,
                      p.alignSelectType);
  }
}

class StackingMenu : public CommandFixture {
 protected:
  bool enabled(int id) {
    CmdUI ui;
    ui.id = id;
    EXPECT_TRUE(w().ApplyStateRule(ui)) << id;
    return ui.enabled;
  }
  // The top layer becomes the scene moved by (dx, dy), with a clear mask.
  void Scene(int width, int height, double dx = 0, double dy = 0) {
    w().m_topLayer = sceneLayer(width, height, dx, dy);
    w().m_topLayer.clearMask();
    ASSERT_TRUE(w().RefreshAfterOperation(false, false, false));
  }
};

TEST_F(StackingMenu, EveryCommandThroughTheFrame) {
  constexpr int kW = 64, kH = 48;
  // The alignments run on the scene moved by (2, -1) against the template of the scene itself.
  auto alignment = [](int id) {
    return CommandCase{
        .id = id, .runs = "23", .assigns = true,
        .prepare =
            [](CImageWnd& w, Source) {
              w.m_template = viqtest::templateOf(sceneLayer(kW, kH), 12);
              w.m_topLayer = sceneLayer(kW, kH, 2, -1);
              w.m_topLayer.clearMask();
              align().alignSelectType = 1;
              align().alignMaximumShift = 4;
            },
        .expected = [id](layer& t, layer&, CImageWnd& w, Source) { alignDirectly(id, t, w.m_template); }};
  };
  const std::vector<CommandCase> cases = {
      alignment(kTranslational),
      alignment(kRotational),
      alignment(kElastic),
      {.id = kToneMap1, .runs = "M23", .block = kToneBlock, .blockSize = kToneBlockSize,
       .prepare = [](CImageWnd&, Source) { tone().toneMap1ContrastParameter = 0.05f; },
       .expected = [](layer& t, layer&, CImageWnd&, Source) { toneMap1(t); }},
      {.id = kToneMap2, .runs = "M23", .block = kToneBlock, .blockSize = kToneBlockSize,
       .prepare = [](CImageWnd&, Source) { tone().toneMap2Iterations = 20; },
       .expected =
           [](layer& t, layer&, CImageWnd&, Source) {
             const tonemapparams& p = tone();
             t.toneMap2(20, p.toneMap2SecondaryIterations, p.toneMap2ColorSaturation, p.toneMap2Equalize != 0,
                        p.toneMap2PresetFunction, p.toneMap2PresetParameter, p.toneMap2UseDiagonalDifferences != 0,
                        p.toneMap2UseMagnitudes != 0, p.toneMap2OutlierRadius);
           }},
      // The redo rebuilds the picture that Tone Map 1 left, with a new contrast.
      {.id = kRedo, .runs = "M23", .block = kToneBlock, .blockSize = kToneBlockSize,
       .prepare =
           [](CImageWnd& w, Source) {
             tone().toneMap1UseSlidersForRedo = 0;
             layer l = Copy(*w.m_top);
             toneMap1(l);
             tone().toneMap1ContrastParameter = 0.2f;
           },
       .expected = [](layer& t, layer&, CImageWnd&, Source) { toneMapRedo(t); }},
  };
  runTable(cases, kW, kH);
}

TEST_F(StackingMenu, TemplateIsMadeReplacedUsedAndDestroyed) {
  ScriptedUi ui;
  w().m_f2Operation = program::kNoOp;
  const int items[] = {kDestroyTemplate, kTranslational, kRotational, kElastic};
  for (int id : items) EXPECT_FALSE(enabled(id)) << id;
  EXPECT_TRUE(enabled(kCreateTemplate));
  Scene(48, 40);
  // The first template drops the Stacking menu down; the image keeps its pixels and no undo copy.
  align().templateMinimumDimension = 20;
  forgetUndo();
  menu(kCreateTemplate);
  matrixarray expected = viqtest::templateOf(*w().m_top, 20);
  ASSERT_EQ(w().m_template.count, 2);
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(viqtest::sameBits(w().m_template.items[k], expected.items[k])) << k;
  EXPECT_EQ(frameHost.openedMenus, std::vector<int>{res::MenuStacking});
  EXPECT_FALSE(hasUndo());
  EXPECT_EQ(w().m_f2Operation, program::kNoOp);
  for (int id : items) EXPECT_TRUE(enabled(id)) << id;
  // Another one replaces it, without the menu.
  align().templateMinimumDimension = 5;
  menu(kCreateTemplate);
  EXPECT_EQ(w().m_template.count, 4);
  EXPECT_EQ(frameHost.openedMenus.size(), 1u);
  // Ctrl: Destroy Template becomes the F2 operation and the template stays; then it goes.
  ctrlAssign = true;
  menu(kDestroyTemplate);
  EXPECT_EQ(w().m_f2Operation, kDestroyTemplate);
  EXPECT_EQ(w().m_template.count, 4);
  menu(kDestroyTemplate);
  EXPECT_EQ(w().m_template.count, 0);
  for (int id : items) EXPECT_FALSE(enabled(id)) << id;
  // Without a template Destroy Template does nothing, with Ctrl neither.
  w().m_f2Operation = program::kNoOp;
  ctrlAssign = true;
  menu(kDestroyTemplate);
  EXPECT_EQ(w().m_f2Operation, program::kNoOp);
  ctrlAssign = false;
  // Ctrl makes Create Alignment Template the F2 operation; F2 then makes the template, and the
  // menu stays up.
  ctrlAssign = true;
  menu(kCreateTemplate);
  EXPECT_EQ(w().m_f2Operation, kCreateTemplate);
  EXPECT_EQ(w().m_template.count, 0);
  EXPECT_FALSE(ctrlAssign);
  key(kCreateTemplate, F2);
  EXPECT_EQ(w().m_template.count, 4);
  EXPECT_EQ(frameHost.openedMenus.size(), 1u);
  // The template survives the alignments that use it.
  key(kTranslational, F2);
  key(kElastic, F3);
  EXPECT_EQ(w().m_template.count, 4);
  // No pixels: nothing is made.
  key(kDestroyTemplate, F2);
  w().m_topLayer.clear(true);
  menu(kCreateTemplate);
  key(kCreateTemplate, F2);
  EXPECT_EQ(w().m_template.count, 0);
  // The template belongs to its window: another window has none, and each goes with its window.
  CImageWnd other;
  EXPECT_EQ(other.m_template.count, 0);
}

TEST_F(StackingMenu, BatchReleasesTheTemplateAtItsEndWhenAsked) {
  SetText(theSettings.fileParams.batchSuffix, "_a");
  SetText(theSettings.fileParams.batchExtension, "PNG");
  std::vector<std::string> files;
  for (int k = 0; k < 2; ++k) {
    files.push_back(folder.file("frame" + std::to_string(k) + ".png"));
    ASSERT_EQ(WritePngImage(sceneLayer(48, 40, k + 1, 0), files.back(), 8, 6), nullptr);
  }
  for (bool release : {true, false}) {
    SCOPED_TRACE(release);
    theSettings.fileParams.batchDestroyAlignmentTemp = release;
    Scene(48, 40);
    menu(kCreateTemplate);
    menu(kTranslational);
    ASSERT_EQ(w().m_f2Operation, kTranslational);
    ScriptedUi ui;
    ui.expectFile().chooseAll(files);
    w().BatchOperation();
    EXPECT_EQ(w().m_template.count > 0, !release);
    EXPECT_EQ(w().m_statusText, "Processed 2 of 2");
    // The last frame, moved by (2, 0), was aligned to the template before it was saved.
    EXPECT_LT(maxInnerDiff(w().m_top->planes[1], sceneLayer(48, 40).planes[1], 4), 2);
    EXPECT_TRUE(std::filesystem::exists(folder.file("frame1_a.PNG")));
  }
}

TEST_F(StackingMenu, AlignmentsMoveAShiftedImageBackOntoTheReference) {
  struct Case {
    int id;
    double dx, dy, tolerance;  // tolerance: of the largest inner difference, as a share of the one before
  } cases[] = {{kTranslational, 3, -2, 1e-4}, {kRotational, 2, 1, 0.1}, {kElastic, -2, 1, 0.01}, {kLayerElastic, 2, -1, 0.01}};
  constexpr int kW = 96, kH = 72, kMargin = 24;  // the elastic maps are least sure at the edges
  align().alignSelectType = 1;
  align().alignMinimumScaleFactor = 0.95f;
  align().alignMaximumScaleFactor = 1.05f;
  align().alignMaximumShift = 6;
  align().alignMorphologicalAccuracy = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScriptedUi ui;
    const layer reference = sceneLayer(kW, kH);
    w().m_template.clear();
    if (c.id == kLayerElastic) {
      // Elastic Alignment of the Layer menu: the reference is the bottom layer.
      w().m_bottomLayer = reference;
      ASSERT_TRUE(CImageWnd::RenderInto(w().m_bottomLayer, w().m_displayB));
    } else {
      Scene(kW, kH);
      menu(kCreateTemplate);
    }
    Scene(kW, kH, c.dx, c.dy);
    double before[3];
    for (int p = 0; p < 3; ++p) before[p] = maxInnerDiff(w().m_top->planes[p], reference.planes[p], kMargin);
    menu(c.id);
    EXPECT_EQ(w().m_f2Operation, c.id);
    EXPECT_EQ(maxInnerDiff(w().m_top->planes[1], sceneLayer(kW, kH, c.dx, c.dy).planes[1], 0), 0)
        << "the menu only assigns";
    // Recorded as a step, it keeps nothing in the step's slot: it reads its page when it runs.
    startRecording();
    key(c.id, F2);
    recording = false;
    EXPECT_EQ(theSettings.prog.stepCount, 1);
    const std::vector<std::uint8_t> untouched(program::kSlotBytes, 0xA5);
    EXPECT_TRUE(slotHolds(0, 0, untouched.data(), untouched.size()));
    for (int p = 0; p < 3; ++p)
      EXPECT_LT(maxInnerDiff(w().m_top->planes[p], reference.planes[p], kMargin), c.tolerance * before[p]) << p;
  }
}

TEST_F(StackingMenu, AlignmentsWithoutATemplateOrOfAnotherSizeChangeNothing) {
  for (int id : {kTranslational, kRotational, kElastic}) {
    SCOPED_TRACE(id);
    ScriptedUi ui;
    Scene(40, 30, 1, 1);
    w().m_template.clear();
    // No template: the command does not even become the F2 operation, and F2 and F3 do nothing.
    expectIgnored(id);
    const layer before = Copy(*w().m_top);
    // A template of another size: the alignment says so and leaves the image (after the undo copy).
    w().m_template = viqtest::templateOf(sceneLayer(30, 40), 12);
    viqtest::TestHooks hooks;
    key(id, F2);
    EXPECT_EQ(hooks.messages, std::vector<std::string>{"Improper dimensions!\nImage: 40 x 30\nTempl: 30 x 40"});
    EXPECT_TRUE(SamePlanes(*w().m_top, before));
    EXPECT_TRUE(undoHolds(before));
  }
}

TEST_F(StackingMenu, CtrlBreakInAToneMapLeavesABlackImage) {
  for (int id : {kToneMap1, kToneMap2}) {
    SCOPED_TRACE(id);
    viqtest::TestHooks hooks;
    Picture(24, 16);
    const layer before = Copy(*w().m_top);
    forgetUndo();
    w().m_timeText.clear();
    hooks.pressBreak();
    menu(id);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < w().m_top->count; ++i) ASSERT_EQ(w().m_top->planes[c].x[i], 0) << c << " " << i;
    EXPECT_TRUE(undoHolds(before));
    EXPECT_FALSE(w().m_timeText.empty()) << "refreshed";
  }
}

TEST_F(StackingMenu, ProgramStepReplaysTheWholeToneMapBlock) {
  // A Tone Map 2 step brings back the Tone Map 1 fields recorded with it.
  tone().toneMap2Iterations = 5;
  std::vector<std::uint8_t> recorded(settingsAt(kToneBlock), settingsAt(kToneBlock) + kToneBlockSize);
  recorded[0] ^= 0x40;  // another contrast parameter
  std::memcpy(theSettings.prog.slot(1), recorded.data(), recorded.size());
  programRunning = true;
  programStep = 1;
  key(kToneMap2, F2);
  programRunning = false;
  EXPECT_EQ(std::memcmp(settingsAt(kToneBlock), recorded.data(), kToneBlockSize), 0);
}

// Redo Same Image: the slider dialogs of a run, as a host that moves their sliders sees them.
class RedoSameImage : public StackingMenu {
 protected:
  struct Dialog {
    std::string title;
    float scale, offset, deflt;
    int position;
    bool restored;
    SliderRect at;
    bool busy;
  };
  struct Host : SlidersHost {
    std::vector<Dialog> shown;
    std::function<void(CSlidersDlg&, int)> act;  // what the user does in dialog k
    int runModal(CSlidersDlg& d) override {
      shown.push_back({d.m_title, d.m_scale, d.m_offset, d.m_default, d.m_positions[0], d.m_restorePosition,
                       d.m_lastRect, workerBusy});
      if (act) act(d, static_cast<int>(shown.size()) - 1);
      const int k = static_cast<int>(shown.size());
      d.OnDestroy({10 * k, 20 * k, 10 * k + 300, 20 * k + 80});
      return 1;
    }
  } host;
  void SetUp() override {
    StackingMenu::SetUp();
    previous = SetSlidersHost(&host);
    Picture(24, 16);
  }
  void TearDown() override {
    SetSlidersHost(previous);
    StackingMenu::TearDown();
  }
  // The image that the redo makes with the values the settings hold now.
  layer redone() {
    layer l;
    toneMapRedo(l);
    return l;
  }
  SlidersHost* previous = nullptr;
};

TEST_F(RedoSameImage, WaitsForToneMap1AndSaysWhenItsFilesAreGone) {
  ScriptedUi ui;
  toneMapRedoFlags = 0;
  EXPECT_FALSE(enabled(kRedo));
  const layer before = Copy(*w().m_top);
  forgetUndo();
  key(kRedo, F2);
  EXPECT_TRUE(SamePlanes(*w().m_top, before));
  EXPECT_FALSE(hasUndo());
  EXPECT_EQ(host.shown.size(), 3u) << "the sliders follow the run, as F2 too";
  // After Tone Map 1 the redo is offered.
  tone().toneMap1UseSlidersForRedo = 0;
  menu(kToneMap1);
  EXPECT_NE(toneMapRedoFlags, 0u);
  EXPECT_TRUE(enabled(kRedo));
  // A file that has gone: the message, and the image as it was.
  const layer mapped = Copy(*w().m_top);
  RemoveProgramFile(OwnProgramFileName("blswas.c.mat"));
  ui.expectMessage("PROBLEM OPENING FILE!", "Redo Same Image");
  menu(kRedo);
  EXPECT_TRUE(SamePlanes(*w().m_top, mapped));
}

TEST_F(RedoSameImage, ToneMap1ThatCannotWriteItsFilesSaysSo) {
  ScriptedUi ui;
  tone().toneMap1UseSlidersForRedo = 0;
  const std::string folderBefore = programFolder;
  programFolder = folder.file("gone/");
  ui.expectMessage("PROBLEM OPENING FILE!", "Tone Map 1");
  menu(kToneMap1);
  programFolder = folderBefore;
  EXPECT_TRUE(ui.done());
}

TEST_F(RedoSameImage, SlidersRunTheRedoAgainOnEachRelease) {
  ScriptedUi ui;
  tone().toneMap1UseSlidersForRedo = 0;
  menu(kToneMap1);
  tone().toneMap1UseSlidersForRedo = 1;
  tone().toneMap1ContrastParameter = 0.1f;
  // Contrast: the right button sets the default; saturation and sharpener: a release at a position.
  std::vector<bool> matched;
  host.act = [&](CSlidersDlg& d, int k) {
    forgetUndo();
    const layer shownBefore = Copy(*w().m_top);
    if (k == 0) {
      d.OnRButtonDown();
    } else {
      d.m_sliders[0].OnLButtonUp(k == 1 ? 4000 : 7500);
    }
    matched.push_back(SamePlanes(*w().m_top, redone()) && undoHolds(shownBefore));
  };
  menu(kRedo);
  ASSERT_EQ(host.shown.size(), 3u);
  const struct {
    const char* title;
    float scale, offset, deflt;
    int position;
  } expected[] = {{"Contrast", 0.0001f, 0.001f, 0.025f, 990},
                  {"Color Saturation", 0.0002f, 0, 0.5f, 2500},
                  {"Sharpener", 0.0002f, 0, 1, 5000}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const Dialog& d = host.shown[k];
    EXPECT_EQ(d.title, expected[k].title);
    EXPECT_EQ(d.scale, expected[k].scale);
    EXPECT_EQ(d.offset, expected[k].offset);
    EXPECT_EQ(d.deflt, expected[k].deflt);
    EXPECT_NEAR(d.position, expected[k].position, 1);
    EXPECT_EQ(d.restored, k > 0) << "each later dialog opens where the previous one closed";
    if (k > 0) EXPECT_EQ(d.at.left, 10 * k);
    EXPECT_TRUE(matched[k]) << "the callback redid the image with a fresh undo copy";
  }
  EXPECT_FLOAT_EQ(tone().toneMap1ContrastParameter, 0.025f);
  EXPECT_FLOAT_EQ(tone().toneMap1ColorSaturation, 0.8f);
  EXPECT_FLOAT_EQ(tone().toneMap1Sharpener, 1.5f);
  EXPECT_TRUE(SamePlanes(*w().m_top, redone()));
  // Without "Use Sliders for Redo" one run and no dialog.
  tone().toneMap1UseSlidersForRedo = 0;
  tone().toneMap1ColorSaturation = 1.2f;
  host.act = nullptr;
  menu(kRedo);
  EXPECT_EQ(host.shown.size(), 3u);
  EXPECT_TRUE(SamePlanes(*w().m_top, redone()));
}

TEST_F(RedoSameImage, RunsOnTheWorkerThreadWithItsDialogsWhileBusy) {
  platform::testing::QueuedUiThread uiThread;
  ScriptedUi ui;
  tone().toneMap1UseSlidersForRedo = 0;
  menu(kToneMap1);
  tone().toneMap1UseSlidersForRedo = 1;
  tone().toneMap1Sharpener = 0.5f;
  runInWorker = true;
  menu(kRedo);
  ASSERT_NE(workerThread, nullptr);
  ASSERT_TRUE(uiThread.pumpUntil([] { return workerThread == nullptr; }));
  runInWorker = false;
  ASSERT_EQ(host.shown.size(), 3u);
  for (const Dialog& d : host.shown) EXPECT_TRUE(d.busy) << d.title;
  EXPECT_FALSE(workerBusy);
  EXPECT_TRUE(SamePlanes(*w().m_top, redone()));
}

TEST_F(StackingMenu, MenuItemsHaveTheirHandlers) {
  for (int id : {kCreateTemplate, kDestroyTemplate, kTranslational, kRotational, kElastic, kToneMap1, kToneMap2, kRedo})
    EXPECT_NE(HandlerForCommand(id), nullptr) << id;
  EXPECT_TRUE(enabled(kToneMap1));
  EXPECT_TRUE(enabled(kToneMap2));
}

}  // namespace
