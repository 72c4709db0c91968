#include "numeric/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "platform/core/processors.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a thread that has run out of work keeps looking for more before it blocks. On an
// idle machine long enough for the next range of a computation to find its threads awake (a
// wake-up costs tens of microseconds here, a range often less than a millisecond). Once more
// threads of all programs want a processor than there are, the machine has no processor to
// spare, and for a while a waiting thread spins only about what blocking and waking cost: a
// spinning thread takes a processor from whoever has work, and uses up the share of time the
// scheduler gives it, so that it is preempted sooner when it runs a chunk again.
constexpr auto kSpinIdle = std::chrono::microseconds(500);
constexpr auto kSpinCrowded = std::chrono::microseconds(20);
constexpr auto kCrowdedFor = std::chrono::milliseconds(100);
constexpr auto kLookEvery = std::chrono::milliseconds(1);

// A range whose work on one thread is estimated below this many nanoseconds runs on the
// calling thread: handing chunks to the others and waiting for their last ones would cost more.
// The threads that still spin after the last range join at once; asleep, they are woken in a
// tree (each wakes two more), and the first wake-up alone costs the caller tens of microseconds.
constexpr double kTeamWorthNs = 20000;
constexpr double kWakeWorthNs = 200000;
// On a crowded machine a thread of the team can lose its processor in the middle of a chunk, and
// the range then waits for its return, a time slice of the system (several milliseconds): ranges
// of a few milliseconds took three times their one-thread time so. There only a range long
// against such a wait goes to the team; shorter ones run on the calling thread.
constexpr double kCrowdedTeamWorthNs = 10e6;

std::atomic<int> threadSetting{0};

// OMP_NUM_THREADS as OpenMP runtimes read it: the first number of its list; 0 when it is unset
// or not a positive number.
int environmentThreads() {
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (!text) return 0;
  char* rest = nullptr;
  const long n = std::strtol(text, &rest, 10);
  if (rest == text || n < 1) return 0;
  return static_cast<int>(std::min(n, 1024L));
}

int defaultThreads() {
  static const int n = [] {
    const int fromEnvironment = environmentThreads();
    return fromEnvironment > 0 ? fromEnvironment : platform::processorCount();
  }();
  return n;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Until when the machine counts as crowded, and when it is next looked at (steady clock ticks).
std::atomic<Clock::rep> crowdedUntil{0};
std::atomic<Clock::rep> nextLook{0};

// Whether the machine counts as crowded now: more threads of all programs want a processor than
// there are processors. It is looked at at most once a millisecond by whichever thread asks;
// once seen crowded it counts as crowded for kCrowdedFor. (Our own threads' preemptions are no
// measure: a thread woken for a range can take its waker's processor on an idle machine.)
bool crowded() {
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep next = nextLook.load(std::memory_order_relaxed);
  if (now >= next &&
      nextLook.compare_exchange_strong(next, now + Clock::duration(kLookEvery).count(), std::memory_order_relaxed) &&
      platform::processorsOversubscribed())
    crowdedUntil.store(now + Clock::duration(kCrowdedFor).count(), std::memory_order_relaxed);
  return now < crowdedUntil.load(std::memory_order_relaxed);
}

// How long the calling thread may spin now.
Clock::duration spinTime() { return crowded() ? Clock::duration(kSpinCrowded) : Clock::duration(kSpinIdle); }

// Spins until ready() holds or the spin time has passed; true when ready.
template <class Ready>
bool spinUntil(Ready ready) {
  const auto until = Clock::now() + spinTime();
  for (;;) {
    for (int i = 0; i < 32; i++) {
      if (ready()) return true;
      relax();
    }
    if (Clock::now() >= until) return ready();
  }
}

// A counter that threads can sleep on until it changes. Raising it costs an atomic increment
// while nobody sleeps, and otherwise wakes one sleeper: waking a thread is a system call and an
// interrupt of another processor, which the raising thread pays.
class Signal {
 public:
  std::uint32_t value() const { return count_.load(); }
  int sleepers() const { return sleepers_.load(); }

  // Blocks until the counter differs from `seen`.
  void wait(std::uint32_t seen) {
    sleepers_.fetch_add(1);
    count_.wait(seen);
    sleepers_.fetch_sub(1);
  }

  void raise() {
    count_.fetch_add(1);
    wakeOne();
  }

  // Wakes one sleeper, if there is one, to look at the counter.
  void wakeOne() {
    // A sleeper counts itself before it looks at the counter, and the wait looks once more in
    // the kernel: either it sees the raise or it is counted here.
    if (sleepers_.load() > 0) count_.notify_one();
  }

 private:
  std::atomic<std::uint32_t> count_{0};
  std::atomic<int> sleepers_{0};
};

// True on the pool's threads, and on a calling thread while its range runs: a range started
// there runs on that thread alone.
thread_local bool insideRange = false;

struct InsideRange {
  bool before = insideRange;
  InsideRange() { insideRange = true; }
  ~InsideRange() { insideRange = before; }
};

// One range as the threads share it. Chunks are taken in index order from a shared counter;
// the thread that took one runs it and then counts it as settled.
struct Range {
  long begin = 0, end = 0, grain = 1, chunks = 0;
  const std::function<void(long, long)>* body = nullptr;
  bool wakeEveryChunk = false;    // the calling thread ticks while it waits
  std::atomic<long> next{0};      // the next chunk to take
  std::atomic<long> settled{0};   // chunks run, failed or skipped
  std::atomic<long> done{0};      // indices of the chunks run
  std::atomic<int> seats{0};      // pool threads that may still join
  std::atomic<bool> stop{false};  // no further chunk is run
  Signal news;                    // raised for the calling thread when it waits
  std::mutex failureLock;
  std::exception_ptr failure;

  Range(long b, long e, long g, const std::function<void(long, long)>& f)
      : begin(b), end(e), grain(g), chunks((e - b - 1) / g + 1), body(&f) {}

  void fail(std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = e;
    }
    stop.store(true);
  }

  // Takes the next chunk and runs it (skips it once the range stops): the indices run, or -1
  // when no chunk is left.
  long takeChunk(bool pool) {
    const long c = next.fetch_add(1, std::memory_order_relaxed);
    if (c >= chunks) return -1;
    long ran = 0;
    if (!stop.load(std::memory_order_relaxed)) {
      const long b = begin + c * grain, e = std::min(end, b + grain);
      try {
        (*body)(b, e);
        ran = e - b;
        done.fetch_add(ran);
      } catch (...) {
        fail(std::current_exception());
      }
    }
    settle(1, pool);
    return ran;
  }

  // The chunks no thread has taken, settled without running (once the range stops).
  void skipRest() {
    const long taken = next.exchange(chunks);
    if (taken < chunks) settle(chunks - taken, false);
  }

  bool allSettled() const { return settled.load() >= chunks; }

  void settle(long n, bool pool) {
    // The increment publishes the chunk's results to whoever sees the count.
    const long now = settled.fetch_add(n) + n;
    if (pool && (now >= chunks || wakeEveryChunk || stop.load())) news.raise();
  }
};

// The threads that help the calling threads. Only one range at a time is offered to them; a
// range started on another thread meanwhile runs on that thread.
class Pool {
 public:
  // Never destroyed: its threads sleep until the process ends.
  static Pool& get() {
    static Pool* pool = new Pool;
    return *pool;
  }

  // Held by the calling thread whose range the pool serves.
  std::mutex& owner() { return owner_; }

  // Whether some thread is awake and looking for a range (the owner only).
  bool awake() const { return ranges_.sleepers() < threads_; }

  // Offers the range to `helpers` threads (the owner only); fewer when the system makes no
  // more threads.
  void offer(const std::shared_ptr<Range>& range, int helpers) {
    while (threads_ < helpers) {
      try {
        // A new thread starts from the count before this range's raise, so it finds this range.
        std::thread([this, seen = ranges_.value()] { serve(seen); }).detach();
      } catch (const std::system_error&) {
        break;
      }
      threads_++;
    }
    range->seats.store(std::min(helpers, threads_));
    publish(range);
    ranges_.raise();
  }

  void withdraw() { publish(nullptr); }

 private:
  // A pool thread: waits for a range, takes a seat when one is left, and runs chunks until
  // none is left. A thread that comes late finds all chunks taken and goes back to waiting;
  // its reference keeps the range's counters alive, and it never reaches the body.
  void serve(std::uint32_t seen) {
    insideRange = true;
    for (;;) {
      if (!spinUntil([&] { return ranges_.value() != seen; })) ranges_.wait(seen);
      seen = ranges_.value();
      const std::shared_ptr<Range> range = offered();
      if (!range || range->seats.fetch_sub(1) <= 0) continue;
      // Two more, while there are seats and chunks for them: the wake-ups spread as a tree.
      for (int i = 0; i < 2; i++)
        if (range->seats.load() > i && range->next.load(std::memory_order_relaxed) < range->chunks) ranges_.wakeOne();
      while (range->takeChunk(true) >= 0) {
      }
    }
  }

  std::mutex owner_;
  int threads_ = 0;  // changed by the owner only
  // The range on offer, if any, under a lock of its own that is held for a pointer's copy only.
  // (The standard library's atomic shared pointer here releases its inner lock after a load
  // without ordering, so that its next store races with the load in the language's terms.)
  void publish(std::shared_ptr<Range> range) {
    {
      std::lock_guard<std::mutex> hold(currentLock_);
      current_.swap(range);
    }
    // The range replaced is let go of here, outside the lock.
  }
  std::shared_ptr<Range> offered() {
    std::lock_guard<std::mutex> hold(currentLock_);
    return current_;
  }

  std::mutex currentLock_;
  std::shared_ptr<Range> current_;
  Signal ranges_;  // raised for every range offered
};

// What ranges of one body (one call site) cost, per index on one thread, as last measured on
// the calling thread; a small table indexed by the body's type, where two types that share a
// slot only blur each other's figures.
struct SiteCost {
  std::atomic<const void*> site{nullptr};
  std::atomic<float> nsPerIndex{0};
};
SiteCost siteCosts[64];

SiteCost& costSlot(const void* site) {
  return siteCosts[(reinterpret_cast<std::uintptr_t>(site) >> 4) % std::size(siteCosts)];
}

// The estimated cost of `indices` indices of the site on one thread; negative when unknown.
double estimatedNs(const void* site, long indices) {
  const SiteCost& slot = costSlot(site);
  if (slot.site.load(std::memory_order_relaxed) != site) return -1;
  return static_cast<double>(slot.nsPerIndex.load(std::memory_order_relaxed)) * static_cast<double>(indices);
}

// A figure falls to a lower measurement at once but rises by at most a quarter a call: a
// thread that lost its processor for a while measures far too much once.
void learnCost(const void* site, Clock::duration spent, long indices) {
  if (indices <= 0) return;
  SiteCost& slot = costSlot(site);
  const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
  double perIndex = ns / static_cast<double>(indices);
  if (slot.site.load(std::memory_order_relaxed) == site)
    perIndex = std::min(perIndex, 1.25 * static_cast<double>(slot.nsPerIndex.load(std::memory_order_relaxed)));
  slot.nsPerIndex.store(static_cast<float>(perIndex), std::memory_order_relaxed);
  slot.site.store(site, std::memory_order_relaxed);
}

// ParallelFor on a team of at most `threads`, with the cost figures of `site`. The first
// exception of a body or of tick comes back in `failure` (thrown by the callers, once every
// guard of this function has been released).
bool runRange(long begin, long end, long grain, int threads, const void* site,
              const std::function<void(long, long)>& body, const std::function<bool(long)>& tick,
              std::exception_ptr& failure) {
  if (end <= begin) return true;
  grain = std::max(1L, grain);
  const long chunks = (end - begin - 1) / grain + 1;
  int team = static_cast<int>(std::min<long>(std::max(1, threads), chunks));
  if (insideRange) team = 1;
  const double estimate = estimatedNs(site, end - begin);
  if (estimate >= 0 && estimate < kTeamWorthNs) team = 1;
  // A range far too small for the team is timed once in a while only: reading the clock
  // costs as much as a few such ranges.
  thread_local unsigned untimed = 0;
  const bool timed = !(estimate >= 0 && estimate < kTeamWorthNs / 8 && ++untimed % 16 != 0);
  const auto start = timed ? Clock::now() : Clock::time_point();
  if (team > 1 && estimate >= 0 && estimate < kCrowdedTeamWorthNs && crowded()) team = 1;
  Pool& pool = Pool::get();
  std::unique_lock<std::mutex> owner(pool.owner(), std::defer_lock);
  if (team > 1 && !owner.try_lock()) team = 1;
  if (team > 1 && !pool.awake() && estimate >= 0 && estimate < kWakeWorthNs) {
    team = 1;
    owner.unlock();
  }
  const InsideRange inside;

  long reported = -1;
  bool cancelled = false;
  // The caller's tick with the indices finished; false when the range is to stop (cancelled,
  // or tick threw, which becomes the range's failure).
  auto report = [&](long finished) {
    if (!tick || finished == reported) return true;
    reported = finished;
    try {
      cancelled = !tick(finished);
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
    return !cancelled;
  };

  if (team <= 1) {
    long done = 0;
    for (long c = 0; c < chunks; c++) {
      const long b = begin + c * grain, e = std::min(end, b + grain);
      try {
        body(b, e);
      } catch (...) {
        failure = std::current_exception();
        break;
      }
      done += e - b;
      if (!report(done)) break;
    }
    if (timed) learnCost(site, Clock::now() - start, done);
    return !cancelled;
  }

  const auto shared = std::make_shared<Range>(begin, end, grain, body);
  Range& r = *shared;
  r.wakeEveryChunk = static_cast<bool>(tick);
  pool.offer(shared, team - 1);
  // The caller's own chunks, timed for the cost figures.
  long ran = 0;
  while (!r.stop.load(std::memory_order_relaxed)) {
    const long n = r.takeChunk(false);
    if (n < 0) break;
    ran += n;
    if (!report(r.done.load())) r.stop.store(true);
  }
  if (timed) learnCost(site, Clock::now() - start, ran);
  // The others' last chunks: the caller ticks each time one is done, and sleeps in between.
  for (;;) {
    if (r.stop.load())
      r.skipRest();
    else if (!report(r.done.load()))
      r.stop.store(true);
    if (r.allSettled()) break;
    const std::uint32_t seen = r.news.value();
    if (r.allSettled()) break;
    if (!spinUntil([&] { return r.allSettled() || r.news.value() != seen; })) r.news.wait(seen);
  }
  pool.withdraw();
  // A body's failure comes before tick's, which stopped the range later.
  if (r.failure) failure = r.failure;
  return !cancelled;
}

}  // namespace

int ParallelThreads() {
  const int n = threadSetting.load(std::memory_order_relaxed);
  return n > 0 ? n : defaultThreads();
}

void SetParallelThreads(int n) { threadSetting.store(n > 0 ? n : 0, std::memory_order_relaxed); }

bool ParallelFor(long begin, long end, long grain, const std::function<void(long, long)>& body,
                 const std::function<bool(long)>& tick) {
  std::exception_ptr failure;
  const bool finished = runRange(begin, end, grain, ParallelThreads(), &body.target_type(), body, tick, failure);
  if (failure) std::rethrow_exception(failure);
  return finished;
}

void ParallelTeam(int threads, long count, const std::function<void(long)>& body) {
  const std::function<void(long, long)> calls = [&](long b, long e) {
    for (long k = b; k < e; k++) body(k);
  };
  std::exception_ptr failure;
  runRange(0, count, 1, threads, &body.target_type(), calls, {}, failure);
  if (failure) std::rethrow_exception(failure);
}
