/*
 * Stores small records in a folder as a mark, text fields and an optional binary tail, joined by
 * NUL bytes. Content is built under the name with ".part" added and then renamed, so the final
 * name never shows a half-written note. A caller may first reserve that ".part" entry; writeNote
 * later fills it, or placeMark renames it as it is. readNote splits the text again and rejects one
 * whose mark or field count differs.
 */
#include "platform/core/notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/core/fileio.h"

namespace platform::notes {

using fileio::Descriptor;

bool writeNote(int folder, const char* name, const char* mark, std::initializer_list<std::string> fields, bool sync,
               const std::string& tail) {
  std::string text = mark;
  // The NUL goes before each field, so mark "m" with fields "a" and "bc" gives m, NUL, a, NUL, bc,
  // with none at the end.
  for (const std::string& field : fields) text += '\0' + field;
  if (!tail.empty()) text += '\0' + tail;
  const std::string part = std::string(name) + ".part";
  // The part may be there already, with room reserved for it (see reserveNote).
  Descriptor fd(fileio::createFile(folder, part, O_WRONLY | O_NOFOLLOW, 0600));
  // Truncating cuts off what is left of a longer reservation, whose zeros readNote would otherwise
  // take for a tail.
  bool ok = fd.get() >= 0 && fileio::writeAt(fd.get(), text.data(), text.size(), 0) &&
            fileio::truncate(fd.get(), text.size()) && (!sync || fileio::syncToDisk(fd.get()));
  ok = fd.close() && ok;
  ok = ok && fileio::renameEntry(folder, part, folder, name);
  if (!ok) {
    const int error = errno;
    ::unlinkat(folder, part.c_str(), 0);
    errno = error;
    return false;
  }
  // When this sync fails, the result is false although the note already stands under its final
  // name.
  return !sync || fileio::syncFolder(folder);
}

bool writeNote(const std::string& folder, const char* name, const char* mark,
               std::initializer_list<std::string> fields, bool sync, const std::string& tail) {
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return dir.get() >= 0 && writeNote(dir.get(), name, mark, fields, sync, tail);
}

bool reserveNote(const std::string& folder, const char* name, std::uint64_t bytes) {
  const std::string part = std::string(name) + ".part";
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return false;
  Descriptor fd(fileio::createFile(dir.get(), part, O_WRONLY | O_EXCL | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return false;
  // posix_fallocate returns its error rather than setting errno, and refuses a length of zero,
  // hence the separate case.
  const int error = bytes == 0 ? 0 : ::posix_fallocate(fd.get(), 0, static_cast<off_t>(bytes));
  if (error == 0 && fd.close()) return true;
  ::unlinkat(dir.get(), part.c_str(), 0);
  errno = error != 0 ? error : errno;
  return false;
}

bool placeMark(int folder, const char* name, bool sync) {
  if (!fileio::renameEntry(folder, std::string(name) + ".part", folder, name)) return false;
  // Seen from now on by every start of this boot; after a power cut only once the sync is done.
  return !sync || fileio::syncFolder(folder);
}

bool placeMark(const std::string& folder, const char* name, bool sync) {
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return dir.get() >= 0 && placeMark(dir.get(), name, sync);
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
  if (fileio::readAt(note.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return fields;
  // The mark and `count` fields, each ended by a NUL or by the end of the text; then the tail.
  std::size_t at = 0;
  // With "m", NUL, "a" (3 bytes) and a count of 1, the last field ends at 3 and `at` becomes 4,
  // past the size, so no tail follows. A count of 2 would fail the check here.
  for (std::size_t field = 0; field <= count; field++) {
    if (at > text.size()) return {};
    const std::size_t end = std::min(text.find('\0', at), text.size());
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const bool more = at <= text.size();
  if (fields[0] != mark || (more && !tail)) return {};
  if (tail) *tail = more ? text.substr(at) : std::string();
  // With a count of 0 even a matching note gives an empty result; hasNote tells presence instead.
  fields.erase(fields.begin());
  return fields;
}

bool hasNote(int folder, const char* name) {
  struct stat st {};
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace platform::notes
