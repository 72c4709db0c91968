#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
                 Case{4, 0, 50, 0}}) {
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

TEST(ParallelFor, ABodyExceptionReachesTheCaller) {
  ThreadCount tc(4);
  EXPECT_THROW(ParallelFor(0, 64, 1,
                           [](long b, long) {
                             if (b == 37) throw std::runtime_error("row 37");
                           }),
               std::runtime_error);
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
}

}  // namespace
