#pragma once
// Row-independent work of an operation on all processor threads, with chunks sized by work.
//
// An operation whose output rows (columns, planes, blocks) depend only on its input hands the
// range to ParallelRows with an estimate of the work of one index (about one unit per sample
// and tap). Each chunk then carries enough work to pay for handing it to a thread, so a small
// plane runs on the calling thread alone, and a large one in many chunks for an even load.
// Each index is computed by one call of the body as it would be by a single thread: the
// result holds the same bits for any number of threads.
//
// The calling thread steps the progress (StepProgress, once per index) when asked to: the step
// count of a run stays that of the one-thread loop, and Ctrl+Break, seen only there, throws the
// cancel value once the running chunks are done. A range that runs on the calling thread alone
// steps before each index, as the plain loop does, and stops before the next one.

#include <functional>

// The number of indices in one chunk for the given work per index (at least 1).
long RowGrain(double workPerIndex);

// body(b, e) for chunks of [begin, end) on all threads (ParallelFor). With stepProgress set,
// StepProgress runs end - begin times on the calling thread, and a range that makes a single
// chunk (or runs on one thread) is handed to the body one index at a time.
void ParallelRows(long begin, long end, double workPerIndex, const std::function<void(long, long)>& body,
                  bool stepProgress = false);

// The same with PollProgress in place of StepProgress: true when a poll saw Ctrl+Break (no
// chunk starts after it, and the running ones finish); the remaining polls are not made.
bool ParallelRowsPolled(long begin, long end, double workPerIndex, const std::function<void(long, long)>& body);

// Tests: the work that one chunk holds (0: the built-in amount). A tiny value makes every index
// a chunk of its own, so that a small plane crosses every chunk edge.
void SetRowChunkWork(double work);
