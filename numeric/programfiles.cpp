/*
 * Turns bare file names into paths in the program or install folder, and builds and parses names
 * that carry a tag of the running process. Both folder strings are joined by plain concatenation,
 * so they must end in '/'. The tag is made once, on first use, and the naming functions, the
 * pattern and the foreign-file test share that one text. The remove, access and rename calls put
 * the folder in front themselves, so they take bare names, not results of ProgramPath.
 */
#include "numeric/programfiles.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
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
  // Without a distinct install folder there is no second place to look, so the own path comes back
  // even when nothing exists there.
  if (::access(own.c_str(), F_OK) == 0 || installFolder.empty() || installFolder == programFolder) return own;
  const std::string installed = installFolder + name;
  return ::access(installed.c_str(), F_OK) == 0 ? installed : own;
}

namespace {

// "<process>-<random>": the process number tells programs of one machine apart; the random part
// those of machines sharing the folder, and a program from one killed earlier under the same
// number.
const std::string& ownTag() {
  static const std::string tag = [] {
    // At most 20 characters of number, a dash, eight digits and the terminator make 30, so 40 is
    // enough.
    char text[40];
    std::snprintf(text, sizeof text, "%ld-%08X", static_cast<long>(::getpid()),
                  static_cast<unsigned>(std::random_device{}()));
    return std::string(text);
  }();
  return tag;
}

// The tag of a name made by OwnProgramFileName ("" for any other name): the part between its
// last two dots, when that is digits, '-' and eight hexadecimal digits.
std::string tagOf(const std::string& name) {
  const std::size_t last = name.rfind('.');
  // A dot at index 0 must stop here: last - 1 would wrap round and the second search would find
  // the same dot again.
  if (last == std::string::npos || last == 0) return {};
  const std::size_t first = name.rfind('.', last - 1);
  if (first == std::string::npos) return {};
  const std::string tag = name.substr(first + 1, last - first - 1);
  const std::size_t dash = tag.find('-');
  // For "cimage.41-0A1B2C3D.temp" the tag has 11 characters and the dash is at 2, which leaves the
  // required 8.
  if (dash == std::string::npos || dash == 0 || tag.size() - dash - 1 != 8) return {};
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const char c = tag[i];
    const bool ok = i < dash ? std::isdigit(static_cast<unsigned char>(c)) != 0
                  : i == dash ? true
                              : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (!ok) return {};
  }
  return tag;
}

}  // namespace

std::string OwnProgramFileName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + "." + ownTag();
  return name.substr(0, dot) + "." + ownTag() + name.substr(dot);
}

std::string NewParkedImageName() {
  // The atomic counter keeps names distinct even when several threads park pictures at once; the
  // first number is 1.
  static std::atomic<unsigned> parkings{0};
  return OwnProgramFileName("TEMP." + std::to_string(++parkings) + ".FDIB");
}

std::string OwnProgramFilesPattern() { return "*." + ownTag() + ".*"; }

bool IsOtherProgramsFile(const std::string& name) {
  const std::string tag = tagOf(name);
  return !tag.empty() && tag != ownTag();
}

std::string UntaggedProgramFileName(const std::string& name) {
  const std::string tag = tagOf(name);
  if (tag.empty()) return {};
  const std::size_t last = name.rfind('.');
  // With the last dot at 18 and a tag of 11, the cut falls at 6: "cimage" plus ".temp".
  return name.substr(0, last - tag.size() - 1) + name.substr(last);
}

std::string ScratchSlotName(int n) { return "VIQ" + std::to_string(n) + ".FDIB"; }

platform::Durability WorkingFileDurability(const std::string& name) {
  // The whole name must match, so "VIQ10.FDIB" or a slot name with a folder in front counts as
  // scratch.
  for (int n = 1; n <= 9; ++n)
    if (name == ScratchSlotName(n)) return platform::Durability::lasting;
  return platform::Durability::scratch;
}

const std::string& ParkedDisplayName() {
  static const std::string name = OwnProgramFileName("cimage.temp");
  return name;
}

const std::string& DecodedIfsBitmapName() {
  static const std::string name = OwnProgramFileName("temp.bgr");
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
