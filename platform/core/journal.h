#pragma once
// The journal of an overwrite in place (internal to platform/core).
//
// A file that a save writes where it is (see files.h) is overwritten only once a whole copy of its
// old bytes is on disk in a work folder, with a note that says which file is overwritten, how long
// the old and the new content are, and a hash of every segment of the new content. A kill, a
// power cut or a failed step in the middle of the overwrite, or of a put-back of the old bytes,
// then leaves a file of a form that the next save or start of the same user
// (finishInterruptedOverwrite) recognises, and it puts the old bytes back into it; any other file
// it leaves as it is: that is someone's change since.
//
// The forms. With a the old length and b the new one, the file's size lies between the two: it is
// a or b, or a multiple of kPart (a kill stops a write at a page, and a power cut keeps a size that
// some write or truncation gave the file). Cut at every multiple of kPart and at a and b, each of
// its segments is
// - below both lengths: the old bytes or the new content's at that place;
// - past the old length (the file grew): the new content's, or zeros (a power cut kept the size
//   but not the bytes written there);
// - past the new length (the file was cut short): the old bytes; or zeros, once a put-back that
//   lengthens it again has begun (its own power cut's state).
// A kPart segment is whole after a power cut too: a disk tears a write at most at its sectors. A
// size between b and a where b is the shorter only a put-back's lengthening gives: that form
// counts only once a mark on disk says that a put-back began.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/fileio.h"

namespace platform::journal {

constexpr std::size_t kPart = 512;

// Keeps room in the work folder `folder` for the note of an overwrite of `oldSize` bytes named
// `path` by new content of up to four times that size and some more, and the entry of the mark
// that the save failed (see putBackAfterFailure).
bool reserveOverwriteNote(const std::string& folder, std::uint64_t oldSize, const std::string& path);

// The room on disk that the copy of `oldSize` old bytes of the file `path` takes in a work folder,
// with the note and the marks kept for it there, its file system's blocks counted generously.
std::uint64_t roomOfCopy(std::uint64_t oldSize, const std::string& path);

// The note that the overwrite of the file `old` (its device and inode, recorded; a start goes by
// the name and the bytes), named `path` from the root, is about to begin: `oldSize` old bytes,
// copied to `copyName` in the work folder `folder`; the new content is the open file `fresh`, whose
// size goes to `newSize`. On disk when `sync`.
bool writeOverwriteNote(const std::string& folder, const struct stat& old, std::uint64_t oldSize,
                        const std::string& copyName, const std::string& path, int fresh, bool sync,
                        std::uint64_t& newSize);

// A step of the overwrite in the work folder `folder` failed, and the old bytes (the open file
// `old`, `oldSize` of them) go back into the file `fd` at once. First a mark says that the save
// failed: the entry kept for it before the file's first change is renamed to it (no room needed),
// and its folder synced when `sync`. A later start then puts the old bytes back whatever form of
// old and new parts the file is left in, the new content whole included, and keeps the folder
// over a file it finds changed otherwise (what a failing disk may leave), since the folder holds
// the only copy of the old bytes. `marked` tells whether the mark is there and, when `sync`, on
// disk, so that a start after a power cut finds it too. Without it, a file that the put-back must
// lengthen is left as the failed step left it unless the mark that a put-back began can be
// written. Where the put-back fails too, the file's change time after it is noted in the folder,
// so that a start knows a later change for someone else's, whatever its bytes. True when the old
// bytes are back, synced when `sync`; false with errno set.
bool putBackAfterFailure(const std::string& folder, int fd, int old, std::uint64_t oldSize, bool sync, bool& marked);

// What a start made of a work folder's unfinished overwrite.
enum class Finish {
  done,        // the file is judged and on disk as it stays (or no file was overwritten): the folder may go
  kept,        // the folder stays: the file could not be judged or synced now (a save of it runs,
               // it cannot be read), or an earlier build's note was met whose grain cannot tell
               // the file
  outOfReach,  // the folder stays: the file cannot be reached to be judged, or the old bytes
               // cannot be written back into it now (see Finished::why)
  changed      // the folder stays: a failed save's old bytes, which its message said were kept
               // there, over a file changed since by someone (another file under its name, its
               // bytes written), which no start writes over; the user may remove them. Once
               // judged, so for good: the folder is marked, and the file is not judged again
};
struct Finished {
  Finish state;
  std::string file = {};  // outOfReach, changed: the file's name from the root
  std::string why = {};   // outOfReach: what keeps the start from it ("nothing is under its name")
  std::string copy = {};  // outOfReach, changed: the name in the folder of the copy of the old bytes
  bool failed = false;    // outOfReach: the folder of a failed save (see putBackAfterFailure)
};

// A save killed while it overwrote a file in place left its work folder (open as `folder`) with
// the note and the copy of the old bytes. The file is known by its name and its bytes, not by its
// device number, which a restart may change: the old bytes are put back when a regular file under
// the name is of a form that the overwrite or a put-back leaves (see above); a file that is the
// new content whole (unless the save failed), the old one whole, or any other file under its name
// (someone's change) stays as it is. Whatever the same file is left as is on disk (synced)
// before the result says done, so that the folder, with the only copy of the old bytes, may go.
// A failed save's folder (its mark there: its message may have told the user where the old bytes
// are kept) never goes over someone's change: it stays, and the result says changed. A change is
// told by the file's bytes, and a file that is the failed save's new content whole by its change
// time, later than the failed save noted (the picture saved again). Once so judged, a mark on disk
// in the folder says it: from then on the result is changed at once, neither the file nor the copy
// read, and nothing in the folder is ever written into the file again.
// Where nothing is under the file's name (moved away, a disk not mounted yet), a link is, or the
// file cannot be opened for writing (read-only), the file is out of reach, and the folder stays;
// so too where putting the old bytes back fails.
Finished finishInterruptedOverwrite(int folder);

// The hash of a segment of bytes that this build's notes hold (8 bytes each, least significant
// first), to tell the new content's segments in a file (not against malice).
std::uint64_t partHash(const char* data, std::size_t n);

// This process's turn at writing the file in place, while it does the work of its turn: it holds
// the file's lock (flock), which every in-place save of this program takes, so that saves of one
// file at once take turns, in the order they asked (see WaitForFlockInTurn in filelock.h), and it
// ends whole as the last of them wrote it; a start's repair leaves a file so held alone. A file
// that cannot be opened for it, or a file system without locks, gives no turns.
class TurnAtFile {
 public:
  TurnAtFile() = default;
  // Waits for the turn at the file `path` while another save has it, and does `then` in it: on the
  // thread that took it, while the calling thread goes on with `pump`, and the turn ends with
  // `then` (see WaitForFlockInTurn for `waits`, `stop` and `pump`; each may be empty). Where the
  // file gives no turns, `then` runs at once on the calling thread. False, with errno ECANCELED,
  // when the wait was stopped (`then` did not run).
  bool take(const std::string& path, const std::function<void()>& waits, const std::function<bool()>& stop,
            const std::function<void()>& pump, const std::function<void()>& then);
  // Takes the turn at the open file `fd` when no save has it now, without waiting: false when one
  // has it.
  static bool tryTake(int fd);

 private:
  fileio::Descriptor fd_;
};

}  // namespace platform::journal
