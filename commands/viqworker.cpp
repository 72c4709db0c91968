#include "commands/viqworker.h"

#include "app/programfolder.h"
#include "image/layer.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/api/keys.h"
#include "platform/api/services.h"
#include "platform/api/ui.h"

namespace {

constexpr int kWaitMs = 500;

// Keeps the system from idle sleep for the life of the object.
class AwakeHold {
 public:
  explicit AwakeHold(bool on) : on_(on) {
    if (on_) platform::power().stayAwake(true);
  }
  ~AwakeHold() {
    if (on_) platform::power().stayAwake(false);
  }
  AwakeHold(const AwakeHold&) = delete;
  AwakeHold& operator=(const AwakeHold&) = delete;

 private:
  bool on_;
};

}  // namespace

std::string WorkerPath() { return ShippedPath(kWorkerFile); }

bool WorkerJob::ended() const {
  for (const auto& end : ends_)
    if (!end->ended()) return false;
  return !ends_.empty();
}

std::string WorkerJob::endedText() const {
  if (ends_.empty()) return {};
  const platform::ProgramEnd* told = ends_.back().get();
  for (const auto& end : ends_) {
    if (end->ended() && end->status() != 0) {
      told = end.get();
      break;
    }
  }
  if (told->consoleWindow()) return FormatText(kWorkerWindowClosedWithoutResult, told->describe().c_str());
  return FormatText(kWorkerEndedWithoutResult, told->describe().c_str(), ProgramPath(kWorkerLogFile).c_str());
}

WorkerJob StartViqworker(const std::vector<std::string>& arguments, platform::ShowWindow show) {
  // A program closing at a signal starts no job: its end would not wait for it, and nobody is
  // there to see it.
  if (platform::endRequested()) return {};
  auto end = std::make_shared<platform::ProgramEnd>();
  int code =
      platform::launcher().start(WorkerPath(), arguments, show, ProgramPath(kWorkerLogFile), ProgramFolderLock(), end);
  if (code > 32) return WorkerJob(std::move(end));
  platform::messageBox(FormatText(kProblemExecutingWorker, code));
  return {};
}

WorkerWait WaitForWorker(const WorkerJob& job, const std::function<bool()>& attempt,
                         std::initializer_list<std::string> exchangeFiles, bool keepAwake) {
  // StartViqworker has said why nothing was started.
  if (!job) {
    RemoveProgramFiles(exchangeFiles);
    return WorkerWait::NotStarted;
  }
  AwakeHold awake(keepAwake);
  while (!attempt()) {
    if (platform::breakPressed()) {
      RemoveProgramFiles(exchangeFiles);
      return WorkerWait::CtrlBreak;
    }
    // Whatever Viqworker wrote before it ended is there now: one last try.
    if (job.ended()) {
      if (attempt()) break;
      // Before the message, which ends a run that nobody answers.
      RemoveProgramFiles(exchangeFiles);
      platform::messageBox(job.endedText());
      return WorkerWait::Ended;
    }
    platform::clock().sleepMs(kWaitMs);
  }
  RemoveProgramFiles(exchangeFiles);
  return WorkerWait::Result;
}

void WriteWorkerInput(const layer& image) {
  if (image.writeFdib("input.fdib", true, platform::Durability::scratch))
    platform::messageBox(kProblemWritingInputFdib);
}

void RemoveProgramFiles(std::initializer_list<std::string> names) {
  if (platform::endRequested()) return;
  for (const std::string& name : names) RemoveProgramFile(name);
}
