#pragma once
// What the tests of the Resize and Viqworker commands share: a clock that counts the waits'
// sleeps and can act at each (a job finishing, Ctrl+Break being pressed), the program folder's
// files, and the window's display image.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstring>

#include "app/imagewnd.h"
#include "image/bitmap24.h"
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

// An owned copy of the window's display image.
inline bitmap24 DisplayCopy(CImageWnd& w) {
  platform::Surface24& d = *w.m_topDisplay;
  bitmap24 b(d.width(), d.height());
  std::memcpy(b.rows[0], d.bits(), d.byteCount());
  return b;
}

// The display image holds these pixels (pad bytes aside).
inline ::testing::AssertionResult DisplayHolds(CImageWnd& w, const bitmap24& b) {
  platform::Surface24& d = *w.m_topDisplay;
  if (d.width() != b.width || d.height() != b.height)
    return ::testing::AssertionFailure() << "display " << d.width() << "x" << d.height() << " against " << b.width
                                         << "x" << b.height;
  for (int y = 0; y < b.height; ++y)
    if (std::memcmp(d.row(y), b.rows[y], 3 * static_cast<std::size_t>(b.width)) != 0)
      return ::testing::AssertionFailure() << "row " << y << " differs";
  return ::testing::AssertionSuccess();
}

}  // namespace cmdtest
