#include "platform/api/ui.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/files.h"
#include "platform/core/folder.h"

namespace platform {

namespace {

// Shows nothing: texts go to stderr, a box gets the answer of its dismissal (dismissedAnswer),
// the Properties dialog confirms (it is not there yet when nothing else is installed).
class QuietUi : public Ui {
 public:
  Answer message(const std::string& text, const std::string& caption, Icon, Buttons buttons) override {
    std::fprintf(stderr, "\n[%s] %s\n", caption.c_str(), text.c_str());
    return dismissedAnswer(buttons);
  }
  std::optional<std::string> askText(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<FileDialogResult> fileDialog(const FileDialogSpec&) override { return std::nullopt; }
  int properties(int, int) override { return 1; }
};

QuietUi quietUi;
Ui* installed = nullptr;
std::atomic<MessageKeeper> keeper{nullptr};

Ui& installedUi() { return installed ? *installed : quietUi; }

// The installed Ui, with its plain message boxes offered to the keeper first.
class KeepingUi : public Ui {
 public:
  Answer message(const std::string& text, const std::string& caption, Icon icon, Buttons buttons) override {
    const MessageKeeper keep = keeper.load();
    if (buttons == Buttons::Ok && keep && keep(text, caption, icon)) return Answer::Ok;
    return installedUi().message(text, caption, icon, buttons);
  }
  std::optional<std::string> askText(const std::string& title, const std::string& prompt,
                                     const std::string& initial) override {
    return installedUi().askText(title, prompt, initial);
  }
  std::optional<FileDialogResult> fileDialog(const FileDialogSpec& spec) override {
    return installedUi().fileDialog(spec);
  }
  int properties(int node, int row) override { return installedUi().properties(node, row); }
};

KeepingUi keepingUi;

std::atomic<Unattended> unattendedMode{Unattended::Off};
std::atomic<int> unanswered{0};
std::atomic<void (*)()> beforeEnd{nullptr};

}  // namespace

FileDialogStart fileDialogStart(const std::string& initialPath) {
  if (initialPath.empty()) return {};
  namespace fs = std::filesystem;
  fs::path path(absoluteName(initialPath));
  // A path that ends in '/' names a folder.
  const std::string name = path.filename().string();
  if (!path.has_filename()) path = path.parent_path();
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {path.string(), ""};
  fs::path folder = path.parent_path();
  while (!fs::is_directory(folder, ec) && folder != folder.parent_path()) folder = folder.parent_path();
  return {folder.string(), name};
}

void setUnattended(Unattended mode) { unattendedMode = mode; }
void setBeforeUnattendedEnd(void (*before)()) { beforeEnd = before; }
Unattended unattended() { return unattendedMode; }
int unansweredCalls() { return unanswered; }

namespace {
thread_local const MessagesAboutFile* fileOfMessages = nullptr;
}  // namespace

MessagesAboutFile::MessagesAboutFile(std::string path) : path_(std::move(path)), outer_(fileOfMessages) {
  fileOfMessages = this;
}

MessagesAboutFile::~MessagesAboutFile() { fileOfMessages = outer_; }

namespace {
// Once the run has begun to end (endUnattendedRun), the operations it cuts short on other threads
// may still fail (their scratch files are removed under them): what they would say is no
// reason of the end and stays off standard error. The lock orders each message against the
// beginning of the end.
std::mutex messagesLock;
bool endBegun = false;
std::thread::id endingThread;
// The threads whose save the end stopped in its wait, each owing the message that says so; the
// end waits until they have told it.
std::vector<std::thread::id> tellers;
std::condition_variable told;

// The caption's line and the text's, the text named after `file` when it is given and the
// message does not name it already.
void writeLines(const std::string& caption, const std::string& text, const std::string* file) {
  std::string lines = caption + "\n";
  if (file && caption != *file && text.find(*file) == std::string::npos) lines += *file + ": ";
  lines += text;
  if (lines.back() != '\n') lines += '\n';
  std::lock_guard<std::mutex> lock(messagesLock);
  if (endBegun && std::this_thread::get_id() != endingThread) {
    const auto teller = std::find(tellers.begin(), tellers.end(), std::this_thread::get_id());
    if (teller == tellers.end()) return;
    tellers.erase(teller);
    told.notify_all();
  }
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void writeToStandardError(const std::string& caption, const std::string& text) {
  writeLines(caption, text, fileOfMessages ? &fileOfMessages->path_ : nullptr);
}

void writeNoticeToStandardError(const std::string& text) { writeLines(kProgramName, text, nullptr); }

namespace {
constexpr std::chrono::seconds kMostWaitForSaves{10};
// Held by the thread that ends the run, until the process is gone, and by a RunEndHold.
// Recursive: the clean-up may itself meet a box that ends the run.
std::recursive_mutex endOfRun;
}  // namespace

void endUnattendedRun(int status) {
  endOfRun.lock();
  {
    std::lock_guard<std::mutex> lock(messagesLock);
    if (!endBegun) endingThread = std::this_thread::get_id();
    endBegun = true;
  }
  // A save under way on another thread is let finish, so that it leaves the old file or the new
  // one and nothing of its own; one that does not finish in time (a pipe nobody reads) is cut.
  // One that waited for another save of its file stops, and tells so.
  const auto deadline = std::chrono::steady_clock::now() + kMostWaitForSaves;
  finishSavesBeforeEnd(kMostWaitForSaves);
  {
    std::unique_lock<std::mutex> lock(messagesLock);
    told.wait_until(lock, deadline, [] { return tellers.empty(); });
  }
  if (void (*before)() = beforeEnd.exchange(nullptr)) before();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void tellStoppedSaveAtEnd() {
  std::lock_guard<std::mutex> lock(messagesLock);
  if (endBegun && std::this_thread::get_id() != endingThread) tellers.push_back(std::this_thread::get_id());
}

RunEndHold::RunEndHold() { endOfRun.lock(); }
RunEndHold::~RunEndHold() { endOfRun.unlock(); }

bool answerUnattended(const std::string& caption, const std::string& text) {
  const Unattended mode = unattendedMode;
  if (mode == Unattended::Off) return false;
  writeToStandardError(caption, text);
  if (mode == Unattended::EndRun) endUnattendedRun(kUnansweredExitStatus);
  if (mode == Unattended::NoWait) ++unanswered;
  return true;
}

// Closing a box is no consent: Ok where it is the only button, otherwise the answer that does
// nothing.
Answer dismissedAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::Ok: return Answer::Ok;
    case Buttons::OkCancel: return Answer::Cancel;
    case Buttons::YesNo: return Answer::No;
  }
  return Answer::Cancel;
}

Ui& ui() { return keeper.load() ? static_cast<Ui&>(keepingUi) : installedUi(); }

void setMessageKeeper(MessageKeeper k) { keeper = k; }

Ui* setUi(Ui* u) {
  Ui* previous = installed;
  installed = u;
  return previous;
}

}  // namespace platform
