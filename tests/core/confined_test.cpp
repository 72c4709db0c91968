// Work run in a confined child process: what it sends arrives, and whatever goes wrong in it
// (a crash, an endless loop, endless allocation, silence) ends in a failed read here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/core/confined.h"

namespace {

TEST(Confined, ResultsArriveAndFaultsInTheChildEndInAFailedRead) {
  struct Case {
    const char* name;
    std::function<void(int)> work;
    bool arrives;
  } cases[] = {
      {"sends", [](int fd) { platform::SendAll(fd, "good", 4); }, true},
      {"aborts", [](int fd) { platform::SendAll(fd, "go", 2), std::abort(); }, false},
      {"segfaults", [](int) { std::raise(SIGSEGV); }, false},
      {"loops", [](int) { for (volatile unsigned i = 0;; i = i + 1) {} }, false},
      {"allocates",
       [](int) {
         if (!platform::LimitGrowth(std::uint64_t(64) << 20)) std::_Exit(1);  // no limit under the sanitizer
         std::vector<std::vector<char>> blocks;
         for (;;) blocks.emplace_back(std::size_t(1) << 20, 'x');
       },
       false},
      {"stays silent", [](int) { ::sleep(60); }, false},
  };
  for (const Case& c : cases) {
    platform::ConfinedProcess child;
    ASSERT_TRUE(child.start(1, c.work)) << c.name;
    char got[5] = {};
    EXPECT_EQ(child.read(got, 4, 1), c.arrives) << c.name;
    if (c.arrives) EXPECT_STREQ(got, "good");
    EXPECT_EQ(child.finish(), c.arrives) << c.name;
  }
}

}  // namespace
