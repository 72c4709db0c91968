#pragma once
// Starting Viqworker, the console program of the heavy jobs, from Viqworks.
//
// The default launcher opens a console window for the program when the desktop has a display
// and a terminal emulator (x-terminal-emulator, else xterm), so that its progress can be
// watched; otherwise, and always for a minimised start, it starts the program directly with its
// output appended to the log file the caller names (a log that cannot be opened costs only the
// output: it then goes to this program's standard error). Tests install their own launcher.

#include <memory>
#include <string>
#include <vector>

#include "platform/core/launch.h"

namespace platform {

enum class ShowWindow { Normal, Minimized };

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the program (a path) with these arguments and returns at once: above 32 when it
  // started, else the code of the failure (2: no such file; see platform/core/launch.h). `log`
  // collects the output of a start without a console window. `heldLock`, when >= 0, is the
  // descriptor of a lock the program is to hold until it ends (platform/core/filelock.h).
  // `end`, when given, records the end of what was started: the program, or the terminal
  // emulator of its console window, whose end counts as the program's.
  virtual int start(const std::string& program, const std::vector<std::string>& arguments, ShowWindow show,
                    const std::string& log, int heldLock, std::shared_ptr<ProgramEnd> end = nullptr) = 0;
};

// The installed launcher (never null: the default one above).
Launcher& launcher();
// Installs a launcher (null: the default). Returns the one installed before.
Launcher* setLauncher(Launcher* l);

// What the default launcher does once it has started a console window's terminal emulator
// (null: nothing): it is handed the terminal's process, whose pid is set and whose end is
// recorded when it ends. The user interface installs it, to keep the keyboard from the window.
using ConsoleWindowStarted = void (*)(std::shared_ptr<const ProgramEnd> terminal);
void setConsoleWindowStarted(ConsoleWindowStarted started);
// The one installed (null: none).
ConsoleWindowStarted consoleWindowStarted();

// How a start goes: the argument vector (a terminal emulator's in front of the program's when
// one shows it) and the file that collects the output (empty: discarded).
struct LaunchPlan {
  std::vector<std::string> argv;
  std::string outputPath;
};

// The plan for a start with this terminal emulator (empty: none usable) and this log.
LaunchPlan PlanLaunch(const std::string& program, const std::vector<std::string>& arguments, ShowWindow show,
                      const std::string& terminal, const std::string& log);

// The terminal emulator for a console window: empty when there is no display (neither DISPLAY
// nor WAYLAND_DISPLAY set, or Qt's offscreen or minimal platform) or no emulator on PATH.
std::string FindTerminal();

}  // namespace platform
