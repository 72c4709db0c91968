#pragma once
// Running work on the user-interface thread. Widgets may only be touched there; the worker
// thread hands its refreshes, message boxes and status texts over through these calls.

#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace platform {

class UiThread {
 public:
  virtual ~UiThread() = default;
  virtual bool isUiThread() const = 0;
  // Runs f on the UI thread and waits for it (directly when already there).
  virtual void run(const std::function<void()>& f) = 0;
  // Queues f to run on the UI thread later and returns at once.
  virtual void post(std::function<void()> f) = 0;
};

UiThread& uiThread();
UiThread* setUiThread(UiThread* t);  // null: every call runs directly on the caller's thread

inline bool isUiThread() { return uiThread().isUiThread(); }

// The thread whose work runs here: while onUi runs work handed over by another thread, that
// thread; else this one.
std::thread::id workThread();

// Marks the work of this thread as another thread's while it lives (onUi uses it).
class WorkOf {
 public:
  explicit WorkOf(std::thread::id thread);
  ~WorkOf();
  WorkOf(const WorkOf&) = delete;
  WorkOf& operator=(const WorkOf&) = delete;

 private:
  std::thread::id outer_;
};

// Runs f on the UI thread, waits, and hands back its result.
template <class F>
auto onUi(F&& f) -> decltype(f()) {
  if (uiThread().isUiThread()) return f();
  const std::thread::id caller = workThread();
  if constexpr (std::is_void_v<decltype(f())>) {
    uiThread().run([&] {
      WorkOf work(caller);
      f();
    });
  } else {
    std::optional<decltype(f())> result;
    uiThread().run([&] {
      WorkOf work(caller);
      result.emplace(f());
    });
    return std::move(*result);
  }
}

inline void postUi(std::function<void()> f) { uiThread().post(std::move(f)); }

}  // namespace platform
