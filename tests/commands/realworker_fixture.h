#pragma once
// The Viqworker of this build in a fresh program folder, started by the real launcher: it finds
// the folder through VIQ_HOME, as an installed one would, and real time passes in the waits.

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/api/keys.h"
#include "tests/commands/command_fixture.h"
#include "tests/commands/resize_fixture.h"

namespace cmdtest {

class RealWorker : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    // The worker finds its program folder through VIQ_HOME, as an installed one would.
    std::filesystem::create_symlink(VIQ_WORKER_PROGRAM, folder.file("Viqworker"));
    if (const char* home = std::getenv("VIQ_HOME")) previousHome = home;
    setenv("VIQ_HOME", folder.path().c_str(), 1);
    // Real time passes in the waits; after twenty seconds Ctrl+Break ends a wait.
    clock.onSleep = [](int n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (n > 4000) platform::pressBreak();
    };
  }
  void TearDown() override {
    if (previousHome.empty()) {
      unsetenv("VIQ_HOME");
    } else {
      setenv("VIQ_HOME", previousHome.c_str(), 1);
    }
    CommandFixture::TearDown();
  }
  std::string log() {
    std::ifstream in(folder.file("Viqworker.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  WaitClock clock;
  std::string previousHome;
};

}  // namespace cmdtest
