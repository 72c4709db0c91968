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
    return ec ? std::string("/") : withSlash(here.string());
  }();
  return folder;
}

std::string absoluteName(const std::string& name) {
  if (name.empty()) return name;
  const std::filesystem::path given(name);
  std::string text =
      (given.is_absolute() ? given : std::filesystem::path(startFolder()) / given).lexically_normal().string();
  // A name that ends in a separator names a folder and keeps it; no other name gains one.
  const bool folder = name.back() == '/';
  if (folder && text.back() != '/') text.push_back('/');
  if (!folder && text.size() > 1 && text.back() == '/') text.pop_back();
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
