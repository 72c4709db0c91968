#include <fnmatch.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/core/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/test_hooks.h"

namespace {

// What a folder holds besides the named file: a writer must leave no temporary file behind.
int otherFiles(const std::string& folder, const std::string& name) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename() != name) n++;
  return n;
}

TEST(WriteFileAtomically, ReplacesTheFileOnlyWhenTheWriterSucceeds) {
  viqtest::TempProgramFolder folder;
  const std::string path = folder.file("out.bin");
  auto writeText = [](const char* text) {
    return [text](std::FILE* f) { return platform::writeAll(f, text, std::char_traits<char>::length(text)); };
  };
  ASSERT_TRUE(platform::writeFileAtomically(path, writeText("old")));
  EXPECT_EQ(viqtest::readBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));

  // A writer that reports failure, and one that throws: the old file stays, no temporary is left.
  EXPECT_FALSE(platform::writeFileAtomically(path, [](std::FILE* f) {
    platform::writeAll(f, "partial", 7);
    return false;
  }));
  EXPECT_THROW(platform::writeFileAtomically(path,
                                             [](std::FILE* f) -> bool {
                                               platform::writeAll(f, "partial", 7);
                                               throw std::runtime_error("stop");
                                             }),
               std::runtime_error);
  EXPECT_EQ(viqtest::readBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));
  EXPECT_EQ(otherFiles(folder.path(), "out.bin"), 0);

  ASSERT_TRUE(platform::writeFileAtomically(path, writeText("new!")));
  EXPECT_EQ(viqtest::readBytes(path).size(), 4u);
  EXPECT_EQ(otherFiles(folder.path(), "out.bin"), 0);
  EXPECT_FALSE(platform::writeFileAtomically(folder.file("no/such/folder.bin"), writeText("x")));
}

// A disk that fills up before the new file is complete, for a writer that checks its writes, one
// that does not look at them, one whose stream holds nothing back (every failed write is seen by
// the stream's error flag alone: the flush and close that follow succeed), and a library that
// writes by name and checks its own close.
TEST(WriteFileAtomically, AFullDiskKeepsTheOldFileAndTellsWhy) {
  const std::vector<unsigned char> data(10000, 'n');
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> save;
  } cases[] = {
      {"checked stream",
       [&](const std::string& path) {
         return platform::writeFileAtomically(path, [&](std::FILE* f) { return platform::writeAll(f, data.data(), data.size()); });
       }},
      {"unchecked stream",
       [&](const std::string& path) {
         return platform::writeFileAtomically(path, [&](std::FILE* f) {
           std::fwrite(data.data(), 1, data.size(), f);
           return true;
         });
       }},
      {"unchecked unbuffered stream",
       [&](const std::string& path) {
         return platform::writeFileAtomically(path, [&](std::FILE* f) {
           std::setvbuf(f, nullptr, _IONBF, 0);
           std::fwrite(data.data(), 1, data.size(), f);
           return true;
         });
       }},
      {"by name",
       [&](const std::string& path) {
         return platform::writeFileAtomicallyByName(path, [&](const std::string& temp) {
           std::FILE* f = std::fopen(temp.c_str(), "wb");
           if (!f) return false;
           bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
           return std::fclose(f) == 0 && ok;
         });
       }},
  };
  for (const Case& c : cases) {
    viqtest::TempProgramFolder folder;
    const std::string path = folder.file("out.bin");
    viqtest::writeBytes(path, {'o', 'l', 'd'});
    bool saved;
    int error;
    {
      viqtest::FileSizeLimit disk(data.size() - 1);
      saved = c.save(path);
      error = errno;
    }
    EXPECT_FALSE(saved) << c.what;
    EXPECT_EQ(error, EFBIG) << c.what;
    EXPECT_EQ(viqtest::readBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'})) << c.what;
    EXPECT_EQ(viqtest::folderEntries(folder.path()), std::vector<std::string>{"out.bin"}) << c.what;
    ASSERT_TRUE(c.save(path)) << c.what;
    EXPECT_EQ(viqtest::readBytes(path), data) << c.what;
  }
}

// A library that reports success but left no file behind has not saved anything.
TEST(WriteFileAtomically, ByNameWithoutAFileFails) {
  viqtest::TempProgramFolder folder;
  viqtest::writeBytes(folder.file("out.bin"), {1});
  EXPECT_FALSE(platform::writeFileAtomicallyByName(folder.file("out.bin"), [](const std::string&) { return true; }));
  EXPECT_EQ(viqtest::readBytes(folder.file("out.bin")), std::vector<unsigned char>{1});
}

// The temporary file of a save in progress is hidden, recognisable, and matched by none of the
// program's wildcard searches of its own files.
TEST(WriteFileAtomically, TheTemporaryFileIsNoRealFile) {
  viqtest::TempProgramFolder folder;
  for (const char* name : {"temp0.mat", "TEMP1.FDIB", "backup2.fdib", "x.cont", "a.frgb", "VIQ3.FDIB"}) {
    std::vector<std::string> during;
    ASSERT_TRUE(platform::writeFileAtomically(folder.file(name), [&](std::FILE*) {
      during = viqtest::folderEntries(folder.path());
      return true;
    }));
    ASSERT_EQ(during.size(), 1u);
    const std::string& temp = during[0];
    EXPECT_EQ(temp[0], '.') << temp;
    EXPECT_TRUE(platform::isTemporaryFileName(temp)) << temp;
    for (const char* pattern : {"*.frgb", "*.mat", "TEMP*.FDIB", "*.cont", "backup*.fdib", "VIQ*.FDIB", name})
      EXPECT_NE(fnmatch(pattern, temp.c_str(), FNM_CASEFOLD), 0) << pattern << " " << temp;
    std::filesystem::remove(folder.file(name));
  }
  for (const char* name : {"photo.png", ".hidden", "a.viqtmp", ".a.viqtmp", ".a.12.viqtmp", ".a.x-1.viqtmp"})
    EXPECT_FALSE(platform::isTemporaryFileName(name)) << name;
}

// A process that has ended: its id names no running process.
pid_t endedProcess() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// The temporary files that killed saves left beside a file are removed by its next save, by
// either writer; those of running processes (this one's too), those of other files and every
// other name stay.
TEST(WriteFileAtomically, TheNextSaveOfAFileRemovesTheTemporariesItsKilledSavesLeft) {
  const std::string gone = std::to_string(endedProcess());
  ASSERT_NE(gone, "-1");
  const std::vector<std::string> stale = {".out.bin." + gone + "-0.viqtmp", ".out.bin." + gone + "-12.viqtmp"};
  const std::vector<std::string> kept = {
      ".out.bin.1-0.viqtmp",  // pid 1 always runs
      ".out.bin." + std::to_string(getpid()) + "-999.viqtmp",
      ".other.bin." + gone + "-0.viqtmp",
      ".out.bin.7-1." + gone + "-0.viqtmp",  // a temporary of "out.bin.7-1"
      ".out.bin." + gone + "-0.viqtmp.bak",
      ".out.bin",
      "out.bin.bak"};
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> save;
  } cases[] = {
      {"stream",
       [](const std::string& path) {
         return platform::writeFileAtomically(path, [](std::FILE* f) { return platform::writeAll(f, "new", 3); });
       }},
      {"by name",
       [](const std::string& path) {
         return platform::writeFileAtomicallyByName(path, [](const std::string& temp) {
           viqtest::writeBytes(temp, {'n', 'e', 'w'});
           return true;
         });
       }},
  };
  for (const Case& c : cases) {
    viqtest::TempProgramFolder folder;
    for (const std::string& name : stale) viqtest::writeBytes(folder.file(name), {1});
    for (const std::string& name : kept) viqtest::writeBytes(folder.file(name), {1});
    ASSERT_TRUE(c.save(folder.file("out.bin"))) << c.what;
    std::vector<std::string> expected = kept;
    expected.push_back("out.bin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(viqtest::folderEntries(folder.path()), expected) << c.what;
  }
}

// kill -9 in the middle of a save: the old file is whole, and the temporary file left behind is
// removed by the next sweep of the folder, which spares those of running processes.
TEST(WriteFileAtomically, AKilledSaveLeavesTheOldFileAndATemporaryTheSweepRemoves) {
  viqtest::TempProgramFolder folder;
  const std::string path = folder.file("out.bin");
  viqtest::writeBytes(path, {'o', 'l', 'd'});
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::writeFileAtomically(path, [](std::FILE* f) {
      platform::writeAll(f, "new content", 11);
      std::fflush(f);
      raise(SIGKILL);
      return true;
    });
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(viqtest::readBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));
  std::vector<std::string> entries = viqtest::folderEntries(folder.path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(platform::isTemporaryFileName(entries[0])) << entries[0];

  // pid 1 always runs.
  const std::string running = ".x.png.1-0.viqtmp";
  viqtest::writeBytes(folder.file(running), {1});
  viqtest::writeBytes(folder.file(".hidden"), {1});
  EXPECT_EQ(platform::removeStaleTemporaryFiles(folder.path()), 1);
  EXPECT_EQ(viqtest::folderEntries(folder.path()), (std::vector<std::string>{".hidden", running, "out.bin"}));
}

// What a save by a forked process reported.
struct SaveReport {
  int saved = 0;
  int error = 0;
  int nameWasFree = 1;    // nothing existed at the name a by-name writer got
  char temp[PATH_MAX] = {};  // that name
};

// Saves "new" to `path` in a child process, as the user `uid` (group `gid`) when this process is
// root and `uid` is another, with umask 022; by name or through a stream.
SaveReport saveAs(uid_t uid, gid_t gid, const std::string& path, bool named) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    SaveReport r;
    if (getuid() == 0 && uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(3);
    umask(022);
    if (named) {
      r.saved = platform::writeFileAtomicallyByName(path, [&](const std::string& temp) {
        std::strncpy(r.temp, temp.c_str(), sizeof r.temp - 1);
        r.nameWasFree = access(temp.c_str(), F_OK) != 0;
        std::FILE* f = std::fopen(temp.c_str(), "wb");
        if (!f) return false;
        bool ok = platform::writeAll(f, "new", 3);
        return std::fclose(f) == 0 && ok;
      });
    } else {
      r.saved = platform::writeFileAtomically(path, [](std::FILE* f) { return platform::writeAll(f, "new", 3); });
    }
    r.error = errno;
    _exit(write(pipeFds[1], &r, sizeof r) == sizeof r ? 0 : 4);
  }
  close(pipeFds[1]);
  SaveReport r;
  r.error = -1;
  const bool got = child > 0 && read(pipeFds[0], &r, sizeof r) == sizeof r;
  close(pipeFds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) r.error = -1000 - WEXITSTATUS(status);
  return r;
}

std::string textOf(const std::string& path) {
  std::vector<unsigned char> bytes = viqtest::readBytes(path);
  return {bytes.begin(), bytes.end()};
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

std::string linkText(const std::string& path) {
  char text[PATH_MAX];
  ssize_t n = readlink(path.c_str(), text, sizeof text);
  return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n));
}

// Saving over an existing "out.png" (the same path serves every writer of the program) keeps what
// the user set on it, as opening the file for writing would: its mode, its owner and group, a
// refusal to write it, the symbolic link that names it, its other hard links, and a folder that
// takes no new files. The ordinary user's cases run in a child process that drops root, since
// root may write anything; both writers are tried, and none leaves a temporary file anywhere.
TEST(WriteFileAtomically, SavingOverAFileKeepsWhatTheUserSetOnIt) {
  const bool root = getuid() == 0;
  const uid_t user = root ? 65534 : getuid();  // the ordinary user: "nobody" under root
  const gid_t group = root ? 65534 : getgid();
  struct Case {
    const char* what;
    bool asUser;      // saved by the ordinary user, else by this process
    bool needsRoot;   // the fixture gives a file to another user
    std::function<void(const std::string& dir)> make;
    int error;        // 0: the save succeeds
    std::function<void(const std::string& dir)> check;
  } cases[] = {
      {"private file", true, false,
       [&](const std::string& dir) {
         chown(dir.c_str(), user, group);
         viqtest::writeBytes(dir + "out.png", {'o', 'l', 'd'});
         chown((dir + "out.png").c_str(), user, group);
         chmod((dir + "out.png").c_str(), 0600);
       },
       0,
       [&](const std::string& dir) {
         EXPECT_EQ(textOf(dir + "out.png"), "new");
         EXPECT_EQ(statOf(dir + "out.png").st_mode & 07777, 0600u);
       }},
      {"read-only file", true, false,
       [&](const std::string& dir) {
         chown(dir.c_str(), user, group);
         viqtest::writeBytes(dir + "out.png", {'o', 'l', 'd'});
         chown((dir + "out.png").c_str(), user, group);
         chmod((dir + "out.png").c_str(), 0444);
       },
       EACCES,
       [&](const std::string& dir) {
         EXPECT_EQ(textOf(dir + "out.png"), "old");
         EXPECT_EQ(statOf(dir + "out.png").st_mode & 07777, 0444u);
         EXPECT_EQ(viqtest::folderEntries(dir), std::vector<std::string>{"out.png"});
       }},
      {"chain of relative links", false, false,
       [&](const std::string& dir) {
         std::filesystem::create_directory(dir + "sub");
         viqtest::writeBytes(dir + "real.png", {'o', 'l', 'd'});
         chmod((dir + "real.png").c_str(), 0640);
         symlink("../real.png", (dir + "sub/mid.png").c_str());
         symlink("sub/mid.png", (dir + "out.png").c_str());
       },
       0,
       [&](const std::string& dir) {
         EXPECT_EQ(linkText(dir + "out.png"), "sub/mid.png");
         EXPECT_EQ(linkText(dir + "sub/mid.png"), "../real.png");
         EXPECT_EQ(textOf(dir + "real.png"), "new");
         EXPECT_EQ(statOf(dir + "real.png").st_mode & 07777, 0640u);
       }},
      {"dangling absolute link", false, false,
       [&](const std::string& dir) {
         std::filesystem::create_directory(dir + "made");
         symlink((dir + "made/new.png").c_str(), (dir + "out.png").c_str());
       },
       0,
       [&](const std::string& dir) {
         EXPECT_EQ(linkText(dir + "out.png"), dir + "made/new.png");
         EXPECT_TRUE(S_ISREG(statOf(dir + "made/new.png").st_mode));
         EXPECT_EQ(textOf(dir + "made/new.png"), "new");
       }},
      {"link loop", false, false,
       [&](const std::string& dir) {
         symlink("b.png", (dir + "out.png").c_str());
         symlink("out.png", (dir + "b.png").c_str());
       },
       ELOOP,
       [&](const std::string& dir) {
         EXPECT_EQ(linkText(dir + "out.png"), "b.png");
         EXPECT_EQ(linkText(dir + "b.png"), "out.png");
       }},
      {"hard link", false, false,
       [&](const std::string& dir) {
         viqtest::writeBytes(dir + "out.png", {'o', 'l', 'd', '!'});
         link((dir + "out.png").c_str(), (dir + "other.png").c_str());
       },
       0,
       [&](const std::string& dir) {
         EXPECT_EQ(textOf(dir + "out.png"), "new");
         EXPECT_EQ(textOf(dir + "other.png"), "new");
         EXPECT_EQ(statOf(dir + "out.png").st_ino, statOf(dir + "other.png").st_ino);
         EXPECT_EQ(statOf(dir + "out.png").st_nlink, 2u);
       }},
      {"writable file in a read-only folder", true, false,
       [&](const std::string& dir) {
         viqtest::writeBytes(dir + "out.png", {'o', 'l', 'd', '!'});
         chown((dir + "out.png").c_str(), user, group);
         chmod((dir + "out.png").c_str(), 0644);
         chmod(dir.c_str(), 0555);
       },
       0,
       [&](const std::string& dir) {
         EXPECT_EQ(textOf(dir + "out.png"), "new");
         EXPECT_EQ(statOf(dir + "out.png").st_uid, user);
         EXPECT_EQ(viqtest::folderEntries(dir), std::vector<std::string>{"out.png"});
       }},
      {"another user's writable file in a sticky folder", true, true,
       [&](const std::string& dir) {
         viqtest::writeBytes(dir + "out.png", {'o', 'l', 'd', '!'});
         chmod((dir + "out.png").c_str(), 0666);
         chmod(dir.c_str(), 01777);
       },
       0,
       [&](const std::string& dir) {
         EXPECT_EQ(textOf(dir + "out.png"), "new");
         EXPECT_EQ(statOf(dir + "out.png").st_uid, 0u);
         EXPECT_EQ(statOf(dir + "out.png").st_mode & 07777, 0666u);
       }},
      {"another user's file", false, true,
       [&](const std::string& dir) {
         viqtest::writeBytes(dir + "out.png", {'o', 'l', 'd'});
         chown((dir + "out.png").c_str(), user, group);
         chmod((dir + "out.png").c_str(), 0664);
       },
       0,
       [&](const std::string& dir) {
         EXPECT_EQ(textOf(dir + "out.png"), "new");
         EXPECT_EQ(statOf(dir + "out.png").st_uid, user);
         EXPECT_EQ(statOf(dir + "out.png").st_gid, group);
         EXPECT_EQ(statOf(dir + "out.png").st_mode & 07777, 0664u);
       }},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (named ? ", by name" : ", stream"));
      viqtest::TempProgramFolder folder;
      const std::string& dir = folder.path();
      chmod(dir.c_str(), 0755);
      c.make(dir);
      const SaveReport r = saveAs(c.asUser ? user : getuid(), c.asUser ? group : getgid(), dir + "out.png", named);
      chmod(dir.c_str(), 0755);
      EXPECT_EQ(r.saved, c.error == 0);
      if (c.error != 0) EXPECT_EQ(r.error, c.error);
      EXPECT_GT(r.error, -1000) << "the save's process failed";
      c.check(dir);
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        EXPECT_FALSE(platform::isTemporaryFileName(e.path().filename().string())) << e.path();
      if (named && r.temp[0]) {
        // The writer got a free name of the usual form; one outside the case's folder was in a
        // private folder, which is gone.
        const std::filesystem::path temp(r.temp);
        EXPECT_TRUE(r.nameWasFree);
        EXPECT_TRUE(platform::isTemporaryFileName(temp.filename().string())) << temp;
        if (temp.string().rfind(dir, 0) != 0) EXPECT_FALSE(std::filesystem::exists(temp.parent_path())) << temp;
      }
    }
  }
}

}  // namespace
