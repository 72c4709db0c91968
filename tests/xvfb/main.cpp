// The tests under a real X server: each run starts its own Xvfb on a free display, runs the
// tests in one QApplication on the xcb platform, and stops the server. The server dies with
// this process however it ends, and holds none of its output streams, so a crashing test
// leaves no server behind to keep the test runner waiting. Without Xvfb or xdotool, or when the
// server does not start, the tests are skipped; in a CI run (CI set, as CI sets it) that fails
// the run instead, so that a machine which cannot run them is not taken for one where they passed.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/qt/qtplatform.h"
#include "tests/support/own_folders.h"
#include "tests/xvfb/xserver.h"

namespace {

pid_t server = 0;

bool onPath(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Starts Xvfb; the display number it picked comes back through a pipe once it accepts clients.
std::string startServer() {
  // The screen's size: 1024x768, or another that a test asks for in a run of its own.
  const char* size = std::getenv("VIQ_TEST_SCREEN");
  const std::string screen = std::string(size && *size ? size : "1024x768") + "x24";
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t parent = getpid();
  server = fork();
  if (server == 0) {
    close(fds[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd = std::to_string(fds[1]);
    // Without auto-repeat: xdotool holds each key it types for a moment, which a busy machine may
    // stretch past the repeat delay, and the server would then type the key again.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-r",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

// Whether this is a CI run: CI is set to anything but empty, "0" or "false".
bool inCi() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::strcmp(ci, "0") != 0 && std::strcmp(ci, "false") != 0;
}

void stopServer() {
  if (server <= 0) return;
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  server = 0;
}

}  // namespace

namespace xtest {
std::string skipReason;
}  // namespace xtest

int main(int argc, char** argv) {
  viqtest::OwnTemporaryFolders folders;
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  std::string display;
  if (!onPath("Xvfb") || !onPath("xdotool")) {
    xtest::skipReason = "Xvfb or xdotool is not installed";
  } else {
    display = startServer();
    if (display.empty()) xtest::skipReason = "Xvfb did not start";
  }
  if (!xtest::skipReason.empty() && inCi()) {
    std::fprintf(stderr, "The tests under an X server cannot run here (%s): in a CI run that is a failure.\n",
                 xtest::skipReason.c_str());
    return 1;
  }
  if (!xtest::skipReason.empty()) {
    // Nothing to show on: the tests skip themselves.
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else {
    qputenv("DISPLAY", display.c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  int rc = 0;
  {
    QApplication app(argc, argv);
    platform::installQtPlatform();
    rc = RUN_ALL_TESTS();
  }
  stopServer();
  return rc;
}
