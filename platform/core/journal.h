#pragma once
// The journal of an overwrite in place (internal to platform/core).
//
// A file that a save writes where it is (see files.h) is overwritten only once a whole copy of its
// old bytes is on disk in a work folder, with a note that says which file is overwritten, how long
// the old and the new content are, and a hash of every part of the new content. A kill, a power
// cut or a failed step in the middle of the overwrite then leaves a file whose every part is old
// or new; the next save or start of the same user (finishInterruptedOverwrite) puts the old bytes
// back into such a file, and leaves any other file as it is: that is someone's change since.
//
// A part is kPart bytes at a multiple of kPart from the file's start, and the end of the new
// content ends one. Parts that small are whole after a power cut too: a kill stops a write at a
// page boundary (the kernel looks for a fatal signal between pages, and the overwrite writes
// whole pages from the file's start), and a disk tears a page at most at its sectors.
//
// Every note is written whole or not at all (under another name, then renamed), so that a reader
// finds it complete or not at all. Its fields are texts separated by NUL bytes, which no name
// holds, and may end in binary data (the hashes).

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace platform::journal {

constexpr std::size_t kPart = 512;

// Writes the note `name` into the private folder `folder`: `mark`, then the fields, then `tail`
// (binary; none when empty). Synced with its folder when `sync`. False with errno set when it
// could not be written.
bool writeNote(const std::string& folder, const char* name, const char* mark,
               std::initializer_list<std::string> fields, bool sync, const std::string& tail = {});

// Keeps `bytes` of room on disk for the note `name` of the private folder `folder`, which
// writeNote then writes without needing more (a disk that new content filled meanwhile can still
// take it). False with errno set when there is no such room.
bool reserveNote(const std::string& folder, const char* name, std::uint64_t bytes);

// The fields of the note `name` in the open folder `folder` when it is there, begins with `mark`
// and has `count` fields after it (and, when `tail` is given, whatever follows them in `*tail`);
// else none.
std::vector<std::string> readNote(int folder, const char* name, const char* mark, std::size_t count,
                                  std::string* tail = nullptr);

// Keeps room in the work folder `folder` for the note of an overwrite of `oldSize` bytes named
// `path` by new content of up to four times that size and some more.
bool reserveOverwriteNote(const std::string& folder, std::uint64_t oldSize, const std::string& path);

// The note that the overwrite of the file `old` (its device and inode), named `path` from the
// root, is about to begin: `oldSize` old bytes, copied to `copyName` in the work folder `folder`;
// the new content is the open file `fresh`, whose size goes to `newSize`. On disk when `sync`.
bool writeOverwriteNote(const std::string& folder, const struct stat& old, std::uint64_t oldSize,
                        const std::string& copyName, const std::string& path, int fresh, bool sync,
                        std::uint64_t& newSize);

// Puts the `oldSize` old bytes (the open file `old`) back into the file `fd`, whose every part is
// old or new: it is cut to the old length, or lengthened by the old bytes from the part where it
// ends, and then every part that differs from the old bytes (every part when `whole`) is written
// again. Each step leaves every part old or new, so a put-back cut short is finished by the next.
// Synced when `sync`. False with errno set when a step fails.
bool putBack(int fd, int old, std::uint64_t oldSize, bool whole, bool sync);

// Marks the journal in the work folder `folder` as one whose put-back failed while its save ran:
// the file may then hold what a failed write left, neither old nor new, so a later judgement that
// finds the file changed keeps the folder (the only copy of the old bytes) instead of removing it.
void markPutBackFailed(const std::string& folder, bool sync);

// A save killed while it overwrote a file in place left its work folder (open as `folder`) with
// the note and the copy of the old bytes. The old bytes are put back when the file is the same
// file (device and inode) and every part of it is old or new; a file that is the new content
// whole, the old one whole, or anything else stays as it is. False when the folder must stay: the
// file could not be judged or put back now (a save of it runs, it cannot be read), an earlier
// build's note was met whose grain cannot tell the file, or a changed file's journal is marked as
// one whose put-back failed (see markPutBackFailed).
bool finishInterruptedOverwrite(int folder);

}  // namespace platform::journal
