/*
 * Counts the steps of a long computation, turns them into a percent for the display and lets an
 * installed test cancel the work; it also delivers messages and formats texts. StartProgress sets
 * the scale that later steps use. All of this lives in one state for the process, in which only
 * the percent is atomic, so starting and stepping belong to one thread at a time. Builds with
 * VIQ_WORKER set leave the start, step and cancel functions without effect.
 */
#include "numeric/progress.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "platform/core/memory.h"

namespace {

struct ProgressState {
  int stepCount = 0;
  std::atomic<int> currentPercent{0};
  double stepSize = 0;
  int lastShown = -1;
  bool suspended = false;
  ProgressDisplay* display = nullptr;
  CancelTest cancelTest;
};

ProgressState& state() {
  static ProgressState s;
  return s;
}

struct Sinks {
  MessageSink message;
  MessageSink memoryStatus;
};

Sinks& sinks() {
  static Sinks s;
  return s;
}

bool breakPressed() {
  // An empty std::function throws when called, so it is tested first.
  const auto& test = state().cancelTest;
  return test && test();
}

// Steps 2 to 6 of a step: count, and repaint when the integer percent changed.
void countStep() {
  ProgressState& s = state();
  if (s.suspended) return;
  s.stepCount += 1;
  int percent = static_cast<int>(static_cast<double>(s.stepCount) * s.stepSize);
  s.currentPercent.store(percent, std::memory_order_relaxed);
  if (percent == s.lastShown) return;
  // A percent outside 0 to 100 is painted but not remembered, so each further step out there
  // paints again.
  if (percent >= 0 && percent <= 100) s.lastShown = percent;
  if (s.display) s.display->repaint(percent);
}

}  // namespace

void RegisterProgressDisplay(ProgressDisplay* display) { state().display = display; }

void SetCancelTest(CancelTest test) { state().cancelTest = std::move(test); }

// Viqworker has no progress display and no cancel: its runs of the shared algorithms count
// nothing (the band jobs call these from many threads at once) and always run to the end.

void StartProgress(float n) {
#if VIQ_WORKER
  return;
#endif
  ProgressState& s = state();
  s.stepCount = 0;
  s.currentPercent.store(0, std::memory_order_relaxed);
  s.lastShown = -1;
  // With n = 200 a step adds 0.505: step 1 gives 0, step 2 gives 1 and step 199 gives 100. n must
  // be above zero.
  s.stepSize = 101.0f / n;
  s.suspended = false;
  if (s.display) s.display->showBar();
}

void StepProgress() {
#if VIQ_WORKER
  return;
#endif
  // The test comes before the count, so a cancelled step is never counted.
  CheckCancel();
  countStep();
}

bool PollProgress() {
#if VIQ_WORKER
  return false;
#endif
  if (breakPressed()) {
    // Later steps count nothing until ResumeProgress or StartProgress clears this.
    state().suspended = true;
    return true;
  }
  countStep();
  return false;
}

void CheckCancel() {
#if VIQ_WORKER
  return;
#endif
  // The thrown value is a plain bool, so a handler for std::exception does not catch it.
  if (breakPressed()) throw true;
}

// Suspending stops only the counting; the cancel test still runs at every step.
void SuspendProgress() { state().suspended = true; }
void ResumeProgress() { state().suspended = false; }

int CurrentProgressPercent() { return state().currentPercent.load(std::memory_order_relaxed); }

void SetMessageSinks(MessageSink showMessage, MessageSink showMemoryStatus) {
  sinks().message = std::move(showMessage);
  sinks().memoryStatus = std::move(showMemoryStatus);
}

void ShowMessage(const std::string& text) {
  if (sinks().message) {
    sinks().message(text);
  } else {
    std::fprintf(stderr, "\n%s", text.c_str());
    std::fflush(stderr);
  }
}

void ShowMemoryStatus(const std::string& text) {
  platform::MemoryStatus ms = platform::readMemoryStatus();
  std::string report = FormatText(
      "%s\n\nMEMORY STATUS:\nMemory usage: %ld Percent\nPhysical memory: %f MB\nFree physical memory: %f MB\n"
      "Total Paging file: %f MB\nAvailable Paging file: %f MB\nVirtual memory: %f MB\nFree virtual memory: %f MB",
      text.c_str(), ms.loadPercent, ms.totalPhysical * 1e-6, ms.availablePhysical * 1e-6, ms.totalPaging * 1e-6,
      ms.availablePaging * 1e-6, ms.totalVirtual * 1e-6, ms.availableVirtual * 1e-6);
  if (sinks().memoryStatus) {
    sinks().memoryStatus(report);
  } else {
    std::fprintf(stderr, "\n%s", report.c_str());
    std::fflush(stderr);
  }
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring uses up an argument list, so it works on a copy and leaves args for the real write.
  va_copy(copy, args);
  int len = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (len > 0) {
    out.resize(static_cast<size_t>(len));
    std::vsnprintf(out.data(), out.size() + 1, format, args);
  }
  va_end(args);
  return out;
}

const char* LastingText(const std::string& text) {
  static std::mutex lock;
  static std::set<std::string> texts;
  std::lock_guard<std::mutex> hold(lock);
  // Set nodes stay in place when others are inserted and none is erased here, so earlier pointers
  // remain valid.
  return texts.insert(text).first->c_str();
}
