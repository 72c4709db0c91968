// Keeping the system awake: the Qt platform installs the login manager's inhibitor, whose holds
// nest, and asking for it never holds up the job that waits: not where no bus is there, not where
// the bus never answers, not where no thread can start.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/api/services.h"
#include "platform/qt/qtplatform.h"
#include "tests/support/no_threads.h"
#include "tests/support/test_hooks.h"

namespace {

TEST(KeepAwake, InstalledAndNestingWithOrWithoutABus) {
  EXPECT_EQ(&platform::power(), platform::qtPower());
  platform::power().stayAwake(true);
  platform::power().stayAwake(true);
  platform::power().stayAwake(false);
  platform::power().stayAwake(false);
  platform::power().stayAwake(false);  // one release too many is ignored
}

// A system bus that takes connections and never answers: a socket that listens, under an abstract
// name of this process's own, which nobody accepts from. Its address goes to
// $DBUS_SYSTEM_BUS_ADDRESS; false when it cannot be made.
bool silentSystemBus() {
  const std::string name = "viqworks-silent-bus-" + std::to_string(::getpid());
  return viqtest::listenAtAbstractName(name) >= 0 &&
         ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:abstract=" + name).c_str(), 1) == 0;
}

// Holds the system awake twice and lets go, as two waits for Viqworker do, and ends: 0 when every
// call returned within two seconds; 3 when the case could not be set up. A call that never returns
// ends the process by the alarm.
int holdAndLetGo(bool silentBus, bool noThread) {
  ::alarm(20);
  if ((silentBus && !silentSystemBus()) || (noThread && !viqtest::refuseNewThreads())) return 3;
  for (bool on : {true, true, false, false}) {
    const auto start = std::chrono::steady_clock::now();
    platform::power().stayAwake(on);
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) return 1;
  }
  return 0;
}

// The request is not on the waiting path: a bus that never answers, and a process that can start
// no thread (the user's limit of processes is reached), leave each hold and release returning at
// once, and the process ends as usual.
TEST(KeepAwake, NeverHoldsUpTheWaitWhereTheBusIsSilentOrNoThreadCanStart) {
  if (!viqtest::canRefuseNewThreads()) GTEST_SKIP() << "the system takes no filter of the threads a process starts";
  struct Case {
    const char* name;
    bool silentBus, noThread;
  };
  for (const Case& c : {Case{"a bus that never answers", true, false}, Case{"no thread can start", false, true},
                        Case{"both", true, true}}) {
    SCOPED_TRACE(c.name);
    // In a fresh process, which the filter of threads cannot be taken from.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(holdAndLetGo(c.silentBus, c.noThread)), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
