// The command road without widgets: the command table, the F2/F3 keys and their variants, the
// recent-operation list, F4, the program recorder and runner, program files, and the frame that
// every operation command runs in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <set>
#include <vector>

#include "app/commandframe.h"
#include "app/commandroad.h"
#include "app/commandtable.h"
#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "platform/api/ui.h"
#include "platform/testing/fake_services.h"
#include "platform/testing/scripted_ui.h"
#include "tests/app/window_fixture.h"
#include "tests/support/test_hooks.h"

namespace {

using platform::testing::FakeServices;
using platform::testing::ScriptedUi;

// The ids of the operation handlers as their own list names them.
const int kOperationIds[] = {
    4005, 4006, 4007, 4008, 4015, 4016, 4017, 4021, 4024, 4031, 4032, 4034, 4035, 4037, 4039, 4040, 4050, 4051,
    4052, 4053, 4054, 4055, 4056, 4058, 4060, 4061, 4062, 4063, 4067, 4069, 4070, 4076, 4077, 4079, 4080, 4081,
    4082, 4085, 4086, 4087, 4088, 4089, 4090, 4091, 4094, 4095, 4096, 4097, 4101, 4103, 4104, 4107, 4108, 4110,
    4118, 4122, 4125, 4126, 4127, 4128, 4131, 4136, 4137, 4138, 4139, 4140, 4141, 4155, 4156, 4157, 4160, 4162,
    4164, 4168, 4181, 4182, 4183, 4184, 4189, 4190, 4191, 4192, 4193, 4194, 4195, 4196, 4199, 4200, 4201, 4202,
    4203, 4204, 4205, 4207, 4208, 4209, 4210, 4211, 4212, 4213, 4225, 4226, 4228, 4229, 4234, 4235, 4237, 4238,
    4239, 4240, 4241, 4242, 4245, 4246, 4247, 4248, 4249, 4251, 4252, 4253, 4254, 4255, 4256, 4273, 4274, 4303,
    4304, 4306, 4307, 4309, 4310, 4312, 4313, 4314, 4315, 4316, 4317, 4318, 4319, 4320, 4323, 4324, 4325, 4326,
    4327, 4328, 4329, 4330, 4332, 4333, 4334, 4335, 4336, 4339, 4340, 4341, 4342, 4343, 4350, 4351, 4360, 4361,
    4362};

// The loop checks the list in both directions: an id the table calls an Operation but the list
// lacks fails, and so does a listed id with another owner. Adding or moving an operation command
// means changing kOperationIds as well.
TEST(CommandTable, OwnersNamesAndHandlers) {
  std::set<int> operations(std::begin(kOperationIds), std::end(kOperationIds));
  int withHandler = 0;
  for (int id = kFirstCommand; id <= kLastCommand; ++id) {
    CommandOwner o = OwnerOfCommand(id);
    withHandler += o != CommandOwner::None;
    EXPECT_EQ(o == CommandOwner::Operation, operations.count(id) == 1) << id;
  }
  // This counts ids that have an owner, not ids for which HandlerForCommand returns something:
  // 4093 and 4164 are counted here although the cases below expect no handler for them.
  EXPECT_EQ(withHandler, 315);
  // The cases pin facts that do not follow from one another. The name NoOp does not mean that
  // nobody owns an id: 4018 has an owner and a handler and is still NoOp. Ids without an owner,
  // 3999 and 4363 among them, must still give the name NoOp and no handler.
  struct Case {
    int id;
    CommandOwner owner;
    const char* name;
    bool handler;  // a handler exists in this build
  } cases[] = {
      {4000, CommandOwner::OpenSave, "Open", true},        {4025, CommandOwner::OpenSave, "Refresh", true},
      {4018, CommandOwner::Road, "NoOp", true},            {4121, CommandOwner::Road, "RunProg", true},
      {4300, CommandOwner::Road, "NoOp", true},            {4352, CommandOwner::Window, "DestroyPcaDenoise", true},
      {4180, CommandOwner::Startup, "NoOp", true},         {4093, CommandOwner::Stacking, "Stack", false},
      {4164, CommandOwner::Operation, "Gaussian", false},  {4362, CommandOwner::Operation, "Swap R B", false},
      {4020, CommandOwner::None, "NoOp", false},           {4041, CommandOwner::None, "NoOp", false},
      {4353, CommandOwner::None, "NoOp", false},           {3999, CommandOwner::None, "NoOp", false},
      {4363, CommandOwner::None, "NoOp", false},           {4048, CommandOwner::Shell, "NoOp", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OwnerOfCommand(c.id), c.owner) << c.id;
    EXPECT_STREQ(CImageWnd::OperationName(c.id), c.name) << c.id;
    EXPECT_EQ(HandlerForCommand(c.id) != nullptr, c.handler) << c.id;
  }
}

TEST(CommandRoad, ModifierScaling) {
  struct Case {
    bool ctrl, shift;
    float scale, pow, powInverse;
  } cases[] = {{false, false, 2.0f, 2.0f, 2.0f},
               {true, false, 0.2f, std::pow(2.0f, 0.1f), 1024.0f},
               {false, true, 20.0f, 1024.0f, std::pow(2.0f, 0.1f)},
               {true, true, 0.2f, std::pow(2.0f, 0.1f), 1024.0f}};
  for (const Case& c : cases) {
    ctrlVariant = c.ctrl;
    shiftVariant = c.shift;
    EXPECT_FLOAT_EQ(ScaleByModifier(2.0f), c.scale);
    EXPECT_FLOAT_EQ(PowByModifier(2.0f), c.pow);
    EXPECT_FLOAT_EQ(PowByModifierInverse(2.0f), c.powInverse);
  }
  // Both switches are globals, so a variant left on would carry over into the tests that run after
  // this one in the same process.
  ctrlVariant = shiftVariant = false;
}

// What a test operation saw when it ran.
struct Run {
  int id;
  bool inverse;
  float parameter;  // the first float of the filter block when it ran
  bool ctrl, shift;
  std::string status;
};
// Filled by the run function of each test operation and emptied in SetUp. Tests clear it again
// when they want to count only the runs that follow.
std::vector<Run> runs;
// What a test operation does besides noting its run (none: nothing).
std::function<void()> onRun;

// The same offset goes into every test operation as its blockOffset, so the value that
// filterValue() writes lies in the block a recorded step has to save and bring back.
constexpr std::size_t kFilterBlock = offsetof(settings, filterParams);
float& filterValue() { return *reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(&theSettings) + kFilterBlock); }

// Builds an operation that does no image work: running it only notes what the command road had set
// up at that moment. The kind, the F3 form and the page are what the tests vary.
OperationSpec testOperation(int id, OperationSpec::Kind kind, OperationSpec::F3Form f3, int page) {
  OperationSpec op;
  op.id = id;
  op.kind = kind;
  op.f3 = f3;
  op.page = page;
  op.blockOffset = kFilterBlock;
  op.blockSize = sizeof(filterparams);
  // The id is captured by value because the spec outlives this call. The run is noted before onRun
  // is called, so a hook that ends the program still leaves its own step in the list.
  op.run = [id](CImageWnd& w, const OperationContext& c) {
    runs.push_back({id, c.inverse, filterValue(), ctrlVariant, shiftVariant, w.m_statusText});
    if (onRun) onRun();
  };
  return op;
}

// 4054 a "Set F2" operation with an inverse, 4235 one whose F3 is its F2, 4062 one without F3,
// 4076 the mask-by-colour click.
const OperationSpec kAddConstant = testOperation(4054, OperationSpec::Kind::SetF2, OperationSpec::F3Form::Inverse, 8);
const OperationSpec kNlMeans = testOperation(4235, OperationSpec::Kind::Run, OperationSpec::F3Form::SameAsF2, 64);
const OperationSpec kMedian = testOperation(4062, OperationSpec::Kind::Run, OperationSpec::F3Form::None, 61);
const OperationSpec kMaskByColor = testOperation(4076, OperationSpec::Kind::SetF2, OperationSpec::F3Form::Inverse, 75);

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    theSettings.autoQuery = 0;
    // The rows hold only the addresses of the specs, which is why the specs are constants at
    // namespace scope and not locals of this function.
    ViewCommand rows[] = {{4054, nullptr, nullptr, &kAddConstant},
                          {4235, nullptr, nullptr, &kNlMeans},
                          {4062, nullptr, nullptr, &kMedian},
                          {4076, nullptr, nullptr, &kMaskByColor}};
    CImageWnd::RegisterCommands(rows, 4);
    runs.clear();
    // Without the worker an operation has finished when press() returns, so the tests can look at
    // runs and the settings on the next line.
    runInWorker = false;
    recording = false;
    settingsSnapshot.reset();
    w.m_topLayer.reformat(4, 3, 16 | 7);
  }
  // Undoes the global switches, also when a test stopped halfway at a failed ASSERT. runInWorker
  // goes back to true because SetUp turned it off.
  void TearDown() override {
    recording = false;
    settingsSnapshot.reset();
    ctrlAssign = shiftHeld = f2Running = f3Running = false;
    runInWorker = true;
    theSettings = settings();
  }
  // Hands the table row straight to the window instead of going through ExecuteCommand. The result
  // of FindCommand is dereferenced unchecked, so the id must be one the command table knows.
  void press(int id) { w.RunViewCommand(*CImageWnd::FindCommand(id)); }
  // The Ctrl flag serves one command only: after assign(4235) a plain press(4062) runs its
  // operation again, so there is no need to clear the flag here.
  void assign(int id) {
    ctrlAssign = true;
    press(id);
  }

  // The order of these members matters: the folder and the fake services are built before the
  // window and destroyed after it, so they are in place for its whole life.
  viqtest::TempProgramFolder folder;
  FakeServices services;
  CImageWnd w;
};

TEST_F(RoadTest, CtrlAssignsAndTheKeysRunForwardAndInverse) {
  assign(4235);
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(w.m_f2Operation, 4235);
  EXPECT_EQ(w.m_f2Caption, "NLMeans");
  EXPECT_EQ(theSettings.recentAt(0), 4235);
  press(4018);
  press(4019);
  press(4062);  // chosen from the menu it runs
  assign(4062);
  press(4019);  // no inverse form: F3 does nothing
  press(4115);
  // The four runs are F2, F3, the menu choice of 4062 and the key command 4115. The second press
  // of 4019 adds none, because 4062 was made with F3Form::None.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_FALSE(runs[0].inverse);
  EXPECT_FALSE(runs[1].inverse) << "F3 of NL Means runs it as F2";
  EXPECT_EQ(runs[2].id, 4062);
  EXPECT_TRUE(runs[3].ctrl);
  EXPECT_FALSE(ctrlVariant || f2Running || f3Running);
}

TEST_F(RoadTest, SetF2CommandsOnlyAssignAfterTheirQuery) {
  ScriptedUi ui;
  theSettings.autoQuery = 1;
  // Page 8 is the page given to kAddConstant. A result of 1 confirms the page and 2 cancels it,
  // here and in the other tests.
  ui.expectProperties(8, 1).result(2);
  press(4054);
  EXPECT_NE(w.m_f2Operation, 4054) << "a cancelled query assigns nothing";
  ui.expectProperties(8, 1).result(1);
  press(4054);
  EXPECT_EQ(w.m_f2Operation, 4054);
  EXPECT_TRUE(runs.empty());
  theSettings.autoQuery = 0;
  press(4116);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].inverse);
  EXPECT_TRUE(runs[0].shift);
}

TEST_F(RoadTest, ReopenShowsThePageAndDoesNotRun) {
  ScriptedUi ui;
  assign(4062);
  // 4062 is of Kind::Run, so choosing it from the menu would run it. Confirming its page through
  // 4272 must not. The page has to appear although Auto Query is off in this fixture.
  ui.expectProperties(61, 1).result(1);
  press(4272);
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(w.m_f2Operation, 4062);
  EXPECT_EQ(theSettings.autoQuery, 0) << "Auto Query is put back";
  EXPECT_FALSE(reopenDialog);
}

TEST_F(RoadTest, RecentListMovesDeletesAndWalks) {
  viqtest::RecordingFrameHost frameHost;
  CMainFrame frame(&frameHost, folder.path());
  theSettings.autoQuery = 0;
  // Each newly assigned operation goes to the front, so the list reads 4054, 4235, 4062 at the
  // indices 0, 1 and 2.
  for (int id : {4062, 4235, 4054}) assign(id);
  EXPECT_EQ(theSettings.recentAt(0), 4054);
  EXPECT_EQ(theSettings.recentAt(2), 4062);
  assign(4062);  // already listed: only the index moves
  EXPECT_EQ(theSettings.recentIndex, 2);
  EXPECT_EQ(theSettings.recentAt(0), 4054);
  // Next lowers the index and Prior raises it: from 2 to 1 here, then by the two Prior presses to
  // 2 and 3.
  press(4134);  // Next: toward the newest
  EXPECT_EQ(w.m_f2Operation, 4235);
  press(4135);
  press(4135);
  EXPECT_EQ(theSettings.recentIndex, 3) << "Prior walks to the older entries";
  CmdUI item;
  // The item 4277 stands for index 1, and its text counts from one, hence " 2.". It has no check
  // mark yet because the index is at 3.
  item.id = 4277;
  w.OnUpdateRecentOperation(item);
  EXPECT_EQ(item.text, " 2. NLMeans");
  EXPECT_EQ(item.check, 0);
  press(4277);
  EXPECT_EQ(w.m_f2Operation, 4235);
  EXPECT_EQ(theSettings.recentIndex, 1);
  frameHost.openedMenus.clear();
  // Deletes the entry at index 1, which was 4235. The older entries move up by one, so 4062 takes
  // its place and becomes the F2 operation, and the last of the 25 places is filled with 4020, the
  // empty entry.
  press(4302);  // Delete Checked Op
  EXPECT_EQ(theSettings.recentAt(1), 4062);
  EXPECT_EQ(w.m_f2Operation, 4062);
  EXPECT_EQ(theSettings.recentAt(24), 4020);
  EXPECT_EQ(frameHost.openedMenus, (std::vector<int>{18})) << "the NoOp popup opens again";
  press(4302);  // the entry that moves up is empty: the popup stays shut
  EXPECT_STREQ(CImageWnd::OperationName(w.m_f2Operation), "NoOp");
  EXPECT_EQ(frameHost.openedMenus.size(), 1u);
  press(4305);  // Delete All Ops
  for (int i = 0; i < 25; ++i) EXPECT_EQ(theSettings.recentAt(i), 4020);
  EXPECT_EQ(w.m_f2Caption, "NoOp");
}

// Follows one program through its whole life. The filter value is changed before each recorded
// key, so that the run can show whether every step got its own parameters back and not the latest
// ones.
TEST_F(RoadTest, RecordStopAndRunAProgram) {
  ScriptedUi ui;
  filterValue() = 1.0f;
  assign(4054);
  press(4120);
  ASSERT_TRUE(recording);
  filterValue() = 2.0f;
  press(4115);  // Ctrl+F2
  filterValue() = 3.0f;
  press(4114);  // Shift+F2
  filterValue() = 4.0f;
  press(4019);  // F3
  // Ten commands add one step: assigning records nothing, and a mask click directly after another
  // does not add a second step. With the three keys before it the program has four steps.
  for (int i = 0; i < 5; ++i) {
    assign(4076);
    press(4018);  // repeated mask clicks leave one step
  }
  const program& p = theSettings.prog;
  ASSERT_EQ(p.stepCount, 4);
  EXPECT_EQ(p.stepName(0), "Add/Sub Const (Ctl+F2)");
  EXPECT_EQ(p.stepName(1), "Add/Sub Const (Shift+F2)");
  EXPECT_EQ(p.stepName(2), "Add/Sub Const (F3)");
  EXPECT_EQ(p.stepName(3), "Mask by Color (F2)");
  EXPECT_EQ(p.ctrlFlags[0], 1);
  EXPECT_EQ(p.shiftFlags[1], 1);
  EXPECT_EQ(p.f3Flags[2], 1);

  // Stopping asks on the program's page, restores every setting and keeps the program.
  ui.expectProperties(101, 1).result(2);
  press(4120);
  EXPECT_TRUE(recording) << "not confirmed: recording goes on";
  ui.expectProperties(101, 1).result(1);
  press(4120);
  EXPECT_FALSE(recording);
  // The value is back at 1, as it was when recording began, although 4 was the last one set. The
  // program lives in the same settings record, so the restore has to leave it out or the steps
  // would be lost.
  EXPECT_EQ(filterValue(), 1.0f);
  EXPECT_EQ(theSettings.prog.stepCount, 4);
  EXPECT_EQ(w.m_f2Operation, 4121);

  runs.clear();
  theSettings.soundOnCompletion = 1;
  press(4018);  // F2 runs the program
  ASSERT_EQ(runs.size(), 4u);
  // The mask step has 4 as well, because the value was not changed between the F3 key and the
  // clicks.
  const float parameters[] = {2, 3, 4, 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(runs[i].parameter, parameters[i]) << i;
    EXPECT_EQ(runs[i].status, "Processing step " + std::to_string(i + 1) + " of 4");
  }
  EXPECT_TRUE(runs[0].ctrl);
  EXPECT_TRUE(runs[1].shift);
  EXPECT_TRUE(runs[2].inverse);
  EXPECT_EQ(filterValue(), 1.0f) << "the settings are restored after the run";
  EXPECT_EQ(w.m_statusText, "Finished");
  // One sound for the whole program, not one for each of its four steps.
  EXPECT_EQ(services.sound.plays(), std::vector<std::string>{"viq.wav"});
}

TEST_F(RoadTest, TheStepLimitOffersToStopAndRunsUnrecorded) {
  ScriptedUi ui;
  assign(4235);
  press(4120);
  // These presses fill the program to its limit. The next one brings the message and the program
  // page, still runs its operation, and leaves the count at 32.
  for (int i = 0; i < 32; ++i) press(4018);
  EXPECT_EQ(theSettings.prog.stepCount, 32);
  ui.expectMessage("Number of operations (32) has been exceeded", "No Longer Recording");
  ui.expectProperties(101, 1).result(1);
  runs.clear();
  press(4018);
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_FALSE(recording);
  EXPECT_EQ(theSettings.prog.stepCount, 32);
}

TEST_F(RoadTest, CtrlRecordContinuesThePresentProgram) {
  ScriptedUi ui;
  assign(4235);
  press(4120);
  press(4018);
  ui.expectProperties(101, 1).result(1);
  press(4120);
  // Stopping made Run Program the F2 operation, so NL Means must be assigned again before it can
  // be recorded as the second step. With 4120, Ctrl means continue and does not assign.
  assign(4235);
  ctrlAssign = true;
  press(4120);
  press(4018);
  EXPECT_EQ(theSettings.prog.stepCount, 2);
  ui.expectProperties(101, 1).result(1);
  press(4120);
  press(4120);  // without Ctrl: a new program
  EXPECT_EQ(theSettings.prog.stepCount, 0);
}

TEST_F(RoadTest, AProgramNamingItselfRunsOnce) {
  program& p = theSettings.prog;
  p.setDefaults();
  // The first two steps both lead back into the program, one by its own id and one through F2,
  // which is set to 4121 below. Both must be skipped instead of starting a nested run, so only the
  // third step counts.
  p.setStep(0, progstep{"RunProg (F2)", 4121});
  p.setStep(1, progstep{"F2", 4018});
  p.setStep(2, progstep{"NLMeans (F2)", 4235});
  p.stepCount = 3;
  w.m_f2Operation = w.m_f3Operation = 4121;
  press(4121);
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_FALSE(f2Running || f3Running || programRunning);
  press(4019);  // Run Program has no inverse form: F3 does nothing
  EXPECT_EQ(runs.size(), 1u);
}

// A program closing at a signal runs no further step of a program: the run ends with the step
// under way.
TEST_F(RoadTest, ARequestToEndStopsAProgramBeforeItsNextStep) {
  program& p = theSettings.prog;
  p.setDefaults();
  for (int i = 0; i < 3; ++i) p.setStep(i, progstep{"NLMeans (F2)", 4235});
  p.stepCount = 3;
  w.m_f2Operation = 4121;
  // The request arrives while the first step is running. That step still completes, and the two
  // after it never start.
  onRun = [] { platform::setUnattended(platform::Unattended::Ending); };
  press(4121);
  // The unattended state belongs to the whole process, so it is turned off before the checks and
  // before any other test runs.
  platform::setUnattended(platform::Unattended::Off);
  onRun = nullptr;
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_FALSE(f2Running || f3Running || programRunning);
}

TEST_F(RoadTest, ProgramFilesRoundTripAndBadFilesAreRefused) {
  ScriptedUi ui;
  program& p = theSettings.prog;
  p.setDefaults();
  p.setStep(0, progstep{"NLMeans (F2)", 4235});
  p.stepCount = 1;
  // A mark in the parameter block of the step, to show that the file carries the settings and not
  // only names and ids.
  p.slots[0][7] = 42;
  std::string good = folder.file("one.VIQ");
  ui.expectFile().choose(good);
  press(4129);
  // The file has a fixed size even for a single step, which is why one byte less or more is enough
  // to refuse it below.
  ASSERT_EQ(viqtest::readBytes(good).size(), 77616u);
  EXPECT_EQ(w.m_programPath, good);

  p.setDefaults();
  p.slots[0][7] = 0;
  ui.expectFile().choose(good);
  press(4130);
  EXPECT_EQ(p.stepCount, 1);
  EXPECT_EQ(p.slots[0][7], 42);
  EXPECT_EQ(w.m_f2Operation, 4121);

  std::vector<unsigned char> bytes = viqtest::readBytes(good);
  std::vector<unsigned char> shortFile(bytes.begin(), bytes.end() - 1);
  std::vector<unsigned char> longFile = bytes;
  longFile.push_back(0);
  std::vector<unsigned char> tooMany = bytes;
  // Bytes 4 to 7 hold the step count, lowest byte first. 33 is one more than the 32 steps a
  // program can have, and 0x80 in byte 7 sets the sign bit and makes the count negative.
  tooMany[4] = 33;
  std::vector<unsigned char> negative = bytes;
  negative[7] = 0x80;
  for (const auto& bad : {shortFile, longFile, tooMany, negative}) {
    std::string path = folder.file("bad.VIQ");
    viqtest::writeBytes(path, bad);
    ui.expectFile().choose(path);
    ui.expectMessage("Problem Reading File!", path);
    press(4130);
    // A refused file must not have touched the program in memory, so the checks have to come
    // before anything is taken over.
    EXPECT_EQ(p.stepCount, 1) << "the program is unchanged";
    EXPECT_EQ(p.stepName(0), "NLMeans (F2)");
  }
  ui.expectFile().choose(folder.file("missing/x.VIQ"));
  ui.expectMessage("Problem Writing File!", folder.file("missing/x.VIQ"));
  press(4129);
}

TEST_F(RoadTest, DestroyPcaMatricesFollowsTheFrame) {
  press(4352);  // nothing to free: returns at once
  // One allocated matrix is enough for HasPcaMatrices to report true. Ctrl is then tried first,
  // since the plain command would leave nothing to test it on.
  w.m_pcaNoise1.allocate(1);
  ASSERT_TRUE(w.HasPcaMatrices());
  ctrlAssign = true;
  press(4352);
  EXPECT_TRUE(w.HasPcaMatrices()) << "Ctrl only assigns it";
  EXPECT_EQ(w.m_f2Operation, 4352);
  press(4352);
  EXPECT_FALSE(w.HasPcaMatrices());
}

TEST(TrainingProgress, FormatsTheReport) {
  std::string text;
  // The step index counts from zero, so 4 is shown as 5 of 10. The nu value is written with six
  // decimals and the last number in exponent form.
  TrainingProgressCallback(4, 10, 0.5f, 0.00125f, text);
  EXPECT_EQ(text, " 5 of 10, (nu = 0.500000)  1.250000e-03");
}

}  // namespace
