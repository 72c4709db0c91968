#include "platform/core/folder.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace platform {

namespace {
std::string withSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}
}  // namespace

std::string findProgramFolder() {
  if (const char* home = std::getenv("VIQ_HOME"); home && *home) return withSlash(home);
  return executableFolder();
}

std::string executableFolder() {
  std::vector<char> buf(4096);
  ssize_t len = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (len <= 0) return "./";
  std::string exe(buf.data(), static_cast<size_t>(len));
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return "./";
  return exe.substr(0, slash + 1);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return withSlash(folder) + name;
}

std::string startFolder() {
  static const std::string folder = [] {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    return ec ? std::string() : withSlash(here.string());
  }();
  return folder;
}

namespace {

// `path` (absolute) as the system resolves it: its longest leading part that exists, with every
// symbolic link and "." or ".." part resolved (realpath), then the parts below it as they are
// given but for their "." parts. A ".." below a part that does not exist stays, since the system
// finds no file there either.
std::filesystem::path resolvedPath(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts(path.begin(), path.end());
  for (std::size_t n = parts.size(); n > 0; --n) {
    std::filesystem::path lead;
    for (std::size_t i = 0; i < n; ++i) lead /= parts[i];
    char* real = realpath(lead.c_str(), nullptr);
    if (!real) continue;
    std::filesystem::path out(real);
    std::free(real);
    for (std::size_t i = n; i < parts.size(); ++i)
      if (parts[i] != "." && !parts[i].empty()) out /= parts[i];
    return out;
  }
  return path;
}

}  // namespace

bool relativeWithoutStartFolder(const std::string& name) {
  return !name.empty() && !std::filesystem::path(name).is_absolute() && startFolder().empty();
}

std::string absoluteName(const std::string& name) {
  if (name.empty() || relativeWithoutStartFolder(name)) return name;
  namespace fs = std::filesystem;
  const fs::path given(name);
  const fs::path path = given.is_absolute() ? given : fs::path(startFolder()) / given;
  // The file itself is not resolved: a name that is a symbolic link stays that link, which a save
  // writes through and keeps. The folder it is in is the one the system finds.
  const fs::path leaf = path.filename();
  const bool folder = name.back() == '/' || leaf == "." || leaf == "..";
  std::string text = folder ? resolvedPath(path).string() : (resolvedPath(path.parent_path()) / leaf).string();
  // A name that ends in a separator names a folder and keeps it; no other name gains one.
  if (name.back() == '/' && text.back() != '/') text.push_back('/');
  if (name.back() != '/' && text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string extensionOf(const std::string& path) { return std::filesystem::path(path).extension().string(); }

std::string lowerExtensionOf(const std::string& path) {
  std::string e = extensionOf(path);
  if (!e.empty()) e.erase(0, 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

}  // namespace platform
