#include "app/programfolder.h"

#include <fnmatch.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/api/keys.h"
#include "platform/api/services.h"
#include "platform/core/filelock.h"

void DeleteProgramFiles(const std::string& pattern) {
  namespace fs = std::filesystem;
  fs::path folder = programFolder.empty() ? fs::path(".") : fs::path(programFolder);
  std::error_code ec;
  std::vector<fs::path> matches;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string name = it->path().filename().string();
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) matches.push_back(it->path());
  }
  for (const auto& p : matches) fs::remove(p, ec);
}

void CleanProgramFolder() {
  for (int i = 0; i <= 4; ++i) std::remove(ProgramPath(FormatText("temp%d.mat", i)).c_str());
  for (const char* name : {"TEMP.FDIB", "TEMP2.FDIB", "TEMP.IFS", "cimage.temp", "dimensions.temp", "temp.bgr",
                           "temp01.fdib", "temp02.fdib", "SVD.txt", "KERNEL.txt", "input.fdib", "output.fdib",
                           "input.bit", "output.bit"}) {
    RemoveProgramFile(name);
  }
  // The wavelet series: Wavelet0.fdib to Wavelet8.fdib, then Wavelet.fdib.
  for (int i = 0; i <= 8; ++i) RemoveProgramFile(FormatText("Wavelet%d.fdib", i));
  RemoveProgramFile("Wavelet.fdib");
  for (const char* pattern : {"*.frgb", "*.mat", "TEMP*.FDIB", "*.cont", "backup*.fdib"}) DeleteProgramFiles(pattern);
}

namespace {

constexpr const char* kFolderLockFile = ".viqworks-folder.lock";
constexpr const char* kInstancesLockFile = ".viqworks-instances.lock";
constexpr int kWaitMs = 500;

std::mutex folderMutex;
platform::FileLock folderLock;
int folderHolds = 0;
platform::FileLock instancesLock;

// One try at the folder's lock: true when `l` holds it now, or when the folder cannot have the
// lock at all (its file cannot be made), so that there is nothing to wait for.
bool takeFolderLock(platform::FileLock& l) {
  return l.tryLock(ProgramPath(kFolderLockFile), platform::FileLock::Kind::Exclusive) || errno != EWOULDBLOCK;
}

// One try at the folder: true when this program now holds it (or cannot hold it at all).
bool tryHoldFolder() {
  std::lock_guard<std::mutex> lock(folderMutex);
  if (folderHolds > 0 || takeFolderLock(folderLock)) {
    ++folderHolds;
    return true;
  }
  return false;
}

}  // namespace

ProgramFolderHold::ProgramFolderHold() {
  while (!tryHoldFolder()) {
    if (platform::breakPressed()) return;
    platform::clock().sleepMs(kWaitMs);
  }
  held_ = true;
}

ProgramFolderHold::~ProgramFolderHold() {
  if (!held_) return;
  std::lock_guard<std::mutex> lock(folderMutex);
  if (--folderHolds == 0) folderLock.release();
}

int ProgramFolderLock() {
  std::lock_guard<std::mutex> lock(folderMutex);
  return folderLock.fd();
}

void JoinProgramFolder() {
  instancesLock.tryLock(ProgramPath(kInstancesLockFile), platform::FileLock::Kind::Shared);
}

bool LeaveProgramFolder() {
  // A lock file that cannot be made leaves nobody to tell: the clean-up goes on as it always did.
  bool last = !instancesLock.held() || instancesLock.tryUpgrade();
  instancesLock.release();
  if (!last) return false;
  platform::FileLock folder;
  return takeFolderLock(folder);
}
