#pragma once
// A disk that fills up, for tests of writers: while a FileSizeLimit lives, no file of this
// process can grow beyond the given number of bytes (writes past it fail with EFBIG, as they
// fail with ENOSPC on a full disk). Works for every writer, also for libraries that open files
// by name, and needs no privilege.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace viqtest
