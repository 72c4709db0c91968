#include "tests/support/own_folders.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/core/workfolders.h"
#include "tests/support/full_disk.h"
#include "tests/support/namespaces.h"

namespace viqtest {

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "The test's own temporary folders: %s\n", what.c_str());
  std::abort();
}

// Whether the process runs one thread: a mount namespace entered now is then the whole process's.
bool singleThreaded() {
  std::error_code ec;
  int threads = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
    threads++;
  return !ec && threads == 1;
}

// Whether the folder `path` goes through a symbolic link.
bool throughLink(const std::string& path) {
  std::error_code ec;
  const std::string real = std::filesystem::canonical(path, ec).string();
  std::string named = std::filesystem::absolute(path, ec).lexically_normal().string();
  while (named.size() > 1 && named.back() == '/') named.pop_back();
  return !ec && real != named;
}

}  // namespace

OwnTemporaryFolders::OwnTemporaryFolders() : owner_(::getpid()) {
  const char* given = std::getenv("TMPDIR");
  const bool hadTmpdir = given && *given;
  const std::string base = hadTmpdir ? given : "/tmp";
  std::string pattern = base + "/viq-tests-XXXXXX";
  if (!::mkdtemp(pattern.data())) fail("no folder can be made under " + base);
  root_ = std::filesystem::absolute(pattern).string();
  // Other users (the tests that act as one) pass through it to the stand-ins, which are open to
  // everyone as /tmp and /var/tmp are.
  ::chmod(root_.c_str(), 0711);
  for (const char* place : {"/tmp", "/var-tmp"}) {
    const std::string folder = root_ + place;
    if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), 01777) != 0) fail("cannot make " + folder);
  }
  mounted_ = mountOver();
  tmp_ = mounted_ ? "/tmp" : root_ + "/tmp";
  varTmp_ = mounted_ ? "/var/tmp" : root_ + "/var-tmp";
  if (!hadTmpdir) {
    if (mounted_)
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", tmp_.c_str(), 1);
  } else {
    const std::string own = tmp_ + "/tmpdir";
    // Under the mounted stand-in the given folder's path is gone: a link stands for its link.
    const bool link = mounted_ && throughLink(base);
    if (::mkdir((link ? own + ".real" : own).c_str(), 0700) != 0 ||
        (link && ::symlink("tmpdir.real", own.c_str()) != 0))
      fail("cannot make " + own);
    ::setenv("TMPDIR", own.c_str(), 1);
  }
  platform::workfolders::useSystemTemporaryFolders({tmp_, varTmp_});
}

// Enters a mount namespace of the process's own, with the stand-ins over /tmp and /var/tmp.
// For a user other than root, a user namespace of its own too, where it keeps its user and group
// ids, and then gives up the capabilities it holds there, so that its folders refuse it as they
// refuse the user. False, with nothing mounted, where that is not permitted.
bool OwnTemporaryFolders::mountOver() {
  if (!singleThreaded()) return false;
  // The folder is out of sight once the stand-in covers /tmp (where it usually is): it is removed
  // at the end through a descriptor of its parent.
  const std::size_t slash = root_.rfind('/');
  parent_ = ::open(slash == 0 ? "/" : root_.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_ < 0) return false;
  const uid_t user = ::geteuid();
  if (!enterOwnMountNamespace()) {
    // A user namespace entered without the user's ids would leave the process as nobody.
    if (::geteuid() != user) fail("cannot keep the user's ids in a user namespace of its own");
    return false;
  }
  // Each stand-in is mounted through a descriptor taken before: the first mount may cover the
  // folder of the other.
  const int tmp = ::open((root_ + "/tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int varTmp = ::open((root_ + "/var-tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto through = [](int fd) { return "/proc/self/fd/" + std::to_string(fd); };
  bool mounted = tmp >= 0 && varTmp >= 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 ::mount(through(tmp).c_str(), "/tmp", nullptr, MS_BIND, nullptr) == 0;
  if (mounted && ::mount(through(varTmp).c_str(), "/var/tmp", nullptr, MS_BIND, nullptr) != 0) {
    ::umount2("/tmp", MNT_DETACH);
    mounted = false;
  }
  if (tmp >= 0) ::close(tmp);
  if (varTmp >= 0) ::close(varTmp);
  if (!giveUpNamespaceCapabilities()) fail("cannot give up the capabilities of its user namespace");
  return mounted;
}

OwnTemporaryFolders::~OwnTemporaryFolders() {
  if (::getpid() != owner_) return;
  platform::workfolders::useSystemTemporaryFolders({});
  std::error_code ec;
  const std::string name = root_.substr(root_.rfind('/') + 1);
  std::filesystem::remove_all(mounted_ ? "/proc/self/fd/" + std::to_string(parent_) + "/" + name : root_, ec);
  if (parent_ >= 0) ::close(parent_);
}

}  // namespace viqtest
