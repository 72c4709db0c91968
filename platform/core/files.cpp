#include "platform/core/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

namespace {

constexpr const char kTemporarySuffix[] = ".viqtmp";

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The name of the destination's temporary files up to the process id: ".<name>." (the name
// cut short so that the whole stays within the length a folder entry can have).
std::string temporaryPrefixOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 160) name.resize(160);
  return "." + name + ".";
}

// ".<name>.<pid>-<serial>.viqtmp" beside the destination.
std::string temporaryPathFor(const std::string& path) {
  static std::atomic<unsigned> serial{0};
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(serial++);
  const std::size_t slash = path.rfind('/');  // npos + 1 == 0: no folder
  return path.substr(0, slash + 1) + temporaryPrefixOf(path) + tag + kTemporarySuffix;
}

// The process id in a temporary file's name, or 0 when the name is not one.
pid_t ownerOf(const std::string& name) {
  constexpr std::size_t suffix = sizeof kTemporarySuffix - 1;
  if (name.size() <= suffix + 1 || name[0] != '.' || name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0)
    return 0;
  const std::string stem = name.substr(0, name.size() - suffix);
  const std::size_t dot = stem.rfind('.');
  if (dot == 0 || dot == std::string::npos) return 0;
  const std::string tag = stem.substr(dot + 1);  // <pid>-<serial>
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

// A process that still runs (another instance, a worker) may be writing its temporary file.
bool isRunning(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the temporary files (regular files only) of the folder for which stale(name, owner)
// holds. Returns how many were removed.
int removeTemporaries(const std::string& folder, const std::function<bool(const std::string&, pid_t)>& stale) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const pid_t owner = ownerOf(name);
    std::error_code gone;  // an entry removed meanwhile ends nothing but its own check
    if (owner > 0 && it->is_regular_file(gone) && !it->is_symlink(gone) && stale(name, owner))
      found.push_back(it->path());
  }
  int removed = 0;
  for (const fs::path& p : found) removed += fs::remove(p, ec) ? 1 : 0;
  return removed;
}

// Before a save: the temporary files that earlier saves of the same destination left behind when
// their process was killed. Those of running processes, this one among them, stay.
void removeStaleTemporariesOf(const std::string& path) {
  const int saved = errno;
  const std::string prefix = temporaryPrefixOf(path);
  removeTemporaries(folderOf(path), [&](const std::string& name, pid_t owner) {
    // The rest of the name must be "<pid>-<serial>.viqtmp": ".a.tif.1-0.viqtmp" is not one of "a".
    const bool ofThisFile = name.compare(0, prefix.size(), prefix) == 0 &&
                            name.find('.', prefix.size()) == name.size() - (sizeof kTemporarySuffix - 1);
    return ofThisFile && owner != ::getpid() && !isRunning(owner);
  });
  errno = saved;
}

void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the rename is done: a folder that cannot be synced changes nothing for the caller
  ::close(fd);
}

bool refused(int error) { return error == EACCES || error == EPERM; }

// The file a save of `path` writes: the final target of a symbolic link (a chain of them; a
// relative target counts from the link's own folder), as opening the name for writing would find
// it; a link whose target does not exist yet names that target. False with errno ELOOP for a
// chain that does not end. A name that cannot be examined stays as it is: the save itself then
// meets the error.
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

// The new file takes over what the user set on the old one: its owner and group where this
// process may set them (an ordinary user keeps at least the group when it is one of theirs), and
// its permission bits. The bits come last, since a change of owner clears set-user-ID and
// set-group-ID.
bool takeOverAttributes(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Makes a complete new file at `temp`, where nothing exists yet, with the caller's writer. `old`
// (when set) is the file it will replace, whose attributes it takes over; `sync` asks for fsync.
// On failure nothing is left at `temp`, errno holds the first system error (0 when the writer gave
// up by itself), and `notCreated` tells that the file could not even be created. An exception of
// the writer passes on after the same clean-up.
using MakeFile = std::function<bool(const std::string& temp, const struct stat* old, bool sync, bool& notCreated)>;

MakeFile withStream(const std::function<bool(std::FILE*)>& writer) {
  return [&writer](const std::string& temp, const struct stat* old, bool sync, bool& notCreated) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      notCreated = true;
      return false;
    }
    // Before the first byte, so a private file's content is never readable by others.
    const bool attributesTaken = !old || takeOverAttributes(fd, *old);
    std::FILE* f = attributesTaken ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
      int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      errno = error;
      return false;
    }
    errno = 0;
    bool ok = false;
    try {
      ok = writer(f);
    } catch (...) {
      // A writer that throws (out of memory, a cancel) leaves neither the handle nor the
      // temporary file behind, and the old file as it was.
      std::fclose(f);
      ::unlink(temp.c_str());
      throw;
    }
    // A write whose failure the writer did not look at still marks the stream.
    ok = ok && std::fflush(f) == 0 && !std::ferror(f) && (!sync || ::fsync(::fileno(f)) == 0);
    int error = ok ? 0 : errno;
    if (std::fclose(f) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (!ok) ::unlink(temp.c_str());
    errno = error;
    return ok;
  };
}

MakeFile byName(const std::function<bool(const std::string&)>& writer) {
  return [&writer](const std::string& temp, const struct stat* old, bool sync, bool&) {
    errno = 0;
    bool ok = false;
    try {
      ok = writer(temp);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
    if (ok) {
      // The library has closed the file: open it again for the attributes and the fsync.
      int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      ok = fd >= 0;
      if (ok) {
        struct stat st {};
        ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (!old || takeOverAttributes(fd, *old)) &&
             (!sync || ::fsync(fd) == 0);
        int error = errno;
        if (::close(fd) != 0 && ok) {
          ok = false;
          error = errno;
        }
        errno = error;
      }
    }
    if (!ok) {
      int error = errno;
      ::unlink(temp.c_str());
      errno = error;
    }
    return ok;
  };
}

// A folder of this process's own (mode 700) under $TMPDIR or /tmp, removed with its content when
// the object ends. errno is kept across the removal.
class PrivateFolder {
 public:
  bool make() {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/viqsave-XXXXXX";
    if (!::mkdtemp(name.data())) return false;
    path_ = name + "/";
    return true;
  }
  ~PrivateFolder() {
    if (path_.empty()) return;
    const int saved = errno;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    errno = saved;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Copies what is left of `from` to the current position of `to`; `copied` counts the bytes.
bool copyBytes(int from, int to, std::vector<char>& buffer, off_t& copied) {
  copied = 0;
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      done += put;
    }
    copied += got;
  }
}

// Makes the file `fd` hold exactly the content of the file `source`, and syncs it.
bool overwrite(int fd, const std::string& source, std::vector<char>& buffer) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  off_t size = 0;
  bool ok = ::lseek(fd, 0, SEEK_SET) == 0 && copyBytes(in, fd, buffer, size) && ::ftruncate(fd, size) == 0 &&
            ::fsync(fd) == 0;
  int error = errno;
  ::close(in);
  errno = error;
  return ok;
}

// Copies the file `from` to `to`, a new file of this process only.
bool copyFile(const std::string& from, const std::string& to, std::vector<char>& buffer) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  off_t size = 0;
  bool ok = out >= 0 && copyBytes(in, out, buffer, size);
  int error = errno;
  if (out >= 0 && ::close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  ::close(in);
  errno = error;
  return ok;
}

// The save of a file whose folder takes no new file, or which has more than one name: the file is
// written where it is, so it keeps its folder entry, every other name, its owner and its mode. The
// new content is made completely first, in a private folder, and the old content is copied there
// too; only then is the file overwritten (opened without truncation, the new bytes, truncated to
// their length, fsync). When a step of that fails, the old bytes are put back as far as the
// system lets us, and the save fails. A power cut in the middle can leave a mixed file here: the
// price of keeping the links.
bool writeInPlace(const std::string& target, const MakeFile& make) {
  PrivateFolder scratch;
  if (!scratch.make()) return false;
  // Named as beside the file, for libraries that look at the name.
  const std::string fresh = temporaryPathFor(scratch.path() + target.substr(target.rfind('/') + 1));
  bool notCreated = false;
  if (!make(fresh, nullptr, false, notCreated)) return false;

  std::vector<char> buffer(1 << 20);
  const std::string backup = scratch.path() + "old";
  if (!copyFile(target, backup, buffer)) return false;
  int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  if (!overwrite(fd, fresh, buffer)) {
    int error = errno;
    overwrite(fd, backup, buffer);
    ::close(fd);
    errno = error;
    return false;
  }
  if (::close(fd) != 0) {
    int error = errno;
    fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      overwrite(fd, backup, buffer);
      ::close(fd);
    }
    errno = error;
    return false;
  }
  return true;
}

// The save behind both writers.
bool save(const std::string& path, const MakeFile& make) {
  std::string target;
  if (!followLinks(path, target)) return false;
  removeStaleTemporariesOf(target);
  const std::string folder = folderOf(target);
  struct stat old {};
  const bool replacing = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (replacing) {
    // A file the user may not write is not saved over, as opening it for writing would fail.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && (refused(errno) || errno == EROFS))
      return false;
    if (old.st_nlink > 1) return writeInPlace(target, make);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && refused(errno))
      return writeInPlace(target, make);
    // In a folder with the sticky bit (such as /tmp) only the file's or the folder's owner may
    // rename over another user's file; the file itself may still be written.
    struct stat folderStat {};
    const uid_t me = ::geteuid();
    if (me != 0 && old.st_uid != me && ::stat(folder.c_str(), &folderStat) == 0 && (folderStat.st_mode & S_ISVTX) &&
        folderStat.st_uid != me)
      return writeInPlace(target, make);
  }
  const std::string temp = temporaryPathFor(target);
  bool notCreated = false;
  if (!make(temp, replacing ? &old : nullptr, true, notCreated)) {
    if (replacing && notCreated && refused(errno)) return writeInPlace(target, make);
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    errno = error;
    return false;
  }
  syncFolder(folder);
  return true;
}

}  // namespace

std::optional<std::uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& writer) {
  return save(path, withStream(writer));
}

bool writeFileAtomicallyByName(const std::string& path, const std::function<bool(const std::string&)>& writer) {
  return save(path, byName(writer));
}

bool isTemporaryFileName(const std::string& name) { return ownerOf(name) > 0; }

int removeStaleTemporaryFiles(const std::string& folder) {
  // Our own id is taken as stale: this runs at start, before this process writes anything, and
  // a killed program may have had the same id.
  return removeTemporaries(folder,
                           [](const std::string&, pid_t owner) { return owner == ::getpid() || !isRunning(owner); });
}

void ignoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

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

}  // namespace platform
