#include "platform/api/uithread.h"

namespace platform {

namespace {

// Without a user interface every call runs on the caller's thread.
class DirectThread : public UiThread {
 public:
  bool isUiThread() const override { return true; }
  void run(const std::function<void()>& f) override { f(); }
  void post(std::function<void()> f) override { f(); }
};

DirectThread direct;
UiThread* installed = nullptr;

// Empty unless this thread runs another thread's work.
thread_local std::thread::id workingFor;

}  // namespace

std::thread::id workThread() { return workingFor == std::thread::id() ? std::this_thread::get_id() : workingFor; }

WorkOf::WorkOf(std::thread::id thread) : outer_(workingFor) { workingFor = thread; }
WorkOf::~WorkOf() { workingFor = outer_; }

UiThread& uiThread() { return installed ? *installed : direct; }

UiThread* setUiThread(UiThread* t) {
  UiThread* previous = installed;
  installed = t;
  return previous;
}

}  // namespace platform
