#pragma once
// Shared by the tests under Xvfb: why they skip (empty when the server runs), xdotool with a
// bounded wait, the program's visible windows, and the real program started in a folder of its
// own that never outlives its test.

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/own_folders.h"
#include "tests/support/test_hooks.h"

struct settings;

namespace xtest {

extern std::string skipReason;

// The limit of a wait for a state that the program or the X server reaches by itself while it
// works: a window shown, taking the keyboard or gone, a file written, a picture drawn, the
// program ended. Each wait ends as soon as its state holds, so the limit only ends a wait on a
// program that hangs. It lies far beyond what any step here takes on a machine busy with other
// work, where a second's work of an idle machine takes a minute; under the sanitizers Qt's file
// dialog takes tens of seconds over a long typed list even on an idle one.
constexpr int kWaitMs = 300000;

// Runs xdotool and waits for it at most waitMs: its exit code, or -1 when it did not finish
// (it is killed then).
int xdotool(const QStringList& args, int waitMs = kWaitMs);

// Checks pred every 20 ms, handling this process's events in between, for at most ms
// milliseconds; true as soon as it holds.
bool waitUntil(const std::function<bool()>& pred, int ms = kWaitMs);

struct XWindow {
  QString id;
  QString name;
  QRect rect;
};

// The mapped windows of the given X class (the program's main window, its dialogs and its
// pop-up lists), in the X server's stacking order.
std::vector<XWindow> visibleWindows(const QString& windowClass);

// The window that has the keyboard as the window manager tells it (_NET_ACTIVE_WINDOW); empty
// when none does, or no window manager runs.
QString activeWindow();

// The window that has the X input focus, where the keys typed go, with or without a window
// manager; empty when xdotool cannot tell.
QString focusWindow();

// A window manager (openbox) on the test's display for the life of the object, with a
// configuration of its own: openbox's own, under which every new window gets the keyboard, or
// with `focusNew` false one under which new windows get none (a click gives it). problem() tells
// why there is none (not installed, no configuration of its own to change, or not started within
// its limit). It ends with the object, or with the test process; the windows it managed then stay
// on the screen without it.
class WindowManager {
 public:
  static bool installed();
  explicit WindowManager(bool focusNew = true);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  const std::string& problem() const { return problem_; }
  // Holds the window manager still (SIGSTOP), as a busy machine holds it, and lets it go on
  // (SIGCONT); true where the signal went. It is let go on before it ends with the object.
  bool holdStill(bool still);

 private:
  QTemporaryDir home_;
  QProcess process_;
  std::string problem_;
};

// The icon a window gives the window manager for its title bar (_NET_WM_ICON, as xprop reads
// it: the sizes and pixels as numbers); empty when the window has none or xprop is missing.
QString windowIcon(const QString& id);

// Runs setxkbmap with the arguments (the server's keyboard layout): its exit code, or -1 when
// it did not run; its standard output in `output` when given.
int setxkbmap(const QStringList& args, QString* output = nullptr);

// The settings record as the program's viq.ini in the folder.
void writeRecord(const std::string& folder, const settings& s);
// A PNG of coloured noise (a fixed sequence) in the folder; its path.
std::string writeNoise(const std::string& folder, int width, int height);
// True when the folder holds a picture the program parked (a "TEMP*.FDIB" file).
bool holdsParkedPicture(const std::string& folder);

// A part of the screen as RGB32 pixels.
QImage grab(const QRect& r);
// Keys typed one after another (xdotool key names), and a click of the left button.
bool keys(const QStringList& k);
bool click(const QPoint& p);

// The real Viqworks under the test's display, its program folder given by VIQ_HOME. The
// process is killed when this object goes, and by the kernel when the test process dies
// first, so a failing or crashing test leaves nothing running.
class Program {
 public:
  explicit Program(const std::string& folder);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The next start puts the program under this limit on the size of the files it writes
  // (RLIMIT_FSIZE, as `prlimit --fsize=` sets it), with SIGXFSZ at its default action.
  void limitFileSize(std::uint64_t bytes) { fileSizeLimit_ = bytes; }
  // Starts the program and waits until its main window shows; the pointer then rests over it.
  bool start(const QStringList& args = {});
  // The two steps of start: starting the process, and waiting for the main window.
  bool launch(const QStringList& args);
  bool waitForMainWindow();
  // Shift+Esc, then waits for the program to end; true when it ended by itself with that code.
  bool quitByKeys(int exitCode = 0, int waitMs = kWaitMs);
  // Sends the signal to the program; false when it is not running.
  bool signal(int number);
  // Waits for the program to end; true when it ended by itself with that code.
  bool waitForExit(int exitCode, int waitMs = kWaitMs);
  bool running() const { return process_.state() != QProcess::NotRunning; }
  // The program's process id while it runs.
  qint64 pid() const { return process_.processId(); }
  // The program's exit code once it has ended by itself; -1 while it runs or after a crash.
  int exitCode() const;
  // What the program wrote to its standard output and error so far.
  QString output();

  // The visible windows other than the main window.
  std::vector<XWindow> otherWindows() const;
  // Waits for a visible window other than the main window and the ones in `known`; false at
  // once when the program has ended.
  bool waitForNewWindow(const std::vector<QString>& known, XWindow& found, int ms = kWaitMs) const;
  bool waitUntilGone(const QString& id, int ms = kWaitMs) const;
  const XWindow& mainWindow() const { return main_; }
  // A variable of the program's environment, set before start.
  void setEnvironment(const QString& name, const QString& value) { extraEnvironment_.insert(name, value); }

 private:
  std::string folder_;
  std::uint64_t fileSizeLimit_ = 0;
  QProcess process_;
  XWindow main_;
  QProcessEnvironment extraEnvironment_;
};

// One program in a program folder of its own; what it wrote is shown when the test failed.
struct Session {
  viqtest::TempProgramFolder folder;
  Program viq{folder.path()};

  ~Session();
  // The square in the middle of the main window, where a small image is shown.
  QRect imageSample() const { return QRect(viq.mainWindow().rect.center() - QPoint(50, 50), QSize(100, 100)); }
};

// A stand-in Viqworker in the session's program folder that answers only when the test lets it
// (a file "release" appears), or after five minutes, with its input as the result; it ends
// without an answer once the folder is gone. The program starts it directly: no terminal is
// found on the program's path; or, with `console`, in a console window of xterm, the only
// terminal there. Before the program's start.
void installStandInWorker(Session& s, bool console = false);

// Settings whose F2 operation runs Pseudo LAD by Viqworker, on the worker thread or on the
// user-interface thread: with the stand-in, a command that lasts until the test lets it end.
settings pseudoLadByViqworker(bool workerThread);

// The ids of the windows the program shows besides its main window.
std::vector<QString> shownIds(const Session& s);

// Types Shift+5 (Store to VIQ5.FDIB, which the window's keys do only while no command runs)
// until the picture is stored, for at most ms milliseconds: true once the program has ended its
// command and runs none.
bool storesOnceIdle(const Session& s, int ms = kWaitMs);

}  // namespace xtest
