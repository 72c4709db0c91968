/*
 * Tests a real program on an X display from outside, by running xdotool, xprop, xwininfo and
 * setxkbmap as child processes and reading what they print. Program::launch starts the process,
 * and waitForMainWindow then keeps the main window in main_; otherWindows and the waits built on
 * it leave out that id, so they follow a successful start. The environment and the file size limit
 * are read at launch and have to be set before it. Waits on changing state go through waitUntil,
 * which polls a predicate; several predicates also end when the child process ends, so their
 * callers look at the process again afterwards.
 */
#include "tests/xvfb/xserver.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "app/settings/settings.h"
#include "tests/support/test_hooks.h"

#include "tests/support/full_disk.h"

namespace xtest {

namespace {

QString runXdotool(const QStringList& args, int waitMs, int* exitCode) {
  QProcess p;
  p.start("xdotool", args);
  // Also false when xdotool could not be started, so a missing tool gives -1 just as a timeout
  // does.
  if (!p.waitForFinished(waitMs)) {
    p.kill();
    p.waitForFinished();
    *exitCode = -1;
    return {};
  }
  *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  // The output is returned whatever the exit code, so callers that need a valid answer check
  // exitCode.
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The value after "KEY=" in xdotool's --shell output.
int shellValue(const QString& text, const QString& key) {
  for (const QString& line : text.split('\n')) {
    // The "=" belongs to the match, so that "X" finds only "X=". For "WIDTH=800" the value starts
    // at 5 + 1 = 6, giving 800. A missing key and a value that is no number both give 0.
    if (line.startsWith(key + "=")) return line.mid(key.size() + 1).toInt();
  }
  return 0;
}

}  // namespace

int xdotool(const QStringList& args, int waitMs) {
  int code = 0;
  runXdotool(args, waitMs, &code);
  return code;
}

bool waitUntil(const std::function<bool()>& pred, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (true) {
    // Checked before the clock, so pred runs at least once even with ms 0. The limit is looked at
    // only between calls: a pred that itself waits for a child process can overrun it.
    if (pred()) return true;
    if (timer.elapsed() > ms) return false;
    // Handling events is also how QProcess notices that a child has ended; without it a predicate
    // that asks for the process state would go on seeing Running.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(20);
  }
}

std::vector<XWindow> visibleWindows(const QString& windowClass) {
  int code = 0;
  QString ids = runXdotool({"search", "--onlyvisible", "--class", windowClass}, kWaitMs, &code);
  std::vector<XWindow> out;
  for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
    QString geometry = runXdotool({"getwindowgeometry", "--shell", id}, kWaitMs, &code);
    if (code != 0) continue;  // unmapped meanwhile
    // The exit code is not looked at here: a window that goes away between the two calls stays in
    // the list, with an empty name.
    QString name = runXdotool({"getwindowname", id}, kWaitMs, &code).trimmed();
    out.push_back({id,
                   name,
                   QRect(shellValue(geometry, "X"), shellValue(geometry, "Y"), shellValue(geometry, "WIDTH"),
                         shellValue(geometry, "HEIGHT"))});
  }
  return out;
}

QString activeWindow() {
  int code = 0;
  // Trimmed of its newline, so that the id can be compared as text with XWindow::id.
  const QString id = runXdotool({"getactivewindow"}, kWaitMs, &code).trimmed();
  return code == 0 ? id : QString();
}

QString focusWindow() {
  int code = 0;
  const QString id = runXdotool({"getwindowfocus"}, kWaitMs, &code).trimmed();
  return code == 0 ? id : QString();
}

bool WindowManager::installed() { return !QStandardPaths::findExecutable("openbox").isEmpty(); }

WindowManager::WindowManager(bool focusNew) {
  // Each early return leaves process_ unstarted and the reason in problem_; the destructor then
  // has nothing to end.
  if (!installed()) {
    problem_ = "openbox is not installed";
    return;
  }
  if (!focusNew) {
    // Openbox's configuration as installed (its mouse bindings give a clicked window the
    // keyboard), with new windows left without it.
    const std::string installedConfig = "/etc/xdg/openbox/rc.xml";
    const std::vector<unsigned char> bytes = viqtest::readBytes(installedConfig);
    std::string config(bytes.begin(), bytes.end());
    const std::string on = "<focusNew>yes</focusNew>";
    // The exact text has to be there: without a replacement new windows would still take the
    // keyboard, so its absence is reported instead of starting openbox.
    const std::size_t at = config.find(on);
    if (at == std::string::npos) {
      problem_ = "no focusNew setting in " + installedConfig;
      return;
    }
    config.replace(at, on.size(), "<focusNew>no</focusNew>");
    // Openbox looks for openbox/rc.xml under XDG_CONFIG_HOME, which is set to home_ below. With
    // focusNew true nothing is written there, and it falls back to the system-wide configuration.
    const std::filesystem::path folder = std::filesystem::path(home_.path().toStdString()) / "openbox";
    std::filesystem::create_directories(folder);
    viqtest::writeBytes((folder / "rc.xml").string(), std::vector<unsigned char>(config.begin(), config.end()));
  }
  // Its configuration, cache and data in a folder of its own, so that the user's settings play no part.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) env.insert(name, home_.path());
  env.remove("SESSION_MANAGER");
  process_.setProcessEnvironment(env);
  process_.setProcessChannelMode(QProcess::MergedChannels);
  // Runs in the child between fork and exec, and the setting survives the exec. The kernel ties it
  // to the thread that forked, so the object should be made on a thread that outlives it.
  process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
  process_.start("openbox", {"--sm-disable"});
  // Running once the root window names its check window, and that window names it (one left
  // named by a window manager that has ended no longer exists).
  auto xprop = [](const QStringList& args) {
    QProcess p;
    p.start("xprop", args);
    return p.waitForFinished(kWaitMs) && p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
  };
  auto running = [&] {
    // xprop prints a line such as "_NET_SUPPORTING_WM_CHECK(WINDOW): window id # 0x20000a", of
    // which "0x20000a" is kept. Without the property there is no '#', so check is empty and the
    // window manager counts as not running.
    const QString check = xprop({"-root", "_NET_SUPPORTING_WM_CHECK"}).section('#', 1).trimmed();
    return !check.isEmpty() && xprop({"-id", check, "_NET_WM_NAME"}).contains("Openbox");
  };
  // The wait also ends when openbox exits, so that a failed start does not use up the whole limit.
  // Its state is therefore tested again below.
  const bool started = process_.waitForStarted(kWaitMs) &&
                       waitUntil([&] { return process_.state() != QProcess::Running || running(); });
  if (!started || process_.state() != QProcess::Running) {
    problem_ = "openbox did not start: " + QString::fromLocal8Bit(process_.readAll()).toStdString();
  }
}

WindowManager::~WindowManager() {
  if (process_.state() == QProcess::NotRunning) return;
  // A stopped process does not act on SIGTERM until it is continued, so without this a window
  // manager held still would sit out the 10 seconds and be killed.
  holdStill(false);
  process_.terminate();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

bool WindowManager::holdStill(bool still) {
  // The state comes first because processId() is 0 without a process, and kill with pid 0 would
  // signal the test's own process group.
  return process_.state() == QProcess::Running &&
         ::kill(static_cast<pid_t>(process_.processId()), still ? SIGSTOP : SIGCONT) == 0;
}

QString windowIcon(const QString& id) {
  QProcess p;
  // The explicit format makes xprop print every value as a plain number after " = ". A window
  // without the property gives a line that lacks this prefix, and so an empty result.
  p.start("xprop", {"-id", id, "-notype", "-f", "_NET_WM_ICON", "32c", " = $0+\n", "_NET_WM_ICON"});
  if (!p.waitForFinished(kWaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    p.kill();
    return {};
  }
  const QString text = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  const QString prefix = "_NET_WM_ICON = ";
  return text.startsWith(prefix) ? text.mid(prefix.size()) : QString();
}

int setxkbmap(const QStringList& args, QString* output) {
  QProcess p;
  p.start("setxkbmap", args);
  // On -1 the caller's output is left as it was. A setxkbmap still running at the limit is ended
  // by the destructor of p.
  if (!p.waitForFinished(kWaitMs) || p.exitStatus() != QProcess::NormalExit) return -1;
  if (output) *output = QString::fromUtf8(p.readAllStandardOutput());
  return p.exitCode();
}

void writeRecord(const std::string& folder, const settings& s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&s);
  // The file is the record's memory image, sizeof(settings) bytes long, so it fits only a reader
  // with the same struct layout. The folder has to end with a separator, as the name is simply
  // appended.
  viqtest::writeBytes(folder + "viq.ini", std::vector<unsigned char>(bytes, bytes + sizeof(settings)));
}

std::string writeNoise(const std::string& folder, int width, int height) {
  QImage img(width, height, QImage::Format_RGB888);
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    // Rows are fetched one by one because QImage pads them to 4 bytes: at width 5 a row has 15
    // bytes of pixels in 16.
    uchar* line = img.scanLine(y);
    for (int x = 0; x < 3 * width; ++x) {
      // A linear congruential generator that relies on unsigned wrap-around at 32 bits. The top
      // byte is used because the low bits repeat after short periods. The first step gives
      // 87628868, whose top byte is 5.
      state = state * 1664525u + 1013904223u;
      line[x] = static_cast<uchar>(state >> 24);
    }
  }
  std::string path = folder + "noise.png";
  img.save(QString::fromStdString(path), "PNG");
  return path;
}

bool holdsParkedPicture(const std::string& folder) {
  // Looks at this folder only, not below it, and throws when the folder cannot be opened.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("TEMP") && name.ends_with(".FDIB")) return true;
  }
  return false;
}

QImage grab(const QRect& r) {
  // Window 0 is the whole screen, so r is in screen coordinates and whatever covers the program
  // there is in the picture too.
  return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage().convertToFormat(
      QImage::Format_RGB32);
}

// True means that xdotool sent the keys, not that the program has acted on them; wait for the
// effect before checking it.
bool keys(const QStringList& k) { return xdotool(QStringList{"key", "--delay", "60"} + k) == 0; }

bool click(const QPoint& p) {
  return xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"}) == 0;
}

Program::Program(const std::string& folder) : folder_(folder) {
  process_.setProcessChannelMode(QProcess::MergedChannels);
  // Runs in the child at each launch, so it reads fileSizeLimit_ as it is then; 0 sets no limit.
  // The signals need the reset because an ignored signal stays ignored across exec.
  process_.setChildProcessModifier([this] {
    // Ends with the test process, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The signals that ask a program to end at their default action, as a terminal starts
    // programs, whatever this test inherited (a shell ignores SIGINT in its background jobs).
    for (int number : {SIGTERM, SIGHUP, SIGINT}) ::signal(number, SIG_DFL);
    if (fileSizeLimit_) viqtest::limitFileSizeOfChild(fileSizeLimit_);
  });
}

Program::~Program() {
  if (running()) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

bool Program::start(const QStringList& args) { return launch(args) && waitForMainWindow(); }

bool Program::launch(const QStringList& args) {
  QString program = QCoreApplication::applicationDirPath() + "/Viqworks";
  if (!std::filesystem::exists(program.toStdString())) return false;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VIQ_HOME", QString::fromStdString(folder_));
  env.insert("QT_QPA_PLATFORM", "xcb");
  // Inserted last, so a variable given by the test wins over the inherited one and over the two
  // set above. The program itself is started by its full path, which a changed PATH does not
  // affect.
  for (const QString& name : extraEnvironment_.keys()) env.insert(name, extraEnvironment_.value(name));
  process_.setProcessEnvironment(env);
  process_.setWorkingDirectory(QString::fromStdString(folder_));
  process_.start(program, args);
  return process_.waitForStarted(kWaitMs);
}

namespace {

// The first line of a file of /proc, empty where it cannot be read.
std::string procLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Where a running program is (its state, and each thread's wait in the kernel), whether the X
// server answers a client that connects now, and the program's windows there with their map
// states: what a start whose main window never shows tells.
std::string describeProgram(qint64 pid) {
  const std::string id = std::to_string(pid);
  const std::string proc = "/proc/" + id;
  std::string text = "the program (process " + id + ")";
  const std::string stat = procLine(proc + "/stat");
  // The name in parentheses may itself hold spaces or parentheses, so the last ')' counts. In "42
  // (a b) S 1" it is at 7, and the state letter S at 7 + 2 = 9.
  const std::size_t close = stat.rfind(')');
  const bool listed = close != std::string::npos && close + 2 < stat.size();
  text += listed ? " is in state " + stat.substr(close + 2, 1) : " is gone";
  // Each thread: its name, and where the kernel holds it (poll_schedule_timeout: in poll).
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code forms keep a thread or process that ends during the walk from throwing; the
  // loop just stops there.
  for (fs::directory_iterator it(proc + "/task", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string task = it->path().string();
    text += "; thread " + it->path().filename().string() + " " + procLine(task + "/comm") + ": " +
            procLine(task + "/wchan");
  }
  QElapsedTimer answer;
  answer.start();
  QProcess root;
  root.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
  const bool answered = root.waitForFinished(20000) && root.exitCode() == 0;
  if (!answered) root.kill();
  text += answered ? "; the X server answered a new client in " + std::to_string(answer.elapsed()) + " ms"
                   : "; the X server did not answer a new client within 20 s";
  // With a server that does not answer, each further tool would only wait out its own 20 seconds.
  if (!answered) return text;
  int code = 0;
  // Searched without --onlyvisible, so windows that exist but were never mapped are listed as
  // well.
  const QStringList windows = runXdotool({"search", "--pid", QString::fromStdString(id)}, 20000, &code)
                                  .split('\n', Qt::SkipEmptyParts);
  if (windows.isEmpty()) text += "; it has no window";
  for (const QString& window : windows) {
    QProcess info;
    info.start("xwininfo", {"-id", window});
    info.waitForFinished(20000);
    QString state;
    for (const QString& line : QString::fromUtf8(info.readAllStandardOutput()).split('\n')) {
      if (line.contains("Map State:")) state = line.section(':', 1).trimmed();
    }
    const QString name = runXdotool({"getwindowname", window}, 20000, &code).trimmed();
    text += "; window " + window.toStdString() + " \"" + name.toStdString() + "\" " +
            (state.isEmpty() ? std::string("gone") : state.toStdString());
  }
  return text;
}

}  // namespace

bool Program::waitForMainWindow() {
  bool shown = waitUntil(
      [this] {
        // A program that has ended also stops the wait, so shown can be true without a window;
        // hence the second running() test below.
        if (!running()) return true;
        for (const XWindow& w : visibleWindows("Viqworks")) {
          // Dialogs and pop-up lists share the class, so the title and a width of at least 601
          // pick out the main window. Its rectangle is kept as it is now and does not follow later
          // moves or resizes.
          if (w.name.startsWith("Viqworks") && w.rect.width() > 600) {
            main_ = w;
            return true;
          }
        }
        return false;
      });
  // A start whose window never showed says where the program and the X server were.
  if (!shown && running()) std::cerr << "The main window did not show: " << describeProgram(pid()) << "\n";
  if (!shown || !running()) return false;
  // Without a window manager the keyboard goes where the program puts its focus, or else to
  // the window under the pointer.
  return xdotool({"mousemove", QString::number(main_.rect.center().x()), QString::number(main_.rect.center().y())}) == 0;
}

bool Program::quitByKeys(int exitCode, int waitMs) {
  if (!running()) return false;
  // The result is not used: if the keys do not arrive, the wait below fails.
  xdotool({"key", "shift+Escape"});
  return waitForExit(exitCode, waitMs);
}

bool Program::signal(int number) {
  return running() && ::kill(static_cast<pid_t>(process_.processId()), number) == 0;
}

bool Program::waitForExit(int exitCode, int waitMs) {
  if (!process_.waitForFinished(waitMs)) return false;
  return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == exitCode;
}

int Program::exitCode() const {
  return !running() && process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

// readAll empties the buffer, so a second call returns only what has arrived since the first.
QString Program::output() { return QString::fromLocal8Bit(process_.readAll()); }

std::vector<XWindow> Program::otherWindows() const {
  std::vector<XWindow> all = visibleWindows("Viqworks");
  // Before the main window has been found main_.id is empty, and nothing is left out.
  all.erase(std::remove_if(all.begin(), all.end(), [this](const XWindow& w) { return w.id == main_.id; }), all.end());
  return all;
}

bool Program::waitForNewWindow(const std::vector<QString>& known, XWindow& found, int ms) const {
  bool shown = false;
  waitUntil(
      [&] {
        if (!running()) return true;
        for (const XWindow& w : otherWindows()) {
          if (std::find(known.begin(), known.end(), w.id) == known.end()) {
            found = w;
            // Kept apart from the result of waitUntil, which is also true when the program has
            // ended. In that case found stays untouched.
            return shown = true;
          }
        }
        return false;
      },
      ms);
  return shown;
}

bool Program::waitUntilGone(const QString& id, int ms) const {
  return waitUntil(
      [&] {
        std::vector<XWindow> all = otherWindows();
        // Hidden windows count as gone, and so do those of a program that has ended. The main
        // window's id would be gone at once, since otherWindows never lists it.
        return std::none_of(all.begin(), all.end(), [&](const XWindow& w) { return w.id == id; });
      },
      ms);
}

Session::~Session() {
  // Runs before the members are destroyed, while the program can still be read. After it viq goes
  // before folder, so the process is killed before its folder is removed.
  if (::testing::Test::HasFailure() && viq.running()) {
    std::cerr << "program output:\n" << viq.output().toStdString() << "\n";
  }
}

void installStandInWorker(Session& s, bool console) {
  const std::string worker = s.folder.file("Viqworker");
  QFile script(QString::fromStdString(worker));
  // A failed ASSERT returns from this function only; the calling test goes on unless it checks for
  // the failure.
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The script sets its own PATH because the one set below holds no sleep or cp. 3000 rounds of
  // 0.1 s make the five minutes. The result is copied under another name and then renamed, so that
  // output.fdib never appears half written.
  script.write(
      "#!/bin/sh\n"
      "PATH=/usr/bin:/bin\n"
      "cd \"$(dirname \"$0\")\"\n"
      "i=0\n"
      "while [ ! -e release ] && [ -e Viqworker ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done\n"
      "cp input.fdib output.tmp && mv output.tmp output.fdib\n");
  script.close();
  // The script needs the execute permission to be started as a program.
  std::filesystem::permissions(worker, std::filesystem::perms::owner_all);
  if (console) {
    std::filesystem::create_symlink(QStandardPaths::findExecutable("xterm").toStdString(), s.folder.file("xterm"));
  }
  s.viq.setEnvironment("PATH", QString::fromStdString(s.folder.path()));
}

settings pseudoLadByViqworker(bool workerThread) {
  settings record;
  record.useMultithreadingSetting = workerThread ? 1 : 0;
  // Written at the index the record starts with, not at a fixed slot, so the two stay in step.
  record.recentOperations[record.recentIndex] = 4212;
  record.resizeParams.pseudoLadUseViqworker = 1;
  record.resizeParams.pseudoLadScale = 4;
  return record;
}

// Taken before the action that opens a window, this list serves as `known` for waitForNewWindow.
std::vector<QString> shownIds(const Session& s) {
  std::vector<QString> ids;
  for (const XWindow& o : s.viq.otherWindows()) ids.push_back(o.id);
  return ids;
}

bool storesOnceIdle(const Session& s, int ms) {
  const std::string stored = s.folder.file("VIQ5.FDIB");
  // Each round types the keys and gives the file a second to appear, then types again, as keys
  // pressed during a command are lost. VIQ5.FDIB must not exist beforehand, or the first round
  // succeeds at once.
  return waitUntil([&] { return keys({"shift+5"}) && waitUntil([&] { return std::filesystem::exists(stored); }, 1000); },
                   ms);
}

}  // namespace xtest
