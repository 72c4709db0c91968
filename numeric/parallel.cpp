#include "numeric/parallel.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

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
      if (caller && tick) {
        bool goOn;
        try {
          goOn = tick(finished);
        } catch (...) {
          std::lock_guard<std::mutex> hold(failureLock);
          if (!failure) failure = std::current_exception();
          stop.store(true);
          return;
        }
        if (!goOn) {
          cancelled = true;
          stop.store(true);
          return;
        }
      }
    }
  };

  if (threads <= 1) {
    work(true);
  } else {
#pragma omp parallel num_threads(threads)
    work(omp_get_thread_num() == 0);
  }
  if (failure) std::rethrow_exception(failure);
  return !cancelled;
}
