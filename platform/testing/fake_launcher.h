#pragma once
// A launcher for tests: records every start and runs the test's stand-in for the started job
// instead of a program. Installed for the life of the object. Thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/launcher.h"
#include "platform/core/launch.h"

namespace platform::testing {

class FakeLauncher : public Launcher {
 public:
  struct Start {
    std::string program;
    std::vector<std::string> arguments;
    ShowWindow show = ShowWindow::Normal;
    bool holdsLock = false;
  };

  FakeLauncher() : previous_(setLauncher(this)) {}
  ~FakeLauncher() override { setLauncher(previous_); }
  FakeLauncher(const FakeLauncher&) = delete;
  FakeLauncher& operator=(const FakeLauncher&) = delete;

  // The code every start returns (a failure code leaves the job undone).
  int result = kStartedProgram;
  // The job's work, run when a start succeeds.
  std::function<void(const Start&)> job;
  // When set, a started job ends after its work with this wait status (as waitpid gives it);
  // otherwise it never ends.
  std::optional<int> endStatus;

  int start(const std::string& program, const std::vector<std::string>& arguments, ShowWindow show,
            const std::string&, int heldLock, std::shared_ptr<ProgramEnd> end) override {
    Start s{program, arguments, show, heldLock >= 0};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      starts_.push_back(s);
    }
    if (result > 32 && job) job(s);
    if (result > 32 && end && endStatus) end->record(*endStatus);
    return result;
  }

  std::vector<Start> starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Start> starts_;
  Launcher* previous_;
};

}  // namespace platform::testing
