#pragma once
// The readers take file names: each fuzz input is written to one file of this process and read
// from there. Messages and progress output are swallowed.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "numeric/progress.h"

inline const std::string& FuzzFilePath() {
  static const std::string path = [] {
    SetMessageSinks([](const std::string&) {}, [](const std::string&) {});
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/viq-fuzz-" + std::to_string(::getpid()) + ".input";
  }();
  return path;
}

inline void WriteFuzzFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

inline const std::string& WriteFuzzInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = FuzzFilePath();
  WriteFuzzFile(path, data, size);
  return path;
}
