#pragma once
// Small file operations that serve the whole program (through files.h): sizes, whole reads and
// writes of a stream, and the file-size signal.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace platform {

// Size of a regular file in bytes, or nothing when it cannot be examined.
std::optional<std::uint64_t> fileSize(const std::string& path);

bool fileExists(const std::string& path);

// Writes all bytes or reports failure.
bool writeAll(std::FILE* f, const void* data, std::size_t bytes);

// Reads exactly `bytes` bytes or reports failure.
bool readAll(std::FILE* f, void* data, std::size_t bytes);

// Bytes left from the current position to the end of the file, or nothing for a stream
// whose size cannot be told.
std::optional<std::uint64_t> bytesLeft(std::FILE* f);

// A file-size limit (RLIMIT_FSIZE, a file system's largest file) would end the process with
// SIGXFSZ in the middle of a write. Both programs ignore the signal from their start: the write
// then fails with EFBIG, and the save takes its ordinary failure path.
void ignoreFileSizeSignal();

}  // namespace platform
