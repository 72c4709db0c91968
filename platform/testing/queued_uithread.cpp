/*
 * Hands work from other threads to the owning thread, which runs it in posting order when it
 * pumps. run() from another thread posts its work and blocks until that work is done, so it needs
 * the owner to pump or to destroy the object.
 */
#include "platform/testing/queued_uithread.h"

#include <chrono>

namespace platform::testing {

QueuedUiThread::QueuedUiThread() : owner_(std::this_thread::get_id()), previous_(setUiThread(this)) {}

QueuedUiThread::~QueuedUiThread() {
  std::unique_lock<std::mutex> lock(mutex_);
  runQueued(lock);
  lock.unlock();
  setUiThread(previous_);
}

void QueuedUiThread::runQueued(std::unique_lock<std::mutex>& lock) {
  while (!queue_.empty()) {
    auto f = std::move(queue_.front());
    queue_.pop_front();
    // Released so that f can post more work itself; the loop then runs that too.
    lock.unlock();
    f();
    lock.lock();
  }
}

void QueuedUiThread::run(const std::function<void()>& f) {
  if (isUiThread()) {
    f();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  post([&] {
    f();
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    // Notified with doneMutex held: the waiter cannot return and destroy doneChanged during this
    // call.
    doneChanged.notify_all();
  });
  std::unique_lock<std::mutex> lock(doneMutex);
  doneChanged.wait(lock, [&] { return done; });
}

void QueuedUiThread::post(std::function<void()> f) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(f));
  changed_.notify_all();
}

bool QueuedUiThread::pumpUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    runQueued(lock);
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !queue_.empty(); })) return false;
  }
}

}  // namespace platform::testing
