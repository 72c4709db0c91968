#include "platform/core/workfolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/core/files.h"
#include "platform/core/fileio.h"
#include "platform/core/filelock.h"
#include "platform/core/journal.h"
#include "platform/core/notes.h"
#include "platform/core/launch.h"

namespace platform::workfolders {

using fileio::Descriptor;
using fileio::folderOf;

namespace {

// ---- Names ----

constexpr const char kTemporarySuffix[] = ".viqtmp";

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

}  // namespace

// ".<name>.<pid>-<random number>.viqtmp".
std::string temporaryNameFor(const std::string& path) {
  return temporaryPrefixOf(path) + std::to_string(::getpid()) + "-" + std::to_string(unguessable()) +
         kTemporarySuffix;
}

namespace {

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

// The system's temporary folders, /tmp and /var/tmp (or their stand-ins in a test).
const std::vector<std::string> kSystemFolders{"/tmp", "/var/tmp"};
std::vector<std::string>& systemFolders() {
  static std::vector<std::string> folders = kSystemFolders;
  return folders;
}

// The folder under which saves make the work folders that do not go beside the destination:
// $TMPDIR, else /tmp.
std::string temporaryRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : systemFolders().front();
}

// Whether the folder `path` is /tmp or lies under it, as its real path tells: a restart may empty
// it (systemd-tmpfiles empties /tmp at every boot on Debian and Ubuntu, where it is on a disk).
// False when either cannot be resolved.
bool underSystemTmp(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  char* tmp = ::realpath(systemFolders().front().c_str(), nullptr);
  const std::string folder = real ? real : "", top = tmp ? tmp : "";
  std::free(real);
  std::free(tmp);
  if (folder.empty() || top.empty()) return false;
  return folder == top || (folder.compare(0, top.size(), top) == 0 && (top == "/" || folder[top.size()] == '/'));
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

// ---- The lock of a running save ----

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
    if (TryFlock(probe.get(), LOCK_EX)) return false;
    if (errno == EWOULDBLOCK) return true;
    probe.reset();  // a file system without locks: the process id tells
  }
  return ownerRuns(owner, ownIsRunning);
}

// ---- The note naming a folder beside a file ----

// The note a work folder under a temporary folder holds when its save made a work folder beside
// the file: the name from the root of that folder, and where that folder holds the copy of the
// old bytes (its other form), the file's too, followed by the copy's name in the folder (which
// earlier builds' notes do not have). A start looks for work folders under the temporary
// folders; through this note it finds that one too.
constexpr const char kBesideNote[] = "beside";
constexpr const char kBesideMark[] = "viq-beside";
constexpr const char kBesideCopyMark[] = "viq-beside-copy";

// ---- Removal ----

// Who made a folder that removeWorkFolder is to remove.
enum class Maker {
  thisSave,    // this process, which removes it without further checks
  endedSave,   // a save known to have ended (named by the note of another work folder of it)
  unknownSave  // found by a clean-up: removed only when its save has ended
};

bool removeWorkFolderBeside(int folder, pid_t owner, std::vector<OldBytesKept>* unreached);

// Removes the folder `name` of the open folder `parent`, with the files in it. It is opened first
// (never through a link) and its entries are unlinked relative to it, so nothing another user
// changes meanwhile can steer the removal elsewhere. A folder found by a clean-up (`maker` not
// thisSave) is removed only when it is of the kind this user's saves make (a folder of this
// user's that no one else may enter) and, for unknownSave, when its save has ended (see
// madeByRunningSave: `owner`, `ownIsRunning`); first the overwrite its killed save left undone
// is finished (see journal::finishInterruptedOverwrite), also in the work folder beside the file
// that it names (see removeWorkFolderBeside). A folder that still holds the only copy of old bytes
// that could not be judged or put back stays; where its file was out of reach, it is added to
// `unreached` (when given), its folder named from `parentPath`. True when it is gone.
bool removeWorkFolder(int parent, const std::string& name, Maker maker, pid_t owner = 0, bool ownIsRunning = true,
                      const std::string& parentPath = {}, std::vector<OldBytesKept>* unreached = nullptr) {
  Descriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0) return false;
  Descriptor probe;
  if (maker != Maker::thisSave) {
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return false;
    if (maker == Maker::unknownSave && madeByRunningSave(folder.get(), owner, ownIsRunning, probe)) return false;
    const journal::Finished finished = journal::finishInterruptedOverwrite(folder.get());
    const bool told = finished.state == journal::Finish::outOfReach || finished.state == journal::Finish::changed;
    if (told && unreached) {
      const std::string path = parentPath + (parentPath.empty() || parentPath.back() == '/' ? "" : "/") + name;
      unreached->push_back({finished.file, path, finished.why, finished.state == journal::Finish::changed,
                            path + "/" + finished.copy, finished.failed});
    }
    if (finished.state != journal::Finish::done || !removeWorkFolderBeside(folder.get(), workFolderOwner(name), unreached))
      return false;
  }
  for (const std::string& entry : entriesOf(folder.get())) {
    struct stat e {};
    if (::fstatat(folder.get(), entry.c_str(), &e, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(e.st_mode))
      fileio::removeEntry(folder.get(), entry);
  }
  return fileio::removeEntry(parent, name, true);
}

// A save whose work folder beside the file is named by a note in its work folder under $TMPDIR
// (open as `folder`, its name carrying the process id `owner`; 0 for a folder of another kind,
// which names none) has ended. The folder named is treated as a clean-up beside the file treats
// it: only one of this user's that no one else may enter and that the same process made (its
// name carries the same id) is removed, after its overwrite is finished, and its parent synced.
// False when that folder is still there and must stay (see removeWorkFolder), cannot be reached
// while it holds the copy of the old bytes (a disk not mounted yet; added to `unreached`), or its
// removal cannot be synced: the note that names it stays too.
bool removeWorkFolderBeside(int folder, pid_t owner, std::vector<OldBytesKept>* unreached) {
  if (owner <= 0) return true;
  std::string copyName;
  std::vector<std::string> fields = notes::readNote(folder, kBesideNote, kBesideMark, 1);
  const bool copy =
      fields.empty() && !(fields = notes::readNote(folder, kBesideNote, kBesideCopyMark, 2, &copyName)).empty();
  if (fields.empty() || fields[0].empty() || fields[0][0] != '/') return true;
  const std::size_t slash = fields[0].rfind('/');
  const std::string name = fields[0].substr(slash + 1);
  if (ownerOf(name) != owner) return true;
  Descriptor parent(::open(fields[0].substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0 && copy) {
    if (unreached)
      unreached->push_back({fields[1], fields[0],
                            errno == ENOENT || errno == ENOTDIR ? "nothing is under its name" : std::strerror(errno),
                            false, copyName.empty() ? std::string() : fields[0] + "/" + copyName});
    return false;
  }
  // Only a folder of the kind this user's saves make, which removeWorkFolder kept, keeps the note.
  const auto ours = [&] {
    struct stat st {};
    return ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  };
  if (parent.get() < 0) return true;
  const std::string parentPath = fields[0].substr(0, slash + 1);
  if (ours() && !removeWorkFolder(parent.get(), name, Maker::endedSave, 0, true, parentPath, unreached) && ours())
    return false;
  // The folder beside the file is gone on disk before the note naming it goes: a power cut never
  // leaves it, with the copy of the old bytes, where no start finds it.
  return fileio::syncFolder(parent.get());
}

// Removes the temporaries of the folder whose names `ofInterest` accepts, when this user made
// them and their save has ended: the private folders of saves (see removeWorkFolder) and single
// files (what earlier builds left, judged by the process id); never a link, nor another user's
// entry. `ownIsRunning`: whether this process's own count as running. Returns how many were
// removed.
int removeTemporaries(const std::string& folder, const std::function<bool(const std::string&)>& ofInterest,
                      bool ownIsRunning, std::vector<OldBytesKept>* unreached = nullptr) {
  Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return 0;
  const uid_t me = ::geteuid();
  int removed = 0;
  for (const std::string& name : entriesOf(dir.get())) {
    const pid_t owner = ownerOf(name);
    struct stat st {};
    if (owner <= 0 || !ofInterest(name) || ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_uid != me)
      continue;
    if (S_ISDIR(st.st_mode))
      removed += removeWorkFolder(dir.get(), name, Maker::unknownSave, owner, ownIsRunning, folder, unreached) ? 1 : 0;
    else if (S_ISREG(st.st_mode) && st.st_nlink == 1 && !ownerRuns(owner, ownIsRunning))
      removed += ::unlinkat(dir.get(), name.c_str(), 0) == 0 ? 1 : 0;
  }
  return removed;
}

// ---- The end of the process while saves run ----

// The saves running in the process, so that an end asked for meanwhile (a signal, a box nobody
// can answer) lets them finish first: cut short, a save would leave its private folder behind, and
// one that overwrites a file in place the file half old, half new.
std::mutex savesLock;
std::condition_variable savesChanged;
int savesRunning = 0;
thread_local int savesOfThisThread = 0;
thread_local std::thread::id actingFor;  // the thread whose save this one works for (none: its own)
std::vector<std::thread::id> actedFor;   // the threads whose saves others work for, once per ActingFor
bool endingSaves = false;    // the process is about to end (finishSavesBeforeEnd)
bool savesCutShort = false;  // the wait for the saves of other threads ran out
std::thread::id endingThread;
std::vector<PrivateFolder*> liveFolders;  // the private folders of the saves running now

// Whether this thread's save was cut short by the end of the process: it then makes no new work
// folder and begins no overwrite in place (errno ECANCELED). Called with savesLock held.
bool cutShort() {
  if (!savesCutShort || savingThread() == endingThread) return false;
  errno = ECANCELED;
  return true;
}

// When the wait for the saves of other threads ran out at the end of the process: the saves
// still running are cut short. Their work folders are removed now, with the content in them,
// since nothing will come back for them; they make no new one and begin no overwrite in place,
// so a file they were to replace stays whole. The folders of an overwrite in place already under
// way stay, with the note that lets the next run put the old bytes back. Called with savesLock
// held.
void cutSavesShort() {
  savesCutShort = true;
  for (PrivateFolder* folder : liveFolders)
    if (folder->thread() != endingThread && !folder->kept()) folder->removeNow();
}

}  // namespace

void removeStaleTemporariesOf(const std::string& path) {
  const int saved = errno;
  const std::string prefix = temporaryPrefixOf(path);
  removeTemporaries(
      folderOf(path),
      [&](const std::string& name) {
        // The rest of the name must be "<pid>-<number>.viqtmp": ".a.tif.1-0.viqtmp" is not one of "a".
        return name.compare(0, prefix.size(), prefix) == 0 &&
               name.find('.', prefix.size()) == name.size() - (sizeof kTemporarySuffix - 1);
      },
      true);
  errno = saved;
}

int removeStaleWorkFoldersNow(bool ownIsRunning, std::vector<OldBytesKept>* unreached) {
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
      removed += removeWorkFolder(dir.get(), name, Maker::unknownSave, owner, ownIsRunning, root, unreached) ? 1 : 0;
    }
  }
  errno = saved;
  return removed;
}

const std::string& systemTemporaryFolder() { return systemFolders().front(); }

std::vector<std::string> useSystemTemporaryFolders(std::vector<std::string> folders) {
  std::vector<std::string> previous = std::move(systemFolders());
  systemFolders() = folders.empty() ? kSystemFolders : std::move(folders);
  return previous;
}

std::vector<std::string> temporaryRoots() {
  std::vector<std::string> roots{temporaryRoot()};
  // /tmp and /var/tmp, unless one named before is the same folder.
  for (const std::string& folder : systemFolders()) {
    const char* other = folder.c_str();
    const auto same = [&](const std::string& root) {
      struct stat a {}, b {};
      return root == other ||
             (::stat(root.c_str(), &a) == 0 && ::stat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino);
    };
    if (std::none_of(roots.begin(), roots.end(), same)) roots.emplace_back(other);
  }
  return roots;
}

// ---- PrivateFolder ----

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  const int saved = errno;
  std::lock_guard<std::mutex> lock(savesLock);
  liveFolders.erase(std::find(liveFolders.begin(), liveFolders.end(), this));
  if (!removed_ && !left_) {
    // The common case: the new file has left it, and only the lock is in it.
    ::unlink((path_ + "/" + kHeldName).c_str());
    if (::rmdir(path_.c_str()) != 0) remove();
  }
  if (held_ >= 0) ::close(held_);
  errno = saved;
}

bool PrivateFolder::makeBeside(const std::string& folder) {
  std::string made = folder;
  if (!make(made, false)) return false;
  file_ = made + made.substr(made.rfind('/'));  // named as beside the file, for libraries that look at the name
  return true;
}

bool PrivateFolder::makeTemporary(const std::string& target, const std::string& root) {
  std::string folder = workFolderPatternIn(root);
  if (!make(folder, true)) return false;
  file_ = folder + "/" + temporaryNameFor(target);
  return true;
}

void PrivateFolder::leave() {
  left_ = true;
  // The room kept for a note naming a folder beside the file goes too: the save will write none.
  const int saved = errno;
  Descriptor folder(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0)
    for (const std::string& name : {file_.substr(file_.rfind('/') + 1), std::string(kBesideNote) + ".part"})
      fileio::removeEntry(folder.get(), name);
  errno = saved;
}

// Makes the folder `folder` (a pattern for mkdtemp when `pattern`), unless the save was cut short.
bool PrivateFolder::make(std::string& folder, bool pattern) {
  std::lock_guard<std::mutex> lock(savesLock);
  if (cutShort()) return false;
  if (!fileio::makeFolder(folder, pattern)) return false;
  path_ = folder;
  hold();
  thread_ = savingThread();
  liveFolders.push_back(this);
  return true;
}

// Removes the folder with its content; true when it is gone. The save may still be making a
// file in it (when the end cuts it short): a few tries.
bool PrivateFolder::remove() {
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
void PrivateFolder::hold() {
  const std::string held = path_ + "/" + kHeldName, part = held + ".part";
  held_ = fileio::createFile(AT_FDCWD, part, O_RDONLY | O_EXCL | O_NOFOLLOW, 0600);
  if (held_ >= 0 && TryFlock(held_, LOCK_EX) && fileio::renameEntry(AT_FDCWD, part, AT_FDCWD, held)) return;
  if (held_ >= 0) ::close(held_);
  held_ = -1;
  ::unlink(part.c_str());
}

// ---- Scratch ----

Scratch::~Scratch() {
  // A folder beside the destination that held the copy of an overwrite is gone on disk before the
  // note naming it goes with its own folder: a power cut never leaves it, with the old bytes, where
  // no start finds it.
  PrivateFolder& beside = folders_[static_cast<int>(Place::besideTarget)];
  if (!naming_ || !beside.made() || !beside.kept() || beside.left()) return;
  const int saved = errno;
  {
    std::lock_guard<std::mutex> lock(savesLock);
    beside.removeNow();
  }
  fileio::syncFolder(folderOf(beside.path()));
  errno = saved;
}

PrivateFolder* Scratch::folder(Place place) {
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
      const std::string root = rootOf(place);
      if (root.empty())
        error_[i] = ENOENT;
      else if (!folders_[i].makeTemporary(target_, root))
        error_[i] = errno;
    }
  }
  if (folders_[i].made()) return &folders_[i];
  errno = error_[i];
  return nullptr;
}

PrivateFolder* Scratch::made(Place place) {
  const int i = static_cast<int>(place);
  return place != Place::memory && folders_[i].made() ? &folders_[i] : nullptr;
}

std::string Scratch::rootOf(Place place) const {
  // The temporary places in the order of the temporary folders; /tmp may be $TMPDIR itself.
  const std::vector<std::string> roots = temporaryRoots();
  const std::size_t i = static_cast<std::size_t>(place);
  return place <= Place::lastTemporaryFolder && i < roots.size() ? roots[i] : std::string();
}

int Scratch::restartLoses(Place place) {
  if (place == Place::memory) return kHeldInMemory;
  const std::string root = place == Place::besideTarget ? folderOf(target_) : rootOf(place);
  if (root.empty()) return 0;
  const int fate = fileio::heldInMemory(root) ? kHeldInMemory : underSystemTmp(root) ? kEmptiedAtRestart : 0;
  if (fate == 0) return 0;
  // A place that a restart may empty keeps the copy only where the copy then lives exactly as long
  // as the file: on the file's own mount, the file itself in such a place. A disk mounted under
  // /tmp outlives the restart that empties /tmp, as does a folder of /tmp's own disk bound there
  // (the same device, another mount), and so does a file outside /tmp on the disk that holds /tmp.
  // The file itself is judged, not its folder: a file bound on its own name (`mount --bind` onto
  // /tmp/f.png) is on a mount of its own, which outlives the restart that empties its folder, and
  // so does not share that folder's fate (nor can a folder beside it keep the copy). A file not
  // there yet is judged by its folder, where it is to be made.
  if (judged_.empty()) {
    struct stat st {};
    judged_ = ::lstat(target_.c_str(), &st) == 0 ? target_ : folderOf(target_);
  }
  if (targetEmptied_ < 0) targetEmptied_ = fileio::heldInMemory(judged_) || underSystemTmp(judged_) ? 1 : 0;
  if (targetEmptied_ == 0) return fate;
  // The file itself may go at a restart, so the restart is no reason: the place is another file
  // system or mount than the file's, which may be emptied or unmounted while the file stays.
  if (fileio::sameMount(root, judged_)) return 0;
  return fileio::sameDevice(root, judged_) ? kOtherMount : kOtherFileSystem;
}

bool Scratch::syncNaming(const std::string& file, const std::string& copy) {
  const PrivateFolder* beside = made(Place::besideTarget);
  return naming_ && beside &&
         notes::writeNote(naming_->path(), kBesideNote, kBesideCopyMark, {fileio::fromRoot(beside->path()), file}, true,
                          copy);
}

bool Scratch::reserveNaming(const std::string& folder) {
  return notes::reserveNote(folder, kBesideNote, PATH_MAX + NAME_MAX + 64);
}

bool Scratch::beginOverwrite(bool sync) {
  // Every folder made, in its parent: the one holding the copy with its note, the one beside the
  // file and the one naming it, and those of the new content, which a start removes.
  if (sync)
    for (PrivateFolder& folder : folders_)
      if (folder.made() && !fileio::syncFolder(folderOf(folder.path()))) return false;
  std::lock_guard<std::mutex> lock(savesLock);
  if (cutShort()) return false;
  for (PrivateFolder& folder : folders_)
    if (folder.made()) folder.keep();
  return true;
}

void Scratch::leaveJournal(PrivateFolder* folder) {
  folder->leave();
  if (folder == made(Place::besideTarget) && naming_) naming_->leave();
}

// Makes the folder beside the destination, after naming it in a work folder under a temporary
// folder (the first one that lasts as the file does and takes the note): should the process be
// killed while the folder is there, a start of the same user finds it through the note and
// removes it. Where no temporary folder takes the note, the folder is made all the same (a save
// of the same name removes it).
void Scratch::makeBeside() {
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

void Scratch::name(const std::string& folder) {
  const int saved = errno;
  naming_ = nullptr;
  const std::string path = fileio::fromRoot(folder);
  for (Place root : {Place::temporaryFolder, Place::otherTemporaryFolder, Place::lastTemporaryFolder}) {
    PrivateFolder* naming = path.empty() || restartLoses(root) != 0 ? nullptr : this->folder(root);
    if (naming && notes::writeNote(naming->path(), kBesideNote, kBesideMark, {path}, nameOnDisk_) &&
        (!nameOnDisk_ || fileio::syncFolder(folderOf(naming->path())))) {
      naming_ = naming;
      break;
    }
  }
  errno = saved;
}

bool endOfProcessBegun() {
  std::lock_guard<std::mutex> lock(savesLock);
  return endingSaves && savingThread() != endingThread;
}

// ---- ActingFor ----

ActingFor::ActingFor(std::thread::id saver) : outer_(actingFor) {
  std::lock_guard<std::mutex> lock(savesLock);
  actingFor = saver;
  actedFor.push_back(saver);
}

ActingFor::~ActingFor() {
  {
    std::lock_guard<std::mutex> lock(savesLock);
    actedFor.erase(std::find(actedFor.begin(), actedFor.end(), actingFor));
    actingFor = outer_;
  }
  savesChanged.notify_all();
}

std::thread::id savingThread() {
  return actingFor != std::thread::id() ? actingFor : std::this_thread::get_id();
}

// ---- SaveInProgress ----

SaveInProgress::SaveInProgress() {
  std::unique_lock<std::mutex> lock(savesLock);
  savesChanged.wait(lock, [] { return !endingSaves || std::this_thread::get_id() == endingThread; });
  ++savesRunning;
  ++savesOfThisThread;
}

SaveInProgress::~SaveInProgress() {
  {
    std::lock_guard<std::mutex> lock(savesLock);
    --savesRunning;
    --savesOfThisThread;
  }
  savesChanged.notify_all();
}

}  // namespace platform::workfolders

// ---- The public calls of files.h that concern work folders ----

namespace platform {

bool finishSavesBeforeEnd(std::chrono::milliseconds most) {
  using namespace workfolders;
  std::unique_lock<std::mutex> lock(savesLock);
  endingSaves = true;
  endingThread = std::this_thread::get_id();
  // This thread's own saves go on, but the work that other threads do for them is waited for.
  if (savesChanged.wait_for(lock, most, [] {
        return savesRunning == savesOfThisThread &&
               std::find(actedFor.begin(), actedFor.end(), endingThread) == actedFor.end();
      }))
    return true;
  cutSavesShort();
  return false;
}

std::vector<std::string> workFolderPatterns() {
  std::vector<std::string> patterns;
  for (const std::string& root : workfolders::temporaryRoots()) patterns.push_back(workfolders::workFolderPatternIn(root));
  return patterns;
}

bool isTemporaryFileName(const std::string& name) { return workfolders::ownerOf(name) > 0; }

int removeStaleWorkFolders(std::vector<OldBytesKept>* outOfReach) {
  return workfolders::removeStaleWorkFoldersNow(false, outOfReach);
}

int removeStaleTemporaryFiles(const std::string& folder) {
  // Our own id is taken as stale: this runs at start, before this process writes anything, and
  // a killed program may have had the same id.
  return workfolders::removeTemporaries(folder, [](const std::string&) { return true; }, false);
}

}  // namespace platform
