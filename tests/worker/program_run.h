#pragma once
// Runs the Viqworker program as Viqworks starts it: standard input /dev/null (so that no key wait
// blocks), the program folder named by VIQ_HOME.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/full_disk.h"

struct ProgramRun {
  int code = -1;
  std::string out;
};

// Runs the program with the arguments in the folder; a run that has not ended after a minute
// is killed (and fails its test through the exit code). A nonzero fileSizeLimit starts it under
// that limit on the size of the files it writes (RLIMIT_FSIZE, as `prlimit --fsize=` sets it),
// with SIGXFSZ at its default action, as a shell starts programs.
inline ProgramRun RunProgram(const std::string& folder, const std::vector<std::string>& args,
                             std::uint64_t fileSizeLimit = 0) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    setenv("VIQ_HOME", folder.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(VIQ_WORKER_PROGRAM)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (fileSizeLimit) viqtest::limitFileSizeOfChild(fileSizeLimit);
    alarm(60);
    execv(VIQ_WORKER_PROGRAM, argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  ProgramRun r;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

inline const std::string kBanner = "\nBegin 64 bit Command Line Processing\nVersion 5.6";
