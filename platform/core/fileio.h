#pragma once
// The small file operations that the save (files.cpp), its journal (journal.cpp) and its work
// folders (workfolders.cpp) share: descriptors that close themselves, whole reads and writes at a
// place, copies, syncs to disk. Internal to platform/core.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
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

// fsync, counted (see syncsToDisk in files.h).
bool syncToDisk(int fd);

// Syncs the folder after a rename in it. A folder that cannot be synced changes nothing for the
// caller: the rename is done.
void syncFolder(const std::string& folder);

// How many syncs syncToDisk has made.
std::uint64_t syncCount();

// A refusal of the system to let this user do something.
inline bool refused(int error) { return error == EACCES || error == EPERM; }

// A place that has no room left for a file (a full disk, a used-up quota).
inline bool outOfRoom(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace platform::fileio
