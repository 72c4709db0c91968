#include "platform/core/folder.h"

#include <unistd.h>

#include <cstdlib>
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

}  // namespace platform
