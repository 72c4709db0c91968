#include "app/programfolder.h"

#include <fnmatch.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/api/keys.h"
#include "platform/api/services.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "platform/core/clock.h"
#include "platform/core/filelock.h"
#include "platform/core/files.h"

namespace {

// The files of a Viqworker job, which stay while it runs: its exchange files, the level files of
// a pyramid and the directional planes of a hysteresis level ("dr0.mat" to "db3.mat").
bool isJobFile(const std::string& name) {
  for (const char* job : {"input.fdib", "output.fdib", "input.bit", "output.bit", "standard.mat", "finish.mat",
                          "TEMP*.FDIB", "d[rgb][0-3].mat"})
    if (fnmatch(job, name.c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

// The program's temporary files: the named ones, removed by their exact names...
const std::vector<std::string>& cleanedNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i <= 4; ++i) n.push_back(FormatText("temp%d.mat", i));
    for (const char* name : {"TEMP.FDIB", "TEMP2.FDIB", "TEMP.IFS", "cimage.temp", "dimensions.temp", "temp.bgr",
                             "temp01.fdib", "temp02.fdib", "SVD.txt", "KERNEL.txt", "input.fdib", "output.fdib",
                             "input.bit", "output.bit"})
      n.push_back(name);
    // The wavelet series: Wavelet0.fdib to Wavelet8.fdib, then Wavelet.fdib.
    for (int i = 0; i <= 8; ++i) n.push_back(FormatText("Wavelet%d.fdib", i));
    n.push_back("Wavelet.fdib");
    return n;
  }();
  return names;
}

// ...and those of a pattern, matched without regard to case.
constexpr const char* kCleanedPatterns[] = {"*.frgb", "*.mat", "TEMP*.FDIB", "*.cont", "backup*.fdib"};

bool isCleaned(const std::string& name) {
  for (const std::string& n : cleanedNames())
    if (name == n) return true;
  for (const char* pattern : kCleanedPatterns)
    if (fnmatch(pattern, name.c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

// Removes the regular files of the program folder that `remove` picks.
void deleteWhere(const std::function<bool(const std::string&)>& remove) {
  namespace fs = std::filesystem;
  fs::path folder = programFolder.empty() ? fs::path(".") : fs::path(programFolder);
  std::error_code ec;
  std::vector<fs::path> matches;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (remove(it->path().filename().string())) matches.push_back(it->path());
  }
  for (const auto& p : matches) fs::remove(p, ec);
}

void deleteMatching(const std::string& pattern, bool keepJobFiles, bool keepOthersFiles = false) {
  deleteWhere([&](const std::string& name) {
    return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0 && !(keepJobFiles && isJobFile(name)) &&
           !(keepOthersFiles && IsOtherProgramsFile(name));
  });
}

}  // namespace

void DeleteProgramFiles(const std::string& pattern) { deleteMatching(pattern, false, true); }

void CleanProgramFolder(bool keepJobFiles) {
  for (const std::string& name : cleanedNames())
    if (!keepJobFiles || !isJobFile(name)) RemoveProgramFile(name);
  for (const char* pattern : kCleanedPatterns) deleteMatching(pattern, keepJobFiles);
  // The same files under the names of programs that ended without their clean-up
  // (OwnProgramFileName). Only that form is taken: a user's own file of the folder whose name
  // merely looks like one of these ("temple.ifs", "cimage_notes.temp") stays.
  deleteWhere([](const std::string& name) {
    const std::string untagged = UntaggedProgramFileName(name);
    return !untagged.empty() && isCleaned(untagged);
  });
}

namespace {

constexpr const char* kInstancesLockFile = ".viqworks-instances.lock";
constexpr int kWaitMs = 500;

std::mutex folderMutex;
platform::FileLock folderLock;
platform::FileLock instancesLock;
std::atomic<FolderWaitDisplay*> waitDisplay{nullptr};

// The program's holds of the folder, each by the thread that took it: the message boxes of those
// threads, and of the work they hand to the user-interface thread, belong to work on the
// folder's files.
std::vector<std::thread::id> holdingThreads;

// The message boxes raised while the folder was held, in the order they came.
struct KeptMessage {
  std::string text, caption;
  platform::Icon icon;
};
std::vector<KeptMessage> keptMessages;

bool keepWhileHeld(const std::string& text, const std::string& caption, platform::Icon icon) {
  // A box that does not wait for anybody holds nothing up.
  if (platform::unattended() != platform::Unattended::Off) return false;
  std::lock_guard<std::mutex> lock(folderMutex);
  if (std::find(holdingThreads.begin(), holdingThreads.end(), platform::workThread()) == holdingThreads.end())
    return false;
  keptMessages.push_back({text, caption, icon});
  return true;
}

[[maybe_unused]] const bool kKeeperSet = (platform::setMessageKeeper(keepWhileHeld), true);

// One try at the folder's lock: true when `l` holds it now, or when the folder cannot have the
// lock at all (its file cannot be made), so that there is nothing to wait for.
bool takeFolderLock(platform::FileLock& l) {
  return l.tryLock(ProgramPath(kProgramFolderLockFile), platform::FileLock::Kind::Exclusive) || errno != EWOULDBLOCK;
}

// One try at the folder: true when this program now holds it (or cannot hold it at all).
bool tryHoldFolder() {
  std::lock_guard<std::mutex> lock(folderMutex);
  if (!holdingThreads.empty() || takeFolderLock(folderLock)) {
    holdingThreads.push_back(std::this_thread::get_id());
    return true;
  }
  return false;
}

// A run without a display (its boxes answered unattended: EndRun, then NoWait) shows no status
// bar: it says on standard error that it waits (once, however many waits it meets, when `said`
// is given). A window program closing at a signal (Ending) answers unseen too, but its wait shows
// in the window.
void sayWaitWithoutDisplay(const std::string& text, std::atomic<bool>* said) {
  const platform::Unattended mode = platform::unattended();
  if ((mode == platform::Unattended::EndRun || mode == platform::Unattended::NoWait) && !(said && said->exchange(true)))
    platform::writeNoticeToStandardError(text);
}

// When this thread's wait for another save began.
thread_local std::int64_t saveWaitBegan = 0;

// Waits until this program holds the folder; false when Ctrl+Break ended the wait.
bool waitForFolder() {
  static std::atomic<bool> said{false};
  sayWaitWithoutDisplay(kWaitingForFolderText, &said);
  FolderWaitDisplay* display = waitDisplay.load();
  if (display) display->waitBegins(kWaitingForFolderText, false);
  const std::int64_t start = platform::clock().ms();
  bool taken = false;
  while (!platform::breakPressed()) {
    platform::clock().sleepMs(kWaitMs);
    if ((taken = tryHoldFolder())) break;
  }
  if (display) display->waitEnds(platform::clock().ms() - start);
  return taken;
}

}  // namespace

ProgramFolderHold::ProgramFolderHold() {
  if (!tryHoldFolder() && !waitForFolder()) return;
  held_ = true;
}

ProgramFolderHold::~ProgramFolderHold() {
  if (!held_) return;
  std::vector<KeptMessage> kept;
  {
    std::lock_guard<std::mutex> lock(folderMutex);
    const auto mine = std::find(holdingThreads.begin(), holdingThreads.end(), std::this_thread::get_id());
    // A hold ends on the thread that took it (it lives on that thread's stack). Ending it on
    // another would take that thread's record and leave the folder held or let it go too soon.
    if (mine == holdingThreads.end()) {
      std::fputs("ProgramFolderHold ended on a thread that does not hold the folder\n", stderr);
      std::abort();
    }
    holdingThreads.erase(mine);
    if (!holdingThreads.empty()) return;
    folderLock.release();
    kept.swap(keptMessages);
  }
  for (const KeptMessage& m : kept) platform::ui().message(m.text, m.caption, m.icon);
}

void SetFolderWaitDisplay(FolderWaitDisplay* display) { waitDisplay = display; }

void ShowSaveWaits() {
  // Stopped (the save then fails and leaves the file as it was) at Ctrl+Break, which a close of
  // the waiting window or of the program presses, and at the program's end at a signal; a run
  // without a display that a signal ends still says so. The stop takes the Break latch without
  // pumping, on the thread of the tries, so a press at a dialog that runs in the pump stops the
  // wait at once.
  platform::setSaveWait({
      [](const std::string& path) {
        saveWaitBegan = platform::clock().ms();
        sayWaitWithoutDisplay(kWaitingForSaveText + path, nullptr);
        if (FolderWaitDisplay* display = waitDisplay.load())
          display->waitBegins(kWaitingForSaveText + path + kSaveWaitStopText, true);
      },
      [](bool stopped) {
        if (stopped) platform::tellStoppedSaveAtEnd();
        if (FolderWaitDisplay* display = waitDisplay.load())
          display->waitEnds(platform::clock().ms() - saveWaitBegan);
      },
      [] { return platform::takeBreak(); },
      [] { platform::pumpEvents(); },
      [](std::thread::id saver) {
        if (FolderWaitDisplay* display = waitDisplay.load()) display->turnCame(saver);
      },
      [](std::thread::id saver) {
        if (FolderWaitDisplay* display = waitDisplay.load()) display->turnDone(saver);
      },
  });
}

int ProgramFolderLock() {
  std::lock_guard<std::mutex> lock(folderMutex);
  return folderLock.fd();
}

void JoinProgramFolder() {
  instancesLock.tryLock(ProgramPath(kInstancesLockFile), platform::FileLock::Kind::Shared);
}

void LeaveProgramFolder() { LeaveProgramFolder(CleanProgramFolder); }

void LeaveProgramFolder(const std::function<void(bool)>& clean) {
  // The program's own scratch files (the parked picture, the IFS model, the tone map's redo...)
  // are its alone: nobody needs them once the program ends.
  deleteMatching(OwnProgramFilesPattern(), false);
  // A lock file that cannot be made leaves nobody to tell: the clean-up goes on as it always did.
  const bool last = !instancesLock.held() || instancesLock.tryUpgrade();
  instancesLock.release();
  if (!last) return;
  {
    std::lock_guard<std::mutex> lock(folderMutex);
    folderLock.release();
  }
  // Held until the clean-up is over. Taken by another holder, it is a Viqworker job's that
  // outlives the program that started it (no other Viqworks runs): its files stay.
  platform::FileLock folder;
  clean(!takeFolderLock(folder));
}
