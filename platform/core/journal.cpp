#include "platform/core/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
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
// The marks, whose presence is their message, on disk before the file's first change that they
// stand for: the save failed (a start puts its old bytes back into whatever form of old and new
// parts it left, and keeps them over a file changed otherwise; the name is an earlier build's,
// which wrote it only where the put-back failed too), and a start's put-back began. The
// save keeps the failure's entry from before the file's first change (see putBackAfterFailure).
constexpr const char kSaveFailedNote[] = "put-back-failed";
constexpr const char kPuttingBackNote[] = "putting-back";
constexpr const char kPuttingBackMark[] = "viq-putting-back";
// The note a failed save leaves once its own put-back failed too: the file's change time then
// (seconds and nanoseconds), so that a start can tell a file changed since, even into exactly the
// failed save's new content (the same picture saved again, by a save that did not see this folder).
constexpr const char kFailedAtNote[] = "failed-at";
constexpr const char kFailedAtMark[] = "viq-failed-at";
// The mark that a start judged a failed save's file changed since: from then on the folder only
// keeps the old bytes, and no start reads the file or the copy again, nor writes into the file.
constexpr const char kChangedNote[] = "changed-since";
constexpr const char kChangedMark[] = "viq-changed-since";

constexpr std::size_t kChunk = 1 << 20;  // a whole number of parts, pages and blocks
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// The cuts of a file into segments: at every multiple of `grain` and at each of two lengths (kNone:
// no cut there). The judge of a file cuts it at the old and the new length; the note's hashes are
// of the new content cut at the new length and (this build's form) at the old one.
struct Cuts {
  std::uint64_t grain, first, second;
  // The end of the segment that begins at x.
  std::uint64_t end(std::uint64_t x) const {
    return std::min({x - x % grain + grain, x < first ? first : kNone, x < second ? second : kNone});
  }
};

// The segments of the new content whose hashes a note holds: cut at every multiple of `grain`, at
// the new length, and (this build's form) at the old length where it falls inside a part of new
// content, so that a file cut at the old length can be told too.
struct Segments {
  std::uint64_t newSize, cut;  // cut: the old length, or kNone
  Cuts cuts;

  Segments(std::uint64_t grain, std::uint64_t oldSize, std::uint64_t n, bool cutAtOld)
      : newSize(n), cut(cutAtOld && oldSize % grain != 0 && oldSize < n ? oldSize : kNone), cuts{grain, cut, n} {}
  bool begins(std::uint64_t x) const { return x < newSize && (x % cuts.grain == 0 || x == cut); }
  std::uint64_t end(std::uint64_t x) const { return cuts.end(x); }
  std::uint64_t index(std::uint64_t x) const { return x / cuts.grain + (x >= cut ? 1 : 0); }
  std::uint64_t count() const { return (newSize + cuts.grain - 1) / cuts.grain + (cut != kNone ? 1 : 0); }
};

}  // namespace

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

namespace {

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
  const Cuts cuts{grain, a, b};
  std::vector<char> file(std::min<std::uint64_t>(chunk, size)), copy(std::min<std::uint64_t>(chunk, a));
  for (std::uint64_t at = 0; at < size; at += chunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - at));
    const std::size_t oldN = at < a ? static_cast<std::size_t>(std::min<std::uint64_t>(n, a - at)) : 0;
    if (readAt(target, file.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n) ||
        readAt(old, copy.data(), oldN, static_cast<off_t>(at)) != static_cast<ssize_t>(oldN))
      return Left::unknown;
    for (std::uint64_t x = at, e; x < at + n; x = e) {
      e = std::min(cuts.end(x), at + n);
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

// Notes in the work folder `folder` (a name, or an open folder) the change time of the file `fd`
// as a failed put-back of a failed save leaves it: a later change is someone else's (see
// changedSince). On disk when `sync`.
template <typename Folder>
bool noteFailedAt(const Folder& folder, int fd, bool sync) {
  const int saved = errno;
  struct stat st {};
  const bool noted = ::fstat(fd, &st) == 0 &&
                     notes::writeNote(folder, kFailedAtNote, kFailedAtMark,
                                      {std::to_string(st.st_ctim.tv_sec), std::to_string(st.st_ctim.tv_nsec)}, sync);
  errno = saved;
  return noted;
}

}  // namespace

namespace {

// The room kept for the note of an overwrite of `oldSize` bytes of the file `path`.
std::uint64_t noteRoom(std::uint64_t oldSize, const std::string& path) {
  const std::uint64_t likelyNew = 4 * oldSize + (std::uint64_t{16} << 20);
  return 256 + path.size() + (likelyNew / kPart + 2) * kHashBytes;
}

}  // namespace

std::uint64_t roomOfCopy(std::uint64_t oldSize, const std::string& path) {
  return oldSize + noteRoom(oldSize, path) + (std::uint64_t{64} << 10);
}

bool reserveOverwriteNote(const std::string& folder, std::uint64_t oldSize, const std::string& path) {
  return notes::reserveNote(folder, kOverwriteNote, noteRoom(oldSize, path)) &&
         notes::reserveNote(folder, kSaveFailedNote, 0) && notes::reserveNote(folder, kFailedAtNote, 64) &&
         notes::reserveNote(folder, kChangedNote, 0);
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
  marked = notes::placeMark(folder, kSaveFailedNote, sync);
  // Without that mark on disk, the put-back's lengthening of a file cut short is a form that only
  // the mark of a begun put-back tells (see journal.h). Where that cannot be written either, the
  // file stays as the failed step left it, a form a kill leaves, which a start judges.
  struct stat st {};
  if (!marked && (::fstat(fd, &st) != 0 || (static_cast<std::uint64_t>(st.st_size) < oldSize &&
                                             !notes::writeNote(folder, kPuttingBackNote, kPuttingBackMark, {}, sync))))
    return false;
  if (putBackIn(fd, old, oldSize, kPart, sync)) return true;
  if (marked) noteFailedAt(folder, fd, sync);
  return false;
}

namespace {

// What a note of an overwrite in place says, whatever its form.
struct Note {
  std::uint64_t dev = 0, ino = 0, oldSize = 0, newSize = 0;
  std::string copyName;  // the copy of the old bytes, in the folder
  std::string path;      // the file's name from the root
  std::uint64_t grain = kPart;
  bool cutAtOld = false;  // this build's segments, also cut at the old length
  bool earlier = true;    // an earlier build's form, whose grain may not tell every file
  bool hex = false;       // hashes as hexadecimal text
  std::string hashes;     // the hash of each segment of the new content
  std::string freshName;  // the oldest form: the new content itself, in the folder (no hashes)
  bool whole = true;      // the fields hold together: numbers, a name in the folder, a name from the root
};

// dev, ino, the old and the new size, the copy's name, the file's name from the root.
constexpr std::size_t kFields = 6;

// The fields of a note, from the form's reader.
std::optional<Note> fromFields(std::vector<std::string>& fields, std::string hashes) {
  if (fields.empty()) return std::nullopt;
  Note note;
  std::uint64_t numbers[4];
  note.whole = numbersOf(fields, numbers, 4) && !fields[4].empty() && fields[4].find('/') == std::string::npos &&
               !fields[5].empty() && fields[5][0] == '/';
  note.dev = numbers[0], note.ino = numbers[1], note.oldSize = numbers[2], note.newSize = numbers[3];
  note.copyName = fields[4];
  note.path = fields[5];
  note.hashes = std::move(hashes);
  return note;
}

// The forms of note whose hashes are of segments of a grain.
struct HashedForm {
  const char* mark;
  std::uint64_t grain;
  bool cutAtOld, hex;
};
constexpr HashedForm kHashedForms[] = {
    {kSegmentsMark, kPart, true, false},  // this build's
    {kPartsMark, kPart, false, false},
    {kPagesMark, kPage, false, true},
    {kBlocksMark, kBlock, false, true},
};

std::optional<Note> readHashedNote(int folder, const HashedForm& form) {
  std::string tail;
  std::vector<std::string> fields = notes::readNote(folder, kOverwriteNote, form.mark, kFields, &tail);
  std::optional<Note> note = fromFields(fields, std::move(tail));
  if (note) {
    note->grain = form.grain;
    note->cutAtOld = form.cutAtOld;
    note->hex = form.hex;
    note->earlier = &form != &kHashedForms[0];
  }
  return note;
}

// The oldest form: in place of the copy's name, the new content's, the copy named as it with ".old".
std::optional<Note> readContentNote(int folder) {
  std::vector<std::string> fields = notes::readNote(folder, kOverwriteNote, kContentMark, kFields);
  std::optional<Note> note = fromFields(fields, {});
  if (note) {
    note->freshName = note->copyName;
    note->copyName += ".old";
  }
  return note;
}

std::optional<Note> readOverwriteNote(int folder) {
  for (const HashedForm& form : kHashedForms)
    if (std::optional<Note> note = readHashedNote(folder, form)) return note;
  return readContentNote(folder);
}

// Whether the bytes [x, y) are the new content's there, as the note tells them.
class NewContent {
 public:
  NewContent(int folder, const Note& note) : note_(note), segments_(note.grain, note.oldSize, note.newSize, note.cutAtOld) {
    if (note.freshName.empty()) {
      told_ = note.hashes.size() == segments_.count() * hashSize();
      return;
    }
    struct stat f {};
    fresh_.reset(::openat(folder, note.freshName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    told_ = fresh_.get() >= 0 && ::fstat(fresh_.get(), &f) == 0 && static_cast<std::uint64_t>(f.st_size) == note.newSize;
    compare_.resize(note.grain);
  }
  // Whether the note can tell the new content at all (hashes of the right count, the new content whole).
  bool told() const { return told_; }
  bool operator()(std::uint64_t x, std::uint64_t y, const char* data) {
    const std::size_t n = static_cast<std::size_t>(y - x);
    if (fresh_.get() >= 0)
      return readAt(fresh_.get(), compare_.data(), n, static_cast<off_t>(x)) == static_cast<ssize_t>(n) &&
             std::memcmp(compare_.data(), data, n) == 0;
    if (!segments_.begins(x) || segments_.end(x) != y) return false;
    std::string hash;
    if (note_.hex)
      appendHex(hash, partHash(data, n));
    else
      appendBinary(hash, partHash(data, n));
    return note_.hashes.compare(static_cast<std::size_t>(segments_.index(x)) * hashSize(), hashSize(), hash) == 0;
  }

 private:
  std::size_t hashSize() const { return note_.hex ? kHashDigits : kHashBytes; }
  const Note& note_;
  Segments segments_;
  Descriptor fresh_;
  std::vector<char> compare_;
  bool told_ = false;
};

// What keeps a start from the file `path` that a note names, as the notice of a start says it;
// empty where a regular file is under the name, open for writing as `target`, or something else is
// (`other`). The file is known by its name and its bytes (see judge), not by its device number,
// which may differ after a restart (a file system numbered at each mount, a disk back as another
// device).
std::string reachFile(const std::string& path, Descriptor& target, bool& other) {
  other = false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? "nothing is under its name" : std::strerror(errno);
  // A link is not followed: whatever it leads to, the noted file is not under its name.
  if (S_ISLNK(st.st_mode)) return "its name is a link now";
  if (!S_ISREG(st.st_mode)) {
    other = true;
    return {};
  }
  target.reset(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (target.get() < 0) return fileio::refused(errno) || errno == EROFS ? "it is not writable" : std::strerror(errno);
  struct stat t {};
  if (::fstat(target.get(), &t) != 0 || !S_ISREG(t.st_mode)) {
    other = true;  // replaced this moment by something else: someone's change
    target.reset();
  }
  return {};
}

}  // namespace

namespace {

// Whether the file `target` changed after the failed save whose folder is `folder` left it: its
// change time is later than the one the save noted once its put-back failed (a write into it, a
// rename over its name, a link). False where no time was noted, or the file cannot be told.
bool changedSince(int folder, int target) {
  const std::vector<std::string> fields = notes::readNote(folder, kFailedAtNote, kFailedAtMark, 2);
  std::uint64_t at[2];
  struct stat st {};
  if (fields.empty() || !numbersOf(fields, at, 2) || ::fstat(target, &st) != 0) return false;
  const auto sec = static_cast<std::uint64_t>(st.st_ctim.tv_sec), nsec = static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
  return sec > at[0] || (sec == at[0] && nsec > at[1]);
}

// A failed save's file judged changed since: the folder keeps the old bytes from now on, and the
// mark that says so is on disk before the start says it, so that no later start or save judges
// the file again (one that finds the same picture saved again there would take it for the failed
// save's own and put the old bytes back). The entry the save kept for the mark needs no room; an
// earlier build's folder gets a new one. Where neither can be done, a later start judges again.
Finished judgedChanged(int folder, const Note& note) {
  if (!notes::placeMark(folder, kChangedNote, true) && errno == ENOENT)
    notes::writeNote(folder, kChangedNote, kChangedMark, {}, true);
  return {Finish::changed, note.path, {}, note.copyName};
}

}  // namespace

Finished finishInterruptedOverwrite(int folder) {
  const std::optional<Note> read = readOverwriteNote(folder);
  if (!read) {
    // No note (the save was killed before it wrote one): nothing was overwritten. A note that
    // cannot be read keeps the folder.
    struct stat st {};
    return {::fstatat(folder, kOverwriteNote, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT ? Finish::done
                                                                                             : Finish::kept};
  }
  const Note& note = *read;
  // Judged changed since by an earlier start: told again as it is, neither the file nor the copy read.
  if (notes::hasNote(folder, kChangedNote))
    return note.whole ? Finished{Finish::changed, note.path, {}, note.copyName} : Finished{Finish::kept};
  NewContent isNew(folder, note);
  Descriptor old(note.whole ? ::openat(folder, note.copyName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
  struct stat o {};
  const bool copyWhole = old.get() >= 0 && ::fstat(old.get(), &o) == 0 && S_ISREG(o.st_mode) &&
                         static_cast<std::uint64_t>(o.st_size) == note.oldSize;
  if (!note.whole || !isNew.told() || !copyWhole) {
    // This build writes its note whole, and only once the copy is whole on disk: a note or copy
    // that does not hold together tells no file, and the folder goes. An earlier build's (its new
    // content missing, say) stays for a build that can tell.
    return {note.earlier ? Finish::kept : Finish::done};
  }
  Descriptor target;
  bool other = false;
  const std::string unreached = reachFile(note.path, target, other);
  // A failed save may have told the user that its folder keeps the old bytes until a start puts
  // them back: that folder goes only once they are back (or the file is whole old), never over
  // someone's change, which the start tells instead.
  const bool failed = notes::hasNote(folder, kSaveFailedNote), began = notes::hasNote(folder, kPuttingBackNote);
  // Out of reach (moved away, a disk not mounted yet, read-only): the folder keeps the old bytes
  // until a start can judge the file.
  if (!unreached.empty()) return {Finish::outOfReach, note.path, unreached, note.copyName, failed};
  // No file under its name: nothing of the save is in it.
  if (other) return failed ? judgedChanged(folder, note) : Finished{Finish::done};
  // A save of the file that runs now has its turn: its bytes are not judged in the middle of its
  // overwrite; a later run judges them.
  if (!TurnAtFile::tryTake(target.get())) return {Finish::kept};
  Left left = judge(target.get(), old.get(), note.oldSize, note.newSize, note.grain, failed || began,
                    [&](std::uint64_t x, std::uint64_t y, const char* data) { return isNew(x, y, data); });
  // A failed save's file that is its new content whole but changed after the save ended (no
  // start's put-back began since) is someone's change: the same picture saved again. A mix of old
  // and new parts only a save or a put-back leaves: its old bytes go back whatever its change time.
  if (failed && !began && left == Left::fresh && changedSince(folder, target.get()))
    left = Left::other;
  // What the file is, made durable before the folder goes; the old bytes put back where the save
  // left them unfinished, or failed.
  bool putBack = false;
  switch (left) {
    case Left::unknown: return {Finish::kept};
    case Left::other: {
      // A failed save's file changed since by someone (or as a failing disk left it): the folder
      // keeps the old bytes, and the start says so. An earlier build's grain may not tell a form
      // of its own: its folder keeps them too, unless another file (another inode; inode numbers
      // outlive a restart, device numbers may not) is under the name.
      if (failed) return judgedChanged(folder, note);
      struct stat st {};
      const bool replaced = ::fstat(target.get(), &st) == 0 && st.st_ino != static_cast<ino_t>(note.ino);
      if (note.earlier && !replaced) return {Finish::kept};
      break;
    }
    case Left::old: break;
    case Left::fresh: putBack = failed; break;
    case Left::mixed: putBack = true; break;
  }
  if (!putBack) return {fileio::syncToDisk(target.get()) ? Finish::done : Finish::kept};
  // The mark is on disk before the file's first change, so that a start that finds a put-back
  // cut short while it lengthened the file knows the form, and, after a failed save, that the
  // file's change since is a put-back's.
  if (!began && !notes::writeNote(folder, kPuttingBackNote, kPuttingBackMark, {}, true)) return {Finish::kept};
  if (putBackIn(target.get(), old.get(), note.oldSize, note.grain, true)) return {Finish::done};
  // The file takes no writes now (a failing disk): the folder stays, and the start says so, as for
  // a file out of reach. After a failed save, the file as this put-back leaves it is noted, and
  // then the mark that it began goes (a failed save's forms need it not): a later change is again
  // someone else's, which no start writes over.
  const int error = errno;
  if (failed && noteFailedAt(folder, target.get(), true) && fileio::removeEntry(folder, kPuttingBackNote))
    fileio::syncFolder(folder);
  errno = error;
  return {Finish::outOfReach, note.path, std::string("putting them back gave \"") + std::strerror(errno) + "\"",
          note.copyName, failed};
}

bool TurnAtFile::take(const std::string& path, const std::function<void()>& waits, const std::function<bool()>& stop,
                      const std::function<void()>& pump, const std::function<void()>& then) {
  const int saved = errno;
  // Read and write: the line of waiters needs a file open for writing (see WaitForFlockInTurn);
  // opened for reading only, the turn is taken without it.
  constexpr int kOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  fd_.reset(::open(path.c_str(), O_RDWR | kOpen));
  if (fd_.get() < 0) fd_.reset(::open(path.c_str(), O_RDONLY | kOpen));
  if (fd_.get() < 0) {
    errno = saved;
    then();
    return true;
  }
  if (!WaitForFlockInTurn(fd_.get(), waits, stop, pump, then)) {
    fd_.reset();
    return false;
  }
  return true;
}

bool TurnAtFile::tryTake(int fd) {
  return TryFlock(fd, LOCK_EX) || errno != EWOULDBLOCK;  // a file system without locks gives no turns
}

}  // namespace platform::journal
