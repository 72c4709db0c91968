#include "platform/core/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

#include "platform/core/filelock.h"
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

std::string ProgramEnd::describe() const {
  const int s = status();
  if (WIFSIGNALED(s)) return "signal " + std::to_string(WTERMSIG(s)) + " (" + ::strsignal(WTERMSIG(s)) + ")";
  return "exit status " + std::to_string(WEXITSTATUS(s));
}

bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

int StartDetached(const std::vector<std::string>& argv, const std::string& outputPath, int heldFd,
                  std::shared_ptr<ProgramEnd> end) {
  if (argv.empty()) return kFileNotFound;
  // The thread that reaps the child is started first, and learns the child's id (0 when none was
  // started): where no thread can be started (the user's limit of processes is reached, or the
  // memory for its stack is not there), the program is not started, as for want of memory, rather
  // than left unreaped.
  std::promise<pid_t> started;
  try {
    std::thread([child = started.get_future(), end]() mutable {
      const pid_t pid = child.get();
      if (pid <= 0) return;
      int status = 0;
      pid_t got;
      while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      // A child that cannot be waited for (someone else reaped it) counts as ended without a status.
      if (end) end->record(got == pid ? status : 0);
    }).detach();
  } catch (const std::system_error&) {
    return kOutOfMemoryToStart;
  }
  struct Tell {
    std::promise<pid_t>& reaper;
    pid_t pid = 0;
    ~Tell() { reaper.set_value(pid); }
  } tell{started};
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The output file is opened here, not in the child, so that one that cannot be opened (a
  // folder in its place, a folder that cannot be written) is known before the start; the
  // program then writes to this program's standard error, or nowhere when that is closed.
  const int logFd = outputPath.empty() ? -1 : ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  // The log of a shared folder collects the output of every user's programs.
  if (logFd >= 0) ShareWithEveryUser(logFd, 0666);
  const bool toStandardError = !outputPath.empty() && logFd < 0 && ::fcntl(2, F_GETFD) >= 0;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    if (logFd >= 0) ::close(logFd);
    return kOutOfMemoryToStart;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (logFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, logFd, 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
  } else if (toStandardError) {
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // A descriptor duplicated onto itself loses its close-on-exec flag in the child alone.
  if (heldFd > 2) posix_spawn_file_actions_adddup2(&actions, heldFd, heldFd);
  // The child starts a process group of its own, so that a Ctrl+C meant for this program's
  // terminal does not end it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  // This program's environment, with kStarterVariable naming this process for a program handed
  // a lock (filelock.h: EndInheritedLock), and without it for any other: one inherited from this
  // program's own starter would name a program that handed it nothing.
  const std::string starterEntry = std::string(kStarterVariable) + "=";
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, starterEntry.c_str(), starterEntry.size()) != 0) environment.push_back(*entry);
  std::string starter;
  if (heldFd >= 0) {
    starter = starterEntry + std::to_string(::getpid());
    environment.push_back(starter.data());
  }
  environment.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environment.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (logFd >= 0) ::close(logFd);
  if (rc != 0) return StartCodeOfErrno(rc);
  if (end) end->setPid(pid);
  // Reaped when it ends; the caller never waits for it, but may watch `end` for it.
  tell.pid = pid;
  return kStartedProgram;
}

}  // namespace platform
