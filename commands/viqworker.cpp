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

bool StartViqworker(const std::vector<std::string>& arguments, platform::ShowWindow show) {
  int code =
      platform::launcher().start(WorkerPath(), arguments, show, ProgramPath(kWorkerLogFile), ProgramFolderLock());
  if (code > 32) return true;
  platform::messageBox(FormatText(kProblemExecutingWorker, code));
  return false;
}

bool WaitForWorker(const std::function<bool()>& attempt, bool keepAwake) {
  AwakeHold awake(keepAwake);
  while (!attempt()) {
    if (platform::breakPressed()) return false;
    platform::clock().sleepMs(kWaitMs);
  }
  return true;
}

void WriteWorkerInput(const layer& image) {
  if (image.writeFdib("input.fdib", true)) platform::messageBox(kProblemWritingInputFdib);
}

void RemoveProgramFiles(std::initializer_list<std::string> names) {
  for (const std::string& name : names) RemoveProgramFile(name);
}
