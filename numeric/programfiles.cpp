#include "numeric/programfiles.h"

#include <unistd.h>

#include <cstdio>
#include <random>

std::string programFolder;
std::string installFolder;

std::string ProgramPath(const std::string& name, bool fullPath) {
  if (fullPath || programFolder.empty()) return name;
  return programFolder + name;
}

std::string ShippedPath(const std::string& name) {
  const std::string own = ProgramPath(name);
  if (::access(own.c_str(), F_OK) == 0 || installFolder.empty() || installFolder == programFolder) return own;
  const std::string installed = installFolder + name;
  return ::access(installed.c_str(), F_OK) == 0 ? installed : own;
}

const std::string& ParkedImageName() {
  // The process number tells programs of one machine apart; the random part those of machines
  // sharing the folder, and a program from one killed earlier under the same number.
  static const std::string name = [] {
    char text[48];
    std::snprintf(text, sizeof text, "TEMP.%ld-%08X.FDIB", static_cast<long>(::getpid()),
                  static_cast<unsigned>(std::random_device{}()));
    return std::string(text);
  }();
  return name;
}

void RemoveProgramFile(const std::string& name) { std::remove(ProgramPath(name).c_str()); }

int AccessProgramFile(const std::string& name, int mode) { return ::access(ProgramPath(name).c_str(), mode); }

void RenameProgramFile(const std::string& oldName, const std::string& newName) {
  std::rename(ProgramPath(oldName).c_str(), ProgramPath(newName).c_str());
}

std::string NumberedFileName(const std::string& prefix, int number, const std::string& extension) {
  return prefix + std::to_string(number) + "." + extension;
}
