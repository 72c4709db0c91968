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

// For the life of the object: the parallel ranges on n threads, and with fine set every index
// of a row-independent range a chunk of its own, so that even a small plane is cut at every
// row and its rows are spread over the threads.
struct Threads {
  explicit Threads(int n, bool fine = true) {
    SetParallelThreads(n);
    SetRowChunkWork(fine ? 1 : 0);
  }
  ~Threads() {
    SetParallelThreads(0);
    SetRowChunkWork(0);
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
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
template <class Run>
void ExpectThreadsKeepBits(const std::string& what, Run run) {
  SCOPED_TRACE(what);
  auto once = [&](int threads, bool fine) {
    Threads t(threads, fine);
    return run();
  };
  const auto one = once(1, false);
  for (auto [threads, fine] : {std::pair{3, true}, std::pair{8, true}, std::pair{4, false}}) {
    const auto many = once(threads, fine);
    EXPECT_TRUE(SameBits(one, many)) << threads << " threads" << (fine ? ", a chunk per index" : "");
  }
}

}  // namespace viqtest
