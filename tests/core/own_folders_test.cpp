// The test processes' own temporary folders, made again in a child process started in a folder
// under /tmp: once the stand-ins cover /tmp and /var/tmp, what the tests reach by name there is
// still in reach, as the same folder, while the rest of the machine's /tmp stays out of sight; a
// $TMPDIR there is run as a symbolic link only where it goes through one; and the folders are
// gone once the process has ended.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
