#pragma once
// Starting another program detached from this one: the caller goes on at once and learns only
// whether the program could be started. The arguments go to the program as separate entries of
// its argument vector, never through a shell.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The results of a start, counted as the shell's start function counts them: a value above 32
// means started, the others tell why not.
inline constexpr int kStartedProgram = 33;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kAccessDenied = 5;
inline constexpr int kOutOfMemoryToStart = 8;
inline constexpr int kBadFormat = 11;
inline constexpr int kStartFailed = 31;

// The start code of an errno value (kStartFailed for those without a code of their own).
int StartCodeOfErrno(int error);

// 0 when path names a regular file that this process may execute; else the start code of why
// not.
int CheckExecutable(const std::string& path);

// The full path of a program on PATH; empty when there is none.
std::string FindOnPath(const std::string& name);

// Whether a process with this id runs (one of another user's counts).
bool ProcessRuns(pid_t pid);

// How a started program ended, as the thread that reaps it records it: the caller polls ended().
class ProgramEnd {
 public:
  bool ended() const { return ended_.load(std::memory_order_acquire); }
  // The wait status (waitpid's) once ended.
  int status() const { return status_.load(std::memory_order_relaxed); }
  void record(int status) {
    status_.store(status, std::memory_order_relaxed);
    ended_.store(true, std::memory_order_release);
  }
  // "exit status N" or "signal N (name)".
  std::string describe() const;
  // Whether what ended was the terminal emulator of a console window (its status, not the
  // program's, is the one recorded); the launcher sets it before the start.
  bool consoleWindow() const { return console_.load(std::memory_order_relaxed); }
  void setConsoleWindow(bool on) { console_.store(on, std::memory_order_relaxed); }
  // The process id of what was started (0 before the start).
  int pid() const { return pid_.load(std::memory_order_relaxed); }
  void setPid(int pid) { pid_.store(pid, std::memory_order_relaxed); }

 private:
  std::atomic<int> pid_{0};
  std::atomic<bool> console_{false};
  std::atomic<int> status_{0};
  std::atomic<bool> ended_{false};
};

// Starts argv[0] (a path) with the rest of argv as its arguments and returns at once. Standard
// input reads /dev/null; standard output and standard error are appended to outputPath (created
// when missing, and made readable and writable by every user where this user owns it, as the
// log of a shared folder), or discarded when outputPath is empty. An output file that cannot be opened
// does not keep the program from starting: its output then goes to this program's standard
// error. The child is reaped when it ends, so it never lingers: where no thread can be started to
// reap it, the program is not started (kOutOfMemoryToStart). Returns kStartedProgram, or the
// start code of the failure. A descriptor given as heldFd (>= 0) stays open in the program under
// the same number, so that a lock on it (platform/core/filelock.h) is held until the program ends;
// the program then finds this process's id in its environment variable kStarterVariable, which
// a program started without a descriptor does not have.
// `end`, when given, records the program's end when the reaper has it.
int StartDetached(const std::vector<std::string>& argv, const std::string& outputPath, int heldFd = -1,
                  std::shared_ptr<ProgramEnd> end = nullptr);

}  // namespace platform
