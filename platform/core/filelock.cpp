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
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/core/launch.h"

namespace platform {

void ShareWithEveryUser(int fd, unsigned bits) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & bits) == bits || st.st_uid != ::geteuid()) return;
  ::fchmod(fd, (st.st_mode & 07777) | bits);
}

bool TryFlock(int fd, int operation) {
  int rc;
  while ((rc = ::flock(fd, operation | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// ---- Waiting for the lock in turn ----
//
// flock has no line: when its holder lets go, whichever waiter tries first takes it. So the
// waiters line up on the file itself, each holding a lock on one byte far past any real offset,
// its place. It touches no byte of the content and needs no file of its own, so processes of
// every user and every $TMPDIR share the line. The locks are those of the open file (F_OFD_SETLK),
// as flock's are: a process's other opens and closes of the file leave them. In the line:
// - a waiter takes the place after the highest one held while it holds the byte below the
//   places, the tail, so that two never take the same place; the first in line, finding the
//   flock free, takes it before it lets the tail go;
// - it takes the flock once no place below its own is held;
// - it keeps its place while it holds the flock, so that those who come later line up behind it
//   (it is the lowest place held when its turn comes), and closing the file ends both.
// The system drops the locks of a process however it ends, so a waiter killed in the line holds
// nobody up. A live waiter tries every few milliseconds, on a thread of its own whatever else its
// program does. A process stopped in the line (Ctrl+Z, SIGSTOP) keeps its locks, so the line moves
// on past a place whose waiter does not take its turn: a waiter with k places held below its own
// takes the flock once it has found it free for k times kPassAfter. The first live one behind a
// stopped one so goes first, each of the others after the one before it, and the order of the
// live ones holds. The stopped one, resumed, finds its place still the lowest and takes the flock
// when next it is free: a later turn. The flock alone decides who writes, so neither a waiter
// passed over nor one that passes can write beside the holder. (One stopped in the instant
// between a try that found the flock free and letting it go again holds it, as a save stopped in
// its turn does, until it is resumed.) Where the tail stays held that long (its waiter stopped
// while it lined up), a waiter tries the flock without a place, in no set order.
// On a local file system flock and byte-range locks do not meet. Where a network file system
// makes flock a byte-range lock over the whole file (NFS, SMB), the holder's flock covers the
// tail: a waiter that finds it so does not line up but tries the flock alone, and since the first
// in line takes the flock under the tail, nobody there waits in line. The holders that take the
// flock alone (earlier builds, a start's repair) may take it between two in line; the line then
// waits for them.

namespace {

constexpr off_t kTail = off_t(1) << 62;
constexpr off_t kFirstPlace = kTail + 1;
// How long the flock stays free, per place held ahead, before a waiter passes those places; and
// how long the tail stays held before a waiter tries the flock without a place. Far longer than
// a live waiter on a loaded machine takes between two tries.
constexpr std::chrono::milliseconds kPassAfter(1000);

// Sets (F_WRLCK) or ends (F_UNLCK) the lock of the open file fd on the byte at `at` (on
// `length` bytes from there; 0: every byte from there on).
bool lockByte(int fd, off_t at, short type, off_t length = 1) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = at;
  range.l_len = length;
  int rc;
  while ((rc = ::fcntl(fd, F_OFD_SETLK, &range)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// The lock of another open file over bytes from `start` on (`length` of them; 0: every byte),
// in `other`: l_type F_UNLCK when none. False when the system cannot tell.
bool lockOver(int fd, off_t start, off_t length, struct flock& other) {
  other = {};
  other.l_type = F_WRLCK;
  other.l_whence = SEEK_SET;
  other.l_start = start;
  other.l_len = length;
  return ::fcntl(fd, F_OFD_GETLK, &other) == 0;
}

// The number of locks of other open files over the bytes from `from` up to `to`: the places
// held there. The system tells one lock over a range at a time, not the lowest, so the bytes on
// either side of each lock found are asked again.
int placesHeld(int fd, off_t from, off_t to) {
  struct flock other;
  if (from >= to || !lockOver(fd, from, to - from, other) || other.l_type == F_UNLCK) return 0;
  const off_t end = other.l_len == 0 ? to : std::min(to, other.l_start + other.l_len);
  return 1 + placesHeld(fd, from, std::max(from, other.l_start)) + placesHeld(fd, end, to);
}

// Whether a lock over the whole file (from before the tail on) stands in the way: flock made a
// byte-range lock, or a program's lock of the file.
bool wholeFileLocked(int fd) {
  struct flock other;
  return !lockOver(fd, kTail, 1, other) || (other.l_type != F_UNLCK && other.l_start < kTail);
}

// Under the tail: takes the place after the highest one held and, first in line, the flock when
// it is free. The place, or -1 where none could be taken.
off_t lineUp(int fd, bool& taken) {
  off_t place = kFirstPlace;
  struct flock other;
  // Each lock found ends past `place`, so the search moves up by at least one lock a step.
  while (lockOver(fd, place, 0, other) && other.l_type != F_UNLCK) {
    if (other.l_len == 0) return -1;  // a lock to the end of every file: no room for a line
    place = other.l_start + other.l_len;
  }
  if (!lockByte(fd, place, F_WRLCK)) return -1;
  taken = place == kFirstPlace && TryFlock(fd, LOCK_EX);
  return place;
}

// The tries of one waiter, from lining up to the flock, on the thread that calls it: `waits` called
// once when the wait begins, and `stop` between two tries.
bool waitInLine(int fd, const std::function<void()>& waits, const std::function<bool()>& stop) {
  using Clock = std::chrono::steady_clock;
  // Lining up. The tail is held only for a few calls: a waiter finding it held tries again at
  // once; where it cannot be had at all, or stays held (see above), the waiter tries the flock
  // without a place.
  off_t place = -1;
  bool taken = false;
  for (const Clock::time_point since = Clock::now();;) {
    if (lockByte(fd, kTail, F_WRLCK)) {
      place = lineUp(fd, taken);
      lockByte(fd, kTail, F_UNLCK);
      break;
    }
    if ((errno != EAGAIN && errno != EACCES) || wholeFileLocked(fd) || Clock::now() - since >= kPassAfter) break;
    if (stop && stop()) {
      errno = ECANCELED;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Waiting for the turn: the flock free, and no place below this one held, or those held passed
  // over. A try that finds the flock free while it is not yet this waiter's turn lets it go again.
  // The flock counts as free since the first try that found it so after two or more that found it
  // held: one alone may have met another waiter's try. A span in which this waiter did not try
  // (stopped itself) starts the count anew.
  bool said = false;
  Clock::time_point freeSince{}, tried{};
  int foundHeld = 2;  // tries in a row
  while (!taken) {
    const int ahead = place > kFirstPlace ? placesHeld(fd, kFirstPlace, place) : 0;
    const Clock::time_point now = Clock::now();
    if (TryFlock(fd, LOCK_EX)) {
      if (foundHeld >= 2 || now - tried >= kPassAfter) freeSince = now;
      foundHeld = 0;
      if (ahead == 0 || now - freeSince >= ahead * kPassAfter) break;
      ::flock(fd, LOCK_UN);
    } else {
      if (errno != EWOULDBLOCK) break;  // a file system without locks gives no turns
      foundHeld++;
    }
    tried = now;
    if (!said && waits) waits();
    said = true;
    if (stop && stop()) {
      if (place >= 0) lockByte(fd, place, F_UNLCK);
      errno = ECANCELED;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gives up what a waiter holds through fd: the flock and its place in the line.
void leaveLine(int fd) {
  ::flock(fd, LOCK_UN);
  lockByte(fd, kTail, F_UNLCK, 0);
}

}  // namespace

bool WaitForFlockInTurn(int fd, const std::function<void()>& waits, const std::function<bool()>& stop,
                        const std::function<void()>& pump, const std::function<void()>& then) {
  const int saved = errno;
  // The tries, and the work with the lock, run on a thread of their own, every few milliseconds
  // whatever `pump` does on this one: a pump of a window's events runs the loop of any dialog, menu
  // or box its user opens meanwhile, for as long as it stays open. A waiter that made no tries so
  // long would be passed over as a stopped one, and one that had taken its turn would keep every
  // waiter behind it waiting until the dialog closed. This thread says that the wait begins, and
  // pumps, until that thread is over.
  struct Tries {
    std::mutex m;
    std::condition_variable changed;
    bool waiting = false, left = false, over = false, taken = false;
    std::exception_ptr failed;
    std::thread thread;
    ~Tries() {  // also where `waits` or `pump` throws: the tries stop, and work with the lock ends first
      if (!thread.joinable()) return;
      {
        std::lock_guard<std::mutex> lock(m);
        left = true;
      }
      thread.join();
    }
  } tries;
  try {
    tries.thread = std::thread([fd, &stop, &then, &tries] {
      bool taken = false;
      std::exception_ptr failed;
      try {
        taken = waitInLine(
            fd,
            [&] {
              std::lock_guard<std::mutex> lock(tries.m);
              tries.waiting = true;
              tries.changed.notify_all();
            },
            [&] {
              {
                std::lock_guard<std::mutex> lock(tries.m);
                if (tries.left) return true;
              }
              return stop && stop();
            });
        if (taken && then) then();
      } catch (...) {
        failed = std::current_exception();
      }
      // The lock goes as soon as the work with it is done, whatever the calling thread does.
      if (failed || (taken && then)) leaveLine(fd);
      std::lock_guard<std::mutex> lock(tries.m);
      tries.taken = taken;
      tries.failed = failed;
      tries.over = true;
      tries.changed.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the tries run here, with the pumps between them, and the work after.
    // Whatever throws, the lock and the place go.
    bool taken = false;
    try {
      taken = waitInLine(fd, waits, [&] {
        if (pump) pump();
        return stop && stop();
      });
      if (taken && then) then();
    } catch (...) {
      leaveLine(fd);
      throw;
    }
    if (taken && then) leaveLine(fd);
    errno = taken ? saved : ECANCELED;
    return taken;
  }
  for (bool said = false;;) {
    bool over = false, waiting = false;
    {
      std::unique_lock<std::mutex> lock(tries.m);
      tries.changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return tries.over || (tries.waiting && !said); });
      over = tries.over;
      waiting = tries.waiting;
    }
    if (waiting && !said) {
      said = true;
      if (waits) waits();
    }
    if (over) break;
    if (pump) pump();
  }
  tries.thread.join();
  if (tries.failed) std::rethrow_exception(tries.failed);
  errno = tries.taken ? saved : ECANCELED;
  return tries.taken;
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
  if (!TryFlock(fd, kind == Kind::Exclusive ? LOCK_EX : LOCK_SH)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  fd_ = fd;
  return true;
}

bool FileLock::tryUpgrade() {
  return fd_ >= 0 && TryFlock(fd_, LOCK_EX);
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
