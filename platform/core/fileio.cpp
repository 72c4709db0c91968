/*
 * Wraps the system calls that read and change files and folders, and reports each change made
 * through them to one optional observer once the kernel has accepted it. An errno returned by the
 * observer turns that success into a reported failure, though the change itself stays made, except
 * for a new folder, which is removed again. Code that cleans up after a failure keeps errno, since
 * callers read the reason there. The observer and the two judges are plain globals without a lock,
 * so set them while no other thread uses these calls; the sync count alone is atomic.
 */
#include "platform/core/fileio.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <optional>

namespace platform::fileio {

namespace {

std::function<int(const FileCall&)> observer;

// Tells the observer of a call that succeeded; false with errno set where it makes it fail.
bool observed(const FileCall& call) {
  if (!observer) return true;
  const int error = observer(call);
  if (error == 0) return true;
  errno = error;
  return false;
}

bool observed(FileCall::Kind kind, int fd, std::uint64_t at = 0, const char* data = nullptr, std::size_t bytes = 0) {
  return observed(FileCall{kind, fd, at, data, bytes});
}

std::atomic<std::uint64_t> syncs{0};

std::function<bool(const std::string&)> memoryJudge;
std::function<std::uint64_t(const std::string&)> fileSystemJudge;

}  // namespace

void observeFileCalls(std::function<int(const FileCall&)> f) { observer = std::move(f); }

void Descriptor::reset(int fd) {
  if (fd_ >= 0) {
    // A successful operation's cleanup and a failed one's both pass here, so close must not
    // replace the errno a caller is about to read.
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

bool Descriptor::close() {
  const int fd = fd_;
  // Cleared before the close, whatever its result: the destructor must not close the number again,
  // as the system may have given it to another file.
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // "a/b" gives "a/", "/b" gives "/" and "b" gives ".".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string fromRoot(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return {};
  return std::string(cwd) + "/" + path;
}

ssize_t readAt(int fd, char* data, std::size_t bytes, off_t at) {
  std::size_t got = 0;
  while (got < bytes) {
    // A short read goes on where it stopped: of 10 bytes wanted at 100, a first read of 4 is
    // followed by one of 6 at 104. If that finds the end, the result is 4.
    const ssize_t n = ::pread(fd, data + got, bytes - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool writeAt(int fd, const char* data, std::size_t bytes, off_t at) {
  for (std::size_t done = 0; done < bytes;) {
    const ssize_t put = ::pwrite(fd, data + done, bytes - done, at + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of 0 bytes sets no errno, so one is given here for the caller to read.
      if (put == 0) errno = ENOSPC;
      return false;
    }
    // Each partial write is reported by itself with its own offset, so the observer sees the
    // pieces as the system took them.
    if (!observed(FileCall::Kind::write, fd, static_cast<std::uint64_t>(at) + done, data + done,
                  static_cast<std::size_t>(put)))
      return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool copyBytes(int from, int to, std::vector<char>& buffer, off_t& copied) {
  copied = 0;
  // Only the observer needs the starting offset. Where `to` cannot seek, such as a pipe, it is -1
  // and the writes go unreported.
  const off_t start = observer ? ::lseek(to, 0, SEEK_CUR) : 0;
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      if (start >= 0 && !observed(FileCall::Kind::write, to, static_cast<std::uint64_t>(start + copied + done),
                                  buffer.data() + done, static_cast<std::size_t>(put)))
        return false;
      done += put;
    }
    // Grows only once a whole block is written, so after a failure it leaves out any part of the
    // current block already in `to`.
    copied += got;
  }
}

bool truncate(int fd, std::uint64_t length) {
  return ::ftruncate(fd, static_cast<off_t>(length)) == 0 && observed(FileCall::Kind::truncate, fd, length);
}

bool syncToDisk(int fd) {
  // Counted before the call, so failed syncs count too.
  syncs.fetch_add(1, std::memory_order_relaxed);
  return ::fsync(fd) == 0 && observed(FileCall::Kind::sync, fd);
}

bool syncFolder(const std::string& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && syncFolder(fd.get());
}

bool syncFolder(int folder) {
  if (syncToDisk(folder)) return true;
  return errno == EINVAL;
}

std::uint64_t syncCount() { return syncs.load(std::memory_order_relaxed); }

int createFile(int folder, const std::string& name, int flags, mode_t mode) {
  Descriptor fd(::openat(folder, name.c_str(), flags | O_CREAT | O_CLOEXEC, mode));
  // When the observer refuses, the descriptor closes on return but the new file stays in the
  // folder. The name points into the caller's string, so an observer that keeps it must copy it.
  if (fd.get() < 0 || !observed(FileCall{FileCall::Kind::create, folder, 0, nullptr, 0, name.c_str()})) return -1;
  return fd.release();
}

bool makeFolder(std::string& path, bool pattern) {
  // mkdtemp writes the chosen name over the X in the string's own buffer, so the caller's `path`
  // then names the real folder.
  if (pattern ? !::mkdtemp(path.data()) : ::mkdir(path.c_str(), 0700) != 0) return false;
  if (observed(FileCall{FileCall::Kind::makeFolder, AT_FDCWD, 0, nullptr, 0, path.c_str()})) return true;
  const int error = errno;
  ::rmdir(path.c_str());
  errno = error;
  return false;
}

bool renameEntry(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 &&
         observed(FileCall{FileCall::Kind::rename, fromFolder, 0, nullptr, 0, from.c_str(), toFolder, to.c_str()});
}

bool removeEntry(int folder, const std::string& name, bool isFolder) {
  return ::unlinkat(folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0) == 0 &&
         observed(FileCall{FileCall::Kind::remove, folder, isFolder ? 1u : 0u, nullptr, 0, name.c_str()});
}

bool heldInMemory(const std::string& path) {
  if (memoryJudge) return memoryJudge(path);
  struct statfs fs {};
  // The type of f_type differs between architectures, hence the casts to it before comparing.
  return ::statfs(path.c_str(), &fs) == 0 &&
         (fs.f_type == static_cast<decltype(fs.f_type)>(TMPFS_MAGIC) ||
          fs.f_type == static_cast<decltype(fs.f_type)>(RAMFS_MAGIC));
}

void judgeMemoryBy(std::function<bool(const std::string& path)> judge) { memoryJudge = std::move(judge); }

namespace {

// The mount id of `path`: from statx, else (a kernel before 5.8) from name_to_handle_at, which
// gives the same id; none where neither tells (a file system that makes no handles, say).
std::optional<std::uint64_t> mountOf(const std::string& path) {
  struct statx sx {};
  // statx can succeed without supplying the mount id, so the mask is checked too.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0)
    return sx.stx_mnt_id;
  // file_handle ends in an array of no fixed size, so the buffer adds room for the largest handle
  // and takes the struct's alignment.
  alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
  file_handle* handle = reinterpret_cast<file_handle*>(buffer);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mount = 0;
  if (::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mount, 0) == 0) return static_cast<std::uint64_t>(mount);
  return std::nullopt;
}

}  // namespace

bool sameMount(const std::string& a, const std::string& b) {
  if (fileSystemJudge) {
    const std::uint64_t x = fileSystemJudge(a);
    // Two paths judged 0 are both unknown and must not count as equal: 0 and 0 give false, 7 and 7
    // give true.
    return x != 0 && x == fileSystemJudge(b);
  }
  const std::optional<std::uint64_t> x = mountOf(a), y = mountOf(b);
  return x && y && *x == *y;
}

bool sameDevice(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev;
}

void judgeFileSystemBy(std::function<std::uint64_t(const std::string& path)> judge) {
  fileSystemJudge = std::move(judge);
}

}  // namespace platform::fileio
