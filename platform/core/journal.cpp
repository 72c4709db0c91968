#include "platform/core/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "platform/core/filelock.h"
#include "platform/core/notes.h"

namespace platform::journal {

using fileio::Descriptor;
using fileio::readAt;
using fileio::writeAt;

namespace {

// The note an in-place save leaves in its work folder before it overwrites the file: which file
// it overwrites (device and inode, its name from the root), the sizes of the old and the new
// content, the name in the folder of the copy of the old bytes, then the hash of each segment of
// the new content (see Segments), 8 bytes each (least significant first).
constexpr const char kOverwriteNote[] = "overwriting";
constexpr const char kSegmentsMark[] = "viq-overwrite-segments";
constexpr std::size_t kHashBytes = 8;
// The notes of earlier builds: the hashes of 512-byte parts without a cut at the old length; of
// 4 KiB pages or of 1 MiB blocks as hexadecimal text; or no hashes, the new content itself in the
// folder (named in the note, the copy of the old bytes named as it with ".old").
constexpr const char kPartsMark[] = "viq-overwrite-parts";
constexpr const char kPagesMark[] = "viq-overwrite-pages";
constexpr std::size_t kPage = 4096;
constexpr const char kBlocksMark[] = "viq-overwrite-journal";
constexpr std::size_t kBlock = 1 << 20;
constexpr const char kContentMark[] = "viq-overwrite";
constexpr std::size_t kHashDigits = 16;
// The marks, on disk before the file's first change that they stand for: the save failed (its
// old bytes go back whatever it left; the name is an earlier build's, which wrote it only where
// the put-back failed too), and a start's put-back began.
constexpr const char kSaveFailedNote[] = "put-back-failed";
constexpr const char kSaveFailedMark[] = "viq-put-back-failed";
constexpr const char kPuttingBackNote[] = "putting-back";
constexpr const char kPuttingBackMark[] = "viq-putting-back";

constexpr std::size_t kChunk = 1 << 20;  // a whole number of parts, pages and blocks
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// The segments of the new content whose hashes a note holds: cut at every multiple of `grain`, at
// the new length, and (this build's form) at the old length where it falls inside a part of new
// content, so that a file cut at the old length can be told too.
struct Segments {
  std::uint64_t grain, newSize, cut;  // cut: the old length, or kNone

  Segments(std::uint64_t g, std::uint64_t oldSize, std::uint64_t n, bool cutAtOld)
      : grain(g), newSize(n), cut(cutAtOld && oldSize % g != 0 && oldSize < n ? oldSize : kNone) {}
  bool begins(std::uint64_t x) const { return x < newSize && (x % grain == 0 || x == cut); }
  std::uint64_t end(std::uint64_t x) const {
    return std::min({x - x % grain + grain, newSize, x < cut ? cut : kNone});
  }
  std::uint64_t index(std::uint64_t x) const { return x / grain + (x >= cut ? 1 : 0); }
  std::uint64_t count() const { return (newSize + grain - 1) / grain + (cut != kNone ? 1 : 0); }
};

// A hash of a segment of bytes, to tell the new content's segments in a file (not against malice).
std::uint64_t partHash(const char* data, std::size_t n) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    h = (h ^ word) * 0xff51afd7ed558ccdull;
    h ^= h >> 29;
  }
  for (; i < n; i++) h = (h ^ static_cast<unsigned char>(data[i])) * 0x100000001b3ull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

void appendBinary(std::string& text, std::uint64_t hash) {
  for (std::size_t i = 0; i < kHashBytes; i++) text += static_cast<char>((hash >> (8 * i)) & 0xff);
}

void appendHex(std::string& text, std::uint64_t hash) {
  static const char kDigits[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(hash >> shift) & 15];
}

bool allZero(const char* data, std::size_t n) {
  return std::all_of(data, data + n, [](char c) { return c == 0; });
}

// Whether the bytes [x, y) are the new content's there.
using IsNew = std::function<bool(std::uint64_t x, std::uint64_t y, const char* data)>;

// What an overwrite in place that did not finish left in the file.
enum class Left {
  old,      // the old content, whole: nothing to put back
  fresh,    // the new content, whole: the overwrite had finished
  mixed,    // a form the overwrite or a put-back leaves: the old bytes go back
  other,    // anything else: changed since by something else, left as it is
  unknown   // the file or the copy cannot be read: judged another time
};

// Judges the file `target` that an overwrite in place of `oldSize` old bytes (the file `old`) by
// `newSize` new ones did not finish, in segments cut at multiples of `grain` (see journal.h).
// `lengthened`: a put-back that lengthens the file may have begun.
Left judge(int target, int old, std::uint64_t oldSize, std::uint64_t newSize, std::uint64_t grain, bool lengthened,
           const IsNew& isNew) {
  struct stat st {};
  if (::fstat(target, &st) != 0) return Left::unknown;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size), a = oldSize, b = newSize;
  if (size < std::min(a, b) || size > std::max(a, b) || (size != a && size != b && size % kPart != 0) ||
      (b < size && size < a && !lengthened))
    return Left::other;
  bool allOld = size == a, allNew = size == b;
  const std::size_t chunk = static_cast<std::size_t>(std::max<std::uint64_t>(grain, kChunk));
  std::vector<char> file(std::min<std::uint64_t>(chunk, size)), copy(std::min<std::uint64_t>(chunk, a));
  for (std::uint64_t at = 0; at < size; at += chunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - at));
    const std::size_t oldN = at < a ? static_cast<std::size_t>(std::min<std::uint64_t>(n, a - at)) : 0;
    if (readAt(target, file.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n) ||
        readAt(old, copy.data(), oldN, static_cast<off_t>(at)) != static_cast<ssize_t>(oldN))
      return Left::unknown;
    for (std::uint64_t x = at, e; x < at + n; x = e) {
      e = std::min({x - x % grain + grain, at + n, x < a ? a : kNone, x < b ? b : kNone});
      const char* data = file.data() + (x - at);
      const std::size_t length = static_cast<std::size_t>(e - x);
      const bool asOld = e <= a && std::memcmp(data, copy.data() + (x - at), length) == 0;
      const bool asNew = e <= b && (!asOld || allNew) && isNew(x, e, data);
      bool fits;
      if (e <= std::min(a, b))
        fits = asOld || asNew;
      else if (x >= a)  // past the old length: the file grew
        fits = asNew || allZero(data, length);
      else  // past the new length: the file was cut short
        fits = asOld || (lengthened && allZero(data, length));
      if (!fits) return Left::other;
      allOld = allOld && asOld;
      allNew = allNew && asNew;
    }
  }
  return allNew ? Left::fresh : allOld ? Left::old : Left::mixed;
}

// Puts the `oldSize` old bytes (the open file `old`) back into the file `fd`, of a form judge
// accepts, in segments of `grain`: it is cut to the old length, or lengthened by the old bytes
// from the segment where it ends on (so that no byte between is other than old, as the gap of a
// write past the end would be), and then every chunk that differs from the old bytes is written
// again. Each step leaves a form judge accepts (the lengthening's once its mark is on disk), so a
// put-back cut short is finished by the next. Synced when `sync`. False with errno set when a step
// fails.
bool putBackIn(int fd, int old, std::uint64_t oldSize, std::uint64_t grain, bool sync) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > oldSize) {
    if (!fileio::truncate(fd, oldSize)) return false;
    size = oldSize;
  }
  std::vector<char> copy(std::min<std::uint64_t>(kChunk, oldSize)), file(copy.size());
  const auto readCopy = [&](std::uint64_t at, std::size_t n) {
    if (readAt(old, copy.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n)) return true;
    if (errno == 0) errno = EIO;  // the copy is shorter than its note says
    return false;
  };
  const std::uint64_t from = size < oldSize ? size / grain * grain : oldSize;
  for (std::uint64_t at = from; at < oldSize; at += kChunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, oldSize - at));
    if (!readCopy(at, n) || !writeAt(fd, copy.data(), n, static_cast<off_t>(at))) return false;
  }
  for (std::uint64_t at = 0; at < from; at += kChunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, from - at));
    if (!readCopy(at, n)) return false;
    if (readAt(fd, file.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) &&
        std::memcmp(file.data(), copy.data(), n) == 0)
      continue;
    if (!writeAt(fd, copy.data(), n, static_cast<off_t>(at))) return false;
  }
  return !sync || fileio::syncToDisk(fd);
}

// The numbers among the fields, from the first on; false when one is not a number.
bool numbersOf(const std::vector<std::string>& fields, std::uint64_t* numbers, std::size_t count) {
  for (std::size_t i = 0; i < count; i++) {
    const std::string& field = fields[i];
    char* end = nullptr;
    errno = 0;
    numbers[i] = std::strtoull(field.c_str(), &end, 10);
    if (field.empty() || field[0] == '-' || *end != '\0' || errno != 0) return false;
  }
  return true;
}

}  // namespace

bool reserveOverwriteNote(const std::string& folder, std::uint64_t oldSize, const std::string& path) {
  const std::uint64_t likelyNew = 4 * oldSize + (std::uint64_t{16} << 20);
  return notes::reserveNote(folder, kOverwriteNote, 256 + path.size() + (likelyNew / kPart + 2) * kHashBytes);
}

bool writeOverwriteNote(const std::string& folder, const struct stat& old, std::uint64_t oldSize,
                        const std::string& copyName, const std::string& path, int fresh, bool sync,
                        std::uint64_t& newSize) {
  struct stat st {};
  if (::fstat(fresh, &st) != 0) return false;
  newSize = static_cast<std::uint64_t>(st.st_size);
  const Segments segments(kPart, oldSize, newSize, true);
  std::vector<char> buffer(std::min<std::uint64_t>(kChunk, newSize));
  std::string hashes;
  hashes.reserve(static_cast<std::size_t>(segments.count() * kHashBytes));
  for (std::uint64_t at = 0; at < newSize; at += kChunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, newSize - at));
    if (readAt(fresh, buffer.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
      if (errno == 0) errno = EIO;  // the new content changed under the save
      return false;
    }
    for (std::uint64_t x = at; x < at + n; x = segments.end(x))
      appendBinary(hashes, partHash(buffer.data() + (x - at), static_cast<std::size_t>(segments.end(x) - x)));
  }
  return notes::writeNote(folder, kOverwriteNote, kSegmentsMark,
                          {std::to_string(old.st_dev), std::to_string(old.st_ino), std::to_string(oldSize),
                           std::to_string(newSize), copyName, path},
                          sync, hashes);
}

bool putBackAfterFailure(const std::string& folder, int fd, int old, std::uint64_t oldSize, bool sync, bool& marked) {
  marked = notes::writeNote(folder, kSaveFailedNote, kSaveFailedMark, {}, sync);
  return putBackIn(fd, old, oldSize, kPart, sync);
}

bool finishInterruptedOverwrite(int folder) {
  // dev, ino, the old and the new size, the copy's name, the file's name from the root.
  constexpr std::size_t kFields = 6;
  std::string tail;
  std::uint64_t grain = kPart;
  bool earlier = false, hex = false, cutAtOld = false;
  std::vector<std::string> fields = notes::readNote(folder, kOverwriteNote, kSegmentsMark, kFields, &tail);
  if (!fields.empty())
    cutAtOld = true;
  else if (!(fields = notes::readNote(folder, kOverwriteNote, kPartsMark, kFields, &tail)).empty())
    earlier = true;
  else if (!(fields = notes::readNote(folder, kOverwriteNote, kPagesMark, kFields, &tail)).empty())
    grain = kPage, earlier = hex = true;
  else if (!(fields = notes::readNote(folder, kOverwriteNote, kBlocksMark, kFields, &tail)).empty())
    grain = kBlock, earlier = hex = true;
  std::string freshName;
  if (fields.empty() && !(fields = notes::readNote(folder, kOverwriteNote, kContentMark, kFields)).empty()) {
    // In place of the copy's name, the new content's.
    freshName = fields[4];
    fields[4] = freshName + ".old";
    earlier = true;
  }
  if (fields.empty()) {
    // No note (the save was killed before it wrote one): nothing was overwritten. A note that
    // cannot be read keeps the folder.
    struct stat st {};
    return ::fstatat(folder, kOverwriteNote, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  }
  std::uint64_t numbers[4];
  if (!numbersOf(fields, numbers, 4) || fields[4].empty() || fields[4].find('/') != std::string::npos ||
      fields[5].empty() || fields[5][0] != '/')
    return !earlier;
  const std::uint64_t oldSize = numbers[2], newSize = numbers[3];
  const Segments segments(grain, oldSize, newSize, cutAtOld);
  IsNew isNew;
  Descriptor fresh;
  std::vector<char> compare;
  const std::size_t hashSize = hex ? kHashDigits : kHashBytes;
  if (freshName.empty()) {
    if (tail.size() != segments.count() * hashSize) return !earlier;
    isNew = [&](std::uint64_t x, std::uint64_t y, const char* data) {
      if (!segments.begins(x) || segments.end(x) != y) return false;
      std::string hash;
      if (hex)
        appendHex(hash, partHash(data, static_cast<std::size_t>(y - x)));
      else
        appendBinary(hash, partHash(data, static_cast<std::size_t>(y - x)));
      return tail.compare(static_cast<std::size_t>(segments.index(x)) * hashSize, hashSize, hash) == 0;
    };
  } else {
    struct stat f {};
    fresh.reset(::openat(folder, freshName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fresh.get() < 0 || ::fstat(fresh.get(), &f) != 0 || static_cast<std::uint64_t>(f.st_size) != newSize)
      return false;
    compare.resize(grain);
    isNew = [&](std::uint64_t x, std::uint64_t y, const char* data) {
      const std::size_t n = static_cast<std::size_t>(y - x);
      return readAt(fresh.get(), compare.data(), n, static_cast<off_t>(x)) == static_cast<ssize_t>(n) &&
             std::memcmp(compare.data(), data, n) == 0;
    };
  }
  Descriptor old(::openat(folder, fields[4].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat o {}, t {};
  if (old.get() < 0 || ::fstat(old.get(), &o) != 0 || !S_ISREG(o.st_mode) ||
      static_cast<std::uint64_t>(o.st_size) != oldSize)
    return !earlier;
  // A file that is gone, or another file under its name now: nothing of the save is in it.
  Descriptor target(::open(fields[5].c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (target.get() < 0 || ::fstat(target.get(), &t) != 0 || !S_ISREG(t.st_mode) ||
      t.st_dev != static_cast<dev_t>(numbers[0]) || t.st_ino != static_cast<ino_t>(numbers[1]))
    return true;
  // A save of the file that runs now has its turn: its bytes are not judged in the middle of its
  // overwrite; a later run judges them.
  if (!TurnAtFile::tryTake(target.get())) return false;
  const bool failed = notes::hasNote(folder, kSaveFailedNote), began = notes::hasNote(folder, kPuttingBackNote);
  switch (judge(target.get(), old.get(), oldSize, newSize, grain, failed || began, isNew)) {
    case Left::unknown: return false;
    case Left::other:
      // A failed save's file may hold what a failing disk left: the folder keeps the old bytes.
      if (failed || earlier) return false;
      return fileio::syncToDisk(target.get());
    case Left::old: return fileio::syncToDisk(target.get());
    case Left::fresh:
      if (!failed) return fileio::syncToDisk(target.get());
      break;
    case Left::mixed: break;
  }
  // The mark is on disk before the file's first change, so that a start that finds a put-back
  // cut short while it lengthened the file knows the form.
  if (!failed && !began && !notes::writeNote(folder, kPuttingBackNote, kPuttingBackMark, {}, true)) return false;
  return putBackIn(target.get(), old.get(), oldSize, grain, true);
}

bool TurnAtFile::take(const std::string& path, const std::function<void()>& waits, const std::function<bool()>& stop) {
  const int saved = errno;
  // Read and write: the line of waiters needs a file open for writing (see WaitForFlockInTurn);
  // opened for reading only, the turn is taken without it.
  constexpr int kOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  fd_.reset(::open(path.c_str(), O_RDWR | kOpen));
  if (fd_.get() < 0) fd_.reset(::open(path.c_str(), O_RDONLY | kOpen));
  if (fd_.get() >= 0 && !WaitForFlockInTurn(fd_.get(), waits, stop)) {
    fd_.reset();
    return false;
  }
  errno = saved;
  return true;
}

bool TurnAtFile::tryTake(int fd) {
  return TryFlock(fd, LOCK_EX) || errno != EWOULDBLOCK;  // a file system without locks gives no turns
}

}  // namespace platform::journal
