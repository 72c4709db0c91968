#pragma once
#include <cstdint>

namespace platform {

// The system's memory figures, in bytes (load in percent).
struct MemoryStatus {
  long loadPercent = 0;
  double totalPhysical = 0, availablePhysical = 0;
  double totalPaging = 0, availablePaging = 0;
  double totalVirtual = 0, availableVirtual = 0;
};

// Reads /proc/meminfo and /proc/self/status. The paging file is the commit limit and what is
// left of it; virtual memory is the address-space limit and what the process has not used.
MemoryStatus readMemoryStatus();

// Lets the allocator keep freed working memory for the next request instead of returning it to
// the system at once: blocks below 32 MiB come from the heap rather than from a mapping of their
// own, and a heap gives memory back once more than 64 MiB at its end is free. Without this, the
// scratch buffers that a computation's threads allocate and free by turns were handed back and
// faulted in again page by page, and a threaded job could take longer than on one thread.
// Called once at the start of each program, before any thread is made.
void keepFreedMemoryForReuse();

}  // namespace platform
