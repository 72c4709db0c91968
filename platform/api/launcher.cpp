/*
 * Splits a start into a plan and its execution: PlanLaunch only builds the argument vector and
 * output file, and the default launcher passes them to StartDetached. FindTerminal steers the
 * choice, since its empty result leads to a direct start. launcher() picks between an installed
 * replacement and the default on each call.
 */
#include "platform/api/launcher.h"

#include <cstdlib>
#include <cstring>


namespace platform {

namespace {

bool hasDisplay() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  // A variable that is set but empty counts as unset.
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return false;
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  return !(qpa && (std::strcmp(qpa, "offscreen") == 0 || std::strcmp(qpa, "minimal") == 0));
}

class PosixLauncher : public Launcher {
 public:
  int start(const std::string& program, const std::vector<std::string>& arguments, ShowWindow show,
            const std::string& log, int heldLock, std::shared_ptr<ProgramEnd> end) override {
    // A terminal emulator starts whether or not the program is there: the program is looked at
    // first, so that a missing one is reported.
    if (int code = CheckExecutable(program); code != 0) return code;
    std::string terminal = show == ShowWindow::Normal ? FindTerminal() : std::string();
    LaunchPlan plan = PlanLaunch(program, arguments, show, terminal, log);
    // A direct plan begins with the program itself, so any other first element is the terminal
    // emulator.
    const bool console = plan.argv.front() != program;
    // The callback needs a record to follow the terminal by, so one is made when the caller passed
    // none.
    if (console && !end && consoleWindowStarted) end = std::make_shared<ProgramEnd>();
    if (end) end->setConsoleWindow(console);
    const int code = StartDetached(plan.argv, plan.outputPath, heldLock, end);
    // Codes up to 32 are failures, with no window to report. Moving `end` is fine here because
    // nothing below uses it.
    if (console && code > 32 && consoleWindowStarted) consoleWindowStarted(std::move(end));
    return code;
  }

  ConsoleWindowStarted consoleWindowStarted = nullptr;
};

PosixLauncher posixLauncher;
Launcher* installed = nullptr;

}  // namespace

void setConsoleWindowStarted(ConsoleWindowStarted started) { posixLauncher.consoleWindowStarted = started; }

ConsoleWindowStarted consoleWindowStarted() { return posixLauncher.consoleWindowStarted; }

Launcher& launcher() { return installed ? *installed : posixLauncher; }

// A null result means the default was in use; passing it back restores that.
Launcher* setLauncher(Launcher* l) {
  Launcher* previous = installed;
  installed = l;
  return previous;
}

LaunchPlan PlanLaunch(const std::string& program, const std::vector<std::string>& arguments, ShowWindow show,
                      const std::string& terminal, const std::string& log) {
  LaunchPlan plan;
  if (show == ShowWindow::Normal && !terminal.empty()) {
    // The window is titled with the program's name.
    const std::string title = program.substr(program.rfind('/') + 1);
    // "-e" comes last of the terminal's options because what follows is the command to run:
    // /opt/run with argument x gives terminal, -T, run, -e, /opt/run, x.
    plan.argv = {terminal, "-T", title, "-e", program};
  } else {
    plan.argv = {program};
    plan.outputPath = log;
  }
  plan.argv.insert(plan.argv.end(), arguments.begin(), arguments.end());
  return plan;
}

std::string FindTerminal() {
  if (!hasDisplay()) return {};
  for (const char* name : {"x-terminal-emulator", "xterm"}) {
    std::string path = FindOnPath(name);
    if (!path.empty()) return path;
  }
  return {};
}

}  // namespace platform
