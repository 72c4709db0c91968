#include "platform/core/filelock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/core/launch.h"

namespace platform {

void ShareWithEveryUser(int fd, unsigned bits) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & bits) == bits || st.st_uid != ::geteuid()) return;
  ::fchmod(fd, (st.st_mode & 07777) | bits);
}

bool FileLock::tryLock(const std::string& path, Kind kind) {
  release();
  // Opened for reading, which is all a lock needs, so that users who share a folder share the
  // lock whoever made its file. Close-on-exec: only the programs this one starts on purpose with
  // the lock inherit it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  // Readable by every user whatever the umask it was made under: the file holds nothing, and a
  // user who cannot open it cannot take turns with the others.
  ShareWithEveryUser(fd, 0444);
  const int operation = (kind == Kind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  fd_ = fd;
  return true;
}

bool FileLock::tryUpgrade() {
  if (fd_ < 0) return false;
  int rc;
  while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

void EndInheritedLock(const std::string& path) {
  // A starter whose id was given to another process since keeps the lock held: the safe side.
  if (const char* starter = std::getenv(kStarterVariable)) {
    char* end = nullptr;
    const long pid = std::strtol(starter, &end, 10);
    if (end != starter && *end == '\0' && pid > 0 && ProcessRuns(static_cast<pid_t>(pid))) return;
  }
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return;
  // The descriptors are gathered first: the listing's own one is open while it is read.
  std::vector<int> held;
  DIR* listing = ::opendir("/proc/self/fd");
  if (!listing) return;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    struct stat open {};
    if (::fstat(static_cast<int>(fd), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
      held.push_back(static_cast<int>(fd));
  }
  ::closedir(listing);
  for (int fd : held) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }
}

void FileLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
