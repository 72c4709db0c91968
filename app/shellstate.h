#pragma once
// Process-wide state of the application shell: the flags that the user-interface thread and the
// worker thread share (atomic, no locks), the processor flags, and the tables of open windows.

#include <atomic>
#include <string>

#include "numeric/bitmask.h"

class CImageWnd;
class CChildFrame;

// The worker thread is running a command.
extern std::atomic<bool> workerBusy;
// A resizing command rebuilds the display bitmap; painting shows only the background meanwhile.
extern std::atomic<bool> displayBusy;
// The runtime copy of Use Multithreading: long commands restart themselves on the worker thread.
extern std::atomic<bool> runInWorker;
// A batch runs: no wait cursor, no start time, no elapsed time.
extern std::atomic<bool> batchMode;
// The IFS command has written its model to this program's TEMP.IFS (OwnProgramFileName) since
// the program started (never cleared): Reopen IFS decodes it again.
extern std::atomic<bool> ifsModelWritten;

// Key flags of the command road, cleared by CImageWnd::InvalidateAndClearKeys.
extern std::atomic<bool> ctrlAssign;
extern std::atomic<bool> shiftHeld;
extern std::atomic<bool> f2Running;
extern std::atomic<bool> f3Running;

// Processor flags read at start-up: SSE and SSE2 present.
extern bool processorHasSse;
extern bool processorHasSse2;

constexpr int kMaxWindows = 10;

// The open image windows: a new window takes the first empty slot, a destroyed one clears its own.
extern CImageWnd* windowTable[kMaxWindows];

// The open child frames; the newest is at index frameCount - 1.
extern CChildFrame* frameTable[kMaxWindows];
extern int frameCount;

// The command line of the process (arguments, the program's name first).
extern int commandLineCount;
extern const char* const* commandLineArgs;
// Takes the process's command line: the names on it are those of the folder the program was
// started in, and are kept made absolute against it (platform::absoluteName). A relative name
// stays as given when that folder cannot be told: it names no file, and the command line refuses it.
void TakeCommandLine(int argc, const char* const* argv);

// The region of the paint stroke under way: the F2/F3 operation of a stroke changes only these
// pixels. Empty (no words) outside a stroke.
extern bitmask strokeMask;
