#pragma once
// The program folder that several programs share: removing its files by wildcard and the clean-up
// at shut-down; the folder's lock by which programs take turns with its files, and what a wait for
// it shows; and what a save shows while it waits for another save of its file (ShowSaveWaits).

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Deletes every file of the program folder whose name matches the wildcard pattern (* and ?;
// letter case is ignored, as the program's names are written in either case). Another running
// program's own files (OwnProgramFileName) stay. Failures are ignored.
void DeleteProgramFiles(const std::string& pattern);

// Deletes the temporary files that the program leaves in its folder: the numbered matrix files,
// the exchange and view files, the wavelet series and every file matching *.frgb, *.mat,
// TEMP*.FDIB, *.cont and backup*.fdib, and each of these in the per-program form of a program
// that ended without its clean-up (OwnProgramFileName: "cimage.<process>-<random>.temp"). The
// scratch slots, VIQ.mask, viq.ini and every other file stay. With keepJobFiles the files a
// running Viqworker job reads or writes stay too: input.fdib, output.fdib, input.bit,
// output.bit, standard.mat, finish.mat, the level files TEMP*.FDIB and a hysteresis level's
// dr0.mat to db3.mat.
void CleanProgramFolder(bool keepJobFiles = false);

// Programs that share a program folder take turns with the files it keeps under fixed names:
// Viqworker's exchange files and the working files of the long operations. An operation that
// uses them holds the folder for as long as it does; another program's operation waits meanwhile.
// A Viqworker started while the folder is held holds it too, until it ends (StartViqworker), so
// that a job whose wait was ended by Ctrl+Break keeps the next job waiting until its result is
// written, instead of leaving that result to be taken as the next job's. A job that fails writes
// nothing more: once the Viqworks that started it has ended and no other job it started still
// runs, its Viqworker lets the folder go before it waits for its user's key.
//
// Holds nest within this program: an operation inside another one's hold does not wait.
//
// No program holds the folder while it waits for its user: a message box with only an OK button
// raised on a thread that holds the folder is kept, and the kept boxes show in the order they
// came once the outermost hold has ended (a box that would not wait, in a run that nobody answers,
// shows at once). What needs an answer (a page, a question, a file dialog) is asked before the
// operation takes the folder.
class ProgramFolderHold {
 public:
  // Waits, trying every 500 ms, until no other program holds the folder, or until Ctrl+Break is
  // pressed; the FolderWaitDisplay shows the wait. A folder whose lock file cannot be made counts
  // as held: it cannot hold the files either, and their own writes report that.
  ProgramFolderHold();
  ~ProgramFolderHold();
  ProgramFolderHold(const ProgramFolderHold&) = delete;
  ProgramFolderHold& operator=(const ProgramFolderHold&) = delete;
  // False when Ctrl+Break ended the wait: the operation is then to change nothing.
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// What a wait for the folder says: in the window's status bar, and once on standard error in a
// run without a display. A Viqworker whose job failed may hold the folder until a key is pressed
// in its console window, which the text names as well.
inline constexpr const char* kWaitingForFolderText =
    "Waiting for another Viqworks or Viqworker using this folder (a Viqworker console window waiting for a key "
    "holds it too)";
// The start of what a save says while it waits for another save of the same file; the file's name
// follows, and in the window how to stop the wait.
inline constexpr const char* kWaitingForSaveText = "Waiting for another save of ";
inline constexpr const char* kSaveWaitStopText = " (Ctrl+Break stops the wait and leaves the file as it is)";

// Makes the saves that wait for another save of their file say so (in the window's status bar,
// or once on standard error in a run without a display), lets the user work on in the window
// meanwhile, and stops the wait at Ctrl+Break, at the close of the waiting window or of the
// program, and at the program's end at a signal (whose end, in a run without a display, waits
// for the save's message that it was stopped), wherever the keyboard is then (a dialog opened
// meanwhile). Once its turn comes, the save writes while any dialog stays open, and the status
// bar no longer says that it waits. Called once where the program starts.
void ShowSaveWaits();

// What the program shows while an operation waits for another program to let the folder go, or a
// save for another save of its file to end.
class FolderWaitDisplay {
 public:
  virtual ~FolderWaitDisplay() = default;
  // On the waiting thread, when the first try finds the folder (or the file) held, with what to
  // show. `inputOpen`: the user may work on in the window meanwhile (a save's wait).
  virtual void waitBegins(const std::string& text, bool inputOpen) = 0;
  // When the wait is over (the folder taken, or Ctrl+Break), with the time it took.
  virtual void waitEnds(std::int64_t waitedMs) = 0;
  // On any thread, when the save that the thread `waiter` waits with has taken its turn at the
  // file and writes it (waitEnds follows once it is done): what the wait shows goes. It must not
  // block: the waiting thread may be running a dialog meanwhile.
  virtual void turnCame(std::thread::id waiter) = 0;
  // On the same thread, once that save's work in its turn is over: waitEnds may come much later,
  // once a dialog opened meanwhile has closed. It must not block either.
  virtual void turnDone(std::thread::id waiter) = 0;
};
// Registers the display (null: none).
void SetFolderWaitDisplay(FolderWaitDisplay* display);

// The descriptor of the folder's lock while this program holds it (-1 otherwise), for a program
// started meanwhile to hold it too.
int ProgramFolderLock();

// Every running Viqworks of a folder is known to the others from its start to its end, so that
// the clean-up at shut-down is left to the last one: the working files of the others stay.
void JoinProgramFolder();
// Ends this program's membership and removes its own files (OwnProgramFileName), which no
// other program reads; when no other Viqworks of the folder runs, it cleans the folder
// (CleanProgramFolder) while holding its lock, so that a program starting meanwhile waits with
// its working files until the clean-up is over. This program's own hold ends first (a run
// may end in the middle of an operation); when a Viqworker job still holds the folder, only its
// files stay. Runs once: at the end of the program, or where a run ends at a message.
void LeaveProgramFolder();
// The same with another clean-up in the place of CleanProgramFolder (given keepJobFiles).
void LeaveProgramFolder(const std::function<void(bool)>& clean);
