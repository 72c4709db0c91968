// The answer a message box gets when nobody sees it.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/api/ui.h"
#include "platform/testing/scripted_ui.h"

namespace {

using platform::Answer;
using platform::Buttons;

// Closing a box answers Ok where Ok is its only button and otherwise the answer that lets
// nothing happen: a box nobody sees gets that answer wherever it is decided, from the program
// with no Ui (the quiet default), in a run nobody answers and from a test's scripted Ui that did
// not expect the box.
TEST(UnseenBox, GetsTheAnswerOfItsDismissal) {
  const struct {
    Buttons buttons;
    Answer answer;
  } rows[] = {{Buttons::Ok, Answer::Ok}, {Buttons::OkCancel, Answer::Cancel}, {Buttons::YesNo, Answer::No}};
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.buttons));
    EXPECT_EQ(platform::dismissedAnswer(row.buttons), row.answer);
    EXPECT_EQ(platform::ui().message("Delete the file?", "Viqworks", platform::Icon::None, row.buttons), row.answer)
        << "with no Ui installed";
    platform::testing::ScriptedUi scripted;
    Answer answer = Answer::Yes;
    EXPECT_NONFATAL_FAILURE(
        answer = platform::ui().message("Delete the file?", "Viqworks", platform::Icon::None, row.buttons),
        "unexpected call");
    EXPECT_EQ(answer, row.answer) << "from a scripted Ui that did not expect the box";
  }
}

}  // namespace
