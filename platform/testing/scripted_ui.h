#pragma once
// A Ui for tests: an ordered queue of expected calls with their exact texts and captions and
// the answers to give. An unexpected call fails the test and is answered as a box nobody sees
// (dismissedAnswer) or a dialog cancelled, so a test never blocks. Thread-safe: the worker thread
// may call it too.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/api/ui.h"

namespace platform::testing {

class ScriptedUi : public Ui {
 public:
  ScriptedUi();   // installs itself
  ~ScriptedUi();  // puts the previous Ui back and checks that every expectation was used

  struct Expectation {
    enum Kind { Message, AskText, File, Properties } kind = Message;
    std::string text, caption;  // message: text and caption; askText: title and prompt
    int node = 0, row = 0;
    Answer answer = Answer::Ok;
    std::optional<std::string> reply;
    std::optional<FileDialogResult> file;
    int result = 1;
    bool anyText = false;  // message: match the caption only
  };

  class Builder {
   public:
    explicit Builder(Expectation& e) : e_(e) {}
    Builder& answer(Answer a) { e_.answer = a; return *this; }
    Builder& reply(std::string r) { e_.reply = std::move(r); return *this; }
    Builder& cancel() { e_.reply.reset(); e_.file.reset(); e_.result = 2; return *this; }
    Builder& choose(std::string path, int filterIndex = 1) {
      e_.file = FileDialogResult{{std::move(path)}, filterIndex};
      return *this;
    }
    Builder& chooseAll(std::vector<std::string> paths, int filterIndex = 1) {
      e_.file = FileDialogResult{std::move(paths), filterIndex};
      return *this;
    }
    Builder& result(int r) { e_.result = r; return *this; }

   private:
    Expectation& e_;
  };

  Builder expectMessage(std::string text, std::string caption = kProgramName);
  Builder expectMessageCaption(std::string caption);  // any text
  Builder expectAskText(std::string title, std::string prompt);
  Builder expectFile();
  Builder expectProperties(int node, int row);

  // A record of every call in order ("message: <caption>: <text>", ...).
  std::vector<std::string> log() const;
  // True when every expectation has been used.
  bool done() const;
  // Texts of every message box shown.
  std::vector<std::string> messages() const;
  // The specifications of every file dialog shown.
  std::vector<FileDialogSpec> fileSpecs() const;

  Answer message(const std::string& text, const std::string& caption, Icon icon, Buttons buttons) override;
  std::optional<std::string> askText(const std::string& title, const std::string& prompt,
                                     const std::string& initial) override;
  std::optional<FileDialogResult> fileDialog(const FileDialogSpec& spec) override;
  int properties(int node, int row) override;

 private:
  Expectation* next(Expectation::Kind kind, const std::string& description);
  mutable std::mutex mutex_;
  std::deque<Expectation> queue_;
  std::vector<std::string> log_;
  std::vector<std::string> messages_;
  std::vector<FileDialogSpec> fileSpecs_;
  Ui* previous_;
};

}  // namespace platform::testing
