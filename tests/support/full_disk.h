#pragma once
// A disk that fills up, for tests of writers: while a FileSizeLimit lives, no file of this
// process can grow beyond the given number of bytes (writes past it fail with EFBIG, as they
// fail with ENOSPC on a full disk). Works for every writer, also for libraries that open files
// by name, and needs no privilege.

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/namespaces.h"
#include "tests/support/test_hooks.h"

namespace viqtest {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousSignal_)(int) = SIG_DFL;
};

// For a child process about to start a program: the limit on the size of the files it writes
// (as `prlimit --fsize=` sets it), with SIGXFSZ at its default action, as a shell starts programs.
// Only calls that are safe between fork and exec.
inline void limitFileSizeOfChild(std::uint64_t bytes) {
  std::signal(SIGXFSZ, SIG_DFL);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &limit);
}

// The names of the entries of a folder, sorted, without the lock files that every running
// program keeps in its program folder.
inline std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (name != ".viqworks-folder.lock" && name != ".viqworks-instances.lock") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a child process with a mount namespace of its own (and, for a user other than
// root, a user namespace of its own where the system allows one), once `mounts` has made its mounts
// there (seen by the child alone, and gone with it). `mountMore`, when given, runs next, while the
// child may still mount: it mounts what else the test needs, and what it reports ("" when all
// held) stands for `body`'s report when not empty. The child then keeps no capability a user would
// not have, and runs `body`. Returns what `body` reported ("" when all held), or nothing when
// mounting is not permitted here (or `mounts` fails).
inline std::optional<std::string> withMounts(const std::function<bool()>& mounts,
                                             const std::function<std::string()>& body,
                                             const std::function<std::string()>& mountMore = {}) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    if (!enterOwnMountNamespace() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mounts())
      _exit(2);
    std::string report = mountMore ? mountMore() : std::string();
    if (report.empty()) {
      if (!giveUpNamespaceCapabilities()) _exit(1);
      report = body();
    }
    _exit(write(pipeFds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  close(pipeFds[1]);
  const std::string report = viqtest::readToEnd(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + report;
  return report;
}

// withMounts with a tmpfs of `bytes` bytes mounted at `at`: a small disk.
inline std::optional<std::string> withSmallDisk(const std::string& at, std::size_t bytes,
                                                const std::function<std::string()>& body,
                                                const std::function<std::string()>& mountMore = {}) {
  const std::string options = "size=" + std::to_string(bytes);
  return withMounts([&] { return mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0; }, body, mountMore);
}

}  // namespace viqtest
