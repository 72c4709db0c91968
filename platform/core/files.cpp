#include "platform/core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/core/launch.h"

namespace platform {

namespace {

constexpr const char kTemporarySuffix[] = ".viqtmp";

// Closes a descriptor when the object ends, keeping errno.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and tells whether the close succeeded (errno tells why not).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The name of the destination's temporary files up to the process id: ".<name>." (the name
// cut short so that the whole stays within the length a folder entry can have).
std::string temporaryPrefixOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 160) name.resize(160);
  return "." + name + ".";
}

// A number no other user can foresee (the process id in a temporary name is visible to all):
// from the kernel's random source, else from the clock and a serial.
std::uint64_t unguessable() {
  std::uint64_t r = 0;
  for (int tries = 0; tries < 4; tries++)
    if (::getrandom(&r, sizeof r, 0) == static_cast<ssize_t>(sizeof r)) return r;
  static std::atomic<std::uint64_t> serial{0};
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::uint64_t>(now.tv_sec) * 1000000007u) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
         (serial++ << 44);
}

// ".<name>.<pid>-<random number>.viqtmp", the name of a temporary of the destination `path`.
std::string temporaryNameFor(const std::string& path) {
  return temporaryPrefixOf(path) + std::to_string(::getpid()) + "-" + std::to_string(unguessable()) +
         kTemporarySuffix;
}

// The process id in a temporary file's name, or 0 when the name is not one.
pid_t ownerOf(const std::string& name) {
  constexpr std::size_t suffix = sizeof kTemporarySuffix - 1;
  if (name.size() <= suffix + 1 || name[0] != '.' || name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0)
    return 0;
  const std::string stem = name.substr(0, name.size() - suffix);
  const std::size_t dot = stem.rfind('.');
  if (dot == 0 || dot == std::string::npos) return 0;
  const std::string tag = stem.substr(dot + 1);  // <pid>-<number>
  const std::size_t dash = tag.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == tag.size()) return 0;
  long long pid = 0;
  for (std::size_t i = 0; i < tag.size(); i++) {
    if (i == dash) continue;
    if (tag[i] < '0' || tag[i] > '9') return 0;
    if (i < dash && (pid = pid * 10 + (tag[i] - '0')) > 0x7fffffff) return 0;
  }
  return static_cast<pid_t>(pid);
}

// Whether the process `owner` that made a temporary may still be writing it (another instance, a
// worker); `ownIsRunning` tells for this process's own.
bool ownerRuns(pid_t owner, bool ownIsRunning) { return owner == ::getpid() ? ownIsRunning : ProcessRuns(owner); }

// The folder under which saves make the work folders that do not go beside the destination.
std::string temporaryRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// The folders that can hold the work folders of saves, in the order they are tried: $TMPDIR, and
// /tmp when $TMPDIR names another folder (one that may be missing or of no use to this user).
std::vector<std::string> temporaryRoots() {
  std::vector<std::string> roots{temporaryRoot()};
  struct stat a {}, b {};
  if (roots[0] != "/tmp" && !(::stat(roots[0].c_str(), &a) == 0 && ::stat("/tmp", &b) == 0 &&
                              a.st_dev == b.st_dev && a.st_ino == b.st_ino))
    roots.emplace_back("/tmp");
  return roots;
}

constexpr const char kWorkFolderPrefix[] = "viqsave-";

// The pattern, for mkdtemp, of a work folder of this process under the temporary folder `root`.
std::string workFolderPatternIn(const std::string& root) {
  return root + "/" + kWorkFolderPrefix + std::to_string(::getpid()) + "-XXXXXX";
}

// The process id in the name of a work folder under $TMPDIR ("viqsave-<pid>-XXXXXX"), or 0 when
// the name is not one.
pid_t workFolderOwner(const std::string& name) {
  constexpr std::size_t prefix = sizeof kWorkFolderPrefix - 1;
  if (name.compare(0, prefix, kWorkFolderPrefix) != 0) return 0;
  const std::size_t dash = name.find('-', prefix);
  if (dash == std::string::npos || dash == prefix || name.size() - dash - 1 != 6) return 0;
  long long pid = 0;
  for (std::size_t i = prefix; i < dash; i++)
    if (name[i] < '0' || name[i] > '9' || (pid = pid * 10 + (name[i] - '0')) > 0x7fffffff) return 0;
  return static_cast<pid_t>(pid);
}

// The names in the open folder `folder` (without "." and "..").
std::vector<std::string> entriesOf(int folder) {
  std::vector<std::string> names;
  const int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

// The file in every work folder that the saving process holds locked (flock) while the folder is
// in use. The system lets the lock go when the process ends, however it ends, so a clean-up tells
// the folder of a killed save from that of a running one by the lock, which a process that was
// given the same id later cannot hold.
constexpr const char kHeldName[] = "held";

// Whether the save that made the work folder open as `folder` may still be running: its lock is
// held. A folder without the lock (made by an earlier build, or by a save killed before its lock
// was in place) is judged by the process id in its name, `owner`; `ownIsRunning` tells for this
// process's own. When the save has ended, `probe` keeps its lock until the caller is done, so
// that a clean-up running at the same time leaves the folder to this one.
bool madeByRunningSave(int folder, pid_t owner, bool ownIsRunning, Descriptor& probe) {
  probe.reset(::openat(folder, kHeldName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (probe.get() >= 0) {
    if (::flock(probe.get(), LOCK_EX | LOCK_NB) == 0) return false;
    if (errno == EWOULDBLOCK) return true;
    probe.reset();  // a file system without locks: the process id tells
  }
  return ownerRuns(owner, ownIsRunning);
}

// The note a work folder under $TMPDIR (or /tmp) holds when its save made a work folder beside
// the file: the name from the root of that folder. A start looks for work folders under the
// temporary folders; through this note it finds that one too.
constexpr const char kBesideNote[] = "beside";
constexpr const char kBesideMark[] = "viq-beside";

bool writeNote(const std::string& folder, const char* name, const char* mark, std::initializer_list<std::string> fields,
               bool sync);
std::string fromRoot(const std::string& path);

// Who made a folder that removeWorkFolder is to remove.
enum class Maker {
  thisSave,    // this process, which removes it without further checks
  endedSave,   // a save known to have ended (named by the note of another work folder of it)
  unknownSave  // found by a clean-up: removed only when its save has ended
};

bool finishInterruptedOverwrite(int folder);
bool removeWorkFolderBeside(int folder, pid_t owner);

// Removes the folder `name` of the open folder `parent`, with the files in it. It is opened first
// (never through a link) and its entries are unlinked relative to it, so nothing another user
// changes meanwhile can steer the removal elsewhere. A folder found by a clean-up (`maker` not
// thisSave) is removed only when it is of the kind this user's saves make (a folder of this
// user's that no one else may enter) and, for unknownSave, when its save has ended (see
// madeByRunningSave: `owner`, `ownIsRunning`); first the overwrite its killed save left undone
// is finished (see finishInterruptedOverwrite), also in the work folder beside the file that it
// names (see removeWorkFolderBeside). A folder that still holds the only copy of old bytes whose
// put-back could not be judged stays. True when it is gone.
bool removeWorkFolder(int parent, const std::string& name, Maker maker, pid_t owner = 0, bool ownIsRunning = true) {
  Descriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0) return false;
  Descriptor probe;
  if (maker != Maker::thisSave) {
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return false;
    if (maker == Maker::unknownSave && madeByRunningSave(folder.get(), owner, ownIsRunning, probe)) return false;
    if (!finishInterruptedOverwrite(folder.get()) || !removeWorkFolderBeside(folder.get(), workFolderOwner(name)))
      return false;
  }
  for (const std::string& entry : entriesOf(folder.get())) {
    struct stat e {};
    if (::fstatat(folder.get(), entry.c_str(), &e, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(e.st_mode))
      ::unlinkat(folder.get(), entry.c_str(), 0);
  }
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

// Removes the temporaries of the folder whose names `ofInterest(name, owner)` accepts, when this
// user made them and their save has ended: the private folders of saves (see removeWorkFolder)
// and single files (what earlier builds left, judged by the process id); never a link, nor
// another user's entry. `ownIsRunning`: whether this process's own count as running. Returns how
// many were removed.
int removeTemporaries(const std::string& folder, const std::function<bool(const std::string&, pid_t)>& ofInterest,
                      bool ownIsRunning) {
  Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return 0;
  const uid_t me = ::geteuid();
  int removed = 0;
  for (const std::string& name : entriesOf(dir.get())) {
    const pid_t owner = ownerOf(name);
    struct stat st {};
    if (owner <= 0 || !ofInterest(name, owner) || ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_uid != me)
      continue;
    if (S_ISDIR(st.st_mode))
      removed += removeWorkFolder(dir.get(), name, Maker::unknownSave, owner, ownIsRunning) ? 1 : 0;
    else if (S_ISREG(st.st_mode) && st.st_nlink == 1 && !ownerRuns(owner, ownIsRunning))
      removed += ::unlinkat(dir.get(), name.c_str(), 0) == 0 ? 1 : 0;
  }
  return removed;
}

// Before a save: the temporaries that earlier saves of the same destination left behind when
// their process was killed. Those of running saves, this process's among them, stay.
void removeStaleTemporariesOf(const std::string& path) {
  const int saved = errno;
  const std::string prefix = temporaryPrefixOf(path);
  removeTemporaries(
      folderOf(path),
      [&](const std::string& name, pid_t) {
        // The rest of the name must be "<pid>-<number>.viqtmp": ".a.tif.1-0.viqtmp" is not one of "a".
        return name.compare(0, prefix.size(), prefix) == 0 &&
               name.find('.', prefix.size()) == name.size() - (sizeof kTemporarySuffix - 1);
      },
      true);
  errno = saved;
}

// The work folders under $TMPDIR and /tmp of this user's saves that have ended (this process's
// own, when they hold no lock, count as running when `ownIsRunning`), each removed after
// finishing the overwrite it left undone. Returns how many were removed.
int removeStaleWorkFoldersNow(bool ownIsRunning) {
  const int saved = errno;
  int removed = 0;
  const uid_t me = ::geteuid();
  for (const std::string& root : temporaryRoots()) {
    Descriptor dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) continue;
    for (const std::string& name : entriesOf(dir.get())) {
      const pid_t owner = workFolderOwner(name);
      struct stat st {};
      if (owner <= 0 || ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me ||
          !S_ISDIR(st.st_mode))
        continue;
      removed += removeWorkFolder(dir.get(), name, Maker::unknownSave, owner, ownIsRunning) ? 1 : 0;
    }
  }
  errno = saved;
  return removed;
}

std::atomic<std::uint64_t> syncs{0};

// fsync, counted.
bool syncToDisk(int fd) {
  syncs.fetch_add(1, std::memory_order_relaxed);
  return ::fsync(fd) == 0;
}

void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncToDisk(fd);  // the rename is done: a folder that cannot be synced changes nothing for the caller
  ::close(fd);
}

bool refused(int error) { return error == EACCES || error == EPERM; }

// A place that has no room left for a file (a full disk, a used-up quota).
bool outOfRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// Whether a save may follow the link `link` (`st` its lstat). In a folder that is sticky and
// writable by others (the system's temporary folder, a shared drop folder) any user can place a
// link at the name another user is about to save to, and send that save to a file of the saver's
// choosing. So there, as the kernel's own guard (fs.protected_symlinks) rules for the links it
// follows, a link is followed only when its owner is this user or the folder's owner; otherwise
// false with errno EACCES.
bool mayFollow(const std::string& link, const struct stat& st) {
  struct stat folder {};
  if (::stat(folderOf(link).c_str(), &folder) != 0) return false;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || st.st_uid == ::geteuid() ||
      st.st_uid == folder.st_uid)
    return true;
  errno = EACCES;
  return false;
}

// The file a save of `path` writes: the final target of a symbolic link (a chain of them; a
// relative target counts from the link's own folder), as opening the name for writing would find
// it; a link whose target does not exist yet names that target. False with errno ELOOP for a
// chain that does not end, and with EACCES for a link that mayFollow refuses. A name that cannot
// be examined stays as it is: the save itself then meets the error.
bool followLinks(const std::string& path, std::string& target) {
  constexpr int kMostLinks = 40;  // the kernel's own limit for one path
  target = path;
  std::vector<char> text;
  for (int links = 0;; links++) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (links == kMostLinks) {
      errno = ELOOP;
      return false;
    }
    if (!mayFollow(target, st)) return false;
    text.resize(PATH_MAX + 1);
    const ssize_t n = ::readlink(target.c_str(), text.data(), text.size());
    if (n < 0) return false;
    if (n == 0 || static_cast<std::size_t>(n) == text.size()) {
      errno = n == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
    const std::string to(text.data(), static_cast<std::size_t>(n));
    target = to[0] == '/' ? to : target.substr(0, target.rfind('/') + 1) + to;  // npos + 1 == 0: no folder
  }
}

// The value of one extended attribute of a file named `from` (not followed when a link).
bool attributeOf(const std::string& from, const char* name, std::vector<char>& value) {
  for (int tries = 0; tries < 4; tries++) {
    const ssize_t size = ::lgetxattr(from.c_str(), name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::lgetxattr(from.c_str(), name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew meanwhile
  }
  return false;
}

// Copies every extended attribute of the file `from` (user.*, and the access ACL, which the
// system keeps as one) to the open file `to`. The common file has none: one look at its list.
// False when one cannot be carried over, unless the new file already holds the same value.
bool copyExtendedAttributes(const std::string& from, int to) {
  char small[512];
  std::vector<char> names;
  ssize_t n = ::llistxattr(from.c_str(), small, sizeof small);
  if (n == 0 || (n < 0 && errno == ENOTSUP)) return true;  // none, or none on that file system
  if (n > 0) {
    names.assign(small, small + n);
  } else {
    if (errno != ERANGE) return false;
    n = ::llistxattr(from.c_str(), nullptr, 0);
    if (n < 0) return false;
    names.resize(static_cast<std::size_t>(n) + 256);
    n = ::llistxattr(from.c_str(), names.data(), names.size());
    if (n < 0) return false;
    names.resize(static_cast<std::size_t>(n));
  }
  std::vector<char> value, present;
  for (std::size_t i = 0; i < names.size(); i += std::strlen(&names[i]) + 1) {
    const char* name = &names[i];
    if (!attributeOf(from, name, value)) return false;
    if (::fsetxattr(to, name, value.data(), value.size(), 0) == 0) continue;
    // A system attribute the user may not set (a security label) that the new file got alike.
    present.resize(value.size() + 1);
    const ssize_t got = ::fgetxattr(to, name, present.data(), present.size());
    if (got != static_cast<ssize_t>(value.size()) || std::memcmp(present.data(), value.data(), value.size()) != 0)
      return false;
  }
  return true;
}

// The new file takes over what the user set on the old one: its owner and group, its extended
// attributes (its ACL among them), and its permission bits, which come last, since a change of
// owner clears set-user-ID and set-group-ID (and an ACL sets the group bits). False when any of
// them cannot be carried over (another user's file, a group the user is not in): the save then
// writes the old file in place instead, which keeps them all.
bool takeOverAttributes(int fd, const std::string& old, const struct stat& st) {
  return ::fchown(fd, st.st_uid, st.st_gid) == 0 && copyExtendedAttributes(old, fd) &&
         ::fchmod(fd, st.st_mode & 07777) == 0;
}

class PrivateFolder;

// The saves running in the process, so that an end asked for meanwhile (a signal, a box nobody
// can answer) lets them finish first: cut short, a save would leave its private folder behind, and
// one that overwrites a file in place the file half old, half new.
std::mutex savesLock;
std::condition_variable savesChanged;
int savesRunning = 0;
thread_local int savesOfThisThread = 0;
bool endingSaves = false;  // the process is about to end (finishSavesBeforeEnd)
bool savesCutShort = false;  // the wait for the saves of other threads ran out
std::thread::id endingThread;
std::vector<PrivateFolder*> workFolders;  // the private folders of the saves running now

// Whether this thread's save was cut short by the end of the process: it then makes no new work
// folder and begins no overwrite in place (errno ECANCELED). Called with savesLock held.
bool cutShort() {
  if (!savesCutShort || std::this_thread::get_id() == endingThread) return false;
  errno = ECANCELED;
  return true;
}

// A folder of this process's own (mode 700), removed with its content when the object ends.
// errno is kept across the removal. While it exists it is listed in workFolders, so that an end
// of the process that cuts its save short removes it first (see cutSavesShort).
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    if (path_.empty()) return;
    const int saved = errno;
    std::lock_guard<std::mutex> lock(savesLock);
    workFolders.erase(std::find(workFolders.begin(), workFolders.end(), this));
    if (!removed_) {
      // The common case: the new file has left it, and only the lock is in it.
      ::unlink((path_ + "/" + kHeldName).c_str());
      if (::rmdir(path_.c_str()) != 0) remove();
    }
    errno = saved;
  }
  // The folder `folder` beside the destination, named as a temporary of it (temporaryNameFor), so
  // that the new file inside is on the destination's file system and its rename over the old one
  // is atomic. No other user can open, link or replace what is inside, whatever its mode.
  bool makeBeside(const std::string& folder) {
    std::string made = folder;
    if (!make(made, false)) return false;
    file_ = made + made.substr(made.rfind('/'));  // named as beside the file, for libraries that look at the name
    return true;
  }
  // Under the temporary folder `root` ($TMPDIR, /tmp), for content that does not go beside the
  // destination. Its name carries the process id, so that a later save or start can tell the
  // folder of a killed save.
  bool makeTemporary(const std::string& target, const std::string& root) {
    std::string folder = workFolderPatternIn(root);
    if (!make(folder, true)) return false;
    file_ = folder + "/" + temporaryNameFor(target);
    return true;
  }
  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The name of the one file it is made for (nothing exists there at first).
  const std::string& file() const { return file_; }

  // For cutSavesShort (savesLock held): the thread whose save made it, whether it holds what a
  // later run needs to finish an overwrite in place (kept then), and its removal now.
  std::thread::id thread() const { return thread_; }
  bool kept() const { return kept_; }
  void keep() { kept_ = true; }
  void removeNow() { removed_ = remove(); }

 private:
  // Makes the folder `folder` (a pattern for mkdtemp when `pattern`), unless the save was cut short.
  bool make(std::string& folder, bool pattern) {
    std::lock_guard<std::mutex> lock(savesLock);
    if (cutShort()) return false;
    if (pattern ? !::mkdtemp(folder.data()) : ::mkdir(folder.c_str(), 0700) != 0) return false;
    path_ = folder;
    hold();
    thread_ = std::this_thread::get_id();
    workFolders.push_back(this);
    return true;
  }
  // Removes the folder with its content; true when it is gone. The save may still be making a
  // file in it (when the end cuts it short): a few tries.
  bool remove() {
    Descriptor parent(::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name = path_.substr(path_.rfind('/') + 1);
    for (int tries = 0; parent.get() >= 0 && tries < 8; tries++)
      if (removeWorkFolder(parent.get(), name, Maker::thisSave) || errno == ENOENT) return true;
    return false;
  }
  // Takes the folder's lock (kHeldName), which this process holds while the folder lives. The
  // lock file is locked under another name and only then given its own, so that a clean-up never
  // finds it unlocked. Where the lock cannot be had, the folder has none: a clean-up then judges
  // it by the process id in its name.
  void hold() {
    const std::string held = path_ + "/" + kHeldName, part = held + ".part";
    held_.reset(::open(part.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (held_.get() >= 0 && ::flock(held_.get(), LOCK_EX | LOCK_NB) == 0 && ::rename(part.c_str(), held.c_str()) == 0)
      return;
    held_.reset();
    ::unlink(part.c_str());
  }

  std::string path_;
  std::string file_;
  std::thread::id thread_;
  Descriptor held_;  // locked while the folder lives
  bool kept_ = false;
  bool removed_ = false;
};

// When the wait for the saves of other threads ran out at the end of the process: the saves
// still running are cut short. Their work folders are removed now, with the content in them,
// since nothing will come back for them; they make no new one and begin no overwrite in place,
// so a file they were to replace stays whole. The folders of an overwrite in place already under
// way stay, with the note that lets the next run put the old bytes back. Called with savesLock
// held.
void cutSavesShort() {
  savesCutShort = true;
  for (PrivateFolder* folder : workFolders)
    if (folder->thread() != endingThread && !folder->kept()) folder->removeNow();
}

// The places where new content or a copy of the old one can be made when it is not made beside
// the destination for the rename: a private folder under $TMPDIR, one under /tmp (when $TMPDIR
// names another folder), one beside the destination (when its folder takes one), and memory (new
// content only).
enum class Place { temporaryFolder, otherTemporaryFolder, besideTarget, memory };

class Scratch {
 public:
  explicit Scratch(const std::string& target) : target_(target) {}
  // The private folder of the place, made at the first call; null when it cannot be made (errno
  // tells why).
  PrivateFolder* folder(Place place) {
    const int i = static_cast<int>(place);
    if (place == Place::memory) {
      errno = EINVAL;
      return nullptr;
    }
    if (!tried_[i]) {
      tried_[i] = true;
      if (place == Place::besideTarget) {
        makeBeside();
      } else {
        // The temporary places in the order of the temporary folders; /tmp may be $TMPDIR itself.
        const std::vector<std::string> roots = temporaryRoots();
        const std::size_t root = static_cast<std::size_t>(i);
        if (root >= roots.size())
          error_[i] = ENOENT;
        else if (!folders_[i].makeTemporary(target_, roots[root]))
          error_[i] = errno;
      }
    }
    if (folders_[i].made()) return &folders_[i];
    errno = error_[i];
    return nullptr;
  }
  // The private folder of the place when it has been made, without making it.
  PrivateFolder* made(Place place) {
    const int i = static_cast<int>(place);
    return place != Place::memory && folders_[i].made() ? &folders_[i] : nullptr;
  }
  // Whether the folder beside the destination is named by a note in a work folder under a
  // temporary folder, through which a start finds it.
  bool besideNamed() const { return naming_ != nullptr; }
  // Puts that note on disk. False when there is none, or it cannot be synced.
  bool syncNaming() {
    if (!naming_) return false;
    Descriptor fd(::open((naming_->path() + "/" + kBesideNote).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || !syncToDisk(fd.get())) return false;
    syncFolder(naming_->path());
    return true;
  }
  // Before the file is overwritten in place: its work folders are kept from now on should the
  // process be ended meanwhile, for a later run to put the old bytes back. False (errno
  // ECANCELED) for a save that the end of the process has cut short already: it must not begin.
  bool beginOverwrite() {
    std::lock_guard<std::mutex> lock(savesLock);
    if (cutShort()) return false;
    for (PrivateFolder& folder : folders_)
      if (folder.made()) folder.keep();
    return true;
  }

 private:
  // Makes the folder beside the destination, after naming it in a work folder under a temporary
  // folder (the first one that takes the note): should the process be killed while the folder is
  // there, a start of the same user finds it through the note and removes it. Where no temporary
  // folder takes the note, the folder is made all the same (a save of the same name removes it).
  void makeBeside() {
    const int i = static_cast<int>(Place::besideTarget);
    const std::size_t slash = target_.rfind('/');  // npos + 1 == 0: no folder
    for (int tries = 0; tries < 8; tries++) {
      const std::string folder = target_.substr(0, slash + 1) + temporaryNameFor(target_);
      name(folder);
      if (folders_[i].makeBeside(folder)) return;
      if (errno != EEXIST) break;
    }
    error_[i] = errno;
  }
  void name(const std::string& folder) {
    const int saved = errno;
    naming_ = nullptr;
    const std::string path = fromRoot(folder);
    for (Place root : {Place::temporaryFolder, Place::otherTemporaryFolder}) {
      PrivateFolder* naming = path.empty() ? nullptr : this->folder(root);
      if (naming && writeNote(naming->path(), kBesideNote, kBesideMark, {path}, false)) {
        naming_ = naming;
        break;
      }
    }
    errno = saved;
  }

  std::string target_;
  PrivateFolder* naming_ = nullptr;  // the work folder whose note names the folder beside the destination
  PrivateFolder folders_[3];
  bool tried_[3] = {false, false, false};
  int error_[3] = {0, 0, 0};
};

// True when `bytes` take at most half of the memory that is free now.
bool fitsInMemory(std::uint64_t bytes) {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 && bytes <= static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2;
}

// Makes the complete new content with the caller's writer and returns a descriptor of it, open for
// reading and writing, or -1 with errno set (0 when the writer gave up by itself). `at` names the
// file to create in a private folder (nothing exists there yet), or is empty for a file in
// memory, which only a stream writer can fill. What a failed make leaves at `at` goes with its
// folder. An exception of the writer passes on.
struct MakeFile {
  std::function<int(const std::string& at)> make;
  bool inMemory;  // can make its file in memory
};

MakeFile withStream(const std::function<bool(std::FILE*)>& writer) {
  return {[&writer](const std::string& at) -> int {
            // Mode 666 less the umask (or as the folder's default ACL says), as a new file gets;
            // only this process can reach it inside its private folder.
            Descriptor fd(at.empty() ? ::memfd_create("viqsave", MFD_CLOEXEC)
                                     : ::open(at.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd.get() < 0) return -1;
            Descriptor kept(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
            std::FILE* f = kept.get() >= 0 ? ::fdopen(fd.get(), "wb") : nullptr;
            if (!f) return -1;
            fd.release();  // the stream owns it now
            errno = 0;
            bool ok = false;
            try {
              ok = writer(f);
            } catch (...) {
              // A writer that throws (out of memory, a cancel) leaves no handle behind.
              std::fclose(f);
              throw;
            }
            // A write whose failure the writer did not look at still marks the stream.
            ok = ok && std::fflush(f) == 0 && !std::ferror(f);
            int error = ok ? 0 : errno;
            if (std::fclose(f) != 0 && ok) {
              ok = false;
              error = errno;
            }
            if (!ok) {
              kept.reset();
              errno = error;
              return -1;
            }
            return kept.release();
          },
          true};
}

MakeFile byName(const std::function<bool(const std::string&)>& writer) {
  return {[&writer](const std::string& at) -> int {
            errno = 0;
            if (!writer(at)) return -1;
            // The library has closed the file: open it again.
            Descriptor fd(::open(at.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
            struct stat st {};
            if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return -1;
            if (!S_ISREG(st.st_mode)) {
              errno = EINVAL;
              return -1;
            }
            return fd.release();
          },
          false};
}

// Copies what is left of `from` to the current position of `to`; `copied` counts the bytes.
bool copyBytes(int from, int to, std::vector<char>& buffer, off_t& copied) {
  copied = 0;
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      done += put;
    }
    copied += got;
  }
}

// Makes the file `fd` hold exactly the content of the file `source`, and syncs it when `sync`.
bool overwrite(int fd, int source, std::vector<char>& buffer, bool sync = true) {
  off_t size = 0;
  return ::lseek(source, 0, SEEK_SET) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && copyBytes(source, fd, buffer, size) &&
         ::ftruncate(fd, size) == 0 && (!sync || syncToDisk(fd));
}

// Reads up to `bytes` bytes at `at`, fewer only at the end of the file; -1 on failure.
ssize_t readAt(int fd, char* data, std::size_t bytes, off_t at) {
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::pread(fd, data + got, bytes - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// The name from the root of `path` (relative to the working folder), or nothing when the working
// folder cannot be told.
std::string fromRoot(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return {};
  return std::string(cwd) + "/" + path;
}

// Writes the note `name` into the private folder `folder`: `mark` and then the fields, separated
// by NUL bytes, which no name holds. The note is made under another name and renamed into place
// once it is complete (and on disk, when `sync`), so that a reader finds it whole or not at all.
// False with errno set when it could not be written.
bool writeNote(const std::string& folder, const char* name, const char* mark, std::initializer_list<std::string> fields,
               bool sync) {
  std::string text = mark;
  for (const std::string& field : fields) text += '\0' + field;
  const std::string path = folder + "/" + name, part = path + ".part";
  // The part may be there already, with room reserved for it (see reserveNote).
  Descriptor fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  bool ok = fd.get() >= 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t put = ::pwrite(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;
    ok = put > 0;
    if (ok) done += static_cast<std::size_t>(put);
  }
  ok = ok && ::ftruncate(fd.get(), static_cast<off_t>(text.size())) == 0 && (!sync || syncToDisk(fd.get()));
  ok = fd.close() && ok;
  ok = ok && ::rename(part.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    ::unlink(part.c_str());
    errno = error;
    return false;
  }
  if (sync) syncFolder(folder);
  return true;
}

// Keeps `bytes` of room on disk for the note `name` of the private folder `folder`, which
// writeNote then writes without needing more (a disk that the new content filled meanwhile can
// still take it). False with errno set when there is no such room.
bool reserveNote(const std::string& folder, const char* name, std::uint64_t bytes) {
  const std::string part = folder + "/" + name + ".part";
  Descriptor fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  const int error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(bytes));
  if (error == 0 && fd.close()) return true;
  ::unlink(part.c_str());
  errno = error != 0 ? error : errno;
  return false;
}

// The fields of the note `name` in the open folder `folder` (see writeNote), when it is there and
// begins with `mark` and has `count` fields after it; else none.
std::vector<std::string> readNote(int folder, const char* name, const char* mark, std::size_t count) {
  constexpr off_t kLongest = off_t{1} << 28;  // the note of new content of 64 GiB
  std::vector<std::string> fields;
  Descriptor note(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (note.get() < 0 || ::fstat(note.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size > kLongest)
    return fields;
  std::vector<char> text(static_cast<std::size_t>(st.st_size));
  const ssize_t length = readAt(note.get(), text.data(), text.size(), 0);
  if (length != static_cast<ssize_t>(text.size())) return fields;
  for (std::size_t at = 0, end; at <= static_cast<std::size_t>(length); at = end + 1) {
    const char* found = static_cast<const char*>(std::memchr(text.data() + at, '\0', static_cast<std::size_t>(length) - at));
    end = found ? static_cast<std::size_t>(found - text.data()) : static_cast<std::size_t>(length);
    fields.emplace_back(text.data() + at, end - at);
  }
  if (fields.size() != count + 1 || fields[0] != mark) return {};
  fields.erase(fields.begin());
  return fields;
}

// ---- The journal of an overwrite in place ----
//
// A file written in place is overwritten only once a whole copy of its old bytes is in a work
// folder on disk, with a note that says which file is overwritten. The note is written whole
// (under another name, then renamed) after the copy; a kill at any moment of the overwrite thus
// leaves a note that a later save or start finds, in a work folder under $TMPDIR (or /tmp), or
// beside the file with a note in a work folder under $TMPDIR that names it. The new content may be
// anywhere, in memory too: the note tells it by a hash of each of its pages.
//
// The overwrite writes the new content from the start to the end, then cuts the file to the new
// length. A kill in the middle leaves the new content's first bytes followed by the old ones (or,
// past the old length, the new content's first bytes alone), with one page where a write stopped.
// The old bytes are put back from the end towards the start, page by page, after the file is cut
// to the old length, so a put-back cut short leaves a file of the same form, which the next run
// puts back the same way. Anything else is no overwrite's doing and is left as it is.

constexpr std::size_t kJournalPage = 4096;

// A hash of a page of bytes, to tell the new content's pages in a file (not against malice).
std::uint64_t blockHash(const char* data, std::size_t n) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    h = (h ^ word) * 0xff51afd7ed558ccdull;
    h ^= h >> 29;
  }
  for (; i < n; i++) h = (h ^ static_cast<unsigned char>(data[i])) * 0x100000001b3ull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

constexpr std::size_t kHashDigits = 16;

void appendHash(std::string& text, std::uint64_t hash) {
  static const char kDigits[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(hash >> shift) & 15];
}

// The hashes of the pages of the open file `fd` (kJournalPage bytes each, the last one shorter)
// as text, and its size. `buffer` holds a whole number of pages. False with errno set when it
// cannot be read.
bool hashPages(int fd, std::vector<char>& buffer, std::string& hashes, std::uint64_t& size) {
  hashes.clear();
  size = 0;
  for (;;) {
    const ssize_t n = readAt(fd, buffer.data(), buffer.size(), static_cast<off_t>(size));
    if (n < 0) return false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += kJournalPage)
      appendHash(hashes, blockHash(buffer.data() + at, std::min(kJournalPage, static_cast<std::size_t>(n) - at)));
    size += static_cast<std::uint64_t>(n);
    if (static_cast<std::size_t>(n) < buffer.size()) return true;
  }
}

// Writes all `bytes` at `at`; false with errno set when they cannot be written.
bool writeAt(int fd, const char* data, std::size_t bytes, off_t at) {
  for (std::size_t done = 0; done < bytes;) {
    const ssize_t put = ::pwrite(fd, data + done, bytes - done, at + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Puts the old bytes (the file `old`, `oldSize` bytes) back into the file `fd`, in which an
// overwrite wrote at most the first `upTo` bytes: the file is first cut to the old length, then the
// old bytes are written from `upTo` back to the start a page at a time (see above). Synced when
// `sync`. False with errno set when a step fails.
bool putBack(int fd, int old, std::uint64_t oldSize, std::uint64_t upTo, std::vector<char>& buffer, bool sync) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (static_cast<std::uint64_t>(st.st_size) > oldSize && ::ftruncate(fd, static_cast<off_t>(oldSize)) != 0) return false;
  const std::uint64_t chunk = buffer.size() / kJournalPage * kJournalPage;
  for (std::uint64_t end = std::min(upTo, oldSize); end > 0;) {
    const std::uint64_t begin = (end - 1) / chunk * chunk;
    const std::size_t n = static_cast<std::size_t>(end - begin);
    if (readAt(old, buffer.data(), n, static_cast<off_t>(begin)) != static_cast<ssize_t>(n)) {
      if (errno == 0) errno = EIO;  // the copy is shorter than its note says
      return false;
    }
    for (std::uint64_t pageEnd = end; pageEnd > begin;) {
      const std::uint64_t page = std::max(begin, (pageEnd - 1) / kJournalPage * kJournalPage);
      if (!writeAt(fd, buffer.data() + (page - begin), static_cast<std::size_t>(pageEnd - page), static_cast<off_t>(page)))
        return false;
      pageEnd = page;
    }
    end = begin;
  }
  return !sync || syncToDisk(fd);
}

// What a killed overwrite in place left in the file.
enum class Left {
  old,          // the old content, whole: nothing to put back
  fresh,        // the new content, whole: the overwrite had finished
  interrupted,  // as an overwrite or a put-back cut short leaves it: the old bytes go back
  other         // anything else, changed since by something else: left as it is
};

// Judges the file `target` that an overwrite in place of `oldSize` old bytes (the file `old`) by
// `newSize` new ones was killed in. `isNew(index, data, n)` tells whether the n bytes are the new
// content's page `index` (pages of `page` bytes). For interrupted, `upTo` is where the new bytes
// can end (see putBack).
Left judge(int target, int old, std::uint64_t oldSize, std::uint64_t newSize, std::size_t page,
           const std::function<bool(std::uint64_t, const char*, std::size_t)>& isNew, std::uint64_t& upTo) {
  struct stat st {};
  if (::fstat(target, &st) != 0) return Left::other;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::vector<char> a(std::max<std::size_t>(page, 1 << 20)), b(a.size());
  // The new content's pages from the start.
  std::uint64_t fresh = 0;
  while (fresh < newSize) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(page, newSize - fresh));
    if (fresh + n > size || readAt(target, a.data(), n, static_cast<off_t>(fresh)) != static_cast<ssize_t>(n) ||
        !isNew(fresh / page, a.data(), n))
      break;
    fresh += n;
  }
  if (fresh == newSize && size == newSize) return Left::fresh;
  if (size > oldSize) {
    // Past the old length every byte is new: the new content's first bytes, all of them but a
    // last page where a write stopped.
    upTo = size;
    return size < newSize && size - fresh < page ? Left::interrupted : Left::other;
  }
  if (size != oldSize) return Left::other;
  // After the page where a write stopped (none when every new byte was written), the old bytes.
  const std::uint64_t stop = fresh == newSize ? fresh : std::min<std::uint64_t>(fresh + page, size);
  bool asOld = true;
  for (std::uint64_t at = 0; at < size; at += a.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(a.size(), size - at));
    if (readAt(target, a.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n) ||
        readAt(old, b.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
      return Left::other;
    if (std::memcmp(a.data(), b.data(), n) == 0) continue;
    for (std::size_t i = 0; i < n; i++) {
      if (a[i] == b[i]) continue;
      if (at + i >= stop) return Left::other;
      asOld = false;
    }
  }
  upTo = stop;
  return asOld ? Left::old : Left::interrupted;
}

// The note an in-place save leaves in its work folder before it overwrites the file: which file
// it overwrites (device and inode, its name from the root), the sizes of the old and the new
// content, the name in the folder of the copy of the old bytes, and the hashes of the new
// content's pages.
constexpr const char kOverwriteNote[] = "overwriting";
constexpr const char kOverwriteMark[] = "viq-overwrite-pages";
// The notes of earlier builds: hashes of 1 MiB blocks; or the new content itself in the folder
// (named in the note, the copy of the old bytes named as it with ".old").
constexpr const char kBlocksMark[] = "viq-overwrite-journal";
constexpr std::size_t kBlock = 1 << 20;
constexpr const char kContentMark[] = "viq-overwrite";

// A save killed while it overwrote a file in place left its work folder (open as `folder`) with
// the note and the copy of the old bytes, and the file perhaps half old, half new. The old bytes
// are put back when the file is the same file (device and inode) and as an overwrite cut short
// leaves it (see judge); otherwise the file stays as it is. False when the folder must stay: it
// holds the copy of the old bytes of an earlier build's save whose file this build could not
// judge, or a note it cannot read.
bool finishInterruptedOverwrite(int folder) {
  std::vector<std::string> fields = readNote(folder, kOverwriteNote, kOverwriteMark, 7);
  std::size_t page = kJournalPage;
  bool earlier = false;
  std::string freshName;
  if (fields.empty() && !(fields = readNote(folder, kOverwriteNote, kBlocksMark, 7)).empty()) {
    page = kBlock;
    earlier = true;
  }
  if (fields.empty() && !(fields = readNote(folder, kOverwriteNote, kContentMark, 6)).empty()) {
    // dev, ino, sizes, the new content's name, the file's name: as the other form, the new content
    // in place of the hashes.
    freshName = fields[4];
    fields = {fields[0], fields[1], fields[2], fields[3], freshName + ".old", fields[5], std::string()};
    earlier = true;
  }
  if (fields.empty()) {
    struct stat st {};
    return ::fstatat(folder, kOverwriteNote, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  }
  if (fields[4].empty() || fields[4].find('/') != std::string::npos || fields[5].empty() || fields[5][0] != '/')
    return !earlier;
  std::uint64_t numbers[4];
  for (int i = 0; i < 4; i++) {
    const std::string& field = fields[static_cast<std::size_t>(i)];
    char* end = nullptr;
    errno = 0;
    numbers[i] = std::strtoull(field.c_str(), &end, 10);
    if (field.empty() || *end != '\0' || errno != 0) return !earlier;
  }
  const std::uint64_t oldSize = numbers[2], newSize = numbers[3];
  const std::string& hashes = fields[6];
  std::function<bool(std::uint64_t, const char*, std::size_t)> isNew;
  Descriptor fresh;
  std::vector<char> compare;
  if (freshName.empty()) {
    if (hashes.size() != (newSize + page - 1) / page * kHashDigits) return !earlier;
    isNew = [&](std::uint64_t index, const char* data, std::size_t n) {
      std::string hash;
      appendHash(hash, blockHash(data, n));
      return hashes.compare(static_cast<std::size_t>(index) * kHashDigits, kHashDigits, hash) == 0;
    };
  } else {
    struct stat f {};
    fresh.reset(::openat(folder, freshName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fresh.get() < 0 || ::fstat(fresh.get(), &f) != 0 || static_cast<std::uint64_t>(f.st_size) != newSize)
      return false;
    compare.resize(page);
    isNew = [&](std::uint64_t index, const char* data, std::size_t n) {
      return readAt(fresh.get(), compare.data(), n, static_cast<off_t>(index * page)) == static_cast<ssize_t>(n) &&
             std::memcmp(compare.data(), data, n) == 0;
    };
  }
  Descriptor old(::openat(folder, fields[4].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  Descriptor target(::open(fields[5].c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat o {}, t {};
  if (old.get() < 0 || ::fstat(old.get(), &o) != 0 || !S_ISREG(o.st_mode) ||
      static_cast<std::uint64_t>(o.st_size) != oldSize)
    return !earlier;
  // A file that is gone, or another file under its name now: nothing of the save is in it.
  if (target.get() < 0 || ::fstat(target.get(), &t) != 0 || !S_ISREG(t.st_mode) ||
      t.st_dev != static_cast<dev_t>(numbers[0]) || t.st_ino != static_cast<ino_t>(numbers[1]))
    return true;
  std::uint64_t upTo = 0;
  const Left left = judge(target.get(), old.get(), oldSize, newSize, page, isNew, upTo);
  if (left == Left::other) return !earlier;
  if (left != Left::interrupted) return true;
  std::vector<char> buffer(1 << 20);
  return putBack(target.get(), old.get(), oldSize, upTo, buffer, true);
}

// A save whose work folder beside the file is named by a note in its work folder under $TMPDIR
// (open as `folder`, its name carrying the process id `owner`; 0 for a folder of another kind,
// which names none) has ended. The folder named is treated as a clean-up beside the file treats
// it: only one of this user's that no one else may enter and that the same process made (its
// name carries the same id) is removed, after its overwrite is finished. False when that folder
// is still there and must stay (see removeWorkFolder): the note that names it stays too.
bool removeWorkFolderBeside(int folder, pid_t owner) {
  if (owner <= 0) return true;
  const std::vector<std::string> fields = readNote(folder, kBesideNote, kBesideMark, 1);
  if (fields.empty() || fields[0].empty() || fields[0][0] != '/') return true;
  const std::size_t slash = fields[0].rfind('/');
  const std::string name = fields[0].substr(slash + 1);
  if (ownerOf(name) != owner) return true;
  Descriptor parent(::open(fields[0].substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Only a folder of the kind this user's saves make, which removeWorkFolder kept, keeps the note.
  const auto ours = [&] {
    struct stat st {};
    return ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  };
  return parent.get() < 0 || !ours() || removeWorkFolder(parent.get(), name, Maker::endedSave) || !ours();
}

// Makes the new content in the first of the places that can take it. A place that cannot hold a
// folder (a missing $TMPDIR, one of no use to this user) or runs out of room on the way (a full
// disk) passes to the next; any other failure (the writer's own, a file-size limit) ends the
// search. `expected` is the size the content may have, for the memory's share. Returns a
// descriptor of the content, or -1 with the reason of the first place in errno (the others are
// the fall-backs).
int makeSomewhere(const MakeFile& make, Scratch& scratch, std::initializer_list<Place> places, std::uint64_t expected) {
  int error = 0;
  for (Place place : places) {
    std::string at;
    if (place == Place::memory) {
      if (!make.inMemory || !fitsInMemory(expected)) continue;
    } else {
      const PrivateFolder* folder = scratch.folder(place);
      if (!folder) {
        if (error == 0) error = errno;
        continue;
      }
      at = folder->file();
    }
    const int fd = make.make(at);
    if (fd >= 0 || !outOfRoom(errno)) return fd;
    if (error == 0) error = errno;
    if (!at.empty()) ::unlink(at.c_str());  // its room goes back to the disk
  }
  errno = error != 0 ? error : ENOSPC;
  return -1;
}


// The start of an overwrite in place: the copy of the old bytes, on disk in a work folder that a
// later save or start finds.
struct Journal {
  PrivateFolder* folder = nullptr;
  Descriptor copy;       // the old bytes
  std::string copyName;  // its name in the folder
  std::uint64_t size = 0;
  std::string path;  // the file's name from the root
};

// Room for the note of an overwrite of a file of `oldSize` bytes named `path`, with the hashes of
// new content of up to four times that size and 64 MiB more.
std::uint64_t noteRoomFor(std::uint64_t oldSize, const std::string& path) {
  const std::uint64_t likelyNew = 4 * oldSize + (std::uint64_t{64} << 20);
  return 256 + path.size() + (likelyNew / kJournalPage + 1) * kHashDigits;
}

// Copies the old bytes of `target` into a work folder under $TMPDIR, else under /tmp, else beside
// the file, which a note in a work folder under $TMPDIR or /tmp then names (no start would find
// it otherwise), syncs the copy when `sync`, and keeps room there for the note of the overwrite.
// Where no place on disk takes them, false with the reason in errno: a lack of room where one ran
// out of it, else the first place's.
// Whether the last save of this thread failed since no disk had room for the copy of the old bytes.
thread_local bool noRoomForCopy = false;

bool startJournal(const std::string& target, Scratch& scratch, bool sync, Journal& journal) {
  journal.path = fromRoot(target);
  if (journal.path.empty()) return false;
  Descriptor in(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return false;
  std::vector<char> buffer(1 << 20);
  int error = 0, lackOfRoom = 0;
  for (Place place : {Place::temporaryFolder, Place::otherTemporaryFolder, Place::besideTarget}) {
    PrivateFolder* folder = scratch.folder(place);
    // Beside the file only when a note under a temporary folder names it, on disk.
    if (folder && place == Place::besideTarget && !(scratch.besideNamed() && (!sync || scratch.syncNaming()))) {
      folder = nullptr;
      errno = ENOSPC;
    }
    if (folder) {
      const std::string at = folder->file() + ".old";
      journal.copy.reset(::open(at.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      off_t copied = 0;
      if (journal.copy.get() >= 0 && ::lseek(in.get(), 0, SEEK_SET) == 0 &&
          copyBytes(in.get(), journal.copy.get(), buffer, copied) && (!sync || syncToDisk(journal.copy.get())) &&
          reserveNote(folder->path(), kOverwriteNote, noteRoomFor(static_cast<std::uint64_t>(copied), journal.path)) &&
          (place == Place::besideTarget || reserveNote(folder->path(), kBesideNote, PATH_MAX + 64))) {
        journal.folder = folder;
        journal.copyName = at.substr(at.rfind('/') + 1);
        journal.size = static_cast<std::uint64_t>(copied);
        return true;
      }
      const int failed = errno;
      journal.copy.reset();
      ::unlink(at.c_str());
      errno = failed;
    }
    if (outOfRoom(errno))
      lackOfRoom = errno;
    else if (error == 0)
      error = errno;
  }
  noRoomForCopy = lackOfRoom != 0 || error == 0;
  errno = lackOfRoom != 0 ? lackOfRoom : error != 0 ? error : ENOSPC;
  return false;
}

// The save of a file that keeps its place: one with more than one name, one in a folder that
// takes no new file, one whose owner, group or attributes a new file could not take over. The
// file is written where it is, so it keeps its folder entry, every other name, its owner, group,
// mode, ACL and attributes. The new content `fresh` is complete and the journal holds the old
// bytes before the file is touched; the note then says what is overwritten, so that after a kill
// in the middle a later save or start puts the old bytes back (see finishInterruptedOverwrite).
// Then the file is overwritten (opened without truncation, the new bytes, truncated to their
// length, fsync). When a step of that fails, the old bytes are put back as far as the system lets
// us, and the save fails with the reason of the failed step. `sync` clear: a scratch file,
// nothing is synced.
bool overwriteInPlace(const std::string& target, const struct stat& old, int fresh, Journal& journal, Scratch& scratch,
                      bool sync) {
  std::vector<char> buffer(1 << 20);  // a whole number of pages
  std::string hashes;
  std::uint64_t newSize = 0;
  if (!hashPages(fresh, buffer, hashes, newSize) ||
      !writeNote(journal.folder->path(), kOverwriteNote, kOverwriteMark,
                 {std::to_string(old.st_dev), std::to_string(old.st_ino), std::to_string(journal.size),
                  std::to_string(newSize), journal.copyName, journal.path, hashes},
                 sync))
    return false;
  if (!scratch.beginOverwrite()) return false;
  Descriptor fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  if (overwrite(fd.get(), fresh, buffer, sync) && fd.close()) return true;
  const int error = errno;
  if (fd.get() < 0) fd.reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));  // the close failed
  if (fd.get() >= 0) putBack(fd.get(), journal.copy.get(), journal.size, newSize, buffer, sync);
  errno = error;
  return false;
}

// While it lives, a write to a pipe whose reader has gone fails with EPIPE instead of ending the
// program with SIGPIPE: the signal is blocked in this thread, and one it raised is taken back.
class BrokenPipeAsError {
 public:
  BrokenPipeAsError() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~BrokenPipeAsError() {
    const int saved = errno;
    sigset_t pending;
    if (!pendingBefore_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec none{};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = saved;
  }
  BrokenPipeAsError(const BrokenPipeAsError&) = delete;
  BrokenPipeAsError& operator=(const BrokenPipeAsError&) = delete;

 private:
  sigset_t pipe_{}, previous_{};
  bool pendingBefore_ = false;
};

// Opens an existing output that is no regular file for writing as a stream: a named pipe (whose
// reader must be there already: the save does not wait for one that may never come, and fails
// with ENXIO), a device, or a socket (connected to).
int openStream(const std::string& target, const struct stat& st) {
  if (S_ISSOCK(st.st_mode)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (target.size() >= sizeof address.sun_path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd.release();
  }
  Descriptor fd(
      ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | (S_ISFIFO(st.st_mode) ? O_NONBLOCK : 0)));
  if (fd.get() < 0) return -1;
  if (S_ISFIFO(st.st_mode)) {  // from now on a full pipe waits for its reader
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
  }
  return fd.release();
}

// The save to an existing named pipe, device or socket, which is never replaced nor removed: the
// complete content is made privately first (a failed writer sends nothing), then copied into it.
bool writeIntoStream(const std::string& target, const struct stat& st, const MakeFile& make) {
  Scratch scratch(target);
  Descriptor fresh(makeSomewhere(make, scratch, {Place::temporaryFolder, Place::otherTemporaryFolder, Place::memory}, 0));
  if (fresh.get() < 0 || ::lseek(fresh.get(), 0, SEEK_SET) != 0) return false;
  BrokenPipeAsError noSignal;
  Descriptor out(openStream(target, st));
  if (out.get() < 0) return false;
  std::vector<char> buffer(1 << 16);
  off_t copied = 0;
  return copyBytes(fresh.get(), out.get(), buffer, copied) && out.close();
}

class SaveInProgress {
 public:
  SaveInProgress() {
    std::unique_lock<std::mutex> lock(savesLock);
    // Once the end has begun, a save another thread begins waits for it: the end would cut it
    // short. The ending thread's own saves (its clean-up's) go on.
    savesChanged.wait(lock, [] { return !endingSaves || std::this_thread::get_id() == endingThread; });
    ++savesRunning;
    ++savesOfThisThread;
  }
  ~SaveInProgress() {
    {
      std::lock_guard<std::mutex> lock(savesLock);
      --savesRunning;
      --savesOfThisThread;
    }
    savesChanged.notify_all();
  }
  SaveInProgress(const SaveInProgress&) = delete;
  SaveInProgress& operator=(const SaveInProgress&) = delete;
};

// The save behind both writers.
bool save(const std::string& path, const MakeFile& make, Durability durability) {
  const bool sync = durability == Durability::lasting;
  noRoomForCopy = false;
  std::string target;
  if (!followLinks(path, target)) return false;
  // What killed saves of this user left: first the work folders under $TMPDIR (which may hold an
  // overwrite to finish), then the temporaries beside the file.
  removeStaleWorkFoldersNow(true);
  removeStaleTemporariesOf(target);
  const std::string folder = folderOf(target);
  struct stat old {};
  const bool replacing = ::lstat(target.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (replacing && !S_ISREG(old.st_mode)) return writeIntoStream(target, old, make);
  bool inPlace = false;
  if (replacing) {
    // A file the user may not write is not saved over, as opening it for writing would fail.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && (refused(errno) || errno == EROFS))
      return false;
    inPlace = old.st_nlink > 1 ||
              (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && refused(errno));
    // In a folder with the sticky bit (such as /tmp) only the file's or the folder's owner may
    // rename over another user's file; the file itself may still be written.
    struct stat folderStat {};
    const uid_t me = ::geteuid();
    if (!inPlace && me != 0 && old.st_uid != me && ::stat(folder.c_str(), &folderStat) == 0 &&
        (folderStat.st_mode & S_ISVTX) && folderStat.st_uid != me)
      inPlace = true;
  }
  Scratch scratch(target);
  if (!inPlace) {
    const PrivateFolder* beside = scratch.folder(Place::besideTarget);
    if (!beside && !(replacing && refused(errno))) return false;
    if (beside) {
      Descriptor fd(make.make(beside->file()));
      if (fd.get() < 0) return false;
      if (replacing && !takeOverAttributes(fd.get(), target, old)) {
        Journal journal;
        return startJournal(target, scratch, sync, journal) &&
               overwriteInPlace(target, old, fd.get(), journal, scratch, sync);
      }
      if ((sync && !syncToDisk(fd.get())) || !fd.close() || ::rename(beside->file().c_str(), target.c_str()) != 0)
        return false;
      if (sync) syncFolder(folder);
      return true;
    }
  }
  // The old bytes go to disk first, so that new content which takes the room left goes on to the
  // next place (beside the file, memory) rather than leaving the old bytes nowhere.
  Journal journal;
  if (!startJournal(target, scratch, sync, journal)) return false;
  Descriptor fresh(makeSomewhere(make, scratch,
                                 {Place::temporaryFolder, Place::otherTemporaryFolder, Place::besideTarget, Place::memory},
                                 static_cast<std::uint64_t>(old.st_size)));
  return fresh.get() >= 0 && overwriteInPlace(target, old, fresh.get(), journal, scratch, sync);
}

}  // namespace

std::optional<std::uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& writer,
                         Durability durability) {
  SaveInProgress running;
  return save(path, withStream(writer), durability);
}

bool writeFileAtomicallyByName(const std::string& path, const std::function<bool(const std::string&)>& writer) {
  SaveInProgress running;
  return save(path, byName(writer), Durability::lasting);
}

std::string saveFailureReason(int error) {
  if (!noRoomForCopy || !outOfRoom(error)) return std::strerror(error);
  std::string places;
  for (const std::string& root : temporaryRoots()) places += root + ", ";
  return "No room for a copy of the old bytes under " + places.substr(0, places.size() - 2) +
         " or beside the file: free room on one of these disks, or set TMPDIR to a folder on a disk with room";
}

std::uint64_t syncsToDisk() { return syncs.load(std::memory_order_relaxed); }

bool finishSavesBeforeEnd(std::chrono::milliseconds most) {
  std::unique_lock<std::mutex> lock(savesLock);
  endingSaves = true;
  endingThread = std::this_thread::get_id();
  if (savesChanged.wait_for(lock, most, [] { return savesRunning == savesOfThisThread; })) return true;
  cutSavesShort();
  return false;
}

std::string workFolderPattern() { return workFolderPatternIn(temporaryRoot()); }

bool isTemporaryFileName(const std::string& name) { return ownerOf(name) > 0; }

int removeStaleWorkFolders() { return removeStaleWorkFoldersNow(false); }

int removeStaleTemporaryFiles(const std::string& folder) {
  // Our own id is taken as stale: this runs at start, before this process writes anything, and
  // a killed program may have had the same id.
  return removeTemporaries(folder, [](const std::string&, pid_t) { return true; }, false);
}

void ignoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

bool writeAll(std::FILE* f, const void* data, std::size_t bytes) {
  return bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes;
}

bool readAll(std::FILE* f, void* data, std::size_t bytes) {
  return bytes == 0 || std::fread(data, 1, bytes, f) == bytes;
}

std::optional<std::uint64_t> bytesLeft(std::FILE* f) {
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  long pos = std::ftell(f);
  if (pos < 0 || static_cast<std::uint64_t>(pos) > static_cast<std::uint64_t>(st.st_size)) return 0;
  return static_cast<std::uint64_t>(st.st_size) - static_cast<std::uint64_t>(pos);
}

}  // namespace platform
