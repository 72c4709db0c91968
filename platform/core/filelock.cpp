#include "platform/core/filelock.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

// Visits the numbers that name entries of a /proc folder (process ids, descriptors); false when
// the folder cannot be listed.
template <class Visit>
bool forEachNumber(const std::string& folder, Visit visit) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return false;
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && number >= 0) visit(number);
  }
  ::closedir(listing);
  return true;
}

// The parent of a process (0 when it cannot be read): the number after the command's closing
// parenthesis and the state in /proc/<pid>/stat.
pid_t parentOf(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!f) return 0;
  char text[1024];
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  const char* close = std::strrchr(text, ')');
  int parent = 0;
  if (!close || std::sscanf(close + 1, " %*c %d", &parent) != 1) return 0;
  return parent;
}

// This process and its ancestors: the terminal emulator of its console window among them.
std::vector<pid_t> ownLine() {
  std::vector<pid_t> line{::getpid()};
  for (pid_t p = ::getppid(); p > 0 && line.size() < 4096; p = parentOf(p)) line.push_back(p);
  return line;
}

// Whether process pid holds the open file behind this process's descriptor fd (the file's
// identity in `file`). Told by kcmp where the system permits the comparison; where it does not,
// a descriptor of the same file counts, whether it came from the same open or not.
bool holdsOpenFile(pid_t pid, int fd, const struct stat& file) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  bool holds = false;
  forEachNumber(folder, [&](long other) {
    if (holds) return;
    const long same = ::syscall(SYS_kcmp, ::getpid(), pid, KCMP_FILE, fd, other);
    if (same >= 0) {
      holds = same == 0;
      return;
    }
    // Closed, or the process ended, since the listing.
    if (errno == EBADF || errno == ESRCH) return;
    struct stat open {};
    holds = ::stat((folder + "/" + std::to_string(other)).c_str(), &open) == 0 && open.st_dev == file.st_dev &&
            open.st_ino == file.st_ino;
  });
  return holds;
}

// Whether a process outside this one's line holds the open file behind fd; true when the
// processes cannot be listed.
bool sharedOutsideOwnLine(int fd, const struct stat& file) {
  const std::vector<pid_t> line = ownLine();
  bool shared = false;
  const bool listed = forEachNumber("/proc", [&](long pid) {
    if (shared || pid <= 0 || std::find(line.begin(), line.end(), pid) != line.end()) return;
    shared = holdsOpenFile(static_cast<pid_t>(pid), fd, file);
  });
  return shared || !listed;
}

}  // namespace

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
  forEachNumber("/proc/self/fd", [&](long fd) {
    struct stat open {};
    if (fd > 2 && ::fstat(static_cast<int>(fd), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
      held.push_back(static_cast<int>(fd));
  });
  for (int fd : held) {
    if (!sharedOutsideOwnLine(fd, file)) ::flock(fd, LOCK_UN);
    ::close(fd);
  }
}

void FileLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
