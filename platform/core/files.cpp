#include "platform/core/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace platform {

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
  static std::atomic<unsigned> serial{0};
  std::string temp = path + ".part" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = false;
  try {
    ok = writer(f);
  } catch (...) {
    // A writer that throws (out of memory, a cancel) leaves neither the handle nor the
    // temporary file behind, and the old file as it was.
    std::fclose(f);
    std::remove(temp.c_str());
    throw;
  }
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  std::remove(temp.c_str());
  return false;
}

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
