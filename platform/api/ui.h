#pragma once
// The interactive calls of the program: message boxes, text entry, file dialogs and the
// Properties query. Qt-free; the Qt implementation lives in platform/qt, a scripted double in
// platform/testing. Every call may be made from either thread; implementations marshal.

#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class Icon { None, Info, Warning, Error };
enum class Buttons { Ok, OkCancel, YesNo };
enum class Answer { Ok, Cancel, Yes, No };

struct FileDialogSpec {
  enum Mode { Open, OpenMany, Save };
  Mode mode = Open;
  std::string filter;        // "Name|*.a;*.b|Other|*.c|" as the program writes it
  std::string initialPath;
  std::string defaultExt;
  int filterIndex = 1;       // 1-based, as the program counts
  bool mustExist = false;
  bool overwritePrompt = false;
  std::size_t maxChars = 0;  // 0: no limit
};

struct FileDialogResult {
  std::vector<std::string> paths;
  int filterIndex = 1;
};

class Ui {
 public:
  virtual ~Ui() = default;
  // A message box; the caption is the program's name when empty.
  virtual Answer message(const std::string& text, const std::string& caption, Icon icon,
                         Buttons buttons = Buttons::Ok) = 0;
  // A one-line text entry with a title and a prompt; nothing when cancelled.
  virtual std::optional<std::string> askText(const std::string& title, const std::string& prompt,
                                             const std::string& initial) = 0;
  virtual std::optional<FileDialogResult> fileDialog(const FileDialogSpec& spec) = 0;
  // Shows the Properties dialog at a node of its tree and a row; 1 when the user confirms.
  // Called only when the dialog is to be shown (see PropertiesWouldShow).
  virtual int properties(int node, int row) = 0;
};

// The program's name, the default caption of message boxes.
inline constexpr const char* kProgramName = "Viqworks";

// The installed Ui (never null: a quiet default answers Ok/Cancel and shows nothing).
Ui& ui();
// Installs a Ui (null: the quiet default). Returns the one installed before.
Ui* setUi(Ui* u);

// A message box with the program's name as caption and no icon (the class library's
// AfxMessageBox).
inline Answer messageBox(const std::string& text, Icon icon = Icon::None) {
  return ui().message(text, kProgramName, icon);
}

}  // namespace platform
