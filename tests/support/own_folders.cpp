#include "tests/support/own_folders.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/core/workfolders.h"
#include "tests/support/namespaces.h"

namespace viqtest {

namespace {

bool programsSeeOwnFolders_ = false;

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

// Whether the folder `path` goes through a symbolic link. Asked before /tmp is covered: a path
// that is gone resolves to nothing, which is no answer.
bool throughLink(const std::string& path) {
  std::error_code resolved, named;
  const std::string real = std::filesystem::canonical(path, resolved).string();
  std::string name = std::filesystem::absolute(path, named).lexically_normal().string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return !resolved && !named && real != name;
}

// Whether `path` (absolute, normal) lies inside /tmp or /var/tmp, which the stand-ins cover.
bool underCovered(const std::string& path) {
  for (const std::string covered : {"/tmp/", "/var/tmp/"})
    if (path.compare(0, covered.size(), covered) == 0 && path.size() > covered.size()) return true;
  return false;
}

// The folders that the tests and the programs they start reach by name: the source and build
// trees (the programs, the nets, the pictures, the folders ctest starts the tests in), the working
// folder, $HOME and $XDG_RUNTIME_DIR. Each by the name it is given and by its real path.
std::vector<std::string> reachedFolders() {
  std::vector<std::string> given{VIQ_TEST_SOURCE_DIR, VIQ_TEST_BUILD_DIR};
  std::error_code ec;
  const std::string here = std::filesystem::current_path(ec).string();
  if (!ec) given.push_back(here);
  for (const char* variable : {"HOME", "XDG_RUNTIME_DIR"})
    if (const char* value = std::getenv(variable); value && *value == '/') given.push_back(value);
  std::vector<std::string> folders;
  for (const std::string& path : given) {
    folders.push_back(std::filesystem::path(path).lexically_normal().string());
    const std::string real = std::filesystem::canonical(path, ec).string();
    if (!ec) folders.push_back(real);
  }
  for (std::string& folder : folders)
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folders;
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
  // Asked while the given folder's path still leads to it.
  const bool givenThroughLink = hadTmpdir && throughLink(base);
  mounted_ = mountOver();
  programsSeeOwnFolders_ = mounted_;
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
    const bool link = mounted_ && givenThroughLink;
    if (::mkdir((link ? own + ".real" : own).c_str(), 0700) != 0 ||
        (link && ::symlink("tmpdir.real", own.c_str()) != 0))
      fail("cannot make " + own);
    ::setenv("TMPDIR", own.c_str(), 1);
  }
  platform::workfolders::useSystemTemporaryFolders({tmp_, varTmp_});
}

// Enters a mount namespace of the process's own, with the stand-ins over /tmp and /var/tmp, and
// the folders of the real /tmp and /var/tmp that the tests reach by name (reachedFolders) bound
// back at their own paths in them. For a user other than root, a user namespace of its own too,
// where it keeps its user and group ids, and then gives up the capabilities it holds there, so
// that its folders refuse it as they refuse the user. False, with nothing mounted, where that is
// not permitted: whether it is, a child process finds out first (mountNamespaceCanBeHad), as a
// user namespace whose ids cannot be mapped would leave this process without them for good.
bool OwnTemporaryFolders::mountOver() {
  if (!singleThreaded() || !mountNamespaceCanBeHad() || !startRemover()) return false;
  const uid_t user = ::geteuid();
  if (!enterOwnMountNamespace()) {
    // A user namespace entered without the user's ids would leave the process as nobody.
    if (::geteuid() != user) fail("cannot keep the user's ids in a user namespace of its own");
    return false;
  }
  // Each folder to bind back is opened in the new namespace (a mount of another namespace cannot be
  // bound), while its path still leads to it; one inside another comes with that one.
  std::vector<std::string> reached;
  for (const std::string& folder : reachedFolders())
    if (underCovered(folder)) reached.push_back(folder);
  std::sort(reached.begin(), reached.end());
  std::vector<std::pair<std::string, int>> back;
  for (const std::string& folder : reached) {
    if (!back.empty() && (folder == back.back().first || folder.rfind(back.back().first + "/", 0) == 0)) continue;
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) back.emplace_back(folder, fd);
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
  for (const auto& [folder, fd] : back) {
    if (!mounted) break;
    // Its path is made in the stand-in, and the real folder, with what is mounted inside it,
    // bound there.
    for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
      ::mkdir(folder.substr(0, at).c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    if (::mount(through(fd).c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      fail("cannot reach " + folder + " again under the stand-ins for /tmp and /var/tmp");
  }
  for (const auto& [folder, fd] : back) ::close(fd);
  if (!giveUpNamespaceCapabilities()) fail("cannot give up the capabilities of its user namespace");
  return mounted;
}

// Once /tmp is covered, the folders bound back into the stand-ins are mount points in this
// process's namespace, which it cannot remove while it lives; nor can it unmount them once it has
// given up its capabilities. A process of its own, outside its namespaces, removes the folder once
// this process, and every child that it forked without starting another program, has ended
// (however it ends): the pipe whose writing end they hold then comes to its end. It keeps none of
// the test's output open, so that nothing waits for it. False where it cannot be started.
bool OwnTemporaryFolders::startRemover() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t between = ::fork();
  if (between == 0) {
    // The remover is no child of the test process, whose tests may wait for any child of theirs;
    // a session of its own keeps it out of what ends the test's group.
    const pid_t remover = ::fork();
    if (remover != 0) ::_exit(remover > 0 ? 0 : 1);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::dup2(ends[0], 3) < 0 ||
        ::chdir("/") != 0)
      ::_exit(1);
    ::close_range(4, ~0U, 0);
    char c;
    ssize_t got;
    do got = ::read(3, &c, 1);
    while (got > 0 || (got < 0 && errno == EINTR));
    // A program that a test started may outlive it and still make and remove its own files in
    // the stand-ins for a while (a headless run's clean-up, a Viqworker job): a removal that
    // meets a name made meanwhile is tried again, for at most a minute.
    std::error_code ec;
    for (int tries = 0; tries < 600; tries++) {
      std::filesystem::remove_all(root_, ec);
      if (!ec || !std::filesystem::exists(root_, ec)) break;
      ::usleep(100000);
    }
    ::_exit(0);
  }
  ::close(ends[0]);
  int status = 0;
  if (between < 0 || ::waitpid(between, &status, 0) != between || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::close(ends[1]);
    return false;
  }
  remover_ = ends[1];
  return true;
}

bool programsSeeOwnFolders() { return programsSeeOwnFolders_; }

OwnTemporaryFolders::~OwnTemporaryFolders() {
  if (::getpid() != owner_) return;
  programsSeeOwnFolders_ = false;
  platform::workfolders::useSystemTemporaryFolders({});
  // Where the stand-ins are mounted, the remover takes the folder once the process has ended.
  std::error_code ec;
  if (!mounted_) std::filesystem::remove_all(root_, ec);
}

}  // namespace viqtest
