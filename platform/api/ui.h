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
  std::string initialPath;   // a file (its folder, the file selected) or a folder (existing, or
                             // ending in '/') to start in; see fileDialogStart
  std::string defaultExt;    // Save: the extension a name typed without one gets
  std::vector<std::string> filterExts;  // Save: the same per filter entry, in place of defaultExt
  int filterIndex = 1;       // 1-based, as the program counts
  bool mustExist = false;
  bool overwritePrompt = false;
  std::size_t maxChars = 0;  // 0: no limit
};

// Where a file dialog opens for its initialPath: the folder it shows and the bare name in its
// File name box (empty for a folder). The path is taken against the folder the program was started
// in; when its folder no longer exists, the dialog opens in the nearest folder of the path that
// still does, with the same bare name. Empty folder: the dialog's own default.
struct FileDialogStart {
  std::string folder;
  std::string name;
};
FileDialogStart fileDialogStart(const std::string& initialPath);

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

// The installed Ui (never null: a quiet default shows nothing and answers as dismissedAnswer).
Ui& ui();
// Installs a Ui (null: the quiet default). Returns the one installed before.
Ui* setUi(Ui* u);

// Decides, for a message box with only an OK button raised through ui(), whether it is kept to be
// shown later: true when the keeper took it (it then shows it through ui() when its time comes),
// and the call answers Ok at once; false lets it show now. Called on the thread that raised the
// box, before the installed Ui marshals it. Null: every box shows at once.
using MessageKeeper = bool (*)(const std::string& text, const std::string& caption, Icon icon);
void setMessageKeeper(MessageKeeper keeper);

// ---- Runs that nobody answers ----
// Started from the command line without a display, the program has nobody to answer a box or a
// dialog. The program chooses the mode at start; a Ui implementation asks answerUnattended before
// it shows anything that waits. Either thread may ask.
enum class Unattended {
  Off,     // boxes and dialogs wait for the user
  EndRun,  // what would wait goes to standard error, and the process ends at once with status 1
  NoWait,  // what would wait goes to standard error, and it is answered at once as if dismissed
  Ending,  // the program is closing at a signal: as NoWait, but uncounted (the exit status stays)
};
void setUnattended(Unattended mode);
Unattended unattended();
// How many boxes and dialogs were answered without waiting (NoWait) since the program started.
int unansweredCalls();
// The answer of a box with these buttons that nobody answers: the one its dismissal gives (Ok,
// Cancel, No). Every Ui that answers a box unseen answers this.
Answer dismissedAnswer(Buttons buttons);

// The exit status of a run that ended at a box or dialog nobody could answer.
inline constexpr int kUnansweredExitStatus = 1;
// The text written for a dialog that would wait, after its title.
inline constexpr const char* kWaitsForAnswer = "This dialog waits for an answer.";

// The caption on a line of its own, then the text, on standard error; flushed. While this thread
// holds a MessagesAboutFile, the message is one of that file's open or save and names it once:
// the text begins with the file's path and ": ", unless the caption or the text names it already
// (a writer's box whose caption is the file's path). Once a run has begun to end
// (endUnattendedRun), only the ending thread's texts are written: those of the work the end cuts
// short on other threads are dropped, but for the message of a save that it stopped in its wait
// (tellStoppedSaveAtEnd).
void writeToStandardError(const std::string& caption, const std::string& text);
// A notice of the program's own under its name (the end at a signal): it is about no file, and
// names none even when it comes while this thread opens or saves one (in the event loop of a box
// or dialog of that open or save). Written as writeToStandardError writes otherwise.
void writeNoticeToStandardError(const std::string& text);

// Names the file that the messages of this thread are about while it lives (the open or save of
// that file): on standard error their text then names it, so that a log tells which file failed.
// Boxes show their texts unchanged. Scopes nest; the innermost one names the file.
class MessagesAboutFile {
 public:
  explicit MessagesAboutFile(std::string path);
  ~MessagesAboutFile();
  MessagesAboutFile(const MessagesAboutFile&) = delete;
  MessagesAboutFile& operator=(const MessagesAboutFile&) = delete;

 private:
  std::string path_;
  const MessagesAboutFile* outer_;
  friend void writeToStandardError(const std::string&, const std::string&);
};

// What the program does before a run ends at a box nobody can answer or at a signal (null:
// nothing). It runs once, on the thread that ends the run, while the other threads may go on
// with their work.
void setBeforeUnattendedEnd(void (*before)());

// Ends the process at once with `status`, from any thread: after the saves under way on other
// threads have finished (at most 10 s; see finishSavesBeforeEnd) and setBeforeUnattendedEnd's
// function, through std::_Exit (another thread may be in the middle of its work, so no static
// destructor or exit handler may run). When another thread ends the run already, or holds a
// RunEndHold, it waits for that first; the first end's status stands.
[[noreturn]] void endUnattendedRun(int status);

// On the thread of a save that the end of the run (on another thread) stopped while it waited
// for another save of its file: the text this thread writes next to standard error, the save's
// message that it was stopped and left the file as it was, is written all the same, and the end
// waits for it (within the time it gives the saves to finish). Nothing when no end has begun.
void tellStoppedSaveAtEnd();

// While it lives, an end of the run on another thread waits (and one on this thread goes
// ahead): for the program's own clean-up at its normal end, which such an end would cut short.
class RunEndHold {
 public:
  RunEndHold();
  ~RunEndHold();
  RunEndHold(const RunEndHold&) = delete;
  RunEndHold& operator=(const RunEndHold&) = delete;
};

// For Ui implementations, before a box or dialog that waits: false when it may wait (Off). Else
// the caption and text go to standard error; then in NoWait mode the call is counted and true
// comes back (the caller answers as if dismissed), in Ending mode true comes back uncounted,
// while in EndRun mode the process ends with kUnansweredExitStatus without returning
// (endUnattendedRun).
bool answerUnattended(const std::string& caption, const std::string& text);

// A message box with the program's name as caption and no icon (the class library's
// AfxMessageBox).
inline Answer messageBox(const std::string& text, Icon icon = Icon::None) {
  return ui().message(text, kProgramName, icon);
}

}  // namespace platform
