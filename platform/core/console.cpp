/*
 * Switches the terminal to unbuffered, silent input for a counted wait. The old mode lies in
 * file-wide state, so that the normal path and the signal handler restore it alike.
 */
#include "platform/core/console.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace platform {

namespace {

struct termios savedMode;
volatile std::sig_atomic_t modeChanged = 0;

void restoreMode() {
  if (modeChanged) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    modeChanged = 0;
  }
}

// Puts the terminal back and ends the process by the signal's default action.
void onSignal(int sig) {
  restoreMode();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

bool keysAwaited() { return ::isatty(STDIN_FILENO) == 1; }

void waitKeys(int keys) {
  std::fflush(stdout);
  if (keys <= 0 || !keysAwaited()) return;
  if (::tcgetattr(STDIN_FILENO, &savedMode) != 0) return;
  struct termios raw = savedMode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  auto previousInt = std::signal(SIGINT, onSignal);
  auto previousTerm = std::signal(SIGTERM, onSignal);
  // Set before the mode changes: a signal between the two steps then merely restores savedMode
  // needlessly, while the reverse order could leave the terminal raw.
  modeChanged = 1;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  for (int k = 0; k < keys; k++) {
    char c;
    if (::read(STDIN_FILENO, &c, 1) != 1) break;
  }
  restoreMode();
  std::signal(SIGINT, previousInt);
  std::signal(SIGTERM, previousTerm);
}

}  // namespace platform
