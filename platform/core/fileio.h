#pragma once
// Small file operations. Those in namespace platform serve the whole program (through files.h);
// those in platform::fileio are shared by the save (files.cpp), its journal (journal.cpp), its
// notes (notes.cpp) and its work folders (workfolders.cpp), internal to platform/core:
// descriptors that close themselves, whole reads and writes at a place, copies, truncations and
// syncs to disk, and an observer of the changes they make to files.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Size of a regular file in bytes, or nothing when it cannot be examined.
std::optional<std::uint64_t> fileSize(const std::string& path);

bool fileExists(const std::string& path);

// Writes all bytes or reports failure.
bool writeAll(std::FILE* f, const void* data, std::size_t bytes);

// Reads exactly `bytes` bytes or reports failure.
bool readAll(std::FILE* f, void* data, std::size_t bytes);

// Bytes left from the current position to the end of the file, or nothing for a stream
// whose size cannot be told.
std::optional<std::uint64_t> bytesLeft(std::FILE* f);

// A file-size limit (RLIMIT_FSIZE, a file system's largest file) would end the process with
// SIGXFSZ in the middle of a write. Both programs ignore the signal from their start: the write
// then fails with EFBIG, and the save takes its ordinary failure path.
void ignoreFileSizeSignal();

}  // namespace platform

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

// Syncs the folder after a rename in it. A folder that cannot be synced changes nothing for the
// caller: the rename is done.
void syncFolder(const std::string& folder);
void syncFolder(int folder);

// How many syncs syncToDisk has made.
std::uint64_t syncCount();

// A change that writeAt, copyBytes, truncate or syncToDisk made to a file, as the system took it.
// The tests of crash safety record a save's and a repair's changes to a file through an observer,
// then make every state that a kill or a power cut could have left of them.
struct FileCall {
  enum class Kind { write, truncate, sync };
  Kind kind;
  int fd;
  std::uint64_t at = 0;  // write: where it began; truncate: the new length
  const char* data = nullptr;  // write: the bytes written
  std::size_t bytes = 0;
};

// Sets the observer of the changes (none: an empty function). Not for use while files are written.
void observeFileCalls(std::function<void(const FileCall&)> observer);

// A refusal of the system to let this user do something.
inline bool refused(int error) { return error == EACCES || error == EPERM; }

// A place that has no room left for a file (a full disk, a used-up quota).
inline bool outOfRoom(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace platform::fileio
