#include "platform/core/processors.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

// The first line of a small file; empty when it cannot be read.
std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// quota / period as processors, rounded up; 0 for no limit or text that is no such pair.
int quotaProcessors(double quota, double period) {
  if (!(quota > 0) || !(period > 0)) return 0;
  const double n = std::ceil(quota / period);
  return n >= 1e6 ? 0 : std::max(1, static_cast<int>(n));
}

// The limit of one group folder: cpu.max ("max 100000" or "150000 100000") or the v1 pair of files.
int folderLimit(const std::string& folder) {
  const std::string max = firstLine(folder + "/cpu.max");
  if (!max.empty()) {
    std::istringstream words(max);
    std::string quota;
    double period = 0;
    if (words >> quota >> period && quota != "max") return quotaProcessors(std::strtod(quota.c_str(), nullptr), period);
    return 0;
  }
  const std::string quota = firstLine(folder + "/cpu.cfs_quota_us"), period = firstLine(folder + "/cpu.cfs_period_us");
  if (quota.empty() || period.empty()) return 0;
  return quotaProcessors(std::strtod(quota.c_str(), nullptr), std::strtod(period.c_str(), nullptr));
}

// The smallest limit of the group `path` under `mount` and of its ancestors up to the mount.
int pathLimit(const std::string& mount, std::string path) {
  int limit = 0;
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const int here = folderLimit(mount + (path == "/" ? "" : path));
    if (here > 0) limit = limit > 0 ? std::min(limit, here) : here;
    if (path.empty() || path == "/") return limit;
    const auto slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
}

int affinityProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

std::string readAll(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int cgroupProcessorLimit(const std::string& cgroupList, const std::string& root) {
  int limit = 0;
  auto take = [&](int n) {
    if (n > 0) limit = limit > 0 ? std::min(limit, n) : n;
  };
  std::istringstream lines(cgroupList);
  std::string line;
  while (std::getline(lines, line)) {
    // hierarchy-id:controllers:path
    const auto first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    if (controllers.empty()) {
      take(pathLimit(root, path));  // the unified hierarchy
      continue;
    }
    bool cpu = false;
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');) cpu = cpu || name == "cpu";
    if (!cpu) continue;
    take(pathLimit(root + "/" + controllers, path));
    if (controllers != "cpu") take(pathLimit(root + "/cpu", path));
  }
  return limit;
}

int processorCount() {
  const int mask = affinityProcessors();
  const int quota = cgroupProcessorLimit(readAll("/proc/self/cgroup"), "/sys/fs/cgroup");
  return quota > 0 ? std::min(mask, quota) : mask;
}

namespace {

// The calling thread's schedule statistics file ("run time, wait time, time slices" in ns), kept
// open for the thread's life; -1 where the system has none.
struct ScheduleFile {
  int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  ~ScheduleFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ProcessorWait threadProcessorWait() {
  ProcessorWait wait;
  thread_local ScheduleFile file;
  if (file.fd >= 0) {
    char text[96];
    const ssize_t got = ::pread(file.fd, text, sizeof text - 1, 0);
    unsigned long long run = 0, waited = 0;
    if (got > 0) {
      text[got] = 0;
      if (std::sscanf(text, "%llu %llu", &run, &waited) == 2) wait.waitNs = static_cast<long long>(waited);
    }
  }
  if (wait.waitNs >= 0) return wait;
  rusage use{};
  if (getrusage(RUSAGE_THREAD, &use) == 0) wait.preemptions = use.ru_nivcsw;
  return wait;
}

Scheduling threadScheduling() {
  // sched_getattr gives all three in one call (the kernel's struct sched_attr, first version).
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attr{};
  Scheduling s;
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0) {
    s.policy = static_cast<int>(attr.policy);
    s.priority = static_cast<int>(attr.priority);
    s.nice = attr.nice;
    return s;
  }
  s.policy = sched_getscheduler(0);
  sched_param p{};
  if (sched_getparam(0, &p) == 0) s.priority = p.sched_priority;
  s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return s;
}

int threadStartError(int count) {
  // Each thread waits until all have been tried, so that they run at once.
  std::mutex lock;
  std::condition_variable released;
  bool go = false;
  std::vector<std::thread> started;
  int error = 0;
  for (int i = 0; i < count && error == 0; ++i) {
    try {
      started.emplace_back([&] {
        std::unique_lock<std::mutex> hold(lock);
        released.wait(hold, [&] { return go; });
      });
    } catch (const std::system_error& e) {
      error = e.code().value();
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    go = true;
  }
  released.notify_all();
  for (std::thread& t : started) t.join();
  return error;
}

}  // namespace platform
