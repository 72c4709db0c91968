#include "numeric/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "numeric/parallel.h"
#include "numeric/progress.h"

namespace {

// About 0.1 to 0.3 ms of simple arithmetic: far more than handing a chunk to a thread costs,
// and small enough that a 2 MP plane makes dozens of chunks.
constexpr double kChunkWork = 1 << 18;

std::atomic<double> chunkWork{0};

}  // namespace

void SetRowChunkWork(double work) { chunkWork.store(work > 0 ? work : 0, std::memory_order_relaxed); }

long RowGrain(double workPerIndex) {
  double work = chunkWork.load(std::memory_order_relaxed);
  if (work <= 0) work = kChunkWork;
  const double grain = std::ceil(work / std::max(1.0, workPerIndex));
  return grain >= 1e9 ? 1000000000L : std::max(1L, static_cast<long>(grain));
}

namespace {

// The range with `step` (StepProgress, or a poll that returns true on Ctrl+Break) called once
// per index on the calling thread; true when a step answered true. On one thread each index is
// stepped before it runs, as the plain loop does, so that a Ctrl+Break leaves the indices after
// it untouched.
template <class Step>
bool rowsWithSteps(long begin, long end, long grain, const std::function<void(long, long)>& body, Step step) {
  if (ParallelThreads() == 1 || end - begin <= grain) {
    for (long i = begin; i < end; i++) {
      if (step()) return true;
      body(i, i + 1);
    }
    return false;
  }
  long stepped = 0;
  bool stopped = false;
  ParallelFor(begin, end, grain, body, [&](long done) {
    for (; stepped < done && !stopped; stepped++) stopped = step();
    return !stopped;
  });
  for (; stepped < end - begin && !stopped; stepped++) stopped = step();
  return stopped;
}

}  // namespace

void ParallelRows(long begin, long end, double workPerIndex, const std::function<void(long, long)>& body,
                  bool stepProgress) {
  if (end <= begin) return;
  const long grain = RowGrain(workPerIndex);
  if (!stepProgress) {
    ParallelFor(begin, end, grain, body);
    return;
  }
  rowsWithSteps(begin, end, grain, body, [] {
    StepProgress();
    return false;
  });
}

bool ParallelRowsPolled(long begin, long end, double workPerIndex, const std::function<void(long, long)>& body) {
  if (end <= begin) return false;
  return rowsWithSteps(begin, end, RowGrain(workPerIndex), body, [] { return PollProgress(); });
}
