#pragma once
// The file operations shared by the save (files.cpp), its journal (journal.cpp), its notes
// (notes.cpp) and its work folders (workfolders.cpp), internal to platform/core: descriptors that
// close themselves, whole reads and writes at a place, copies, truncations, syncs to disk, the
// changes to folders (a new file or folder, a rename, a removal), and an observer of them all.

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::fileio {

// Closes a descriptor when the object ends, keeping errno.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1);
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and tells whether the close succeeded (errno tells why not).
  bool close();

 private:
  int fd_;
};

// The folder part of `path` with its final '/', or "." for a bare name.
std::string folderOf(const std::string& path);

// The name from the root of `path` (relative to the working folder), or nothing when the working
// folder cannot be told.
std::string fromRoot(const std::string& path);

// Reads up to `bytes` bytes at `at`, fewer only at the end of the file; -1 on failure.
ssize_t readAt(int fd, char* data, std::size_t bytes, off_t at);

// Writes all `bytes` at `at`; false with errno set when they cannot be written.
bool writeAt(int fd, const char* data, std::size_t bytes, off_t at);

// Copies what is left of `from` to the current position of `to`; `copied` counts the bytes.
bool copyBytes(int from, int to, std::vector<char>& buffer, off_t& copied);

// ftruncate.
bool truncate(int fd, std::uint64_t length);

// fsync, counted (see syncsToDisk in files.h).
bool syncToDisk(int fd);

// Syncs a folder, so that its entries (new names, renames, removals) are on disk. A file system
// whose folders take no sync (EINVAL) keeps them as it can: that counts as done.
bool syncFolder(const std::string& folder);
bool syncFolder(int folder);

// How many syncs syncToDisk has made.
std::uint64_t syncCount();

// The changes to folders, each as the system call it wraps: a new file (openat with O_CREAT;
// the descriptor, or -1), a new folder (mkdir, or mkdtemp when `pattern`, whose X are replaced
// in `path`), a rename (renameat) and a removal (unlinkat; AT_REMOVEDIR for a folder).
int createFile(int folder, const std::string& name, int flags, mode_t mode);
bool makeFolder(std::string& path, bool pattern);
bool renameEntry(int fromFolder, const std::string& from, int toFolder, const std::string& to);
bool removeEntry(int folder, const std::string& name, bool isFolder = false);

// A change that one of the calls above made to a file or a folder, as the system took it. The
// tests of crash safety record a save's and a repair's changes through an observer, then make
// every state that a kill or a power cut could have left of them; the observer may also make a
// call that was made fail, as a failing disk does.
struct FileCall {
  enum class Kind { write, truncate, sync, create, makeFolder, rename, remove };
  Kind kind;
  int fd;  // write, truncate, sync: the file or folder; create, rename, remove: the folder of `name`
  std::uint64_t at = 0;  // write: where it began; truncate: the new length; remove: 1 for a folder
  const char* data = nullptr;  // write: the bytes written
  std::size_t bytes = 0;
  const char* name = nullptr;  // create, makeFolder (its path), rename (the old name), remove
  int toFd = -1;               // rename: the folder of the new name
  const char* to = nullptr;    // rename: the new name
};

// Sets the observer of the changes (none: an empty function), called after each call that
// succeeded; what it returns is 0, or an errno with which the call then reports failure. Not for
// use while files are written.
void observeFileCalls(std::function<int(const FileCall&)> observer);

// Whether the file or folder `path` is on a file system held in memory (tmpfs, ramfs), which a
// restart empties. False when it cannot be told.
bool heldInMemory(const std::string& path);
// For tests: how heldInMemory judges a path from now on (an empty function: by the file system).
void judgeMemoryBy(std::function<bool(const std::string& path)> judge);

// Whether the files or folders `a` and `b` are on one mount (the same mount id, which a bind mount
// of a folder does not share with the file system it comes from), so that whatever empties the one
// (a restart that empties a memory file system or /tmp) empties the other too, and a disk that holds
// the one holds the other. False when either cannot be told.
bool sameMount(const std::string& a, const std::string& b);
// For tests: how sameMount judges from now on, by a number the judge gives each path's mount (0:
// cannot be told; an empty function: by the mount id).
void judgeFileSystemBy(std::function<std::uint64_t(const std::string& path)> judge);
// Whether the files or folders `a` and `b` are on one file system (the same device number), if
// perhaps through other mounts. False when either cannot be told.
bool sameDevice(const std::string& a, const std::string& b);

// A refusal of the system to let this user do something.
inline bool refused(int error) { return error == EACCES || error == EPERM; }

// A place that has no room left for a file (a full disk, a used-up quota).
inline bool outOfRoom(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace platform::fileio
