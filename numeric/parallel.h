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
// operation, belong there. Inside a range already running on the threads (a chunk's body, or
// Viqworker's thread teams) a range runs on the calling thread alone.
//
// The other threads belong to one pool of the process. Between ranges they sleep: a thread
// that has run out of work waits a few microseconds for the next range and then blocks, so on
// a busy machine it leaves its processor to whoever has work. A range whose work is too small
// to be worth waking them (measured on earlier ranges of the same body) runs on the calling
// thread; so does a range started while another thread's range has the pool, and, while other
// programs keep every processor busy, a range shorter than about ten milliseconds.

#include <functional>

// The number of threads ParallelFor uses: the count set by SetParallelThreads, else the
// default: OMP_NUM_THREADS where that is set (as for OpenMP programs), else the processors
// this process may run on.
int ParallelThreads();
// n <= 0 returns to the default; 1 runs every range on the calling thread.
void SetParallelThreads(int n);

// Calls body(b, e) for consecutive chunks [b, e) of [begin, end), each at most `grain` long.
// After each chunk it ran itself, and while it waits for the other threads' last chunks, the
// calling thread calls tick(done) with the number of indices finished so far by all threads
// (each time that number has grown); when tick returns false no further chunk is started
// and parallelFor returns false once the running chunks are done. An exception thrown by the
// body stops the remaining chunks and is rethrown on the calling thread.
bool ParallelFor(long begin, long end, long grain, const std::function<void(long, long)>& body,
                 const std::function<bool(long done)>& tick = {});

// Calls body(k) once for every k in [0, count) on a team of at most `threads` threads, the
// calling thread among them. The team's size is the caller's own (a job whose thread count is
// one of its parameters): neither SetParallelThreads nor OMP_NUM_THREADS changes it. Inside a
// running range, or with threads <= 1, everything runs on the calling thread. An exception
// thrown by the body stops the remaining calls and is rethrown on the calling thread.
void ParallelTeam(int threads, long count, const std::function<void(long k)>& body);
