#include "numeric/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

#include "platform/core/processors.h"

namespace {

using Clock = std::chrono::steady_clock;

double nanoseconds(Clock::duration d) { return static_cast<double>(std::chrono::nanoseconds(d).count()); }

// How long a thread that has run out of work keeps looking for more before it blocks. While its
// team's threads keep their processors, long enough for the next range of a computation to find
// them awake (a wake-up costs tens of microseconds here, a range often less than a
// millisecond). While they lose them to other programs, about what blocking and waking cost: a
// spinning thread takes a processor from whoever has work.
constexpr auto kSpinFree = std::chrono::microseconds(500);
constexpr auto kSpinBusy = std::chrono::microseconds(20);

// A range whose remaining work on one thread is estimated below this many nanoseconds stays on
// the calling thread: handing chunks to the others and waiting for their last ones would cost
// more. The threads that still spin after the last range join at once; asleep, they are woken in
// a tree (each wakes two more), and the first wake-up alone costs the caller tens of
// microseconds.
constexpr double kTeamWorthNs = 20e3;
constexpr double kWakeWorthNs = 200e3;

// The team's size for a range is the one that the process's own threads' experience predicts
// to be fastest. A range of T on one thread takes T / k on k threads, plus, when one of the
// threads loses its processor to another program in the middle of its chunks, the wait for its
// return: a time slice of the system (about 4 ms here). How often that happens is learnt per team
// size, as a rate per time the threads ran chunks, from what ranges found: once a millisecond
// a range looks at how long each of its threads waited for a processor (the system's count of
// the time a ready thread was not run). Old findings fade, so that a team size that did badly is
// tried again once the machine may have changed; with none, a size counts as good. A team is
// taken only when it promises to save a fair share of the range's time.
constexpr double kLostProcessorNs = 200e3;      // a wait this long counts as a lost processor
constexpr auto kNeverCame = std::chrono::milliseconds(2);  // a seat not taken this long: lost too
constexpr double kFirstSliceNs = 4e6;           // the wait for a lost processor until one is seen
constexpr double kFadeNs = 0.5e9;               // findings fade by e in this time
constexpr double kPriorLosses = 0.05, kPriorRunNs = 5e6;  // what a size starts from: 1 loss in 100 ms
constexpr double kTeamCostNs = 10e3;            // offering a range and gathering its end
constexpr double kWorthShare = 0.85;            // a team must promise at most this share of T
constexpr double kUnknownRangeNs = 1e6;         // a range of a body never timed counts as this long
constexpr double kCalmLosses = 0.1;             // losses per slice of running below which threads spin long
constexpr auto kLookEvery = std::chrono::milliseconds(1);
// How often the processors this process may use are read again (affinity mask, CPU quota).
constexpr auto kAllowedEvery = std::chrono::seconds(1);

std::atomic<int> threadSetting{0};
std::atomic<bool> teamAlways{false};
std::atomic<long> sharedRanges{0};

// OMP_NUM_THREADS as OpenMP runtimes read it: the first number of its list; 0 when it is unset
// or not a positive number.
int environmentThreads() {
  static const int n = [] {
    const char* text = std::getenv("OMP_NUM_THREADS");
    if (!text) return 0;
    char* rest = nullptr;
    const long n = std::strtol(text, &rest, 10);
    if (rest == text || n < 1) return 0;
    return static_cast<int>(std::min(n, 1024L));
  }();
  return n;
}

bool due(std::atomic<Clock::rep>& when, Clock::rep now, Clock::duration every) {
  Clock::rep at = when.load(std::memory_order_relaxed);
  return now >= at && when.compare_exchange_strong(at, now + every.count(), std::memory_order_relaxed);
}

// What a looked-at range found: how long its threads ran chunks, how many of them lost their
// processor and how long those waited.
struct Finding {
  double runNs = 0;
  int losses = 0;
  double lossWaitNs = 0;
};

// The processors this process can count on: those it may use, and for each team size how often
// its threads lost their processor to other programs (see kLostProcessorNs).
class Supply {
 public:
  // The processors this process may use, read again once a second.
  int allowed() {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    if (due(allowedAt_, now, kAllowedEvery)) allowed_.store(platform::processorCount(), std::memory_order_relaxed);
    return allowed_.load(std::memory_order_relaxed);
  }

  // The team for a range that could use `wanted` threads and costs `estimateNs` on one thread
  // (negative when unknown); `look` tells whether its threads are to report what they find.
  int team(int wanted, double estimateNs, bool& look) {
    look = false;
    if (wanted <= 1) return wanted;
    const double T = estimateNs >= 0 ? estimateNs : kUnknownRangeNs;
    const double slice = slice_.load(std::memory_order_relaxed);
    const Clock::rep now = Clock::now().time_since_epoch().count();
    int best = 1;
    double bestNs = kWorthShare * T;
    for (int k = 2; k <= wanted; k = nextSize(k, wanted)) {
      const double helpersRun = T * (k - 1) / k;
      const double ns = T / k + kTeamCostNs + slice * -std::expm1(-lossRate(k, now) * helpersRun);
      if (ns < bestNs) {
        bestNs = ns;
        best = k;
      }
    }
    look = best > 1 && due(lookAt_, now, kLookEvery);
    return best;
  }

  // Whether the threads of a team of `team` keep their processors (they then spin long).
  bool calm(int team) const {
    if (team <= 1) return true;
    return lossRate(team, Clock::now().time_since_epoch().count()) * slice_.load(std::memory_order_relaxed) < kCalmLosses;
  }

  // What a range of `team` threads found.
  void found(int team, const Finding& f) {
    if (team <= 1) return;
    std::lock_guard<std::mutex> hold(lock_);
    Evidence& e = evidence_[slot(team)];
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const double keep = fade(e, now);
    e.losses.store(e.losses.load(std::memory_order_relaxed) * keep + f.losses, std::memory_order_relaxed);
    e.runNs.store(e.runNs.load(std::memory_order_relaxed) * keep + f.runNs, std::memory_order_relaxed);
    e.at.store(now, std::memory_order_relaxed);
    if (f.losses > 0)
      slice_.store(0.8 * slice_.load(std::memory_order_relaxed) + 0.2 * f.lossWaitNs / f.losses, std::memory_order_relaxed);
  }

 private:
  struct Evidence {
    std::atomic<double> losses{0}, runNs{0};
    std::atomic<Clock::rep> at{0};
  };
  static constexpr int kSizes = 65;

  static int slot(int team) { return std::min(team, kSizes - 1); }
  // Sizes tried: every one up to 16, then about an eighth more each step, and `wanted` itself.
  static int nextSize(int k, int wanted) {
    const int next = k < 16 ? k + 1 : k + k / 8;
    return k < wanted && next > wanted ? wanted : next;
  }
  static double fade(const Evidence& e, Clock::rep now) {
    const Clock::rep at = e.at.load(std::memory_order_relaxed);
    return at == 0 ? 0.0 : std::exp(-static_cast<double>(now - at) * (1e9 / Clock::period::den * Clock::period::num) / kFadeNs);
  }
  // Losses per nanosecond of running for a team of `team`: the findings, faded, on top of what
  // a size starts from.
  double lossRate(int team, Clock::rep now) const {
    const Evidence& e = evidence_[slot(team)];
    const double keep = fade(e, now);
    return (e.losses.load(std::memory_order_relaxed) * keep + kPriorLosses) /
           (e.runNs.load(std::memory_order_relaxed) * keep + kPriorRunNs);
  }

  std::atomic<int> allowed_{platform::processorCount()};
  std::atomic<Clock::rep> allowedAt_{(Clock::now() + kAllowedEvery).time_since_epoch().count()}, lookAt_{0};
  std::atomic<double> slice_{kFirstSliceNs};
  std::mutex lock_;
  Evidence evidence_[kSizes];
};

Supply& supply() {
  static Supply* s = new Supply;  // never destroyed: ranges may end while the process exits
  return *s;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until ready() holds or the spin time has passed; true when ready. A thread of a team
// whose threads keep their processors spins long; one of a team whose threads lose them takes a
// processor that another program wants, and spins briefly.
template <class Ready>
bool spinUntil(int team, Ready ready) {
  const auto until = Clock::now() + (supply().calm(team) ? Clock::duration(kSpinFree) : Clock::duration(kSpinBusy));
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

  // Raises the counter for every sleeper.
  void raiseAll() {
    count_.fetch_add(1);
    if (sleepers_.load() > 0) count_.notify_all();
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

// Chunk c of a range: [begin + c * grain, that + grain) cut at end, without overflow.
struct Chunks {
  long begin = 0, end = 0, grain = 1, count = 0;

  Chunks(long b, long e, long g) : begin(b), end(e), grain(std::max(1L, g)) {
    const unsigned long indices = static_cast<unsigned long>(e) - static_cast<unsigned long>(b);
    count = static_cast<long>((indices - 1) / static_cast<unsigned long>(grain) + 1);
  }
  long first(long c) const {
    return static_cast<long>(static_cast<unsigned long>(begin) + static_cast<unsigned long>(c) * static_cast<unsigned long>(grain));
  }
  long last(long c) const {
    const long b = first(c);
    return static_cast<unsigned long>(end) - static_cast<unsigned long>(b) > static_cast<unsigned long>(grain)
               ? b + grain
               : end;
  }
};

// How long a thread whose wait for a processor went from `before` to `after` waited.
double waitedNs(const platform::ProcessorWait& before, const platform::ProcessorWait& after) {
  if (before.waitNs >= 0 && after.waitNs >= 0) return static_cast<double>(after.waitNs - before.waitNs);
  return static_cast<double>(after.preemptions - before.preemptions) * kFirstSliceNs;
}

// The chunks of one range as the threads share it, from the first one the calling thread had not
// yet run when it offered the range. Chunks are taken in index order from a shared counter; the
// thread that took one runs it and then counts it as settled.
struct Range {
  Chunks chunks;
  const std::function<void(long, long)>* body = nullptr;
  bool wakeEveryChunk = false;    // the calling thread ticks while it waits
  bool look = false;              // the threads report how they kept their processors
  int team = 1;                   // the threads asked for, the caller among them
  Clock::time_point offeredAt;
  // Tests only: the pool threads wait at their seats until `go`; then, once the whole team has
  // come, seat s (the caller's is 0) runs chunks s, s + team, s + 2 team ... of the offered ones,
  // so that every thread of the team runs some.
  std::atomic<bool> go{true};
  bool roundRobin = false;
  long firstChunk = 0;
  std::atomic<long> next;         // the next chunk to take
  std::atomic<long> settled;      // chunks run, failed or skipped (or run before the offer)
  std::atomic<long> done;         // indices of the chunks run
  std::atomic<int> seats{0};      // pool threads that may still join
  std::atomic<int> seated{0};     // pool threads that joined
  std::atomic<int> working{0};    // threads that ran a chunk
  std::mutex findingLock;         // ranges that look: what the threads found
  Finding finding;
  std::atomic<bool> stop{false};  // no further chunk is run
  Signal news;                    // raised for the calling thread when it waits
  std::mutex failureLock;
  std::exception_ptr failure;

  Range(const Chunks& c, long firstChunk, long doneBefore, const std::function<void(long, long)>& f)
      : chunks(c), firstChunk(firstChunk), next(firstChunk), settled(firstChunk), done(doneBefore) {
    body = &f;
  }

  // The cursor of the thread in seat `seat`, for takeChunk.
  long cursor(int seat) const { return firstChunk + seat; }

  // The last thread to let go of the range reports what its threads found.
  ~Range() {
    if (look) supply().found(team, finding);
  }

  // A thread that ran chunks for `runNs` and waited `waitNs` for a processor meanwhile.
  void found(double runNs, double waitNs) {
    std::lock_guard<std::mutex> hold(findingLock);
    finding.runNs += std::max(0.0, runNs);
    if (waitNs >= kLostProcessorNs) {
      finding.losses++;
      finding.lossWaitNs += waitNs;
    }
  }

  void fail(std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = e;
    }
    stop.store(true);
  }

  // Takes the next chunk and runs it (skips it once the range stops): the indices run, or -1
  // when no chunk is left. `ran` turns true at the thread's first chunk; `cursor` is the
  // thread's own next chunk when the chunks go round the seats.
  long takeChunk(bool pool, bool& ran, long& cursor) {
    long c;
    if (roundRobin) {
      c = cursor;
      cursor += team;
    } else {
      c = next.fetch_add(1, std::memory_order_relaxed);
    }
    if (c >= chunks.count) return -1;
    long indices = 0;
    if (!stop.load(std::memory_order_relaxed)) {
      if (!ran) working.fetch_add(1, std::memory_order_relaxed);
      ran = true;
      const long b = chunks.first(c), e = chunks.last(c);
      try {
        (*body)(b, e);
        indices = e - b;
        done.fetch_add(indices);
      } catch (...) {
        fail(std::current_exception());
      }
    }
    settle(1, pool);
    return indices;
  }

  // The chunks no thread has taken, settled without running (once the range stops).
  void skipRest() {
    const long taken = next.exchange(chunks.count);
    if (taken < chunks.count) settle(chunks.count - taken, false);
  }

  bool allSettled() const { return settled.load() >= chunks.count; }

  void settle(long n, bool pool) {
    // The increment publishes the chunk's results to whoever sees the count.
    const long now = settled.fetch_add(n) + n;
    if (pool && (now >= chunks.count || wakeEveryChunk || stop.load())) news.raise();
  }
};

class Helpers;
// Called by the owner of a pool that has no threads before it starts some: lets the threads of
// pools that were not used for the longest time go, so that few pools keep threads.
void makeRoomFor(const Helpers& starting);

// The threads that help the calling threads of one scheduling. They are started by such a
// calling thread and so run at its priority. Only one range at a time is offered to them; a
// range started on another thread of that scheduling meanwhile runs on that thread.
class Helpers {
 public:
  Helpers(const platform::Scheduling& s, Helpers* made) : scheduling(s), older(made) {}
  const platform::Scheduling scheduling;
  Helpers* const older;  // the pool made before this one

  // Held by the calling thread whose range the pool serves.
  std::mutex& owner() { return owner_; }

  // Whether some thread is awake and looking for a range (the owner only).
  bool awake() const { return ranges_.sleepers() < threads_.load(std::memory_order_relaxed); }

  // The pool's threads (a hint but for the owner).
  int threads() const { return threads_.load(std::memory_order_relaxed); }

  // When a calling thread last looked the pool up.
  Clock::rep usedAt() const { return usedAt_.load(std::memory_order_relaxed); }
  void used(Clock::rep now) { usedAt_.store(now, std::memory_order_relaxed); }

  // Offers the range to `helpers` threads (the owner only); fewer when the system makes no
  // more threads, or when the calling thread no longer has the pool's scheduling, which the
  // threads it started would take. Returns the seats offered.
  int offer(const std::shared_ptr<Range>& range, int helpers) {
    int threads = threads_.load(std::memory_order_relaxed);
    if (threads < helpers && !(platform::threadScheduling() == scheduling)) helpers = threads;
    if (threads == 0 && helpers > 0) makeRoomFor(*this);
    const unsigned generation = generation_.load(std::memory_order_relaxed);
    while (threads < helpers) {
      try {
        // A new thread starts from the count before this range's raise, so it finds this range.
        std::thread([this, seen = ranges_.value(), generation] { serve(seen, generation); }).detach();
      } catch (const std::system_error&) {
        break;
      }
      threads_.store(++threads, std::memory_order_relaxed);
    }
    const int seats = std::min(helpers, threads);
    range->seats.store(seats);
    range->offeredAt = Clock::now();
    publish(range);
    ranges_.raise();
    return seats;
  }

  void withdraw() { publish(nullptr); }

  // Lets the pool's threads go (the owner only, between ranges): each ends when it next looks
  // for a range. The pool stays usable; its next range starts threads again.
  void retire() {
    generation_.fetch_add(1, std::memory_order_relaxed);
    threads_.store(0, std::memory_order_relaxed);
    ranges_.raiseAll();
  }

 private:
  // A pool thread: waits for a range, takes a seat when one is left, and runs chunks until
  // none is left. A thread that comes late finds all chunks taken and goes back to waiting;
  // its reference keeps the range's counters alive, and it never reaches the body. A thread of
  // a generation that was let go ends; a wake-up it took is passed on to the others.
  void serve(std::uint32_t seen, unsigned generation) {
    insideRange = true;
    int lastTeam = 1;
    for (;;) {
      if (!spinUntil(lastTeam, [&] { return ranges_.value() != seen; })) ranges_.wait(seen);
      seen = ranges_.value();
      if (generation_.load(std::memory_order_relaxed) != generation) {
        ranges_.wakeOne();
        return;
      }
      const std::shared_ptr<Range> range = offered();
      if (!range || range->seats.fetch_sub(1) <= 0) continue;
      const int seat = range->seated.fetch_add(1) + 1;
      lastTeam = range->team;
      // Two more, while there are seats and chunks for them: the wake-ups spread as a tree.
      for (int i = 0; i < 2; i++)
        if (range->seats.load() > i && range->next.load(std::memory_order_relaxed) < range->chunks.count)
          ranges_.wakeOne();
      while (!range->go.load()) std::this_thread::yield();
      std::optional<platform::ProcessorWait> mark;
      Clock::time_point seatedAt;
      if (range->look) {
        mark = platform::threadProcessorWait();
        seatedAt = Clock::now();
      }
      bool ran = false;
      long cursor = range->cursor(seat);
      while (range->takeChunk(true, ran, cursor) >= 0) {
      }
      // Counted before this thread lets go of the range, which reports when the last one has.
      if (mark) {
        const double waited = waitedNs(*mark, platform::threadProcessorWait());
        range->found(nanoseconds(Clock::now() - seatedAt) - waited, waited);
      }
    }
  }

  std::mutex owner_;
  std::atomic<int> threads_{0};  // changed by the owner only
  std::atomic<unsigned> generation_{0};  // raised each time the threads are let go
  std::atomic<Clock::rep> usedAt_{0};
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

// The pools, one for each scheduling that has started ranges, newest first. A pool is made when
// first needed and never destroyed (threads hold on to it; there are only so many schedulings),
// but only the kLivePools pools used last keep threads: a pool that starts threads lets those of
// the pools used longest ago go, and so does a pool whose range has ended while more pools have
// threads. A pool whose range is running is passed over (its owner lock is held): while more
// than kLivePools schedulings run ranges at once, each keeps its threads until its range ends.
class Pools {
 public:
  static constexpr std::size_t kLivePools = 8;

  Helpers* of(const platform::Scheduling& s) {
    if (Helpers* h = find(newest_.load(std::memory_order_acquire), s)) return h;
    std::lock_guard<std::mutex> hold(lock_);
    Helpers* newest = newest_.load(std::memory_order_relaxed);
    if (Helpers* h = find(newest, s)) return h;
    Helpers* h = new Helpers(s, newest);
    newest_.store(h, std::memory_order_release);
    return h;
  }

  // Lets the threads of the pools used longest ago go, other than `keep` and those whose range
  // is running, until fewer than kLivePools others have threads.
  void makeRoom(const Helpers& keep) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Helpers*> live;
    for (Helpers* h = newest_.load(std::memory_order_relaxed); h; h = h->older)
      if (h != &keep && h->threads() > 0) live.push_back(h);
    if (live.size() < kLivePools) return;
    std::sort(live.begin(), live.end(), [](const Helpers* a, const Helpers* b) { return a->usedAt() < b->usedAt(); });
    std::size_t left = live.size();
    for (Helpers* h : live) {
      if (left < kLivePools) break;
      std::unique_lock<std::mutex> owner(h->owner(), std::try_to_lock);
      if (!owner.owns_lock()) continue;
      h->retire();
      left--;
    }
  }

  // Whether more than kLivePools pools have threads (a hint, without the lock).
  bool crowded() const {
    std::size_t live = 0;
    for (const Helpers* h = newest_.load(std::memory_order_acquire); h; h = h->older)
      if (h->threads() > 0 && ++live > kLivePools) return true;
    return false;
  }

 private:
  static Helpers* find(Helpers* h, const platform::Scheduling& s) {
    for (; h; h = h->older)
      if (h->scheduling == s) return h;
    return nullptr;
  }

  std::atomic<Helpers*> newest_{nullptr};
  std::mutex lock_;
};

Pools& pools() {
  static Pools* p = new Pools;  // never destroyed: pool threads run until the process ends
  return *p;
}

void makeRoomFor(const Helpers& starting) { pools().makeRoom(starting); }

// The pool of the calling thread's scheduling, looked up again at most every few milliseconds
// (or at once with `again`): a thread that changes its priority has its ranges served at the
// new one from then on.
Helpers* helpersForThisThread(bool again = false) {
  struct Cached {
    Helpers* pool = nullptr;
    Clock::time_point until;
  };
  thread_local Cached cached;
  const auto now = Clock::now();
  if (!cached.pool || now >= cached.until || again) {
    cached.pool = pools().of(platform::threadScheduling());
    cached.pool->used(now.time_since_epoch().count());
    cached.until = now + std::chrono::milliseconds(5);
  }
  return cached.pool;
}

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

void learnCost(const void* site, Clock::duration spent, long indices) {
  if (indices <= 0) return;
  SiteCost& slot = costSlot(site);
  slot.nsPerIndex.store(static_cast<float>(nanoseconds(spent) / static_cast<double>(indices)), std::memory_order_relaxed);
  slot.site.store(site, std::memory_order_relaxed);
}

// The caller's tick with the indices finished, each time that number has grown; false when the
// range is to stop (cancelled, or tick threw, which becomes the range's failure).
struct Reporter {
  const std::function<bool(long)>& tick;
  std::exception_ptr& failure;
  long reported = 0;
  bool cancelled = false;

  bool operator()(long finished) {
    if (!tick || finished <= reported) return true;
    reported = finished;
    try {
      cancelled = !tick(finished);
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
    return !cancelled;
  }
};

// The chunks from `from` on, shared with a team of `team` threads of `pool` (whose owner lock the
// caller holds); `done` indices were finished before. The caller's own chunks add to `ownTime`
// and `ownIndices`.
void runOnTeam(Helpers& pool, const Chunks& chunks, long from, long done, int team, bool look, bool waitForTeam,
               const std::function<void(long, long)>& body, Reporter& report, Clock::duration& ownTime,
               long& ownIndices, std::exception_ptr& failure) {
  const auto shared = std::make_shared<Range>(chunks, from, done, body);
  Range& r = *shared;
  r.wakeEveryChunk = static_cast<bool>(report.tick);
  r.look = look;
  r.team = team;
  if (waitForTeam) r.go.store(false);
  const int seats = pool.offer(shared, team - 1);
  if (waitForTeam) {
    // The chunks go round the seats once every seat is taken (a thread that cannot come within
    // the time leaves the chunks to whoever takes them first).
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (r.seated.load() < seats && Clock::now() < until) std::this_thread::yield();
    r.seats.store(0);
    r.roundRobin = r.seated.load() == seats && seats == team - 1;
    r.go.store(true);
  }
  std::optional<platform::ProcessorWait> ownMark;
  if (look) ownMark = platform::threadProcessorWait();
  // The caller's own chunks; going round the seats, it skips its own after a stop.
  const auto start = Clock::now();
  bool ran = false;
  long cursor = r.cursor(0);
  while (r.roundRobin || !r.stop.load(std::memory_order_relaxed)) {
    const long n = r.takeChunk(false, ran, cursor);
    if (n < 0) break;
    ownIndices += n;
    if (!r.stop.load() && !report(r.done.load())) r.stop.store(true);
  }
  const Clock::duration ownRun = Clock::now() - start;
  ownTime += ownRun;
  // The others' last chunks: the caller ticks each time one is done, and sleeps in between.
  for (;;) {
    if (r.stop.load()) {
      if (!r.roundRobin) r.skipRest();
    } else if (!report(r.done.load())) {
      r.stop.store(true);
    }
    if (r.allSettled()) break;
    const std::uint32_t seen = r.news.value();
    if (r.allSettled()) break;
    if (!spinUntil(team, [&] { return r.allSettled() || r.news.value() != seen; })) r.news.wait(seen);
  }
  // The last chunks may have ended after the last tick.
  if (!r.stop.load()) report(r.done.load());
  if (look) {
    // Seats still free lacked a processor to come on, if the range lasted long enough for them.
    const int unseated = std::max(0, r.seats.exchange(0));
    // The caller's wait counts from its first chunk to the end: also a wake-up for the last
    // chunks that found no processor. Its running is its own chunks.
    r.found(nanoseconds(ownRun), waitedNs(*ownMark, platform::threadProcessorWait()));
    if (Clock::now() - r.offeredAt > kNeverCame) {
      std::lock_guard<std::mutex> hold(r.findingLock);
      r.finding.losses += unseated;
    }
  }
  if (r.working.load() > 1) sharedRanges.fetch_add(1, std::memory_order_relaxed);
  pool.withdraw();
  // A body's failure comes before tick's, which stopped the range later.
  if (r.failure) failure = r.failure;
}

// ParallelFor on a team of at most `threads`, with the cost figures of `site`; `exact` asks for
// the team of that size whatever the work and the machine (ParallelTeam). The first exception of
// a body or of tick comes back in `failure` (thrown by the callers, once every guard of this
// function has been released).
bool runRange(long begin, long end, long grain, int threads, bool exact, const void* site,
              const std::function<void(long, long)>& body, const std::function<bool(long)>& tick,
              std::exception_ptr& failure) {
  if (end <= begin) return true;
  const Chunks chunks(begin, end, grain);
  const long indices = static_cast<long>(
      std::min<unsigned long>(LONG_MAX, static_cast<unsigned long>(end) - static_cast<unsigned long>(begin)));
  const int wanted = insideRange ? 1 : static_cast<int>(std::min<long>(std::max(1, threads), chunks.count));
  const InsideRange inside;
  Reporter report{tick, failure};

  const bool always = exact || teamAlways.load(std::memory_order_relaxed);
  Helpers* pool = wanted > 1 ? helpersForThisThread() : nullptr;
  std::unique_lock<std::mutex> owner;
  const double estimate = always ? -1 : estimatedNs(site, indices);
  auto worth = [&] { return pool->awake() ? kTeamWorthNs : kWakeWorthNs; };
  // Takes the pool for the chunks from `from` on when a team of more than one thread is to be
  // had for them (and `remainingNs` of work); false when they stay on the calling thread.
  bool teamed = false;
  Clock::duration ownTime{};
  long ownIndices = 0;
  auto tryTeam = [&](long from, long doneBefore, double remainingNs) {
    bool look = false;
    const int team = always ? wanted : supply().team(std::min<long>(wanted, chunks.count - from), remainingNs, look);
    if (team <= 1) return false;
    // A pool that must grow starts its threads from this one, which takes them its scheduling:
    // the pool is looked up again first, in case this thread's priority has changed since.
    if (pool->threads() < team - 1) pool = helpersForThisThread(true);
    owner = std::unique_lock<std::mutex>(pool->owner(), std::try_to_lock);
    if (!owner.owns_lock()) {
      pool = nullptr;  // another thread's range has it: this range stays here
      return false;
    }
    teamed = true;
    runOnTeam(*pool, chunks, from, doneBefore, team, look, teamAlways.load(std::memory_order_relaxed), body, report,
              ownTime, ownIndices, failure);
    return true;
  };

  const auto start = Clock::now();
  if (pool && (always || estimate < 0 || estimate >= worth()) && tryTeam(0, 0, estimate)) {
  } else {
    // On the calling thread, until the chunks run so far show that the rest is worth a team.
    long done = 0;
    for (long c = 0; c < chunks.count; c++) {
      const long b = chunks.first(c), e = chunks.last(c);
      try {
        body(b, e);
      } catch (...) {
        failure = std::current_exception();
        break;
      }
      done += e - b;
      if (!report(done)) break;
      // Looked at after 1, 2, 4, 8 ... chunks: a clock read costs about as much as a short chunk.
      if (pool && c + 1 < chunks.count && ((c + 1) & c) == 0) {
        const double spent = nanoseconds(Clock::now() - start);
        const double rest = spent / static_cast<double>(done) * static_cast<double>(indices - done);
        if (rest >= worth()) {
          ownTime = Clock::now() - start;
          ownIndices = done;
          if (tryTeam(c + 1, done, rest)) break;
        }
      }
    }
    if (!teamed) {
      ownTime = Clock::now() - start;
      ownIndices = done;
    }
  }
  if (teamed) {
    // Pools kept while their ranges ran alongside this one's may now be let go; the range's own
    // pool, just used, stays.
    owner.unlock();
    if (pools().crowded()) pools().makeRoom(*pool);
  }
  if (wanted > 1 && !exact) learnCost(site, ownTime, ownIndices);
  return !report.cancelled;
}

}  // namespace

int ParallelThreads() {
  const int n = threadSetting.load(std::memory_order_relaxed);
  if (n > 0) return n;
  const int fromEnvironment = environmentThreads();
  return fromEnvironment > 0 ? fromEnvironment : supply().allowed();
}

void SetParallelThreads(int n) { threadSetting.store(n > 0 ? n : 0, std::memory_order_relaxed); }

void SetParallelTeamAlways(bool always) { teamAlways.store(always, std::memory_order_relaxed); }

bool ParallelTeamAlways() { return teamAlways.load(std::memory_order_relaxed); }

long ParallelRangesShared() { return sharedRanges.load(std::memory_order_relaxed); }

bool ParallelFor(long begin, long end, long grain, const std::function<void(long, long)>& body,
                 const std::function<bool(long)>& tick) {
  std::exception_ptr failure;
  const bool finished =
      runRange(begin, end, grain, ParallelThreads(), false, &body.target_type(), body, tick, failure);
  if (failure) std::rethrow_exception(failure);
  return finished;
}

void ParallelTeam(int threads, long count, const std::function<void(long)>& body) {
  const std::function<void(long, long)> calls = [&](long b, long e) {
    for (long k = b; k < e; k++) body(k);
  };
  std::exception_ptr failure;
  runRange(0, count, 1, threads, true, &body.target_type(), calls, {}, failure);
  if (failure) std::rethrow_exception(failure);
}
