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

}  // namespace platform
