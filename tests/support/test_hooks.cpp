/*
 * Connects tests to process-wide state for the life of an object: the numeric core's hooks, the
 * program folder and $TMPDIR. Each constructor changes that state and its destructor puts back the
 * old value or clears the hook, so nested objects must end in reverse order. A program folder
 * picks its place from $TMPDIR when it is made, so a shared folder meant to hold it has to be made
 * first. The free functions at the end handle whole files, descriptors and local sockets.
 */
#include "tests/support/test_hooks.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "numeric/programfiles.h"

namespace viqtest {

TestHooks::TestHooks() {
  RegisterProgressDisplay(&display);
  SetCancelTest([this] {
    // Counted before the comparison, so breakAtTest(3) lets two tests pass and answers true from
    // the third on. Below that, exchange uses up a key press, so one press cancels one test.
    tests_++;
    if (breakAt_ > 0 && tests_ >= breakAt_) return true;
    return pressed_.exchange(false);
  });
  SetMessageSinks([this](const std::string& t) { messages.push_back(t); },
                  [this](const std::string& t) { memoryReports.push_back(t); });
}

// The callbacks hold this object's address, so they are withdrawn before its members go. No
// earlier hooks are put back.
TestHooks::~TestHooks() {
  RegisterProgressDisplay(nullptr);
  SetCancelTest(nullptr);
  SetMessageSinks(nullptr, nullptr);
  SuspendProgress();
}

TempProgramFolder::TempProgramFolder() : previous_(programFolder) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "viqtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Named by its real path, as the program names the files in it (the folder the system
  // resolves), also where $TMPDIR goes through a symbolic link.
  path_ = std::filesystem::canonical(tmpl).string() + "/";
  programFolder = path_;
}

TempProgramFolder::~TempProgramFolder() {
  programFolder = previous_;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Whether every user may search every folder of the path (and so reach what lies in it).
bool everyoneCanReach(const std::filesystem::path& folder) {
  std::filesystem::path at;
  for (const auto& part : folder) {
    // For /tmp/a this checks /, /tmp and /tmp/a in turn; one closed folder anywhere blocks the
    // way.
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

}  // namespace

SharedTmpdir::SharedTmpdir() {
  const char* tmpdir = std::getenv("TMPDIR");
  hadPrevious_ = tmpdir != nullptr;
  if (tmpdir) previous_ = tmpdir;
  for (const char* base : {tmpdir, "/tmp", "/var/tmp", "/dev/shm"}) {
    if (!base || !*base || !everyoneCanReach(base)) continue;
    std::string tmpl = std::string(base) + "/viqshared-XXXXXX";
    // mkdtemp writes the final name into tmpl and gives the folder mode 0700, hence the chmod
    // after it.
    if (!mkdtemp(tmpl.data())) continue;
    ::chmod(tmpl.c_str(), 01777);
    path_ = tmpl;
    break;
  }
  if (path_.empty()) throw std::runtime_error("no folder that every user can reach");
  setenv("TMPDIR", path_.c_str(), 1);
}

SharedTmpdir::~SharedTmpdir() {
  if (hadPrevious_)
    setenv("TMPDIR", previous_.c_str(), 1);
  else
    unsetenv("TMPDIR");
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<unsigned char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string readToEnd(int fd) {
  std::string text;
  char buffer[4096];
  // An error ends the loop just as the end of input does, and the text read so far is returned.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

int listenAtAbstractName(const std::string& name) {
  sockaddr_un where{};
  if (name.size() + 1 > sizeof where.sun_path) return -1;
  where.sun_family = AF_UNIX;
  std::memcpy(where.sun_path + 1, name.data(), name.size());  // an abstract name starts with a 0
  // The length counts the name's exact bytes, since trailing zeros would become part of an
  // abstract name.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&where), length) == 0 && ::listen(fd, 8) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace viqtest
