#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/fileio.h"
#include "platform/core/filelock.h"
#include "platform/core/files.h"
#include "platform/core/workfolders.h"
#include "tests/support/full_disk.h"
#include "tests/support/namespaces.h"
#include "tests/support/test_hooks.h"

namespace {

// Sets $TMPDIR for the life of the object.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& value) {
    const char* old = std::getenv("TMPDIR");
    if (old) previous_ = old;
    had_ = old != nullptr;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (had_)
      setenv("TMPDIR", previous_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::string previous_;
  bool had_ = false;
};

// The names, one after another ("nothing" for none).
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text.empty() ? "nothing" : text;
}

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
  // A file with a second name is written in place: it is not touched before the new content is
  // complete.
  for (bool hardLinked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (hardLinked ? ", hard-linked" : ""));
      viqtest::TempProgramFolder folder;
      const std::string path = folder.file("out.bin");
      viqtest::writeBytes(path, {'o', 'l', 'd'});
      std::vector<std::string> names{"out.bin"};
      if (hardLinked) {
        link(path.c_str(), folder.file("other.bin").c_str());
        names.insert(names.begin(), "other.bin");
      }
      bool saved;
      int error;
      {
        viqtest::FileSizeLimit disk(data.size() - 1);
        saved = c.save(path);
        error = errno;
      }
      EXPECT_FALSE(saved);
      EXPECT_EQ(error, EFBIG);
      for (const std::string& name : names)
        EXPECT_EQ(viqtest::readBytes(folder.file(name)), (std::vector<unsigned char>{'o', 'l', 'd'}));
      EXPECT_EQ(viqtest::folderEntries(folder.path()), names);
      ASSERT_TRUE(c.save(path));
      for (const std::string& name : names) EXPECT_EQ(viqtest::readBytes(folder.file(name)), data);
    }
  }
}

namespace {

// The save of `bytes` bytes through either writer.
platform::SaveResult saveBytes(const std::string& path, const std::vector<unsigned char>& bytes, bool named) {
  if (named)
    return platform::writeFileAtomicallyByName(path, [&](const std::string& temp) {
      std::FILE* f = std::fopen(temp.c_str(), "wb");
      if (!f) return false;
      bool ok = platform::writeAll(f, bytes.data(), bytes.size());
      return std::fclose(f) == 0 && ok;
    });
  return platform::writeFileAtomically(path, [&](std::FILE* f) { return platform::writeAll(f, bytes.data(), bytes.size()); });
}

}  // namespace

// A hard-linked file on a small disk that the new content does not fit: the in-place overwrite
// fails with the disk's reason and puts the old bytes back under both names. And where $TMPDIR
// cannot serve (missing, full), the in-place save of a file on a disk with room makes its
// content beside the file instead.
TEST(WriteFileAtomically, InPlaceSavesOnAFullDiskKeepTheOldBytesAndTellWhy) {
  viqtest::TempProgramFolder folder;
  const std::string small = folder.file("small");
  std::filesystem::create_directory(small);
  const std::vector<unsigned char> big(256 * 1024, 'n'), old{'o', 'l', 'd', '!'};
  auto hardLinked = [&](const std::string& dir) {
    std::filesystem::create_directories(dir);
    viqtest::writeBytes(dir + "/out.bin", old);
    link((dir + "/out.bin").c_str(), (dir + "/other.bin").c_str());
  };
  auto check = [](bool ok, const std::string& what) { return ok ? std::string() : what + "\n"; };
  const std::optional<std::string> report = viqtest::withSmallDisk(small, 64 * 1024, [&] {
    std::string r;
    for (bool named : {false, true}) {
      const std::string how = named ? " (by name)" : " (stream)";
      // The disk is too small for the new content.
      hardLinked(small + "/a");
      const platform::SaveResult saved = saveBytes(small + "/a/out.bin", big, named);
      r += check(!saved && saved.error() == ENOSPC && errno == ENOSPC, "saved on a full disk, or without ENOSPC" + how);
      r += check(saved.reason() == std::strerror(ENOSPC), "not the disk's own reason" + how);
      r += check(viqtest::readBytes(small + "/a/out.bin") == old && viqtest::readBytes(small + "/a/other.bin") == old,
                 "the old bytes are gone" + how);
      r += check(viqtest::folderEntries(small + "/a") == std::vector<std::string>{"other.bin", "out.bin"},
                 "a temporary was left" + how);
      std::filesystem::remove_all(small + "/a");
      // $TMPDIR is the full disk, or missing; the file's own disk has room.
      viqtest::writeBytes(small + "/filler", std::vector<unsigned char>(60 * 1024, 0));
      for (const std::string& tmp : {small, folder.file("missing")}) {
        setenv("TMPDIR", tmp.c_str(), 1);
        hardLinked(folder.file("b"));
        r += check(saveBytes(folder.file("b/out.bin"), big, named), "not saved with TMPDIR " + tmp + how);
        r += check(viqtest::readBytes(folder.file("b/other.bin")) == big, "not written in place" + how);
        r += check(viqtest::folderEntries(folder.file("b")) == std::vector<std::string>{"other.bin", "out.bin"},
                   "a temporary was left" + how);
        std::filesystem::remove_all(folder.file("b"));
      }
      unsetenv("TMPDIR");
      std::filesystem::remove(small + "/filler");
    }
    return r;
  });
  if (!report) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  EXPECT_EQ(*report, "");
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

// kill -9 in the middle of a save: the old file is whole, and the work folder the save made
// beside it is removed by one start of the same user, wherever its program folder is, through the
// note in the save's work folder under $TMPDIR. Where that note is lost, the next sweep of the
// folder removes it, sparing those of running processes.
TEST(WriteFileAtomically, AKilledSaveLeavesTheOldFileAndATemporaryTheSweepRemoves) {
  viqtest::TempProgramFolder folder;
  const std::string path = folder.file("out.bin"), tmp = folder.file("tmp");
  std::filesystem::create_directory(tmp);
  viqtest::writeBytes(path, {'o', 'l', 'd'});
  const auto killedSave = [&] {
    pid_t child = fork();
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
    return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status);
  };
  const auto entries = [&] {
    std::vector<std::string> names = viqtest::folderEntries(folder.path());
    names.erase(std::remove(names.begin(), names.end(), "tmp"), names.end());
    return names;
  };
  {
    ScopedTmpdir tmpdir(tmp);
    ASSERT_TRUE(killedSave());
    EXPECT_EQ(viqtest::readBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));
    ASSERT_EQ(entries().size(), 2u);
    EXPECT_EQ(platform::removeStaleWorkFolders(), 1);
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.bin"}));
    EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
  }

  // The note lost (a /tmp held in memory across a restart).
  ScopedTmpdir tmpdir(tmp);
  ASSERT_TRUE(killedSave());
  for (const std::string& name : viqtest::folderEntries(tmp)) std::filesystem::remove_all(tmp + "/" + name);
  std::vector<std::string> left = entries();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(platform::isTemporaryFileName(left[0])) << left[0];
  // pid 1 always runs.
  const std::string running = ".x.png.1-0.viqtmp";
  viqtest::writeBytes(folder.file(running), {1});
  viqtest::writeBytes(folder.file(".hidden"), {1});
  EXPECT_EQ(platform::removeStaleTemporaryFiles(folder.path()), 1);
  EXPECT_EQ(entries(), (std::vector<std::string>{".hidden", running, "out.bin"}));
}

// What a save by a forked process reported.
struct SaveReport {
  int saved = 0;
  int error = 0;
  int nameWasFree = 1;    // nothing existed at the name a by-name writer got
  char temp[PATH_MAX] = {};  // that name
  char reason[512] = {};     // the failure's reason, as a message gives it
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
    platform::SaveResult saved(false);
    if (named) {
      saved = platform::writeFileAtomicallyByName(path, [&](const std::string& temp) {
        std::strncpy(r.temp, temp.c_str(), sizeof r.temp - 1);
        r.nameWasFree = access(temp.c_str(), F_OK) != 0;
        std::FILE* f = std::fopen(temp.c_str(), "wb");
        if (!f) return false;
        bool ok = platform::writeAll(f, "new", 3);
        return std::fclose(f) == 0 && ok;
      });
    } else {
      saved = platform::writeFileAtomically(path, [](std::FILE* f) { return platform::writeAll(f, "new", 3); });
    }
    r.saved = saved;
    r.error = errno;
    std::strncpy(r.reason, saved.reason().c_str(), sizeof r.reason - 1);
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

// The raw value of an extended attribute, or "(none)".
std::string attribute(const std::string& path, const char* name) {
  char value[256];
  ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

// An access ACL in the system's form: user::rw-, user:<user>:rw-, group::r--, mask::rw-, other::---
// (what `setfacl -m u:<user>:rw` makes of a 640 file).
std::string aclGivingUserReadWrite(std::uint32_t user) {
  std::string acl;
  auto add32 = [&](std::uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
  auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    acl.append(reinterpret_cast<const char*>(&tag), 2);
    acl.append(reinterpret_cast<const char*>(&perm), 2);
    add32(id);
  };
  add32(2);  // version
  entry(0x01, 6, 0xffffffff);
  entry(0x02, 6, user);
  entry(0x04, 4, 0xffffffff);
  entry(0x10, 6, 0xffffffff);
  entry(0x20, 0, 0xffffffff);
  return acl;
}

std::string linkText(const std::string& path) {
  char text[PATH_MAX];
  ssize_t n = readlink(path.c_str(), text, sizeof text);
  return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n));
}

// A scratch file is made whole under a name of its own and then put in place as any file is,
// but neither it nor its folder is synced to disk; a lasting file (every save of the user's) is.
TEST(WriteFileAtomically, ScratchFilesAreNotSyncedToDisk) {
  using platform::Durability;
  const struct {
    Durability durability;
    bool secondName;  // the file has a second name: it is written in place
    bool synced;
  } cases[] = {{Durability::lasting, false, true},
               {Durability::scratch, false, false},
               {Durability::lasting, true, true},
               {Durability::scratch, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.durability == Durability::scratch ? "scratch" : "lasting")
                                      << (c.secondName ? ", written in place" : ""));
    viqtest::TempProgramFolder folder;
    const std::string path = folder.file("f.fdib");
    viqtest::writeBytes(path, {'o', 'l', 'd'});
    if (c.secondName) ASSERT_EQ(link(path.c_str(), folder.file("other").c_str()), 0);
    const std::uint64_t before = platform::syncsToDisk();
    ASSERT_TRUE(platform::writeFileAtomically(path, [](std::FILE* f) { return platform::writeAll(f, "new!", 4); },
                                              c.durability));
    EXPECT_EQ(platform::syncsToDisk() > before, c.synced);
    EXPECT_EQ(textOf(path), "new!");
    if (c.secondName) EXPECT_EQ(textOf(folder.file("other")), "new!");
    EXPECT_EQ(otherFiles(folder.path(), "f.fdib"), c.secondName ? 1 : 0);
  }
}

// Saving over an existing "out.png" (the same path serves every writer of the program) keeps what
// the user set on it, as opening the file for writing would: its mode, its owner and group, its
// ACL and attributes, a refusal to write it, the symbolic link that names it, its other hard
// links, and a folder that takes no new files; a folder of that name is refused. The ordinary user's cases run in a child process that drops root, since
// root may write anything; both writers are tried, and none leaves a temporary file anywhere.
TEST(WriteFileAtomically, SavingOverAFileKeepsWhatTheUserSetOnIt) {
  viqtest::SharedTmpdir tmpdir;  // for the user nobody too, whatever $TMPDIR is
  const bool root = getuid() == 0;
  const uid_t user = root ? 65534 : getuid();  // the ordinary user: "nobody" under root
  const gid_t group = root ? 65534 : getgid();
  // The ACL names another user under root. A user other than root may run in a user namespace
  // of its own that maps its own id alone, where an ACL can name no other user: it then names
  // that user, in an entry of its own beside the owner's.
  const std::string acl = aclGivingUserReadWrite(root ? 4242 : getuid());
  ino_t inode = 0;  // of the file a case made, for the cases written in place
  auto sameFile = [&](const std::string& path) { return statOf(path).st_ino == inode; };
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
      {"file with an ACL naming a user", false, false,
       [&](const std::string& dir) {
         viqtest::writeBytes(dir + "out.png", {'o', 'l', 'd'});
         chmod((dir + "out.png").c_str(), 0640);
         ASSERT_EQ(setxattr((dir + "out.png").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
             << strerror(errno);
       },
       0,
       [&](const std::string& dir) {
         EXPECT_EQ(textOf(dir + "out.png"), "new");
         EXPECT_EQ(attribute(dir + "out.png", "system.posix_acl_access"), acl);
         EXPECT_EQ(statOf(dir + "out.png").st_mode & 07777, 0660u);  // the group bits show the mask
       }},
      {"file with a user attribute", true, false,
       [&](const std::string& dir) {
         chown(dir.c_str(), user, group);
         viqtest::writeBytes(dir + "out.png", {'o', 'l', 'd'});
         chown((dir + "out.png").c_str(), user, group);
         ASSERT_EQ(setxattr((dir + "out.png").c_str(), "user.viq.note", "kept", 4, 0), 0) << strerror(errno);
       },
       0,
       [&](const std::string& dir) {
         EXPECT_EQ(textOf(dir + "out.png"), "new");
         EXPECT_EQ(attribute(dir + "out.png", "user.viq.note"), "kept");
       }},
      {"file of a group the user is not in", true, true,
       [&](const std::string& dir) {
         chown(dir.c_str(), user, group);
         viqtest::writeBytes(dir + "out.png", {'o', 'l', 'd', '!'});
         chown((dir + "out.png").c_str(), user, 4242);
         chmod((dir + "out.png").c_str(), 0660);
         inode = statOf(dir + "out.png").st_ino;
       },
       0,
       [&](const std::string& dir) {
         EXPECT_EQ(textOf(dir + "out.png"), "new");
         EXPECT_EQ(statOf(dir + "out.png").st_gid, 4242u);
         EXPECT_EQ(statOf(dir + "out.png").st_mode & 07777, 0660u);
         EXPECT_TRUE(sameFile(dir + "out.png"));
       }},
      {"root's writable file in the user's folder", true, true,
       [&](const std::string& dir) {
         chown(dir.c_str(), user, group);
         viqtest::writeBytes(dir + "out.png", {'o', 'l', 'd', '!'});
         chmod((dir + "out.png").c_str(), 0666);
         inode = statOf(dir + "out.png").st_ino;
       },
       0,
       [&](const std::string& dir) {
         EXPECT_EQ(textOf(dir + "out.png"), "new");
         EXPECT_EQ(statOf(dir + "out.png").st_uid, 0u);
         EXPECT_TRUE(sameFile(dir + "out.png"));
       }},
      {"folder", false, false, [&](const std::string& dir) { std::filesystem::create_directory(dir + "out.png"); },
       EISDIR,
       [&](const std::string& dir) {
         EXPECT_TRUE(S_ISDIR(statOf(dir + "out.png").st_mode));
         EXPECT_TRUE(std::filesystem::is_empty(dir + "out.png"));
         EXPECT_EQ(viqtest::folderEntries(dir), std::vector<std::string>{"out.png"});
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

namespace {

// Whether a process of another user (uid 65534) can open the file: tried by a child that drops
// root. Only root can make such a child; for another caller the answer is "no".
bool anotherUserCanOpen(const std::string& path) {
  if (getuid() != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The file a writer is filling is this process's alone: its mode lets no one else in, or it lies
// in a folder of this process's own that no one else may enter.
void expectPrivate(const std::string& path) {
  const struct stat file = statOf(path);
  const struct stat folder = statOf(std::filesystem::path(path).parent_path().string());
  EXPECT_TRUE(S_ISREG(file.st_mode)) << path;
  EXPECT_TRUE((file.st_mode & 077) == 0 || (folder.st_uid == geteuid() && (folder.st_mode & 07777) == 0700))
      << path << std::oct << " file " << file.st_mode << " folder " << folder.st_mode;
  EXPECT_FALSE(anotherUserCanOpen(path)) << path;
}

}  // namespace

// The new content is never open to another user while it is written, over a file every user may
// read as well as for a new file, by both writers.
TEST(WriteFileAtomically, TheNewContentIsPrivateWhileItIsWritten) {
  viqtest::SharedTmpdir tmpdir;  // for the user nobody too, whatever $TMPDIR is
  for (bool existing : {true, false}) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(existing ? "over a 644 file" : "new file") + (named ? ", by name" : ", stream"));
      viqtest::TempProgramFolder folder;
      chmod(folder.path().c_str(), 0755);
      const std::string path = folder.file("out.tif");
      if (existing) {
        viqtest::writeBytes(path, {'o', 'l', 'd'});
        chmod(path.c_str(), 0644);
      }
      const mode_t previousMask = umask(022);
      bool checked = false;
      bool saved;
      if (named) {
        saved = platform::writeFileAtomicallyByName(path, [&](const std::string& temp) {
          std::FILE* f = std::fopen(temp.c_str(), "wb");  // as a library makes it: 666 less the umask
          if (!f) return false;
          bool ok = platform::writeAll(f, "new", 3) && std::fflush(f) == 0;
          expectPrivate(temp);
          checked = true;
          return std::fclose(f) == 0 && ok;
        });
      } else {
        saved = platform::writeFileAtomically(path, [&](std::FILE* f) {
          char name[PATH_MAX] = {};
          const std::string fd = "/proc/self/fd/" + std::to_string(fileno(f));
          if (readlink(fd.c_str(), name, sizeof name - 1) <= 0) return false;
          bool ok = platform::writeAll(f, "new", 3) && std::fflush(f) == 0;
          expectPrivate(name);
          checked = true;
          return ok;
        });
      }
      umask(previousMask);
      EXPECT_TRUE(saved);
      EXPECT_TRUE(checked);
      EXPECT_EQ(textOf(path), "new");
      EXPECT_EQ(statOf(path).st_mode & 07777, 0644u);
      EXPECT_EQ(viqtest::folderEntries(folder.path()), std::vector<std::string>{"out.tif"});
    }
  }
}

namespace {

// Reads a named pipe until its writer closes it, on a thread of its own. The pipe is open for
// reading before the object is made, so a writer finds its reader.
class PipeReader {
 public:
  explicit PipeReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    thread_ = std::thread([this] {
      char buffer[4096];
      bool writerSeen = false;
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return;  // a writer that never comes ends the wait at last
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) {
          writerSeen = true;
          got_.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 && (writerSeen || (p.revents & POLLHUP))) {
          return;
        }
      }
    });
  }
  ~PipeReader() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  // What the writer sent, once it has closed the pipe.
  std::string received() {
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  int fd_;
  std::string got_;
  std::thread thread_;
};

bool saveNew(const std::string& path, bool named) {
  if (named)
    return platform::writeFileAtomicallyByName(path, [](const std::string& temp) {
      viqtest::writeBytes(temp, {'n', 'e', 'w'});
      return true;
    });
  return platform::writeFileAtomically(path, [](std::FILE* f) { return platform::writeAll(f, "new", 3); });
}

}  // namespace

// A named pipe, a socket or a device named as output, directly or through a link, receives the
// new content as a stream and stays what it is; nothing else is left in its folder. A pipe
// without a reader fails at once and stays a pipe.
TEST(WriteFileAtomically, PipesSocketsAndDevicesAreWrittenIntoNotReplaced) {
  for (bool named : {false, true}) {
    for (const char* name : {"out.png", "link.png"}) {
      SCOPED_TRACE(std::string(name) + (named ? ", by name" : ", stream"));
      viqtest::TempProgramFolder folder;
      ASSERT_EQ(mkfifo(folder.file("out.png").c_str(), 0600), 0);
      symlink("out.png", folder.file("link.png").c_str());
      {
        PipeReader reader(folder.file("out.png"));
        EXPECT_TRUE(saveNew(folder.file(name), named));
        EXPECT_EQ(reader.received(), "new");
      }
      EXPECT_TRUE(S_ISFIFO(statOf(folder.file("out.png")).st_mode));
      EXPECT_EQ(linkText(folder.file("link.png")), "out.png");
      EXPECT_FALSE(saveNew(folder.file(name), named));  // no reader now
      EXPECT_EQ(errno, ENXIO);
      EXPECT_TRUE(S_ISFIFO(statOf(folder.file("out.png")).st_mode));
      EXPECT_EQ(viqtest::folderEntries(folder.path()), (std::vector<std::string>{"link.png", "out.png"}));
    }
  }
  // A listening socket gets a connection that brings the content, and stays a socket.
  for (bool named : {false, true}) {
    viqtest::TempProgramFolder folder;
    const std::string path = folder.file("out.sock");
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::string got;
    std::thread server([&] {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return;
      const int connection = accept(listener, nullptr, nullptr);
      got = viqtest::readToEnd(connection);
    });
    EXPECT_TRUE(saveNew(path, named)) << named;
    server.join();
    close(listener);
    EXPECT_EQ(got, "new") << named;
    EXPECT_TRUE(S_ISSOCK(statOf(path).st_mode)) << named;
    EXPECT_EQ(viqtest::folderEntries(folder.path()), std::vector<std::string>{"out.sock"}) << named;
  }
  if (getuid() != 0) return;
  // As root, a device node of the test's own (the one /dev/null is) reached through a link.
  viqtest::TempProgramFolder folder;
  ASSERT_EQ(mknod(folder.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
  symlink(folder.file("null").c_str(), folder.file("out.png").c_str());
  for (bool named : {false, true}) {
    EXPECT_TRUE(saveNew(folder.file("out.png"), named)) << named;
    const struct stat st = statOf(folder.file("null"));
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << named;
    EXPECT_EQ(st.st_rdev, makedev(1, 3)) << named;
    EXPECT_EQ(linkText(folder.file("out.png")), folder.file("null")) << named;
    EXPECT_EQ(viqtest::folderEntries(folder.path()), (std::vector<std::string>{"null", "out.png"})) << named;
  }
}

namespace {

bool existsNoFollow(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// In a folder that is sticky and writable by others, another user may place a link at the name
// of a coming save. A save follows a link there only when the saving user or the folder's owner
// made it; otherwise it fails with EACCES and leaves the link, its target and the folder as they
// were, at every link of a chain. Links in other folders are followed whoever made them. The
// save resolves links itself, so the kernel's own rule (fs.protected_symlinks) must not matter.
TEST(WriteFileAtomically, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  viqtest::SharedTmpdir tmpdir;  // for the user nobody too, whatever $TMPDIR is
  std::ifstream sysctl("/proc/sys/fs/protected_symlinks");
  std::string protectedSymlinks = "unreadable";
  sysctl >> protectedSymlinks;
  SCOPED_TRACE("fs.protected_symlinks = " + protectedSymlinks);
  const uid_t nobody = 65534;
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    std::vector<uid_t> linkOwners;  // the first is new.png; each further link is the one before's target
    uid_t saver;
    bool followed;
  } cases[] = {
      {"another user's link in a sticky shared folder", 01777, 0, {nobody}, 0, false},
      {"the saver's own link there", 01777, 0, {0}, 0, true},
      {"the folder owner's link there", 01777, nobody, {nobody}, 0, true},
      {"the folder owner's link, saved by another user", 01777, 0, {0}, nobody, true},
      {"the saver's link to another user's link there", 01777, 0, {0, nobody}, 0, false},
      {"another user's link in a folder that is not sticky", 0777, 0, {nobody}, 0, true},
      {"another user's link in a sticky folder others may not write", 01775, 0, {nobody}, 0, true},
  };
  for (const Case& c : cases) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (named ? ", by name" : ", stream"));
      viqtest::TempProgramFolder folder;
      const std::string& dir = folder.path();
      chmod(dir.c_str(), 0755);
      const std::string shared = dir + "shared/", home = dir + "home/";
      std::filesystem::create_directories(home);
      viqtest::writeBytes(home + "important.png", {'o', 'l', 'd'});
      chmod((home + "important.png").c_str(), 0666);
      std::filesystem::create_directory(shared);
      std::vector<std::string> links;
      for (std::size_t i = 0; i < c.linkOwners.size(); i++) {
        const std::string name = i == 0 ? "new.png" : "link" + std::to_string(i) + ".png";
        links.push_back(name);
        if (i > 0) symlink(name.c_str(), (shared + links[i - 1]).c_str());
        if (i + 1 == c.linkOwners.size()) symlink("../home/important.png", (shared + name).c_str());
      }
      for (std::size_t i = 0; i < links.size(); i++)
        ASSERT_EQ(lchown((shared + links[i]).c_str(), c.linkOwners[i], c.linkOwners[i]), 0) << strerror(errno);
      chown(shared.c_str(), c.folderOwner, c.folderOwner);
      chmod(shared.c_str(), c.folderMode);
      const std::vector<std::string> before = viqtest::folderEntries(shared);

      const SaveReport r = saveAs(c.saver, c.saver, shared + "new.png", named);
      EXPECT_GT(r.error, -1000) << "the save's process failed";
      EXPECT_EQ(r.saved, c.followed);
      if (!c.followed) EXPECT_EQ(r.error, EACCES);
      EXPECT_EQ(textOf(home + "important.png"), c.followed ? "new" : "old");
      EXPECT_EQ(viqtest::folderEntries(shared), before);
      EXPECT_EQ(viqtest::folderEntries(home), std::vector<std::string>{"important.png"});
      for (std::size_t i = 0; i < links.size(); i++) EXPECT_TRUE(S_ISLNK(statOf(shared + links[i]).st_mode)) << links[i];
    }
  }
}

// The clean-ups of what killed saves left (before a save, beside its file and under $TMPDIR, and
// at the program's start) remove only what this user's saves make: a folder of this user's that
// no one else may enter, with the files in it, and a single file. Another user's look-alikes in
// a shared folder stay, and so do a folder others may enter, a link, and whatever lies behind a
// link: the links lead to a private folder and a file of this user, which a clean-up that followed
// them would take for its own.
TEST(WriteFileAtomically, CleanUpsRemoveOnlyWhatThisUsersSavesMade) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const uid_t nobody = 65534;
  const std::string gone = std::to_string(endedProcess());
  enum Kind { file, privateFolder, openFolder, linkToFolder, linkToFile, privateFolderWithALink };
  struct Entry {
    std::string name;
    uid_t owner;
    Kind kind;
    bool removed;
  } entries[] = {
      {".out.png." + gone + "-1.viqtmp", 0, file, true},
      {".out.png." + gone + "-2.viqtmp", 0, privateFolder, true},
      {".out.png." + gone + "-3.viqtmp", 0, privateFolderWithALink, true},
      {"viqsave-" + gone + "-aB3dE9", 0, privateFolder, true},
      {".out.png." + gone + "-4.viqtmp", nobody, file, false},
      {".out.png." + gone + "-5.viqtmp", nobody, privateFolder, false},
      {"viqsave-" + gone + "-xY7zQ2", nobody, privateFolder, false},
      {".out.png." + gone + "-6.viqtmp", 0, openFolder, false},
      {".out.png." + gone + "-7.viqtmp", 0, linkToFolder, false},
      {"viqsave-" + gone + "-Lnk123", 0, linkToFolder, false},
      {".out.png." + gone + "-8.viqtmp", 0, linkToFile, false},
  };
  const std::function<void(const std::string&)> cleanUps[] = {
      [](const std::string& shared) { saveBytes(shared + "out.png", {'n', 'e', 'w'}, false); },
      [](const std::string& shared) {
        platform::removeStaleTemporaryFiles(shared);
        platform::removeStaleWorkFolders();
      },
  };
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run == 0 ? "a save" : "a start");
    viqtest::TempProgramFolder folder;
    const std::string& dir = folder.path();
    const std::string shared = dir + "shared/", elsewhere = dir + "elsewhere/";
    std::filesystem::create_directories(elsewhere);
    chmod(elsewhere.c_str(), 0700);
    viqtest::writeBytes(elsewhere + "x", {1});
    viqtest::writeBytes(dir + "mine", {1});
    std::filesystem::create_directory(shared);
    chmod(shared.c_str(), 01777);
    ScopedTmpdir tmpdir(shared);  // the work folders' place too, as /tmp is for both
    for (const Entry& e : entries) {
      const std::string path = shared + e.name;
      switch (e.kind) {
        case file: viqtest::writeBytes(path, {1}); break;
        case privateFolder:
        case openFolder:
        case privateFolderWithALink:
          std::filesystem::create_directory(path);
          chmod(path.c_str(), e.kind == openFolder ? 0755 : 0700);
          if (e.kind == privateFolderWithALink)
            symlink(elsewhere.c_str(), (path + "/x").c_str());
          else
            viqtest::writeBytes(path + "/x", {1});
          lchown((path + "/x").c_str(), e.owner, e.owner);
          break;
        case linkToFolder: symlink(elsewhere.c_str(), path.c_str()); break;
        case linkToFile: symlink((dir + "mine").c_str(), path.c_str()); break;
      }
      ASSERT_EQ(lchown(path.c_str(), e.owner, e.owner), 0) << e.name;
    }
    cleanUps[run](shared);
    for (const Entry& e : entries) {
      EXPECT_EQ(existsNoFollow(shared + e.name), !e.removed) << e.name;
      if (!e.removed && e.kind != file && e.kind != linkToFile)
        EXPECT_TRUE(existsNoFollow(shared + e.name + "/x")) << e.name;
    }
    EXPECT_EQ(viqtest::folderEntries(elsewhere), std::vector<std::string>{"x"});
    EXPECT_TRUE(existsNoFollow(dir + "mine"));
  }
}

// A work folder under $TMPDIR that a killed save left may name the work folder it made beside the
// file; the clean-ups (a save, a start) remove the folder named only when the same process made
// it (its name carries the same process id) and it is a folder of this user's, not a link to one.
// The folders named lie where no clean-up sweeps on its own.
TEST(WriteFileAtomically, AWorkFolderRemovesOnlyTheFolderBesideAFileThatItsOwnSaveMade) {
  const std::string gone = std::to_string(endedProcess()), other = std::to_string(endedProcess());
  ASSERT_NE(gone, other);
  const std::function<void(const std::string&)> cleanUps[] = {
      [](const std::string& dir) { saveBytes(dir + "another.bin", {1}, false); },
      [](const std::string&) { platform::removeStaleWorkFolders(); },
  };
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run == 0 ? "a save" : "a start");
    viqtest::TempProgramFolder folder;
    const std::string tmp = folder.file("tmp/"), beside = folder.file("beside/"), elsewhere = folder.file("elsewhere/");
    for (const std::string& dir : {tmp, beside, elsewhere}) {
      std::filesystem::create_directory(dir);
      chmod(dir.c_str(), 0700);
    }
    viqtest::writeBytes(elsewhere + "x", {1});
    ScopedTmpdir tmpdir(tmp);
    struct Named {
      std::string name;  // beside the file
      bool link;         // a link to `elsewhere`, else a private folder
      bool removed;
    } named[] = {
        {".out.png." + gone + "-1.viqtmp", false, true},
        {".out.png." + other + "-2.viqtmp", false, false},
        {".out.png." + gone + "-3.viqtmp", true, false},
    };
    int k = 0;
    for (const Named& n : named) {
      const std::string path = beside + n.name, naming = tmp + "viqsave-" + gone + "-Nam0" + std::to_string(k++) + "a";
      if (n.link) {
        ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
      } else {
        std::filesystem::create_directory(path);
        chmod(path.c_str(), 0700);
        viqtest::writeBytes(path + "/x", {1});
      }
      std::filesystem::create_directory(naming);
      chmod(naming.c_str(), 0700);
      const std::string note = std::string("viq-beside") + '\0' + path;
      viqtest::writeBytes(naming + "/beside", std::vector<unsigned char>(note.begin(), note.end()));
    }
    cleanUps[run](folder.path());
    EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
    for (const Named& n : named) EXPECT_EQ(existsNoFollow(beside + n.name), !n.removed) << n.name;
    EXPECT_EQ(viqtest::folderEntries(elsewhere), std::vector<std::string>{"x"});
  }
}

namespace {

// Bytes that differ from those of `seed`'s other values at almost every place.
std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; i++) bytes[i] = static_cast<unsigned char>((i * (seed * 2 + 1) + seed) % 251);
  return bytes;
}

// Kills the process at once when a write goes past the file-size limit.
void killAtOnce(int) { kill(getpid(), SIGKILL); }

// The writing end of a pipe, and the handler that holds the thread whose write went past the
// file-size limit until the process ends, after saying so ('h') through that pipe.
int heldWrites = -1;
void holdUntilTheEnd(int) {
  [[maybe_unused]] const ssize_t n = write(heldWrites, "h", 1);
  for (;;) pause();
}

enum class MiddleOfSave { killed, endOfRun };

// Makes this process the user `user` (uid and gid, no other group); false when it cannot.
bool becomeUser(uid_t user) { return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0; }

// A save of `fresh` over the file `path`, which it writes in place, in a child process (run as
// `user` when that is not this process's) that ends in the middle of the in-place overwrite: a
// file-size limit set once the note of the overwrite is in place (the new content made, the copy
// of the old bytes with it) stops the overwrite at `stopAt` bytes. There
// the process is killed (SIGKILL), or the save, on a thread of its own, is held while the main
// thread ends the process as the end of a run does once its wait for the saves has run out
// (finishSavesBeforeEnd, then _exit). Returns the child's id, or -1 when it did not end so.
pid_t inPlaceSaveEndedInTheMiddle(const std::string& path, const std::vector<unsigned char>& fresh, std::size_t stopAt,
                                  MiddleOfSave end, uid_t user) {
  const pid_t child = fork();
  if (child == 0) {
    if (user != geteuid() && !becomeUser(user)) _exit(1);
    int held[2];
    if (pipe(held) != 0) _exit(1);
    heldWrites = held[1];
    auto save = [&] {
      platform::fileio::observeFileCalls([&](const platform::fileio::FileCall& call) {
        if (call.kind != platform::fileio::FileCall::Kind::rename || std::strcmp(call.to, "overwriting") != 0) return 0;
        std::signal(SIGXFSZ, end == MiddleOfSave::killed ? killAtOnce : holdUntilTheEnd);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(stopAt);
        setrlimit(RLIMIT_FSIZE, &limit);
        return 0;
      });
      platform::writeFileAtomically(
          path, [&](std::FILE* f) { return platform::writeAll(f, fresh.data(), fresh.size()) && std::fflush(f) == 0; });
      [[maybe_unused]] const ssize_t n = write(held[1], "d", 1);  // done: not held
    };
    if (end == MiddleOfSave::killed) {
      save();
      _exit(0);  // not killed: the test sees it
    }
    std::thread(save).detach();
    char said = 0;
    if (read(held[0], &said, 1) != 1 || said != 'h') _exit(1);
    _exit(platform::finishSavesBeforeEnd(std::chrono::milliseconds(1)) ? 1 : 3);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  const bool ended = end == MiddleOfSave::killed ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                                                 : WIFEXITED(status) && WEXITSTATUS(status) == 3;
  return ended ? child : -1;
}

}  // namespace

namespace {

// What a piece of work run in a child process under strace reported.
struct Traced {
  bool attached = false;  // strace traced it
  std::string said;       // what the work returned
};

// Runs `work` in a child process traced by strace with `options` (strace's own arguments, before
// "-p").
Traced runUnderTrace(const std::function<std::string()>& work, const std::vector<std::string>& options) {
  Traced report;
  int go[2], result[2];
  if (pipe(go) != 0 || pipe(result) != 0) return report;
  const pid_t child = fork();
  if (child == 0) {
    char c = 0;
    if (read(go[0], &c, 1) != 1) _exit(2);
    const std::string text = work();
    _exit(write(result[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  close(result[1]);
  const std::string id = std::to_string(child);
  const pid_t tracer = fork();
  if (tracer == 0) {
    std::vector<std::string> arguments{"strace"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"-p", id});
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("strace", argv.data());
    _exit(127);
  }
  const auto traced = [&] {
    std::ifstream status("/proc/" + id + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("TracerPid:", 0) == 0) return std::stoi(line.substr(10)) != 0;
    return false;
  };
  for (int i = 0; i < 3000 && !traced(); i++) usleep(10000);
  report.attached = traced();
  [[maybe_unused]] const ssize_t sent = write(go[1], "g", 1);
  char buffer[1024];
  for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;) report.said.append(buffer, static_cast<std::size_t>(n));
  waitpid(child, nullptr, 0);
  waitpid(tracer, nullptr, 0);
  for (int fd : {go[0], go[1], result[0]}) close(fd);
  return report;
}

// What a save run under strace reported.
struct TracedSave {
  bool attached = false;
  bool saved = false;
  std::string reason;
};

// Saves `fresh` over `path` in a child process traced by strace (see runUnderTrace).
TracedSave saveUnderTrace(const std::string& path, const std::vector<unsigned char>& fresh,
                          const std::vector<std::string>& options) {
  const Traced traced = runUnderTrace(
      [&] {
        const platform::SaveResult saved = platform::writeFileAtomically(
            path, [&](std::FILE* f) { return platform::writeAll(f, fresh.data(), fresh.size()); });
        return (saved ? "1" : "0") + saved.reason();
      },
      options);
  TracedSave report;
  report.attached = traced.attached;
  report.saved = traced.said.rfind('1', 0) == 0;
  if (!traced.said.empty()) report.reason = traced.said.substr(1);
  return report;
}

bool haveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// The way a child process ended (its waitpid status), waiting for it up to a minute; -1 when it
// did not end by then (it is killed).
int endOf(pid_t child) {
  int status = 0;
  for (int i = 0; i < 6000; i++) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

}  // namespace

// A save in place killed while it overwrites the file leaves its work folder, named with its
// process id, and a file of old and new bytes. The next run (a save of any file of the user, or a
// start) puts the old bytes back under every name and removes the folder, also one the save made
// beside the file; a file that was changed after the kill is left as it is. So too when the
// process ends there by the end of a run whose wait for the save ran out: the end removes the
// work folders of the saves it cuts short, but keeps this one. The file is written in place for
// its second name, or, saved by a user who cannot give a new file its group, after its new
// content was made beside it: that work folder too is found by a start whose program folder is
// elsewhere, and by a save of another file.
TEST(WriteFileAtomically, AKilledInPlaceSaveIsUndoneByTheNextRun) {
  viqtest::SharedTmpdir shared;  // for the user nobody too, whatever $TMPDIR is
  const bool root = getuid() == 0;
  const uid_t nobody = 65534;
  const std::vector<unsigned char> old = pattern(1 << 20, 1), fresh = pattern(3 << 20, 2);
  const std::size_t stopAt = 2 << 20;
  std::vector<unsigned char> mixed(fresh.begin(), fresh.begin() + stopAt);
  const std::vector<unsigned char> changed = {'c', 'h', 'a', 'n', 'g', 'e', 'd'};
  const auto start = [](const std::string& programFolder) {
    platform::removeStaleTemporaryFiles(programFolder);
    platform::removeStaleWorkFolders();
    return true;
  };
  struct Case {
    const char* what;
    bool groupNotGiven;  // one name, of a group its saver (nobody) is not in; else two names
    bool changedAfterKill;
    MiddleOfSave end;
    std::function<bool(const std::string& dir)> nextRun;  // false: it failed
  } cases[] = {
      {"then a save of another file", false, false, MiddleOfSave::killed,
       [](const std::string& dir) { return saveBytes(dir + "another.bin", {1}, true); }},
      {"then a start", false, false, MiddleOfSave::killed, [&](const std::string& dir) { return start(dir); }},
      {"file changed after the kill, then a start", false, true, MiddleOfSave::killed,
       [&](const std::string& dir) { return start(dir); }},
      {"ended by the run's end once its wait ran out, then a start", false, false, MiddleOfSave::endOfRun,
       [&](const std::string& dir) { return start(dir); }},
      {"group not given, then a start elsewhere", true, false, MiddleOfSave::killed,
       [&](const std::string& dir) { return start(dir + "../program/"); }},
      {"group not given, then a save of another file", true, false, MiddleOfSave::killed,
       [](const std::string& dir) { return saveBytes(dir + "../another.bin", {1}, true); }},
  };
  for (const Case& c : cases) {
    if (c.groupNotGiven && !root) continue;  // only root can give the file to another user
    SCOPED_TRACE(c.what);
    viqtest::TempProgramFolder folder;
    const std::string dir = folder.file("files/"), tmp = folder.file("tmp");
    std::filesystem::create_directories(dir);
    std::filesystem::create_directory(tmp);
    ScopedTmpdir tmpdir(tmp);
    viqtest::writeBytes(dir + "out.bin", old);
    const uid_t saver = c.groupNotGiven ? nobody : geteuid();
    if (c.groupNotGiven) {
      chmod(folder.path().c_str(), 0755);
      for (const std::string& path : {folder.path(), dir, tmp}) chown(path.c_str(), nobody, nobody);
      chown((dir + "out.bin").c_str(), nobody, 0);
      chmod((dir + "out.bin").c_str(), 0664);
    } else {
      ASSERT_EQ(link((dir + "out.bin").c_str(), (dir + "other.bin").c_str()), 0);
    }
    const ino_t inode = statOf(dir + "out.bin").st_ino;
    const std::vector<std::string> names = c.groupNotGiven ? std::vector<std::string>{"out.bin"}
                                                           : std::vector<std::string>{"out.bin", "other.bin"};

    const pid_t killed = inPlaceSaveEndedInTheMiddle(dir + "out.bin", fresh, stopAt, c.end, saver);
    ASSERT_GT(killed, 0) << "the save's process did not end in the middle of it";
    ASSERT_EQ(viqtest::readBytes(dir + names.back()), mixed);
    const std::string& workRoot = tmp;
    const auto workFoldersLeft = [&] {
      const std::vector<std::string> left = viqtest::folderEntries(workRoot);
      return std::count_if(left.begin(), left.end(), [&](const std::string& name) {
        return name.rfind("viqsave-" + std::to_string(killed) + "-", 0) == 0;
      });
    };
    ASSERT_EQ(workFoldersLeft(), 1);
    if (c.changedAfterKill) viqtest::writeBytes(dir + "other.bin", changed);

    if (saver == geteuid()) {
      EXPECT_TRUE(c.nextRun(dir));
    } else {
      const pid_t child = fork();
      if (child == 0) _exit(becomeUser(saver) && c.nextRun(dir) ? 0 : 1);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the next run failed as the saving user";
    }
    const std::vector<unsigned char>& expected = c.changedAfterKill ? changed : old;
    for (const std::string& name : names) EXPECT_TRUE(viqtest::readBytes(dir + name) == expected) << name;
    EXPECT_EQ(statOf(dir + "out.bin").st_ino, inode);
    EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
    EXPECT_EQ(workFoldersLeft(), 0);
    for (const std::string& name : viqtest::folderEntries(dir))
      EXPECT_TRUE(name == "out.bin" || name == "other.bin" || name == "another.bin") << name;
  }
}

// A start puts the old bytes back into a file whose every 512-byte part is old or new at its
// place, in any mix, within a size between the two lengths: what a kill (which stops a write at a
// page) or a power cut (which keeps any of the pages written, a page torn at its sectors) leaves
// of an overwrite or of a put-back. A file that is the new content whole stays new; whatever else
// the file holds is someone's change after the kill, in any byte and of any size (a file of one
// page too): it stays as it is. Either way the work folder goes. Each case kills an in-place save
// (a hard-linked file) in the middle of its overwrite, then sets the file as the case says (in
// place, as cp and dd do), then runs a start.
TEST(WriteFileAtomically, AStartPutsTheOldBytesBackWhereEveryPartIsOldOrNew) {
  constexpr std::size_t M = 1 << 20, page = 4096, part = 512;
  using Bytes = std::vector<unsigned char>;
  const auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); };
  const auto then = [](Bytes a, const Bytes& b, std::size_t from) {  // a, with b's bytes from `from` on
    a.resize(std::max(a.size(), b.size()));
    std::copy(b.begin() + static_cast<long>(from), b.end(), a.begin() + static_cast<long>(from));
    a.resize(b.size());
    return a;
  };
  const auto patched = [](Bytes b, std::initializer_list<std::size_t> at, std::size_t n) {
    for (std::size_t place : at)
      for (std::size_t i = place; i < place + n && i < b.size(); i++) b[i] ^= 0x5a;
    return b;
  };
  // `into` with the old bytes of the parts [p, p + n) for each p of `at`.
  const auto oldAt = [](Bytes into, const Bytes& o, std::initializer_list<std::size_t> at, std::size_t n) {
    for (std::size_t p : at) std::copy(o.begin() + static_cast<long>(p), o.begin() + static_cast<long>(p + n),
                                       into.begin() + static_cast<long>(p));
    return into;
  };
  const Bytes another = pattern(M + 12345, 7);
  struct Case {
    const char* what;
    std::size_t oldSize, newSize, stopAt;
    // The file after the kill, from the old and the new content and what the kill left; none: as left.
    std::function<Bytes(const Bytes& o, const Bytes& n, const Bytes& left)> after;
    bool oldBack;  // else the file stays as it was set
    std::size_t shared = 0;  // the new content begins with that many of the old bytes
    bool idTaken = false;    // a live process has the killed save's id
  } cases[] = {
      {"stopped at a page within the old length", 3 * M + 5000, 2 * M + 777, M + 3 * page, {}, true},
      {"stopped at a page past the old length", M, 3 * M, 2 * M + page, {}, true},
      {"stopped, and a live process has the save's id", 3 * M, 2 * M, M + page, {}, true, 0, true},
      {"every new byte written, not yet cut to the new length", 2 * M, M + 333, 100 * page,
       [&](const Bytes& o, const Bytes& n, const Bytes&) { return then(n, o, n.size()); }, true},
      {"a power cut: the new content with its first ten pages old again", 2 * M + 100, 3 * M, 100 * page,
       [&](const Bytes& o, const Bytes& n, const Bytes&) { return oldAt(n, o, {0}, 10 * page); }, true},
      {"a power cut: every other part old, a page torn at 512 bytes", 3 * M, 2 * M + 777, 100 * page,
       [&](const Bytes& o, const Bytes& n, const Bytes&) {
         Bytes b = then(n, o, n.size());
         for (std::size_t p = 0; p + part <= n.size(); p += 2 * part) b = oldAt(b, o, {p}, part);
         return oldAt(b, o, {5 * page + 3 * part}, part);
       },
       true},
      {"the new content whole", 2 * M, M + 333, 100 * page, [&](const Bytes&, const Bytes& n, const Bytes&) { return n; },
       false},
      {"the new content whole, then 16 bytes patched in its last page", M + 333, M + 333, 100 * page,
       [&](const Bytes&, const Bytes& n, const Bytes&) { return patched(n, {M + 300}, 16); }, false},
      {"the old content, then 16 bytes patched in its first page", 2 * M, 3 * M, 100 * page,
       [&](const Bytes& o, const Bytes&, const Bytes&) { return patched(o, {1000}, 16); }, false},
      {"the old content, then another picture copied over it", M, 3 * M, 2 * M,
       [&](const Bytes&, const Bytes&, const Bytes&) { return another; }, false},
      {"new content sharing its first 600 KB, then a patch there", 2 * M, 2 * M + 100, 200 * page,
       [&](const Bytes&, const Bytes&, const Bytes& left) { return patched(left, {500000}, 16); }, false, 600000},
      {"stopped, then pages changed, the size kept", M, 3 * M, 2 * M + page,
       [&](const Bytes&, const Bytes&, const Bytes& left) { return patched(left, {10 << 10, 700 << 10, 3 * M / 2}, 8); },
       false},
      {"stopped, then 200 KB appended", 3 * M, 2 * M, M + page,
       [&](const Bytes&, const Bytes&, const Bytes& left) {
         Bytes b = left;
         b.insert(b.end(), 200 << 10, 'a');
         return b;
       },
       false},
      {"a file of 852 bytes, then a picture of 1968 bytes copied over it", 852, 5000, page,
       [&](const Bytes&, const Bytes&, const Bytes&) { return pattern(1968, 9); }, false},
      {"an empty file, then a small picture copied into it", 0, 1400000, 20 * page,
       [&](const Bytes&, const Bytes&, const Bytes&) { return pattern(2000, 9); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viqtest::TempProgramFolder folder;
    const std::string dir = folder.file(""), tmp = folder.file("tmp"), path = dir + "out.bin";
    std::filesystem::create_directory(tmp);
    ScopedTmpdir tmpdir(tmp);
    const Bytes o = pattern(c.oldSize, 1);
    Bytes n = pattern(c.newSize, 2);
    std::copy(o.begin(), o.begin() + static_cast<long>(c.shared), n.begin());
    viqtest::writeBytes(path, o);
    ASSERT_EQ(link(path.c_str(), (dir + "other.bin").c_str()), 0);
    const pid_t killed = inPlaceSaveEndedInTheMiddle(path, n, c.stopAt, MiddleOfSave::killed, geteuid());
    ASSERT_GT(killed, 0) << "the save's process did not end in the middle of it";
    const Bytes left = viqtest::readBytes(path);
    ASSERT_TRUE(left == (c.stopAt < o.size() ? then(cut(n, c.stopAt), o, c.stopAt) : cut(n, c.stopAt)));
    std::vector<std::string> work = viqtest::folderEntries(tmp);
    ASSERT_EQ(work.size(), 1u);
    pid_t holder = -1;
    if (c.idTaken) {
      holder = fork();
      if (holder == 0) {
        pause();
        _exit(0);
      }
      const std::string taken = "viqsave-" + std::to_string(holder) + work[0].substr(work[0].rfind('-'));
      ASSERT_EQ(rename((tmp + "/" + work[0]).c_str(), (tmp + "/" + taken).c_str()), 0);
    }
    Bytes set = left;
    if (c.after) {
      set = c.after(o, n, left);
      const int fd = open(path.c_str(), O_WRONLY);  // in place, as cp and dd write
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, set.data(), set.size(), 0), static_cast<ssize_t>(set.size()));
      ASSERT_EQ(ftruncate(fd, static_cast<off_t>(set.size())), 0);
      close(fd);
    }
    platform::removeStaleWorkFolders();
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
    EXPECT_TRUE(viqtest::readBytes(dir + "other.bin") == (c.oldBack ? o : set)) << (c.oldBack ? "not old" : "changed");
    EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
  }
}

// A put-back that a kill cuts short leaves every part old or new, and the next start finishes it:
// one killed in the middle of a write of old bytes over new ones (stopped there by a file-size
// limit), and one killed while it lengthens a file that the overwrite had cut to the new, shorter
// length (by strace, at its second write). The put-back runs in a child process.
TEST(WriteFileAtomically, APutBackCutShortIsFinishedByTheNextStart) {
  constexpr std::size_t M = 1 << 20, page = 4096;
  using Bytes = std::vector<unsigned char>;
  struct Case {
    const char* what;
    std::size_t oldSize, newSize, stopAt;  // the save stopped at stopAt
    bool cutToNew;                         // then the file holds the new content whole but its first page
    std::size_t limit;                     // the put-back's file-size limit; 0: killed by strace
  } cases[] = {
      {"in the middle of a write of old bytes over new ones", 3 * M, 2 * M, M + 8 * page, false, M / 2},
      {"lengthening a file cut to the new length", 3 * M, 2 * M + 777, 200 * page, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.limit == 0 && !haveStrace()) continue;
    viqtest::TempProgramFolder folder;
    const std::string dir = folder.file(""), tmp = folder.file("tmp"), path = dir + "out.bin";
    std::filesystem::create_directory(tmp);
    ScopedTmpdir tmpdir(tmp);
    const Bytes o = pattern(c.oldSize, 1), n = pattern(c.newSize, 2);
    viqtest::writeBytes(path, o);
    ASSERT_EQ(link(path.c_str(), (dir + "other.bin").c_str()), 0);
    ASSERT_GT(inPlaceSaveEndedInTheMiddle(path, n, c.stopAt, MiddleOfSave::killed, geteuid()), 0);
    if (c.cutToNew) {
      // The overwrite had finished, but a power cut kept the old first page.
      Bytes b = n;
      std::copy(o.begin(), o.begin() + page, b.begin());
      const int fd = open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
      ASSERT_EQ(ftruncate(fd, static_cast<off_t>(b.size())), 0);
      close(fd);
    }
    if (c.limit > 0) {
      const pid_t putBack = fork();
      if (putBack == 0) {
        std::signal(SIGXFSZ, killAtOnce);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(c.limit);
        setrlimit(RLIMIT_FSIZE, &limit);
        platform::removeStaleWorkFolders();
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(putBack, &status, 0), putBack);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the put-back was not cut short";
    } else {
      const Traced traced = runUnderTrace(
          [] {
            platform::removeStaleWorkFolders();
            return std::string("not killed");
          },
          {"-qq", "-f", "-o", "/dev/null", "-P", path, "-e", "trace=pwrite64", "-e", "inject=pwrite64:signal=KILL:when=2"});
      ASSERT_TRUE(traced.attached) << "strace could not trace the put-back";
      ASSERT_EQ(traced.said, "") << "the put-back was not cut short";
    }
    ASSERT_TRUE(viqtest::readBytes(path) != o) << "the put-back had finished";
    ASSERT_EQ(viqtest::folderEntries(tmp).size(), 1u);
    platform::removeStaleWorkFolders();
    EXPECT_TRUE(viqtest::readBytes(dir + "other.bin") == o);
    EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
  }
}

// A work folder that an earlier build's killed in-place save left holds the new content itself
// beside the copy of the old bytes, and a note without hashes. A start puts the old bytes back as
// for a save of this build where the file is as the overwrite left it; where the file is anything
// else, the folder stays, since it holds the only copy of the old bytes.
TEST(WriteFileAtomically, AnEarlierBuildsWorkFolderIsPutBackOrKept) {
  using Bytes = std::vector<unsigned char>;
  const Bytes o = pattern((1 << 20) + 100, 1), n = pattern(2 << 20, 2);
  Bytes mixed = o;  // new bytes up to a page, then old ones
  std::copy(n.begin(), n.begin() + 172 * 4096, mixed.begin());
  Bytes changed = o;
  for (std::size_t i = 900000; i < 900064; i++) changed[i] ^= 0x5a;
  for (const bool asLeft : {true, false}) {
    SCOPED_TRACE(asLeft ? "the file as the overwrite left it" : "the file changed since");
    viqtest::TempProgramFolder folder;
    const std::string tmp = folder.file("tmp"), path = folder.file("out.bin");
    std::filesystem::create_directory(tmp);
    ScopedTmpdir tmpdir(tmp);
    viqtest::writeBytes(path, asLeft ? mixed : changed);
    const std::string work = tmp + "/viqsave-" + std::to_string(endedProcess()) + "-Earl1r";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    viqtest::writeBytes(work + "/.out.bin.1-2.viqtmp", n);
    viqtest::writeBytes(work + "/.out.bin.1-2.viqtmp.old", o);
    const struct stat st = statOf(path);
    std::string note = "viq-overwrite";
    for (const std::string& field : {std::to_string(st.st_dev), std::to_string(st.st_ino), std::to_string(o.size()),
                                     std::to_string(n.size()), std::string(".out.bin.1-2.viqtmp"), path})
      note += '\0' + field;
    viqtest::writeBytes(work + "/overwriting", Bytes(note.begin(), note.end()));
    platform::removeStaleWorkFolders();
    EXPECT_TRUE(viqtest::readBytes(path) == (asLeft ? o : changed));
    EXPECT_EQ(viqtest::folderEntries(tmp).size(), asLeft ? 0u : 1u);
  }
}

// An in-place save whose write, truncation, fsync or close of the file fails (as a failing disk,
// an NFS server or a quota reports it) leaves the file whole and old at its old length, under
// both names, with no work folder left, and fails with the system's reason; where the new content
// is shorter and where it is longer. Where the put-back fails too (every fsync fails), the work
// folder stays and the reason says where the old bytes wait; the next start puts them back. A
// start that finds the file changed since (written in place, by the user or as the failed writes
// left it; another file moved to its name) keeps that folder and says at every start that the
// file has changed and where the old bytes are. The failures are made by strace on the save's
// calls of that file alone.
TEST(WriteFileAtomically, AFailedStepOfAnInPlaceSaveLeavesTheFileWholeAndOld) {
  if (!haveStrace()) GTEST_SKIP() << "no strace here";
  constexpr std::size_t M = 1 << 20;
  struct Case {
    const char* what;
    const char* inject;  // strace's -e inject=
    bool putBackFails = false;
    const char* alsoInject = nullptr;  // a second failure, of the put-back's calls
  } cases[] = {
      {"the second write", "write:error=EIO:when=2"},
      {"the truncation", "ftruncate:error=EIO:when=1"},
      {"the fsync", "fsync:error=EIO:when=1"},
      // The first close of the file ends the read of its old bytes for the copy.
      {"the close", "close:error=EIO:when=2"},
      {"every fsync, the put-back's too", "fsync:error=EIO", true},
      // The put-back then leaves the new content whole, or cut at the old length.
      {"the fsync, then every write of the put-back", "fsync:error=EIO:when=1", true, "pwrite64:error=EIO"},
  };
  for (const Case& c : cases) {
    for (const auto& [oldSize, newSize] : {std::pair<std::size_t, std::size_t>{3 * M + 100, 2 * M + 777}, {M + 100, 3 * M}}) {
      SCOPED_TRACE(std::string(c.what) + (newSize < oldSize ? ", smaller new content" : ", larger new content"));
      viqtest::TempProgramFolder folder;
      const std::string tmp = folder.file("tmp"), path = folder.file("out.bin");
      std::filesystem::create_directory(tmp);
      ScopedTmpdir tmpdir(tmp);
      const std::vector<unsigned char> old = pattern(oldSize, 1);
      viqtest::writeBytes(path, old);
      ASSERT_EQ(link(path.c_str(), folder.file("other.bin").c_str()), 0);
      const auto callOf = [](const std::string& spec) { return spec.substr(0, spec.find(':')); };
      std::vector<std::string> args{"-qq", "-f", "-o", "/dev/null", "-P", path, "-e", "trace=" + callOf(c.inject),
                                    "-e", std::string("inject=") + c.inject};
      if (c.alsoInject) {
        args[7] += "," + callOf(c.alsoInject);
        args.insert(args.end(), {"-e", std::string("inject=") + c.alsoInject});
      }
      const TracedSave saved = saveUnderTrace(path, pattern(newSize, 2), args);
      ASSERT_TRUE(saved.attached) << "strace could not trace the save";
      EXPECT_FALSE(saved.saved);
      EXPECT_EQ(saved.reason.rfind(std::strerror(EIO), 0), 0u) << saved.reason;
      const std::vector<std::string> left = viqtest::folderEntries(tmp);
      // The folder of a failed save keeps the old bytes and the notes a start needs, not the failed
      // save's new content.
      for (const std::string& name : left.size() == 1 ? viqtest::folderEntries(tmp + "/" + left[0])
                                                      : std::vector<std::string>{})
        EXPECT_FALSE(platform::isTemporaryFileName(name)) << "the failed save's folder keeps " << name;
      if (c.alsoInject) {
        // What the message says: the next start puts the old bytes back.
        ASSERT_EQ(left.size(), 1u);
        EXPECT_NE(saved.reason.find("until the next start puts them back"), std::string::npos) << saved.reason;
        EXPECT_FALSE(viqtest::readBytes(path) == old) << "the put-back did not fail";
        platform::removeStaleWorkFolders();
        EXPECT_TRUE(viqtest::readBytes(folder.file("other.bin")) == old) << "a start did not put the old bytes back";
        EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
        continue;
      }
      EXPECT_TRUE(viqtest::readBytes(folder.file("other.bin")) == old) << "the failed save left the file "
                                                                     << std::filesystem::file_size(path) << " bytes";
      if (c.putBackFails) {
        ASSERT_EQ(left.size(), 1u);
        const std::string kept = tmp + "/" + left[0];
        EXPECT_NE(saved.reason.find("the old bytes could not be put back: they are kept in " + kept + "/out.bin.old"),
                  std::string::npos)
            << saved.reason;
        // The file out of reach (moved away; gone for good with a memory file system): the start
        // keeps the folder and says what a start does with the old bytes, and what the user can do.
        {
          const std::string away = folder.file("away.bin");
          ASSERT_EQ(rename(path.c_str(), away.c_str()), 0);
          std::vector<platform::OldBytesKept> told;
          platform::removeStaleWorkFolders(&told);
          ASSERT_EQ(rename(away.c_str(), path.c_str()), 0);
          EXPECT_EQ(viqtest::folderEntries(tmp), left);
          ASSERT_EQ(told.size(), 1u) << "the start did not say where the old bytes are";
          const std::string notice = platform::oldBytesKeptNotice(told);
          for (const std::string& part :
               {"The old bytes of " + path + ", which a failed save could not put back, are kept in " + kept +
                    "/out.bin.old: nothing is under its name.",
                std::string("a start that finds another file there leaves it and keeps them."),
                "To have them back, copy " + kept + "/out.bin.old to " + path + "; removing " + kept +
                    " discards them."})
            EXPECT_NE(notice.find(part), std::string::npos) << notice;
        }
        // The file changed since: the folder, which holds the only copy of the old bytes, stays,
        // and every start says so.
        const auto keptAndTold = [&](const std::string& change, const std::vector<unsigned char>& now) {
          for (int start = 1; start <= 2; start++) {
            SCOPED_TRACE(change + ", start " + std::to_string(start));
            std::vector<platform::OldBytesKept> told;
            platform::removeStaleWorkFolders(&told);
            EXPECT_EQ(viqtest::folderEntries(tmp), left);
            EXPECT_TRUE(viqtest::readBytes(path) == now) << "the start wrote over the change";
            ASSERT_EQ(told.size(), 1u) << "the start did not say where the old bytes are";
            EXPECT_EQ(told[0].file, path);
            EXPECT_EQ(told[0].folder, kept);
            const std::string notice = platform::oldBytesKeptNotice(told);
            for (const std::string& part : {path, "are kept in " + kept + "/out.bin.old: the file has changed since",
                                            "You may remove " + kept + ", which discards them."})
              EXPECT_NE(notice.find(part), std::string::npos) << notice;
          }
        };
        const std::vector<unsigned char> garbled = pattern(oldSize, 9), another = pattern(5000, 7);
        viqtest::writeBytes(path, garbled);  // in place, as the failed writes or the user left it
        keptAndTold("the file written in place", garbled);
        viqtest::writeBytes(folder.file("x.bin"), another);
        ASSERT_EQ(rename(folder.file("x.bin").c_str(), path.c_str()), 0);
        keptAndTold("another file moved to its name", another);
        // The file back as the failure left it here (the old bytes, unsynced): judged changed
        // once, the folder stays all the same until the user removes it, and starts are then silent.
        ASSERT_EQ(rename(folder.file("other.bin").c_str(), path.c_str()), 0);
        ASSERT_EQ(link(path.c_str(), folder.file("other.bin").c_str()), 0);
        viqtest::writeBytes(path, old);
        keptAndTold("the file back as the failure left it", old);
        std::filesystem::remove_all(kept);
        std::vector<platform::OldBytesKept> told;
        platform::removeStaleWorkFolders(&told);
        EXPECT_TRUE(told.empty());
        EXPECT_TRUE(viqtest::readBytes(folder.file("other.bin")) == old);
      }
      EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
      EXPECT_EQ(viqtest::folderEntries(folder.path()), (std::vector<std::string>{"other.bin", "out.bin", "tmp"}));
    }
  }
}

// The bytes this process has read so far (rchar of /proc/self/io): what a start reads.
std::uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.rfind("rchar:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

// A failed save whose put-back failed too keeps the old bytes in a copy that its message names.
// Once a start (or the clean-up at the beginning of a save) has judged the file changed since, the
// folder only keeps them: the picture saved again by the user, which is the failed save's new
// content whole, stays after every later start (and save), each of which tells of the folder
// without reading the file or the copy again. The user's change is a write into the file or another
// file moved to its name, with a start before the picture is saved again or without; or it is the
// picture saved again by a save that does not see the folder (under another $TMPDIR), which a start
// tells by the file's change since the failed save ended, or since a start's put-back failed too.
TEST(WriteFileAtomically, APictureSavedAgainAfterAFailedSaveIsNeverUndone) {
  if (!haveStrace()) GTEST_SKIP() << "no strace here";
  constexpr std::size_t M = 1 << 20;
  const std::vector<unsigned char> old = pattern(3 * M + 100, 1), fresh = pattern(2 * M + 777, 2),
                                   another = pattern(5000, 7);
  enum class Change { written, moved, none };
  const struct {
    const char* what;
    Change change;
    bool startBefore;  // a start between the change and the picture saved again
    bool otherTmpdir;  // the picture saved again under another $TMPDIR
    bool startFails = false;  // that start's writes of the file fail
  } cases[] = {
      {"written into, a start, then the picture saved again", Change::written, true, false},
      {"written into, then the picture saved again", Change::written, false, false},
      {"another file moved to its name, a start, then the picture saved again", Change::moved, true, false},
      {"another file moved to its name, then the picture saved again", Change::moved, false, false},
      {"the picture saved again under another $TMPDIR", Change::none, false, true},
      {"a start whose put-back fails, then the picture saved again under another $TMPDIR", Change::none, true, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    viqtest::TempProgramFolder folder;
    const std::string tmp = folder.file("tmp"), otherTmp = folder.file("other-tmp"), path = folder.file("out.bin");
    std::filesystem::create_directory(tmp);
    std::filesystem::create_directory(otherTmp);
    ScopedTmpdir tmpdir(tmp);
    viqtest::writeBytes(path, old);
    ASSERT_EQ(link(path.c_str(), folder.file("other.bin").c_str()), 0);
    // The fsync fails, then every write of the put-back: the file is left the new content whole.
    const TracedSave failed =
        saveUnderTrace(path, fresh,
                       {"-qq", "-f", "-o", "/dev/null", "-P", path, "-e", "trace=fsync,pwrite64", "-e",
                        "inject=fsync:error=EIO:when=1", "-e", "inject=pwrite64:error=EIO"});
    ASSERT_TRUE(failed.attached) << "strace could not trace the save";
    ASSERT_FALSE(failed.saved);
    ASSERT_EQ(viqtest::folderEntries(tmp).size(), 1u);
    const std::string kept = tmp + "/" + viqtest::folderEntries(tmp)[0], copy = kept + "/out.bin.old";
    EXPECT_NE(failed.reason.find("they are kept in " + copy + " until the next start puts them back"),
              std::string::npos)
        << failed.reason;
    EXPECT_TRUE(viqtest::readBytes(copy) == old) << "the file the message names does not hold the old bytes";
    if (c.change == Change::written) viqtest::writeBytes(path, another);
    if (c.change == Change::moved) {
      viqtest::writeBytes(folder.file("x.bin"), another);
      ASSERT_EQ(rename(folder.file("x.bin").c_str(), path.c_str()), 0);
    }
    if (c.startFails) {
      const ino_t file = statOf(path).st_ino;
      platform::fileio::observeFileCalls([file](const platform::fileio::FileCall& call) {
        struct stat st {};
        return call.kind == platform::fileio::FileCall::Kind::write && fstat(call.fd, &st) == 0 && st.st_ino == file
                   ? EIO
                   : 0;
      });
    }
    if (c.startBefore) {
      std::vector<platform::OldBytesKept> told;
      platform::removeStaleWorkFolders(&told);
      platform::fileio::observeFileCalls({});
      EXPECT_EQ(told.size(), 1u);
    }
    {
      ScopedTmpdir saveTmpdir(c.otherTmpdir ? otherTmp : tmp);
      ASSERT_TRUE(platform::writeFileAtomically(
          path, [&](std::FILE* f) { return platform::writeAll(f, fresh.data(), fresh.size()); }));
    }
    ASSERT_TRUE(viqtest::readBytes(path) == fresh);
    for (int start = 1; start <= 2; start++) {
      SCOPED_TRACE("start " + std::to_string(start));
      std::vector<platform::OldBytesKept> told;
      const std::uint64_t before = bytesReadSoFar();
      platform::removeStaleWorkFolders(&told);
      const std::uint64_t read = bytesReadSoFar() - before;
      EXPECT_TRUE(viqtest::readBytes(path) == fresh) << "the picture saved again was undone";
      EXPECT_TRUE(viqtest::readBytes(copy) == old);
      ASSERT_EQ(told.size(), 1u);
      EXPECT_TRUE(told[0].changed);
      const std::string notice = platform::oldBytesKeptNotice(told);
      for (const std::string& part : {"are kept in " + copy + ": the file has changed since",
                                      "You may remove " + kept + ", which discards them."})
        EXPECT_NE(notice.find(part), std::string::npos) << notice;
      // Only the start that judges the file reads it (and the copy).
      if (start == 2 || !c.otherTmpdir) EXPECT_LT(read, fresh.size()) << "the start read the file or the copy";
    }
  }
}

// Two in-place saves of one file at once take turns: the second waits until the first has
// ended, and the file ends whole as the second wrote it. A start (the clean-up of killed saves)
// during a live save leaves the save's file and work folder alone. The first save runs in a child
// process, held after its first write of the file until the second save says that it waits, or
// until the start has run.
TEST(WriteFileAtomically, InPlaceSavesOfOneFileTakeTurnsAndAStartLeavesALiveOneAlone) {
  constexpr std::size_t M = 1 << 20;
  const std::vector<unsigned char> old = pattern(5 * M, 1), first = pattern(4 * M + 100, 2), second = pattern(3 * M, 3);
  for (const bool secondSave : {true, false}) {
    SCOPED_TRACE(secondSave ? "a second save" : "a start");
    viqtest::TempProgramFolder folder;
    const std::string tmp = folder.file("tmp"), path = folder.file("out.bin");
    std::filesystem::create_directory(tmp);
    ScopedTmpdir tmpdir(tmp);
    viqtest::writeBytes(path, old);
    ASSERT_EQ(link(path.c_str(), folder.file("other.bin").c_str()), 0);
    int held[2], go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(held[0]);
      close(go[1]);
      const struct stat file = statOf(path);
      bool once = false;
      platform::fileio::observeFileCalls([&](const platform::fileio::FileCall& call) {
        struct stat written {};
        if (once || call.kind != platform::fileio::FileCall::Kind::write || fstat(call.fd, &written) != 0 ||
            written.st_dev != file.st_dev || written.st_ino != file.st_ino)
          return 0;
        once = true;
        char c = 0;
        return write(held[1], "h", 1) == 1 && read(go[0], &c, 1) == 1 ? 0 : EIO;
      });
      const bool saved = platform::writeFileAtomically(
          path, [&](std::FILE* f) { return platform::writeAll(f, first.data(), first.size()); });
      _exit(saved ? 0 : 1);
    }
    close(held[1]);
    close(go[0]);
    bool letGo = false;
    const auto goOn = [&] {
      if (!letGo) letGo = write(go[1], "g", 1) == 1;
    };
    pollfd said{held[0], POLLIN, 0};
    char c = 0;
    const bool began = poll(&said, 1, 60000) == 1 && read(held[0], &c, 1) == 1;
    int waits = 0;  // the second save's waits for its turn
    bool secondSaved = false;
    if (began && secondSave) {
      platform::setSaveWait({[&](const std::string&) {
                               waits++;
                               goOn();
                             },
                             {},
                             {}});
      secondSaved = platform::writeFileAtomically(
          path, [&](std::FILE* f) { return platform::writeAll(f, second.data(), second.size()); });
      platform::setSaveWait({});
    } else if (began) {
      platform::removeStaleWorkFolders();
    }
    goOn();  // where nothing let the first save go on
    const int status = endOf(child);
    close(held[0]);
    close(go[1]);
    ASSERT_TRUE(began) << "the first save did not begin its overwrite";
    EXPECT_EQ(waits, secondSave ? 1 : 0) << "the second save did not wait for its turn";
    EXPECT_EQ(status, 0) << "the first save failed";
    if (secondSave) EXPECT_TRUE(secondSaved);
    EXPECT_TRUE(viqtest::readBytes(folder.file("other.bin")) == (secondSave ? second : first));
    platform::removeStaleWorkFolders();
    EXPECT_TRUE(viqtest::readBytes(folder.file("other.bin")) == (secondSave ? second : first));
    EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
  }
}

// A start (the clean-up of what killed saves left, which takes this process's own id for a killed
// one's) running while a save by rename makes its new content leaves that save's work folder
// beside the file alone, by the folder's lock: the save ends with the new file and leaves nothing.
TEST(WriteFileAtomically, AStartDuringASaveByRenameLeavesItsWorkFolderAlone) {
  viqtest::TempProgramFolder folder;
  const std::string path = folder.file("out.bin");
  viqtest::writeBytes(path, {'o', 'l', 'd'});
  std::vector<std::string> during;
  const std::vector<unsigned char> fresh = pattern(200000, 2);
  ASSERT_TRUE(platform::writeFileAtomically(path, [&](std::FILE* f) {
    if (!platform::writeAll(f, fresh.data(), fresh.size() / 2)) return false;
    std::fflush(f);
    platform::removeStaleTemporaryFiles(folder.path());
    platform::removeStaleWorkFolders();
    during = viqtest::folderEntries(folder.path());
    return platform::writeAll(f, fresh.data() + fresh.size() / 2, fresh.size() - fresh.size() / 2);
  }));
  EXPECT_EQ(during.size(), 2u) << "the save's work folder beside the file was removed under it";
  EXPECT_TRUE(viqtest::readBytes(path) == fresh);
  EXPECT_EQ(viqtest::folderEntries(folder.path()), std::vector<std::string>{"out.bin"});
}

// Runs `work` in a child process with $TMPDIR set to `tmp`; returns the text it returned, with
// the way the child ended in `status` (see endOf). `meanwhile`, when given, runs here once the
// child has started, before its report is read. The work does what a whole process does
// (allocates, starts threads), which a child forked from a process of several threads may not do
// before it starts another program: no child is forked while this process runs more than one.
// (Under the thread sanitizer, whose runtime runs a thread of its own, the sanitizer itself tells
// of such a child.)
std::string reportOfChild(const std::string& tmp, const std::function<std::string()>& work, int& status,
                          const std::function<void()>& meanwhile = {}) {
  int report[2];
  status = -1;
#if !defined(__SANITIZE_THREAD__)
  const std::size_t threads = viqtest::folderEntries("/proc/self/task").size();
  if (threads != 1) return "no child forked: this process runs " + std::to_string(threads) + " threads";
#endif
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    setenv("TMPDIR", tmp.c_str(), 1);
    const std::string text = work();
    _exit(write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(report[1]);
  if (child > 0 && meanwhile) meanwhile();
  const std::string text = viqtest::readToEnd(report[0]);
  if (child > 0) status = endOf(child);
  return child > 0 ? text : "no child";
}

// A save of a file that another save has in hand (its lock held) waits for it, says once that it
// waits, with the file's name, and says when the wait is over; it stops at once when the program
// asks (Ctrl+Break) or when the process begins to end (finishSavesBeforeEnd then finds no save
// left), failing with ECANCELED and leaving the file and no work folder; else it goes on when
// the other save ends. While it waits, its new content is where $TMPDIR says (a folder on a disk
// with room), not in /tmp. Each case runs in a child process, whose main thread holds the other
// save's lock and asks, while its save runs on a thread of its own.
TEST(WriteFileAtomically, ASaveWaitingForAnotherSaveOfItsFileSaysSoAndStopsWhenAsked) {
  const std::vector<unsigned char> old = pattern(100000, 1), fresh = pattern(50000, 2);
  enum class Ask { stop, endOfProcess, otherSaveEnds };
  for (const Ask ask : {Ask::stop, Ask::endOfProcess, Ask::otherSaveEnds}) {
    SCOPED_TRACE(ask == Ask::stop ? "the wait stopped" : ask == Ask::endOfProcess ? "the process ends" : "the other save ends");
    viqtest::TempProgramFolder folder;
    const std::string tmp = folder.file("tmp"), path = folder.file("out.bin");
    // Stand-ins for /tmp, which a restart may empty, and /var/tmp.
    const std::string sysTmp = folder.file("sys-tmp"), sysVarTmp = folder.file("sys-var-tmp");
    for (const std::string& f : {tmp, sysTmp, sysVarTmp}) std::filesystem::create_directory(f);
    viqtest::writeBytes(path, old);
    ASSERT_EQ(link(path.c_str(), folder.file("other.bin").c_str()), 0);
    // What the child's save and its main thread share; here, they outlive the child's work.
    std::mutex m;
    std::condition_variable changed;
    std::string said, result;
    int ended = 0, status = 0;
    bool stop = false, done = false;
    const std::string told = reportOfChild(
        tmp,
        [&]() -> std::string {
          // The other save's turn: a lock of its own open of the file.
          const int other = open(path.c_str(), O_RDONLY);
          if (other < 0 || flock(other, LOCK_EX) != 0) return "the file could not be locked";
          platform::workfolders::useSystemTemporaryFolders({sysTmp, sysVarTmp});
          platform::setSaveWait({[&](const std::string& file) {
                                   std::lock_guard<std::mutex> lock(m);
                                   said += file + "; ";
                                   changed.notify_all();
                                 },
                                 [&](bool) {
                                   std::lock_guard<std::mutex> lock(m);
                                   ended++;
                                 },
                                 [&] {
                                   std::lock_guard<std::mutex> lock(m);
                                   return stop;
                                 }});
          std::thread([&] {
            const platform::SaveResult saved = platform::writeFileAtomically(
                path, [&](std::FILE* f) { return platform::writeAll(f, fresh.data(), fresh.size()); });
            const int error = errno;
            std::lock_guard<std::mutex> lock(m);
            result = saved ? "saved" : error == ECANCELED ? "stopped" : "failed: " + saved.reason();
            done = true;
            changed.notify_all();
          }).detach();  // a wait that does not stop ends with the process
          {
            std::unique_lock<std::mutex> lock(m);
            if (!changed.wait_for(lock, std::chrono::minutes(1), [&] { return !said.empty(); })) return "no wait said";
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several of its tries find the file held
          if (viqtest::readBytes(path) != old) return "the save did not wait";
          // The new content, whole, in the save's work folder under $TMPDIR.
          std::string content;
          for (const std::string& work : viqtest::folderEntries(tmp))
            for (const std::string& name : viqtest::folderEntries(tmp + "/" + work))
              if (platform::isTemporaryFileName(name) && viqtest::readBytes(tmp + "/" + work + "/" + name) == fresh)
                content = name;
          if (content.empty() || !viqtest::folderEntries(sysTmp).empty())
            return "while the save waits, $TMPDIR holds " + joined(viqtest::folderEntries(tmp)) + " and /tmp " +
                   joined(viqtest::folderEntries(sysTmp));
          std::string end;
          if (ask == Ask::stop) {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
          } else if (ask == Ask::endOfProcess) {
            if (!platform::finishSavesBeforeEnd(std::chrono::seconds(30))) return "the end cut the wait short";
            end = "the end waited; ";
          } else {
            close(other);
          }
          std::unique_lock<std::mutex> lock(m);
          if (!changed.wait_for(lock, std::chrono::minutes(1), [&] { return done; })) return end + "the wait went on";
          return end + said + "ended " + std::to_string(ended) + "; " + result;
        },
        status);
    EXPECT_EQ(status, 0);
    const std::string wait = path + "; ended 1; ";
    EXPECT_EQ(told, ask == Ask::stop           ? wait + "stopped"
                    : ask == Ask::endOfProcess ? "the end waited; " + wait + "stopped"
                                               : wait + "saved");
    EXPECT_TRUE(viqtest::readBytes(folder.file("other.bin")) == (ask == Ask::otherSaveEnds ? fresh : old));
    EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
  }
}

// A save whose waiting thread is held up in its pump (a window's, which runs the loop of a dialog
// its user opens meanwhile) writes as soon as its turn comes, on the thread that took it, which
// says so first (turnCame, with the saving thread) and once the write is over (turnDone), while the
// dialog stays open; a save lined up behind it then goes on and ends while the dialog stays open,
// so the file ends as the later save wrote it. A stop asked while
// the dialog is open (through `stop`, a latch that the first ask takes, as Ctrl+Break's) ends the
// wait at once: a save begun after it goes on as soon as the other save lets go, while the
// dialog stays open, and the held-up save fails once it closes. Both saves run in this process,
// each on a thread of its own; the other save is a lock of the file held here.
TEST(WriteFileAtomically, ASaveWhoseThreadIsHeldUpWritesInItsTurnOrStopsAtOnce) {
  const std::vector<unsigned char> old = pattern(100000, 1), fresh = pattern(50000, 2), later = pattern(60000, 3);
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped while the dialog is open" : "the turn comes while the dialog is open");
    viqtest::TempProgramFolder folder;
    const std::string tmp = folder.file("tmp"), path = folder.file("out.bin");
    std::filesystem::create_directory(tmp);
    ScopedTmpdir tmpdir(tmp);
    viqtest::writeBytes(path, old);
    ASSERT_EQ(link(path.c_str(), folder.file("other.bin").c_str()), 0);
    int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const auto letGo = [&] {
      if (holder >= 0) close(std::exchange(holder, -1));
    };
    std::mutex m;
    std::condition_variable changed;
    std::thread::id heldUp;
    int waits = 0;
    bool inDialog = false, dialogCloses = false, stopAsked = false, stopTaken = false;
    std::vector<std::thread::id> told, done;
    std::optional<platform::SaveResult> firstSaved, laterSaved;
    const auto waitFor = [&](const std::function<bool()>& state) {
      std::unique_lock<std::mutex> lock(m);
      return changed.wait_for(lock, std::chrono::minutes(1), state);
    };
    platform::setSaveWait({[&](const std::string&) {
                             std::lock_guard<std::mutex> lock(m);
                             waits++;
                             changed.notify_all();
                           },
                           {},
                           [&] {
                             std::lock_guard<std::mutex> lock(m);
                             if (!stopAsked) return false;
                             stopAsked = false;
                             stopTaken = true;
                             changed.notify_all();
                             return true;
                           },
                           [&] {
                             std::unique_lock<std::mutex> lock(m);
                             if (std::this_thread::get_id() != heldUp || waits == 0) return;
                             inDialog = true;
                             changed.notify_all();
                             changed.wait(lock, [&] { return dialogCloses; });
                           },
                           [&](std::thread::id saver) {
                             std::lock_guard<std::mutex> lock(m);
                             told.push_back(saver);
                           },
                           [&](std::thread::id saver) {
                             std::lock_guard<std::mutex> lock(m);
                             done.push_back(saver);
                           }});
    const auto saveOf = [&](const std::vector<unsigned char>& bytes, std::optional<platform::SaveResult>& result) {
      return [&] {
        const platform::SaveResult saved = platform::writeFileAtomically(
            path, [&](std::FILE* f) { return platform::writeAll(f, bytes.data(), bytes.size()); });
        std::lock_guard<std::mutex> lock(m);
        result = saved;
        changed.notify_all();
      };
    };
    std::thread firstSave(saveOf(fresh, firstSaved));
    {
      std::lock_guard<std::mutex> lock(m);
      heldUp = firstSave.get_id();
    }
    std::optional<std::thread> laterSave;
    const auto end = [&] {
      {
        std::lock_guard<std::mutex> lock(m);
        dialogCloses = true;
        changed.notify_all();
      }
      letGo();
      firstSave.join();
      if (laterSave) laterSave->join();
      platform::setSaveWait({});
    };
    const bool inDialogWhileWaiting = waitFor([&] { return inDialog; });
    if (stopped && inDialogWhileWaiting) {
      std::lock_guard<std::mutex> lock(m);
      stopAsked = true;
    }
    const bool stopSeen = !stopped || waitFor([&] { return stopTaken; });
    if (inDialogWhileWaiting && stopSeen) laterSave.emplace(saveOf(later, laterSaved));
    const bool laterWaits = laterSave && waitFor([&] { return waits == 2; });
    if (laterWaits) letGo();
    const bool laterEndsInDialog = laterWaits && waitFor([&] { return laterSaved.has_value(); });
    const std::vector<unsigned char> duringDialog = viqtest::readBytes(folder.file("other.bin"));
    const bool stillInDialog = !firstSaved.has_value();
    const std::vector<std::thread::id> doneInDialog = [&] {
      std::lock_guard<std::mutex> lock(m);
      return done;
    }();
    const std::thread::id laterSaver = laterSave ? laterSave->get_id() : std::thread::id();
    end();
    ASSERT_TRUE(inDialogWhileWaiting) << "the first save's pump was not called while it waits";
    ASSERT_TRUE(stopSeen) << "the stop was not asked while the pump ran";
    ASSERT_TRUE(laterWaits) << "the later save did not wait";
    EXPECT_TRUE(laterEndsInDialog && stillInDialog) << "the later save did not end while the dialog was open";
    EXPECT_TRUE(laterSaved && *laterSaved);
    EXPECT_TRUE(duringDialog == later) << "the file is not as the later save wrote it";
    ASSERT_TRUE(firstSaved.has_value());
    if (stopped) {
      EXPECT_EQ(firstSaved->error(), ECANCELED);
      EXPECT_EQ(firstSaved->reason(),
                "The save was stopped while it waited for another save of the file; this save left the file as "
                "it was");
      EXPECT_EQ(told, std::vector<std::thread::id>{laterSaver});
    } else {
      EXPECT_TRUE(*firstSaved);
      EXPECT_EQ(told, (std::vector<std::thread::id>{heldUp, laterSaver})) << "the turns told";
    }
    EXPECT_EQ(doneInDialog, told) << "the ends of the turns were not told while the dialog was open";
    EXPECT_TRUE(viqtest::readBytes(folder.file("other.bin")) == later);
    EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
  }
}

// Whether the call writes the file `file` (its identity).
bool writesTo(const platform::fileio::FileCall& call, const struct stat& file) {
  struct stat written {};
  return call.kind == platform::fileio::FileCall::Kind::write && fstat(call.fd, &written) == 0 &&
         written.st_dev == file.st_dev && written.st_ino == file.st_ino;
}

// Appends the turn to the file `turns`, in which saves note the order of their turns.
bool noteTurn(const std::string& turns, char turn) {
  const int noted = open(turns.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  return noted >= 0 && write(noted, &turn, 1) == 1 && close(noted) == 0;
}

// Saves in place that wait for another save of their file take their turns in the order they
// asked; one killed, or whose wait the program stops, while it waits holds up none behind it.
// One whose process is stopped (SIGSTOP, as Ctrl+Z stops a program in a terminal) is passed: the
// saves behind it take their turns in order while it stays stopped, and once resumed it takes a
// later turn, so that the file ends whole as it wrote it. Each save runs in a child process of its
// own, begun once the one before it says that it waits; the other save is a lock of the file held
// here (as a save of an earlier build, or `flock FILE`, holds it). Each save notes its turn at its
// first write of the file.
TEST(WriteFileAtomically, SavesWaitingForOneFileTakeTheirTurnsInTheOrderAsked) {
  constexpr int kSaves = 6, kKilled = 1, kSuspended = 2, kWaitStopped = 3;
  viqtest::TempProgramFolder folder;
  const std::string tmp = folder.file("tmp"), path = folder.file("out.bin"), turns = folder.file("turns");
  std::filesystem::create_directory(tmp);
  ScopedTmpdir tmpdir(tmp);
  const std::vector<unsigned char> old = pattern(100000, 1);
  viqtest::writeBytes(path, old);
  ASSERT_EQ(link(path.c_str(), folder.file("other.bin").c_str()), 0);
  const struct stat file = statOf(path);
  int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  // Set by the signal's handler and read by the save's wait on another thread: a lock-free
  // atomic, which a handler may use.
  static std::atomic<bool> stopAsked{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::vector<pid_t> saves;
  for (int i = 0; i < kSaves; i++) {
    int waits[2];
    ASSERT_EQ(pipe(waits), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(other);  // the lock is the test's alone
      close(waits[0]);
      std::signal(SIGUSR1, [](int) { stopAsked.store(true); });
      platform::setSaveWait({[&](const std::string&) { [[maybe_unused]] const ssize_t n = write(waits[1], "w", 1); },
                             {},
                             [] { return stopAsked.load(); }});
      const std::vector<unsigned char> fresh = pattern(50000, 10 + i);
      bool noted = false;
      platform::fileio::observeFileCalls([&](const platform::fileio::FileCall& call) {
        if (noted || !writesTo(call, file)) return 0;
        noted = true;
        return noteTurn(turns, static_cast<char>('0' + i)) ? 0 : EIO;
      });
      const bool saved = platform::writeFileAtomically(
          path, [&](std::FILE* f) { return platform::writeAll(f, fresh.data(), fresh.size()); });
      _exit(saved ? 0 : errno == ECANCELED ? 3 : 1);
    }
    close(waits[1]);
    saves.push_back(child);
    pollfd said{waits[0], POLLIN, 0};
    char c = 0;
    const bool waiting = poll(&said, 1, 60000) == 1 && read(waits[0], &c, 1) == 1;
    close(waits[0]);
    if (!waiting) {
      for (const pid_t save : saves) {
        kill(save, SIGKILL);
        endOf(save);
      }
      FAIL() << "save " << i << " did not say that it waits";
    }
  }
  kill(saves[kKilled], SIGKILL);
  const int killed = endOf(saves[kKilled]);
  EXPECT_TRUE(killed != -1 && WIFSIGNALED(killed));
  kill(saves[kWaitStopped], SIGUSR1);
  const int stopped = endOf(saves[kWaitStopped]);
  EXPECT_TRUE(stopped != -1 && WIFEXITED(stopped) && WEXITSTATUS(stopped) == 3) << "the stopped wait did not fail so";
  kill(saves[kSuspended], SIGSTOP);
  int suspended = 0;
  ASSERT_EQ(waitpid(saves[kSuspended], &suspended, WUNTRACED), saves[kSuspended]);
  EXPECT_TRUE(WIFSTOPPED(suspended));
  EXPECT_TRUE(viqtest::readBytes(path) == old) << "a save did not wait";
  close(other);

  // The turns in the order taken, and the file as the last of them left it.
  const auto turnsTaken = [&] {
    std::ifstream noted(turns);
    return std::string((std::istreambuf_iterator<char>(noted)), std::istreambuf_iterator<char>());
  };
  std::string expected;
  for (int i = 0; i < kSaves; i++) {
    if (i == kKilled || i == kWaitStopped || i == kSuspended) continue;
    EXPECT_EQ(endOf(saves[i]), 0) << "save " << i << " did not end while save " << kSuspended << " is stopped";
    expected += static_cast<char>('0' + i);
  }
  EXPECT_EQ(turnsTaken(), expected) << "the turns in the order taken";
  EXPECT_TRUE(viqtest::readBytes(folder.file("other.bin")) == pattern(50000, 10 + kSaves - 1));
  kill(saves[kSuspended], SIGCONT);
  EXPECT_EQ(endOf(saves[kSuspended]), 0) << "the save resumed";
  EXPECT_EQ(turnsTaken(), expected + static_cast<char>('0' + kSuspended));
  EXPECT_TRUE(viqtest::readBytes(folder.file("other.bin")) == pattern(50000, 10 + kSuspended));
  // The killed save's new content, made before it waited, goes at the next start.
  platform::removeStaleWorkFolders();
  EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
}

// Whether the open file behind this process's descriptor fd holds the exclusive lock (flock) of
// its file, as /proc/self/fdinfo tells.
bool holdsFlock(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("lock:", 0) == 0 && line.find(" FLOCK ") != std::string::npos &&
        line.find(" WRITE ") != std::string::npos)
      return true;
  }
  return false;
}

// Whether this process holds the lock (flock) of the file `file` through an open of its own.
bool holdsFlockOf(const struct stat& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    struct stat open {};
    if (stat(it->path().c_str(), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino &&
        holdsFlock(std::atoi(it->path().filename().c_str())))
      return true;
  }
  return false;
}

// A waiter whose `pump` runs long (a window's, which runs the loop of a dialog its user opens
// meanwhile) goes on trying for its turn all the while: once the holder lets go it takes the lock,
// and a waiter lined up behind it waits for it rather than passing it as a stopped one, until it
// closes the file. The waiters are two opens of the file in this process, each waiting on a
// thread of its own.
TEST(WaitForFlockInTurn, AWaiterWhosePumpRunsLongKeepsItsTurn) {
  viqtest::TempProgramFolder folder;
  const std::string path = folder.file("file");
  viqtest::writeBytes(path, {'x'});
  const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const int first = open(path.c_str(), O_RDWR | O_CLOEXEC), second = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  std::mutex m;
  std::condition_variable changed;
  bool firstWaits = false, inDialog = false, dialogCloses = false, secondWaits = false, giveUp = false;
  std::optional<bool> firstTook, secondTook;
  const auto waitFor = [&](const std::function<bool()>& state) {
    std::unique_lock<std::mutex> lock(m);
    return changed.wait_for(lock, std::chrono::minutes(1), state);
  };
  std::thread firstWaiter([&] {
    const bool took = platform::WaitForFlockInTurn(
        first,
        [&] {
          std::lock_guard<std::mutex> lock(m);
          firstWaits = true;
        },
        {},
        [&] {
          std::unique_lock<std::mutex> lock(m);
          if (!firstWaits) return;
          inDialog = true;
          changed.notify_all();
          changed.wait(lock, [&] { return dialogCloses; });
        });
    std::lock_guard<std::mutex> lock(m);
    firstTook = took;
    changed.notify_all();
  });
  std::optional<std::thread> secondWaiter;
  const auto end = [&] {
    {
      std::lock_guard<std::mutex> lock(m);
      dialogCloses = giveUp = true;
      changed.notify_all();
    }
    firstWaiter.join();
    if (secondWaiter) secondWaiter->join();
    for (int fd : {holder, first, second}) close(fd);
  };
  if (!waitFor([&] { return inDialog; })) {
    end();
    FAIL() << "the first waiter's pump was not called while it waits";
  }
  secondWaiter.emplace([&] {
    const bool took = platform::WaitForFlockInTurn(
        second,
        [&] {
          std::lock_guard<std::mutex> lock(m);
          secondWaits = true;
          changed.notify_all();
        },
        [&] {
          std::lock_guard<std::mutex> lock(m);
          return giveUp;
        });
    std::lock_guard<std::mutex> lock(m);
    secondTook = took;
    changed.notify_all();
  });
  const bool lined = waitFor([&] { return secondWaits; });
  close(holder);
  // The first waiter's lock shows in /proc, which tells nobody: looked at every few ms.
  bool firstHolds = false;
  for (const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       lined && !firstHolds && std::chrono::steady_clock::now() < limit;) {
    firstHolds = holdsFlock(first);
    std::unique_lock<std::mutex> lock(m);
    if (changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return secondTook.has_value(); })) break;
  }
  bool secondBefore = false;
  {
    std::lock_guard<std::mutex> lock(m);
    secondBefore = secondTook.has_value();
    dialogCloses = true;
    changed.notify_all();
  }
  const bool firstEnded = waitFor([&] { return firstTook.has_value(); });
  const bool firstHoldsAfter = holdsFlock(first);
  const bool secondWaitsOn = !secondTook.has_value();
  close(first);
  const bool secondTakesAtLast = waitFor([&] { return secondTook.has_value(); });
  end();
  ASSERT_TRUE(lined) << "the second waiter did not wait";
  EXPECT_FALSE(secondBefore) << "the second waiter passed the first";
  EXPECT_TRUE(firstHolds) << "the first waiter did not take its turn while its pump ran";
  ASSERT_TRUE(firstEnded);
  EXPECT_TRUE(*firstTook);
  EXPECT_TRUE(firstHoldsAfter);
  EXPECT_TRUE(secondWaitsOn) << "the second waiter took the lock while the first held it";
  EXPECT_TRUE(secondTakesAtLast && *secondTook);
}

// The number of threads of this process.
std::size_t threadsOfProcess() { return viqtest::folderEntries("/proc/self/task").size(); }

// Whether an open of the file holds a place in the line of its waiters: a lock on a byte from 2^62
// on, as another open of it sees.
bool placeHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock other {};
  other.l_type = F_WRLCK;
  other.l_whence = SEEK_SET;
  other.l_start = off_t(1) << 62;
  const bool held = fd < 0 || fcntl(fd, F_OFD_GETLK, &other) != 0 || other.l_type != F_UNLCK;
  if (fd >= 0) close(fd);
  return held;
}

// An exception ends the wait, whether the calling thread's pump throws while another holds the
// lock (out of memory in a window's event) or the work done in the turn throws: it passes on to
// the caller, the thread of the tries has ended, and neither the lock nor a place in the line is
// kept.
TEST(WaitForFlockInTurn, AnExceptionEndsTheWaitAndLeavesNoThreadNorLock) {
  for (const bool inTurn : {false, true}) {
    SCOPED_TRACE(inTurn ? "the work in the turn throws" : "the pump throws");
    viqtest::TempProgramFolder folder;
    const std::string path = folder.file("file");
    viqtest::writeBytes(path, {'x'});
    const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC), fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (!inTurn) ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const std::size_t threads = threadsOfProcess();
    int pumps = 0;
    std::string thrown;
    try {
      platform::WaitForFlockInTurn(
          fd, {}, {},
          [&] {
            if (!inTurn && ++pumps == 3) throw std::runtime_error("from the pump");
          },
          [&] {
            if (inTurn) throw std::runtime_error("from the turn");
          });
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, inTurn ? "from the turn" : "from the pump");
    EXPECT_EQ(threadsOfProcess(), threads) << "a thread is left";
    EXPECT_FALSE(holdsFlock(fd)) << "the lock is kept";
    EXPECT_FALSE(placeHeld(path)) << "the place in the line is kept";
    close(fd);
    close(holder);
  }
}

// A waiter stopped in the line (Ctrl+Z) and resumed while the save that passed it writes does not
// write beside that save: it waits for the lock, and takes its turn once that save has ended. The
// later save's writes are held up after its first (until the test lets it go on) while the
// resumed waiter makes its tries, for twice the time in which the line passes a stopped waiter
// (counted by its asks whether to stop, one every few milliseconds); and each write of the
// resumed one is checked to be made while it holds the file's lock.
TEST(WriteFileAtomically, AWaiterResumedWhileALaterSaveWritesWaitsForItsEnd) {
  viqtest::TempProgramFolder folder;
  const std::string tmp = folder.file("tmp"), path = folder.file("out.bin"), turns = folder.file("turns");
  std::filesystem::create_directory(tmp);
  ScopedTmpdir tmpdir(tmp);
  viqtest::writeBytes(path, pattern(100000, 1));
  ASSERT_EQ(link(path.c_str(), folder.file("other.bin").c_str()), 0);
  const struct stat file = statOf(path);
  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  int says[2], asks[2], writes[2], go[2];
  ASSERT_EQ(pipe(says), 0);
  ASSERT_EQ(pipe2(asks, O_NONBLOCK), 0);
  ASSERT_EQ(pipe(writes), 0);
  ASSERT_EQ(pipe(go), 0);
  // A save of bytes of its own that notes its turn at its first write of the file: the one to be
  // stopped and resumed, and the later one, whose writes wait after the first.
  const auto save = [&](char turn, bool resumed) {
    const pid_t child = fork();
    if (child != 0) return child;
    close(other);
    platform::setSaveWait({[&](const std::string&) { [[maybe_unused]] const ssize_t n = write(says[1], "w", 1); },
                           {},
                           [&] {
                             if (resumed) [[maybe_unused]] const ssize_t n = write(asks[1], "a", 1);
                             return false;
                           }});
    bool unheld = false, noted = false, once = false;
    platform::fileio::observeFileCalls([&](const platform::fileio::FileCall& call) {
      if (!writesTo(call, file)) return 0;
      if (!noted && !(noted = noteTurn(turns, turn))) return EIO;
      if (resumed) {
        unheld = unheld || !holdsFlockOf(file);
      } else if (!once) {
        once = true;
        char c = 0;
        return write(writes[1], "b", 1) == 1 && read(go[0], &c, 1) == 1 ? 0 : EIO;
      }
      return 0;
    });
    const std::vector<unsigned char> fresh = pattern(100000, turn);
    const bool saved = platform::writeFileAtomically(
        path, [&](std::FILE* f) { return platform::writeAll(f, fresh.data(), fresh.size()); });
    _exit(unheld ? 2 : saved ? 0 : 1);
  };
  const auto said = [&](int fd) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return poll(&p, 1, 60000) == 1 && read(fd, &c, 1) == 1;
  };
  const auto turnsTaken = [&] {
    std::ifstream noted(turns);
    return std::string((std::istreambuf_iterator<char>(noted)), std::istreambuf_iterator<char>());
  };
  const pid_t first = save('f', true);
  ASSERT_GT(first, 0);
  const bool firstWaits = said(says[0]);
  const pid_t later = firstWaits ? save('l', false) : -1;
  const bool laterWaits = later > 0 && said(says[0]);
  int stopped = 0;
  if (laterWaits && kill(first, SIGSTOP) == 0) waitpid(first, &stopped, WUNTRACED);
  close(other);  // the later save passes the stopped one, and begins to write
  const bool laterWrites = WIFSTOPPED(stopped) && said(writes[0]);
  char drop[4096];
  while (read(asks[0], drop, sizeof drop) > 0) {
  }
  kill(first, SIGCONT);
  int asked = 0, status = 0;
  bool firstEnded = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (pollfd p{asks[0], POLLIN, 0}; laterWrites && asked < 100 && std::chrono::steady_clock::now() < deadline;) {
    if ((firstEnded = waitpid(first, &status, WNOHANG) == first)) break;
    if (poll(&p, 1, 100) == 1) asked += std::max<int>(static_cast<int>(read(asks[0], drop, sizeof drop)), 0);
  }
  const std::string during = turnsTaken();
  [[maybe_unused]] const ssize_t n = write(go[1], "g", 1);
  const int laterStatus = later > 0 ? endOf(later) : -1;
  const int firstStatus = firstEnded ? status : endOf(first);
  for (int fd : {says[0], says[1], asks[0], asks[1], writes[0], writes[1], go[0], go[1]}) close(fd);
  ASSERT_TRUE(firstWaits && laterWaits) << "a save did not wait";
  ASSERT_TRUE(laterWrites) << "the later save did not pass the stopped one";
  EXPECT_EQ(during, "l") << "the resumed save wrote while the later one did";
  EXPECT_EQ(laterStatus, 0);
  EXPECT_EQ(firstStatus, 0) << (WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 2
                                    ? "the resumed save wrote without the file's lock"
                                    : "the resumed save failed");
  EXPECT_EQ(turnsTaken(), "lf");
  EXPECT_TRUE(viqtest::readBytes(folder.file("other.bin")) == pattern(100000, 'f'));
  EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
}

// A waiter stopped just as it lined up (between the two calls by which it takes its place) keeps
// the lock by which waiters take places one at a time, on the byte below the places, 2^62. A
// later save then goes on without a place, rather than waiting for that waiter: here the test's
// own open of the file holds that byte, and the save ends with the file as it wrote it.
TEST(WriteFileAtomically, ASaveGoesOnPastAWaiterStoppedAsItLinedUp) {
  viqtest::TempProgramFolder folder;
  const std::string tmp = folder.file("tmp"), path = folder.file("out.bin");
  std::filesystem::create_directory(tmp);
  viqtest::writeBytes(path, pattern(100000, 1));
  ASSERT_EQ(link(path.c_str(), folder.file("other.bin").c_str()), 0);
  const int stopped = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock byte {};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = off_t(1) << 62;
  byte.l_len = 1;
  ASSERT_EQ(fcntl(stopped, F_OFD_SETLK, &byte), 0);
  const std::vector<unsigned char> fresh = pattern(50000, 2);
  const pid_t save = fork();
  if (save == 0) {
    setenv("TMPDIR", tmp.c_str(), 1);
    const bool saved = platform::writeFileAtomically(
        path, [&](std::FILE* f) { return platform::writeAll(f, fresh.data(), fresh.size()); });
    _exit(saved ? 0 : 1);
  }
  EXPECT_EQ(endOf(save), 0) << "the save waited for the stopped waiter, or failed";
  close(stopped);
  EXPECT_TRUE(viqtest::readBytes(folder.file("other.bin")) == fresh);
}

// Before an in-place save writes the first byte of the file, the copy of the old bytes and the
// note are on disk: the copy synced, the note synced under another name and only then renamed to
// its own (so that a start finds it whole or not at all), and its folder synced after the rename.
// The save's system calls are traced with strace.
TEST(WriteFileAtomically, AnInPlaceSaveHasTheCopyAndTheNoteOnDiskBeforeItWritesTheFile) {
  if (!haveStrace()) GTEST_SKIP() << "no strace here";
  viqtest::TempProgramFolder folder;
  const std::string tmp = folder.file("tmp"), path = folder.file("out.bin"), trace = folder.file("trace");
  std::filesystem::create_directory(tmp);
  ScopedTmpdir tmpdir(tmp);
  viqtest::writeBytes(path, pattern(1 << 20, 1));
  ASSERT_EQ(link(path.c_str(), folder.file("other.bin").c_str()), 0);
  const std::vector<unsigned char> fresh = pattern(3 << 20, 2);
  const TracedSave saved =
      saveUnderTrace(path, fresh,
                     {"-qq", "-f", "-y", "-e", "trace=write,pwrite64,fsync,fdatasync,rename,renameat,renameat2", "-o", trace});
  ASSERT_TRUE(saved.attached) << "strace could not trace the save";
  EXPECT_TRUE(saved.saved);
  EXPECT_EQ(viqtest::readBytes(folder.file("other.bin")), fresh);

  // The place in the trace of the first line that `is` accepts.
  std::vector<std::string> lines;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto first = [&](const std::function<bool(const std::string&)>& is) {
    for (std::size_t i = 0; i < lines.size(); i++)
      if (is(lines[i])) return static_cast<long>(i);
    return -1L;
  };
  const auto has = [](const std::string& line, std::initializer_list<const char*> parts) {
    return std::all_of(parts.begin(), parts.end(), [&](const char* part) { return line.find(part) != std::string::npos; });
  };
  const std::string file = "<" + std::filesystem::canonical(path).string() + ">";
  const long written = first([&](const std::string& l) {
    return (has(l, {" write("}) || has(l, {" pwrite64("})) && l.find(file) != std::string::npos;
  });
  const long copySynced = first([&](const std::string& l) { return has(l, {" fsync(", ".old>"}); });
  const long noteSynced = first([&](const std::string& l) { return has(l, {" fsync(", "/overwriting.part>"}); });
  const long noteRenamed = first([&](const std::string& l) { return has(l, {" rename", "overwriting.part\"", "overwriting\""}); });
  const long folderSynced = first([&](const std::string& l) {
    return noteRenamed >= 0 && &l > &lines[static_cast<std::size_t>(noteRenamed)] && has(l, {" fsync(", "/viqsave-"}) &&
           l.find(".viqtmp") == std::string::npos && l.find("/overwriting") == std::string::npos;
  });
  ASSERT_GE(written, 0) << "no write to the file in the trace";
  for (const auto& [what, at] : {std::pair<const char*, long>{"the copy synced", copySynced}, {"the note synced", noteSynced},
                                 {"the note renamed", noteRenamed}, {"its folder synced", folderSynced}}) {
    EXPECT_GE(at, 0) << what << " is not in the trace";
    EXPECT_LT(at, written) << what << " after the first write to the file";
  }
  EXPECT_LT(copySynced, noteSynced);
  EXPECT_LT(noteSynced, noteRenamed);
}

// A file written in place is overwritten only once a whole copy of its old bytes is on disk with
// its note, wherever the new content goes; where no disk can hold the copy the save is refused and
// the file stays as it was, with a reason that lists what stopped each place ("and" before the
// last). Each case runs with /var/tmp as a small disk of its own ($TMPDIR unset, missing or that
// disk; /tmp, which a restart may empty, keeps no copy of a file elsewhere: new content made under
// $TMPDIR that leaves no room there for the copy moves on to it), the file in a folder elsewhere (or
// on that disk too), saved by a user for whom that folder takes no new file, or as a second name
// of the file. A save killed in the middle of the overwrite leaves a file of old and new bytes,
// which one start makes old again, leaving no work folder anywhere.
TEST(WriteFileAtomically, AnInPlaceSaveKeepsAWholeCopyOfTheOldBytesOnDiskOrIsRefused) {
  if (access("/dev/shm", W_OK | X_OK) != 0) GTEST_SKIP() << "no /dev/shm to hold the file";
  const bool root = getuid() == 0;
  const uid_t saver = root ? 65534 : getuid();
  const std::vector<unsigned char> old = pattern(1 << 20, 1), fresh = pattern(3 << 20, 2);
  const std::size_t stopAt = 2 << 20;
  const std::vector<unsigned char> mixed(fresh.begin(), fresh.begin() + stopAt);
  // A refusal's reason, for the file's folder `dir` and the missing $TMPDIR `missing`.
  using Reason = std::function<std::string(const std::string& dir, const std::string& missing)>;
  const std::string letThrough = ". Set TMPDIR to a writable folder with room";
  // The small disk and the file's folder are memory file systems, taken here as disks.
  platform::fileio::judgeMemoryBy([](const std::string&) { return false; });
  struct Judged {
    ~Judged() { platform::fileio::judgeMemoryBy({}); }
  } judged;
  struct Case {
    const char* what;
    std::size_t varTmpBytes;  // the size of the disk at /var/tmp
    bool hardLinked;          // else one name, in a folder that takes no new file
    bool tmpdirMissing;
    Reason refusal;              // none: saved
    bool varTmpFilled = false;   // /var/tmp full to its last byte
    bool varTmpClosed = false;   // /var/tmp not writable by the saver (when root runs the test)
    bool fileOnVarTmp = false;   // the file's folder on the disk at /var/tmp, which has room for a note only
    bool tmpdirVarTmp = false;   // $TMPDIR is /var/tmp: the first place, for the copy and the new content
  } cases[] = {
      {"folder takes no new file, $TMPDIR missing, /var/tmp with room", 8 << 20, false, true, {}},
      {"folder takes no new file, /var/tmp with room for the new content only", (7 << 20) / 2, false, false, {}},
      {"folder takes no new file, $TMPDIR /var/tmp with room for the new content only", (7 << 20) / 2, false, false,
       {}, false, false, false, true},
      {"hard-linked, /var/tmp with room for the new content only", (7 << 20) / 2, true, false, {}},
      {"hard-linked, /var/tmp with room for a note only", 64 << 10, true, false, {}},
      {"folder takes no new file, /var/tmp with room for a note only", 64 << 10, false, false,
       [&](const std::string& dir, const std::string&) {
         return "/tmp may be emptied at a restart, /var/tmp is full, and the file's folder " + dir + " is not writable" +
                letThrough + ", or free room on a full disk";
       }},
      {"hard-linked, on the disk at /var/tmp, which has room for a note only", (1 << 20) + (64 << 10), true, false,
       [&](const std::string& dir, const std::string&) {
         return "/tmp may be emptied at a restart, /var/tmp is full, and the file's folder " + dir + " is on a full disk" +
                letThrough + ", or free room on a full disk";
       },
       false, false, true},
      {"hard-linked, /var/tmp the one temporary folder that lasts, full", 64 << 10, true, false,
       [&](const std::string&, const std::string&) {
         return "/tmp may be emptied at a restart, /var/tmp is full, and a copy beside the file needs a note under "
                "/var/tmp" +
                letThrough + ", or free room on a full disk";
       },
       true},
      {"hard-linked, $TMPDIR missing, /var/tmp full: the file's disk has room, but no note can name a copy there",
       64 << 10, true, true,
       [&](const std::string&, const std::string& missing) {
         return "TMPDIR " + missing +
                " is missing, /tmp may be emptied at a restart, /var/tmp is full, and a copy beside the file needs a "
                "note under " + missing + " or /var/tmp" +
                letThrough + ", or free room on a full disk";
       },
       true},
      {"folder takes no new file, $TMPDIR missing, /var/tmp not writable", 8 << 20, false, true,
       [&](const std::string& dir, const std::string& missing) {
         return "TMPDIR " + missing + " is missing, /tmp may be emptied at a restart, /var/tmp is not writable, and the "
                "file's folder " + dir + " is not writable" + letThrough;
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.varTmpClosed && !root) continue;  // only root can close /var/tmp to the saver
    // A folder on the disk at /var/tmp is made in the child that mounts it, and checked there.
    std::string files = c.fileOnVarTmp ? "/var/tmp/files" : "/dev/shm/viqfiles-XXXXXX";
    if (!c.fileOnVarTmp) ASSERT_NE(mkdtemp(files.data()), nullptr);
    const std::string dir = files + "/", path = dir + "out.bin";
    const std::vector<std::string> names =
        c.hardLinked ? std::vector<std::string>{"other.bin", "out.bin"} : std::vector<std::string>{"out.bin"};
    const auto makeFile = [&] {
      if (c.fileOnVarTmp) mkdir(files.c_str(), 0755);
      chmod(files.c_str(), 0755);
      viqtest::writeBytes(path, old);
      chown(path.c_str(), saver, saver);
      if (c.hardLinked) {
        chown(files.c_str(), saver, saver);
        link(path.c_str(), (dir + "other.bin").c_str());
      } else {
        chmod(path.c_str(), 0644);
        if (!root) chmod(files.c_str(), 0555);
      }
    };
    if (!c.fileOnVarTmp) makeFile();
    const std::optional<std::string> report = viqtest::withSmallDisk("/var/tmp", c.varTmpBytes, [&]() -> std::string {
      if (c.fileOnVarTmp) makeFile();
      if (c.tmpdirMissing)
        setenv("TMPDIR", (dir + "missing").c_str(), 1);
      else if (c.tmpdirVarTmp)
        setenv("TMPDIR", "/var/tmp", 1);
      else
        unsetenv("TMPDIR");
      if (c.varTmpClosed) chmod("/var/tmp", 0755);
      if (c.varTmpFilled) {
        std::FILE* filler = std::fopen("/var/tmp/filler", "wb");
        const std::vector<char> block(4096, 'f');
        while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        if (filler) std::fclose(filler);
      }
      std::string r;
      if (c.refusal) {
        const SaveReport saved = saveAs(saver, saver, path, false);
        const std::string expected = "No place for a copy of the old bytes, which a save in place keeps until it is done: " +
                                     c.refusal(dir, dir + "missing");
        if (saved.saved) r += "saved\n";
        if (std::string(saved.reason) != expected) r += std::string("refused with the reason: ") + saved.reason + "\n";
      } else {
        const pid_t killed = inPlaceSaveEndedInTheMiddle(path, fresh, stopAt, MiddleOfSave::killed, saver);
        if (killed <= 0) return "the save's process did not end in the middle of it";
        if (viqtest::readBytes(path) != mixed) r += "the file is not mixed after the kill\n";
        const pid_t start = fork();
        if (start == 0) {
          _exit((saver == geteuid() || becomeUser(saver)) && platform::removeStaleTemporaryFiles("/nonexistent/") >= 0 &&
                        platform::removeStaleWorkFolders() >= 0
                    ? 0
                    : 1);
        }
        int status = 0;
        if (waitpid(start, &status, 0) != start || !WIFEXITED(status) || WEXITSTATUS(status) != 0) r += "the start failed\n";
      }
      if (viqtest::readBytes(path) != old) r += "the file does not hold its old bytes\n";
      std::filesystem::remove("/var/tmp/filler");
      if (c.fileOnVarTmp) {
        if (viqtest::folderEntries(files) != names) r += files + " holds " + joined(viqtest::folderEntries(files)) + "\n";
        std::filesystem::remove_all(files);
      }
      if (!viqtest::folderEntries("/var/tmp").empty()) r += "/var/tmp holds " + joined(viqtest::folderEntries("/var/tmp")) + "\n";
      return r;
    });
    if (!c.fileOnVarTmp) {
      chmod(files.c_str(), 0755);
      EXPECT_EQ(viqtest::folderEntries(files), names);
      std::filesystem::remove_all(files);
    }
    if (!report) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    EXPECT_EQ(*report, "");
  }
}


// The copy of the old bytes is kept only where it outlives what the file outlives: a file on a
// disk never has it on a memory file system (one that a restart empties), so that a save killed
// in the middle of its overwrite, then a restart that empties $TMPDIR, still gets the old bytes
// back at one start; the copy is not under $TMPDIR. A file held in memory itself may have it on
// its own file system: there it goes under $TMPDIR. A file under /tmp may have it under /tmp where
// the two are on one disk, never where the file is on a disk of its own mounted under /tmp, which
// outlives the restart that empties /tmp. Where every place is held in memory, the save of a file
// on a disk is refused with what stopped each. Which folders are held in memory is told here.
TEST(WriteFileAtomically, TheCopyOfTheOldBytesIsKeptOnlyWhereItOutlivesARestart) {
  viqtest::TempProgramFolder folder;
  const std::string tmp = folder.file("tmp"), dir = folder.file("files/"), path = dir + "out.bin";
  std::filesystem::create_directories(dir);
  std::filesystem::create_directory(tmp);
  ScopedTmpdir tmpdir(tmp);
  const std::vector<unsigned char> old = pattern(1 << 20, 1), fresh = pattern(3 << 20, 2);
  // Stand-ins for /tmp and /var/tmp, out of reach of the starts of other tests that run meanwhile.
  const std::string sysTmp = folder.file("sys-tmp"), sysVarTmp = folder.file("sys-var-tmp");
  std::filesystem::create_directory(sysTmp);
  std::filesystem::create_directory(sysVarTmp);
  struct Judged {
    std::vector<std::string> systemFolders;
    ~Judged() {
      platform::fileio::judgeMemoryBy({});
      platform::workfolders::useSystemTemporaryFolders(systemFolders);
    }
  } judged{platform::workfolders::useSystemTemporaryFolders({sysTmp, sysVarTmp})};
  // The folders held in memory, and what is in them.
  const auto inMemory = [](std::vector<std::string> folders) {
    platform::fileio::judgeMemoryBy([folders](const std::string& p) {
      return std::any_of(folders.begin(), folders.end(), [&](std::string f) {
        if (f.size() > 1 && f.back() == '/') f.pop_back();
        return p.rfind(f, 0) == 0 && (p.size() == f.size() || p[f.size()] == '/');
      });
    });
  };
  const auto place = [&] {
    viqtest::writeBytes(path, old);
    std::filesystem::remove(dir + "other.bin");
    ASSERT_EQ(link(path.c_str(), (dir + "other.bin").c_str()), 0);
  };
  const auto workFolders = [](const std::string& root, pid_t pid) {
    int n = 0;
    for (const std::string& name : viqtest::folderEntries(root)) n += name.rfind("viqsave-" + std::to_string(pid) + "-", 0) == 0;
    return n;
  };
  std::string notTried;  // the case that needs a mount, where none is permitted: the test skips at its end
  {
    SCOPED_TRACE("TMPDIR held in memory, the file on a disk");
    inMemory({tmp});
    place();
    const pid_t killed = inPlaceSaveEndedInTheMiddle(path, fresh, 2 << 20, MiddleOfSave::killed, geteuid());
    ASSERT_GT(killed, 0);
    ASSERT_NE(viqtest::readBytes(path), old);
    EXPECT_EQ(workFolders(sysTmp, killed) + workFolders(sysVarTmp, killed), 1) << "the copy is not under /tmp or /var/tmp";
    for (const std::string& name : viqtest::folderEntries(tmp)) std::filesystem::remove_all(tmp + "/" + name);  // a restart
    platform::removeStaleWorkFolders();
    EXPECT_TRUE(viqtest::readBytes(path) == old) << "the restart lost the copy of the old bytes";
    EXPECT_EQ(workFolders(sysTmp, killed) + workFolders(sysVarTmp, killed), 0);
  }
  {
    SCOPED_TRACE("the file held in memory too");
    inMemory({tmp, dir});
    place();
    const pid_t killed = inPlaceSaveEndedInTheMiddle(path, fresh, 2 << 20, MiddleOfSave::killed, geteuid());
    ASSERT_GT(killed, 0);
    EXPECT_EQ(workFolders(tmp, killed), 1) << "the copy is not under $TMPDIR";
    EXPECT_EQ(workFolders(sysTmp, killed) + workFolders(sysVarTmp, killed), 0) << "the copy is not under $TMPDIR";
    platform::removeStaleWorkFolders();
    EXPECT_TRUE(viqtest::readBytes(path) == old);
    EXPECT_EQ(workFolders(tmp, killed), 0);
  }
  {
    SCOPED_TRACE("the file under /tmp, on the disk that holds /tmp");
    ScopedTmpdir unset(sysTmp);  // as $TMPDIR unset: /tmp first
    inMemory({});
    const std::string underTmp = sysTmp + "/files/out.bin";
    std::filesystem::create_directory(sysTmp + "/files");
    viqtest::writeBytes(underTmp, old);
    ASSERT_EQ(link(underTmp.c_str(), (sysTmp + "/files/other.bin").c_str()), 0);
    const pid_t killed = inPlaceSaveEndedInTheMiddle(underTmp, fresh, 2 << 20, MiddleOfSave::killed, geteuid());
    ASSERT_GT(killed, 0);
    EXPECT_EQ(workFolders(sysTmp, killed), 1) << "the copy is not under /tmp";
    platform::removeStaleWorkFolders();
    EXPECT_TRUE(viqtest::readBytes(underTmp) == old);
    std::filesystem::remove_all(sysTmp + "/files");
  }
  {
    SCOPED_TRACE("the file on a disk mounted under /tmp");
    inMemory({tmp});
    const std::string mnt = sysTmp + "/mnt", onDisk = mnt + "/out.bin";
    std::filesystem::create_directory(mnt);
    const std::optional<std::string> report = viqtest::withSmallDisk(mnt, 16 << 20, [&]() -> std::string {
      viqtest::writeBytes(onDisk, old);
      if (link(onDisk.c_str(), (mnt + "/other.bin").c_str()) != 0) return "no second name";
      const pid_t killed = inPlaceSaveEndedInTheMiddle(onDisk, fresh, 2 << 20, MiddleOfSave::killed, geteuid());
      if (killed <= 0) return "the save's process did not end in the middle of it";
      std::string r;
      if (viqtest::readBytes(onDisk) == old) r += "the file is unchanged after the kill\n";
      if (workFolders(sysVarTmp, killed) != 1) r += "the copy is not under /var/tmp\n";
      // A restart that empties /tmp and keeps the disk mounted there.
      for (const std::string& name : viqtest::folderEntries(sysTmp))
        if (name != "mnt") std::filesystem::remove_all(sysTmp + "/" + name);
      platform::removeStaleWorkFolders();
      if (viqtest::readBytes(onDisk) != old) r += "the restart lost the copy of the old bytes\n";
      if (workFolders(sysVarTmp, killed) != 0) r += "the work folder stays\n";
      return r;
    });
    std::filesystem::remove_all(mnt);
    if (report)
      EXPECT_EQ(*report, "");
    else
      notTried = "a file on a disk mounted under /tmp";
  }
  {
    SCOPED_TRACE("every temporary folder held in memory");
    inMemory({tmp, sysTmp, sysVarTmp});
    place();
    const platform::SaveResult saved = platform::writeFileAtomically(path, [&](std::FILE* f) {
      return platform::writeAll(f, fresh.data(), fresh.size());
    });
    EXPECT_FALSE(saved);
    EXPECT_TRUE(saved.refused());
    EXPECT_EQ(saved.reason(), "No place for a copy of the old bytes, which a save in place keeps until it is done: TMPDIR " +
                                  tmp + " is held in memory, " + sysTmp + " is held in memory, " + sysVarTmp +
                                  " is held in memory, and a copy beside the file needs a note under a temporary "
                                  "folder that a restart does not empty. Set TMPDIR to a writable folder with room");
    EXPECT_TRUE(viqtest::readBytes(path) == old);
    EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
  }
  if (!notTried.empty()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: not tried: " << notTried;
}

// For a file that a restart may take too (held in memory, or under /tmp), the refusal of an
// in-place save gives each place the reason that is true for that file: not the restart, which
// takes the file as well, but another file system than the file's, or another mount of the same
// one (a folder of /tmp's own disk bound under /tmp); a memory file system never takes the copy
// for a file on another. The reasons for a file on a disk stay as they were. /var/tmp is
// read-only, so no place lasts that could name a copy beside the file. A file of a disk bound on
// its own name in /tmp, or on a memory file system, is judged by its own mount, not its folder's:
// neither that folder nor the temporary folders there keep its copy. Real mounts: memory file
// systems under /tmp and elsewhere, bind mounts of a folder and of files; which of them are held
// in memory is told here, as the places the test makes are on whatever disk holds it.
TEST(WriteFileAtomically, ARefusalGivesEachPlaceTheReasonTrueForTheFile) {
  viqtest::TempProgramFolder folder;
  const std::string base = folder.path(), sysTmp = base + "sys-tmp", sysVarTmp = base + "sys-var-tmp";
  const std::string tmpShm = sysTmp + "/shm", tmpBound = sysTmp + "/bm", shm1 = base + "shm1", shm2 = base + "shm2";
  for (const std::string& f : {sysVarTmp, tmpShm, tmpBound, sysTmp + "/user", shm1, shm2, base + "bm", base + "disk"})
    std::filesystem::create_directories(f);
  // Files of the disk, each with a second name (saved in place), to be bound on their own names.
  const std::string boundInTmp = sysTmp + "/bound", boundInMemory = shm1 + "/bound";
  for (const std::string& f : {base + "bf1", base + "bf2"}) {
    std::filesystem::create_directories(f);
    viqtest::writeBytes(f + "/out.bin", pattern(1 << 16, 1));
    ASSERT_EQ(link((f + "/out.bin").c_str(), (f + "/other.bin").c_str()), 0);
  }
  struct Judged {
    std::vector<std::string> systemFolders;
    ~Judged() {
      platform::fileio::judgeMemoryBy({});
      platform::workfolders::useSystemTemporaryFolders(systemFolders);
    }
  } judged{platform::workfolders::useSystemTemporaryFolders({sysTmp, sysVarTmp})};
  platform::fileio::judgeMemoryBy([memories = std::vector<std::string>{tmpShm, shm1, shm2},
                                    disk = boundInMemory + "/out.bin"](const std::string& p) {
    return p != disk && std::any_of(memories.begin(), memories.end(),
                                    [&](const std::string& m) { return p == m || p.rfind(m + "/", 0) == 0; });
  });
  const std::string lastly = sysVarTmp + " is not writable, and a copy beside the file needs a note under " + sysVarTmp;
  const struct {
    const char* what;
    std::string fileFolder;
    std::optional<std::string> tmpdir;  // none: unset
    std::string places;                 // what stopped each place; empty: saved
    bool bound = false;                 // the file is a disk's, bound on its own name in that folder
  } cases[] = {
      {"a file on a memory file system under /tmp", tmpShm, {},
       sysTmp + " is on another file system than the file, " + lastly},
      {"a file on a memory file system under /tmp, $TMPDIR under /tmp", tmpShm, sysTmp + "/user",
       "TMPDIR " + sysTmp + "/user is on another file system than the file, " + sysTmp +
           " is on another file system than the file, " + lastly},
      {"a file on a memory file system, $TMPDIR on another", shm1, shm2,
       "TMPDIR " + shm2 + " is on another file system than the file, " + sysTmp +
           " is on another file system than the file, " + lastly},
      {"a file on a memory file system, $TMPDIR on the same", shm1, shm1 + "/tmp", ""},
      {"a file in a folder of /tmp's own disk bound under /tmp", tmpBound, {},
       sysTmp + " is on another mount than the file, " + lastly},
      {"a file on a disk, $TMPDIR on a memory file system", base + "disk", shm2,
       "TMPDIR " + shm2 + " is held in memory, " + sysTmp + " may be emptied at a restart, " + lastly},
      {"a file on a disk, $TMPDIR under /tmp", base + "disk", sysTmp + "/user",
       "TMPDIR " + sysTmp + "/user is under " + sysTmp + ", which a restart may empty, " + sysTmp +
           " may be emptied at a restart, " + lastly},
      {"a disk's file bound on its own name in /tmp", boundInTmp, {},
       sysTmp + " is on another mount than the file, " + sysVarTmp + " is not writable, and the file's folder " +
           boundInTmp + "/ is on another mount than the file",
       true},
      {"a disk's file bound on its own name on a memory file system, $TMPDIR there", boundInMemory, shm1 + "/tmp",
       "TMPDIR " + shm1 + "/tmp is held in memory, " + sysTmp + " may be emptied at a restart, " + sysVarTmp +
           " is not writable, and the file's folder " + boundInMemory + "/ is held in memory",
       true},
  };
  const auto memory = [](const std::string& at) { return mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16m") == 0; };
  const auto bind = [](const std::string& from, const std::string& at) {
    return mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  };
  // A disk's file bound on the name out.bin in `folder` (made first, as a restart would leave it).
  const auto bindFile = [&](const std::string& from, const std::string& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/out.bin").close();
    return bind(from, folder + "/out.bin");
  };
  const std::optional<std::string> report = viqtest::withMounts(
      [&] {
        return memory(tmpShm) && memory(shm1) && memory(shm2) && bind(base + "bm", tmpBound) &&
               bindFile(base + "bf1/out.bin", boundInTmp) && bindFile(base + "bf2/out.bin", boundInMemory) &&
               bind(sysVarTmp, sysVarTmp) &&
               mount(nullptr, sysVarTmp.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
      },
      [&] {
        std::string r;
        for (const auto& c : cases) {
          const std::string dir = c.bound ? c.fileFolder : c.fileFolder + "/d", path = dir + "/out.bin";
          if (c.tmpdir) std::filesystem::create_directories(*c.tmpdir);
          if (!c.bound) {
            std::filesystem::create_directories(dir);
            viqtest::writeBytes(path, pattern(1 << 16, 1));
            if (link(path.c_str(), (dir + "/other.bin").c_str()) != 0) return std::string("no second name");
          }
          if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir->c_str(), 1);
          else
            unsetenv("TMPDIR");
          const std::vector<unsigned char> fresh = pattern(1 << 16, 2);
          const platform::SaveResult saved = platform::writeFileAtomically(
              path, [&](std::FILE* f) { return platform::writeAll(f, fresh.data(), fresh.size()); });
          const std::string expected =
              c.places.empty()
                  ? std::string()
                  : "No place for a copy of the old bytes, which a save in place keeps until it is done: " + c.places +
                        ". Set TMPDIR to a writable folder with room";
          if (saved ? !expected.empty() : saved.reason() != expected)
            r += std::string(c.what) + ": " + (saved ? "saved" : "refused with the reason: " + saved.reason()) + "\n";
          if (!c.bound) std::filesystem::remove_all(dir);
        }
        return r;
      });
  if (!report) GTEST_SKIP() << "mounting is not permitted here";
  EXPECT_EQ(*report, "");
}

// The copy of the old bytes is the file's own name with ".old", which `ls` shows: without the
// leading dot of a hidden file's name, and cut short, never inside a character, where it would be
// longer than a folder entry may be. A start finds it by its note.
TEST(WriteFileAtomically, TheCopyOfTheOldBytesIsNamedAsTheFile) {
  viqtest::TempProgramFolder folder;
  const std::string tmp = folder.file("tmp");
  std::filesystem::create_directory(tmp);
  ScopedTmpdir tmpdir(tmp);
  std::string accented;
  for (int i = 0; i < 127; i++) accented += "\xc3\xa9";  // 254 bytes of é
  const struct {
    std::string name, copy;
  } cases[] = {
      {"a.png", "a.png.old"},
      {".hidden.png", "hidden.png.old"},
      {std::string(255, 'x'), std::string(251, 'x') + ".old"},
      {accented, accented.substr(0, 250) + ".old"},
  };
  const std::vector<unsigned char> old = pattern(1 << 20, 1), fresh = pattern(3 << 20, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy);
    const std::string path = folder.file(c.name);
    viqtest::writeBytes(path, old);
    ASSERT_EQ(link(path.c_str(), folder.file("other").c_str()), 0);
    const pid_t killed = inPlaceSaveEndedInTheMiddle(path, fresh, 2 << 20, MiddleOfSave::killed, geteuid());
    ASSERT_GT(killed, 0) << "the save's process did not end in the middle of it";
    const std::vector<std::string> left = viqtest::folderEntries(tmp);
    ASSERT_EQ(left.size(), 1u);
    const std::string kept = tmp + "/" + left[0];
    EXPECT_TRUE(viqtest::readBytes(kept + "/" + c.copy) == old) << joined(viqtest::folderEntries(kept));
    platform::removeStaleWorkFolders();
    EXPECT_TRUE(viqtest::readBytes(path) == old);
    EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
    std::filesystem::remove(path);
    std::filesystem::remove(folder.file("other"));
  }
}

// A process that ends while saves of its other threads are still running waits for them for a
// while (finishSavesBeforeEnd); when the wait runs out, the saves it cuts short leave nothing:
// their work folders, beside the file or under $TMPDIR, are gone before the process ends, and the
// saves go no further, so the file each was to replace stays as it was, also one that was to be
// written in place. Each case runs in a child process whose end it is; its save stops in the
// middle of its writer until the wait has run out, and is let go on after that.
TEST(WriteFileAtomically, SavesThatAnEndCutsShortLeaveNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // out.png and its other names, "old"; none: a new file
    bool named;
  } cases[] = {
      {"a new file, through a stream", {}, false},
      {"over a file, by name", {"out.png"}, true},
      {"over a hard-linked file, written in place", {"other.png", "out.png"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viqtest::TempProgramFolder folder;
    const std::string dir = folder.file("files/"), tmp = folder.file("tmp"), out = dir + "out.png";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directory(tmp);
    for (const std::string& name : c.files) {
      if (name == c.files.front())
        viqtest::writeBytes(dir + name, {'o', 'l', 'd'});
      else
        ASSERT_EQ(link((dir + c.files.front()).c_str(), (dir + name).c_str()), 0);
    }
    int status = 0;
    const std::string text = reportOfChild(tmp, [&] {
      std::mutex lock;
      std::condition_variable changed;
      bool inside = false, letGo = false;
      auto writeHalting = [&](std::FILE* f) {
        if (!platform::writeAll(f, "ne", 2) || std::fflush(f) != 0) return false;
        std::unique_lock<std::mutex> hold(lock);
        inside = true;
        changed.notify_all();
        changed.wait(hold, [&] { return letGo; });
        return platform::writeAll(f, "w", 1);
      };
      bool saved = true;
      std::thread save([&] {
        if (c.named) {
          saved = platform::writeFileAtomicallyByName(out, [&](const std::string& at) {
            std::FILE* f = std::fopen(at.c_str(), "wb");
            if (!f) return false;
            const bool ok = writeHalting(f);
            return std::fclose(f) == 0 && ok;
          });
        } else {
          saved = platform::writeFileAtomically(out, writeHalting);
        }
      });
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return inside; });
      }
      std::string text = platform::finishSavesBeforeEnd(std::chrono::milliseconds(1)) ? "not cut" : "cut short";
      text += "; beside the file: " + joined(viqtest::folderEntries(dir));
      text += "; in $TMPDIR: " + joined(viqtest::folderEntries(tmp));
      {
        std::lock_guard<std::mutex> hold(lock);
        letGo = true;
      }
      changed.notify_all();
      save.join();
      text += saved ? "; saved" : "; not saved";
      return text;
    }, status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> names = c.files;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(text, "cut short; beside the file: " + joined(names) + "; in $TMPDIR: nothing; not saved");
    for (const std::string& name : c.files) EXPECT_EQ(textOf(dir + name), "old") << name;
    EXPECT_EQ(viqtest::folderEntries(dir), names);
    EXPECT_TRUE(viqtest::folderEntries(tmp).empty());
  }
}

// At the end of the process, the saves of the ending thread itself (its clean-up's) go on, also
// one written in place whose turn comes on another thread, though the end has cut short the saves
// of the other threads: it waits for another save of its file, then writes. It runs in a child
// process, whose other thread's save is held in its writer until the end has cut it short; the
// other save of the file is a lock held here (the test's alone), let go once the child's save says
// that it waits (or the child has ended).
TEST(WriteFileAtomically, TheEndingThreadsOwnSaveInPlaceWaitsForItsTurnAndWrites) {
  viqtest::TempProgramFolder folder;
  const std::string tmp = folder.file("tmp"), path = folder.file("out.bin");
  std::filesystem::create_directory(tmp);
  const std::vector<unsigned char> old = pattern(100000, 1), fresh = pattern(50000, 2);
  viqtest::writeBytes(path, old);
  ASSERT_EQ(link(path.c_str(), folder.file("other.bin").c_str()), 0);
  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  int waits[2];
  ASSERT_EQ(pipe(waits), 0);
  int status = 0;
  const std::string text = reportOfChild(
      tmp,
      [&] {
        close(other);  // the lock is this process's alone
        close(waits[0]);
        std::mutex m;
        std::condition_variable changed;
        bool inside = false, goOn = false;
        std::thread held([&] {
          platform::writeFileAtomically(folder.file("cut.bin"), [&](std::FILE* f) {
            std::unique_lock<std::mutex> lock(m);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return goOn; });
            return platform::writeAll(f, "x", 1);
          });
        });
        {
          std::unique_lock<std::mutex> lock(m);
          changed.wait(lock, [&] { return inside; });
        }
        std::string text = platform::finishSavesBeforeEnd(std::chrono::milliseconds(1)) ? "not cut; " : "cut short; ";
        platform::setSaveWait(
            {[&](const std::string&) { [[maybe_unused]] const ssize_t n = write(waits[1], "w", 1); }, {}, {}});
        const platform::SaveResult saved = platform::writeFileAtomically(
            path, [&](std::FILE* f) { return platform::writeAll(f, fresh.data(), fresh.size()); });
        text += saved ? "saved" : "not saved: " + saved.reason();
        {
          std::lock_guard<std::mutex> lock(m);
          goOn = true;
        }
        changed.notify_all();
        held.join();
        return text;
      },
      status,
      [&] {
        // The child alone holds the writing end now: its end is seen as the end of the pipe.
        close(waits[1]);
        pollfd said{waits[0], POLLIN, 0};
        poll(&said, 1, 60000);
        close(other);
      });
  close(waits[0]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "cut short; saved");
  EXPECT_TRUE(viqtest::readBytes(folder.file("other.bin")) == fresh);
}
