/*
 * Defines the shell's shared globals with their start values, and keeps a copy of the command line
 * with its names made absolute.
 */
#include "app/shellstate.h"

#include <string>
#include <vector>

#include "platform/core/folder.h"

std::atomic<bool> workerBusy{false};
std::atomic<bool> displayBusy{false};
std::atomic<bool> runInWorker{true};
std::atomic<bool> batchMode{false};
std::atomic<bool> ifsModelWritten{false};
std::atomic<bool> ctrlAssign{false};
std::atomic<bool> shiftHeld{false};
std::atomic<bool> f2Running{false};
std::atomic<bool> f3Running{false};

bool processorHasSse = false;
bool processorHasSse2 = false;

CImageWnd* windowTable[kMaxWindows] = {};
CChildFrame* frameTable[kMaxWindows] = {};
int frameCount = 0;

int commandLineCount = 0;
const char* const* commandLineArgs = nullptr;

void TakeCommandLine(int argc, const char* const* argv) {
  static std::vector<std::string> names;
  static std::vector<const char*> args;
  platform::startFolder();
  names.assign(argv, argv + argc);
  // Starts at 1, so the program's own name stays as given.
  for (std::size_t i = 1; i < names.size(); ++i) names[i] = platform::absoluteName(names[i]);
  // The pointers are collected only after the last name is rewritten, since assigning to a string
  // can move its characters. A second call invalidates pointers handed out earlier.
  args.clear();
  for (const std::string& name : names) args.push_back(name.c_str());
  args.push_back(nullptr);
  commandLineCount = argc;
  commandLineArgs = args.data();
}

bitmask strokeMask;
