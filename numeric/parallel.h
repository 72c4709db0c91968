#pragma once
// Runs independent rows, bands or planes of a computation on several processor threads.
//
// Each index of the range is handed to exactly one call of the body, and the body writes only
// what belongs to its indices, so the result does not depend on the number of threads: one
// thread and many give the same bits. Reductions across chunks are the caller's to keep in a
// fixed order (for example one partial per chunk, summed afterwards in index order).
//
// The calling thread takes part in the work and is the only one that calls `tick`: progress
// displays and the Ctrl+Break test, which may only be used from the thread that started the
// operation, belong there. Inside an already parallel region (Viqworker's thread teams) the
// range runs on the calling thread alone.

#include <functional>

// The number of threads parallelFor uses: the count set by SetParallelThreads, else the
// runtime's default (the processors, or OMP_NUM_THREADS where that is set).
int ParallelThreads();
// n <= 0 returns to the default; 1 runs every range on the calling thread.
void SetParallelThreads(int n);

// Calls body(b, e) for consecutive chunks [b, e) of [begin, end), each at most `grain` long.
// After each chunk it ran itself, the calling thread calls tick(done) with the number of
// indices finished so far by all threads; when tick returns false no further chunk is started
// and parallelFor returns false once the running chunks are done. An exception thrown by the
// body stops the remaining chunks and is rethrown on the calling thread.
bool ParallelFor(long begin, long end, long grain, const std::function<void(long, long)>& body,
                 const std::function<bool(long done)>& tick = {});
