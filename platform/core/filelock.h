#pragma once
// Advisory locks on a file (flock): one try at a lock (TryFlock); the wait for the lock of a
// file in the order asked, in a line that every waiter on that file shares (WaitForFlockInTurn,
// by which saves of one file take turns); and the locks by which separate programs that share a
// folder take turns with the files they keep there under fixed names (FileLock, EndInheritedLock).
//
// A lock belongs to the open file behind the descriptor, not to the process: a program started
// with the descriptor (see StartDetached) holds the lock together with this one, and it ends
// only when every holder has closed it. So a lock is released by closing, never by unlocking,
// which would end it for every holder (EndInheritedLock does that only where no program started
// beside this one holds it).

#include <functional>
#include <string>

namespace platform {

// One try at the flock `operation` (LOCK_EX or LOCK_SH) on the open file fd, without waiting,
// tried again when a signal interrupts it. False when another holder keeps it (errno EWOULDBLOCK)
// or with the system's error (a file system without locks).
bool TryFlock(int fd, int operation);

// Waits until the open file fd holds the exclusive lock (flock) of its file, taking turns with
// the others that wait through this call in the order they asked: fd, open for reading and
// writing, takes a place in a line of waiters (see filelock.cpp) and keeps it, for later callers
// to line up behind, until it is closed (or, with `then`, until `then` has ended).
// - The tries go on on a thread of their own. `stop` is asked there between two tries, so it may
//   be called on any thread, and must pump nothing: the wait ends when it says so, and the place
//   is let go at once. Once the lock is taken no stop applies.
// - `waits` is called once when the wait begins, its place taken, and `pump` every few
//   milliseconds until the wait is over, both on the calling thread. A `pump` that takes long (one
//   that pumps a window's events, and so runs any dialog, menu or box opened meanwhile) holds up
//   no try, nor the work done with the lock: the waiter keeps its turn, and takes it when it comes.
// - `then`, when given, is the work done with the lock: it runs on the thread that took it, as soon
//   as it is taken, while the calling thread goes on pumping, and the lock and the place are let go
//   as soon as it ends; the call returns once it has ended, and an exception it throws passes on
//   to the caller. Without it, fd keeps the lock when the call returns.
// - Where no thread can be had, the tries, `stop`, `pump` and `then` all run on the calling thread.
// - The wait ends too when the holder or a waiter ahead ends, however it ends: the system drops
//   the locks of a process that ends. A waiter ahead that does not take its turn (a process
//   stopped, as by Ctrl+Z) is passed over once the lock has stayed free a while; resumed, it
//   waits for the lock again.
// - Where no line can be kept (a file open for reading only, a file system without byte-range
//   locks, or one that makes flock a lock over the whole file, as NFS and SMB do), the caller
//   tries the lock every few milliseconds, as the waiters of earlier builds do, with no order.
// Each of the functions may be empty. True when fd held the lock, or where the file system has no
// locks (nothing to wait for); false, with errno ECANCELED, when `stop` ended the wait (`then` did
// not run).
bool WaitForFlockInTurn(int fd, const std::function<void()>& waits, const std::function<bool()>& stop,
                        const std::function<void()>& pump = {}, const std::function<void()>& then = {});

// Adds these permission bits (0444: readable, 0666: readable and writable by every user) to the
// open file, where this user owns it and they are missing: for the files that every user's
// programs of a shared folder use.
void ShareWithEveryUser(int fd, unsigned bits);

// Lets go of the lock on the file at path that this program holds through a descriptor it was
// started with (StartDetached's heldFd): for a started program that will write nothing more to
// the files the lock guards, before it waits for its user.
// - While the program that started this one (its process id in kStarterVariable) runs, nothing
//   happens: it holds the lock through the same open file for its own work.
// - Otherwise each such descriptor is closed, which gives up this program's share alone: the
//   other programs that its starter started with the lock (and their console windows) may still
//   write, and the lock stays until the last of them ends.
// - Only where no other process holds that open file but this program's own ancestors (the
//   terminal emulator of its console window, which hands its open files on and stays until the
//   user answers) is the descriptor unlocked first, which ends the lock for them too: a lone
//   program lets the files go at once instead of when its user answers.
// The holders of the open file are told by comparing it (kcmp) with the descriptors of every
// process; where the system does not permit the comparison, any descriptor of the same file
// counts, however it was opened, and where the processes cannot be listed at all, the lock is not
// ended. A process whose descriptors this one may not list (another user's) is passed over: the
// programs started with the lock run as this user.
void EndInheritedLock(const std::string& path);

// The environment variable in which StartDetached gives a program started with a lock the
// process id of the program that handed it over (see EndInheritedLock).
inline constexpr const char* kStarterVariable = "VIQ_STARTER_PID";

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  enum class Kind { Shared, Exclusive };
  // One try at the lock on the file at path (created when missing), without waiting. True when
  // this object holds it now. False when another holder keeps it, or when the file cannot be
  // opened (errno tells which: EWOULDBLOCK for a holder).
  bool tryLock(const std::string& path, Kind kind);
  // Turns a shared lock held here into an exclusive one when no one else holds it; false (the
  // lock may then be lost) when someone does.
  bool tryUpgrade();
  // Closes this object's descriptor; the lock ends when no started program holds it either.
  void release();
  bool held() const { return fd_ >= 0; }
  // The descriptor, to be handed to a program started while the lock is held; -1 when none.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace platform
