#pragma once
// Handing a job to Viqworker: its program file, the start with the job's command line, the wait
// for its result, and the exchange files of the program folder.
//
// A job's input files are written into the program folder, Viqworker is started with the
// job's arguments (the mode first, worker/joblines.h) through the platform's launcher, and the
// command then waits as its job requires: it tries to take the result every 500 ms until the
// try succeeds or the user presses Ctrl+Break, or until the Viqworker it started (or the console
// window started for it) has ended and one last try finds no result; the user is then told so,
// and the command changes nothing and removes the job's exchange files. Viqworker writes every
// file that Viqworks waits for under a temporary name and renames it into place, so a try sees
// no file or a whole one.
// A job holds the program folder (app/programfolder.h) from before its input files are written
// until it has taken its result, and the Viqworker it starts holds it too until it ends (one whose
// job failed lets it go before its key wait where no one else's work needs it held:
// platform::EndInheritedLock): so jobs of programs that share the folder take turns, and a job
// whose wait was ended by Ctrl+Break keeps the next one waiting until its Viqworker is done.
// Outputs left by an abandoned job are deleted before a job starts, so that they are never taken
// for the new job's result.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/api/launcher.h"

class layer;

// Viqworker's program file in the program folder.
inline constexpr const char* kWorkerFile = "Viqworker";
// Where the output of a Viqworker started without a console window goes, in the program folder.
inline constexpr const char* kWorkerLogFile = "Viqworker.log";
inline constexpr const char* kProblemExecutingWorker = "Problem Executing Viqworker.exe\nError Code %d";
inline constexpr const char* kProblemWritingInputFdib = "Problem writing input.fdib!";
// A job whose Viqworker ended without its result: how it ended, and the log's path.
inline constexpr const char* kWorkerEndedWithoutResult =
    "Viqworker ended without its result (%s).\nIts output is in %s.";
// The same when it ran in a console window, which took its output: how the window's program ended.
inline constexpr const char* kWorkerWindowClosedWithoutResult =
    "Viqworker ended without its result (its console window closed: %s).";

// The Viqworkers that one wait is for: none when the start failed.
class WorkerJob {
 public:
  WorkerJob() = default;
  explicit WorkerJob(std::shared_ptr<const platform::ProgramEnd> end) { add(std::move(end)); }
  void add(std::shared_ptr<const platform::ProgramEnd> end) { ends_.push_back(std::move(end)); }
  void add(const WorkerJob& other) { ends_.insert(ends_.end(), other.ends_.begin(), other.ends_.end()); }
  // True when a Viqworker was started.
  explicit operator bool() const { return !ends_.empty(); }
  // True when every Viqworker of the job has ended.
  bool ended() const;
  // The message for a job that ended without its result: the first Viqworker that failed (or
  // else the last one) tells how it ended.
  std::string endedText() const;

 private:
  std::vector<std::shared_ptr<const platform::ProgramEnd>> ends_;
};

// The path of Viqworker's program file.
std::string WorkerPath();

// Starts Viqworker with the job's arguments; started while this program holds the folder, it
// holds the folder too until it ends. When it cannot be started the message "Problem Executing
// Viqworker.exe\nError Code %d" shows the launcher's code; the job is then empty (false). Once
// the program is asked to end (platform::endRequested) nothing is started and nothing is said:
// the job is empty.
WorkerJob StartViqworker(const std::vector<std::string>& arguments,
                         platform::ShowWindow show = platform::ShowWindow::Normal);

enum class WorkerWait { Result, CtrlBreak, Ended, NotStarted };

// Calls attempt until it returns true, sleeping 500 ms after each failed try, and ends early
// when Ctrl+Break has been pressed (tested after each failed try) or when every Viqworker of the
// job has ended and one more try fails. With keepAwake the system is kept from idle sleep while
// it waits. Result when attempt succeeded; CtrlBreak; Ended, when the message of endedText goes
// to the user once this program no longer holds the program folder (at once where nobody
// answers it, which ends the run there); NotStarted, at once, for a job that was not started.
// The job's exchange files (program files that only this wait's job uses) are removed when the
// wait ends, however it ends (with Ended before the message), by RemoveProgramFiles.
WorkerWait WaitForWorker(const WorkerJob& job, const std::function<bool()>& attempt,
                         std::initializer_list<std::string> exchangeFiles, bool keepAwake = false);

// Writes the job's image as input.fdib; "Problem writing input.fdib!" when it cannot be written
// (the job is started all the same).
void WriteWorkerInput(const layer& image);

// Deletes these files of the program folder, unless the program is asked to end
// (platform::endRequested): at a signal a job still running keeps the files it reads and writes,
// and the clean-up at the program's end removes them once no Viqworker holds the folder.
void RemoveProgramFiles(std::initializer_list<std::string> names);
