#include <cstdio>
#include <memory>

#include "app/settings/program.h"
#include "platform/core/files.h"

bool program::writeFile(const std::string& path) const {
  return !platform::writeFileAtomically(path, [this](std::FILE* f) { return platform::writeAll(f, this, sizeof(program)); });
}

bool program::readFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return true;
  // A file of another length is not a program file: refused before anything is read.
  std::optional<std::uint64_t> left = platform::bytesLeft(f);
  auto copy = std::make_unique<program>();
  bool ok = left && *left == sizeof(program) && platform::readAll(f, copy.get(), sizeof(program));
  std::fclose(f);
  if (!ok || !copy->isValid()) return true;
  *this = *copy;
  return false;
}
