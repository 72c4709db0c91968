#pragma once
// Threaded runs for the tests that an operation gives the bits of one thread on many.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "numeric/matrix2.h"
#include "numeric/parallel.h"
#include "numeric/parallel_rows.h"

namespace viqtest {

// For the life of the object: the parallel ranges on n threads, every range of two chunks or
// more on its whole team with its chunks spread over all the team's threads (no cost or load
// rule keeps a range on the calling thread, whatever else the machine runs), and with fine set
// every index of a row-independent range a chunk of its own, so that even a small plane is cut
// at every row and its rows are spread over the threads.
struct Threads {
  explicit Threads(int n, bool fine = true) : sharedBefore_(ParallelRangesShared()) {
    SetParallelThreads(n);
    SetRowChunkWork(fine ? 1 : 0);
    SetParallelTeamAlways(n > 1);
  }
  ~Threads() {
    SetParallelThreads(0);
    SetRowChunkWork(0);
    SetParallelTeamAlways(false);
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  // Whether a range since the object was made ran its chunks on more than one thread: a test of
  // threads against one thread that never did compared one thread with itself.
  bool shared() const { return ParallelRangesShared() > sharedBefore_; }

 private:
  const long sharedBefore_;
};

inline ::testing::AssertionResult SameBits(const matrix& a, const matrix& b) {
  if (a.m != b.m || a.n != b.n)
    return ::testing::AssertionFailure() << a.m << " x " << a.n << " against " << b.m << " x " << b.n;
  for (int y = 0; y < a.n; y++)
    if (std::memcmp(a.z[y], b.z[y], sizeof(float) * static_cast<std::size_t>(a.m)) != 0)
      return ::testing::AssertionFailure() << "row " << y << " differs";
  return ::testing::AssertionSuccess();
}

// Bytes: a file's, or a display image's block.
inline ::testing::AssertionResult SameBits(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " bytes against " << b.size();
  const auto differ = std::mismatch(a.begin(), a.end(), b.begin());
  if (differ.first != a.end()) return ::testing::AssertionFailure() << "byte " << (differ.first - a.begin()) << " differs";
  return ::testing::AssertionSuccess();
}

// A layer: the same channel count and the same bits in every plane.
template <class Layer>
  requires requires(const Layer& l) {
    l.planes[0].m;
    l.channels;
  }
::testing::AssertionResult SameBits(const Layer& a, const Layer& b) {
  if (a.channels != b.channels) return ::testing::AssertionFailure() << a.channels << " against " << b.channels << " channels";
  for (int c = 0; c < a.channels; c++)
    if (auto r = SameBits(a.planes[c], b.planes[c]); !r) return r << " in plane " << c;
  return ::testing::AssertionSuccess();
}

// run() makes a result (a matrix, a layer or bytes); its runs on 3 and 8 threads with a chunk per
// index and on 4 threads with the built-in chunks must give the bits of its run on one thread.
// Unless `threaded` is false (a computation that keeps its order on one thread), the runs with a
// chunk per index must have shared some range among threads.
template <class Run>
void ExpectThreadsKeepBits(const std::string& what, Run run, bool threaded = true) {
  SCOPED_TRACE(what);
  auto once = [&](int threads, bool fine) {
    Threads t(threads, fine);
    auto result = run();
    // With a chunk per index some range must have been shared; built-in chunks may leave a
    // small plane in one chunk.
    if (fine && threaded) EXPECT_TRUE(t.shared()) << threads << " threads: no range ran on more than one thread";
    return result;
  };
  const auto one = once(1, false);
  for (auto [threads, fine] : {std::pair{3, true}, std::pair{8, true}, std::pair{4, false}}) {
    const auto many = once(threads, fine);
    EXPECT_TRUE(SameBits(one, many)) << threads << " threads" << (fine ? ", a chunk per index" : "");
  }
}

}  // namespace viqtest
