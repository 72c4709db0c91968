#pragma once
// Advisory locks on a file (flock): the way separate programs that share a folder take turns
// with the files they keep there under fixed names.
//
// A lock belongs to the open file behind the descriptor, not to the process: a program started
// with the descriptor (see StartDetached) holds the lock together with this one, and it ends
// only when every holder has closed it. So a lock is released by closing, never by unlocking,
// which would end it for the started programs too (EndInheritedLock does that on purpose).

#include <string>

namespace platform {

// Adds these permission bits (0444: readable, 0666: readable and writable by every user) to the
// open file, where this user owns it and they are missing: for the files that every user's
// programs of a shared folder use.
void ShareWithEveryUser(int fd, unsigned bits);

// Ends every lock on the file at path that this program holds through a descriptor it was
// started with (StartDetached's heldFd): each such descriptor is unlocked, which ends the lock
// for every holder of its open file (the program that started this one, a terminal emulator in
// between), then closed. For a started program that will write nothing more to the files the
// lock guards, before it waits for its user: the files are then let go at once instead of when
// the user answers. Nothing happens when no descriptor of this program is open on that file, nor
// while the program that started this one (its process id in the environment variable
// kStarterVariable) still runs: it holds the lock for its own work, which it would lose too.
void EndInheritedLock(const std::string& path);

// The environment variable in which a program that hands its lock to the programs it starts
// gives its process id (see EndInheritedLock).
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
