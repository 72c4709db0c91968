#pragma once
// Mount namespaces for tests: a process of a test that mounts (a small disk, its own /tmp) first
// takes a mount namespace of its own, so that what it mounts is seen by it and its children
// alone and is gone with them.

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/test_hooks.h"

namespace viqtest {

// Gives the calling process a mount namespace of its own; for a user other than root inside a
// user namespace of its own too, where it keeps its own user and group ids (and may then mount).
// Where the user namespace is given but its ids cannot be mapped, the process is left in it
// without them and cannot go back: a process that must go on as the user finds out first with
// mountNamespaceCanBeHad.
inline bool enterOwnMountNamespace() {
  if (geteuid() == 0) return unshare(CLONE_NEWNS) == 0;
  const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  const auto put = [](const char* file, const std::string& text) {
    std::FILE* f = std::fopen(file, "w");
    const bool ok = f && std::fputs(text.c_str(), f) >= 0;
    return f && std::fclose(f) == 0 && ok;
  };
  return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", uid + " " + uid + " 1") &&
         put("/proc/self/gid_map", gid + " " + gid + " 1");
}

// enterOwnMountNamespace, keeping the user's ids, with the mounts made from then on private to the
// namespace; false where any of it is not permitted.
inline bool enterOwnMountNamespaceToMountIn() {
  const uid_t user = geteuid();
  return enterOwnMountNamespace() && geteuid() == user &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Whether this process could have a mount namespace of its own in which it keeps the user's ids
// and may mount (enterOwnMountNamespace, then a mount): found out in a child process, which enters
// them and ends, so that this process stays as it was whatever the answer. False where user
// namespaces are refused, where their ids cannot be mapped, and where they are given without the
// right to mount.
inline bool mountNamespaceCanBeHad() {
  const pid_t child = fork();
  if (child == 0) _exit(enterOwnMountNamespaceToMountIn() ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives up the capabilities that a user namespace of its own gives a process (a user other than
// root, after enterOwnMountNamespace), so that its folders refuse it as they refuse the user.
// True where there were none to give up.
inline bool giveUpNamespaceCapabilities() {
  if (geteuid() == 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2] = {};
  return syscall(SYS_capset, &header, none) == 0;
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
    if (!enterOwnMountNamespaceToMountIn() || !mounts()) _exit(2);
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
