#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "numeric/parallel.h"
#include "tests/support/no_threads.h"
#include "tests/support/threads.h"

namespace {

using viqtest::Threads;

// The thread ids that ran bodies, gathered under a lock.
class Ids {
 public:
  void add() {
    std::lock_guard<std::mutex> hold(lock_);
    ids_.insert(std::this_thread::get_id());
  }
  int count() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(ids_.size());
  }

 private:
  std::mutex lock_;
  std::set<std::thread::id> ids_;
};

TEST(ParallelFor, EveryIndexRunsOnceForAnyThreadCountAndGrain) {
  struct Case {
    int threads;
    long begin, end, grain;
  };
  // Grains of 0 and far larger than the range, and a range that ends at the largest index.
  for (bool always : {false, true})
    for (Case c : {Case{1, 0, 100, 7}, Case{4, 3, 1000, 1}, Case{8, -5, 5, 100}, Case{3, 0, 1, 1}, Case{4, 10, 10, 3},
                   Case{4, 0, 50, 0}, Case{2, 0, 999, 10}, Case{5, 7, 2000, 3}, Case{6, 0, 64, 1}, Case{7, 0, 7, 1},
                   Case{16, 0, 5000, 2}, Case{4, 1, 10, LONG_MAX}, Case{3, LONG_MAX - 20, LONG_MAX, 6},
                   Case{3, LONG_MAX - 20, LONG_MAX, LONG_MAX - 1}}) {
      SCOPED_TRACE(testing::Message() << c.threads << " threads, [" << c.begin << ", " << c.end << ") by " << c.grain
                                      << (always ? ", always on the team" : ""));
      Threads t(c.threads);
      SetParallelTeamAlways(always && c.threads > 1);
      std::vector<std::atomic<int>> hits(static_cast<size_t>(c.end - c.begin + 1));
      std::atomic<bool> inside{true};
      bool ok = ParallelFor(c.begin, c.end, c.grain, [&](long b, long e) {
        if (!(b >= c.begin && b < e && e <= c.end && e - b <= std::max(1L, c.grain))) inside = false;
        else
          for (long i = b; i < e; i++) hits[static_cast<size_t>(i - c.begin)]++;
      });
      EXPECT_TRUE(ok);
      EXPECT_TRUE(inside) << "a chunk outside the range or longer than the grain";
      for (long i = c.begin; i < c.end; i++) EXPECT_EQ(hits[static_cast<size_t>(i - c.begin)], 1) << i;
    }
}

TEST(ParallelFor, TickRunsOnTheCallingThreadWithGrowingCountsAndFalseStopsTheRange) {
  Threads t(4);
  const auto caller = std::this_thread::get_id();
  std::atomic<long> ran{0};
  std::atomic<int> ticks{0};
  long lastDone = 0;
  bool ok = ParallelFor(
      0, 400, 1,
      [&](long b, long e) {
        // The other threads hold their chunks until the caller has ticked three times (or a
        // generous time has passed), so the range cannot finish before the cancel, however the
        // threads are scheduled.
        if (std::this_thread::get_id() != caller) {
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (ticks.load() < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ran += e - b;
      },
      [&](long done) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_GT(done, lastDone) << "tick only when the count has grown";
        lastDone = done;
        return ++ticks < 3;
      });
  EXPECT_FALSE(ok);
  EXPECT_EQ(ticks, 3);
  EXPECT_LT(ran.load(), 400) << "chunks after the cancel are skipped";

  // To the end: the last tick reports every index, none reports 0 (also for a range on the
  // calling thread alone).
  for (int threads : {1, 3}) {
    Threads u(threads);
    std::vector<long> counts;
    EXPECT_TRUE(ParallelFor(
        0, 50, 4, [](long, long) {},
        [&](long done) {
          counts.push_back(done);
          return true;
        }));
    ASSERT_FALSE(counts.empty());
    EXPECT_GT(counts.front(), 0);
    EXPECT_EQ(counts.back(), 50);
    for (size_t k = 1; k < counts.size(); k++) EXPECT_GT(counts[k], counts[k - 1]);
  }

  // The last chunk ends while the calling thread is inside tick: the count still reaches tick.
  // Seat k runs chunk k: the caller's is done at once, the others' after 20 and 100 ms, and the
  // second tick (after the 20 ms chunk) takes 200 ms.
  {
    Threads u(3);
    std::vector<long> counts;
    ParallelFor(
        0, 3, 1, [](long b, long) { std::this_thread::sleep_for(std::chrono::milliseconds(b == 1 ? 20 : b == 2 ? 100 : 0)); },
        [&](long done) {
          if (counts.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
          counts.push_back(done);
          return true;
        });
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), 3);
  }
}

TEST(ParallelFor, NestedRangesRunOnTheCallingThreadOfTheOuterChunk) {
  Threads t(4);
  std::vector<int> sums(8, 0);
  ParallelFor(0, 8, 1, [&](long b, long) {
    const auto outer = std::this_thread::get_id();
    ParallelFor(0, 100, 1, [&](long i, long) {
      EXPECT_EQ(std::this_thread::get_id(), outer);
      sums[static_cast<size_t>(b)] += static_cast<int>(i);
    });
  });
  for (int s : sums) EXPECT_EQ(s, 4950);
  // A team inside a chunk runs inline too.
  ParallelFor(0, 4, 1, [&](long, long) {
    const auto outer = std::this_thread::get_id();
    ParallelTeam(4, 4, [&](long) { EXPECT_EQ(std::this_thread::get_id(), outer); });
  });
  EXPECT_TRUE(t.shared());
}

TEST(ParallelFor, ABodyExceptionReachesTheCaller) {
  Threads t(4);
  for (int round = 0; round < 3; round++) {
    EXPECT_THROW(ParallelFor(0, 64, 1,
                             [](long b, long) {
                               if (b == 37) throw std::runtime_error("row 37");
                             }),
                 std::runtime_error);
    // The next range has its team again.
    Ids ids;
    ParallelFor(0, 8, 1, [&](long, long) { ids.add(); });
    EXPECT_EQ(ids.count(), 4) << round;
  }
}

// The calling thread's nice value, and setting it (lowering a priority needs no privilege).
int ownNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }
void setOwnNice(int nice) { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice); }

// A team of `threads` whose calls each wait until the whole team has come (or 30 s have
// passed): how many threads came, the nice values they ran at, and whether each call ran once.
struct Meeting {
  int threads = 0;
  std::set<int> nices;
  bool eachOnce = true;
};
Meeting meetTeam(int threads) {
  std::mutex lock;
  std::condition_variable all;
  std::set<std::thread::id> met;
  Meeting m;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::atomic<int>> calls(static_cast<size_t>(threads));
  ParallelTeam(threads, threads, [&](long k) {
    calls[static_cast<size_t>(k)]++;
    const int nice = ownNice();
    std::unique_lock<std::mutex> hold(lock);
    met.insert(std::this_thread::get_id());
    m.nices.insert(nice);
    all.notify_all();
    all.wait_until(hold, until, [&] { return static_cast<int>(met.size()) >= threads; });
  });
  m.threads = static_cast<int>(met.size());
  for (auto& c : calls) m.eachOnce = m.eachOnce && c == 1;
  return m;
}

// A new thread at nice value `nice` (no lower than this thread's) runs f.
template <class F>
void atNice(int nice, F f) {
  std::thread t([&] {
    setOwnNice(nice);
    f();
  });
  t.join();
}

TEST(ParallelTeam, RunsEveryCallOnATeamOfExactlyItsOwnSize) {
  // The team's size is its own: neither the default team nor the load of the machine changes
  // it (here the default is one thread).
  SetParallelThreads(1);
  // Largest first: the pool then has threads to spare, which a team must not take.
  for (int threads : {16, 8, 3, 2}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    for (bool always : {false, true}) {
      SetParallelTeamAlways(always);
      // The team must really have that many threads at once.
      const Meeting m = meetTeam(threads);
      EXPECT_EQ(m.threads, threads);
      EXPECT_TRUE(m.eachOnce);
    }
    // More calls than threads: each once, on exactly the team's threads (every seat takes some
    // calls while the range is always on the team), never on more.
    for (bool always : {false, true}) {
      SetParallelTeamAlways(always);
      std::vector<std::atomic<int>> calls(40);
      Ids ids;
      ParallelTeam(threads, 40, [&](long k) {
        calls[static_cast<size_t>(k)]++;
        ids.add();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      });
      for (auto& c : calls) EXPECT_EQ(c, 1);
      if (always)
        EXPECT_EQ(ids.count(), threads);
      else
        EXPECT_LE(ids.count(), threads);
    }
  }
  SetParallelTeamAlways(false);
  SetParallelThreads(0);
  EXPECT_THROW(ParallelTeam(4, 9,
                            [](long k) {
                              if (k == 5) throw std::runtime_error("share 5");
                            }),
               std::runtime_error);
}

// The threads of this process: with `first` set, after a thread has been started and has ended,
// so that a thread the runtime starts with the first one (a sanitizer's) is among them.
std::set<pid_t> threadIds(bool first = false) {
  if (first) std::thread([] {}).join();
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  return ids;
}

// Whether, within 10 s, the distinct nice values of the threads that were not among `before`
// (the pool threads, once the threads that started teams have ended) come to satisfy `wanted`:
// threads that are let go end when they next wake.
template <class Wanted>
bool poolNicesCome(const std::set<pid_t>& before, Wanted wanted) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::set<int> nices;
    for (pid_t tid : threadIds()) {
      if (before.count(tid)) continue;
      errno = 0;
      const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
      if (errno == 0) nices.insert(nice);  // else the thread has just ended
    }
    if (wanted(nices)) return true;
    if (std::chrono::steady_clock::now() >= until) {
      std::fprintf(stderr, "pool threads still at the nice values");
      for (int n : nices) std::fprintf(stderr, " %d", n);
      std::fprintf(stderr, "\n");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::set<int> nicesAbove(int base, std::initializer_list<int> steps) {
  std::set<int> nices;
  for (int k : steps) nices.insert(base + k);
  return nices;
}

// Teams started by threads at ten nice values in turn, then at the first again, after its
// pool's threads may have been let go: whether each had its size, and whether then only the
// eight pools used last have threads (the second and third were let go, by the ninth and tenth).
bool teamsKeepTheirSizeAndTheEightPoolsUsedLastTheirThreads() {
  const int base = ownNice();
  if (base + 9 > 19) return true;  // too few nice values below this one
  const std::set<pid_t> before = threadIds(true);
  bool ok = true;
  for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}) atNice(base + k, [&] { ok = ok && meetTeam(4).threads == 4; });
  return ok &&
         poolNicesCome(before, [&](const std::set<int>& n) { return n == nicesAbove(base, {0, 3, 4, 5, 6, 7, 8, 9}); });
}

// A pool whose range is running keeps its threads while eight more pools start threads in turn:
// the pool used longest ago among the idle ones is let go instead.
bool aRunningPoolKeepsItsThreadsWhileOthersStart() {
  const int base = ownNice();
  if (base + 9 > 19) return true;
  const std::set<pid_t> before = threadIds(true);
  std::atomic<int> met{0};
  std::atomic<bool> release{false};
  std::thread running([&] {
    setOwnNice(base + 1);
    ParallelTeam(4, 4, [&](long) {
      met++;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (met < 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool ok = met == 4;
  for (int k = 2; k <= 9; k++) atNice(base + k, [&] { ok = ok && meetTeam(4).threads == 4; });
  release = true;
  running.join();
  return ok &&
         poolNicesCome(before, [&](const std::set<int>& n) { return n == nicesAbove(base, {1, 3, 4, 5, 6, 7, 8, 9}); });
}

// Twelve threads at twelve nice values run teams of 4 at once (every call waits until all 48
// have come, so that every pool has a range while the others start theirs): each team has its
// size at its caller's priority, and once all have ended at most eight pools keep threads.
bool teamsRunAtOnceLeaveEightPoolsWithThreads() {
  const int base = ownNice();
  if (base + 12 > 19) return true;
  const std::set<pid_t> before = threadIds(true);
  std::atomic<int> ready{0}, met{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> callers;
  for (int k = 1; k <= 12; k++)
    callers.emplace_back([&, k] {
      setOwnNice(base + k);
      ready++;
      while (ready < 12) std::this_thread::yield();
      std::mutex lock;
      std::set<std::thread::id> team;
      std::set<int> nices;
      ParallelTeam(4, 4, [&](long) {
        {
          std::lock_guard<std::mutex> hold(lock);
          team.insert(std::this_thread::get_id());
          nices.insert(ownNice());
        }
        met++;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (met < 48 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      if (team.size() != 4 || nices != std::set<int>{base + k}) ok = false;
    });
  for (std::thread& t : callers) t.join();
  return ok && met == 48 && poolNicesCome(before, [](const std::set<int>& n) { return n.size() <= 8; });
}

// One call site. Taught (`lowerTo` < 0): `chunks` empty chunks. Otherwise a range of nine:
// chunk 0 lowers the calling thread to nice `lowerTo` and takes a millisecond, and each of the
// other eight waits until eight threads have come (or 30 s have passed). The threads that ran
// chunks and the nice values they ran at; `alone` tells whether the calling thread ran them all.
struct SiteRun {
  std::set<std::thread::id> threads;
  std::set<int> nices;
  bool alone = true;
};
SiteRun lowerInFirstChunk(long chunks, int lowerTo) {
  const bool taught = lowerTo < 0;
  const auto caller = std::this_thread::get_id();
  SiteRun run;
  std::atomic<bool> alone{true};
  std::mutex lock;
  std::condition_variable all;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  ParallelFor(0, taught ? chunks : 9, 1, [&](long b, long) {
    if (std::this_thread::get_id() != caller) alone = false;
    if (taught) return;
    if (b == 0) {
      setOwnNice(lowerTo);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int nice = ownNice();
    std::unique_lock<std::mutex> hold(lock);
    run.threads.insert(std::this_thread::get_id());
    run.nices.insert(nice);
    all.notify_all();
    if (b > 0) all.wait_until(hold, until, [&] { return run.threads.size() >= 8; });
  });
  run.alone = alone;
  return run;
}

// A range starts on its calling thread alone (its site has shown only small ranges), which has
// looked its pool up with one thread; its first chunk lowers the thread's priority and proves
// the range long, so that its rest goes to a team of 8. That pool must grow, and is looked up
// again first: the team runs at the new priority. A later caller's team runs at that caller's.
bool teamsRunAtTheirCallersPriorityAfterItChanged() {
  const int base = ownNice(), lower = std::min(19, base + 15);
  bool ok = true;
  atNice(base, [&] {
    // Taught until a range of 64 indices ran alone within 100 us, so that a range of 9 is
    // surely estimated below 15 us, too small for a team.
    SetParallelThreads(2);
    for (int k = 0; k < 1000; k++) {
      const auto start = std::chrono::steady_clock::now();
      const bool alone = lowerInFirstChunk(64, -1).alone;
      if (alone && std::chrono::steady_clock::now() - start < std::chrono::microseconds(100)) break;
    }
    SetParallelThreads(8);
    const SiteRun run = lowerInFirstChunk(9, lower);
    ok = run.threads.size() == 8 && run.nices == std::set<int>{lower};
  });
  SetParallelThreads(0);
  atNice(base, [&] { ok = ok && meetTeam(8).nices == std::set<int>{base}; });
  return ok;
}

TEST(ParallelTeam, KeepsItsSizeAndItsCallersPriorityWhileOnlyTheEightPoolsUsedLastKeepThreads) {
  // Each in a fresh process, whose pools are made by these teams alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(teamsKeepTheirSizeAndTheEightPoolsUsedLastTheirThreads() ? 0 : 1), testing::ExitedWithCode(0),
              "");
  EXPECT_EXIT(std::exit(aRunningPoolKeepsItsThreadsWhileOthersStart() ? 0 : 1), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(teamsRunAtOnceLeaveEightPoolsWithThreads() ? 0 : 1), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(teamsRunAtTheirCallersPriorityAfterItChanged() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(ParallelFor, OmpNumThreadsSetsTheDefaultTeam) {
  // In a fresh process of this program (the variable is read once, as OpenMP runtimes do).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("OMP_NUM_THREADS", "3", 1);
  EXPECT_EXIT(
      {
        SetParallelTeamAlways(true);
        Ids ids;
        ParallelFor(0, 30, 1, [&](long, long) {
          ids.add();
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        std::exit(ParallelThreads() == 3 && ids.count() == 3 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  unsetenv("OMP_NUM_THREADS");
}

// Where no thread can be started (the user's limit of processes is reached), a range that asks
// for a team runs every chunk on the calling thread, each index once with the tick to the end,
// and so does a team of a fixed size.
bool rangesRunOnTheCallingThreadWhereNoThreadStarts() {
  if (!viqtest::refuseNewThreads()) return false;
  SetParallelThreads(8);
  SetParallelTeamAlways(true);
  const std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  std::vector<int> runs(1000, 0);
  long ticked = 0;
  const bool finished = ParallelFor(
      0, 1000, 10,
      [&](long b, long e) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        for (long k = b; k < e; k++) runs[static_cast<std::size_t>(k)]++;
      },
      [&](long done) {
        ticked = done;
        return true;
      });
  std::vector<int> calls(4, 0);
  ParallelTeam(4, 4, [&](long k) {
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    calls[static_cast<std::size_t>(k)]++;
  });
  return finished && !elsewhere && ticked == 1000 && runs == std::vector<int>(1000, 1) &&
         calls == std::vector<int>(4, 1);
}

TEST(ParallelFor, RangesRunOnTheCallingThreadWhereNoThreadCanStart) {
  if (!viqtest::canRefuseNewThreads()) GTEST_SKIP() << "the system takes no filter of the threads a process starts";
  // In a fresh process, which starts no thread from then on.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(rangesRunOnTheCallingThreadWhereNoThreadStarts() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// Spends about `n` microseconds of work.
float busyWork(long n) {
  float s = 0;
  for (long i = 0; i < n * 300; i++) s = s * 0.999f + static_cast<float>(i & 7);
  return s;
}

TEST(ParallelFor, ManyRangesInARowLoseNoWakeUp) {
  // Ranges big enough for the team, some after a pause long enough for the threads to fall
  // asleep, some with their last chunk slow so that the caller waits for it; each index once.
  for (bool always : {false, true}) {
    Threads t(4);
    SetParallelTeamAlways(always);
    std::vector<std::atomic<int>> hits(64);
    for (int round = 0; round < (always ? 300 : 1500); round++) {
      const long n = 8 + round % 57;
      std::atomic<float> sink{0};
      ParallelFor(0, n, 1 + round % 3, [&](long b, long e) {
        for (long i = b; i < e; i++) hits[static_cast<size_t>(i)]++;
        sink = busyWork(round % 5 == 0 && e == n ? 200 : 10);
      });
      if (round % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      for (long i = 0; i < 64; i++) ASSERT_EQ(hits[static_cast<size_t>(i)].exchange(0), i < n ? 1 : 0) << round;
    }
  }
}

TEST(ParallelFor, ASecondCallersRangeRunsAloneWhileAnotherHasThePool) {
  // The pool has seven threads; a team of two holds it, and the other threads, idle, must not
  // take the second caller's range.
  Threads t(8);
  ParallelFor(0, 64, 1, [](long, long) { std::this_thread::sleep_for(std::chrono::microseconds(100)); });
  std::atomic<bool> started{false}, release{false};
  std::thread holder([&] {
    ParallelTeam(2, 2, [&](long) {
      started = true;
      while (!release) std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
  });
  while (!started) std::this_thread::sleep_for(std::chrono::microseconds(100));
  const auto me = std::this_thread::get_id();
  std::atomic<long> sum{0};
  std::atomic<int> elsewhere{0};
  ParallelFor(0, 100, 1, [&](long b, long) {
    if (std::this_thread::get_id() != me) elsewhere++;
    sum += b;
  });
  EXPECT_EQ(sum, 4950);
  EXPECT_EQ(elsewhere, 0) << "chunks of the second range ran on other threads";
  release = true;
  holder.join();

  // Three callers at once, each range complete, with the load rules and always on the team.
  for (bool always : {false, true}) {
    SetParallelTeamAlways(always);
    auto caller = [](int seed, bool* ok) {
      for (int round = 0; round < 200; round++) {
        const long n = 50 + (round * seed) % 300;
        std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
        ParallelFor(0, n, 4, [&](long b, long e) {
          for (long i = b; i < e; i++) hits[static_cast<size_t>(i)]++;
          busyWork(5);
        });
        for (auto& h : hits)
          if (h != 1) *ok = false;
      }
    };
    bool ok[3] = {true, true, true};
    std::thread a(caller, 3, &ok[0]), b(caller, 7, &ok[1]);
    caller(11, &ok[2]);
    a.join();
    b.join();
    EXPECT_TRUE(ok[0] && ok[1] && ok[2]);
  }
}

// One call site (one body type) whose chunks take `perChunk`: the threads that ran them.
int threadsAtOneSite(long chunks, std::chrono::microseconds perChunk) {
  Ids ids;
  ParallelFor(0, chunks, 1, [&](long, long) {
    if (perChunk.count() > 0) std::this_thread::sleep_for(perChunk);
    ids.add();
  });
  return ids.count();
}

TEST(ParallelFor, ARangeThatProvesLongReachesTheTeamInTheSameCall) {
  // Cheap ranges at a site teach it that its ranges are not worth a team; a long range at the
  // same site then starts on the calling thread and hands the rest of its chunks to the team as
  // soon as its first chunk shows how long it is. (The load rules stay on: a range this long
  // goes to the team even on a busy machine.)
  SetParallelThreads(4);
  for (int k = 0; k < 5; k++) threadsAtOneSite(64, std::chrono::microseconds(0));
  EXPECT_GE(threadsAtOneSite(40, std::chrono::microseconds(1000)), 2);
  SetParallelThreads(0);
}

// The scheduling (policy, nice value) seen inside the chunks of a range that a new thread of
// that scheduling starts.
std::set<std::pair<int, int>> schedulingInChunks(int policy, int nice) {
  std::set<std::pair<int, int>> seen;
  std::mutex lock;
  std::thread starter([&] {
    if (policy == SCHED_IDLE) {
      sched_param p{};
      pthread_setschedparam(pthread_self(), SCHED_IDLE, &p);
    }
    setOwnNice(nice);
    ParallelFor(0, 64, 1, [&](long, long) {
      const std::pair<int, int> s{sched_getscheduler(0), ownNice()};
      std::lock_guard<std::mutex> hold(lock);
      seen.insert(s);
    });
  });
  starter.join();
  return seen;
}

using Schedulings = std::vector<std::pair<int, int>>;

// Whether every range started on threads of the given schedulings, in that order, ran its chunks
// at its starter's scheduling only.
bool rangesKeepTheirStartersScheduling(const Schedulings& order) {
  SetParallelThreads(4);
  SetParallelTeamAlways(true);
  bool ok = true;
  for (const auto& s : order) ok = ok && schedulingInChunks(s.first, s.second) == std::set<std::pair<int, int>>{s};
  return ok;
}

TEST(ParallelFor, ARangesThreadsRunAtThePriorityOfTheThreadThatStartedIt) {
  // In fresh processes, so that either order meets pools made by neither: normal, lower, idle
  // and back, and the other way round. (Lowering a priority needs no privilege.)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::pair<int, int> normal{SCHED_OTHER, 0}, lower{SCHED_OTHER, 10}, idle{SCHED_IDLE, 0};
  for (const Schedulings& order : {Schedulings{normal, lower, idle, normal, lower}, Schedulings{idle, lower, normal, idle}})
    EXPECT_EXIT(std::exit(rangesKeepTheirStartersScheduling(order) ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
