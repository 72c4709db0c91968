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

}  // namespace

UiThread& uiThread() { return installed ? *installed : direct; }

UiThread* setUiThread(UiThread* t) {
  UiThread* previous = installed;
  installed = t;
  return previous;
}

}  // namespace platform
