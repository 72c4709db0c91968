// The value entry of the image window: the list offered, the answers refused for their parity
// or a bad entry and asked again, cancel, and the fixed-count form.

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/scripted_ui.h"
#include "tests/app/window_fixture.h"

namespace {

using platform::testing::ScriptedUi;

// Scripts the dialogs that InputNumbers opens and checks what it leaves in the caller's matrix.
// Each test queues the expected questions and messages with their replies, makes one call, then
// compares the return value, the matrix and the log. False means the entry was accepted, true that
// it was cancelled or there was nothing to ask.
class InputNumbersTest : public viqtest::WindowFixture {
 protected:
  std::vector<float> list(const matrix& m) { return std::vector<float>(m.x, m.x + m.mn); }
};

TEST_F(InputNumbersTest, ParityRefusesTheWrongCountAndAsksAgainWithTheFirstText) {
  struct Case {
    int parity;
    const char* refused;
    const char* caption;
    const char* accepted;
    std::vector<float> values;
  } cases[] = {
      {1, "1,2", "Need ODD dimension!", "1,2,3", {1, 2, 3}},
      {-1, "1,2,3", "Need EVEN dimension!", "4/2, 3*2", {2, 6}},
  };
  // The accepted count may differ from the starting one: two values become three in the odd case.
  // Entries may be expressions, so "4/2, 3*2" gives 2 and 6.
  for (const Case& c : cases) {
    matrix values(2, 1);
    values.x[0] = 0.5f;
    values.x[1] = 7;
    ScriptedUi ui;
    ui.expectAskText("Kernel", "Enter sizes").reply(c.refused);
    ui.expectMessage("Try again!", c.caption);
    ui.expectAskText("Kernel", "Enter sizes").reply(c.accepted);
    EXPECT_FALSE(w().InputNumbers(values, c.parity, "Enter sizes", "%g", false, "Kernel"));
    EXPECT_EQ(list(values), c.values);
    // Both questions offered the list as it was first.
    EXPECT_EQ(ui.log()[0], "ask: Kernel: Enter sizes [0.5,7]");
    EXPECT_EQ(ui.log()[2], "ask: Kernel: Enter sizes [0.5,7]");
  }
}

TEST_F(InputNumbersTest, BadEntryIsShownUnderTheTitleAndCancelEnds) {
  matrix values(3, 1);
  values.fill(1);
  ScriptedUi ui;
  ui.expectAskText("Crop", "Corner").reply("1,x,3");
  ui.expectMessage("Invalid entry:\n1,x,3\nTry again!", "Crop");
  ui.expectAskText("Crop", "Corner").cancel();
  EXPECT_TRUE(w().InputNumbers(values, 0, "Corner", "%9.2f", true, "Crop"));
  // %9.2f pads each value to nine characters, so 1.00 is offered with five leading spaces.
  EXPECT_EQ(ui.log()[0], "ask: Crop: Corner [     1.00,     1.00,     1.00]");
}

TEST_F(InputNumbersTest, FixedCountKeepsTheSizeAndAnEmptyListAsksNothing) {
  matrix values(3, 1);
  values.fill(0);
  ScriptedUi ui;
  ui.expectAskText("Crop", "Corner").reply("5,6");
  EXPECT_FALSE(w().InputNumbers(values, 0, "Corner", "%g", true, "Crop"));
  // Two answers leave the count at three; the last entry stays at the 0 that fill had put there.
  EXPECT_EQ(list(values), (std::vector<float>{5, 6, 0}));

  // No question is scripted for the empty matrix, and the call returns true, as after a cancel.
  matrix none;
  EXPECT_TRUE(w().InputNumbers(none, 0, "Corner", "%g", true, "Crop"));
}

}  // namespace
