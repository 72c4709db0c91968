// The CSpace menu through the command route: conversions of both layers with the picked and
// queued colours, the GammaX query and program step, the channel toggles with their captions and
// keypad forms, the channel rotation, and the colour principal-component transforms.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "app/commandroad.h"
#include "app/commandstates.h"
#include "app/inputstate.h"
#include "image/colorspace.h"
#include "platform/testing/scripted_ui.h"
#include "resources/resources.h"
#include "tests/app/child_fixture.h"

namespace {

using platform::testing::ScriptedUi;
using viqtest::SetPicture;

// Each test starts from a window with a 4 x 3 picture in the top layer, a copy at half its values
// in the bottom layer, and known picked and queued colours. SetUp keeps copies of all of these,
// and the tests measure results against the copies, since a conversion overwrites the window's own
// values. Commands go in by number through run(), and menu state is read back through state().
// Operations assigned to F2 or F3 take effect only when RunF2Operation or RunF3Operation is
// called.
class CSpaceTest : public viqtest::ChildFixture {
 protected:
  void SetUp() override {
    ChildFixture::SetUp();
    // With autoQuery on, the gamma spaces ask their Properties page first. Off, every conversion
    // in the loop below runs without a dialog.
    theSettings.autoQuery = 0;
    SetPicture(w(), 4, 3);
    w().m_bottomLayer = w().m_topLayer;
    // The halved values make the two layers differ, so a conversion that wrote one layer's result
    // into the other would show.
    w().m_bottomLayer.scaleAll(0.5f);
    original = w().m_topLayer;
    half = w().m_bottomLayer;
    const float colors[6][3] = {{12, 200, 90}, {255, 0, 0}, {30, 60, 90}, {128, 128, 128}, {1, 254, 77}, {200, 10, 240}};
    for (int c = 0; c < 3; ++c) w().m_pickedColor[c] = colors[0][c];
    for (int k = 0; k < 5; ++k)
      for (int c = 0; c < 3; ++c) w().m_queueColors[k][c] = colors[k + 1][c];
    // Whole four-float entries are copied, the fourth component included, although only the first
    // three are set above.
    std::memcpy(picked, w().m_pickedColor, sizeof picked);
    std::memcpy(queue, w().m_queueColors, sizeof queue);
  }

  layer original, half;
  float picked[4];
  float queue[5][4];
};

// A colour through a space's pair of conversions: into the space (out) and back to RGB.
color3 throughSpace(const ColorSpaceInfo& info, const color3& rgb, float out[3]) {
  color3 back;
  // Only the first three components reach out. The fourth component of a four-channel space is
  // used for the way back and then dropped.
  if (info.channels == 4) {
    color4 o;
    info.fromRgb4(o, rgb);
    info.toRgb4(back, o);
    out[0] = o.x, out[1] = o.y, out[2] = o.z;
  } else {
    color3 o;
    info.fromRgb3(o, rgb);
    info.toRgb3(back, o);
    out[0] = o.x, out[1] = o.y, out[2] = o.z;
  }
  return back;
}

void expectNear(float actual, float expected, const std::string& what) {
  // The tolerance grows with the value: 0.0001 around 0, but about 0.026 around 255, since float
  // rounding grows in the same way.
  EXPECT_NEAR(actual, expected, 1e-4f * (1 + std::fabs(expected))) << what;
}

TEST_F(CSpaceTest, EverySpaceConvertsBothLayersAndKeepsTheQueuedColours) {
  const int ids[] = {4354, 4159, 4014, 4218, 4321, 4322, 4250, 4023, 4308, 4109, 4243, 4100, 4149, 4177, 4176};
  for (int id : ids) {
    const std::string what = std::to_string(id);
    // Each pass starts again from the saved RGB values. Otherwise the rounding of one space's
    // round trip would be carried into the next.
    w().m_topLayer = original;
    std::memcpy(w().m_pickedColor, picked, sizeof picked);
    std::memcpy(w().m_queueColors, queue, sizeof queue);
    // The low four bits of the flags switch channels on and the higher bits name the space. Item
    // 4354 has four channels and gets 15, the others three and 7.
    const unsigned code = SpaceOfItem(id) | (id == 4354 ? 15u : 7u);
    const ColorSpaceInfo* info = FindColorSpace(code);
    // info is dereferenced further down, so an unknown code has to end the test here.
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(run(id)) << id;
    EXPECT_EQ(w().m_topLayer.flags, code) << id;
    EXPECT_EQ(w().m_bottomLayer.flags, code) << id;
    EXPECT_EQ(state(id).check, 1) << id;
    EXPECT_EQ(frameHost.panes[1], info->name) << id;
    // The picked and queued colours hold the same colours in the new space ...
    float inSpace[3];
    // The expected value comes from the saved RGB colour, because the window's own copy has been
    // converted by now.
    const color3 pickedBack = throughSpace(*info, color3{picked[0], picked[1], picked[2]}, inSpace);
    for (int c = 0; c < 3; ++c) expectNear(w().m_pickedColor[c], inSpace[c], what);
    // ... and come back through RGB, as the planes do.
    ASSERT_TRUE(run(4013));
    EXPECT_EQ(w().m_topLayer.flags, kSpaceRgb | 7u);
    expectNear(w().m_pickedColor[0], pickedBack.x, what);
    expectNear(w().m_pickedColor[2], pickedBack.z, what);
    for (int k = 0; k < 5; ++k) {
      const color3 back = throughSpace(*info, color3{queue[k][0], queue[k][1], queue[k][2]}, inSpace);
      // One component is enough for each queue entry; the picked colour covers components 0 and 2.
      expectNear(w().m_queueColors[k][1], back.y, what);
    }
    for (int i = 0; i < original.count; ++i) {
      const color3 p{original.planes[0].x[i], original.planes[1].x[i], original.planes[2].x[i]};
      expectNear(w().m_topLayer.planes[0].x[i], throughSpace(*info, p, inSpace).x, what);
      // The bottom layer began as the top one times 0.5, so its expected pixel is the halved
      // colour sent through the same conversions.
      const color3 q{0.5f * p.x, 0.5f * p.y, 0.5f * p.z};
      expectNear(w().m_bottomLayer.planes[2].x[i], throughSpace(*info, q, inSpace).z, what);
    }
    // The top layer is restored at the head of the loop, the bottom one here; the first pass uses
    // the one SetUp made.
    w().m_bottomLayer = half;
  }
}

TEST_F(CSpaceTest, CtrlAssignsTheConversionAndTheGammaSpacesAskTheirPageFirst) {
  ctrlAssign = true;
  ASSERT_TRUE(run(4023));
  EXPECT_EQ(w().m_f2Operation, 4023);
  // The layer is still RGB with three channels on: assigning the conversion must not run it.
  EXPECT_EQ(w().m_topLayer.flags, kSpaceRgb | 7u);

  theSettings.autoQuery = 1;
  ScriptedUi ui;
  // The first answer, 2, refuses and the second, 1, accepts, so the same command is tried with
  // both outcomes.
  ui.expectProperties(93, 3).result(2);
  ui.expectProperties(93, 3).result(1);
  ctrlAssign = true;
  run(4176);
  // A refused query still uses up the Ctrl flag, which is why it is set again before the second
  // try.
  EXPECT_FALSE(ctrlAssign);
  EXPECT_EQ(w().m_f2Operation, 4023);
  ctrlAssign = true;
  run(4176);
  EXPECT_EQ(w().m_f2Operation, 4176);
  EXPECT_EQ(w().m_topLayer.flags, kSpaceRgb | 7u);
}

TEST_F(CSpaceTest, GammaSpaceStepKeepsItsGammaInTheProgram) {
  // 1.8 has to be in the settings before recording, because the step stores the gamma in force
  // when it runs.
  theSettings.miscParams.colorSpaceGamma = 1.8f;
  w().SetCurrentOperation(4176, false);
  ctrlAssign = false;
  ASSERT_TRUE(run(4120));  // Record Program
  w().RunF2Operation();
  w().RunF2Operation();  // already RGBX: a second step with the same block
  ASSERT_EQ(theSettings.prog.stepCount, 2);
  float recorded = 0;
  // The step's parameter block is raw bytes that begin with the gamma, so it is copied out instead
  // of being read through a cast pointer.
  std::memcpy(&recorded, theSettings.prog.slot(0), sizeof recorded);
  EXPECT_EQ(recorded, 1.8f);
  ASSERT_TRUE(run(4120));  // recording ends
  ASSERT_FALSE(recording);

  // The run takes the step's gamma, whatever the settings hold.
  w().m_topLayer = original;
  w().m_bottomLayer.clear(false);
  // A different gamma now stands in the settings. A run that read it instead of the step's block
  // would miss the expected colour.
  theSettings.miscParams.colorSpaceGamma = 3.0f;
  ASSERT_TRUE(run(4121));
  color3 expected;
  // The expected colour is worked out with 1.8 in the settings, the gamma recorded, after the
  // program has already run under 3.0.
  theSettings.miscParams.colorSpaceGamma = 1.8f;
  colorconv::rgbxFromRgb(expected, color3{original.planes[0].x[5], original.planes[1].x[5], original.planes[2].x[5]});
  EXPECT_NEAR(w().m_topLayer.planes[0].x[5], expected.x, 1e-3f);
  EXPECT_NEAR(w().m_topLayer.planes[1].x[5], expected.y, 1e-3f);
}

TEST_F(CSpaceTest, ChannelTogglesFromMenuAndKeypad) {
  ASSERT_TRUE(run(4044));
  // Clearing bit 0 of 7 leaves 6, the second and third channels, which the pane shows as GB.
  EXPECT_EQ(w().m_topLayer.flags & 15u, 6u);
  EXPECT_EQ(w().m_bottomLayer.flags, w().m_topLayer.flags);
  EXPECT_EQ(state(4044).check, 0);
  EXPECT_EQ(frameHost.panes[2], "GB");
  // The count is asserted first because the next line reads element 0.
  ASSERT_EQ(frameHost.openedMenus.size(), 1u);
  EXPECT_EQ(frameHost.openedMenus[0], res::MenuCSpace);
  // The keypad form toggles without opening the menu.
  ASSERT_TRUE(run(4145));
  EXPECT_EQ(w().m_topLayer.flags & 15u, 7u);
  EXPECT_EQ(frameHost.openedMenus.size(), 1u);
  EXPECT_FALSE(numPadToggle);
  ASSERT_TRUE(run(4146));
  ASSERT_TRUE(run(4147));
  // The two toggles clear bits 1 and 2, taking 7 down to 1, so only R is left.
  EXPECT_EQ(w().m_topLayer.flags & 15u, 1u);
  EXPECT_EQ(frameHost.panes[2], "R");
  // With Ctrl the toggle becomes the F2 operation instead.
  ctrlAssign = true;
  ASSERT_TRUE(run(4355));
  // The keypad command 4355 is stored as its menu form 4047, so F2 later runs the plain toggle.
  EXPECT_EQ(w().m_f2Operation, 4047);
  EXPECT_EQ(w().m_topLayer.flags & 15u, 1u);
}

TEST_F(CSpaceTest, ChannelCaptionsNameTheChannelsOfTheSpace) {
  // The part after the tab is the keypad hint. In a three-channel space the fourth caption has no
  // channel name but keeps its place in the menu.
  struct Case {
    int space;
    int id;
    const char* text;
  } cases[] = {
      {4013, 4044, "Channel X = Red\tNumPad 1"},       {4013, 4047, "Channel W = \tNumPad 3"},
      {4354, 4047, "Channel W = Alpha\tNumPad 3"},     {4321, 4044, "Channel X = Luminance\tNumPad 1"},
      {4321, 4045, "Channel Y = Chroma b\tNumPad 5"},  {4321, 4046, "Channel Z = Chroma r\tNumPad 9"},
      {4308, 4046, "Channel Z = Log Value\tNumPad 9"}, {4109, 4046, "Channel Z = Intensity\tNumPad 9"},
      {4250, 4045, "Channel Y = Chroma U\tNumPad 5"},  {4100, 4044, "Channel X = Cyan\tNumPad 1"},
      {4149, 4045, "Channel Y = A\tNumPad 5"},         {4023, 4045, "Channel Y = Saturation\tNumPad 5"},
  };
  for (const Case& c : cases) {
    // The picture is not reset between cases, so each conversion starts from the space before it;
    // only the captions matter here.
    ASSERT_TRUE(run(c.space));
    CmdUI ui = state(c.id);
    EXPECT_EQ(ui.text, c.text);
    EXPECT_TRUE(ui.enabled);
    // The fourth channel is off in every space of the table but 4354, so 0 is expected just for
    // 4047 outside that space.
    EXPECT_EQ(ui.check, c.id == 4047 && c.space != 4354 ? 0 : 1) << c.text;
  }
  w().m_topLayer.clear(false);
  EXPECT_FALSE(state(4044).enabled);
}

TEST_F(CSpaceTest, RotatingTheChannelsComesBackAfterOneTurnPerChannel) {
  ASSERT_TRUE(run(4106));
  for (int i = 0; i < original.count; ++i) {
    ASSERT_EQ(w().m_topLayer.planes[0].x[i], original.planes[2].x[i]);
    ASSERT_EQ(w().m_topLayer.planes[1].x[i], original.planes[0].x[i]);
    // The views have to turn together with the planes, or a view would still show the channel that
    // was there before.
    ASSERT_EQ(w().m_topLayer.views[1].x[i], original.planes[0].x[i]);
  }
  // Two more turns make three, which is the identity for three channels. Values are moved and not
  // computed, so equality is exact.
  run(4106);
  run(4106);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < original.count; ++i) ASSERT_EQ(w().m_topLayer.planes[c].x[i], original.planes[c].x[i]);

  SetPicture(w(), 4, 3, kSpaceRgba | 15);
  // The 9 marks the fourth plane before the copy is taken, so its move to plane 0 can be told from
  // the other planes.
  w().m_topLayer.planes[3].x[2] = 9;
  const layer four = w().m_topLayer;
  run(4106);
  EXPECT_EQ(w().m_topLayer.planes[0].x[2], 9.0f);
  EXPECT_EQ(w().m_topLayer.planes[3].x[2], four.planes[2].x[2]);
  // With four channels on it takes four turns to come back: the one above and these three.
  for (int k = 0; k < 3; ++k) run(4106);
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < four.count; ++i) ASSERT_EQ(w().m_topLayer.planes[c].x[i], four.planes[c].x[i]);
}

TEST_F(CSpaceTest, PcaTransformRunsThroughF2AndF3AndRoundTrips) {
  // Without a matrix the transform and its view are disabled and do nothing as F2.
  EXPECT_FALSE(state(4346).enabled);
  // Setting the operation directly goes round the disabled menu item, so the F2 run itself has to
  // cope with an empty matrix.
  w().SetCurrentOperation(4346, false);
  w().RunF2Operation();
  EXPECT_EQ(w().m_topLayer.planes[0].x[5], original.planes[0].x[5]);

  ASSERT_TRUE(run(4344));
  // Nine elements are a 3 x 3 matrix, which the indexing of M further down relies on.
  ASSERT_EQ(w().m_colorPca1.mn, 9);
  EXPECT_TRUE(state(4346).enabled);
  EXPECT_TRUE(state(4348).enabled);
  EXPECT_FALSE(state(4347).enabled);

  // From the menu it only becomes the F2 operation.
  w().SetCurrentOperation(4013, false);
  ASSERT_TRUE(run(4346));
  EXPECT_EQ(w().m_f2Operation, 4346);
  EXPECT_EQ(w().m_topLayer.planes[0].x[5], original.planes[0].x[5]);

  w().RunF2Operation();
  const dmatrix& M = w().m_colorPca1;
  const double p0 = original.planes[0].x[5], p1 = original.planes[1].x[5], p2 = original.planes[2].x[5];
  // Each result plane is one matrix row times the pixel's three channels: row 0 gives plane 0, row
  // 2 gives plane 2.
  EXPECT_NEAR(w().m_topLayer.planes[0].x[5], M.z[0][0] * p0 + M.z[0][1] * p1 + M.z[0][2] * p2, 1e-3);
  EXPECT_NEAR(w().m_topLayer.planes[2].x[5], M.z[2][0] * p0 + M.z[2][1] * p1 + M.z[2][2] * p2, 1e-3);
  // F3 applies the inverse transform, so every pixel returns to within 0.001 of the original.
  w().RunF3Operation();
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < original.count; ++i)
      ASSERT_NEAR(w().m_topLayer.planes[c].x[i], original.planes[c].x[i], 1e-3f);

  // The view shows the matrix as text.
  std::string text;
  dmatrix copy = w().m_colorPca1;
  copy.toText(text, "%s %18.15f", "%s\n");
  ScriptedUi ui;
  ui.expectMessage(text);
  ASSERT_TRUE(run(4348));
  // With Ctrl the view and the making become the F2 operation.
  ctrlAssign = true;
  ASSERT_TRUE(run(4345));
  EXPECT_EQ(w().m_f2Operation, 4345);
  // The second matrix is still empty, so the command was assigned without being run.
  EXPECT_TRUE(w().m_colorPca2.empty());
}

}  // namespace
