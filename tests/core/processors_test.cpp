#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/processors.h"
#include "tests/support/no_threads.h"
#include "tests/support/test_hooks.h"

namespace {

// A control-group file in the tree under `root`.
void put(const std::string& root, const std::string& file, const std::string& text) {
  const std::filesystem::path path = root + file;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text << "\n";
}

TEST(ProcessorLimit, TheSmallestQuotaOfTheGroupAndItsAncestorsRoundedUp) {
  viqtest::TempProgramFolder folder;
  const std::string root = folder.path() + "cgroup";
  // cgroup v2: the group allows 2.5 processors, its parent 4, the root none.
  put(root, "/cpu.max", "max 100000");
  put(root, "/user/cpu.max", "400000 100000");
  put(root, "/user/job/cpu.max", "250000 100000");
  put(root, "/user/free/cpu.max", "max 100000");
  struct Case {
    const char* list;
    int limit;
  };
  for (const Case& c : {Case{"0::/user/job\n", 3}, Case{"0::/user/free\n", 4}, Case{"0::/\n", 0},
                        Case{"0::/user/job/\n", 3}, Case{"0::/missing/group\n", 0}, Case{"", 0}, Case{"garbage", 0}}) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(platform::cgroupProcessorLimit(c.list, root), c.limit);
  }
  // cgroup v1: the cpu controller mounted with cpuacct; -1 is no quota; other controllers'
  // lines are not read.
  put(root, "/cpu,cpuacct/a/cpu.cfs_quota_us", "-1");
  put(root, "/cpu,cpuacct/a/cpu.cfs_period_us", "100000");
  put(root, "/cpu,cpuacct/a/b/cpu.cfs_quota_us", "50000");
  put(root, "/cpu,cpuacct/a/b/cpu.cfs_period_us", "100000");
  put(root, "/memory/a/b/cpu.cfs_quota_us", "10000");
  put(root, "/memory/a/b/cpu.cfs_period_us", "100000");
  EXPECT_EQ(platform::cgroupProcessorLimit("4:memory:/a/b\n3:cpu,cpuacct:/a/b\n", root), 1);
  EXPECT_EQ(platform::cgroupProcessorLimit("3:cpu,cpuacct:/a\n", root), 0);
  // A container sees its own group as the root of the tree: the quota there counts.
  put(root, "/cpu.max", "300000 100000");
  EXPECT_EQ(platform::cgroupProcessorLimit("0::/\n", root), 3);
}

TEST(ProcessorLimit, ThisProcessCountsAtLeastOneProcessor) {
  EXPECT_GE(platform::processorCount(), 1);
  // Only the processors of the affinity mask count: with the calling thread narrowed to one of
  // them, one.
  cpu_set_t allowed, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &one);
    break;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int narrowed = platform::processorCount();
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(narrowed, 1);
  // The wait for a processor only grows.
  const platform::ProcessorWait a = platform::threadProcessorWait();
  const platform::ProcessorWait b = platform::threadProcessorWait();
  EXPECT_GE(b.waitNs, a.waitNs);
  EXPECT_GE(b.preemptions, a.preemptions);
  EXPECT_GE(a.waitNs, 0) << "this system tells how long a thread waits for a processor";
}

// Whether threads can start: 0 where they can, and the reason of the first that could not where
// none can (EAGAIN, as at the user's limit of processes), with the process going on.
TEST(ThreadStart, ZeroWhereThreadsStartElseWhyNot) {
  EXPECT_EQ(platform::threadStartError(2), 0);
  if (!viqtest::canRefuseNewThreads()) GTEST_SKIP() << "the system takes no filter of the threads a process starts";
  // In a fresh process, which the filter of threads cannot be taken from.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(viqtest::refuseNewThreads() && platform::threadStartError(2) == EAGAIN ? 0 : 1),
              testing::ExitedWithCode(0), "");
}

}  // namespace
