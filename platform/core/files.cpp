#include "platform/core/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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

// Moves a complete temporary file over the destination, or removes it. `error` is the first
// failure met while writing it (0 when the writer gave up without a system error).
bool finish(bool ok, int error, const std::string& temp, const std::string& path) {
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
    syncFolder(folderOf(path));
    return true;
  }
  if (ok) error = errno;
  ::unlink(temp.c_str());
  errno = error;
  return false;
}

// fsync and close of a file that was written by name; false with errno set when either fails.
bool syncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) return false;
  errno = error;
  return ok;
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
  removeStaleTemporariesOf(path);
  const std::string temp = temporaryPathFor(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    int error = errno;
    ::close(fd);
    return finish(false, error, temp, path);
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
  ok = ok && std::fflush(f) == 0 && !std::ferror(f) && ::fsync(::fileno(f)) == 0;
  int error = ok ? 0 : errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  return finish(ok, error, temp, path);
}

bool writeFileAtomicallyByName(const std::string& path, const std::function<bool(const std::string&)>& writer) {
  removeStaleTemporariesOf(path);
  const std::string temp = temporaryPathFor(path);
  errno = 0;
  bool ok = false;
  try {
    ok = writer(temp);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  ok = ok && syncFile(temp);
  return finish(ok, ok ? 0 : errno, temp, path);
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
