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
// The other threads belong to pools of the process, one for each scheduling (policy and nice
// value) of the threads that start ranges: a range's helpers run at the priority of the thread
// that started it, and only a thread of that scheduling starts them. Between ranges they sleep:
// a thread that has run out of work looks for the next range for a short while and then
// blocks, so an idle pool costs nothing. Once their ranges have ended, only the eight pools used
// last keep their threads (a pool keeps them while its range runs, so while ranges of more than
// eight schedulings run at once, more pools have threads); a pool whose threads were let go
// starts new ones for its next range.
//
// A range that earlier ranges of the same body showed to be small starts on the calling thread
// alone, and hands its remaining chunks to the team as soon as its first chunks show that the
// rest is worth it. A range started while another thread's range has the pool of its
// scheduling runs on its own thread. The team takes the processors that are free: its size for
// a range is the one that promises the shortest time, from the range's cost on one thread and
// from how often the process's own threads, at that team size, lost their processor to other
// programs in the middle of a range (each such loss holds the range up for a time slice of the
// system). Short ranges thus run on as many threads as keep their processors, and on the
// calling thread alone while every processor is busy; long ones still go to the whole team.

#include <functional>

// The number of threads ParallelFor uses: the count set by SetParallelThreads, else the
// default: OMP_NUM_THREADS where that is set (as for OpenMP programs), else the processors
// this process may use (its affinity mask and CPU quota).
int ParallelThreads();
// n <= 0 returns to the default; 1 runs every range on the calling thread.
void SetParallelThreads(int n);

// Calls body(b, e) for consecutive chunks [b, e) of [begin, end), each at most `grain` long.
// After each chunk it ran itself, and while it waits for the other threads' last chunks, the
// calling thread calls tick(done) with the number of indices finished so far by all threads
// (each time that number has grown, so never with 0); when tick returns false no further chunk
// is started and ParallelFor returns false once the running chunks are done. An exception thrown
// by the body stops the remaining chunks and is rethrown on the calling thread.
bool ParallelFor(long begin, long end, long grain, const std::function<void(long, long)>& body,
                 const std::function<bool(long done)>& tick = {});

// Calls body(k) once for every k in [0, count) on a team of at most `threads` threads, the
// calling thread among them. The team's size is the caller's own (a job whose thread count is
// one of its parameters): neither SetParallelThreads, OMP_NUM_THREADS nor the load of the
// machine changes it. Inside a running range, or with threads <= 1, everything runs on the
// calling thread. An exception thrown by the body stops the remaining calls and is rethrown on
// the calling thread.
void ParallelTeam(int threads, long count, const std::function<void(long k)>& body);

// Tests: while set, every range of two chunks or more goes to its whole team (no cost or load
// rule keeps it on the calling thread), and the calling thread starts on the chunks only once
// the team's threads have all come, so that the chunks are really spread over them.
void SetParallelTeamAlways(bool always);
bool ParallelTeamAlways();

// Tests: the ranges so far whose chunks ran on more than one thread.
long ParallelRangesShared();
