/*
 * Checks the calls made to the Ui against a script and answers them from it. The expect methods
 * append expectations, whose answers the test fills in through the returned Builder; each Ui call
 * then asks next() for the front one, compares the details, takes the answer and removes it. Order
 * matters across all kinds of call, since only the front is looked at. One mutex guards the script
 * and the records.
 */
#include "platform/testing/scripted_ui.h"

#include <gtest/gtest.h>

namespace platform::testing {

namespace {
ScriptedUi::Expectation make(ScriptedUi::Expectation::Kind kind, std::string text, std::string caption) {
  ScriptedUi::Expectation e;
  e.kind = kind;
  e.text = std::move(text);
  e.caption = std::move(caption);
  return e;
}
}  // namespace

ScriptedUi::ScriptedUi() : previous_(setUi(this)) {}

ScriptedUi::~ScriptedUi() {
  // The previous Ui goes back first; each expectation still queued then fails the test without
  // stopping it.
  setUi(previous_);
  for (const auto& e : queue_) {
    ADD_FAILURE() << "expected call not made: " << e.caption << ": " << e.text;
  }
}

ScriptedUi::Builder ScriptedUi::expectMessage(std::string text, std::string caption) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(make(Expectation::Message, std::move(text), std::move(caption)));
  // push_back on a deque leaves references to its elements valid, so this Builder can still fill
  // in its entry after more are added. It must not be used once the matching call has popped the
  // entry.
  return Builder(queue_.back());
}

ScriptedUi::Builder ScriptedUi::expectMessageCaption(std::string caption) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(make(Expectation::Message, "", std::move(caption)));
  queue_.back().anyText = true;
  return Builder(queue_.back());
}

ScriptedUi::Builder ScriptedUi::expectAskText(std::string title, std::string prompt) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(make(Expectation::AskText, std::move(prompt), std::move(title)));
  return Builder(queue_.back());
}

ScriptedUi::Builder ScriptedUi::expectFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(make(Expectation::File, "", ""));
  return Builder(queue_.back());
}

ScriptedUi::Builder ScriptedUi::expectProperties(int node, int row) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(make(Expectation::Properties, "", ""));
  queue_.back().node = node;
  queue_.back().row = row;
  return Builder(queue_.back());
}

std::vector<std::string> ScriptedUi::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<std::string> ScriptedUi::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<FileDialogSpec> ScriptedUi::fileSpecs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fileSpecs_;
}

bool ScriptedUi::done() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.empty();
}

// The caller holds mutex_ and pops the entry itself after use. The call is logged even when it is
// unexpected, and a wrong kind leaves the front entry queued: with a File expected, a message
// fails the test, and the File can still be matched by the next call.
ScriptedUi::Expectation* ScriptedUi::next(Expectation::Kind kind, const std::string& description) {
  log_.push_back(description);
  if (queue_.empty() || queue_.front().kind != kind) {
    ADD_FAILURE() << "unexpected call: " << description;
    return nullptr;
  }
  return &queue_.front();
}

Answer ScriptedUi::message(const std::string& text, const std::string& caption, Icon, Buttons buttons) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(text);
  Expectation* e = next(Expectation::Message, "message: " + caption + ": " + text);
  if (!e) return dismissedAnswer(buttons);
  // A wrong caption or text fails the test but still uses up the expectation and gives its answer,
  // so one slip does not put the rest of the script out of step.
  EXPECT_EQ(e->caption, caption) << "caption of \"" << text << "\"";
  if (!e->anyText) {
    EXPECT_EQ(e->text, text);
  }
  // Copied out before pop_front destroys the entry that e points to.
  Answer a = e->answer;
  queue_.pop_front();
  return a;
}

std::optional<std::string> ScriptedUi::askText(const std::string& title, const std::string& prompt,
                                               const std::string& initial) {
  std::lock_guard<std::mutex> lock(mutex_);
  Expectation* e = next(Expectation::AskText, "ask: " + title + ": " + prompt + " [" + initial + "]");
  if (!e) return std::nullopt;
  EXPECT_EQ(e->caption, title);
  EXPECT_EQ(e->text, prompt);
  auto r = e->reply;
  queue_.pop_front();
  return r;
}

std::optional<FileDialogResult> ScriptedUi::fileDialog(const FileDialogSpec& spec) {
  std::lock_guard<std::mutex> lock(mutex_);
  fileSpecs_.push_back(spec);
  Expectation* e = next(Expectation::File, "file: " + spec.filter + " [" + spec.initialPath + "]");
  if (!e) return std::nullopt;
  auto r = e->file;
  queue_.pop_front();
  return r;
}

int ScriptedUi::properties(int node, int row) {
  std::lock_guard<std::mutex> lock(mutex_);
  Expectation* e = next(Expectation::Properties,
                        "properties: " + std::to_string(node) + ", " + std::to_string(row));
  // 2 is Cancel, the same result that Builder::cancel() sets.
  if (!e) return 2;
  EXPECT_EQ(e->node, node);
  EXPECT_EQ(e->row, row);
  int r = e->result;
  queue_.pop_front();
  return r;
}

}  // namespace platform::testing
