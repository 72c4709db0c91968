// The menu items of the Basic, Queue colour, Cond, Geom, Mask and Layer commands: each has its
// handler in the command table and is enabled on a window that holds what it needs; and the
// window's keys that would change its picture, which do nothing while a command runs.

#include <memory>

#include "app/childframe.h"
#include "app/commandroute.h"
#include "app/commandtable.h"
#include "tests/commands/command_fixture.h"

namespace {

using namespace cmdtest;

constexpr int kBuilt[] = {
    // Basic, Queue colour and Cond.
    4050, 4054, 4056, 4069, 4303, 4085, 4086, 4040, 4091, 4107, 4108, 4362, 4245, 4249, 4051, 4053, 4055, 4070,
    // Geom and the rolls.
    4031, 4032, 4089, 4090, 4101, 4087, 4037, 4077, 4104, 4103, 4079, 4080, 4081, 4082, 4125, 4126, 4127, 4128,
    4189, 4190, 4191, 4192, 4094, 4095, 4096, 4097, 4193, 4194, 4195, 4196,
    // Mask.
    4024, 4039, 4334, 4335, 4336, 4122, 4136, 4225, 4067, 4076, 4110, 4304, 4155, 4339, 4156, 4157, 4137, 4138,
    4273, 4316, 4317,
    // Layer.
    4015, 4016, 4017, 4052, 4058, 4140, 4141, 4184, 4088, 4342, 4246, 4341, 4256, 4228, 4318, 4333, 4139, 4343,
    4253, 4242};

class MenuItems : public CommandFixture {};

TEST_F(MenuItems, HaveTheirHandlersAndAreEnabled) {
  CChildFrame child;
  CImageWnd& view = child.m_wndView;
  viqtest::SetPicture(view, 6, 5);
  view.m_topLayer.clearMask();
  MakeBottom(view, 6, 5);
  for (int id : kBuilt) {
    EXPECT_EQ(OwnerOfCommand(id), CommandOwner::Operation) << id;
    EXPECT_NE(HandlerForCommand(id), nullptr) << id;
    EXPECT_TRUE(CommandState(id, &child).enabled) << id;
  }
}

// While a command runs (on the worker thread, or a save that waits for another save of its file
// with the window usable meanwhile), the window's keys whose commands would change its picture do
// nothing, taken as keys are: F2, F3 and their Ctrl and Shift forms (the F2 operation Negative,
// Use Multithreading off), Ctrl+R, Ctrl+arrows, the NumPad channel keys, Ctrl+F9, Shift+F9, and
// Enter where it would close the custom curve's editor.
TEST_F(MenuItems, WhileACommandRunsTheWindowsKeysLeaveItsPictureAlone) {
  CChildFrame child;
  CImageWnd& view = child.m_wndView;
  viqtest::SetPicture(view, 6, 5);
  view.m_f2Operation = view.m_f3Operation = 4108;
  runInWorker = false;  // a key that slipped through would change the picture here and now
  // The second picture of a Sequential Load, which Ctrl+F9 would start again and Shift+F9 take
  // back to the first.
  view.m_seqNames = {folder.file("1.png"), folder.file("2.png")};
  view.m_seqIndex = 1;
  const layer before = Copy(view.m_topLayer);
  platform::testing::ScriptedUi ui;  // no page, dialog or message may show
  workerBusy = true;
  for (int id : {4018, 4019, 4114, 4115, 4116, 4117, 4032, 4125, 4126, 4127, 4128, 4145, 4146, 4147, 4355, 4030,
                 4161}) {
    ExecuteCommand(id, &child);
    EXPECT_TRUE(SamePlanes(view.m_topLayer, before)) << id;
    EXPECT_EQ(view.m_seqIndex, 1) << id;
  }
  // Enter while the custom curve's editor is open would close it, bringing the picture back.
  view.m_curveEdit = true;
  ExecuteCommand(4022, &child);
  EXPECT_TRUE(view.m_curveEdit) << "Enter closed the curve editor";
  EXPECT_TRUE(ui.done());
}

}  // namespace
