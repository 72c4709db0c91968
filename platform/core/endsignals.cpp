/*
 * Turns ending signals into bytes in a pipe, so that ordinary code can act on them outside the
 * handler. catchEndSignals comes first: it returns the read end, from which the other calls wait
 * or poll.
 */
#include "platform/core/endsignals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace platform {

namespace {

int writeEnd = -1;

void handOver(int signal) {
  // The write may change errno, which the interrupted code could be about to check.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds a request to end: this one may go.
  [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
  errno = saved;
}

}  // namespace

int catchEndSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  // Set before the handlers are installed, since handOver writes to it.
  writeEnd = fds[1];
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction previous {};
    // A signal ignored from the start, as SIGHUP is under nohup, stays ignored.
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = handOver;
    sigemptyset(&action.sa_mask);
    // Calls that the signal interrupts go on: the program ends by its own decision.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
  return fds[0];
}

int waitForEndSignal(int fd) {
  for (;;) {
    unsigned char number = 0;
    const ssize_t n = ::read(fd, &number, 1);
    if (n == 1) return number;
    if (n < 0 && errno == EINTR) continue;
    // No signal has the number 0, so it can stand for a closed pipe or a failed read.
    return 0;
  }
}

int takeEndSignal(int fd) {
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return (p.revents & POLLIN) ? waitForEndSignal(fd) : 0;
}

std::string endSignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace platform
