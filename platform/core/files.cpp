#include "platform/core/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/fileio.h"
#include "platform/core/journal.h"
#include "platform/core/workfolders.h"

// The save itself: where the new content is made, how it replaces the old file (by a rename, in
// place with a journal, or into a stream), and what the user set on the old file that it keeps.
// The journal of an overwrite in place is in journal.cpp, the work folders and their clean-ups in
// workfolders.cpp.

namespace platform {

using fileio::Descriptor;
using fileio::folderOf;
using fileio::outOfRoom;
using fileio::refused;
using fileio::syncToDisk;
using workfolders::kFolderPlaces;
using workfolders::Place;
using workfolders::PrivateFolder;
using workfolders::Scratch;

namespace {

// A failed save with the error met, its reason the system's own text.
SaveResult failure(int error) { return SaveResult(false, error); }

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


// Makes the new content in the first of the places that can take it. A place that cannot hold a
// folder (a missing $TMPDIR, one of no use to this user) or runs out of room on the way (a full
// disk) passes to the next; any other failure (the writer's own, a file-size limit) ends the
// search. `expected` is the size the content may have, for the memory's share. Returns a
// descriptor of the content, or -1 with the reason of the first place in errno (the others are
// the fall-backs); `madeIn`, when given, tells the place of the content made.
int makeSomewhere(const MakeFile& make, Scratch& scratch, const std::vector<Place>& places, std::uint64_t expected,
                  Place* madeIn = nullptr) {
  int error = 0;
  for (Place place : places) {
    if (madeIn) *madeIn = place;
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

// Makes the file `fd` hold exactly the content of the file `source`, and syncs it when `sync`.
bool overwrite(int fd, int source, std::vector<char>& buffer, bool sync) {
  off_t size = 0;
  return ::lseek(source, 0, SEEK_SET) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 &&
         fileio::copyBytes(source, fd, buffer, size) && fileio::truncate(fd, static_cast<std::uint64_t>(size)) &&
         (!sync || syncToDisk(fd));
}

// ---- The overwrite in place ----

// The start of an overwrite in place: the copy of the old bytes, on disk in a work folder that a
// later save or start finds.
struct Journal {
  PrivateFolder* folder = nullptr;
  Descriptor copy;       // the old bytes
  std::string copyName;  // its name in the folder
  std::uint64_t size = 0;
  std::string path;  // the file's name from the root
};

// The temporary places, in the order they are tried.
constexpr Place kTemporaryPlaces[] = {Place::temporaryFolder, Place::otherTemporaryFolder, Place::lastTemporaryFolder};

// The refusal of an in-place save for which no place took the copy of the old bytes: each place
// and what stopped it, the last one after "and", and what lets the save go through. The place
// beside the file stopped for want of room is the file's own disk, which the text names as such.
std::string refusalText(const Scratch& scratch, const std::string& target, const int (&errors)[kFolderPlaces],
                        bool besideUnnamed) {
  std::vector<std::string> places, lasting;
  bool full = false;
  for (Place place : kTemporaryPlaces) {
    const std::string root = scratch.rootOf(place);
    const int error = errors[static_cast<int>(place)];
    if (root.empty()) continue;
    places.push_back(temporaryFolderStopped(root, error));
    full = full || outOfRoom(error);
    // Only a place that lasts as long as the file could hold the note naming a copy beside it (the
    // reasons a restart gives are the negative ones).
    if (error >= 0) lasting.push_back(root);
  }
  const int beside = errors[static_cast<int>(Place::besideTarget)];
  if (besideUnnamed) {
    places.push_back("a copy beside the file needs a note under " +
                     (lasting.empty() ? std::string("a temporary folder that a restart does not empty")
                                      : listOf(lasting, "or")));
  } else {
    const std::string folder = folderOf(fileio::fromRoot(target));
    places.push_back("the file's folder " + (folder == "." ? std::string("./") : folder) + " " +
                     (outOfRoom(beside) ? "is on a full disk" : whatStopped(beside)));
    full = full || outOfRoom(beside);
  }
  return noPlaceFor("a copy of the old bytes, which a save in place keeps until it is done", places) +
         (full ? ", or free room on a full disk" : "");
}

// The name of the copy of the old bytes of `target` in its work folder: the file's own name with
// ".old", a name `ls` shows (no leading dot) and that no note of the folder has (none ends so),
// cut short where it would be longer than a folder entry may be (never inside a character).
std::string copyNameOf(const std::string& target) {
  std::string name = target.substr(target.rfind('/') + 1);  // npos + 1 == 0: no folder
  const std::size_t dots = name.find_first_not_of('.');
  if (dots != std::string::npos) name.erase(0, dots);
  constexpr std::size_t kMost = NAME_MAX - 4;
  if (name.size() > kMost) {
    std::size_t at = kMost;
    while (at > 0 && (static_cast<unsigned char>(name[at]) & 0xc0) == 0x80) at--;  // a character's later byte
    name.resize(at);
  }
  return name + ".old";
}

// Copies the old bytes of `target` into a work folder under the first temporary folder that
// lasts as the file does and takes them, else beside the file, which a note in a work folder
// under such a temporary folder then names (no start would find it otherwise), syncs the copy
// when `sync`, and keeps room there for the note of the overwrite and its marks. Where no place
// takes them, the refusal says what stopped each place (its errno: a lack of room where one ran
// out of it, else the first place's that had an errno).
SaveResult startJournal(const std::string& target, Scratch& scratch, bool sync, Journal& journal) {
  journal.path = fileio::fromRoot(target);
  if (journal.path.empty()) return failure(errno);
  Descriptor in(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return failure(errno);
  std::vector<char> buffer(1 << 20);
  int errors[kFolderPlaces] = {};
  bool besideUnnamed = false;
  const std::string name = copyNameOf(target);
  if (sync) scratch.nameOnDisk();
  for (Place place : {Place::temporaryFolder, Place::otherTemporaryFolder, Place::lastTemporaryFolder,
                      Place::besideTarget}) {
    PrivateFolder* folder = nullptr;
    if (const int lost = scratch.restartLoses(place)) {
      errno = lost;
    } else if ((folder = scratch.folder(place)) && place == Place::besideTarget &&
               !(scratch.besideNamed() && (!sync || scratch.syncNaming(journal.path, name)))) {
      // Beside the file only when a note under a temporary folder names it, on disk.
      folder = nullptr;
      besideUnnamed = true;
      errno = ENOSPC;
    }
    if (folder) {
      Descriptor dir(::open(folder->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      journal.copy.reset(dir.get() < 0 ? -1 : fileio::createFile(dir.get(), name, O_RDWR | O_EXCL, 0600));
      off_t copied = 0;
      if (journal.copy.get() >= 0 && ::lseek(in.get(), 0, SEEK_SET) == 0 &&
          fileio::copyBytes(in.get(), journal.copy.get(), buffer, copied) &&
          (!sync || syncToDisk(journal.copy.get())) &&
          journal::reserveOverwriteNote(folder->path(), static_cast<std::uint64_t>(copied), journal.path) &&
          (place == Place::besideTarget || Scratch::reserveNaming(folder->path()))) {
        journal.folder = folder;
        journal.copyName = name;
        journal.size = static_cast<std::uint64_t>(copied);
        return SaveResult(true);
      }
      const int failed = errno;
      journal.copy.reset();
      if (dir.get() >= 0) fileio::removeEntry(dir.get(), name);
      errno = failed;
    }
    errors[static_cast<int>(place)] = errno;
  }
  int error = 0;
  for (int e : errors)
    if (e > 0) error = outOfRoom(e) ? e : error != 0 ? error : e;
  if (error == 0) error = ENOSPC;
  errno = error;
  return SaveResult::refusal(error, refusalText(scratch, target, errors, besideUnnamed));
}

// Overwrites the file in place once the journal holds its old bytes (see journal.h): the note
// says what is overwritten, then the file is overwritten (opened without truncation, the new
// bytes, truncated to their length, fsync, close). When a step of that fails, the old bytes are
// put back whole, at the old length, and the save fails with the reason of the failed step; where
// the put-back fails too, the journal stays, and the reason says where the old bytes are and
// whether the next start puts them back. `sync` clear: a scratch file, nothing is synced.
SaveResult overwriteInPlace(const std::string& target, const struct stat& old, int fresh, Journal& journal,
                            Scratch& scratch, bool sync) {
  std::uint64_t newSize = 0;
  if (!journal::writeOverwriteNote(journal.folder->path(), old, journal.size, journal.copyName, journal.path, fresh,
                                   sync, newSize) ||
      !scratch.beginOverwrite(sync))
    return failure(errno);
  Descriptor fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return failure(errno);
  std::vector<char> buffer(1 << 20);
  if (overwrite(fd.get(), fresh, buffer, sync) && fd.close()) return SaveResult(true);
  const int error = errno;
  if (fd.get() < 0) fd.reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));  // the close failed
  bool marked = false;
  if (fd.get() >= 0 &&
      journal::putBackAfterFailure(journal.folder->path(), fd.get(), journal.copy.get(), journal.size, sync, marked) &&
      fd.close())
    return failure(error);
  scratch.leaveJournal(journal.folder);
  errno = error;
  // The message names the copy itself; without its mark on disk, a start (after a power cut) judges
  // the file as after a kill: it may keep the new content whole, and remove the folder.
  const std::string copy = journal.folder->path() + "/" + journal.copyName;
  return SaveResult(false, error,
                    std::string(std::strerror(error)) + "; the old bytes could not be put back: " +
                        (marked ? "they are kept in " + copy + " until the next start puts them back"
                                : "a copy of them is in " + copy + ", which the next start may remove: copy it "
                                                                   "elsewhere first"));
}

SaveWait& saveWait() {
  static SaveWait wait;
  return wait;
}

// Takes this save's turn at writing the file in place (see journal::TurnAtFile), waiting while
// another save has it, as the program's SaveWait says: until that save ends, the program asks to
// stop the wait, or the process ends. `write` is the work in the turn: it runs on the thread that
// took it, for this thread's save, while this one pumps as the SaveWait says. False (errno
// ECANCELED) when the wait was stopped.
bool waitForTurn(journal::TurnAtFile& turn, const std::string& target, const std::function<void()>& write) {
  const SaveWait& wait = saveWait();
  const std::thread::id saver = workfolders::savingThread();
  std::atomic<bool> waited{false};  // said on this thread, read on the one that takes the turn
  const bool taken = turn.take(
      target,
      [&] {
        waited = true;
        if (wait.begins) wait.begins(fileio::fromRoot(target));
      },
      [&] {
        workfolders::ActingFor acting(saver);
        return workfolders::endOfProcessBegun() || (wait.stop && wait.stop());
      },
      wait.pump,
      [&] {
        workfolders::ActingFor acting(saver);
        if (waited && wait.turnCame) wait.turnCame(saver);
        write();
        if (waited && wait.turnDone) wait.turnDone(saver);
      });
  const int error = errno;
  if (waited && wait.ends) wait.ends(!taken);
  errno = error;
  return taken;
}

// The places for the new content of a save in place: the temporary folders in their order ($TMPDIR
// first, as the user asked), beside the file, memory.
constexpr Place kNewContentPlaces[] = {Place::temporaryFolder, Place::otherTemporaryFolder, Place::lastTemporaryFolder,
                                       Place::besideTarget, Place::memory};

// Whether a temporary folder that can keep the copy of the old bytes (see Scratch::restartLoses)
// and that this user may write has `bytes` of room left on its disk, as the disk tells; true where
// one cannot be told.
bool roomForCopyLeft(Scratch& scratch, std::uint64_t bytes) {
  for (Place place : kTemporaryPlaces) {
    const std::string root = scratch.rootOf(place);
    if (root.empty() || scratch.restartLoses(place) != 0 ||
        ::faccessat(AT_FDCWD, root.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      continue;
    struct statvfs disk {};
    if (::statvfs(root.c_str(), &disk) != 0 ||
        static_cast<std::uint64_t>(disk.f_bavail) * static_cast<std::uint64_t>(disk.f_frsize) >= bytes)
      return true;
  }
  return false;
}

// A maker of a copy of the open file `fd`, in memory too.
MakeFile copyOf(int fd) {
  return {[fd](const std::string& at) -> int {
            Descriptor out(at.empty() ? ::memfd_create("viqsave", MFD_CLOEXEC)
                                      : ::open(at.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            std::vector<char> buffer(1 << 20);
            if (out.get() < 0 || !overwrite(out.get(), fd, buffer, false)) return -1;
            return out.release();
          },
          true};
}

// Makes the new content of a save in place of `target` (`oldSize` bytes now) in the first place
// that takes it (see kNewContentPlaces). The copy of the old bytes is made later, in the save's
// turn, in what room is left: where the new content went under a temporary folder that can keep
// the copy too, and left no room for the copy there nor under any other such folder, it moves on
// to the places after that one, as where it found no room, and stays only where none takes it.
int makeNewContent(const MakeFile& make, Scratch& scratch, const std::string& target, std::uint64_t oldSize) {
  const std::vector<Place> places(std::begin(kNewContentPlaces), std::end(kNewContentPlaces));
  Place at = Place::memory;
  Descriptor made(makeSomewhere(make, scratch, places, oldSize, &at));
  if (made.get() < 0 || at > Place::lastTemporaryFolder || scratch.restartLoses(at) != 0 ||
      roomForCopyLeft(scratch, journal::roomOfCopy(oldSize, target)))
    return made.release();
  struct stat st {};
  const std::vector<Place> after(std::find(places.begin(), places.end(), at) + 1, places.end());
  Descriptor moved(::fstat(made.get(), &st) == 0
                       ? makeSomewhere(copyOf(made.get()), scratch, after, static_cast<std::uint64_t>(st.st_size))
                       : -1);
  if (moved.get() < 0) return made.release();
  ::unlink(scratch.made(at)->file().c_str());
  return moved.release();
}

// The save of a file that keeps its place: one with more than one name, one in a folder that
// takes no new file, one whose owner, group or attributes a new file could not take over. The
// file is written where it is, so it keeps its folder entry, every other name, its owner, group,
// mode, ACL and attributes. The new content is made first (by `make`, unless `made` holds it
// already), on the calling thread, before the wait for the turn: what is left to do in the turn
// is work on files alone (the copy of the old bytes, the note, the overwrite), which waits for
// nothing the calling thread does.
SaveResult saveInPlace(const std::string& target, const struct stat& old, Scratch& scratch, bool sync, Descriptor& made,
                       const MakeFile& make) {
  // A folder beside the file, for the content, is named on disk before it is made, as the copy's
  // would be.
  if (sync) scratch.nameOnDisk();
  if (made.get() < 0)
    made.reset(makeNewContent(make, scratch, target, static_cast<std::uint64_t>(old.st_size)));
  if (made.get() < 0) return failure(errno);
  journal::TurnAtFile turn;
  std::optional<SaveResult> written;
  if (!waitForTurn(turn, target, [&] {
        Journal journal;
        SaveResult started = startJournal(target, scratch, sync, journal);
        written = started ? overwriteInPlace(target, old, made.get(), journal, scratch, sync) : started;
      })) {
    if (errno != ECANCELED) return failure(errno);
    return SaveResult(false, ECANCELED,
                      "The save was stopped while it waited for another save of the file; this save left the file "
                      "as it was");
  }
  return *written;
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
SaveResult writeIntoStream(const std::string& target, const struct stat& st, const MakeFile& make) {
  Scratch scratch(target);
  Descriptor fresh(makeSomewhere(
      make, scratch, {Place::temporaryFolder, Place::otherTemporaryFolder, Place::lastTemporaryFolder, Place::memory}, 0));
  if (fresh.get() < 0 || ::lseek(fresh.get(), 0, SEEK_SET) != 0) return failure(errno);
  BrokenPipeAsError noSignal;
  Descriptor out(openStream(target, st));
  if (out.get() < 0) return failure(errno);
  std::vector<char> buffer(1 << 16);
  off_t copied = 0;
  if (fileio::copyBytes(fresh.get(), out.get(), buffer, copied) && out.close()) return SaveResult(true);
  return failure(errno);
}

// The save behind both writers.
SaveResult save(const std::string& path, const MakeFile& make, Durability durability) {
  const bool sync = durability == Durability::lasting;
  std::string target;
  if (!followLinks(path, target)) return failure(errno);
  // What killed saves of this user left: first the work folders under $TMPDIR (which may hold an
  // overwrite to finish), then the temporaries beside the file.
  workfolders::removeStaleWorkFoldersNow(true);
  workfolders::removeStaleTemporariesOf(target);
  const std::string folder = folderOf(target);
  struct stat old {};
  const bool replacing = ::lstat(target.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) return failure(errno = EISDIR);
  if (replacing && !S_ISREG(old.st_mode)) return writeIntoStream(target, old, make);
  bool inPlace = false;
  if (replacing) {
    // A file the user may not write is not saved over, as opening it for writing would fail.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && (refused(errno) || errno == EROFS))
      return failure(errno);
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
  Descriptor made;
  if (!inPlace) {
    const PrivateFolder* beside = scratch.folder(Place::besideTarget);
    if (!beside && !(replacing && refused(errno))) return failure(errno);
    if (beside) {
      made.reset(make.make(beside->file()));
      if (made.get() < 0) return failure(errno);
      if (replacing && !takeOverAttributes(made.get(), target, old))
        return saveInPlace(target, old, scratch, sync, made, make);
      if ((sync && !syncToDisk(made.get())) || !made.close() || ::rename(beside->file().c_str(), target.c_str()) != 0)
        return failure(errno);
      if (sync) fileio::syncFolder(folder);
      return SaveResult(true);
    }
  }
  return saveInPlace(target, old, scratch, sync, made, make);
}

}  // namespace

std::string whatStopped(int error) {
  if (error == kHeldInMemory) return "is held in memory";
  if (error == kEmptiedAtRestart) return "may be emptied at a restart";
  if (error == kOtherFileSystem) return "is on another file system than the file";
  if (error == kOtherMount) return "is on another mount than the file";
  if (error == ENOENT || error == ENOTDIR) return "is missing";
  if (refused(error) || error == EROFS) return "is not writable";
  if (outOfRoom(error)) return "is full";
  return std::string("gives \"") + std::strerror(error) + "\"";
}

std::string temporaryFolderStopped(const std::string& root, int error) {
  const char* tmpdir = std::getenv("TMPDIR");
  const bool named = tmpdir && *tmpdir && root == workfolders::temporaryRoots().front();
  const std::string tmp = workfolders::systemTemporaryFolder();
  if (error == kEmptiedAtRestart && root != tmp)
    return std::string(named ? "TMPDIR " : "") + root + " is under " + tmp + ", which a restart may empty";
  return std::string(named ? "TMPDIR " : "") + root + " " + whatStopped(error);
}

std::string oldBytesKeptNotice(const std::vector<OldBytesKept>& kept) {
  std::string text;
  for (const OldBytesKept& k : kept) {
    text += text.empty() ? "" : "\n\n";
    const std::string& where = k.copy.empty() ? k.folder : k.copy;
    if (k.changed)
      text += "The old bytes of " + k.file + ", which a failed save could not put back, are kept in " + where +
              ": the file has changed since, and no start writes over that change. You may remove " + k.folder +
              ", which discards them.";
    else
      // A start never writes them into another file that is put under the name (the file the save
      // left may be gone for good: a memory file system, /tmp after a restart): the user may.
      text += "The old bytes of " + k.file + ", which " +
              (k.failed ? "a failed save could not put back" : "a save in place left unfinished") + ", are kept in " +
              where + ": " + k.why +
              ". A start puts them back only into the file as that save left it, once it is under its name again "
              "and writable; a start that finds another file there leaves it and " +
              (k.failed ? "keeps" : "removes") + " them. To have them back, copy " +
              (k.copy.empty() ? std::string("them") : k.copy) + " to " + k.file + "; removing " + k.folder +
              " discards them.";
  }
  return text;
}

std::string listOf(const std::vector<std::string>& items, const std::string& conjunction) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); i++)
    text += (i == 0                  ? std::string()
             : i + 1 < items.size()  ? std::string(", ")
             : items.size() > 2      ? ", " + conjunction + " "
                                     : " " + conjunction + " ") +
            items[i];
  return text;
}

std::string noPlaceFor(const std::string& what, const std::vector<std::string>& stopped) {
  return "No place for " + what + ": " + listOf(stopped) + ". Set TMPDIR to a writable folder with room";
}

void setSaveWait(SaveWait wait) { saveWait() = std::move(wait); }

SaveResult::SaveResult(bool ok, int error, std::string reason)
    : ok_(ok), error_(ok ? 0 : error), own_(!ok && !reason.empty()) {
  reason_ = ok || !reason.empty() || error == 0 ? std::move(reason) : std::strerror(error);
}

SaveResult SaveResult::refusal(int error, std::string reason) {
  SaveResult result(false, error, std::move(reason));
  result.refused_ = true;
  return result;
}

std::string withReason(const std::string& text, const std::string& reason) {
  if (reason.empty()) return text;
  const char last = text.empty() ? '\0' : text.back();
  return text + (last == '.' || last == '!' || last == '?' || last == ':' ? " " : ": ") + reason + ".";
}

SaveResult writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& writer,
                               Durability durability) {
  workfolders::SaveInProgress running;
  SaveResult result = save(path, withStream(writer), durability);
  if (!result) errno = result.error();
  return result;
}

SaveResult writeFileAtomicallyByName(const std::string& path, const std::function<bool(const std::string&)>& writer) {
  workfolders::SaveInProgress running;
  SaveResult result = save(path, byName(writer), Durability::lasting);
  if (!result) errno = result.error();
  return result;
}

std::uint64_t syncsToDisk() { return fileio::syncCount(); }

}  // namespace platform
