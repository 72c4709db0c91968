// Keeping the system awake: the Qt platform installs the login manager's inhibitor, whose holds
// nest and which does nothing (and never blocks) where there is no system bus.

#include <gtest/gtest.h>

#include "platform/api/services.h"
#include "platform/qt/qtplatform.h"

namespace {

TEST(KeepAwake, InstalledAndNestingWithOrWithoutABus) {
  EXPECT_EQ(&platform::power(), platform::qtPower());
  platform::power().stayAwake(true);
  platform::power().stayAwake(true);
  platform::power().stayAwake(false);
  platform::power().stayAwake(false);
  platform::power().stayAwake(false);  // one release too many is ignored
}

}  // namespace
