#include "platform/api/ui.h"

#include <cstdio>

namespace platform {

namespace {

// Shows nothing: texts go to stderr, questions are answered Ok or Cancel, the Properties
// dialog confirms (it is not there yet when nothing else is installed).
class QuietUi : public Ui {
 public:
  Answer message(const std::string& text, const std::string& caption, Icon, Buttons buttons) override {
    std::fprintf(stderr, "\n[%s] %s\n", caption.c_str(), text.c_str());
    return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
  }
  std::optional<std::string> askText(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<FileDialogResult> fileDialog(const FileDialogSpec&) override { return std::nullopt; }
  int properties(int, int) override { return 1; }
};

QuietUi quietUi;
Ui* installed = nullptr;

}  // namespace

Ui& ui() { return installed ? *installed : quietUi; }

Ui* setUi(Ui* u) {
  Ui* previous = installed;
  installed = u;
  return previous;
}

}  // namespace platform
