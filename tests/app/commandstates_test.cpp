// Command states of the image window (every rule over a few window states), the refresh of the
// menu titles and the six status panes, and the option toggles.

#include <algorithm>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "app/commandstates.h"
#include "numeric/simd.h"
#include "platform/testing/scripted_ui.h"
#include "resources/resources.h"
#include "tests/app/window_fixture.h"

namespace {

using platform::testing::ScriptedUi;
using viqtest::SetPicture;
using viqtest::WindowFixture;

// insert() reports false for an id that is already in the set, so an id listed in two rules, or
// twice in one, fails with its number.
TEST(CommandStates, EachIdHasOneRule) {
  std::set<int> seen;
  int planesRow = 0;
  for (const StateRule& r : StateRules()) {
    for (int id : r.ids) {
      EXPECT_TRUE(seen.insert(id).second) << "twice: " << id;
      EXPECT_GE(id, 4000);
      EXPECT_LE(id, 4362);
    }
    if (r.enable == EnableRule::Planes && r.check == CheckRule::None) planesRow = static_cast<int>(r.ids.size());
  }
  EXPECT_EQ(planesRow, 92);
  // The 245 ids of the rule table, and Set Other Defaults, which waits while the window is busy.
  EXPECT_EQ(seen.size(), 246u);
  // A null rule means that the command is left enabled, so an id dropped from the table by mistake
  // would not be greyed out. The total above guards against that.
  EXPECT_EQ(StateRuleOf(4004), nullptr) << "Home has no rule: always enabled";
  EXPECT_EQ(SpaceOfItem(4177), kSpaceYcbcrx);
}

class CommandStateTest : public WindowFixture {
 protected:
  // The window states the rules are walked over.
  enum State { Busy, Empty, Planes, TwoLayers, Masks, DisplayOnly, StateCount };

  // Builds the window afresh for each state, so no layer, mask or option of the window is left
  // over from the state before. The states build on each other: Masks is TwoLayers with masks
  // added, and Busy is Masks with the worker running.
  void enter(State s) {
    window = std::make_unique<CImageWnd>();
    window->SetHost(&windowHost);
    // Keeps the walk independent of what the processor of the test machine offers.
    useSimd = false;
    if (s == Empty) return;
    SetPicture(w(), 4, 3);
    if (s == DisplayOnly) {
      // Drops the float planes but keeps the display picture, which is what sets this state apart
      // from Empty.
      w().OnDestroyFloatBuffersKey();
      return;
    }
    if (s == TwoLayers || s == Masks || s == Busy) {
      w().m_bottomLayer = w().m_topLayer;
      ASSERT_TRUE(CImageWnd::RenderInto(w().m_bottomLayer, w().m_displayB));
    }
    if (s == Masks || s == Busy) {
      // Despite its name, clearMask leaves the layer with a mask: hasMask() is true after it.
      w().m_topLayer.clearMask();
      w().m_bottomLayer.clearMask();
    }
    // Busy has the same layers and masks as Masks, so where the first and fifth characters of a
    // row differ, the running worker is the reason.
    workerBusy = s == Busy;
  }
  // Applies only the rule, without running the command. An id that has no rule fails here, so such
  // commands cannot be walked with this helper.
  CmdUI state(int id) {
    CmdUI ui;
    ui.id = id;
    EXPECT_TRUE(w().ApplyStateRule(ui)) << id;
    return ui;
  }
};

TEST_F(CommandStateTest, EveryRuleOverTheWindowStates) {
  // Per state (busy, empty, planes, two layers, masks on both, display only): enabled, and the
  // check mark ('-' none).
  struct Row {
    // The position in each string is the value of State. For 4164, "001110" means disabled while
    // busy and when empty, enabled with planes, two layers and masks, and disabled for display
    // only. 4220 shows that the strings are independent: it is enabled only in the last state, yet
    // checked in the four states that have float planes.
    int id;
    const char* enabled;
    const char* checked;
  } rows[] = {
      {4000, "011111", "------"}, {4133, "011111", "------"}, {4164, "001110", "------"}, {4001, "001111", "------"},
      {4028, "101111", "------"}, {4052, "000110", "------"}, {4037, "000110", "000000"},
      {4088, "000110", "------"}, {4193, "000110", "------"}, {4184, "000110", "------"},
      {4242, "000110", "------"}, {4039, "000010", "------"}, {4137, "000010", "------"},
      {4320, "000000", "------"}, {4251, "001110", "------"}, {4324, "000000", "------"},
      {4238, "000000", "------"}, {4328, "000000", "------"}, {4237, "000000", "------"},
      {4200, "000000", "------"}, {4201, "000000", "------"}, {4350, "000000", "------"},
      {4352, "000000", "------"}, {4346, "000000", "------"}, {4347, "000000", "------"},
      {4181, "000000", "------"}, {4314, "000000", "------"}, {4313, "000000", "------"},
      {4093, "011111", "------"}, {4221, "000000", "------"}, {4025, "000000", "------"},
      {4183, "000000", "------"}, {4182, "000000", "------"}, {4220, "000001", "101110"},
      {4167, "001110", "010001"}, {4254, "001110", "000000"}, {4013, "011111", "111111"},
      {4014, "011111", "000000"}, {4015, "001111", "100110"}, {4024, "001110", "100010"},
      {4036, "000010", "000000"}, {4049, "000010", "111111"}, {4356, "000000", "111111"},
      {4064, "001110", "000000"}, {4065, "000000", "------"}, {4070, "011111", "111111"},
      {4083, "000110", "000000"}, {4084, "000110", "000000"}, {4057, "001110", "000000"},
      {4098, "000010", "000000"}, {4358, "001110", "111111"}, {4357, "001110", "------"},
      {4120, "001110", "000000"}, {4123, "000000", "------"}, {4121, "000000", "------"},
      {4129, "011111", "------"}, {4042, "111111", "111111"}, {4142, "111111", "000000"},
      {4311, "111111", "000000"}, {4331, "111111", "111111"}, {4353, "100000", "------"},
  };
  // Every rule row is walked.
  std::set<const StateRule*> covered;
  for (const Row& r : rows) covered.insert(StateRuleOf(r.id));
  // Comparing the number of different rules touched with the size of the table makes a new rule
  // fail here until one of its ids gets a row above.
  EXPECT_EQ(covered.size(), StateRules().size());

  for (int s = 0; s < StateCount; ++s) {
    enter(static_cast<State>(s));
    for (const Row& r : rows) {
      CmdUI ui = state(r.id);
      EXPECT_EQ(ui.enabled, r.enabled[s] == '1') << r.id << " in state " << s;
      // A '-' becomes -1, the value expected when the rule sets no check mark. The digits become 0
      // for unchecked and 1 for checked.
      int check = r.checked[s] == '-' ? -1 : r.checked[s] - '0';
      EXPECT_EQ(ui.check, check) << r.id << " in state " << s;
    }
    // The flag is global, and enter() returns for Empty before it would set it. Without this line
    // the Empty state, which follows Busy, would be walked as busy too.
    workerBusy = false;
  }
}

TEST_F(CommandStateTest, RulesOfColourSpaceShapeAndWindowState) {
  // Each case starts from one 4 x 3 RGB layer and changes only what its text names. Several come
  // in pairs that hold a limit from both sides: 4328 is enabled for a single channel 35 wide, but
  // not at 37 wide and not with all channels.
  struct Case {
    const char* what;
    std::function<void(CImageWnd&)> setup;
    int id;
    bool enabled;
  } cases[] = {
      {"YCbCr family", [](CImageWnd& w) { w.m_topLayer.toColorSpace(kSpaceYuv | 7); }, 4320, true},
      {"HSV is not", [](CImageWnd& w) { w.m_topLayer.toColorSpace(kSpaceHsv | 7); }, 4361, false},
      {"seam regions need RGB", [](CImageWnd& w) { w.m_topLayer.toColorSpace(kSpaceYcbcr | 7); }, 4251, false},
      {"alpha view in RGBA", [](CImageWnd& w) { w.m_topLayer.toColorSpace(kSpaceRgba | 15); }, 4356, true},
      {"kernel from a point: one channel, odd sizes below 36", [](CImageWnd& w) { SetPicture(w, 35, 3, 16 | 2); },
       4328, true},
      {"kernel from a point: all channels", [](CImageWnd& w) { SetPicture(w, 5, 3); }, 4328, false},
      {"kernel from a point: 37 wide", [](CImageWnd& w) { SetPicture(w, 37, 3, 16 | 2); }, 4328, false},
      {"two layers, one channel",
       [](CImageWnd& w) {
         // The channel is cut down before the copy, so both layers end up with the same single
         // channel.
         w.m_topLayer.flags = 16 | 4;
         w.m_bottomLayer = w.m_topLayer;
       },
       4237, true},
      {"rubber band of 50 x 50",
       [](CImageWnd& w) {
         w.m_rubberEnd[0] = 50;
         w.m_rubberEnd[1] = 50;
       },
       4201, true},
      {"rubber band of 49 x 50",
       [](CImageWnd& w) {
         // One pixel short in one direction is enough to disable the command, although the other
         // side reaches 50.
         w.m_rubberEnd[0] = 49;
         w.m_rubberEnd[1] = 50;
       },
       4351, false},
      {"rubber band of 3 x 0: no area",
       [](CImageWnd& w) {
         w.m_rubberEnd[0] = 3;
         w.m_rubberEnd[1] = 0;
       },
       4182, false},
      {"window with a file", [](CImageWnd& w) { w.m_hasFile = true; }, 4033, true},
      {"no float planes on read", [](CImageWnd&) { theSettings.fileParams.noFloatingPointBuffers = 1; }, 4093, false},
      {"undo copies off", [](CImageWnd&) { theSettings.undoBackups = 0; }, 4357, false},
      // A layer emptied after its undo copy was taken (a cancelled resize): Undo brings it back.
      {"layer emptied after its undo copy",
       [](CImageWnd& w) {
         w.BackupForUndo();
         w.m_topLayer.clear(false);
       },
       4357, true},
      {"layer emptied, undo copies turned off since",
       [](CImageWnd& w) {
         w.BackupForUndo();
         w.m_topLayer.clear(false);
         // The option is read when the state is asked for. The undo copy taken before still
         // exists, but the command is disabled all the same.
         theSettings.undoBackups = 0;
       },
       4357, false},
      {"layer emptied, busy",
       [](CImageWnd& w) {
         w.BackupForUndo();
         w.m_topLayer.clear(false);
         workerBusy = true;
       },
       4357, false},
      {"program with steps", [](CImageWnd&) { theSettings.prog.stepCount = 2; }, 4121, true},
      {"program while recording",
       [](CImageWnd&) {
         theSettings.prog.stepCount = 2;
         recording = true;
       },
       4121, false},
      {"delete a step while recording", [](CImageWnd&) { recording = true; }, 4123, true},
      {"paint in fitted display", [](CImageWnd& w) { w.m_fitToScreen = true; }, 4064, false},
      {"radius in paint mode", [](CImageWnd& w) { w.m_paintMode = true; }, 4065, true},
  };
  for (const Case& c : cases) {
    // Some cases change the global settings or the recording flag, so both are reset before the
    // next setup. The busy flag is cleared after the check for the same reason.
    theSettings = settings();
    recording = false;
    window = std::make_unique<CImageWnd>();
    SetPicture(w(), 4, 3);
    c.setup(w());
    EXPECT_EQ(state(c.id).enabled, c.enabled) << c.what;
    workerBusy = false;
  }
}

TEST_F(CommandStateTest, RefreshWritesTitlesAndPanes) {
  ScriptedUi ui;
  // An empty window: the headings, and pane 5 with the window's time.
  w().m_timeText = "1.00 secs";
  // Nothing refreshes the panes and titles by itself here: each block changes the window first and
  // then calls this, and only then can the frame host be compared.
  w().UpdateMenuAndStatus();
  EXPECT_EQ(frameHost.panes[0], "Dimensions");
  EXPECT_EQ(frameHost.panes[5], "1.00 secs");
  EXPECT_EQ(frameHost.captions.layer, "Layer(Off)");
  EXPECT_EQ(frameHost.captions.mask, "Mask(Off)");
  EXPECT_TRUE(frameHost.captions.condOn);
  EXPECT_EQ(frameHost.captions.autoQuery, "AutoQ( On)");

  // Up to four digits the width gets two leading spaces, and from five digits on none: "  9999 X
  // 2" but "10000 X 2". The code holds the colour space and the channel bits together, so 16 | 2
  // gives the space RGB with only G, and 0x20000 | 6 gives YCbCr with CbCr.
  struct Case {
    int width;
    unsigned code;
    const char* size;
    const char* space;
    const char* channels;
  } cases[] = {
      {9999, 16 | 7, "  9999 X 2", "RGB", "RGB"},  {10000, 16 | 7, "10000 X 2", "RGB", "RGB"},
      {4, 16 | 2, "  4 X 2", "RGB", "G"},          {4, 0x20000 | 6, "  4 X 2", "YCbCr", "CbCr"},
      {4, 32 | 9, "  4 X 2", "L1", "rL1"},
  };
  for (const Case& c : cases) {
    SetPicture(w(), c.width, 2, c.code);
    w().m_statusText = "status";
    w().UpdateMenuAndStatus();
    EXPECT_EQ(frameHost.panes[0], c.size);
    EXPECT_EQ(frameHost.panes[1], c.space);
    EXPECT_EQ(frameHost.panes[2], c.channels);
    EXPECT_EQ(frameHost.panes[3], "Layer 1 of 1");
    EXPECT_EQ(frameHost.panes[4], "status");
  }

  // Two layers, the bottom one shown on top; mask, paint mode, options off.
  SetPicture(w(), 4, 2);
  w().m_bottomLayer = w().m_topLayer;
  CImageWnd::RenderInto(w().m_bottomLayer, w().m_displayB);
  w().UpdateMenuAndStatus();
  EXPECT_EQ(frameHost.panes[3], "Layer 1 of 2");
  EXPECT_EQ(frameHost.captions.layer, "Layer( On)");
  // Only the pointers change places; the layers stay where they are. The layer number names the
  // object that is on top, so it becomes 2. The display pointers have to be swapped along, or a
  // layer would be paired with the picture of the other one.
  std::swap(w().m_top, w().m_bottom);
  std::swap(w().m_topDisplay, w().m_bottomDisplay);
  // This goes through the pointer, so it is the second layer that gets the mask. The mask title
  // follows whichever layer is on top.
  w().m_top->clearMask();
  w().m_paintMode = true;
  theSettings.conditionalOperations = 0;
  theSettings.autoQuery = 0;
  w().m_f2Caption = "Gaussian";
  w().UpdateMenuAndStatus();
  EXPECT_EQ(frameHost.panes[3], "Layer 2 of 2");
  EXPECT_EQ(frameHost.captions.mask, "Mask( On)");
  EXPECT_EQ(frameHost.captions.paint, "Paint( On)");
  EXPECT_FALSE(frameHost.captions.condOn);
  EXPECT_EQ(frameHost.captions.autoQuery, "AutoQ(Off)");
  EXPECT_EQ(frameHost.captions.operation, "Gaussian");

  // Without float planes: no channels, and the status text marked.
  w().OnDestroyFloatBuffersKey();
  w().m_statusText = "x";
  w().UpdateMenuAndStatus();
  EXPECT_EQ(frameHost.panes[2], "");
  EXPECT_EQ(frameHost.panes[4], "x (No FDIB)");
  // The size still shows without float planes, while the channel pane is empty.
  EXPECT_EQ(frameHost.panes[0], "  4 X 2");

  // While busy only pane 4 follows.
  workerBusy = true;
  // A marker no refresh would write: if the busy window updated this pane, the text would be
  // replaced by the size.
  frameHost.panes[0] = "kept";
  w().m_statusText = "Processing step 1 of 2";
  w().UpdateMenuAndStatus();
  EXPECT_EQ(frameHost.panes[0], "kept");
  EXPECT_EQ(frameHost.panes[4], "Processing step 1 of 2");
}

// Each toggle has to change the stored setting and, where there is one, the live switch that goes
// with it. The calls build on each other, so their order matters: Auto Query, turned off first, is
// still off when the undo count is reached.
TEST_F(CommandStateTest, OptionTogglesChangeTheRecordAndTheSwitches) {
  ScriptedUi ui;
  SetPicture(w(), 4, 3);
  w().OnAutoQuery();
  EXPECT_EQ(theSettings.autoQuery, 0);
  EXPECT_EQ(frameHost.captions.autoQuery, "AutoQ(Off)");
  w().OnAutoMenu();
  EXPECT_EQ(theSettings.autoMenu, 1);
  w().OnUseMultithreading();
  EXPECT_EQ(theSettings.useMultithreadingSetting, 0);
  EXPECT_FALSE(runInWorker);
  w().OnUseMultithreading();
  EXPECT_TRUE(runInWorker);

  // The processor flags are set by hand so that the toggle behaves the same on every test machine.
  // Both are needed: with SSE2 taken away below, the command answers with a message and the
  // setting is 0 afterwards.
  processorHasSse = processorHasSse2 = true;
  w().OnUseSimd();
  EXPECT_EQ(theSettings.useSimdSetting, 0);
  EXPECT_FALSE(useSimd);
  w().OnUseSimd();
  EXPECT_TRUE(useSimd);
  processorHasSse2 = false;
  ui.expectMessage("Apparently, your computer doesn't\nsupport SSE and SSE2!");
  w().OnUseSimd();
  EXPECT_EQ(theSettings.useSimdSetting, 0);
  useSimd = false;

  // The monitor toggles reopen the Options menu, unless a NumPad key or a running F2 says not.
  w().OnAwakenMonitor();
  EXPECT_EQ(theSettings.monitorWake, 0);
  w().OnMonitorSleep();
  EXPECT_EQ(theSettings.monitorSleep, 1);
  EXPECT_EQ(frameHost.openedMenus, (std::vector<int>{res::MenuOptions, res::MenuOptions}));
  EXPECT_TRUE(menuClickPending);
  numPadToggle = true;
  w().OnAwakenMonitor();
  // The NumPad flag holds for one command and is used up by it. Neither this toggle nor the one
  // under a running F2 opens the menu, so the count stays at the two from before.
  EXPECT_FALSE(numPadToggle);
  f2Running = true;
  w().OnAwakenMonitor();
  f2Running = false;
  EXPECT_EQ(frameHost.openedMenus.size(), 2u);

  // Sound needs viq.wav in the program folder.
  ui.expectMessage("File, viq.wav, not found.\nPut any WAV file renamed viq.wav in same directory as viq.exe.");
  w().OnSoundNotification();
  EXPECT_EQ(theSettings.soundOnCompletion, 0);
  // Four bytes are no playable sound, but the file only has to exist here: the fake sound service
  // just notes the name it is asked to play.
  viqtest::writeBytes(folder.file("viq.wav"), {'R', 'I', 'F', 'F'});
  w().OnSoundNotification();
  EXPECT_EQ(theSettings.soundOnCompletion, 1);
  EXPECT_EQ(services.sound.plays(), std::vector<std::string>{"viq.wav"});
  // Turning the sound on plays it once as a sample; turning it off plays nothing, so the count
  // stays at one.
  w().OnSoundNotification();
  EXPECT_EQ(theSettings.soundOnCompletion, 0);
  EXPECT_EQ(services.sound.plays().size(), 1u);

  // The undo count's page shows only with AutoQ on.
  w().OnAutomaticBackup();
  theSettings.autoQuery = 1;
  ui.expectProperties(93, 14);
  w().OnAutomaticBackup();

  w().OnFullScreen();
  w().OnFullScreen();
  EXPECT_EQ(frameHost.fullScreen, (std::vector<bool>{true, false}));
  w().OnTakeFocus();
  EXPECT_EQ(windowHost.focusTaken, 1);
  // Confirms that every scripted message and page was really shown. Without it, a dialog that
  // never appeared would go unnoticed.
  EXPECT_TRUE(ui.done());
}

TEST_F(CommandStateTest, SetOtherDefaultsLeavesOnePlainRgbLayer) {
  // The setup moves everything the command resets away from its default: a second layer, another
  // colour space, a mask, paint mode and conditional operations.
  SetPicture(w(), 4, 3);
  w().m_bottomLayer = w().m_topLayer;
  CImageWnd::RenderInto(w().m_bottomLayer, w().m_displayB);
  w().m_topLayer.toColorSpace(kSpaceYcbcr | 7);
  w().m_topLayer.clearMask();
  w().OnPaintMode();
  theSettings.conditionalOperations = 0;
  w().OnSetOtherDefaults();
  EXPECT_EQ(w().m_bottomLayer.count, 0);
  EXPECT_TRUE(w().m_displayB.isNull());
  EXPECT_EQ(SpaceOf(w().m_topLayer.flags), kSpaceRgb);
  // The pixel values are converted back to RGB, not just relabelled. The trip through YCbCr costs
  // a little precision, hence the tolerance.
  EXPECT_NEAR(w().m_topLayer.planes[0].x[5], 11.0f, 0.05);
  EXPECT_FALSE(w().m_topLayer.hasMask());
  EXPECT_FALSE(w().m_paintMode);
  EXPECT_EQ(theSettings.conditionalOperations, 1);
  EXPECT_EQ(frameHost.captions.layer, "Layer(Off)");
  // With Ctrl the command only becomes the F2 operation.
  w().m_topLayer.clearMask();
  ctrlAssign = true;
  w().OnSetOtherDefaults();
  EXPECT_TRUE(w().m_topLayer.hasMask());
  EXPECT_EQ(w().m_f2Operation, 4133);
}

TEST_F(CommandStateTest, DeleteLastStepOnlyWhileRecording) {
  program& p = theSettings.prog;
  progstep s;
  s.name = "Gaussian (F2)";
  s.commandId = 4164;
  // The Ctrl flag is set so that the test can see it being cleared when the step is deleted.
  s.ctrl = 1;
  p.setStep(0, s);
  p.setStep(1, s);
  p.stepCount = 2;
  // Recording is off, so this call must leave both steps alone.
  w().OnDeleteLastStep();
  EXPECT_EQ(p.stepCount, 2);
  recording = true;
  w().OnDeleteLastStep();
  EXPECT_EQ(p.stepCount, 1);
  // Lowering the count is not enough: the freed place is also reset to the empty step, with id
  // 4020, the name NoOp and no Ctrl flag. The step before it keeps its contents.
  EXPECT_EQ(p.commandIds[1], 4020);
  EXPECT_EQ(p.stepName(1), "NoOp");
  EXPECT_EQ(p.ctrlFlags[1], 0);
  EXPECT_EQ(p.commandIds[0], 4164);
}

}  // namespace
