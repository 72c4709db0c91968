#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "numeric/parallel.h"

namespace {

struct ThreadCount {
  explicit ThreadCount(int n) { SetParallelThreads(n); }
  ~ThreadCount() { SetParallelThreads(0); }
};

TEST(ParallelFor, EveryIndexRunsOnceForAnyThreadCountAndGrain) {
  struct Case {
    int threads;
    long begin, end, grain;
  };
  for (Case c : {Case{1, 0, 100, 7}, Case{4, 3, 1000, 1}, Case{8, -5, 5, 100}, Case{3, 0, 1, 1}, Case{4, 10, 10, 3},
                 Case{4, 0, 50, 0}, Case{2, 0, 999, 10}, Case{5, 7, 2000, 3}, Case{6, 0, 64, 1}, Case{7, 0, 7, 1},
                 Case{16, 0, 5000, 2}}) {
    ThreadCount tc(c.threads);
    std::vector<std::atomic<int>> hits(static_cast<size_t>(c.end - c.begin + 1));
    bool ok = ParallelFor(c.begin, c.end, c.grain, [&](long b, long e) {
      EXPECT_LE(e - b, std::max(1L, c.grain));
      for (long i = b; i < e; i++) hits[static_cast<size_t>(i - c.begin)]++;
    });
    EXPECT_TRUE(ok);
    for (long i = c.begin; i < c.end; i++) EXPECT_EQ(hits[static_cast<size_t>(i - c.begin)], 1) << i;
  }
}

TEST(ParallelFor, TickRunsOnTheCallingThreadAndFalseStopsTheRange) {
  ThreadCount tc(4);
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
        EXPECT_GE(done, lastDone);
        lastDone = done;
        return ++ticks < 3;
      });
  EXPECT_FALSE(ok);
  EXPECT_EQ(ticks, 3);
  EXPECT_LT(ran.load(), 400) << "chunks after the cancel are skipped";
}


TEST(ParallelFor, NestedRangesRunOnTheCallingThreadOfTheOuterChunk) {
  ThreadCount tc(4);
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
}

// The threads that ran bodies, each body waiting until `expected` threads have come (or 30 s
// have passed since the meeting was set up): a team of that size must really have that many
// threads at once. Every body takes 20 ms at least, so that the ranges of a meeting count as
// worth a team even while the machine is crowded.
class Meeting {
 public:
  explicit Meeting(int expected) : expected_(expected) {}
  void arrive() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::unique_lock<std::mutex> hold(lock_);
    seen_.insert(std::this_thread::get_id());
    all_.notify_all();
    all_.wait_until(hold, until_, [&] { return static_cast<int>(seen_.size()) >= expected_; });
  }
  int threads() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(seen_.size());
  }

 private:
  const int expected_;
  const std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::mutex lock_;
  std::condition_variable all_;
  std::set<std::thread::id> seen_;
};

TEST(ParallelFor, ABodyExceptionReachesTheCaller) {
  ThreadCount tc(4);
  for (int round = 0; round < 3; round++) {
    EXPECT_THROW(ParallelFor(0, 64, 1,
                             [](long b, long) {
                               if (b == 37) throw std::runtime_error("row 37");
                             }),
                 std::runtime_error);
    // The next range has its team again.
    Meeting meeting(4);
    ParallelFor(0, 8, 1, [&](long, long) { meeting.arrive(); });
    EXPECT_EQ(meeting.threads(), 4) << round;
  }
}

TEST(ParallelTeam, RunsEveryCallOnATeamOfItsOwnSize) {
  ThreadCount tc(1);  // the default team does not limit a team of a given size
  for (int threads : {3, 8, 16}) {
    Meeting meeting(threads);
    std::vector<std::atomic<int>> calls(static_cast<size_t>(threads));
    ParallelTeam(threads, threads, [&](long k) {
      meeting.arrive();
      calls[static_cast<size_t>(k)]++;
    });
    EXPECT_EQ(meeting.threads(), threads);
    for (auto& c : calls) EXPECT_EQ(c, 1);
  }
  // More calls than threads: each once, on no more threads than the team has.
  std::vector<std::atomic<int>> calls(40);
  std::mutex lock;
  std::set<std::thread::id> ids;
  ParallelTeam(3, 40, [&](long k) {
    calls[static_cast<size_t>(k)]++;
    std::lock_guard<std::mutex> hold(lock);
    ids.insert(std::this_thread::get_id());
  });
  for (auto& c : calls) EXPECT_EQ(c, 1);
  EXPECT_LE(ids.size(), 3u);
  EXPECT_THROW(ParallelTeam(4, 9,
                            [](long k) {
                              if (k == 5) throw std::runtime_error("share 5");
                            }),
               std::runtime_error);
}

TEST(ParallelFor, OmpNumThreadsSetsTheDefaultTeam) {
  // In a fresh process of this program (the variable is read once, as OpenMP runtimes do).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("OMP_NUM_THREADS", "3", 1);
  EXPECT_EXIT(
      {
        Meeting meeting(3);
        ParallelFor(0, 30, 1, [&](long, long) { meeting.arrive(); });
        std::exit(ParallelThreads() == 3 && meeting.threads() == 3 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  unsetenv("OMP_NUM_THREADS");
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
  ThreadCount tc(4);
  std::vector<std::atomic<int>> hits(64);
  for (int round = 0; round < 1500; round++) {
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

TEST(ParallelFor, RangesOfSeveralCallersAtOnce) {
  // While one caller's range holds the threads, a range started on another thread runs there on
  // its own; then three callers at once, each range complete.
  std::atomic<bool> started{false}, release{false};
  std::thread holder([&] {
    ParallelFor(0, 8, 1, [&](long, long) {
      started = true;
      while (!release) std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
  });
  while (!started) std::this_thread::sleep_for(std::chrono::microseconds(100));
  const auto me = std::this_thread::get_id();
  long sum = 0;
  ParallelFor(0, 100, 1, [&](long b, long) {
    EXPECT_EQ(std::this_thread::get_id(), me);
    sum += b;
  });
  EXPECT_EQ(sum, 4950);
  release = true;
  holder.join();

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

}  // namespace
