#pragma once
// How the program writes its files: every save goes through writeFileAtomically (or its form by
// name), which replaces a file only with whole new content, keeps what the user set on the old
// one, and leaves the old file or the new one whole after a failure, a kill or a power cut; the
// clean-ups of what killed saves left; and the end of the process while saves run. The save's
// journal, notes and work folders are units of their own (journal.h, notes.h, workfolders.h),
// internal to platform/core.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/filehelpers.h"

namespace platform {

// The one way every file of the program is written. The new content is made in a private folder
// (mode 700, under a name no other user can foresee) made beside the destination, so that no other
// user can open it while it is written, whatever its mode; only when every write, the flush,
// fsync and close succeeded is it renamed over the destination, and the folder is synced after
// the rename. Otherwise the private folder is removed and the old file is left byte for byte as
// it was. A power cut or a kill leaves either the old file or the whole new one (plus, after a
// kill, the private folder, which the next save of the same destination removes once its process
// no longer runs). The clean-ups of what killed saves left remove only what this user's saves
// make (a folder of this user's that no one else may enter, with the files in it), never
// another user's entry nor anything through a link.
//
// Saving over an existing file keeps what the user set on it, as opening it for writing would:
// - the new file gets the old one's owner, group, extended attributes (user.* and the ACL among
//   them) and permission bits; when one of them cannot be set (another user's file, a group the
//   user is not in, an attribute the user may not set), the file is written in place instead;
//   a new file gets what a new file gets (0666 less the umask, or the folder's default ACL);
// - a file this process may not write (mode 444 for an ordinary user, a read-only file system)
//   is not replaced: the save fails with errno EACCES, EPERM or EROFS, and nothing is created;
// - a symbolic link (or a chain of them, or one whose target does not exist yet) stays a link:
//   its final target is what gets written. A link loop fails with ELOOP. In a folder that is
//   sticky and writable by others (/tmp, a shared drop folder) a link is followed only when this
//   user or the folder's owner made it, as the kernel's fs.protected_symlinks rules: another
//   user's link there fails with EACCES, and nothing is touched;
// - a named pipe, a device or a socket (named directly or through links) is never replaced: the
//   complete content is made privately first, then written into it as a stream (a pipe needs its
//   reader already there, else ENXIO). A folder is refused with EISDIR;
// - a file with more than one hard link, and a writable file in a folder that takes no new
//   file, are written in place, so that every name and the owner stay. This is done as with a
//   rollback journal: first the new content is made whole (in a work folder under the first
//   temporary folder that takes it, $TMPDIR first, as the user asked; one that can keep the copy
//   below passes it on where it leaves no room for the copy in any such folder; else beside the
//   file, or in memory for a stream writer's file that fits); then, in the save's turn at the
//   file, a whole copy of the old content ("<name>.old") is made on disk in a private work folder
//   under the first temporary folder that takes it and lasts as the file does ($TMPDIR, /tmp,
//   /var/tmp; none held in memory nor /tmp or a folder under it, which a restart may empty, unless
//   it is on the file's own mount and the file is itself in such a place: the file's own, not its
//   folder's, as a file bound on its own name has a mount of its own; where none takes it, beside
//   the file, where that folder lasts as the file does, with a small work folder under one of
//   them that names it), then a note is written whole into the work folder
//   saying which file is overwritten, with a hash of each 512-byte part of the new content; every folder made is
//   synced in its parent; only then is the file overwritten, truncated to the new length and
//   synced. Where no place can hold the copy and its note, the save is refused with a reason that
//   names what stopped each place, and the file is not touched; a failed sync before the file's
//   first change fails the save, the file untouched. In-place saves of one file take turns (the
//   file's lock), so two at once leave it whole as one of them wrote it. When a step of the
//   overwrite fails (a write, the truncation, the fsync, the close), the old bytes are put back
//   whole and the save fails with the reason (ENOSPC, EFBIG, EIO ...); where even that fails, the
//   work folder stays until the file is whole old again (or the user removes it), with the copy
//   and the notes a start needs (not the new content), and the reason names the copy. Once a
//   start finds that file changed since, the folder only keeps the old bytes, until the user
//   removes it: nothing in it is written into the file again. A kill or a
//   power cut in the middle of the overwrite or of a put-back leaves the work folder
//   ("viqsave-<pid>-XXXXXX" under a temporary folder) and a file of old and new parts; the next
//   save or start of the same user puts the old bytes back into such a file (see journal.h for the
//   forms), syncs it and only then removes the folder. The file is known by its name and its bytes,
//   not by its device number, which may change at a restart. A file changed since by anything else
//   is left as it is. A file out of reach (nothing under its name, a link there, not writable)
//   keeps its folder. A save that waits for another save of the same file says so and may be
//   stopped (see SaveWait).
//
// The writer returns false on failure; a stream error it did not notice counts as failure too.
// An exception from the writer passes on after the same clean-up. The result is true on success;
// on failure it holds (as does errno) the first system error met (0 when the writer gave up by
// itself), and the reason for a message.
//
// `durability` scratch: a file the program removes when it ends and nobody reads after a crash
// (an undo copy, an image handed to or from Viqworker, a picture parked on disk while another is
// made) is not synced to disk, nor is its folder: on a large picture the sync costs seconds, and
// its bytes reach the disk when the system writes them back. Everything else stays as above: the
// file is made whole under a name of its own and only then renamed into place, so no reader ever
// sees it half written, and a kill leaves the old file or the new one. A power cut may leave it
// cut short, which the readers of these files refuse.
enum class Durability { lasting, scratch };

// How a save ended. It converts to true on success, so that it reads as the bool it stands for.
class SaveResult {
 public:
  explicit SaveResult(bool ok, int error = 0, std::string reason = {});
  // An in-place save refused for want of a place for the copy of the old bytes, with its reason.
  static SaveResult refusal(int error, std::string reason);
  operator bool() const { return ok_; }
  // The first system error met (0 on success, and when the writer gave up by itself).
  int error() const { return error_; }
  // The reason of a failure for its message: the system's own text for error() ("No space left on
  // device"), unless one is given; for an in-place save refused for want of a place for the copy of the old bytes, what
  // stopped each place and what lets the save go through; where old bytes could not be put back,
  // where they wait. Empty when there is none.
  const std::string& reason() const { return reason_; }
  // The reason where the save gives one of its own (the refusal, old bytes kept for the next
  // start); empty where it is the system's text.
  std::string ownReason() const { return own_ ? reason_ : std::string(); }
  // True for an in-place save refused for want of a place for the copy of the old bytes: nothing
  // was written, and no disk failed.
  bool refused() const { return refused_; }
  // True where a disk failed the save: no room (ENOSPC, EDQUOT), past a file-size limit (EFBIG),
  // an I/O error (EIO). Not for a refusal, whose error may be a lack of room too.
  bool diskFailed() const {
    return !ok_ && !refused() && (error_ == ENOSPC || error_ == EDQUOT || error_ == EFBIG || error_ == EIO);
  }

 private:
  bool ok_;
  int error_;
  std::string reason_;
  bool own_;
  bool refused_ = false;
};

// What a save does while it waits for another save of the same file, set once by the program:
// `begins` is called once when a wait begins, with the file's name from the root (to tell the
// user), and `ends` when the save is done with the file, both on the saving thread, which calls
// `pump` every few milliseconds meanwhile. The wait stops when `stop` says so: it is asked between
// the tries for the turn, on a thread of their own, so any thread may call it, and it must pump
// nothing (a `pump` that runs a dialog holds up no try). The save then fails with ECANCELED, the
// file as it was, and a reason of its own that says so (SaveResult::ownReason), which every
// writer's message shows. The end of the process (finishSavesBeforeEnd) stops it too. Once its
// turn comes, no stop applies: the save writes the file at once, on the thread that took the turn,
// whatever `pump` does (its new content was made before the wait), and `turnCame` is called there
// first, with the saving thread's id; it must not block (the saving thread may be the one it would
// wait for). `turnDone` is called there too, the same way, once the save's work in its turn is
// over (the file written, or the write failed): `ends` may come much later, once a dialog that
// `pump` runs has closed. Each may be empty; without them a save waits silently until the other
// ends.
struct SaveWait {
  std::function<void(const std::string& path)> begins;
  std::function<void(bool stopped)> ends;  // stopped: the wait was stopped, and the save fails
  std::function<bool()> stop;
  std::function<void()> pump;
  std::function<void(std::thread::id saver)> turnCame;
  std::function<void(std::thread::id saver)> turnDone;
};
void setSaveWait(SaveWait wait);

SaveResult writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& writer,
                               Durability durability = Durability::lasting);

// The same for libraries that insist on opening the file by name: the writer gets the name of
// the temporary file (nothing exists there yet; always in a private folder, with the form of name
// below), creates, writes and closes it, and returns false when any step of its library reported
// failure.
SaveResult writeFileAtomicallyByName(const std::string& path, const std::function<bool(const std::string&)>& writer);

// `text`, the message of a writer whose save failed, followed by the reason of the failure (see
// SaveResult::reason), as every writer shows it: "Problem Writing JPG File: No space left on
// device."; the text alone for a failure without a reason.
std::string withReason(const std::string& text, const std::string& reason);

// What stopped a place (a temporary folder, a file's folder) from taking a file, as the refusals of
// saves and prints say it: "is missing", "is not writable", "is full", "is held in memory" (for
// kHeldInMemory), "may be emptied at a restart" (for kEmptiedAtRestart), "is on another file system
// than the file" (for kOtherFileSystem) or "is on another mount than the file" (for kOtherMount),
// or the system's text. The last two are for a file that a restart may take too (one held in
// memory, or under /tmp): the restart is no reason there, but a place that can go without the file.
constexpr int kHeldInMemory = -1;
constexpr int kEmptiedAtRestart = -2;
constexpr int kOtherFileSystem = -3;
constexpr int kOtherMount = -4;
std::string whatStopped(int error);
// The temporary folder `root` and what stopped it ("TMPDIR /x is missing" where $TMPDIR names it,
// "/tmp is full"; a folder under /tmp "is under /tmp, which a restart may empty").
std::string temporaryFolderStopped(const std::string& root, int error);
// The items one after another, the last after "and" (", and" after two or more others), or after
// another conjunction ("or").
std::string listOf(const std::vector<std::string>& items, const std::string& conjunction = "and");
// The refusal of a file that no temporary place took, as saves and prints say it: "No place for
// <what>: <each place and what stopped it>. Set TMPDIR to a writable folder with room".
std::string noPlaceFor(const std::string& what, const std::vector<std::string>& stopped);

// How many times the saves of this process have synced a file or a folder to disk.
std::uint64_t syncsToDisk();

// True for the name (without folder) of a temporary file or private folder of the writers above.
// The names are hidden (they start with a dot), end in ".viqtmp" and carry the writing process's
// id and a random number, so no wildcard search of the program nor a file dialog mistakes them for
// real files.
bool isTemporaryFileName(const std::string& name);

// Removes from the folder the temporary files and private folders whose writing process no longer
// runs (left by a program that was killed while saving). Returns how many were removed.
int removeStaleTemporaryFiles(const std::string& folder);

// Old bytes of a file that a start keeps because it cannot reach the file now, or because a failed
// save that could not put them back left them there and the file has changed since.
struct OldBytesKept {
  std::string file;      // the file's name from the root
  std::string folder;    // the work folder that keeps them
  std::string why;       // what keeps the start from the file ("nothing is under its name")
  bool changed = false;  // the file has changed since the failed save: no start puts them back
  std::string copy = {};  // the file in the folder that holds them (empty where it cannot be told)
  // A failed save's (its message named the copy): a start keeps them over another file put under
  // the name, where it removes those of a save that was cut short.
  bool failed = false;
};

// At a program's start: removes the work folders under the temporary folders ($TMPDIR, /tmp,
// /var/tmp) that this user's saves left when they were killed, with the work folder beside a file
// that one of them names, first putting the old bytes back into a file whose overwrite in place
// one of them left unfinished (only while the file is as that save left it). A folder whose file
// is out of reach (or takes no writes now) stays, and so does the folder of a failed save that
// could not put the old bytes back (its message named it) whose file someone has changed since
// (judged once, then known by a mark in the folder, without reading the file or the copy again):
// each is added to `outOfReach` when given, at every start while it stays. Every save does the
// same for the folders of processes other than its own. Returns how many were removed.
int removeStaleWorkFolders(std::vector<OldBytesKept>* outOfReach = nullptr);

// What a start says of the old bytes it keeps (none: nothing): for each, which file, the file that
// holds its old bytes (else their folder), what keeps the start from it (or that the file has
// changed since), what a later start does with them, and what the user can do: copy them back to
// the file's name, or remove their folder, which discards them.
std::string oldBytesKeptNotice(const std::vector<OldBytesKept>& kept);

// For an end of the process in the middle of its work (a signal, a box nobody can answer), before
// it ends: waits until the saves running on other threads have finished, at most `most`, and
// holds back the saves other threads begin from now on (the process ends before them). Saves of
// the calling thread go on, and the work that another thread does for one of them in its turn at
// its file (see SaveWait) is waited for too. True when no save of another thread was left running. When the wait
// runs out, the saves still running are cut short: the work folders they made (beside the file
// and under $TMPDIR) are removed at once with what is in them, and they go no further (they
// fail with ECANCELED), so the files they were to replace stay as they were. Only an overwrite
// in place already under way keeps its work folder, whose note lets the next run put the old
// bytes back, as after a kill.
bool finishSavesBeforeEnd(std::chrono::milliseconds most);

// The patterns, for mkdtemp (their six X replaced), of a private folder of this process named as
// the saves' own work folders, under each temporary folder in the order the saves try them:
// $TMPDIR (or /tmp where it is unset), then /tmp and /var/tmp unless one before is the same
// folder. Should the process be killed while the folder is there, the next save or start of the
// same user removes it with the files in it.
std::vector<std::string> workFolderPatterns();

}  // namespace platform
