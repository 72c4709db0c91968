#include "tests/xvfb/xserver.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <filesystem>

#include "tests/support/full_disk.h"

namespace xtest {

namespace {

QString runXdotool(const QStringList& args, int waitMs, int* exitCode) {
  QProcess p;
  p.start("xdotool", args);
  if (!p.waitForFinished(waitMs)) {
    p.kill();
    p.waitForFinished();
    *exitCode = -1;
    return {};
  }
  *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The value after "KEY=" in xdotool's --shell output.
int shellValue(const QString& text, const QString& key) {
  for (const QString& line : text.split('\n')) {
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
    if (pred()) return true;
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(20);
  }
}

std::vector<XWindow> visibleWindows(const QString& windowClass) {
  int code = 0;
  QString ids = runXdotool({"search", "--onlyvisible", "--class", windowClass}, 5000, &code);
  std::vector<XWindow> out;
  for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
    QString geometry = runXdotool({"getwindowgeometry", "--shell", id}, 5000, &code);
    if (code != 0) continue;  // unmapped meanwhile
    QString name = runXdotool({"getwindowname", id}, 5000, &code).trimmed();
    out.push_back({id,
                   name,
                   QRect(shellValue(geometry, "X"), shellValue(geometry, "Y"), shellValue(geometry, "WIDTH"),
                         shellValue(geometry, "HEIGHT"))});
  }
  return out;
}

Program::Program(const std::string& folder) : folder_(folder) {
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.setChildProcessModifier([this] {
    // Ends with the test process, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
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
  process_.setProcessEnvironment(env);
  process_.setWorkingDirectory(QString::fromStdString(folder_));
  process_.start(program, args);
  return process_.waitForStarted(10000);
}

bool Program::waitForMainWindow() {
  bool shown = waitUntil(
      [this] {
        if (!running()) return true;
        for (const XWindow& w : visibleWindows("Viqworks")) {
          if (w.name.startsWith("Viqworks") && w.rect.width() > 600) {
            main_ = w;
            return true;
          }
        }
        return false;
      },
      15000);
  if (!shown || !running()) return false;
  // Without a window manager the keyboard goes where the program puts its focus, or else to
  // the window under the pointer.
  return xdotool({"mousemove", QString::number(main_.rect.center().x()), QString::number(main_.rect.center().y())}) == 0;
}

bool Program::quitByKeys(int exitCode, int waitMs) {
  if (!running()) return false;
  xdotool({"key", "shift+Escape"});
  if (!process_.waitForFinished(waitMs)) return false;
  return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == exitCode;
}

int Program::exitCode() const {
  return !running() && process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QString Program::output() { return QString::fromLocal8Bit(process_.readAll()); }

std::vector<XWindow> Program::otherWindows() const {
  std::vector<XWindow> all = visibleWindows("Viqworks");
  all.erase(std::remove_if(all.begin(), all.end(), [this](const XWindow& w) { return w.id == main_.id; }), all.end());
  return all;
}

bool Program::waitForNewWindow(const std::vector<QString>& known, XWindow& found, int ms) const {
  return waitUntil(
      [&] {
        for (const XWindow& w : otherWindows()) {
          if (std::find(known.begin(), known.end(), w.id) == known.end()) {
            found = w;
            return true;
          }
        }
        return false;
      },
      ms);
}

bool Program::waitUntilGone(const QString& id, int ms) const {
  return waitUntil(
      [&] {
        std::vector<XWindow> all = otherWindows();
        return std::none_of(all.begin(), all.end(), [&](const XWindow& w) { return w.id == id; });
      },
      ms);
}

}  // namespace xtest
