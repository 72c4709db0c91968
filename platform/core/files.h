#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Size of a regular file in bytes, or nothing when it cannot be examined.
std::optional<std::uint64_t> fileSize(const std::string& path);

bool fileExists(const std::string& path);

// Writes a file under a temporary name in the same folder and renames it into place, so a
// reader sees either the old file, no file, or the whole new one. The writer returns false on
// failure; then the temporary file is removed and the old file is left as it was. An exception
// from the writer passes on after the same clean-up. Returns true on success.
bool writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& writer);

// Writes all bytes or reports failure.
bool writeAll(std::FILE* f, const void* data, std::size_t bytes);

// Reads exactly `bytes` bytes or reports failure.
bool readAll(std::FILE* f, void* data, std::size_t bytes);

// Bytes left from the current position to the end of the file, or nothing for a stream
// whose size cannot be told.
std::optional<std::uint64_t> bytesLeft(std::FILE* f);

}  // namespace platform
