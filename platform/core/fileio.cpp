#include "platform/core/fileio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>

namespace platform {

std::optional<std::uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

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

void ignoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace platform

namespace platform::fileio {

namespace {

std::function<void(const FileCall&)> observer;

void observed(FileCall::Kind kind, int fd, std::uint64_t at, const char* data = nullptr, std::size_t bytes = 0) {
  if (observer) observer(FileCall{kind, fd, at, data, bytes});
}

}  // namespace

void observeFileCalls(std::function<void(const FileCall&)> f) { observer = std::move(f); }

void Descriptor::reset(int fd) {
  if (fd_ >= 0) {
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

bool Descriptor::close() {
  const int fd = fd_;
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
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
      if (put == 0) errno = ENOSPC;
      return false;
    }
    observed(FileCall::Kind::write, fd, static_cast<std::uint64_t>(at) + done, data + done, static_cast<std::size_t>(put));
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool copyBytes(int from, int to, std::vector<char>& buffer, off_t& copied) {
  copied = 0;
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
      if (start >= 0)
        observed(FileCall::Kind::write, to, static_cast<std::uint64_t>(start + copied + done), buffer.data() + done,
                 static_cast<std::size_t>(put));
      done += put;
    }
    copied += got;
  }
}

namespace {
std::atomic<std::uint64_t> syncs{0};
}

bool truncate(int fd, std::uint64_t length) {
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return false;
  observed(FileCall::Kind::truncate, fd, length);
  return true;
}

bool syncToDisk(int fd) {
  syncs.fetch_add(1, std::memory_order_relaxed);
  if (::fsync(fd) != 0) return false;
  observed(FileCall::Kind::sync, fd, 0);
  return true;
}

void syncFolder(const std::string& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) syncToDisk(fd.get());
}

void syncFolder(int folder) { syncToDisk(folder); }

std::uint64_t syncCount() { return syncs.load(std::memory_order_relaxed); }

}  // namespace platform::fileio
