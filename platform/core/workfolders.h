#pragma once
// The work folders of saves (internal to platform/core): the private folders in which a save
// makes new content and keeps the copy of old bytes, the lock by which a running save's folders
// are told from a killed one's, the notes that name a folder beside a file, the sweeps that remove
// what killed saves left, and the end of the process while saves run.
//
// A work folder is a folder of this user's that no one else may enter (mode 700), made beside the
// destination (".<name>.<pid>-<number>.viqtmp", so that the new file inside is on the
// destination's file system and its rename over the old one is atomic) or under a temporary folder
// ("viqsave-<pid>-XXXXXX"). Its process holds the lock file "held" in it while it lives; the
// system lets the lock go when the process ends, however it ends.

#include <string>
#include <thread>
#include <vector>

#include "platform/core/files.h"

namespace platform::workfolders {

// The name of a temporary of the destination `path` (see files.h: isTemporaryFileName).
std::string temporaryNameFor(const std::string& path);

// Before a save: the temporaries that killed saves of the same destination left beside it.
// Those of running saves, this process's among them, stay.
void removeStaleTemporariesOf(const std::string& path);

// The work folders under the temporary folders of this user's saves that have ended, each removed
// after finishing the overwrite it left undone (this process's own, when they hold no lock, count
// as running when `ownIsRunning`). Those kept because their file is out of reach are added to
// `unreached` when given. Returns how many were removed.
int removeStaleWorkFoldersNow(bool ownIsRunning, std::vector<OldBytesKept>* unreached = nullptr);

// The temporary folders in which saves make work folders, in the order they are tried: $TMPDIR
// (or /tmp where it is unset), then /tmp and /var/tmp unless one before is the same folder (one
// that may be missing or of no use to this user). /var/tmp is the one the system keeps across
// restarts; /tmp may be emptied at each (see Scratch::restartLoses).
std::vector<std::string> temporaryRoots();
// /tmp (or its stand-in in a test).
const std::string& systemTemporaryFolder();
// For tests: the folders that stand for /tmp and /var/tmp from now on (none: those two), so that
// a test's work folders are out of reach of the starts of other programs that run meanwhile, and
// theirs out of the test's reach. Returns the folders that stood for them until now.
std::vector<std::string> useSystemTemporaryFolders(std::vector<std::string> folders);

// A work folder of this process, removed with its content when the object ends (errno kept), or
// left on disk when the save asks so. While it exists it is listed, so that an end of the process
// that cuts its save short removes it first (finishSavesBeforeEnd).
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();
  // The folder `folder` beside the destination, named as a temporary of it.
  bool makeBeside(const std::string& folder);
  // Under the temporary folder `root`, named with the process id, for content of the destination
  // `target` that does not go beside it.
  bool makeTemporary(const std::string& target, const std::string& root);
  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The name of the one file it is made for (nothing exists there at first).
  const std::string& file() const { return file_; }
  // The folder stays on disk when the object ends (its lock goes): it holds the only copy of old
  // bytes that a save could not put back, which the next save or start puts back. The new content
  // made in it (file()), of no use once the save has failed, goes now, with the room kept for a
  // note the save will not write: only what a start needs stays.
  void leave();
  bool left() const { return left_; }

  // For the end of the process (the saves' lock held): the thread whose save made it, whether it
  // holds what a later run needs to finish an overwrite in place (kept then), and its removal now.
  std::thread::id thread() const { return thread_; }
  bool kept() const { return kept_; }
  void keep() { kept_ = true; }
  void removeNow() { removed_ = remove(); }

 private:
  bool make(std::string& folder, bool pattern);
  bool remove();
  void hold();

  std::string path_;
  std::string file_;
  std::thread::id thread_;
  int held_ = -1;  // the lock file's descriptor, locked while the folder lives
  bool kept_ = false;
  bool removed_ = false;
  bool left_ = false;
};

// The places where new content or a copy of the old one can be made when it is not made beside
// the destination for the rename: a private folder under each temporary folder (see
// temporaryRoots: $TMPDIR, /tmp, /var/tmp, each one that is not the same as one before), one
// beside the destination (when its folder takes one), and memory (new content only).
enum class Place { temporaryFolder, otherTemporaryFolder, lastTemporaryFolder, besideTarget, memory };
constexpr int kFolderPlaces = 4;

// The work folders of one save, made as it needs them.
class Scratch {
 public:
  explicit Scratch(const std::string& target) : target_(target) {}
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // The private folder of the place, made at the first call; null when it cannot be made (errno
  // tells why, as does error()).
  PrivateFolder* folder(Place place);
  // The private folder of the place when it has been made, without making it.
  PrivateFolder* made(Place place);
  // The temporary folder a place under a temporary folder stands for; empty when there is none.
  std::string rootOf(Place place) const;
  // Whether a restart may take what the place holds while the destination stays, so that it may
  // not keep the copy of the old bytes, nor the note naming a folder beside it: 0 where it lasts as
  // the destination does; kHeldInMemory for a place on a file system held in memory, and
  // kEmptiedAtRestart for /tmp and every folder under it. Where the destination is itself held in
  // memory or under /tmp, such a place lasts as it does on the destination's own mount (0), and
  // elsewhere is kOtherFileSystem, or kOtherMount on the same file system (see files.h). The
  // destination itself is judged, not its folder (a file bound on its own name is on a mount of its
  // own); the place beside it is its folder, judged as the temporary folders are.
  int restartLoses(Place place);
  // From now on, the folder beside the destination is made only once the note naming it is on disk
  // in its work folder, and that folder in its parent: a power cut then never leaves the folder
  // beside the file without the note through which a start finds it (an overwrite in place).
  void nameOnDisk() { nameOnDisk_ = true; }
  // Whether the folder beside the destination is named by a note in a work folder under a
  // temporary folder, through which a start finds it.
  bool besideNamed() const { return naming_ != nullptr; }
  // Rewrites that note, on disk, as naming the folder that holds the copy of the old bytes of
  // `file` (its name from the root), named `copy` in it, so that a start that cannot reach the
  // folder keeps the note and can say which file it is and where its old bytes are. False when
  // there is none, or it cannot be written or synced.
  bool syncNaming(const std::string& file, const std::string& copy);
  // Keeps room in the work folder `folder` under a temporary folder for a note naming a folder
  // beside the destination that the save may make later.
  static bool reserveNaming(const std::string& folder);
  // Before the file is overwritten in place: every work folder made is on disk in its parent
  // (when `sync`), and they are kept from now on should the process be ended meanwhile, for a
  // later run to put the old bytes back. False when a folder cannot be synced (errno tells why),
  // or with errno ECANCELED for a save that the end of the process has cut short already: it must
  // not begin.
  bool beginOverwrite(bool sync);
  // The journal in `folder` could not be put back: it stays on disk, and so does the work folder
  // whose note names it when it lies beside the destination.
  void leaveJournal(PrivateFolder* folder);

 private:
  void makeBeside();
  void name(const std::string& folder);

  std::string target_;
  PrivateFolder* naming_ = nullptr;  // the work folder whose note names the folder beside the destination
  PrivateFolder folders_[kFolderPlaces];
  bool tried_[kFolderPlaces] = {};
  int error_[kFolderPlaces] = {};
  bool nameOnDisk_ = false;
  // The destination itself where it exists, else its folder: what restartLoses judges its places
  // by (empty: not chosen yet).
  std::string judged_;
  // Whether a restart may empty the destination's place (see restartLoses); -1: unknown yet.
  int targetEmptied_ = -1;
};

// Whether the end of the process has begun (finishSavesBeforeEnd) on another thread than the one
// whose save the calling thread works for: a save of that thread that waits is then to stop
// waiting.
bool endOfProcessBegun();

// Makes the work of the calling thread count as a save of the thread `saver` while it lives: the
// work of an in-place save done on the thread that took its turn at the file (see
// journal::TurnAtFile), while the saving thread pumps. For the end of the process it is that
// save's: its folders are that thread's, it is cut short as that thread's saves are, and when
// that thread ends the process, the end waits for it as for the saves of other threads, since
// nothing else does.
class ActingFor {
 public:
  explicit ActingFor(std::thread::id saver);
  ~ActingFor();
  ActingFor(const ActingFor&) = delete;
  ActingFor& operator=(const ActingFor&) = delete;

 private:
  std::thread::id outer_;
};
// The thread whose save the calling thread works for: that of the innermost ActingFor living on
// it, else itself.
std::thread::id savingThread();

// Counts a save of the calling thread as running while it lives (see finishSavesBeforeEnd). Once
// the end of the process has begun, a save another thread begins waits for the end: it would be
// cut short. The ending thread's own saves (its clean-up's) go on.
class SaveInProgress {
 public:
  SaveInProgress();
  ~SaveInProgress();
  SaveInProgress(const SaveInProgress&) = delete;
  SaveInProgress& operator=(const SaveInProgress&) = delete;
};

}  // namespace platform::workfolders
