#pragma once
// What the tests of the Viqworker commands share: a clock that counts the waits' sleeps and can
// act at each (a job finishing, Ctrl+Break being pressed), and the program folder's files.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "numeric/programfiles.h"
#include "platform/api/services.h"

namespace cmdtest {

class WaitClock : public platform::Clock {
 public:
  WaitClock() : scope_(platform::Services{this}) {}
  std::int64_t ms() override { return now_; }
  void sleepMs(int ms) override {
    int n;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lengths_.push_back(ms);
      n = static_cast<int>(lengths_.size());
    }
    now_ += ms;
    if (onSleep) onSleep(n);
  }
  std::vector<int> sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lengths_;
  }
  // Runs at the n-th sleep (from 1).
  std::function<void(int n)> onSleep;

 private:
  std::atomic<std::int64_t> now_{1000};
  mutable std::mutex mutex_;
  std::vector<int> lengths_;
  platform::ScopedServices scope_;
};

inline bool ProgramFileExists(const std::string& name) { return AccessProgramFile(name, 0) == 0; }

}  // namespace cmdtest
