#pragma once
// The notes that saves keep in their work folders (internal to platform/core): the journal's note
// of an overwrite in place and its marks (journal.cpp), and the note that names a work folder
// beside a file (workfolders.cpp).
//
// Every note is written whole or not at all (under another name, then renamed), so that a reader
// finds it complete or not at all. Its fields are texts separated by NUL bytes, which no name
// holds, and may end in binary data.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace platform::notes {

// Writes the note `name` into the private folder `folder` (a name, or an open folder): `mark`,
// then the fields, then `tail` (binary; none when empty). Synced with its folder when `sync`.
// False with errno set when it could not be written or synced.
bool writeNote(const std::string& folder, const char* name, const char* mark,
               std::initializer_list<std::string> fields, bool sync, const std::string& tail = {});
bool writeNote(int folder, const char* name, const char* mark, std::initializer_list<std::string> fields, bool sync,
               const std::string& tail = {});

// Keeps `bytes` of room on disk for the note `name` of the private folder `folder`, which
// writeNote then writes without needing more (a disk that new content filled meanwhile can still
// take it). With no bytes, the entry alone is kept for a mark (see placeMark). False with errno set
// when there is no such room.
bool reserveNote(const std::string& folder, const char* name, std::uint64_t bytes);

// Turns the entry kept for the mark `name` in `folder` (reserveNote with no bytes, on disk with its
// folder) into the mark, whose presence is its message, by a rename, which needs no room: every
// start of this boot sees it from then on, and after a power cut once its folder is synced (when
// `sync`). False with errno set when the rename or the sync failed: a failed sync leaves the mark
// for this boot only.
bool placeMark(const std::string& folder, const char* name, bool sync);
bool placeMark(int folder, const char* name, bool sync);

// The fields of the note `name` in the open folder `folder` when it is there, begins with `mark`
// and has `count` fields after it (and, when `tail` is given, whatever follows them in `*tail`);
// else none.
std::vector<std::string> readNote(int folder, const char* name, const char* mark, std::size_t count,
                                  std::string* tail = nullptr);

// Whether the open folder `folder` holds an entry `name` (a note whose presence is its message).
bool hasNote(int folder, const char* name);

}  // namespace platform::notes
