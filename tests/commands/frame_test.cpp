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
#include "app/commandframe.h"
#include "commands/valueforms.h"
#include "numeric/programfiles.h"
#include "platform/testing/fake_services.h"
#include "platform/testing/queued_uithread.h"
#include "platform/testing/scripted_ui.h"
#include "tests/support/no_threads.h"
#include "tests/support/test_hooks.h"

namespace {

using platform::testing::FakeServices;
using platform::testing::QueuedUiThread;
using platform::testing::ScriptedUi;

// ---- fake operations ----

struct OpLog {
  // Atomic, like onWorker, because the operation may write it on the worker thread while the test
  // thread reads it.
  std::atomic<int> calls{0};
  std::atomic<bool> onWorker{false};
  float value = 0;
  bool inverse = false;
  bitmask* sel = nullptr;
  bool cond = false;
  // Chosen by a test before the run; fakeOp looks at it only after it has changed the image.
  enum Throw { Nothing, Cancel, OutOfMemory } toThrow = Nothing;
} opLog;
// Set in SetUp(); fakeOp compares its own thread with it to tell whether it was moved to the
// worker.
std::thread::id testThread;

// Stands in for a filter: it notes what the frame handed over, changes a single pixel and then
// ends as the test asks.
void fakeOp(CImageWnd& w, const OperationContext& ctx) {
  opLog.calls++;
  opLog.onWorker = std::this_thread::get_id() != testThread;
  opLog.value = ctx.value;
  opLog.inverse = ctx.inverse;
  opLog.sel = ctx.selection;
  opLog.cond = ctx.conditional;
  w.m_top->planes[0].x[0] += 1;  // the operation changes the image before it is stopped
  // A cancel travels as a thrown bool, which the handler frame has to catch.
  if (opLog.toThrow == OpLog::Cancel) throw true;
  if (opLog.toThrow == OpLog::OutOfMemory) throw std::bad_alloc();
}

// The first number is the place of the value inside its settings block, counted in bytes, and the
// last entry says when the key does nothing. The plain additive pair has no such case.
constexpr KeyPair kAdditive{0, false, AdditiveForward, AdditiveInverse, KeySkip::None};
// Adding 0 changes nothing, so the key stops before the undo copy is made.
constexpr KeyPair kAdditiveNonZero{0, false, AdditiveForward, AdditiveInverse, KeySkip::ZeroValue};
constexpr KeyPair kMultiplicative{4, false, MultiplicativeForward, MultiplicativeInverse,
                                  KeySkip::InverseOfZeroAfterUndo};
// A gamma of 0 or below stops both keys before the undo copy, and the menu command as well.
constexpr KeyPair kGamma{8, false, MultiplicativeForward, MultiplicativeInverse, KeySkip::NonPositiveValue};
constexpr KeyPair kInterpolation{16, true, InterpolationForward, InterpolationInverse, KeySkip::InverseOfOne};

using Kind = OperationSpec::Kind;
using F3Form = OperationSpec::F3Form;

// Fills in what differs between the shapes. The remaining members, such as row and the two that
// govern cancel and out of memory, keep their defaults until a test changes them.
OperationSpec spec(int id, Kind kind, int page, std::size_t offset, std::size_t size, F3Form f3,
                   const KeyPair* keys = nullptr, bool isLong = false) {
  OperationSpec op;
  op.id = id;
  op.kind = kind;
  op.page = page;
  op.blockOffset = offset;
  op.blockSize = size;
  op.f3 = f3;
  op.keys = keys;
  op.isLong = isLong;
  op.run = fakeOp;
  return op;
}

constexpr int kNone = OperationSpec::kNoPage;

// One command of each of the seven shapes of handlers: run after the page (Gaussian Blur),
// threaded (Bilateral Filter), key pair (Add/Subtract Constant), immediate (Vertical Flip), key
// only (Set F2 for Smudge), mask edit (Invert) and view roll.
const OperationSpec kShapes[] = {
    spec(4164, Kind::Run, 59, 1744, 480, F3Form::SameAsF2),
    spec(4060, Kind::Run, 55, 1744, 480, F3Form::SameAsF2, nullptr, true),
    spec(4054, Kind::SetF2, 11, 1456, 224, F3Form::Inverse, &kAdditive),
    spec(4089, Kind::Run, kNone, 0, 0, F3Form::SameAsF2),
    spec(4319, Kind::SetF2, 95, 80936, 80, F3Form::None),
    spec(4039, Kind::MaskEdit, kNone, 0, 0, F3Form::SameAsF2),
    spec(4094, Kind::ViewRoll, kNone, 0, 0, F3Form::SameAsF2),
};

// This mark and the next one are different and are exact in binary, so the tests may compare them
// with ==.
constexpr float kSettingsMark = 0.5f;  // the first value of every block in the settings
constexpr float kStepMark = 0.125f;    // the same value in the slot of the running step
// The running step uses slot 1 while recording goes to slot 0, so one run can be checked for both
// without a mix-up.
constexpr int kRunningStep = 1;

// These flags are globals and outlive a window. Without the reset a key or program state left by
// one case would change the path of the next.
void resetRoad() {
  f2Running = f3Running = ctrlAssign = shiftHeld = false;
  ctrlVariant = shiftVariant = recording = programRunning = false;
  programStep = 0;
  workerBusy = displayBusy = batchMode = false;
  runInWorker = false;
  strokeMask.release();
}

// Several tests call SetUp() and TearDown() themselves for each row of a table, so both must leave
// nothing behind: every row gets a new window, default settings and cleared flags.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testThread = std::this_thread::get_id();
    theSettings = settings();
    resetRoad();
    window = std::make_unique<CImageWnd>();
    window->m_topLayer = layer(4, 4, kSpaceRgb | 7);
    // All pixels start at 100, so 101 shows that the operation ran, 100 that it did not, and 0
    // that the planes were cleared.
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 16; i++) window->m_topLayer.planes[c].x[i] = 100;
    // No command tested here has the number 4020, so any change of these members is an assignment.
    window->m_f2Operation = window->m_f3Operation = 4020;
    window->m_undoIndex = 0;  // the undo copy sets it to 1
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
  bool runHandler(const OperationSpec& h) {
    window->RunOperation(h);
    // Read right after the handler returns: a thread that is set here was started by this call and
    // still has to be waited for.
    bool started = workerThread != nullptr;
    if (started) {
      // Waiting has to pump the queue, because the worker hands work over to this thread and would
      // otherwise never finish.
      EXPECT_TRUE(uiThread.pumpUntil([] { return workerThread == nullptr; }));
    }
    return started;
  }

  // Offsets are in bytes from the start of the settings. memcpy reads the value without assuming
  // alignment or type at that place.
  float at(std::uint32_t offset) {
    float v;
    std::memcpy(&v, reinterpret_cast<std::uint8_t*>(&theSettings) + offset, sizeof v);
    return v;
  }
  void put(std::uint32_t offset, float v) { std::memcpy(reinterpret_cast<std::uint8_t*>(&theSettings) + offset, &v, 4); }
  // Here the offset counts from the start of the slot, so a field at 1456 + 16 in the settings is
  // found at 16.
  float slotValue(int step, std::uint32_t offsetInSlot) {
    float v;
    std::memcpy(&v, theSettings.prog.slot(step) + offsetInSlot, sizeof v);
    return v;
  }
  void putSlot(int step, std::uint32_t offsetInSlot, float v) {
    std::memcpy(theSettings.prog.slot(step) + offsetInSlot, &v, sizeof v);
  }
  // The time text of a new window is empty, and a refresh fills it. It stays filled, so the sign
  // holds for one window only.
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
    const OperationSpec& h = kShapes[c.shape - 1];
    SCOPED_TRACE(::testing::Message() << "shape " << c.shape << " source " << c.source << " program " << c.program
                                      << " autoQ " << c.autoQuery << " ctrl " << c.ctrl << " busy " << c.busy
                                      << " multithreading " << c.multithreading << " answer " << c.answer);
    // Undoes what the previous row left. The first call comes on top of the one made by the test
    // framework.
    SetUp();
    ScriptedUi ui;
    theSettings.autoQuery = c.autoQuery;
    if (h.blockSize) put(h.blockOffset, kSettingsMark);
    putSlot(kRunningStep, 0, kStepMark);
    // Recording writes to the slot of this count, so a recorded block appears in slot 0.
    theSettings.prog.stepCount = 0;
    programStep = kRunningStep;
    recording = c.program == Recording;
    programRunning = c.program == Running;
    // A menu command is the case with neither flag set; there is no separate sign for it.
    f2Running = c.source == F2;
    f3Running = c.source == F3;
    ctrlAssign = c.ctrl;
    // With the worker busy the handler is in its second call: the rows expect no page, no
    // assignment and no further thread, just the undo copy, the operation and the refresh.
    workerBusy = c.busy;
    runInWorker = c.multithreading;
    bool expectQuery = std::string(c.expected).find("query") != std::string::npos;
    // A page is scripted only where the row expects one, so an unwanted page does not find an
    // answer.
    if (expectQuery) ui.expectProperties(h.page, h.row).result(c.answer);

    bool worker = runHandler(h);
    workerBusy = false;

    std::string steps;
    // The names are added in one fixed order, which the expected strings have to follow. The
    // string tells which steps happened; it does not measure their sequence.
    auto add = [&steps](bool happened, const char* name) {
      if (!happened) return;
      if (!steps.empty()) steps += " ";
      steps += name;
    };
    // A key pair passes the step's value to the operation, with the sign turned for the additive
    // inverse, hence fabs. Other commands copy the step's block into the settings, where the mark
    // 0.125 then replaces 0.5.
    bool replayed = h.keys ? opLog.calls > 0 && std::fabs(opLog.value) == kStepMark
                                              : h.blockSize && at(h.blockOffset) == kStepMark;
    add(slotValue(0, 0) == kSettingsMark, "record");
    add(replayed, "replay");
    add(ui.log().size() == 1, "query");
    add(window->m_f2Operation == h.id, "assign");
    // Both are needed: a thread was started, and the operation really ran on it.
    add(worker && opLog.onWorker, "worker");
    add(window->m_undoIndex == 1, "undo");
    // Exactly one call counts. A threaded command goes through the handler twice, and the
    // operation must not run in both passes.
    add(opLog.calls == 1, "op");
    add(refreshed(), "refresh");
    EXPECT_EQ(steps, c.expected);
    if (h.keys && c.program == Running) {
      EXPECT_EQ(at(h.blockOffset), kSettingsMark) << "a replayed value stays out of the settings";
    }
    TearDown();
  }
}

TEST_F(FrameTest, NothingHappensWithoutPixels) {
  // Takes the pixels away but keeps the window, so the handlers are reached and must give up by
  // themselves.
  window->m_topLayer.clear(false);
  recording = true;
  for (const OperationSpec& h : kShapes) {
    for (Source s : {Menu, F2, F3}) {
      ScriptedUi ui;  // no page may show
      f2Running = s == F2;
      f3Running = s == F3;
      // Ctrl is held for the menu runs, since that would otherwise assign the command to F2
      // without running it.
      ctrlAssign = s == Menu;
      theSettings.autoQuery = 1;
      if (h.blockSize) put(h.blockOffset, kSettingsMark);
      window->RunOperation(h);
      EXPECT_EQ(opLog.calls, 0) << h.id;
      EXPECT_EQ(window->m_undoIndex, 0) << h.id;
      EXPECT_NE(slotValue(0, 0), kSettingsMark) << h.id;
      EXPECT_EQ(window->m_f2Operation, 4020) << h.id;
    }
  }
}

TEST_F(FrameTest, KeyPairValuesScalingsAndInverses) {
  // Ctrl and Shift scale before the inverse is taken. Additive 0.05 with Shift gives 0.5, and with
  // Ctrl on F3 gives -0.005. Multiplicative values scale as exponents: 4 with Ctrl gives 4 to the
  // power 0.1, and 2 with Shift on F3 gives 1/1024. For the interpolation pair it is Shift that
  // gives the power 0.1.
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
    OperationSpec h = spec(4054, Kind::SetF2, 11, 1456, 224, F3Form::Inverse, c.keys);
    // The field is counted from the start of the block, so the gamma at 8 lies at 1464 in the
    // settings.
    put(1456 + c.keys->field, c.c);
    f2Running = c.source == F2;
    f3Running = c.source == F3;
    ctrlVariant = c.ctrl;
    shiftVariant = c.shift;
    window->RunOperation(h);
    SCOPED_TRACE(::testing::Message() << "field " << c.keys->field << " c " << c.c << " source " << c.source);
    EXPECT_EQ(window->m_undoIndex == 1, c.undo);
    EXPECT_EQ(opLog.calls == 1, c.op);
    // A refresh goes with the operation, not with the undo copy: the multiplicative inverse of 0
    // makes the copy and then stops without one.
    EXPECT_EQ(refreshed(), c.op);
    if (c.op) {
      EXPECT_FLOAT_EQ(opLog.value, c.value);
      // The interpolation inverse receives the value 2 unchanged, so this flag is what tells the
      // operation the direction.
      EXPECT_EQ(opLog.inverse, c.source == F3);
    }
    TearDown();
  }
  // A gamma of 0 does nothing from the menu either: no page.
  SetUp();
  // With Auto Query on and no page scripted, showing one would be noticed; the unchanged F2
  // operation shows that nothing was assigned either.
  ScriptedUi ui;
  theSettings.autoQuery = 1;
  put(1456 + kGamma.field, 0);
  window->RunOperation(spec(4069, Kind::SetF2, 13, 1456, 224, F3Form::Inverse, &kGamma));
  EXPECT_EQ(window->m_f2Operation, 4020);
}

TEST_F(FrameTest, KeyPairRecordsItsFieldAloneAndReplaysTheStepsValue) {
  OperationSpec h = spec(4086, Kind::SetF2, 15, 1456, 224, F3Form::Inverse, &kInterpolation);
  // A neighbour in the same block that must not get into the slot.
  put(1456, kSettingsMark);  // another value of the block
  put(1456 + 16, 3);
  // The next recorded step is number 2, so the value must arrive in slot 2.
  theSettings.prog.stepCount = 2;
  recording = f2Running = true;
  window->RunOperation(h);
  EXPECT_EQ(slotValue(2, 16), 3) << "the value at its place in the block";
  EXPECT_EQ(slotValue(2, 0), 0) << "the rest of the block is not recorded";
  recording = false;
  // Run later with another value in the settings: the step's value counts.
  put(1456 + 16, 7);
  programRunning = f2Running = true;
  programStep = 2;
  window->RunOperation(h);
  EXPECT_FLOAT_EQ(opLog.value, 3);
  // Replaying must not write the step's 3 over the 7 that the user has set meanwhile.
  EXPECT_EQ(at(1456 + 16), 7);
}

TEST_F(FrameTest, OperationGetsTheStrokeAndTheConditionalByte) {
  const OperationSpec& h = kShapes[0];
  struct Case {
    bool stroke;
    std::uint8_t cond;
  } cases[] = {{false, 1}, {true, 0}, {true, 1}};
  for (const Case& c : cases) {
    // The stroke gets the size of the 4 x 4 image. When it is released, the operation must receive
    // a null pointer and not an empty mask.
    if (c.stroke) strokeMask.dim(4, 4); else strokeMask.release();
    theSettings.conditionalOperations = c.cond;
    f2Running = true;
    window->RunOperation(h);
    // The address is compared: the operation works on the stroke mask itself and not on a copy.
    EXPECT_EQ(opLog.sel, c.stroke ? &strokeMask : nullptr);
    EXPECT_EQ(opLog.cond, c.cond != 0);
  }
}

TEST_F(FrameTest, CancelAndOutOfMemory) {
  struct Case {
    OpLog::Throw what;
    bool keepPlanes, recover;
    bool planesZero, refresh, passedOn, emptied;
  } cases[] = {
      {OpLog::Cancel, false, false, true, true, false, false},
      {OpLog::Cancel, true, false, false, true, false, false},
      {OpLog::OutOfMemory, false, false, false, false, true, false},
      {OpLog::OutOfMemory, false, true, false, false, false, true},
  };
  for (const Case& c : cases) {
    SetUp();
    ScriptedUi ui;
    if (c.emptied) {
      // Both messages belong to the recovery, where the frame empties the image and does not pass
      // the exception on.
      ui.expectMessage("Out of memory.");
      ui.expectMessage("Try using \"Destroy Floating Point Buffer\" option!");
    }
    OperationSpec h = spec(4164, Kind::Run, kNone, 0, 0, F3Form::SameAsF2);
    h.keepPlanesOnCancel = c.keepPlanes;
    h.recoverFromOutOfMemory = c.recover;
    opLog.toThrow = c.what;
    // Run as F2, so neither a page nor an assignment comes before the operation.
    f2Running = true;
    bool passedOn = false;
    try {
      window->RunOperation(h);
    } catch (const std::bad_alloc&) {
      // Only bad_alloc is caught here. A cancel that left the handler as a bool would not be
      // caught and would fail the test.
      passedOn = true;
    }
    EXPECT_EQ(passedOn, c.passedOn);
    EXPECT_EQ(window->m_undoIndex, 1) << "the undo copy comes before the operation";
    EXPECT_EQ(refreshed(), c.refresh);
    EXPECT_EQ(window->m_top->count == 0, c.emptied);
    if (!c.emptied) {
      // This pixel is one the operation does not touch, so it is 0 only when the frame has cleared
      // the planes, and 100 otherwise.
      EXPECT_EQ(window->m_top->planes[1].x[5], c.planesZero ? 0 : 100);
    }
    TearDown();
  }
}

TEST_F(FrameTest, CancelOfAThreadedFilterLeavesABlackImageAndTheUndoCopy) {
  const OperationSpec& h = kShapes[1];
  ScriptedUi ui;
  theSettings.autoQuery = 0;
  runInWorker = true;
  opLog.toThrow = OpLog::Cancel;
  EXPECT_TRUE(runHandler(h));
  EXPECT_TRUE(opLog.onWorker);
  // Neither the 100 from before nor the 101 of the operation: the cancelled image has been
  // cleared.
  EXPECT_EQ(window->m_top->planes[0].x[0], 0);
  EXPECT_TRUE(refreshed());
  EXPECT_FALSE(workerBusy);
  // The choice of multithreading is a user setting and must outlast the cancelled run.
  EXPECT_TRUE(runInWorker);
  layer restored;
  // readFdib returns true on failure, hence the ASSERT_FALSE.
  ASSERT_FALSE(restored.readFdib("backup1.fdib", true));
  EXPECT_EQ(restored.planes[0].x[0], 100);
}

// A threaded operation whose worker thread cannot start (the user's limit of processes is reached)
// runs here, once, as with Use Multithreading off: its undo copy, the operation and the refresh;
// the next command after it runs as well.
TEST_F(FrameTest, AThreadedOperationWhoseWorkerThreadCannotStartRunsHere) {
  if (!viqtest::canRefuseNewThreads()) GTEST_SKIP() << "the system takes no filter of the threads a process starts";
  // In a fresh process, which starts no thread from then on.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The ban on new threads cannot spread to other tests, as it is set in a child process. That
  // process reports by its exit code: 0 for success, 1 for a failed check and 2 when threads could
  // not be refused.
  EXPECT_EXIT(
      {
        if (!viqtest::refuseNewThreads()) std::exit(2);
        ScriptedUi ui;
        theSettings.autoQuery = 0;
        runInWorker = true;
        bool ok = true;
        for (int run = 1; run <= 2; run++) {
          const bool worker = runHandler(kShapes[1]);
          // Each of the two commands must run the operation once on this thread, so the pixel goes
          // from 100 to 101 and then to 102. The undo copy read afterwards therefore holds 101,
          // the image before the second run.
          ok = ok && !worker && opLog.calls == run && !opLog.onWorker && window->m_top->planes[0].x[0] == 100 + run;
        }
        layer undo;
        ok = ok && refreshed() && !workerBusy && runInWorker && !undo.readFdib("backup1.fdib", true) &&
             undo.planes[0].x[0] == 101;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Without an undo copy (none set, or one that could not be written) nothing could bring the image
// back: a cancel leaves the planes as the operation left them instead of black.
TEST_F(FrameTest, CancelWithoutAnUndoCopyKeepsTheImage) {
  ScriptedUi ui;
  theSettings.autoQuery = 0;
  // With 0 no undo copy is made at all.
  theSettings.undoBackups = 0;
  opLog.toThrow = OpLog::Cancel;
  for (bool worker : {false, true}) {
    runInWorker = worker;
    // Read anew in each round, since the change of the cancelled run stays: the pixel goes to 101
    // without the worker and to 102 with it.
    const float before = window->m_top->planes[0].x[0];
    EXPECT_EQ(runHandler(kShapes[1]), worker);
    EXPECT_EQ(window->m_top->planes[0].x[0], before + 1) << worker;
  }
}

}  // namespace
