#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "numeric/parallel.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"
#include "tests/support/threads.h"

namespace {

// The threads that asked for the Ctrl+Break test, through a test that answers true from the
// k-th question on (never for k = 0).
struct CancelLog {
  std::mutex lock;
  std::vector<std::thread::id> threads;
  explicit CancelLog(int k) {
    SetCancelTest([this, k] {
      std::lock_guard<std::mutex> hold(lock);
      threads.push_back(std::this_thread::get_id());
      return k > 0 && static_cast<int>(threads.size()) >= k;
    });
  }
  ~CancelLog() { SetCancelTest(nullptr); }
};

TEST(ParallelRows, StepsOncePerRowOnTheCallingThreadAndCancelsThere) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    viqtest::Threads t(threads);
    std::vector<std::atomic<int>> runs(200);
    {
      CancelLog log(0);
      StartProgress(200);
      ParallelRows(0, 200, 1, [&](long b, long e) {
        for (long i = b; i < e; i++) runs[static_cast<std::size_t>(i)]++;
      }, true);
      ASSERT_EQ(log.threads.size(), 200u);
      for (std::thread::id id : log.threads) EXPECT_EQ(id, std::this_thread::get_id());
      for (auto& r : runs) EXPECT_EQ(r, 1);
    }
    // Ctrl+Break at the 20th step: the cancel value comes out and no row runs twice; on one
    // thread the rows from the 20th on never run (on several, how many ran is up to timing).
    for (auto& r : runs) r = 0;
    CancelLog log(20);
    StartProgress(200);
    EXPECT_THROW(ParallelRows(0, 200, 1, [&](long b, long e) {
      for (long i = b; i < e; i++) runs[static_cast<std::size_t>(i)]++;
    }, true), bool);
    int ran = 0;
    for (auto& r : runs) {
      EXPECT_LE(r, 1);
      ran += r;
    }
    if (threads == 1) EXPECT_EQ(ran, 19);
    for (std::thread::id id : log.threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST(ParallelRows, PolledRangeReportsCtrlBreakAndStopsPolling) {
  for (int threads : {1, 4}) {
    viqtest::Threads t(threads);
    std::atomic<int> ran{0};
    {
      CancelLog log(0);
      EXPECT_FALSE(ParallelRowsPolled(0, 50, 1, [&](long b, long e) { ran += static_cast<int>(e - b); }));
      EXPECT_EQ(ran, 50);
      EXPECT_EQ(log.threads.size(), 50u);
    }
    ran = 0;
    CancelLog log(7);
    StartProgress(50);
    EXPECT_TRUE(ParallelRowsPolled(0, 50, 1, [&](long b, long e) { ran += static_cast<int>(e - b); }));
    EXPECT_EQ(log.threads.size(), 7u) << threads << " threads";
    if (threads == 1) EXPECT_EQ(ran, 6);
  }
}

TEST(ParallelRows, GrainFollowsTheWorkOfARow) {
  EXPECT_EQ(RowGrain(1e9), 1);
  EXPECT_GT(RowGrain(10), 1000);
  EXPECT_GE(RowGrain(0), RowGrain(1));
  // A small plane makes one chunk: it stays on the calling thread.
  viqtest::Threads t(8, false);
  std::vector<std::thread::id> seen;
  std::mutex lock;
  ParallelRows(0, 40, 500, [&](long, long) {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(std::this_thread::get_id());
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::this_thread::get_id());
}

}  // namespace
