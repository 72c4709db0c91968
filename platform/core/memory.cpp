#include "platform/core/memory.h"

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
// Value in kB of a "Name: value kB" line of a /proc file, or -1.
double procValueKb(const char* file, const char* name) {
  std::FILE* f = std::fopen(file, "r");
  if (!f) return -1;
  char line[256];
  double value = -1;
  size_t len = std::strlen(name);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, name, len) == 0 && line[len] == ':') {
      value = std::strtod(line + len + 1, nullptr);
      break;
    }
  }
  std::fclose(f);
  return value;
}
}  // namespace

MemoryStatus readMemoryStatus() {
  MemoryStatus s;
  double total = procValueKb("/proc/meminfo", "MemTotal");
  double avail = procValueKb("/proc/meminfo", "MemAvailable");
  double commitLimit = procValueKb("/proc/meminfo", "CommitLimit");
  double committed = procValueKb("/proc/meminfo", "Committed_AS");
  double vmSize = procValueKb("/proc/self/status", "VmSize");
  if (total > 0) {
    s.totalPhysical = total * 1024.0;
    s.availablePhysical = avail > 0 ? avail * 1024.0 : 0;
    s.loadPercent = static_cast<long>(100.0 * (1.0 - s.availablePhysical / s.totalPhysical));
  }
  if (commitLimit > 0) {
    s.totalPaging = commitLimit * 1024.0;
    s.availablePaging = committed >= 0 && committed < commitLimit ? (commitLimit - committed) * 1024.0 : 0;
  }
  rlimit lim{};
  double space = (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
                     ? static_cast<double>(lim.rlim_cur)
                     : 140737488355328.0;  // 128 TiB, the user address space of x86-64 Linux
  s.totalVirtual = space;
  s.availableVirtual = vmSize >= 0 ? space - vmSize * 1024.0 : space;
  return s;
}

void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
  // Fixed thresholds (setting them also stops glibc's own adjustment of them as blocks are freed).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace platform
