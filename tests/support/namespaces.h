#pragma once
// Mount namespaces for tests: a process of a test that mounts (a small disk, its own /tmp) first
// takes a mount namespace of its own, so that what it mounts is seen by it and its children
// alone and is gone with them.

#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace viqtest {

// Gives the calling process a mount namespace of its own; for a user other than root inside a
// user namespace of its own too, where it keeps its own user and group ids (and may then mount).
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

// Gives up the capabilities that a user namespace of its own gives a process (a user other than
// root, after enterOwnMountNamespace), so that its folders refuse it as they refuse the user.
// True where there were none to give up.
inline bool giveUpNamespaceCapabilities() {
  if (geteuid() == 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2] = {};
  return syscall(SYS_capset, &header, none) == 0;
}

}  // namespace viqtest
