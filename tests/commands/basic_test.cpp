// The Basic menu, the colour entries of the Queue menu and the Cond menu through the command
// table and frame.

#include <cstddef>
#include <cstring>

#include "commands/valueforms.h"
#include "resources/resources.h"
#include "tests/commands/command_fixture.h"

namespace {

using namespace cmdtest;

// Runs menu commands through the command fixture and compares the window's top layer with the same
// layer operation applied directly. A table of cases covers the plain results. Separate tests
// cover values that must change nothing, replay of a recorded step, statistics put into the colour
// queue, and a toggled setting. Commands read their parameters from the global theSettings and
// their colours from the window, so a test sets both before it triggers a command. The source of a
// run (Menu, F2 or F3) decides whether the operation or its inverse is expected.
constexpr std::size_t kBlock = offsetof(settings, pointParams);
// Most rows with parameters name the whole pointparams block. The two colour rows, 4085 and 4086,
// narrow it to the 4 bytes of their one float by adding the field's offset to kBlock.
constexpr std::size_t kBlockSize = sizeof(pointparams);

// Returns a reference into theSettings, so a value written through it is the one the command
// reads.
pointparams& params() { return theSettings.pointParams; }

// Copies four floats straight into the window and leaves the queue alone. The fourth component is
// 0.
void setPicked(CImageWnd& w) {
  const float c[4] = {30, 120, 9, 0};
  std::memcpy(w.m_pickedColor, c, sizeof c);
}

// F3 undoes an additive operation by applying the negated amount: 0.25 stays 0.25 for Menu and F2
// and becomes -0.25 for F3. Multiplicative rows use the reciprocal instead, such as 0.5 for 2.
float signedFor(Source s, float v) { return s == F3 ? -v : v; }

class BasicCommands : public CommandFixture {};

TEST_F(BasicCommands, EveryCommandThroughTheFrame) {
  // The expected function gets the source as its last argument, so one row describes both the F2
  // result and its F3 inverse.
  const std::vector<CommandCase> cases = {
      {.id = 4050, .runs = "M2",
       .expected = [](layer& t, layer&, CImageWnd&, Source) { t.fill(0, nullptr, true); }},
      {.id = 4054, .runs = "23", .assigns = true, .block = kBlock, .blockSize = kBlockSize,
       .prepare = [](CImageWnd&, Source) { params().addConstantValue = 0.25f; },
       .expected = [](layer& t, layer&, CImageWnd&, Source s) { t.addConstant(signedFor(s, 0.25f), nullptr, true); }},
      {.id = 4056, .runs = "23", .assigns = true, .block = kBlock, .blockSize = kBlockSize,
       .prepare = [](CImageWnd&, Source) { params().multiplyConstantValue = 2; },
       .expected = [](layer& t, layer&, CImageWnd&, Source s) { t.scale(s == F3 ? 0.5f : 2.0f, nullptr, true); }},
      {.id = 4069, .runs = "23", .assigns = true, .block = kBlock, .blockSize = kBlockSize,
       .prepare = [](CImageWnd&, Source) { params().gamma = 2; },
       .expected = [](layer& t, layer&, CImageWnd&, Source s) { t.gamma(s == F3 ? 0.5f : 2.0f, nullptr, true); }},
      {.id = 4303, .runs = "23", .assigns = true, .block = kBlock, .blockSize = kBlockSize,
       .prepare = [](CImageWnd&, Source) { params().shiftKeepMaxShiftAmount = 0.1f; },
       .expected =
           [](layer& t, layer&, CImageWnd&, Source s) {
             t.changeMinimumKeepMaximum(signedFor(s, 0.1f), nullptr, true);
           }},
      {.id = 4085, .runs = "23", .assigns = true, .block = kBlock + offsetof(pointparams, addColorCoefficient),
       .blockSize = 4, .recordedOffset = offsetof(pointparams, addColorCoefficient),
       .prepare =
           [](CImageWnd& w, Source) {
             setPicked(w);
             params().addColorCoefficient = 0.5f;
           },
       .expected =
           [](layer& t, layer&, CImageWnd& w, Source s) {
             // Reads the colour from the window rather than repeating the numbers, so the
             // expectation follows whatever setPicked() stored.
             const float* p = w.m_pickedColor;
             t.addColor(signedFor(s, 0.5f), {p[0], p[1], p[2], p[3]}, nullptr, true);
           }},
      {.id = 4086, .runs = "23", .assigns = true,
       .block = kBlock + offsetof(pointparams, interpolateColorCoefficient), .blockSize = 4,
       .recordedOffset = offsetof(pointparams, interpolateColorCoefficient),
       .prepare =
           [](CImageWnd& w, Source) {
             setPicked(w);
             params().interpolateColorCoefficient = 4;
           },
       .expected =
           [](layer& t, layer&, CImageWnd& w, Source s) {
             const float* p = w.m_pickedColor;
             // The inverse of an interpolation is neither a negation nor a reciprocal here, so F3
             // takes its coefficient from InterpolationInverse().
             t.interpolateColor(s == F3 ? InterpolationInverse(4) : 4.0f, {p[0], p[1], p[2], p[3]}, nullptr, true);
           }},
      {.id = 4040, .runs = "M23", .prepare = [](CImageWnd& w, Source) { setPicked(w); },
       .expected =
           [](layer& t, layer&, CImageWnd& w, Source) {
             const float* p = w.m_pickedColor;
             t.setColor({p[0], p[1], p[2], p[3]}, nullptr, true, false);
           }},
      {.id = 4091, .runs = "M23", .block = kBlock, .blockSize = kBlockSize,
       .prepare =
           [](CImageWnd&, Source) {
             params().scaleShiftOutlierRadius = 1;
             params().scaleShiftMinimumQuantile = 0.01f;
             params().scaleShiftMaximumQuantile = 0.98f;
           },
       .expected = [](layer& t, layer&, CImageWnd&, Source) { t.scaleToByteRange(1.0f, 0.01f, 0.98f); }},
      {.id = 4107, .runs = "M23",
       .prepare =
           [](CImageWnd& w, Source) {
             // The order of the two pushes matters: the gradient is expected to start at the entry
             // pushed last, (1, 1) with 0, 10, 20, and to end at the earlier one, (4, 3) with 200,
             // 100, 50.
             w.PushQueueEntry(4, 3, 200, 100, 50, 0);
             w.PushQueueEntry(1, 1, 0, 10, 20, 0);
           },
       .expected =
           [](layer& t, layer&, CImageWnd&, Source) {
             t.gradientFill({0, 10, 20, 0}, 1, 1, {200, 100, 50, 0}, 4, 3, nullptr, true);
           }},
      {.id = 4108, .runs = "M23", .expected = [](layer& t, layer&, CImageWnd&, Source) { t.negative(nullptr, true); }},
      {.id = 4362, .runs = "M23", .expected = [](layer& t, layer&, CImageWnd&, Source) { t.swapRedBlue(); }},
      {.id = 4245, .runs = "M23", .expected = [](layer& t, layer&, CImageWnd&, Source) { t.equalizeHistogram(true); }},
      {.id = 4249, .runs = "M23",
       .prepare =
           [](CImageWnd& w, Source) {
             // Lowers the first plane by 20, so its values under 20 become negative and give the
             // clipping something to do.
             for (int i = 0; i < w.m_top->count; ++i) w.m_top->planes[0].x[i] -= 20;
           },
       .expected = [](layer& t, layer&, CImageWnd&, Source) { t.clipNegative(true); }},
  };
  runTable(cases, 6, 5);
}

// Each case stores one value for which the operation must leave the planes alone, such as a gamma
// of -1, a shift of 0, or a factor of 0 that F3 cannot invert. Only that last case still makes an
// undo copy. Command 4050 is here because it has no F3 form, whatever the value.
TEST_F(BasicCommands, ValueRulesThatDoNothing) {
  struct Case {
    int id;
    Source source;
    std::size_t field;  // in the block
    float value;
    bool undo;          // the undo copy is still made
  } cases[] = {
      {4069, Menu, offsetof(pointparams, gamma), -1, false},
      {4069, F2, offsetof(pointparams, gamma), -1, false},
      {4069, F3, offsetof(pointparams, gamma), 0, false},
      {4303, Menu, offsetof(pointparams, shiftKeepMaxShiftAmount), 0, false},
      {4303, F3, offsetof(pointparams, shiftKeepMaxShiftAmount), 0, false},
      {4056, F3, offsetof(pointparams, multiplyConstantValue), 0, true},
      {4086, F3, offsetof(pointparams, interpolateColorCoefficient), 1, false},
      {4050, F3, 0, 0.25f, false},
  };
  theSettings.autoQuery = 1;  // not even the page shows
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " from " << SourceName(c.source));
    platform::testing::ScriptedUi ui;
    Picture(6, 5);
    // The field is given as a byte offset, so one loop can set different members; each of them
    // must be a float.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&params()) + c.field, &c.value, sizeof c.value);
    const layer before = Copy(*w().m_top);
    // Starts from no operation, so the check at the end can tell whether a menu run that did
    // nothing still became the F2 operation.
    w().m_f2Operation = program::kNoOp;
    // Drops any earlier undo copy, so that hasUndo() answers for this run alone.
    forgetUndo();
    run(c.id, c.source);
    EXPECT_TRUE(SamePlanes(*w().m_top, before));
    EXPECT_EQ(hasUndo(), c.undo);
    if (c.source == Menu) EXPECT_EQ(w().m_f2Operation, program::kNoOp);
  }
}

// A value is recorded, the settings are changed, and the replay must still give the recorded
// result. For 4303, recorded with 0.1 and replayed while the setting is 0.3, the picture matches
// 0.1 and the setting stays 0.3. For 4086, recorded with 4 and replayed at 2, the setting itself
// goes back to 4.
TEST_F(BasicCommands, ProgramStepsReplayTheirOwnValues) {
  struct Case {
    int id;
    std::size_t field;
    float recorded, later;
    bool settingsTakeTheStep;  // the replayed value is also written into the settings
  } cases[] = {
      {4303, offsetof(pointparams, shiftKeepMaxShiftAmount), 0.1f, 0.3f, false},
      {4086, offsetof(pointparams, interpolateColorCoefficient), 4, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Points into the live settings, so the last check sees what the replay left there.
    float* field = reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(&params()) + c.field);
    Picture(6, 5);
    setPicked(w());
    *field = c.recorded;
    startRecording();
    key(c.id, F2);
    // Ends the recording by hand, so that the later key presses add no steps; exactly one must
    // exist.
    recording = false;
    ASSERT_EQ(theSettings.prog.stepCount, 1);

    // A fresh picture is needed because the recorded key press already changed the previous one.
    Picture(6, 5);
    layer expected = Copy(*w().m_top);
    *field = c.recorded;
    key(c.id, F2);
    expected = Copy(*w().m_top);  // the operation with the recorded value

    Picture(6, 5);
    *field = c.later;
    // Setting the flag and step 0 by hand puts the next F2 press in the state of a running
    // program, so it takes its value from the recorded step.
    programRunning = true;
    programStep = 0;
    key(c.id, F2);
    programRunning = false;
    EXPECT_TRUE(SamePlanes(*w().m_top, expected));
    EXPECT_EQ(*field, c.settingsTakeTheStep ? c.recorded : c.later);
  }
}

TEST_F(BasicCommands, QueueColorsComeToTheFrontOfTheQueue) {
  struct Case {
    int id;
    // Pointer to the layer function that computes the expected colour; all three share this
    // signature.
    color4 (layer::*statistic)(bitmask*, bool);
  } cases[] = {{4051, &layer::averageColor}, {4053, &layer::medianColor}, {4055, &layer::wmmrColor}};
  for (const Case& c : cases) {
    for (Source s : {Menu, F2}) {
      SCOPED_TRACE(::testing::Message() << c.id << " from " << SourceName(s));
      Picture(6, 5);
      // Five different entries make a shift by one place visible. The last one, k = 4, has point
      // 4, 0 and colour 4, 8, 12.
      for (int k = 0; k < 5; ++k) w().PushQueueEntry(k, 4 - k, 1.0f * k, 2.0f * k, 3.0f * k, 0);
      int oldPoints[5][2];
      float oldColors[5][4];
      std::memcpy(oldPoints, w().m_queuePoints, sizeof oldPoints);
      std::memcpy(oldColors, w().m_queueColors, sizeof oldColors);
      // The statistic is computed on a copy, which later also shows that the command left the
      // picture itself unchanged.
      layer copy = Copy(*w().m_top);
      const color4 colour = (copy.*c.statistic)(nullptr, true);
      forgetUndo();
      frameHost.openedMenus.clear();
      run(c.id, s);
      const float* p = w().m_pickedColor;
      EXPECT_EQ(p[0], colour.x);
      EXPECT_EQ(p[1], colour.y);
      EXPECT_EQ(p[2], colour.z);
      // The new front entry has a new colour but takes over the point of the former front entry.
      EXPECT_EQ(w().m_queuePoints[0][0], oldPoints[0][0]);
      EXPECT_EQ(w().m_queuePoints[0][1], oldPoints[0][1]);
      EXPECT_EQ(std::memcmp(w().m_queueColors[0], p, sizeof oldColors[0]), 0);
      // Compares four entries at once: places 1 to 4 must now hold what places 0 to 3 held, so the
      // old place 4 has dropped out.
      EXPECT_EQ(std::memcmp(w().m_queuePoints[1], oldPoints[0], sizeof oldPoints[0] * 4), 0) << "the oldest goes";
      EXPECT_EQ(std::memcmp(w().m_queueColors[1], oldColors[0], sizeof oldColors[0] * 4), 0);
      // The command changes only the queue and the picked colour, so there is nothing to undo in
      // the picture.
      EXPECT_FALSE(hasUndo());
      EXPECT_TRUE(SamePlanes(*w().m_top, copy));
      // From the menu the Queue menu opens again.
      EXPECT_EQ(frameHost.openedMenus, s == Menu ? std::vector<int>{res::MenuQueue} : std::vector<int>{});
    }
    // With Ctrl held it becomes the F2 operation and the queue stays.
    const float front = w().m_queueColors[0][0];
    ctrlAssign = true;
    menu(c.id);
    EXPECT_EQ(w().m_f2Operation, c.id);
    EXPECT_EQ(w().m_queueColors[0][0], front);
  }
}

TEST_F(BasicCommands, ConditionalOperationsToggleTheCondCaption) {
  w().m_topLayer.clear(false);  // needs no image
  // The toggles below count on starting from 1: the first gives 0, the second 1 again.
  ASSERT_EQ(theSettings.conditionalOperations, 1);
  menu(4070);
  EXPECT_EQ(theSettings.conditionalOperations, 0);
  EXPECT_FALSE(frameHost.captions.condOn);
  menu(4070);
  EXPECT_EQ(theSettings.conditionalOperations, 1);
  EXPECT_TRUE(frameHost.captions.condOn);
  // With Ctrl the command is only assigned to F2, so the setting must stay 1 instead of toggling
  // to 0.
  ctrlAssign = true;
  menu(4070);
  EXPECT_EQ(theSettings.conditionalOperations, 1);
  EXPECT_EQ(w().m_f2Operation, 4070);
}

}  // namespace
