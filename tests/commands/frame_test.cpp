// The command handler frame with fake operations and the scripted Ui: which of the shared
// steps (slot copy, page query, F2 assignment, worker thread, undo copy, operation, refresh)
// happen for each handler shape, run from the menu, as F2 or as F3, while a program is recorded
// or run, with Auto Query, Ctrl held, the worker's second call and Use Multithreading; the F3
// inverses with the Ctrl and Shift scalings; cancel and out of memory.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "app/commandroad.h"
#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "commands/frame.h"
#include "numeric/programfiles.h"
#include "platform/testing/fake_services.h"
#include "platform/testing/queued_uithread.h"
#include "platform/testing/scripted_ui.h"
#include "tests/support/test_hooks.h"

namespace {

using platform::testing::FakeServices;
using platform::testing::QueuedUiThread;
using platform::testing::ScriptedUi;

// ---- fake operations ----

struct OpLog {
  std::atomic<int> calls{0};
  std::atomic<bool> onWorker{false};
  float value = 0;
  bool inverse = false;
  bitmask* sel = nullptr;
  bool cond = false;
  enum Throw { Nothing, Cancel, OutOfMemory } toThrow = Nothing;
} opLog;
std::thread::id testThread;

void fakeOp(RunContext& ctx) {
  opLog.calls++;
  opLog.onWorker = std::this_thread::get_id() != testThread;
  opLog.value = ctx.value;
  opLog.inverse = ctx.inverse;
  opLog.sel = ctx.sel;
  opLog.cond = ctx.cond;
  ctx.top.planes[0].x[0] += 1;  // the operation changes the image before it is stopped
  if (opLog.toThrow == OpLog::Cancel) throw true;
  if (opLog.toThrow == OpLog::OutOfMemory) throw std::bad_alloc();
}

float negatedScale(float c) { return -ScaleByModifier(c); }
float reciprocalPow(float c) { return 1 / PowByModifier(c); }
float interpolationInverse(float c) {
  float p = PowByModifierInverse(c);
  return 1 / (1 - 1 / p);
}

constexpr KeyPair kAdditive{0, false, ScaleByModifier, negatedScale, KeySkip::None};
constexpr KeyPair kAdditiveNonZero{0, false, ScaleByModifier, negatedScale, KeySkip::ZeroValue};
constexpr KeyPair kMultiplicative{4, false, PowByModifier, reciprocalPow, KeySkip::InverseOfZeroAfterUndo};
constexpr KeyPair kGamma{8, false, PowByModifier, reciprocalPow, KeySkip::NonPositiveValue};
constexpr KeyPair kInterpolation{16, true, PowByModifierInverse, interpolationInverse, KeySkip::InverseOfOne};

// One handler of each shape.
const Handler kShapes[] = {
    Framed(4164, Shape::RunAfterPage).page(59).params(1744, 480).runs(fakeOp),
    Framed(4060, Shape::Threaded).page(55).params(1744, 480).runs(fakeOp),
    Framed(4054, Shape::KeyPair).page(11).params(1456, 224).keyPair(&kAdditive).runs(fakeOp),
    Framed(4089, Shape::Immediate).runs(fakeOp),
    Framed(4319, Shape::KeyOnly).page(95).params(80936, 80).runs(fakeOp),
    Framed(4039, Shape::MaskEdit).runs(fakeOp),
    Framed(4094, Shape::ViewRoll).runs(fakeOp),
};

constexpr float kSettingsMark = 0.5f;  // the first value of every block in the settings
constexpr float kStepMark = 0.125f;    // the same value in the slot of the running step
constexpr int kRunningStep = 1;

void resetRoad() {
  f2Running = f3Running = ctrlAssign = shiftHeld = false;
  ctrlVariant = shiftVariant = recording = programRunning = false;
  programStep = 0;
  workerBusy = displayBusy = batchMode = false;
  runInWorker = false;
  strokeMask.release();
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testThread = std::this_thread::get_id();
    theSettings = settings();
    resetRoad();
    window = std::make_unique<CImageWnd>();
    window->m_topLayer = layer(4, 4, kSpaceRgb | 7);
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 16; i++) window->m_topLayer.planes[c].x[i] = 100;
    window->m_f2Operation = window->m_f3Operation = 4020;
    opLog.calls = 0;
    opLog.onWorker = false;
    opLog.toThrow = OpLog::Nothing;
    opLog.value = 0;
  }
  void TearDown() override {
    window.reset();
    resetRoad();
    theSettings = settings();
  }

  // Runs the handler; a restart on the worker thread is waited for (its hand-overs to the UI
  // thread run here). True when the worker thread was started.
  bool runHandler(const Handler& h) {
    RunFramed(*window, h);
    bool started = workerThread != nullptr;
    if (started) {
      EXPECT_TRUE(uiThread.pumpUntil([] { return workerThread == nullptr; }));
    }
    return started;
  }

  float at(std::uint32_t offset) {
    float v;
    std::memcpy(&v, reinterpret_cast<std::uint8_t*>(&theSettings) + offset, sizeof v);
    return v;
  }
  void put(std::uint32_t offset, float v) { std::memcpy(reinterpret_cast<std::uint8_t*>(&theSettings) + offset, &v, 4); }
  float slotValue(int step, std::uint32_t offsetInSlot) {
    float v;
    std::memcpy(&v, theSettings.prog.slot(step) + offsetInSlot, sizeof v);
    return v;
  }
  void putSlot(int step, std::uint32_t offsetInSlot, float v) {
    std::memcpy(theSettings.prog.slot(step) + offsetInSlot, &v, sizeof v);
  }
  bool refreshed() const { return !window->m_timeText.empty(); }

  viqtest::TempProgramFolder folder;
  FakeServices services;
  QueuedUiThread uiThread;
  std::unique_ptr<CImageWnd> window;
};

enum Source { Menu, F2, F3 };
enum Program { NoProgram, Recording, Running };

TEST_F(FrameTest, StepsOfEveryShape) {
  struct Case {
    int shape;  // 1 to 7
    Source source;
    Program program;
    bool autoQuery, ctrl, busy, multithreading;
    int answer;            // of the page, when it is shown
    const char* expected;  // the steps that happen, in this order
  } cases[] = {
      // Run after the page.
      {1, Menu, NoProgram, true, false, false, false, 1, "query undo op refresh"},
      {1, Menu, NoProgram, true, false, false, false, 2, "query"},
      {1, Menu, NoProgram, false, false, false, false, 1, "undo op refresh"},
      {1, Menu, NoProgram, true, true, false, false, 1, "query assign"},
      {1, Menu, NoProgram, true, true, false, false, 2, "query"},
      {1, Menu, NoProgram, false, true, false, false, 1, "assign"},
      {1, Menu, Recording, false, false, false, true, 1, "undo op refresh"},
      {1, F2, NoProgram, true, true, false, false, 1, "undo op refresh"},
      {1, F2, Recording, true, false, false, false, 1, "record undo op refresh"},
      {1, F3, Running, true, false, false, true, 1, "replay undo op refresh"},
      // Threaded.
      {2, Menu, NoProgram, true, false, false, true, 1, "query worker undo op refresh"},
      {2, Menu, NoProgram, false, false, false, false, 1, "undo op refresh"},
      {2, Menu, NoProgram, true, false, false, true, 2, "query"},
      {2, Menu, NoProgram, false, true, false, true, 1, "assign"},
      {2, Menu, NoProgram, true, false, true, true, 1, "undo op refresh"},
      {2, F2, Running, false, false, false, true, 1, "replay undo op refresh"},
      {2, F3, Recording, true, true, false, true, 1, "record undo op refresh"},
      // Key pair: from the menu only the page and the assignment.
      {3, Menu, NoProgram, true, false, false, false, 1, "query assign"},
      {3, Menu, NoProgram, true, false, false, false, 2, "query"},
      {3, Menu, NoProgram, false, false, false, true, 1, "assign"},
      {3, Menu, NoProgram, false, true, false, false, 1, "assign"},
      {3, F2, NoProgram, true, false, false, true, 1, "undo op refresh"},
      {3, F3, Recording, false, false, false, false, 1, "record undo op refresh"},
      {3, F2, Running, false, false, false, false, 1, "replay undo op refresh"},
      // Immediate.
      {4, Menu, NoProgram, true, false, false, true, 1, "undo op refresh"},
      {4, Menu, NoProgram, true, true, false, false, 1, "assign"},
      {4, F3, Recording, false, false, false, false, 1, "undo op refresh"},
      // Key only.
      {5, Menu, NoProgram, true, false, false, false, 1, "query assign"},
      {5, Menu, NoProgram, true, false, false, false, 2, "query"},
      {5, Menu, NoProgram, false, true, false, false, 1, "assign"},
      {5, F2, Recording, false, false, false, false, 1, "record undo op refresh"},
      {5, F2, Running, true, false, false, false, 1, "replay undo op refresh"},
      {5, F3, NoProgram, true, false, false, false, 1, ""},
      // Mask edit.
      {6, Menu, NoProgram, true, false, false, true, 1, "op"},
      {6, Menu, NoProgram, false, true, false, false, 1, "assign"},
      {6, F2, Recording, false, false, false, false, 1, "op"},
      // View roll.
      {7, Menu, NoProgram, true, false, false, true, 1, "op"},
      {7, Menu, NoProgram, false, true, false, false, 1, "op"},
  };
  for (const Case& c : cases) {
    const Handler& h = kShapes[c.shape - 1];
    SCOPED_TRACE(::testing::Message() << "shape " << c.shape << " source " << c.source << " program " << c.program
                                      << " autoQ " << c.autoQuery << " ctrl " << c.ctrl << " busy " << c.busy
                                      << " multithreading " << c.multithreading << " answer " << c.answer);
    SetUp();
    ScriptedUi ui;
    theSettings.autoQuery = c.autoQuery;
    if (h.blockSize) put(h.blockOffset, kSettingsMark);
    putSlot(kRunningStep, 0, kStepMark);
    theSettings.prog.stepCount = 0;
    programStep = kRunningStep;
    recording = c.program == Recording;
    programRunning = c.program == Running;
    f2Running = c.source == F2;
    f3Running = c.source == F3;
    ctrlAssign = c.ctrl;
    workerBusy = c.busy;
    runInWorker = c.multithreading;
    bool expectQuery = std::string(c.expected).find("query") != std::string::npos;
    if (expectQuery) ui.expectProperties(h.node, h.row).result(c.answer);

    bool worker = runHandler(h);
    workerBusy = false;

    std::string steps;
    auto add = [&steps](bool happened, const char* name) {
      if (!happened) return;
      if (!steps.empty()) steps += " ";
      steps += name;
    };
    bool replayed = h.shape == Shape::KeyPair ? opLog.calls > 0 && std::fabs(opLog.value) == kStepMark
                                              : h.blockSize && at(h.blockOffset) == kStepMark;
    add(slotValue(0, 0) == kSettingsMark, "record");
    add(replayed, "replay");
    add(ui.log().size() == 1, "query");
    add(window->m_f2Operation == h.id, "assign");
    add(worker && opLog.onWorker, "worker");
    add(window->m_undoIndex == 1, "undo");
    add(opLog.calls == 1, "op");
    add(refreshed(), "refresh");
    EXPECT_EQ(steps, c.expected);
    if (h.shape == Shape::KeyPair && c.program == Running) {
      EXPECT_EQ(at(h.blockOffset), kSettingsMark) << "a replayed value stays out of the settings";
    }
    TearDown();
  }
}

TEST_F(FrameTest, NothingHappensWithoutPixels) {
  window->m_topLayer.clear(false);
  recording = true;
  for (const Handler& h : kShapes) {
    for (Source s : {Menu, F2, F3}) {
      ScriptedUi ui;  // no page may show
      f2Running = s == F2;
      f3Running = s == F3;
      ctrlAssign = s == Menu;
      theSettings.autoQuery = 1;
      if (h.blockSize) put(h.blockOffset, kSettingsMark);
      RunFramed(*window, h);
      EXPECT_EQ(opLog.calls, 0) << h.id;
      EXPECT_EQ(window->m_undoIndex, 0) << h.id;
      EXPECT_NE(slotValue(0, 0), kSettingsMark) << h.id;
      EXPECT_EQ(window->m_f2Operation, 4020) << h.id;
    }
  }
}

TEST_F(FrameTest, KeyPairValuesScalingsAndInverses) {
  struct Case {
    const KeyPair* keys;
    float c;
    Source source;
    bool ctrl, shift;
    bool undo, op;
    float value;
  } cases[] = {
      {&kAdditive, 0.05f, F2, false, true, true, true, 0.5f},
      {&kAdditive, 0.05f, F3, true, false, true, true, -0.005f},
      {&kAdditive, 0.05f, F3, false, false, true, true, -0.05f},
      {&kAdditiveNonZero, 0, F2, false, false, false, false, 0},
      {&kMultiplicative, 4, F2, true, false, true, true, std::pow(4.0f, 0.1f)},
      {&kMultiplicative, 2, F3, false, true, true, true, 1 / std::pow(2.0f, 10.0f)},
      {&kMultiplicative, 0, F3, false, false, true, false, 0},
      {&kGamma, 0, F2, false, false, false, false, 0},
      {&kGamma, -1, F3, false, false, false, false, 0},
      {&kGamma, 2, F3, false, false, true, true, 0.5f},
      {&kInterpolation, 1, F3, true, false, false, false, 0},
      {&kInterpolation, 2, F3, false, false, true, true, 2},
      {&kInterpolation, 2, F2, false, true, true, true, std::pow(2.0f, 0.1f)},
  };
  for (const Case& c : cases) {
    SetUp();
    Handler h = Framed(4054, Shape::KeyPair).page(11).params(1456, 224).keyPair(c.keys).runs(fakeOp);
    put(1456 + c.keys->field, c.c);
    f2Running = c.source == F2;
    f3Running = c.source == F3;
    ctrlVariant = c.ctrl;
    shiftVariant = c.shift;
    RunFramed(*window, h);
    SCOPED_TRACE(::testing::Message() << "field " << c.keys->field << " c " << c.c << " source " << c.source);
    EXPECT_EQ(window->m_undoIndex == 1, c.undo);
    EXPECT_EQ(opLog.calls == 1, c.op);
    EXPECT_EQ(refreshed(), c.op);
    if (c.op) {
      EXPECT_FLOAT_EQ(opLog.value, c.value);
      EXPECT_EQ(opLog.inverse, c.source == F3);
    }
    TearDown();
  }
  // A gamma of 0 does nothing from the menu either: no page.
  SetUp();
  ScriptedUi ui;
  theSettings.autoQuery = 1;
  put(1456 + kGamma.field, 0);
  RunFramed(*window, Framed(4069, Shape::KeyPair).page(13).params(1456, 224).keyPair(&kGamma).runs(fakeOp));
  EXPECT_EQ(window->m_f2Operation, 4020);
}

TEST_F(FrameTest, KeyPairRecordsItsFieldAloneAndReplaysTheStepsValue) {
  Handler h = Framed(4058, Shape::KeyPair).page(62).params(1456, 224).keyPair(&kInterpolation).runs(fakeOp);
  put(1456, kSettingsMark);  // another value of the block
  put(1456 + 16, 3);
  theSettings.prog.stepCount = 2;
  recording = f2Running = true;
  RunFramed(*window, h);
  EXPECT_EQ(slotValue(2, 16), 3) << "the value at its place in the block";
  EXPECT_EQ(slotValue(2, 0), 0) << "the rest of the block is not recorded";
  recording = false;
  // Run later with another value in the settings: the step's value counts.
  put(1456 + 16, 7);
  programRunning = f2Running = true;
  programStep = 2;
  RunFramed(*window, h);
  EXPECT_FLOAT_EQ(opLog.value, 3);
  EXPECT_EQ(at(1456 + 16), 7);
}

TEST_F(FrameTest, OperationGetsTheStrokeAndTheConditionalByte) {
  const Handler& h = kShapes[0];
  struct Case {
    bool stroke;
    std::uint8_t cond;
  } cases[] = {{false, 1}, {true, 0}, {true, 1}};
  for (const Case& c : cases) {
    if (c.stroke) strokeMask.dim(4, 4); else strokeMask.release();
    theSettings.conditionalOperations = c.cond;
    f2Running = true;
    RunFramed(*window, h);
    EXPECT_EQ(opLog.sel, c.stroke ? &strokeMask : nullptr);
    EXPECT_EQ(opLog.cond, c.cond != 0);
  }
}

TEST_F(FrameTest, CancelAndOutOfMemory) {
  struct Case {
    OpLog::Throw what;
    CancelRule cancel;
    MemoryRule memory;
    bool planesZero, refresh, passedOn, emptied;
  } cases[] = {
      {OpLog::Cancel, CancelRule::ZeroTop, MemoryRule::PassOn, true, true, false, false},
      {OpLog::Cancel, CancelRule::KeepPlanes, MemoryRule::PassOn, false, true, false, false},
      {OpLog::OutOfMemory, CancelRule::ZeroTop, MemoryRule::PassOn, false, false, true, false},
      {OpLog::OutOfMemory, CancelRule::ZeroTop, MemoryRule::Recover, false, false, false, true},
  };
  for (const Case& c : cases) {
    SetUp();
    ScriptedUi ui;
    if (c.emptied) {
      ui.expectMessage("Out of memory.");
      ui.expectMessage("Try using \"Destroy Floating Point Buffer\" option!");
    }
    Handler h = Framed(4164, Shape::RunAfterPage).runs(fakeOp);
    h.cancel = c.cancel;
    h.memory = c.memory;
    opLog.toThrow = c.what;
    f2Running = true;
    bool passedOn = false;
    try {
      RunFramed(*window, h);
    } catch (const std::bad_alloc&) {
      passedOn = true;
    }
    EXPECT_EQ(passedOn, c.passedOn);
    EXPECT_EQ(window->m_undoIndex, 1) << "the undo copy comes before the operation";
    EXPECT_EQ(refreshed(), c.refresh);
    EXPECT_EQ(window->m_top->count == 0, c.emptied);
    if (!c.emptied) {
      EXPECT_EQ(window->m_top->planes[1].x[5], c.planesZero ? 0 : 100);
    }
    TearDown();
  }
}

TEST_F(FrameTest, CancelOfAThreadedFilterLeavesABlackImageAndTheUndoCopy) {
  const Handler& h = kShapes[1];
  ScriptedUi ui;
  theSettings.autoQuery = 0;
  runInWorker = true;
  opLog.toThrow = OpLog::Cancel;
  EXPECT_TRUE(runHandler(h));
  EXPECT_TRUE(opLog.onWorker);
  EXPECT_EQ(window->m_top->planes[0].x[0], 0);
  EXPECT_TRUE(refreshed());
  EXPECT_FALSE(workerBusy);
  EXPECT_TRUE(runInWorker);
  layer restored;
  ASSERT_FALSE(restored.readFdib("backup1.fdib", true));
  EXPECT_EQ(restored.planes[0].x[0], 100);
}

TEST_F(FrameTest, UndoCopiesRotateUpToTheirNumber) {
  theSettings.undoBackups = 3;
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) {
    window->m_top->planes[0].x[0] = v;
    window->BackupForUndo();
  }
  for (int k = 1; k <= 3; k++) {
    layer copy;
    ASSERT_FALSE(copy.readFdib(NumberedFileName("backup", k, "fdib"), true)) << k;
    EXPECT_EQ(copy.planes[0].x[0], 5 - k) << k;
  }
  EXPECT_NE(AccessProgramFile("backup4.fdib", 0), 0);
  theSettings.undoBackups = 0;
  RemoveProgramFile("backup1.fdib");
  window->BackupForUndo();
  EXPECT_EQ(window->m_undoIndex, 1);
  EXPECT_NE(AccessProgramFile("backup1.fdib", 0), 0);
}

TEST_F(FrameTest, ModifiersAndTheRecentOperations) {
  struct Case {
    bool ctrl, shift;
    float scale, pow, powInverse;
  } cases[] = {{false, false, 8, 8, 8}, {true, false, 0.8f, std::pow(8.0f, 0.1f), std::pow(8.0f, 10.0f)},
               {false, true, 80, std::pow(8.0f, 10.0f), std::pow(8.0f, 0.1f)},
               {true, true, 0.8f, std::pow(8.0f, 0.1f), std::pow(8.0f, 10.0f)}};
  for (const Case& c : cases) {
    ctrlVariant = c.ctrl;
    shiftVariant = c.shift;
    EXPECT_FLOAT_EQ(ScaleByModifier(8), c.scale);
    EXPECT_FLOAT_EQ(PowByModifier(8), c.pow);
    EXPECT_FLOAT_EQ(PowByModifierInverse(8), c.powInverse);
  }
  ctrlVariant = shiftVariant = false;
  theSettings.recentOperations[0] = 4164;
  theSettings.recentOperations[1] = 4060;
  theSettings.recentOperations[2] = 4164;
  ctrlAssign = shiftHeld = true;
  window->SetCurrentOperation(4164, true);
  EXPECT_EQ(theSettings.recentIndex, 2) << "an id in the list only moves the index to its last place";
  EXPECT_EQ(window->m_f2Caption, "Gaussian");
  EXPECT_FALSE(ctrlAssign || shiftHeld);
  window->SetCurrentOperation(4089, true);
  EXPECT_EQ(theSettings.recentIndex, 0);
  EXPECT_EQ(theSettings.recentOperations[0], 4089);
  EXPECT_EQ(theSettings.recentOperations[3], 4164);
  EXPECT_EQ(window->m_f3Operation, 4089);
}

}  // namespace
