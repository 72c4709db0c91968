#include "platform/core/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/core/folder.h"

extern char** environ;

namespace platform {

int StartCodeOfErrno(int error) {
  switch (error) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM: return kAccessDenied;
    case ENOMEM:
    case EAGAIN: return kOutOfMemoryToStart;
    case ENOEXEC: return kBadFormat;
    default: return kStartFailed;
  }
}

int CheckExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return StartCodeOfErrno(errno);
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  if (::access(path.c_str(), X_OK) != 0) return StartCodeOfErrno(errno);
  return 0;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string all(path);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    if (end > start) {
      std::string candidate = joinPath(all.substr(start, end - start), name);
      if (CheckExecutable(candidate) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

int StartDetached(const std::vector<std::string>& argv, const std::string& outputPath) {
  if (argv.empty()) return kFileNotFound;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return kOutOfMemoryToStart;
  const char* out = outputPath.empty() ? "/dev/null" : outputPath.c_str();
  const int outFlags = outputPath.empty() ? O_WRONLY : O_WRONLY | O_CREAT | O_APPEND;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, outFlags, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The child starts a process group of its own, so that a Ctrl+C meant for this program's
  // terminal does not end it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return StartCodeOfErrno(rc);
  // Reaped when it ends; the caller never waits for it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return kStartedProgram;
}

}  // namespace platform
