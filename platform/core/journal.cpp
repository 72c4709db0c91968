#include "platform/core/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/core/fileio.h"

namespace platform::journal {

using fileio::Descriptor;
using fileio::readAt;
using fileio::writeAt;

bool writeNote(const std::string& folder, const char* name, const char* mark,
               std::initializer_list<std::string> fields, bool sync, const std::string& tail) {
  std::string text = mark;
  for (const std::string& field : fields) text += '\0' + field;
  if (!tail.empty()) text += '\0' + tail;
  const std::string path = folder + "/" + name, part = path + ".part";
  // The part may be there already, with room reserved for it (see reserveNote).
  Descriptor fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  bool ok = fd.get() >= 0 && writeAt(fd.get(), text.data(), text.size(), 0) &&
            ::ftruncate(fd.get(), static_cast<off_t>(text.size())) == 0 && (!sync || fileio::syncToDisk(fd.get()));
  ok = fd.close() && ok;
  ok = ok && ::rename(part.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    ::unlink(part.c_str());
    errno = error;
    return false;
  }
  if (sync) fileio::syncFolder(folder);
  return true;
}

bool reserveNote(const std::string& folder, const char* name, std::uint64_t bytes) {
  const std::string part = folder + "/" + name + ".part";
  Descriptor fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  const int error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(bytes));
  if (error == 0 && fd.close()) return true;
  ::unlink(part.c_str());
  errno = error != 0 ? error : errno;
  return false;
}

std::vector<std::string> readNote(int folder, const char* name, const char* mark, std::size_t count,
                                  std::string* tail) {
  constexpr off_t kLongest = off_t{1} << 28;  // the note of new content of 16 GiB
  std::vector<std::string> fields;
  Descriptor note(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (note.get() < 0 || ::fstat(note.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size > kLongest)
    return fields;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  if (readAt(note.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return fields;
  // The mark and `count` fields, each ended by a NUL or by the end of the text; then the tail.
  std::size_t at = 0;
  for (std::size_t field = 0; field <= count; field++) {
    if (at > text.size()) return {};
    const std::size_t end = std::min(text.find('\0', at), text.size());
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const bool more = at <= text.size();
  if (fields[0] != mark || (more && !tail)) return {};
  if (tail) *tail = more ? text.substr(at) : std::string();
  fields.erase(fields.begin());
  return fields;
}

namespace {

// The note an in-place save leaves in its work folder before it overwrites the file: which file
// it overwrites (device and inode, its name from the root), the sizes of the old and the new
// content, the name in the folder of the copy of the old bytes, then the hash of each part of
// the new content, 8 bytes each (least significant first).
constexpr const char kOverwriteNote[] = "overwriting";
constexpr const char kPartsMark[] = "viq-overwrite-parts";
constexpr std::size_t kHashBytes = 8;
// The notes of earlier builds: the hashes of 4 KiB pages or of 1 MiB blocks as hexadecimal text;
// or no hashes, the new content itself in the folder (named in the note, the copy of the old
// bytes named as it with ".old").
constexpr const char kPagesMark[] = "viq-overwrite-pages";
constexpr std::size_t kPage = 4096;
constexpr const char kBlocksMark[] = "viq-overwrite-journal";
constexpr std::size_t kBlock = 1 << 20;
constexpr const char kContentMark[] = "viq-overwrite";
// The mark of a journal whose put-back failed while its save ran.
constexpr const char kPutBackFailedNote[] = "put-back-failed";
constexpr const char kPutBackFailedMark[] = "viq-put-back-failed";
constexpr std::size_t kHashDigits = 16;

constexpr std::size_t kChunk = 1 << 20;  // a whole number of parts, pages and blocks

// A hash of a part of bytes, to tell the new content's parts in a file (not against malice).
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

// Whether the n bytes are the new content's part `index`.
using IsNew = std::function<bool(std::uint64_t index, const char* data, std::size_t n)>;

// What an overwrite in place that did not finish left in the file.
enum class Left {
  old,      // the old content, whole: nothing to put back
  fresh,    // the new content, whole: the overwrite had finished
  mixed,    // every part old or new: the old bytes go back
  other,    // anything else: changed since by something else, left as it is
  unknown   // the file or the copy cannot be read: judged another time
};

// Judges the file `target` that an overwrite in place of `oldSize` old bytes (the file `old`) by
// `newSize` new ones did not finish, in parts of `grain` bytes (see journal.h): its size lies
// between the two lengths, and each part is old, or the new content's part at its place (the
// new content's end splitting a part). Past the old length only new parts can be; past the new
// length only old ones.
Left judge(int target, int old, std::uint64_t oldSize, std::uint64_t newSize, std::size_t grain, const IsNew& isNew) {
  struct stat st {};
  if (::fstat(target, &st) != 0) return Left::unknown;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size < std::min(oldSize, newSize) || size > std::max(oldSize, newSize)) return Left::other;
  bool allOld = size == oldSize, allNew = size == newSize;
  const std::size_t chunk = std::max(grain, kChunk);
  std::vector<char> file(chunk), copy(chunk);
  for (std::uint64_t at = 0; at < size; at += chunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - at));
    const std::size_t oldN = at < oldSize ? static_cast<std::size_t>(std::min<std::uint64_t>(n, oldSize - at)) : 0;
    if (readAt(target, file.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n) ||
        readAt(old, copy.data(), oldN, static_cast<off_t>(at)) != static_cast<ssize_t>(oldN))
      return Left::unknown;
    for (std::uint64_t s = at, e; s < at + n; s = e) {
      e = std::min<std::uint64_t>(s - s % grain + grain, at + n);
      if (s < newSize && newSize < e) e = newSize;
      const char* data = file.data() + (s - at);
      const std::size_t length = static_cast<std::size_t>(e - s);
      const bool asOld = e <= oldSize && std::memcmp(data, copy.data() + (s - at), length) == 0;
      const bool asNew = (!asOld || allNew) && s % grain == 0 && e == std::min<std::uint64_t>(s + grain, newSize) &&
                         isNew(s / grain, data, length);
      if (!asOld && !asNew) return Left::other;
      allOld = allOld && asOld;
      allNew = allNew && asNew;
    }
  }
  return allNew ? Left::fresh : allOld ? Left::old : Left::mixed;
}

// putBack in parts of `grain` bytes: the lengthening begins at one.
bool putBackIn(int fd, int old, std::uint64_t oldSize, std::size_t grain, bool whole, bool sync) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > oldSize) {
    if (::ftruncate(fd, static_cast<off_t>(oldSize)) != 0) return false;
    size = oldSize;
  }
  std::vector<char> copy(kChunk), file(kChunk);
  const auto readCopy = [&](std::uint64_t at, std::size_t n) {
    if (readAt(old, copy.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n)) return true;
    if (errno == 0) errno = EIO;  // the copy is shorter than its note says
    return false;
  };
  // A file shorter than the old one grows by the old bytes from the part where it ends on, so
  // that no byte between is other than old (as the gap of a write past the end would be).
  const std::uint64_t from = size < oldSize ? size / grain * grain : oldSize;
  for (std::uint64_t at = from; at < oldSize; at += kChunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, oldSize - at));
    if (!readCopy(at, n) || !writeAt(fd, copy.data(), n, static_cast<off_t>(at))) return false;
  }
  for (std::uint64_t at = 0; at < from; at += kChunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, from - at));
    if (!readCopy(at, n)) return false;
    if (!whole && readAt(fd, file.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) &&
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
  return reserveNote(folder, kOverwriteNote, 256 + path.size() + (likelyNew / kPart + 1) * kHashBytes);
}

bool writeOverwriteNote(const std::string& folder, const struct stat& old, std::uint64_t oldSize,
                        const std::string& copyName, const std::string& path, int fresh, bool sync,
                        std::uint64_t& newSize) {
  std::vector<char> buffer(kChunk);
  std::string hashes;
  newSize = 0;
  for (;;) {
    const ssize_t n = readAt(fresh, buffer.data(), buffer.size(), static_cast<off_t>(newSize));
    if (n < 0) return false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += kPart)
      appendBinary(hashes, partHash(buffer.data() + at, std::min(kPart, static_cast<std::size_t>(n) - at)));
    newSize += static_cast<std::uint64_t>(n);
    if (static_cast<std::size_t>(n) < buffer.size()) break;
  }
  return writeNote(folder, kOverwriteNote, kPartsMark,
                   {std::to_string(old.st_dev), std::to_string(old.st_ino), std::to_string(oldSize),
                    std::to_string(newSize), copyName, path},
                   sync, hashes);
}

bool putBack(int fd, int old, std::uint64_t oldSize, bool whole, bool sync) {
  return putBackIn(fd, old, oldSize, kPart, whole, sync);
}

void markPutBackFailed(const std::string& folder, bool sync) {
  writeNote(folder, kPutBackFailedNote, kPutBackFailedMark, {}, sync);
}

bool finishInterruptedOverwrite(int folder) {
  // dev, ino, the old and the new size, the copy's name, the file's name from the root.
  constexpr std::size_t kFields = 6;
  std::string tail;
  std::size_t grain = kPart;
  bool earlier = false, hex = false;
  std::vector<std::string> fields = readNote(folder, kOverwriteNote, kPartsMark, kFields, &tail);
  if (fields.empty() && !(fields = readNote(folder, kOverwriteNote, kPagesMark, kFields, &tail)).empty())
    grain = kPage, earlier = hex = true;
  if (fields.empty() && !(fields = readNote(folder, kOverwriteNote, kBlocksMark, kFields, &tail)).empty())
    grain = kBlock, earlier = hex = true;
  std::string freshName;
  if (fields.empty() && !(fields = readNote(folder, kOverwriteNote, kContentMark, kFields)).empty()) {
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
  const std::uint64_t parts = (newSize + grain - 1) / grain;
  IsNew isNew;
  Descriptor fresh;
  std::vector<char> compare;
  if (freshName.empty()) {
    if (tail.size() != parts * (hex ? kHashDigits : kHashBytes)) return !earlier;
    isNew = [&](std::uint64_t index, const char* data, std::size_t n) {
      std::string hash;
      if (hex)
        appendHex(hash, partHash(data, n));
      else
        appendBinary(hash, partHash(data, n));
      return tail.compare(static_cast<std::size_t>(index) * hash.size(), hash.size(), hash) == 0;
    };
  } else {
    struct stat f {};
    fresh.reset(::openat(folder, freshName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fresh.get() < 0 || ::fstat(fresh.get(), &f) != 0 || static_cast<std::uint64_t>(f.st_size) != newSize)
      return false;
    compare.resize(grain);
    isNew = [&](std::uint64_t index, const char* data, std::size_t n) {
      return readAt(fresh.get(), compare.data(), n, static_cast<off_t>(index * grain)) == static_cast<ssize_t>(n) &&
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
  // A save of the file that runs now holds this lock (see files.cpp): its bytes are not judged
  // in the middle of its overwrite; a later run judges them.
  while (::flock(target.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    break;  // a file system without locks
  }
  switch (judge(target.get(), old.get(), oldSize, newSize, grain, isNew)) {
    case Left::old:
    case Left::fresh: return true;
    case Left::unknown: return false;
    case Left::other: {
      struct stat marked {};
      return !earlier && ::fstatat(folder, kPutBackFailedNote, &marked, AT_SYMLINK_NOFOLLOW) != 0;
    }
    case Left::mixed: break;
  }
  return putBackIn(target.get(), old.get(), oldSize, grain, false, true);
}

}  // namespace platform::journal
