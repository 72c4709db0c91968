#include "numeric/parallel.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> threadSetting{0};

}  // namespace

int ParallelThreads() {
  int n = threadSetting.load(std::memory_order_relaxed);
  return n > 0 ? n : std::max(1, omp_get_max_threads());
}

void SetParallelThreads(int n) { threadSetting.store(n > 0 ? n : 0, std::memory_order_relaxed); }

bool ParallelFor(long begin, long end, long grain, const std::function<void(long, long)>& body,
                 const std::function<bool(long)>& tick) {
  if (end <= begin) return true;
  grain = std::max(1L, grain);
  const long chunks = (end - begin + grain - 1) / grain;
  int threads = static_cast<int>(std::min<long>(ParallelThreads(), chunks));
  if (omp_in_parallel()) threads = 1;

  std::atomic<long> next{0};
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  bool cancelled = false;

  long reported = -1;
  // The caller's tick; false when the range is to stop.
  auto report = [&](long finished) {
    if (!tick || finished == reported) return true;
    reported = finished;
    bool goOn;
    try {
      goOn = tick(finished);
    } catch (...) {
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
      stop.store(true);
      return false;
    }
    if (!goOn) {
      cancelled = true;
      stop.store(true);
    }
    return goOn;
  };

  // Chunks are taken in index order from a shared counter; the thread that took one runs it.
  auto work = [&](bool caller) {
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const long c = next.fetch_add(1, std::memory_order_relaxed);
      if (c >= chunks) return;
      const long b = begin + c * grain, e = std::min(end, b + grain);
      try {
        body(b, e);
      } catch (...) {
        std::lock_guard<std::mutex> hold(failureLock);
        if (!failure) failure = std::current_exception();
        stop.store(true);
        return;
      }
      const long finished = done.fetch_add(e - b, std::memory_order_acq_rel) + (e - b);
      if (caller && !report(finished)) return;
    }
  };

  if (threads <= 1) {
    work(true);
  } else {
#pragma omp parallel num_threads(threads)
    {
      const bool caller = omp_get_thread_num() == 0;
      work(caller);
      // The caller, out of chunks, goes on reporting while the others finish theirs.
      while (caller && tick && !stop.load()) {
        const long finished = done.load(std::memory_order_acquire);
        if (!report(finished) || finished == end - begin) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  return !cancelled;
}
