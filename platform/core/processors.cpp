#include "platform/core/processors.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

int processorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

bool processorsOversubscribed() {
  // The fourth field of /proc/loadavg is "runnable/total" scheduling entities at this moment.
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  text[got] = 0;
  double load1, load5, load15;
  long runnable = 0;
  if (std::sscanf(text, "%lf %lf %lf %ld/", &load1, &load5, &load15, &runnable) != 4) return false;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 && runnable > online + 1;
}

}  // namespace platform
