#include "platform/api/services.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "numeric/programfiles.h"
#include "platform/core/clock.h"
#include "platform/core/files.h"
#include "platform/core/folder.h"
#include "platform/core/launch.h"

extern char** environ;

namespace platform {

namespace {

// Taken as the program starts, so that the clock counts from there: a window that has run no
// command yet reports the time since the start, not the machine's uptime.
const std::int64_t programStartMs = steadyMs();

class SteadyClock : public Clock {
 public:
  std::int64_t ms() override { return steadyMs() - programStartMs; }
  void sleepMs(int ms) override { platform::sleepMs(ms); }
};

std::mutex childrenMutex;
std::vector<pid_t> children;

// Starts a program with its output discarded and returns at once; finished children are
// reaped on later calls.
bool spawnDetached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::lock_guard<std::mutex> lock(childrenMutex);
  // Reap our finished players from earlier calls so none stays a zombie.
  std::erase_if(children, [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) != 0; });
  if (rc == 0) children.push_back(pid);
  return rc == 0;
}

class PlayerSound : public Sound {
 public:
  void playAsync(const std::string& name) override {
    std::string file = resolveSoundFile(name);
    if (file.empty()) return;
    for (const char* player : {"pw-play", "paplay", "aplay"}) {
      std::string exe = FindOnPath(player);
      if (exe.empty()) continue;
      if (std::string(player) == "aplay") {
        spawnDetached({exe, "-q", file});
      } else {
        spawnDetached({exe, file});
      }
      return;
    }
  }
};

class NoShell : public Shell {
 public:
  bool openUrl(const std::string&) override { return false; }
  bool moveToTrash(const std::string&) override { return false; }
};

class NoPower : public Power {
 public:
  void stayAwake(bool) override {}
};

// Turns the display off and on with xset where an X display and xset exist.
class XsetMonitor : public Monitor {
 public:
  void sleep() override { run("off"); }
  void wake() override { run("on"); }

 private:
  static void run(const char* state) {
    if (!std::getenv("DISPLAY")) return;
    std::string exe = FindOnPath("xset");
    if (exe.empty()) return;
    spawnDetached({exe, "dpms", "force", state});
  }
};

class HostCpu : public Cpu {
 public:
  bool hasSse() override {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse");
#else
    return false;
#endif
  }
  bool hasSse2() override {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
  }
};

// Without a window system there is no clipboard.
class NoClipboard : public Clipboard {
 public:
  std::optional<ClipboardImage> image() override { return std::nullopt; }
};

SteadyClock steadyClock;
PlayerSound playerSound;
NoShell noShell;
NoPower noPower;
XsetMonitor xsetMonitor;
HostCpu hostCpu;
NoClipboard noClipboard;

Services& current() {
  static Services s{&steadyClock, &playerSound, &noShell, &noPower, &xsetMonitor, &hostCpu, &noClipboard};
  return s;
}

}  // namespace

const Services& services() { return current(); }

Services installServices(const Services& s) {
  Services previous = current();
  Services& c = current();
  if (s.clock) c.clock = s.clock;
  if (s.sound) c.sound = s.sound;
  if (s.shell) c.shell = s.shell;
  if (s.power) c.power = s.power;
  if (s.monitor) c.monitor = s.monitor;
  if (s.cpu) c.cpu = s.cpu;
  if (s.clipboard) c.clipboard = s.clipboard;
  return previous;
}

std::string resolveSoundFile(const std::string& name) {
  if (!programFolder.empty()) {
    std::string inFolder = joinPath(programFolder, name);
    if (fileExists(inFolder)) return inFolder;
  }
  if (fileExists(name)) return name;
  return {};
}

}  // namespace platform
