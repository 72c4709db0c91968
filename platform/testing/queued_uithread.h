#pragma once
// A UI thread for tests without a user interface: the thread that makes the object is the UI
// thread. Work that another thread runs or posts on it waits in a queue until the test pumps
// it, as the event loop would, so a worker thread's hand-overs happen on the test's thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/api/uithread.h"

namespace platform::testing {

class QueuedUiThread : public UiThread {
 public:
  QueuedUiThread();   // installs itself
  ~QueuedUiThread();  // runs what is still queued, then puts the previous one back

  bool isUiThread() const override { return std::this_thread::get_id() == owner_; }
  void run(const std::function<void()>& f) override;
  void post(std::function<void()> f) override;

  // Runs queued work on this thread until `done` holds, waiting for more when the queue is
  // empty. False when nothing more arrived for a long while (a test then fails instead of
  // hanging).
  bool pumpUntil(const std::function<bool()>& done);

 private:
  // Runs what is queued, the lock released around each piece of work.
  void runQueued(std::unique_lock<std::mutex>& lock);

  std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  UiThread* previous_;
};

}  // namespace platform::testing
