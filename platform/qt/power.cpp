// Keeping the system from idle sleep while Viqworks waits for a long job: the login manager's
// "idle" inhibitor, held from the first stayAwake(true) to the matching stayAwake(false). Asking
// for it never holds up the job (see platform/core/awake.h); without a system bus or a login
// manager nothing is held.

#include "platform/api/services.h"
#include "platform/core/awake.h"
#include "platform/qt/qtplatform.h"

namespace platform {

namespace {

class LogindPower : public Power {
 public:
  void stayAwake(bool on) override {
    if (on) {
      holds_.hold();
    } else {
      holds_.release();
    }
  }

 private:
  AwakeHolds holds_;
};

LogindPower logindPower;

}  // namespace

Power* qtPower() { return &logindPower; }

}  // namespace platform
