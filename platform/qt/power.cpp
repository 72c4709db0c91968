// Keeping the system from idle sleep while Viqworks waits for a long job: an "idle" inhibitor of
// the login manager, held as a file descriptor from the first stayAwake(true) to the matching
// stayAwake(false). Without a system bus or a login manager nothing is held.

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <mutex>

#include "platform/api/services.h"
#include "platform/qt/qtplatform.h"

namespace platform {

namespace {

class LogindPower : public Power {
 public:
  void stayAwake(bool on) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (on) {
      if (holds_++ == 0) acquire();
    } else if (holds_ > 0 && --holds_ == 0) {
      release();
    }
  }

 private:
  void acquire() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    QDBusInterface manager("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           bus);
    if (!manager.isValid()) return;
    QDBusReply<QDBusUnixFileDescriptor> reply =
        manager.call("Inhibit", "idle", "Viqworks", "Waiting for Viqworker", "block");
    if (reply.isValid() && reply.value().isValid()) fd_ = ::dup(reply.value().fileDescriptor());
  }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::mutex mutex_;
  int holds_ = 0;
  int fd_ = -1;
};

LogindPower logindPower;

}  // namespace

Power* qtPower() { return &logindPower; }

}  // namespace platform
