// The test processes' own temporary folders, made again in a child process started in a folder
// under /tmp: once the stand-ins cover /tmp and /var/tmp, what the tests reach by name there is
// still in reach, as the same folder, while the rest of the machine's /tmp stays out of sight; a
// $TMPDIR there is run as a symbolic link only where it goes through one; and the folders are
// gone once the process has ended. Where a namespace is given but its ids cannot be mapped, or it
// may not mount, they are made as where none can be had.

#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/namespaces.h"
#include "tests/support/own_folders.h"
#include "tests/support/test_hooks.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under `under`, removed with its content at the end.
struct Folder {
  explicit Folder(const std::string& under) {
    std::string pattern = under + "/own-XXXXXX";
    path = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  std::string path;
};

// Whether `a` and `b` name the same folder.
bool same(const struct stat& a, const std::string& b) {
  struct stat s {};
  return ::stat(b.c_str(), &s) == 0 && s.st_dev == a.st_dev && s.st_ino == a.st_ino;
}

TEST(OwnTemporaryFolders, KeepWhatTheTestsReachUnderTmpAndTellATmpdirLinkFromAFolder) {
  // The child enters namespaces of its own as the test process did.
  if (!viqtest::programsSeeOwnFolders())
    GTEST_SKIP() << "no mount namespace of its own can be had here, so none can be made again";
  Folder tmp("/tmp"), varTmp("/var/tmp"), kept("/tmp");
  ASSERT_FALSE(tmp.path.empty() || varTmp.path.empty() || kept.path.empty());
  for (const std::string& folder :
       {tmp.path + "/work", tmp.path + "/run", tmp.path + "/plain", tmp.path + "/real", varTmp.path + "/home"})
    ASSERT_TRUE(fs::create_directory(folder)) << folder;
  fs::create_symlink(tmp.path + "/real", tmp.path + "/link");
  fs::create_directory_symlink(varTmp.path + "/home", tmp.path + "/home");

  struct Case {
    const char* name;
    std::string tmpdir;
    bool link;
  } cases[] = {
      {"a folder", tmp.path + "/plain", false},
      {"a link", tmp.path + "/link", true},
  };
  for (const Case& c : cases) {
    // The working folder, $HOME (by a link under /tmp to a folder under /var/tmp, and by that
    // folder) and $XDG_RUNTIME_DIR, each as found before the stand-ins cover them.
    const std::vector<std::string> reached{tmp.path + "/work", tmp.path + "/home", varTmp.path + "/home",
                                           tmp.path + "/run"};
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      std::string report;
      std::vector<struct stat> before(reached.size());
      for (std::size_t i = 0; i < reached.size(); i++) ::stat(reached[i].c_str(), &before[i]);
      if (::chdir(reached[0].c_str()) != 0) report += "no working folder; ";
      ::setenv("HOME", reached[1].c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", reached[3].c_str(), 1);
      ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
      {
        viqtest::OwnTemporaryFolders folders;
        if (!folders.mounted()) report += "not mounted; ";
        for (std::size_t i = 0; i < reached.size(); i++)
          if (!same(before[i], reached[i])) report += reached[i] + " is out of reach; ";
        if (fs::exists(kept.path)) report += "the rest of /tmp is in sight; ";
        const std::string own = std::getenv("TMPDIR");
        std::error_code ec;
        if ((fs::canonical(own, ec).string() != own) != c.link)
          report += "$TMPDIR " + own + (c.link ? " goes through no link; " : " goes through a link; ");
      }
      ::_exit(::write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    const std::string report = viqtest::readToEnd(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << report;
    EXPECT_EQ(report, "") << c.name;
    // Its folder goes once it has ended, though folders were bound into it.
    const auto gone = [&] { return fs::is_empty(c.tmpdir); };
    for (int i = 0; i < 6000 && !gone(); i++) ::usleep(10000);
    EXPECT_TRUE(gone()) << c.name << ": its folder stays";
  }
}

// Where user namespaces are given but their ids cannot be mapped (Ubuntu 24.04 gives them so to
// programs without an AppArmor profile of their own), a test program runs as where no namespace
// can be had: it does not end in the middle, left without the user's ids, and the tests that need
// a namespace skip, saying why. A run of this program by a user other than root with a library
// preloaded that refuses the opening of every file whose name ends in uid_map, as the system
// refuses the map. Under root the user is one whose id is not the one that a process without a
// mapped id is seen as (the overflow id, nobody's), so that the loss of the user's ids shows.
TEST(OwnTemporaryFolders, WhereIdMapsAreRefusedATestProgramRunsAsWithoutNamespaces) {
  viqtest::SharedTmpdir shared;  // reached by every user
  uid_t overflow = 65534;
  std::ifstream("/proc/sys/kernel/overflowuid") >> overflow;
  const uid_t user = overflow - 1;
  const std::string test = "OwnTemporaryFolders.KeepWhatTheTestsReachUnderTmpAndTellATmpdirLinkFromAFolder";
  std::vector<std::string> variables;
  const char* asan = std::getenv("ASAN_OPTIONS");
  for (char** v = environ; *v; ++v)
    if (!std::string(*v).starts_with("LD_PRELOAD=") && !std::string(*v).starts_with("ASAN_OPTIONS="))
      variables.push_back(*v);
  variables.push_back(std::string("LD_PRELOAD=") + VIQ_REFUSE_ID_MAP_LIBRARY);
  // A sanitized build's runtime asks to be loaded first; the refusing library comes before it.
  variables.push_back("ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) +
                      "verify_asan_link_order=0");
  std::vector<char*> environment;
  for (std::string& v : variables) environment.push_back(v.data());
  environment.push_back(nullptr);
  std::string filter = "--gtest_filter=" + test;
  char name[] = "core_tests";
  char* arguments[] = {name, filter.data(), nullptr};
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::dup2(out[1], 1) < 0 || ::dup2(out[1], 2) < 0) ::_exit(120);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(121);
    ::execve("/proc/self/exe", arguments, environment.data());
    ::_exit(122);
  }
  ::close(out[1]);
  const std::string said = viqtest::readToEnd(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // What the run said, as this test shows it: GoogleTest's mark of a skipped test, which ctest
  // takes as this test's own skip, is written otherwise.
  const std::string skipMark = std::string("[  SKIP") + "PED ]";
  std::string shown = said;
  for (std::size_t at; (at = shown.find(skipMark)) != std::string::npos;) shown.replace(at, skipMark.size(), "[ skipped ]");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_NE(said.find(skipMark + " " + test), std::string::npos) << shown;
  EXPECT_NE(said.find("no mount namespace of its own can be had here"), std::string::npos) << shown;
  EXPECT_TRUE(fs::is_empty(shared.path())) << "its folders stay";
}

// Refuses this process, and the processes it starts, every call that mounts (EPERM), as a system
// does that gives namespaces without the right to mount in them. False where the system takes no
// such filter.
bool refuseMounts() {
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#else
  constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#endif
  std::vector<sock_filter> code{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const long call : {long(SYS_mount), long(SYS_fsopen), long(SYS_fsmount), long(SYS_move_mount),
                          long(SYS_open_tree), long(SYS_mount_setattr)}) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

// Where a namespace is given but may not mount in it, no mount namespace in which a test may mount
// can be had: the test's own temporary folders are made as where none can be had, and the process
// keeps the user's ids. Made again in a child process whose mounts are refused (refuseMounts), in
// which a namespace of its own still comes.
TEST(OwnTemporaryFolders, WhereANamespaceMayNotMountNoneIsHad) {
  if (!viqtest::mountNamespaceCanBeHad())
    GTEST_SKIP() << "no mount namespace of its own can be had here, so none can be given without its mounts";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (!refuseMounts()) ::_exit(2);
    std::string report;
    const uid_t user = ::geteuid();
    // A namespace of its own still comes, with the user's ids.
    const pid_t inner = ::fork();
    if (inner == 0) ::_exit(viqtest::enterOwnMountNamespace() && ::geteuid() == user ? 0 : 1);
    int status = 0;
    if (inner < 0 || ::waitpid(inner, &status, 0) != inner || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      report += "no namespace comes; ";
    if (viqtest::mountNamespaceCanBeHad()) report += "a mount namespace is found to mount; ";
    {
      viqtest::OwnTemporaryFolders folders;
      if (folders.mounted() || viqtest::programsSeeOwnFolders()) report += "the stand-ins are taken as mounted; ";
      if (folders.tmp() == "/tmp" || folders.varTmp() == "/var/tmp") report += "the stand-ins are /tmp and /var/tmp; ";
    }
    if (::geteuid() != user) report += "the user's ids are lost; ";
    ::_exit(::write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  const std::string report = viqtest::readToEnd(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "the system takes no filter of its calls here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  EXPECT_EQ(report, "");
}

}  // namespace
