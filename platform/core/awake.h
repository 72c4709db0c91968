#pragma once
// Keeping the system from idle sleep while the program waits for a long job: an "idle" inhibitor
// of the login manager (logind), asked for over the system bus and held as a file descriptor. The
// request speaks the bus's protocol itself, on a socket of its own, with a deadline for every
// step: it needs no thread of a library's, and a bus or a login manager that does not answer
// holds it up only until its deadline. Without a system bus or a login manager nothing is held.

#include <chrono>
#include <memory>
#include <string>

namespace platform {

// The system bus's address: $DBUS_SYSTEM_BUS_ADDRESS, else the usual socket.
std::string systemBusAddress();

// Asks the login manager on the bus at `address` (a bus address: unix:path=… or unix:abstract=…
// entries, tried in turn, separated by ';') for an "idle" inhibitor that blocks, on behalf of
// `who` for `why`. Returns the descriptor that holds it until it is closed (close-on-exec, so that
// programs started meanwhile do not keep it); -1 where none is had by `deadline`.
int requestIdleInhibitor(const std::string& address, const std::string& who, const std::string& why,
                         std::chrono::steady_clock::time_point deadline);

// Holds of the system awake, which nest: the first hold asks for Viqworks' inhibitor, the release
// of the last one closes it. A hold never waits for the request: it is made on a thread of its own,
// and the inhibitor is held from when it comes (closed at once when the holds have been released
// meanwhile). Where no thread can start, or no inhibitor comes within 25 s, the holds go on without
// one; a later first hold asks again. The request's thread may outlive the object.
class AwakeHolds {
 public:
  AwakeHolds();
  void hold();
  void release();  // one release too many is ignored
  // Whether the inhibitor is held now (for the tests).
  bool holdsInhibitor() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
