#pragma once
// Starting another program detached from this one: the caller goes on at once and learns only
// whether the program could be started. The arguments go to the program as separate entries of
// its argument vector, never through a shell.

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

// Starts argv[0] (a path) with the rest of argv as its arguments and returns at once. Standard
// input reads /dev/null; standard output and standard error are appended to outputPath (created
// when missing), or discarded when outputPath is empty. An output file that cannot be opened
// does not keep the program from starting: its output then goes to this program's standard
// error. The child is reaped when it ends, so it never lingers. Returns kStartedProgram, or the
// start code of the failure. A descriptor given as heldFd (>= 0) stays open in the program under
// the same number, so that a lock on it (platform/core/filelock.h) is held until the program ends.
int StartDetached(const std::vector<std::string>& argv, const std::string& outputPath, int heldFd = -1);

}  // namespace platform
