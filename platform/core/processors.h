#pragma once

#include <string>

namespace platform {

// The processors this process may use, at least 1: those of its affinity mask, and no more than
// a CPU quota of its control group allows (rounded up).
int processorCount();

// The processors that the CPU quota of a control group allows (quota / period, rounded up), the
// smallest of the group's and its ancestors'; 0 when none is set. `cgroupList` is the text of a
// /proc/<pid>/cgroup file, `root` the folder the control-group file systems are mounted in
// (/sys/fs/cgroup): both cgroup v2 (cpu.max) and v1 (cpu.cfs_quota_us) are read.
int cgroupProcessorLimit(const std::string& cgroupList, const std::string& root);

// How long the calling thread has waited for a processor while it was ready to run; where the
// system does not tell that (waitNs -1), how often it lost its processor to another thread before
// it was done. Each only grows.
struct ProcessorWait {
  long long waitNs = -1;
  long preemptions = 0;
};
ProcessorWait threadProcessorWait();

// The scheduling of the calling thread: its policy, its static priority (real-time policies) and
// its nice value. A thread started by another takes that thread's scheduling with it.
struct Scheduling {
  int policy = 0, priority = 0, nice = 0;
  bool operator==(const Scheduling&) const = default;
};
Scheduling threadScheduling();

// 0 when `count` threads can run at once beside the calling one; else why one of them could not
// start (EAGAIN where the user's limit of processes is reached). The threads started to find out
// have ended when it returns.
int threadStartError(int count);

}  // namespace platform
