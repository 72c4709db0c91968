// The real program under the test's X server, driven by xdotool as a person drives it: lists
// dropped from combo boxes and completers inside its dialogs, Ctrl+Pause during a long
// operation and Ctrl+Z after it, a message box answered by Enter. Each case ends the program by Shift+Esc and reads
// back the viq.ini it wrote.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QCoreApplication>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/settings/settings.h"
#include "image/colorspace.h"
#include "image/layer.h"
#include "numeric/programfiles.h"
#include "platform/core/filelock.h"
#include "tests/support/full_disk.h"
#include "tests/support/test_hooks.h"
#include "tests/xvfb/xserver.h"

namespace {

using xtest::click;
using xtest::grab;
using xtest::keys;
using xtest::Session;
using xtest::shownIds;
using xtest::writeNoise;
using xtest::writeRecord;
using xtest::xdotool;
using xtest::XWindow;

// The record the program left in viq.ini; false when the file is missing or of another size.
bool readRecord(const std::string& folder, settings& s) {
  std::vector<unsigned char> bytes = viqtest::readBytes(folder + "viq.ini");
  if (bytes.size() != sizeof(settings)) return false;
  std::memcpy(static_cast<void*>(&s), bytes.data(), sizeof(settings));
  return true;
}

int differingPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height();
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  }
  return n;
}

bool allBlack(const QImage& img) {
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      QRgb p = img.pixel(x, y);
      if (qRed(p) > 8 || qGreen(p) > 8 || qBlue(p) > 8) return false;
    }
  }
  return true;
}

// The arrow of row `row`'s combo box in the parameter dialog: its layout is in dialog units,
// 370 by 255 of them, so the window's size gives their scale.
QPoint comboArrow(const QRect& dialog, int row) {
  double x = dialog.width() / 370.0, y = dialog.height() / 255.0;
  return dialog.topLeft() + QPoint(qRound((276 + 93 - 5) * x), qRound((7 + 11 * (row - 1) + 5.5) * y));
}

// The keys open a window (a dialog, a pop-up list, a message box): it comes back in w.
bool openByKeys(Session& s, const QStringList& k, XWindow& w, int ms = xtest::kWaitMs) {
  std::vector<QString> known = shownIds(s);
  return keys(k) && s.viq.waitForNewWindow(known, w, ms);
}

bool clickOpens(Session& s, const QPoint& p, XWindow& w) {
  std::vector<QString> known = shownIds(s);
  return click(p) && s.viq.waitForNewWindow(known, w);
}

// A headless Viqworks on the session's program folder that opens `input`, runs the F2 operation
// and saves `output`, waited for until it ends (killed when it hangs).
struct HeadlessRun {
  bool ended = false;
  int exitCode = -1;
  std::string errors;
  HeadlessRun(const Session& s, const std::string& input, const std::string& output) {
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VIQ_HOME", QString::fromStdString(s.folder.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    run.setProcessEnvironment(env);
    run.start(QCoreApplication::applicationDirPath() + "/Viqworks",
              {QString::fromStdString(input), QString::fromStdString(output)});
    ended = run.waitForFinished(xtest::kWaitMs);
    if (!ended) {
      run.kill();
      run.waitForFinished();
      return;
    }
    exitCode = run.exitCode();
    errors = run.readAllStandardError().toStdString();
  }
};

// The names of the files opened in a folder from the moment this object is made, as the system
// tells of each opening (inotify): none opened and closed between two looks is missed.
class FolderOpens {
 public:
  explicit FolderOpens(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FolderOpens() {
    if (fd_ >= 0) close(fd_);
  }
  FolderOpens(const FolderOpens&) = delete;
  FolderOpens& operator=(const FolderOpens&) = delete;
  bool watching() const { return fd_ >= 0; }
  // The names opened since the last call, in their order.
  std::vector<std::string> take() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n = 0;
    while (fd_ >= 0 && (n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
        const inotify_event* e = reinterpret_cast<inotify_event*>(p);
        if (e->len > 0) names.emplace_back(e->name);
      }
    }
    return names;
  }

 private:
  int fd_;
};

// A file made by the test whose opening by anyone else waits while this object holds it, as
// reading /proc/kmsg waits for a kernel message: the test holds a write lease on it, and an open
// waits until the lease is let go (by this object's end, or by the system after its
// lease-break-time, 45 s by default). held() is false where the system grants no lease; an open
// then returns at once.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) {
    viqtest::writeBytes(path, {'h', 'e', 'l', 'd'});
    // The system tells the holder of each open by SIGIO, which would end the test.
    previousAction_ = std::signal(SIGIO, SIG_IGN);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    held_ = fd_ >= 0 && fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
  }
  ~HeldFile() {
    if (fd_ >= 0) {
      if (held_) fcntl(fd_, F_SETLEASE, F_UNLCK);
      close(fd_);
    }
    std::signal(SIGIO, previousAction_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return held_; }
  // True once another process has begun to open the file: the system then asks for the lease.
  bool opening() const { return held_ && fcntl(fd_, F_GETLEASE) != F_WRLCK; }

 private:
  int fd_ = -1;
  bool held_ = false;
  void (*previousAction_)(int) = SIG_DFL;
};

// The state of Qt's file dialogs, which the program keeps in its program folder.
constexpr const char* kQtState = "QtProject.conf";

class RealProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xtest::skipReason.empty()) GTEST_SKIP() << xtest::skipReason;
    VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  }
};

TEST_F(RealProgramTest, AComboListOnAPropertiesPageTakesMouseAndKeys) {
  for (bool byMouse : {true, false}) {
    SCOPED_TRACE(byMouse ? "by mouse" : "by keyboard");
    Session s;
    ASSERT_TRUE(s.viq.start());
    XWindow dialog, list;
    ASSERT_TRUE(openByKeys(s, {"q"}, dialog));
    // Image Saving > Formats > PNG; choosing a node moves the focus to its first row, Shift+Tab
    // takes it back to the tree.
    ASSERT_TRUE(keys({"shift+Tab", "Down", "shift+Tab", "Down", "shift+Tab", "Right", "Down", "shift+Tab", "Right",
                      "Down"}));
    ASSERT_TRUE(xtest::waitUntil(
        [&] {
          for (const XWindow& w : s.viq.otherWindows()) {
            if (w.id == dialog.id) return w.name == "PNG";
          }
          return false;
        }))
        << "the PNG page did not open";
    // Row 1, "Bit Depth per Channel", offers 8 and 16.
    if (byMouse) {
      ASSERT_TRUE(clickOpens(s, comboArrow(dialog.rect, 1), list));
      ASSERT_TRUE(click(QPoint(list.rect.center().x(), list.rect.top() + list.rect.height() * 3 / 4)));
    } else {
      ASSERT_TRUE(openByKeys(s, {"alt+Down"}, list));
      ASSERT_TRUE(keys({"End", "Return"}));
    }
    ASSERT_TRUE(s.viq.waitUntilGone(list.id)) << "the list took no input";
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(s.viq.waitUntilGone(dialog.id)) << "the dialog took no input after its list closed";
    ASSERT_TRUE(s.viq.quitByKeys());
    settings saved;
    ASSERT_TRUE(readRecord(s.folder.path(), saved));
    EXPECT_EQ(saved.fileParams.pngBitDepth, 16);
  }
}

TEST_F(RealProgramTest, TheFileNameCompleterClosesByEscapeAndThenTheDialog) {
  Session s;
  ASSERT_TRUE(s.viq.start());
  XWindow dialog, completer;
  ASSERT_TRUE(openByKeys(s, {"o"}, dialog));
  EXPECT_EQ(dialog.name, "Open");
  ASSERT_TRUE(openByKeys(s, {"slash"}, completer)) << "no completer list for the file name";
  ASSERT_TRUE(keys({"Escape"}));
  ASSERT_TRUE(s.viq.waitUntilGone(completer.id)) << "Escape did not close the completer's list";
  ASSERT_EQ(s.viq.otherWindows().size(), 1u) << "the dialog closed together with its list";
  ASSERT_TRUE(keys({"Escape"}));
  ASSERT_TRUE(s.viq.waitUntilGone(dialog.id)) << "the second Escape did not close the dialog";
  EXPECT_TRUE(s.viq.quitByKeys());
  settings saved;
  EXPECT_TRUE(readRecord(s.folder.path(), saved));
}

TEST_F(RealProgramTest, AnOperationPageTakesAChoiceFromItsListAndOkRunsTheOperation) {
  Session s;
  std::string image = writeNoise(s.folder.path(), 320, 240);
  ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
  QImage before;
  ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(before = grab(s.imageSample())); })) << "no image shown";
  XWindow dialog, list;
  ASSERT_TRUE(openByKeys(s, {"n"}, dialog));  // Noise > Median
  // Row 3, "Masked Input": True or False.
  ASSERT_TRUE(clickOpens(s, comboArrow(dialog.rect, 3), list));
  ASSERT_TRUE(keys({"t", "Return"}));
  ASSERT_TRUE(s.viq.waitUntilGone(list.id)) << "the list took no input";
  ASSERT_TRUE(keys({"Return"}));
  ASSERT_TRUE(s.viq.waitUntilGone(dialog.id));
  const int area = before.width() * before.height();
  EXPECT_TRUE(xtest::waitUntil([&] { return differingPixels(before, grab(s.imageSample())) > area / 2; }))
      << "the median filter did not run";
  ASSERT_TRUE(s.viq.quitByKeys());
  settings saved;
  ASSERT_TRUE(readRecord(s.folder.path(), saved));
  EXPECT_EQ(saved.filterParams.medianMaskedInput, 1);
}

TEST_F(RealProgramTest, CtrlPauseCancelsALongOperationOnEitherThread) {
  for (bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "worker thread" : "user-interface thread");
    Session s;
    // A median of this size would run for hours.
    settings record;
    record.filterParams.medianRadius = 30.0f;
    record.filterParams.medianIterations = 10000;
    record.useMultithreadingSetting = worker ? 1 : 0;
    writeRecord(s.folder.path(), record);
    std::string image = writeNoise(s.folder.path(), 320, 240);
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
    XWindow dialog;
    ASSERT_TRUE(openByKeys(s, {"n"}, dialog));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(s.viq.waitUntilGone(dialog.id));
    QThread::msleep(300);
    ASSERT_TRUE(keys({"ctrl+Pause"}));
    // A cancelled filter leaves a black image (its undo copy keeps the old one).
    EXPECT_TRUE(xtest::waitUntil([&] { return allBlack(grab(s.imageSample())); }))
        << "the operation was not cancelled";
    EXPECT_TRUE(s.viq.quitByKeys()) << "the program did not end after the cancel";
  }
}

// The processor time, in seconds, that each running thread of a process has had, by thread id.
std::map<int, double> threadSeconds(pid_t pid) {
  std::map<int, double> seconds;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
    // After the name: the state, then ten fields before the user and system times.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int i = 0; i < 11; ++i) fields >> field;
    double user = 0, system = 0;
    if (fields >> user >> system) seconds[std::stoi(e.path().filename().string())] = (user + system) / tick;
  }
  return seconds;
}

// The processor time of a process so far, in seconds, its ended threads' included.
double processSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line) || line.rfind(')') == std::string::npos) return 0;
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string field;
  for (int i = 0; i < 11; ++i) fields >> field;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The process of the Viqworks that this test started (0: none runs).
pid_t programProcess() {
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    if (line.find("(Viqworks)") != std::string::npos && fields >> state >> parent && parent == ::getpid())
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// Ctrl+Pause seconds into a bilateral filter with a window of 401 on 4000 x 500 ends it soon:
// every thread's share of rows at a time is small whatever the window, and the calling thread
// looks at the key as each share ends. A row here is about a second of one thread's work on an
// idle machine (3599 pixels of 160801 cells each), so a share of a fixed 32 rows would keep the
// key waiting for half a minute. The work after the key is counted in each thread's processor
// time, which other programs on a busy machine do not stretch as they stretch the clock's.
TEST_F(RealProgramTest, CtrlPauseEndsABilateralFilterWithAWideWindowSoon) {
  Session s;
  settings record;
  record.recentOperations[0] = 4060;  // Bilateral Filter as the F2 operation
  record.recentIndex = 0;
  record.filterParams.bilateralWindowSize = 401;
  record.filterParams.bilateralIterations = 50;  // many minutes on eight processors
  writeRecord(s.folder.path(), record);
  std::string image = writeNoise(s.folder.path(), 4000, 500);
  ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
  ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
  const pid_t program = programProcess();
  ASSERT_NE(program, 0) << "the program's process is not found";
  const double idle = processSeconds(program);
  ASSERT_TRUE(keys({"F2"}));
  // The user presses the chord some seconds into the run: once the filter has had three seconds
  // of the processors.
  ASSERT_TRUE(xtest::waitUntil([&] { return processSeconds(program) > idle + 3; }))
      << "the filter did not start";
  const std::map<int, double> atPress = threadSeconds(program);
  ASSERT_TRUE(keys({"ctrl+Pause"}));
  // A cancelled filter leaves a black image. Each thread finishes the row it is on, and the
  // calling thread at most one more before it sees the key: a few seconds of a thread's time, up
  // to about four a row where other programs share the processors' cores. A fixed 32 rows would
  // take tens of seconds more. The wait's own limit only catches a filter that never ends.
  constexpr double kLimit = 20;
  double most = 0;
  const bool black = xtest::waitUntil(
      [&] {
        for (const auto& [thread, seconds] : threadSeconds(program)) {
          const auto pressed = atPress.find(thread);
          most = std::max(most, seconds - (pressed == atPress.end() ? 0 : pressed->second));
        }
        return most > kLimit || allBlack(grab(s.imageSample()));
      });
  EXPECT_LE(most, kLimit) << "a thread of the filter worked " << most << " s after Ctrl+Pause";
  EXPECT_TRUE(black) << "the filter did not end after Ctrl+Pause";
  EXPECT_TRUE(s.viq.quitByKeys()) << "the program did not end after the cancel";
}

// A resize that Ctrl+Pause cancels empties the float layer; Ctrl+Z then brings the picture back
// from the undo copy taken before the resize.
TEST_F(RealProgramTest, CtrlZBringsBackThePictureOfACancelledResize) {
  for (bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "worker thread" : "user-interface thread");
    Session s;
    // Data-dependent Lanczos as the F2 operation, 2^6 times larger: it runs for minutes.
    settings record;
    record.recentOperations[0] = 4213;
    record.recentIndex = 0;
    record.resizeParams.ddlSizeIterations = 6;
    record.useMultithreadingSetting = worker ? 1 : 0;
    writeRecord(s.folder.path(), record);
    std::string image = writeNoise(s.folder.path(), 320, 240);
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    QImage before;
    ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(before = grab(s.imageSample())); }))
        << "no image shown";
    ASSERT_TRUE(keys({"F2"}));
    QThread::msleep(300);
    ASSERT_TRUE(keys({"ctrl+Pause"}));
    // The emptied layer shows black (on the worker thread from the resize's start on).
    ASSERT_TRUE(xtest::waitUntil([&] { return allBlack(grab(s.imageSample())); }))
        << "the resize was not cancelled";
    // Undo is disabled until the busy program is idle again, and a second Undo reads a copy
    // that does not exist and changes nothing: Ctrl+Z is pressed until the picture is back. The
    // uncancelled resize would work on for minutes of the processors' time, which the program's
    // time from here on tells apart from the idle program's (other programs on a busy machine do
    // not stretch it as they stretch the clock's).
    const pid_t program = static_cast<pid_t>(s.viq.pid());
    const double atCancel = processSeconds(program);
    constexpr double kLimit = 20;
    bool back = false;
    xtest::waitUntil([&] {
      back = keys({"ctrl+z"}) &&
             xtest::waitUntil([&] { return differingPixels(before, grab(s.imageSample())) == 0; }, 2000);
      return back || processSeconds(program) > atCancel + kLimit;
    });
    EXPECT_TRUE(back) << "Ctrl+Z did not bring the picture back";
    EXPECT_LE(processSeconds(program), atCancel + kLimit) << "the resize worked on after Ctrl+Pause";
    EXPECT_TRUE(s.viq.quitByKeys());
  }
}

// Viqworks in.png out.png under a limit on the size of files (a quota, `prlimit --fsize=`): the
// save fails with its message, titled with the file, instead of the program ending by the
// signal; the old file stays, no temporary file is left, and the run ends with status 1.
TEST_F(RealProgramTest, ASaveOverTheFileSizeLimitFailsWithItsMessage) {
  Session s;
  const std::string image = writeNoise(s.folder.path(), 512, 384), out = s.folder.file("out.png");
  const std::vector<unsigned char> old = {'o', 'l', 'd'};
  viqtest::writeBytes(out, old);
  // Above the settings record that the program writes when it ends, below the new file.
  s.viq.limitFileSize(200000);
  ASSERT_TRUE(s.viq.launch({QString::fromStdString(image), QString::fromStdString(out)}));
  // The main window stays hidden while the command line runs.
  XWindow box;
  const bool shown = xtest::waitUntil(
      [&] {
        for (const XWindow& w : xtest::visibleWindows("Viqworks")) {
          if (w.name.toStdString() == out) {
            box = w;
            return true;
          }
        }
        return !s.viq.running();
      });
  ASSERT_TRUE(shown && s.viq.running()) << "no message; the program ended: " << s.viq.output().toStdString();
  ASSERT_TRUE(keys({"Return"}));
  ASSERT_TRUE(s.viq.waitUntilGone(box.id));
  ASSERT_TRUE(s.viq.waitForMainWindow()) << "the main window did not show again";
  EXPECT_TRUE(s.viq.quitByKeys(1));
  EXPECT_EQ(viqtest::readBytes(out), old);
  EXPECT_EQ(viqtest::folderEntries(s.folder.path()), (std::vector<std::string>{"noise.png", "out.png", "viq.ini"}));
}

// Asked to end (kill, a closed terminal, Ctrl+C in the terminal that started it), the program
// closes as File/Exit does: it writes viq.ini, deletes its undo copies and ends with status 0.
// An operation on either thread is stopped as Ctrl+Pause stops it, and the close follows. F2 is
// a data-dependent Lanczos, 2^6 times larger for the long operations (it runs for minutes) and
// twice as large otherwise. (A dialog or box open at the signal:
// ASignalToEndCancelsWhatWaitsForTheUser.)
TEST_F(RealProgramTest, ASignalToEndClosesTheProgramAsFileExitDoes) {
  struct Row {
    const char* name;
    int signal;
    bool longOperation, workerThread;
  } rows[] = {
      {"SIGTERM", SIGTERM, false, false},
      {"SIGHUP", SIGHUP, false, false},
      {"SIGINT", SIGINT, false, false},
      {"SIGHUP during an operation on the worker thread", SIGHUP, true, true},
      {"SIGTERM during an operation on the user-interface thread", SIGTERM, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    settings record;
    record.recentOperations[0] = 4213;
    record.recentIndex = 0;
    record.resizeParams.ddlSizeIterations = row.longOperation ? 6 : 1;
    record.useMultithreadingSetting = row.workerThread ? 1 : 0;
    writeRecord(s.folder.path(), record);
    std::string image = writeNoise(s.folder.path(), 320, 240);
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
    ASSERT_TRUE(keys({"F2"}));
    ASSERT_TRUE(xtest::waitUntil([&] { return std::filesystem::exists(s.folder.file("backup1.fdib")); }))
        << "no undo copy";
    ASSERT_TRUE(s.viq.signal(row.signal));
    EXPECT_TRUE(s.viq.waitForExit(0)) << "the program did not close; exit code " << s.viq.exitCode();
    settings saved;
    EXPECT_TRUE(readRecord(s.folder.path(), saved));
    EXPECT_FALSE(std::filesystem::exists(s.folder.file("backup1.fdib")));
  }
}

// Asked to end while a box or dialog waits for its user (a logout, a service stop: nobody is
// there to answer it), the program cancels it and closes within seconds as File/Exit does, with
// status 0: standard error tells of the signal, viq.ini is written and the undo copy is gone.
// With its program folder moved away, viq.ini cannot be written at the end: "Problem writing
// file viq.ini" goes to standard error instead of a box that would wait.
TEST_F(RealProgramTest, ASignalToEndCancelsWhatWaitsForTheUser) {
  struct Row {
    const char* name;
    QStringList opening;  // the keys that open what waits; none: nothing waits
    bool folderMoved;
  } rows[] = {
      // The program starts with one image window; the eleventh is refused with a message.
      {"a message box", QStringList(10, "ctrl+n"), false},
      {"the Properties dialog", {"q"}, false},
      {"the Open file dialog", {"o"}, false},
      {"the program folder moved away", {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    settings record;
    record.recentOperations[0] = 4213;  // F2: a Lanczos enlargement, which takes an undo copy
    record.recentIndex = 0;
    record.resizeParams.ddlSizeIterations = 1;
    record.useMultithreadingSetting = 0;
    writeRecord(s.folder.path(), record);
    const std::string image = writeNoise(s.folder.path(), 320, 240);
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
    ASSERT_TRUE(keys({"F2"}));
    const std::string undo = s.folder.file("backup1.fdib");
    ASSERT_TRUE(xtest::waitUntil([&] { return std::filesystem::exists(undo); })) << "no undo copy";
    XWindow waiting;
    if (!row.opening.isEmpty()) ASSERT_TRUE(openByKeys(s, row.opening, waiting)) << "nothing opened";
    const std::string folder = s.folder.path().substr(0, s.folder.path().size() - 1), moved = folder + ".moved";
    if (row.folderMoved) std::filesystem::rename(folder, moved);
    ASSERT_TRUE(s.viq.signal(SIGTERM));
    const bool ended = s.viq.waitForExit(0);
    if (row.folderMoved) std::filesystem::rename(moved, folder);
    EXPECT_TRUE(ended) << "the program did not end; exit code " << s.viq.exitCode();
    const std::string said = s.viq.output().toStdString();
    EXPECT_NE(said.find("SIGTERM"), std::string::npos) << said;
    if (row.folderMoved) {
      EXPECT_NE(said.find("Problem writing file viq.ini"), std::string::npos) << said;
    } else {
      settings saved;
      EXPECT_TRUE(readRecord(s.folder.path(), saved));
      EXPECT_FALSE(std::filesystem::exists(undo));
    }
  }
}

// A signal that comes while a box of an open (File Doesn't Exist for the name the program was
// started with) or the page of a save (PNG, after Save As) waits: the program's notice is its
// own, on a line that names no file.
TEST_F(RealProgramTest, ASignalsNoticeDuringAnOpenOrASaveNamesNoFile) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "the PNG page of a save" : "File Doesn't Exist");
    Session s;
    writeRecord(s.folder.path(), settings());  // Auto Query: the page shows before a save
    const std::string image = save ? writeNoise(s.folder.path(), 320, 240) : s.folder.file("missing.png");
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    if (save) {
      ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
      XWindow dialog, page;
      ASSERT_TRUE(openByKeys(s, {"a"}, dialog));
      ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == dialog.id; }))
          << "the dialog did not take the keyboard";
      ASSERT_TRUE(keys({"ctrl+a"}) && xdotool({"type", "--delay", "60", "x.png"}) == 0);
      ASSERT_TRUE(openByKeys(s, {"Return"}, page)) << "no PNG page";
    } else {
      ASSERT_TRUE(xtest::waitUntil([&] { return !s.viq.otherWindows().empty(); })) << "no box";
    }
    ASSERT_TRUE(s.viq.signal(SIGTERM));
    EXPECT_TRUE(s.viq.waitForExit(0)) << "the program did not end; exit code " << s.viq.exitCode();
    const std::string said = s.viq.output().toStdString();
    EXPECT_NE(said.find("Viqworks\nClosing on SIGTERM: open dialogs and boxes are cancelled.\n"), std::string::npos)
        << said;
  }
}

// Asked to end while it works through a list of files, the program stops the work as a key
// would and ends within seconds, as at any signal: a Batch Operation at its next file (the
// outputs saved before stay, whole; the filter that the end cuts short leaves no output, nor
// does it in a command line's run), Animate Sequence at its next picture, and a Stacking at its
// next frame. Run to its end, the batch here takes several times the limit, and the animation
// never ends. The signal comes once the stacking has opened a frame after its first: it then
// opens no frame after the one under way.
TEST_F(RealProgramTest, ASignalToEndStopsABatchAnAnimationAndAStacking) {
  enum Kind { kBatch, kCommandLine, kAnimation, kStacking };
  struct Row {
    const char* name;
    Kind kind;
    bool workerThread;
  } rows[] = {
      {"Batch Operation on the worker thread", kBatch, true},
      {"Batch Operation on the user-interface thread", kBatch, false},
      {"the F2 operation of a command line", kCommandLine, false},
      {"Animate Sequence", kAnimation, false},
      {"Stacking on the worker thread", kStacking, true},
      {"Stacking on the user-interface thread", kStacking, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    const std::string folder = s.folder.path();
    settings record;
    record.autoQuery = 0;  // no parameter pages before the commands
    record.useMultithreadingSetting = row.workerThread ? 1 : 0;
    record.recentIndex = 0;
    QStringList names;  // the files chosen, in the folder that the file dialog opens in
    if (row.kind == kBatch || row.kind == kCommandLine) {
      // A bilateral filter of some seconds on each of ten pictures, saved as "p<k>_out.PNG".
      record.recentOperations[0] = 4060;
      record.filterParams.bilateralWindowSize = 21;
      record.filterParams.bilateralIterations = 6;
      SetText(record.fileParams.batchSuffix, "_out");
      const std::string picture = writeNoise(folder, 800, 600);
      for (int k = 0; k < 10; ++k) {
        names << QString("p%1.png").arg(k);
        std::filesystem::copy_file(picture, folder + names.back().toStdString());
      }
      std::filesystem::remove(picture);
    } else if (row.kind == kAnimation) {
      // Three pictures of their own colours, a tenth of a second each.
      record.fileParams.batchAnimationDelay = 100;
      for (const char* colour : {"red", "lime", "blue"}) {
        QImage picture(320, 240, QImage::Format_RGB32);
        picture.fill(QColor(colour));
        names << QString(colour) + ".png";
        ASSERT_TRUE(picture.save(QString::fromStdString(folder) + names.back()));
      }
    } else {
      // The average of 120 frames of 6000 x 4000: one picture under 120 short names.
      record.recentOperations[0] = 4093;
      record.stackParams.stackMode = 0;
      const std::string frame = writeNoise(folder, 6000, 4000);
      for (int k = 0; k < 120; ++k) {
        names << QString("%1%2.png").arg(QChar('a' + k / 26)).arg(QChar('a' + k % 26));
        std::filesystem::create_hard_link(frame, folder + names.back().toStdString());
      }
      std::filesystem::remove(frame);
    }
    writeRecord(folder, record);
    if (row.kind == kCommandLine) {
      // The window stays hidden while the command line runs; the filter takes its undo copy.
      ASSERT_TRUE(s.viq.launch(
          {QString::fromStdString(folder + "p0.png"), QString::fromStdString(folder + "p0_out.PNG")}));
      ASSERT_TRUE(xtest::waitUntil([&] { return std::filesystem::exists(folder + "backup1.fdib"); }))
          << "the filter did not start";
    } else {
      ASSERT_TRUE(s.viq.start({QString::fromStdString(folder) + names.front()}));
      // The stacking's first frame is 6000 x 4000.
      ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
    }

    // The multi-selection file dialog that `opening` opens takes the names.
    auto chooseFiles = [&](const QStringList& opening) {
      XWindow dialog;
      ASSERT_TRUE(openByKeys(s, opening, dialog)) << "no file dialog";
      ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == dialog.id; }))
          << "the dialog did not take the keyboard";
      // The Stacking's 120 names are over a thousand keys.
      const QString typed = "\"" + names.join("\" \"") + "\"";
      ASSERT_TRUE(keys({"ctrl+a"}) && xdotool({"type", "--delay", "4", typed}) == 0);
      // No completer's list drops for names in quotes (no file's name begins with one), which
      // would take Enter for its choice.
      ASSERT_TRUE(keys({"Return"}));
      ASSERT_TRUE(s.viq.waitUntilGone(dialog.id)) << "the dialog did not take the files";
    };
    if (row.kind == kBatch) {
      // File > Batch Operation, from the keyboard.
      ASSERT_NO_FATAL_FAILURE(chooseFiles({"alt+f", "Down", "Down", "Down", "Down", "Down", "Down", "Return"}));
      ASSERT_TRUE(xtest::waitUntil([&] { return std::filesystem::exists(folder + "p0_out.PNG"); }))
          << "no output of the batch";
    } else if (row.kind == kAnimation) {
      ASSERT_NO_FATAL_FAILURE(chooseFiles({"F9"}));
      // The second picture shows only once the slide show runs.
      ASSERT_TRUE(keys({"alt+F9"}));
      ASSERT_TRUE(xtest::waitUntil([&] { return grab(s.imageSample()).pixel(50, 50) == qRgb(0, 255, 0); }))
          << "the slide show did not start";
    }
    // The frames the stacking opens: the index in `names` of the last one opened.
    std::optional<FolderOpens> opens;
    int lastFrame = -1;
    auto followFrames = [&] {
      for (const std::string& name : opens->take())
        lastFrame = std::max<int>(lastFrame, names.indexOf(QString::fromStdString(name)));
    };
    int frameAtSignal = -1;
    if (row.kind == kStacking) {
      // The stacking starts as the dialog closes; the frames it opens are followed from then on.
      ASSERT_NO_FATAL_FAILURE(chooseFiles({"F2"}));
      ASSERT_TRUE(opens.emplace(folder).watching());
      ASSERT_TRUE(xtest::waitUntil([&] { return followFrames(), lastFrame >= 1; }))
          << "the stacking did not go past its first frame";
      frameAtSignal = lastFrame;
    }
    // The outputs saved so far; the filter under way at the signal saves none.
    auto outputs = [&] {
      int n = 0;
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        n += entry.path().filename().string().find("_out") != std::string::npos;
      return n;
    };
    const int savedBefore = outputs();
    ASSERT_TRUE(s.viq.signal(SIGTERM));
    // The stacking's frame under way runs on first.
    EXPECT_TRUE(s.viq.waitForExit(0)) << "the program did not end after the signal";
    if (row.kind == kStacking) {
      // The frame under way is the last one seen opened before the signal, or the next when it
      // was opened between that look and the signal.
      followFrames();
      EXPECT_LE(lastFrame, frameAtSignal + 1) << "the stacking went on from frame " << frameAtSignal + 1
                                              << " to frame " << lastFrame + 1 << " of " << names.size();
    }
    if (row.kind == kBatch || row.kind == kCommandLine) {
      // The batch's first output was saved before the signal, and at most the one then under way
      // (when it ended between that look and the signal) after it: the batch went no further, and
      // the command line's filter, under way at the signal, saved nothing. Every output there is
      // whole and filtered (a filter cut short leaves black), and no save's temporary file is left.
      if (row.kind == kBatch) EXPECT_TRUE(std::filesystem::exists(folder + "p0_out.PNG"));
      EXPECT_LE(outputs(), row.kind == kBatch ? savedBefore + 1 : 0) << "the work went on after the signal";
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const QString name = QString::fromStdString(entry.path().filename().string());
        if (!name.contains("_out")) continue;
        EXPECT_TRUE(names.contains(QString(name).replace("_out.PNG", ".png"))) << name.toStdString();
        const QImage output(QString::fromStdString(entry.path().string()));
        EXPECT_EQ(output.size(), QSize(800, 600)) << name.toStdString();
        EXPECT_FALSE(allBlack(output)) << name.toStdString();
      }
    }
  }
}

// Asked to end while it waits for Viqworker, the program starts no further job and ends with
// status 0 while its jobs still run; those keep their input until they end, and then let the
// folder go. It waits for a pyramid's level, its jobs started one after another, or for the last
// of all levels' jobs started at once (it then shows no notice box and makes no detail levels),
// or for a Pseudo LAD enlargement. The Viqworker here is a stand-in in the program folder that
// notes each start and its end, and runs until the test lets it end (or its folder is gone, or
// after five minutes); started without a console window (no terminal emulator on the PATH).
TEST_F(RealProgramTest, ASignalToEndDuringAViqworkerJobStartsNoFurtherJob) {
  constexpr int kLevels = 8;
  struct Row {
    const char* name;
    int command, signal;
    bool parallel;
    int jobs;  // started when the signal comes
  } rows[] = {
      {"Hysteresis pyramid, SIGTERM", 4312, SIGTERM, false, 1},
      {"Farbman pyramid, SIGHUP", 4309, SIGHUP, false, 1},
      {"Farbman pyramid, SIGINT", 4309, SIGINT, false, 1},
      {"Hysteresis pyramid, all levels at once, SIGTERM", 4312, SIGTERM, true, kLevels},
      {"Farbman pyramid, all levels at once, SIGHUP", 4309, SIGHUP, true, kLevels},
      {"Pseudo LAD, SIGTERM", 4212, SIGTERM, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    const std::string folder = s.folder.path();
    settings record;
    record.autoQuery = 0;
    record.recentOperations[0] = row.command;
    record.recentIndex = 0;
    filterparams& p = record.filterParams;
    p.hysteresisPyramidUseViqworker = p.farbmanPyramidUseViqworker = 1;
    p.hysteresisPyramidUseParallelProcessing = p.farbmanPyramidUseParallelProcessing = row.parallel ? 1 : 0;
    p.hysteresisPyramidNumberOfDetailLevels = p.farbmanPyramidNumberOfDetailLevels = kLevels;
    record.resizeParams.pseudoLadUseViqworker = 1;
    record.resizeParams.pseudoLadScale = 2;
    writeRecord(folder, record);
    const std::string script =
        "#!/bin/sh\n"
        "cd \"${0%/*}\" || exit 1\n"
        "echo \"$*\" >> starts.txt\n"
        "i=0\n"
        "while [ ! -e end.txt ] && [ -e Viqworker ] && [ $i -lt 3000 ]; do /bin/sleep 0.1; i=$((i + 1)); done\n"
        "echo \"$*\" >> ends.txt\n";
    viqtest::writeBytes(folder + "Viqworker", std::vector<unsigned char>(script.begin(), script.end()));
    std::filesystem::permissions(folder + "Viqworker", std::filesystem::perms::owner_all);
    s.viq.setEnvironment("PATH", QString::fromStdString(folder));
    const std::string image = writeNoise(folder, 320, 240);
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
    ASSERT_TRUE(keys({"F2"}));
    auto started = [&] {
      const std::vector<unsigned char> starts = viqtest::readBytes(folder + "starts.txt");
      return std::count(starts.begin(), starts.end(), '\n');
    };
    ASSERT_TRUE(xtest::waitUntil([&] { return started() == row.jobs; })) << started() << " jobs started";
    ASSERT_TRUE(s.viq.signal(row.signal));
    EXPECT_TRUE(s.viq.waitForExit(0)) << "the program did not end after the signal";
    EXPECT_FALSE(std::filesystem::exists(folder + "ends.txt")) << "the program waited for its job to end";
    EXPECT_EQ(started(), row.jobs);
    EXPECT_TRUE(std::filesystem::exists(folder + "input.fdib")) << "the running job's input is gone";
    viqtest::writeBytes(folder + "end.txt", {});
    platform::FileLock later;
    EXPECT_TRUE(xtest::waitUntil(
        [&] { return later.tryLock(folder + kProgramFolderLockFile, platform::FileLock::Kind::Exclusive); }))
        << "the folder is still held";
  }
}

// Asked to end while it makes a pyramid itself, on either thread or as a program's step, the
// program smooths no level after the one under way and ends within seconds with status 0. The
// levels here have no halo reduction and no Farbman iterations, whose steps test Ctrl+Break, so
// that only a stop between levels, or between a hysteresis level's walks, keeps the pyramid from
// running on to its last level. The signal comes once the first level's file (TEMP8.FDIB) is
// there; the level under way then may still write its own file, but no level after it may. On a
// larger picture, the signal comes once the first level has saved the planes of its first walk:
// that level then writes no file.
TEST_F(RealProgramTest, ASignalToEndDuringAPyramidMadeInTheProgramSmoothsNoFurtherLevel) {
  struct Row {
    const char* name;
    int command;  // the F2 operation
    bool workerThread;
    int side;     // of the square picture: about a second a level
    bool inLevel = false;  // the signal comes during the first level's walks
  } rows[] = {
      {"Hysteresis pyramid on the worker thread", 4312, true, 960},
      {"Hysteresis pyramid on the user-interface thread", 4312, false, 960},
      {"Farbman pyramid on the worker thread", 4309, true, 2600},
      {"Run Program whose first step is a Hysteresis pyramid", 4121, true, 960},
      {"Hysteresis pyramid, during the first level's walks", 4312, true, 2400, true},
  };
  constexpr int kLevels = 8;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    const std::string folder = s.folder.path();
    settings record;
    record.autoQuery = 0;
    record.useMultithreadingSetting = row.workerThread ? 1 : 0;
    record.recentOperations[0] = row.command;
    record.recentIndex = 0;
    filterparams& p = record.filterParams;
    p.hysteresisPyramidUseViqworker = p.farbmanPyramidUseViqworker = 0;
    p.hysteresisPyramidNumberOfDetailLevels = p.farbmanPyramidNumberOfDetailLevels = kLevels;
    p.hysteresisPyramidHaloIterationsFinestLevel = p.hysteresisPyramidHaloIterationsCoarsestLevel = 0;
    p.farbmanPyramidIterations1 = p.farbmanPyramidIterations2 = 0;
    if (row.command == 4121) {
      // A program of one step, the pyramid, which takes its parameters from the step.
      record.prog.stepCount = 1;
      record.prog.commandIds[0] = 4312;
      ASSERT_TRUE(record.recordRange(0, offsetof(settings, filterParams), sizeof(filterparams)));
    }
    writeRecord(folder, record);
    const std::string image = writeNoise(folder, row.side, row.side);
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
    ASSERT_TRUE(keys({"F2"}));
    auto level = [&](int j) { return folder + "TEMP" + std::to_string(kLevels - j) + ".FDIB"; };
    // The level file that must not appear after the signal.
    std::string unwanted;
    if (row.inLevel) {
      // The directional planes dr*.mat, dg*.mat and db*.mat of a walk are saved during the next.
      const auto walkSaved = [&] {
        for (const std::string& name : viqtest::folderEntries(folder))
          if (name.size() > 6 && name[0] == 'd' && name.compare(name.size() - 4, 4, ".mat") == 0) return true;
        return false;
      };
      ASSERT_TRUE(xtest::waitUntil(walkSaved)) << "no walk's planes were saved";
      ASSERT_FALSE(std::filesystem::exists(level(0))) << "the first level was done at the signal";
      ASSERT_TRUE(s.viq.signal(SIGTERM));
      unwanted = level(0);
    } else {
      ASSERT_TRUE(xtest::waitUntil([&] { return std::filesystem::exists(level(0)); }))
          << "the first level was not written";
      ASSERT_TRUE(s.viq.signal(SIGTERM));
      // The levels written so far; the next is under way.
      int written = 1;
      while (written < kLevels && std::filesystem::exists(level(written))) ++written;
      ASSERT_LT(written + 1, kLevels) << "the pyramid was too far on at the signal to tell";
      unwanted = level(written + 1);
    }
    bool appeared = false;
    const bool ended = xtest::waitUntil(
        [&] {
          appeared = appeared || std::filesystem::exists(unwanted);
          return !s.viq.running();
        });
    EXPECT_FALSE(appeared) << (row.inLevel ? "the level under way at the signal was finished"
                                           : "a level after the one under way at the signal was smoothed");
    EXPECT_TRUE(ended) << "the program did not end after the signal";
    EXPECT_EQ(s.viq.exitCode(), 0);
  }
}

// File/Save As with a name typed without an extension: the file takes the extension of the
// entry chosen under "Files of type" ("png" for the first, every format) and is written in that
// format. The overwrite prompt asks about that name.
TEST_F(RealProgramTest, SaveAsGivesANameWithoutExtensionThatOfTheChosenFileType) {
  struct Row {
    const char* name;
    const char* typed;     // in the File name box
    QStringList typeKeys;  // typed in the file type list
    const char* written;
    std::vector<unsigned char> magic;
    bool exists;  // the file is there before: the prompt asks, Yes replaces it
  } rows[] = {
      {"the first entry", "bare", {}, "bare.png", {0x89, 'P', 'N', 'G'}, false},
      {"JPG", "bare", {"j"}, "bare.jpg", {0xFF, 0xD8, 0xFF}, false},
      {"JPG over a file of that name", "bare", {"j"}, "bare.jpg", {0xFF, 0xD8, 0xFF}, true},
      // A name whose only dot leads has no extension.
      {"JPG, a name whose only dot leads, over a file", ".h2", {"j"}, ".h2.jpg", {0xFF, 0xD8, 0xFF}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    settings record;
    record.autoQuery = 0;
    writeRecord(s.folder.path(), record);
    const std::string image = writeNoise(s.folder.path(), 320, 240), out = s.folder.file(row.written);
    if (row.exists) viqtest::writeBytes(out, {'o', 'l', 'd'});
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
    XWindow dialog;
    ASSERT_TRUE(openByKeys(s, {"a"}, dialog));
    ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == dialog.id; }))
        << "the dialog did not take the keyboard";
    // The file name, then the file type list (the next in the Tab order).
    ASSERT_TRUE(keys({"ctrl+a"}) && xdotool({"type", "--delay", "60", row.typed}) == 0);
    if (!row.typeKeys.isEmpty()) ASSERT_TRUE(keys(QStringList{"Tab"} + row.typeKeys));
    if (row.exists) {
      XWindow prompt;
      ASSERT_TRUE(openByKeys(s, {"Return"}, prompt)) << "no question before replacing " << row.written;
      ASSERT_TRUE(keys({"alt+y"}));
      ASSERT_TRUE(s.viq.waitUntilGone(prompt.id));
    } else {
      ASSERT_TRUE(keys({"Return"}));
    }
    ASSERT_TRUE(s.viq.waitUntilGone(dialog.id));
    EXPECT_TRUE(xtest::waitUntil(
        [&] {
          const std::vector<unsigned char> bytes = viqtest::readBytes(out);
          return bytes.size() > 1000 && std::equal(row.magic.begin(), row.magic.end(), bytes.begin());
        }))
        << row.written << " was not written in its format";
    ASSERT_TRUE(s.viq.quitByKeys());
    std::vector<std::string> entries = {kQtState, row.written, "noise.png", "viq.ini"};
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(viqtest::folderEntries(s.folder.path()), entries);
  }
}

// The list of names that completes a typed file name holds the keyboard while it shows. Tab and J
// typed while the program is busy (stopped here) both reach the list: Tab takes the keyboard on
// to the file type list and closes the list, and J goes there too, not into the name: it chooses
// JPG, and Save As asks about replacing bare.jpg.
TEST_F(RealProgramTest, AKeyThatReachesTheClosedListOfNamesGoesToTheFileTypeList) {
  Session s;
  settings record;
  record.autoQuery = 0;
  writeRecord(s.folder.path(), record);
  const std::string image = writeNoise(s.folder.path(), 320, 240), out = s.folder.file("bare.jpg");
  viqtest::writeBytes(out, {'o', 'l', 'd'});
  ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
  ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
  XWindow dialog, names, prompt;
  ASSERT_TRUE(openByKeys(s, {"a"}, dialog));
  ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == dialog.id; }))
      << "the dialog did not take the keyboard";
  ASSERT_TRUE(keys({"ctrl+a"}));
  ASSERT_TRUE(openByKeys(s, {"b", "a", "r", "e"}, names)) << "no list of names for bare";
  ASSERT_TRUE(s.viq.signal(SIGSTOP));
  const bool typed = keys({"Tab", "j"});
  ASSERT_TRUE(s.viq.signal(SIGCONT));
  ASSERT_TRUE(typed);
  ASSERT_TRUE(s.viq.waitUntilGone(names.id)) << "Tab did not close the list";
  ASSERT_TRUE(openByKeys(s, {"Return"}, prompt)) << "no question before replacing bare.jpg";
  ASSERT_TRUE(keys({"alt+y"}));
  ASSERT_TRUE(s.viq.waitUntilGone(prompt.id));
  ASSERT_TRUE(s.viq.waitUntilGone(dialog.id));
  EXPECT_TRUE(xtest::waitUntil(
      [&] {
        const std::vector<unsigned char> bytes = viqtest::readBytes(out);
        return bytes.size() > 1000 && bytes[0] == 0xFF && bytes[1] == 0xD8;
      }))
      << "bare.jpg was not written as a JPEG";
  ASSERT_TRUE(s.viq.quitByKeys());
  EXPECT_EQ(viqtest::folderEntries(s.folder.path()),
            (std::vector<std::string>{kQtState, "bare.jpg", "noise.png", "viq.ini"}));
}

// Started from a folder with the name of a file in a folder below it (Viqworks sub/noise.png),
// the program takes the name in the folder it was started in. Open and Save As start in sub/
// with noise.png in the File name box: Enter opens that file again, or asks before replacing
// it; a bare name is saved beside it.
TEST_F(RealProgramTest, FileDialogsStartWithTheWindowsFileSelectedInItsFolder) {
  Session s;
  settings record;
  record.autoQuery = 0;
  writeRecord(s.folder.path(), record);
  const std::string sub = s.folder.file("sub/");
  std::filesystem::create_directory(sub);
  writeNoise(sub, 320, 240);
  ASSERT_TRUE(s.viq.start({"sub/noise.png"}));
  ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
  XWindow dialog, prompt;
  ASSERT_TRUE(openByKeys(s, {"o"}, dialog));
  ASSERT_TRUE(keys({"Return"}));
  ASSERT_TRUE(s.viq.waitUntilGone(dialog.id)) << "Open did not start with the window's file";
  ASSERT_TRUE(xtest::waitUntil([&] { return s.viq.otherWindows().empty(); }))
      << s.viq.otherWindows().front().name.toStdString();
  ASSERT_TRUE(openByKeys(s, {"a"}, dialog));
  ASSERT_TRUE(openByKeys(s, {"Return"}, prompt)) << "Save As did not start with the window's file";
  ASSERT_TRUE(keys({"alt+n"}));
  ASSERT_TRUE(s.viq.waitUntilGone(prompt.id));
  ASSERT_TRUE(keys({"ctrl+a", "b", "a", "r", "e", "Return"}));
  ASSERT_TRUE(s.viq.waitUntilGone(dialog.id));
  EXPECT_TRUE(xtest::waitUntil([&] { return viqtest::readBytes(sub + "bare.png").size() > 1000; }))
      << "bare.png was not written beside the picture";
  ASSERT_TRUE(s.viq.quitByKeys());
  EXPECT_EQ(viqtest::folderEntries(sub), (std::vector<std::string>{"bare.png", "noise.png"}));
}

// The folder of the window's file is gone (removed while the program runs): Save As opens in the
// nearest folder of its path that is still there, with the bare file name, and saves there.
TEST_F(RealProgramTest, SaveAsWhoseFolderIsGoneStartsInTheNearestFolderThatIsThere) {
  Session s;
  settings record;
  record.autoQuery = 0;
  writeRecord(s.folder.path(), record);
  // The program starts in its program folder, above the folder that is left: the two differ.
  const std::string kept = s.folder.file("kept/"), deeper = kept + "gone/deeper/";
  std::filesystem::create_directories(deeper);
  const std::string image = writeNoise(deeper, 320, 240);
  ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
  ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
  std::filesystem::remove_all(kept + "gone");
  XWindow dialog;
  ASSERT_TRUE(openByKeys(s, {"a"}, dialog));
  // The dialog shows before it takes the keyboard: a key typed meanwhile goes to the main
  // window, which the dialog blocks, and is lost.
  ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == dialog.id; }))
      << "the dialog did not take the keyboard";
  ASSERT_TRUE(keys({"Return"}));
  ASSERT_TRUE(s.viq.waitUntilGone(dialog.id));
  EXPECT_TRUE(xtest::waitUntil([&] { return viqtest::readBytes(kept + "noise.png").size() > 1000; }))
      << "noise.png was not written in the folder that is left";
  ASSERT_TRUE(xtest::waitUntil([&] { return s.viq.otherWindows().empty(); }))
      << s.viq.otherWindows().front().name.toStdString();
  ASSERT_TRUE(s.viq.quitByKeys());
  EXPECT_FALSE(std::filesystem::exists(kept + "gone"));
  EXPECT_FALSE(std::filesystem::exists(s.folder.file("noise.png"))) << "saved in the start folder";
}

// Save As with a folder's path typed and then a name: the dialog lists the folder, whose files it
// tells apart by name and never opens. The folder holds a file whose opening does not return
// while the test holds it (as /proc/kmsg's reading does for root), a file without an extension
// whose bytes are a PNG's, and a pipe with no writer. Qt's own dialog opens the first two to
// read their type, and so hangs on the first. Here the dialog stays responsive, shows the
// folder's picture in its list of names, and saves the file. The folder the dialog opens in
// holds such a file too, listed as the dialog shows.
TEST_F(RealProgramTest, AFileDialogTellsTheTypesOfTheFilesItListsByTheirNames) {
  Session s;
  settings record;
  record.autoQuery = 0;
  writeRecord(s.folder.path(), record);
  const std::string image = writeNoise(s.folder.path(), 320, 240), listed = s.folder.file("listed/");
  std::filesystem::create_directory(listed);
  ASSERT_EQ(mkfifo((listed + "pipe").c_str(), 0600), 0);
  std::filesystem::copy_file(image, listed + "notes");
  std::filesystem::copy_file(image, listed + "shown.png");
  ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
  ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
  // Made after the program's start, which would inherit this process's SIGIO ignored.
  HeldFile held(listed + "kmsg"), heldAtStart(s.folder.file("kmsg"));
  if (!held.held()) std::cerr << "No lease on a file here: an open of it returns at once.\n";
  FolderOpens opensAtStart(s.folder.path());
  ASSERT_TRUE(opensAtStart.watching());
  FolderOpens opens(listed);
  ASSERT_TRUE(opens.watching());
  XWindow dialog, names;
  ASSERT_TRUE(openByKeys(s, {"a"}, dialog));
  ASSERT_TRUE(xtest::waitUntil([&] { return heldAtStart.opening() || xtest::focusWindow() == dialog.id; }))
      << "the dialog did not take the keyboard";
  ASSERT_FALSE(heldAtStart.opening()) << "the dialog opened kmsg in the folder it opens in, and waits for it";
  const std::vector<QString> known = shownIds(s);
  ASSERT_TRUE(keys({"ctrl+a"}) && xdotool({"type", "--delay", "20", QString::fromStdString(listed)}) == 0);
  // The list of the folder's names (shown.png alone passes the file type's filter) shows once the
  // folder is listed.
  ASSERT_TRUE(xtest::waitUntil([&] { return held.opening() || s.viq.waitForNewWindow(known, names, 0); }));
  ASSERT_FALSE(held.opening()) << "the dialog opened listed/kmsg, and waits for it";
  ASSERT_TRUE(xdotool({"type", "--delay", "20", "written.png"}) == 0);
  ASSERT_TRUE(s.viq.waitUntilGone(names.id));
  ASSERT_TRUE(keys({"Return"}));
  ASSERT_TRUE(s.viq.waitUntilGone(dialog.id)) << "the dialog did not take the name";
  EXPECT_TRUE(xtest::waitUntil([&] { return viqtest::readBytes(listed + "written.png").size() > 1000; }))
      << "written.png was not saved in the folder";
  ASSERT_TRUE(s.viq.quitByKeys());
  EXPECT_FALSE(held.opening() || heldAtStart.opening());
  for (const std::string& name : opens.take()) {
    EXPECT_TRUE(name != "kmsg" && name != "notes" && name != "pipe" && name != "shown.png")
        << "the dialog opened listed/" << name;
  }
  for (const std::string& name : opensAtStart.take()) EXPECT_NE(name, "kmsg") << "the dialog opened kmsg";
}

// The multi-selection open dialogs (Sequential Load, Stacking) take only files that exist: a
// typed name that does not is refused with a message, the dialog stays open, and nothing runs.
TEST_F(RealProgramTest, AMultiSelectionDialogRefusesATypedNameThatDoesNotExist) {
  struct Row {
    const char* name;
    const char* key;
    int f2;
  } rows[] = {{"Sequential Load", "F9", 0}, {"Stacking", "F2", 4093}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    settings record;
    record.recentOperations[0] = row.f2;
    record.recentIndex = 0;
    record.autoQuery = 0;
    writeRecord(s.folder.path(), record);
    const std::string first = writeNoise(s.folder.path(), 64, 48);
    std::filesystem::copy_file(first, s.folder.file("second.png"));
    ASSERT_TRUE(s.viq.start({QString::fromStdString(first)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
    XWindow dialog, box;
    ASSERT_TRUE(openByKeys(s, {row.key}, dialog));
    const std::vector<QString> known = shownIds(s);
    ASSERT_TRUE(keys({"ctrl+a"}) &&
                xdotool({"type", "--delay", "20", "\"noise.png\" \"missing.png\" \"second.png\""}) == 0);
    // No completer's list drops for names in quotes (no file's name begins with one), which
    // would take Enter for its choice.
    ASSERT_TRUE(openByKeys(s, {"Return"}, box)) << "no word of the missing file";
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(s.viq.waitUntilGone(box.id));
    ASSERT_EQ(shownIds(s), known) << "the dialog did not stay open";
    ASSERT_TRUE(keys({"Escape"}));
    ASSERT_TRUE(s.viq.waitUntilGone(dialog.id));
    ASSERT_TRUE(s.viq.quitByKeys());
    EXPECT_EQ(viqtest::folderEntries(s.folder.path()),
              (std::vector<std::string>{kQtState, "noise.png", "second.png", "viq.ini"}));
  }
}

// Everything the program writes goes into its program folder: with HOME an empty folder (and
// the XDG folders at their places under it), a run that opened a file dialog leaves it empty.
TEST_F(RealProgramTest, ARunLeavesTheHomeFolderAsItWas) {
  Session s;
  const std::string home = s.folder.file("home");
  std::filesystem::create_directory(home);
  s.viq.setEnvironment("HOME", QString::fromStdString(home));
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
    s.viq.setEnvironment(name, "");
  ASSERT_TRUE(s.viq.start());
  XWindow dialog;
  ASSERT_TRUE(openByKeys(s, {"o"}, dialog));
  // A key typed before the dialog has the keyboard would go to the main window.
  ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == dialog.id; }))
      << "the dialog did not take the keyboard";
  ASSERT_TRUE(keys({"Escape"}));
  ASSERT_TRUE(s.viq.waitUntilGone(dialog.id));
  ASSERT_TRUE(s.viq.quitByKeys());
  std::vector<std::string> written;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home)) written.push_back(e.path().string());
  EXPECT_EQ(written, std::vector<std::string>{});
}

// Save Kernel File with the "(*.txt)" entry and a bare name: the name takes ".txt", the text
// file's page (AutoQ on) comes first, and the kernel is written as text.
TEST_F(RealProgramTest, SaveKernelFileAsTextGivesABareNameTheTextExtensionAfterItsPage) {
  Session s;
  settings record;
  // Make Kernel is the F2 operation (run as such, without its page); Next Operation (".") makes
  // Save Kernel File, the entry before it, the F2 operation.
  record.recentOperations[0] = 4326;
  record.recentOperations[1] = 4329;
  record.recentIndex = 1;
  // On the user-interface thread the keys typed while it runs wait for its end.
  record.useMultithreadingSetting = 0;
  writeRecord(s.folder.path(), record);
  const std::string image = writeNoise(s.folder.path(), 320, 240);
  ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
  ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
  XWindow page, dialog;
  ASSERT_TRUE(openByKeys(s, {"F2", "period", "F2"}, dialog)) << "no dialog for Save Kernel File";
  // Each window shows before it takes the keyboard: a key typed meanwhile is lost.
  ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == dialog.id; }))
      << "the dialog did not take the keyboard";
  // The file name, then the second entry of the file type list.
  ASSERT_TRUE(keys({"ctrl+a", "b", "a", "r", "e", "Tab", "Down"}));
  ASSERT_TRUE(openByKeys(s, {"Return"}, page)) << "no page for the text file";
  ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == page.id; }))
      << "the page did not take the keyboard";
  ASSERT_TRUE(keys({"Return"}));
  ASSERT_TRUE(s.viq.waitUntilGone(page.id));
  const std::string text = s.folder.file("bare.txt");
  EXPECT_TRUE(xtest::waitUntil([&] { return !viqtest::readBytes(text).empty(); })) << "bare.txt was not written";
  ASSERT_TRUE(s.viq.quitByKeys());
  const std::vector<unsigned char> bytes = viqtest::readBytes(text);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) { return c == '\n' || (c >= ' ' && c < 127); }))
      << "bare.txt is not text";
  EXPECT_FALSE(std::filesystem::exists(s.folder.file("bare.kernel")));
}

// Stacking's file dialog remembers the folder the pictures were chosen from and opens in it the
// next time: the names alone choose the same pictures again.
TEST_F(RealProgramTest, StackingsFileDialogOpensAgainInTheFolderOfThePictures) {
  Session s;
  settings record;
  record.recentOperations[0] = 4093;  // Stacking as F2
  record.recentIndex = 0;
  record.autoQuery = 0;
  // On the user-interface thread the keys typed while it runs wait for its end.
  record.useMultithreadingSetting = 0;
  writeRecord(s.folder.path(), record);
  const std::string pictures = s.folder.file("pictures/");
  std::filesystem::create_directory(pictures);
  const std::string first = writeNoise(pictures, 64, 48);
  std::filesystem::copy_file(first, pictures + "second.png");
  ASSERT_TRUE(s.viq.start({QString::fromStdString(first)}));
  ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
  const QString full = QString::fromStdString(pictures);
  const QStringList choices = {"\"" + full + "noise.png\" \"" + full + "second.png\"", "\"noise.png\" \"second.png\""};
  for (const QString& names : choices) {
    SCOPED_TRACE(names.toStdString());
    XWindow dialog;
    ASSERT_TRUE(openByKeys(s, {"F2"}, dialog));
    // The dialog shows before it takes the keyboard: a key typed meanwhile is lost.
    ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == dialog.id; }))
        << "the dialog did not take the keyboard";
    ASSERT_TRUE(keys({"ctrl+a"}) && xdotool({"type", "--delay", "20", names}) == 0);
    // No completer's list drops for names in quotes (no file's name begins with one), which
    // would take Enter for its choice.
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(s.viq.waitUntilGone(dialog.id)) << "the dialog did not take the pictures";
    ASSERT_TRUE(xtest::waitUntil([&] { return s.viq.otherWindows().empty(); }))
        << s.viq.otherWindows().front().name.toStdString();
  }
  EXPECT_TRUE(s.viq.quitByKeys());
}

// Seam Carving in two stages with blending whose difference file cannot be read back after the
// first stage (g0.0.mat in the program folder is a link to /dev/null, which keeps nothing) shows
// its message and leaves the picture as it was: the window shows it unchanged, and Store
// (Shift+1) writes it at its size, in its colour space.
TEST_F(RealProgramTest, AFailedSeamCarvingLeavesThePictureShownAndStored) {
  for (bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "worker thread" : "user-interface thread");
    Session s;
    settings record;
    record.recentOperations[0] = 4252;
    record.recentIndex = 0;
    record.resizeParams.seamCarveWidth = 360;  // wider and lower: two stages
    record.resizeParams.seamCarveHeight = 200;
    record.resizeParams.seamCarveBlendingIterations = 5;
    record.useMultithreadingSetting = worker ? 1 : 0;
    writeRecord(s.folder.path(), record);
    const std::string image = writeNoise(s.folder.path(), 320, 240);
    std::filesystem::create_symlink("/dev/null", s.folder.file("g0.0.mat"));
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    QImage before;
    ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(before = grab(s.imageSample())); }))
        << "no image shown";
    XWindow box;
    ASSERT_TRUE(openByKeys(s, {"F2"}, box)) << "no message";
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(s.viq.waitUntilGone(box.id));
    const std::string slot = s.folder.file("VIQ1.FDIB");
    ASSERT_TRUE(keys({"shift+1"}));
    ASSERT_TRUE(xtest::waitUntil([&] { return std::filesystem::exists(slot); })) << "nothing stored";
    // Looked at once the program has taken the next key, so that a repaint asked for before it
    // has been made.
    EXPECT_EQ(differingPixels(before, grab(s.imageSample())), 0);
    layer stored;
    ASSERT_FALSE(stored.readFdib(slot, false));
    EXPECT_EQ(stored.width, 320);
    EXPECT_EQ(stored.height, 240);
    EXPECT_EQ(stored.flags, kSpaceRgb | 7);
    EXPECT_TRUE(s.viq.quitByKeys());
  }
}

// A picture that the Custom Curve editor of one Viqworks has set aside is its own: a headless
// Seam Carving on the same program folder, of a picture of the same size, carves its own picture
// as when it runs alone and leaves the parked one, which the editor brings back when it closes.
TEST_F(RealProgramTest, ASeamCarvingInAnotherViqworksLeavesThePictureTheCurveEditorParked) {
  Session s;
  // The two programs' records take turns as the folder's viq.ini: each reads it as it starts.
  settings carving;
  carving.recentOperations[0] = 4252;
  carving.recentIndex = 0;
  carving.resizeParams.seamCarveWidth = 360;
  carving.resizeParams.seamCarveHeight = 200;
  carving.resizeParams.seamCarveBlendingIterations = 5;
  settings curve;
  curve.recentOperations[0] = 4254;  // Set F2/F3 for Custom Curve: F2 opens and closes the editor
  curve.recentIndex = 0;
  curve.autoQuery = 0;
  curve.pointParams.curveDirectlyUsePresetFunction = 1;
  const std::string mine = writeNoise(s.folder.path(), 320, 240), theirs = s.folder.file("theirs.png");
  QImage other(320, 240, QImage::Format_RGB888);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) other.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, ((x / 9 + y / 13) * 40) % 256));
  ASSERT_TRUE(other.save(QString::fromStdString(theirs), "PNG"));
  auto carveTheirs = [&](const std::string& out) {
    writeRecord(s.folder.path(), carving);
    HeadlessRun run(s, theirs, out);
    ASSERT_TRUE(run.ended) << "the headless run did not end";
    EXPECT_EQ(run.exitCode, 0) << run.errors;
  };
  carveTheirs(s.folder.file("alone.fdib"));

  writeRecord(s.folder.path(), curve);
  ASSERT_TRUE(s.viq.start({QString::fromStdString(mine)}));
  QImage before;
  ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(before = grab(s.imageSample())); })) << "no image shown";
  auto parked = [&] { return xtest::holdsParkedPicture(s.folder.path()); };
  ASSERT_TRUE(keys({"F2"}));
  ASSERT_TRUE(xtest::waitUntil(parked)) << "the editor did not park the picture";

  carveTheirs(s.folder.file("together.fdib"));
  const std::vector<unsigned char> alone = viqtest::readBytes(s.folder.file("alone.fdib"));
  ASSERT_FALSE(alone.empty());
  EXPECT_TRUE(viqtest::readBytes(s.folder.file("together.fdib")) == alone) << "not the picture carved alone";

  ASSERT_TRUE(keys({"F2"}));
  EXPECT_TRUE(xtest::waitUntil([&] { return differingPixels(before, grab(s.imageSample())) == 0; }))
      << "the editor did not bring the picture back";
  EXPECT_TRUE(s.viq.quitByKeys());
}

// A message box open in one Viqworks keeps no other waiting for the program folder: while Seam
// Carving's refusal of its size is shown, a headless Box resize on the same folder ends at once
// with its output.
TEST_F(RealProgramTest, AMessageBoxInOneViqworksKeepsNoOtherWaitingForTheFolder) {
  Session s;
  settings carving;
  carving.recentOperations[0] = 4252;
  carving.recentIndex = 0;
  carving.resizeParams.seamCarveWidth = 3000;  // beyond twice the picture's width
  carving.resizeParams.seamCarveHeight = 900;
  settings box;
  box.recentOperations[0] = 4118;
  box.recentIndex = 0;
  box.resizeParams.precedence = 6;
  box.resizeParams.horizontalScaleFactor = box.resizeParams.verticalScaleFactor = 0.5;
  const std::string picture = writeNoise(s.folder.path(), 64, 48);
  writeRecord(s.folder.path(), carving);
  ASSERT_TRUE(s.viq.start({QString::fromStdString(picture)}));
  ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(grab(s.imageSample())); })) << "no image shown";
  XWindow refusal;
  ASSERT_TRUE(openByKeys(s, {"F2"}, refusal)) << "no box for the refused size";

  writeRecord(s.folder.path(), box);
  const std::string out = s.folder.file("resized.png");
  HeadlessRun run(s, picture, out);
  EXPECT_TRUE(run.ended) << "the headless run waited for the folder while the box was open";
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(QImage(QString::fromStdString(out)).size(), QSize(32, 24));

  ASSERT_TRUE(keys({"Return"}));
  EXPECT_TRUE(s.viq.waitUntilGone(refusal.id)) << "the box did not close";
  EXPECT_TRUE(s.viq.quitByKeys());
}

TEST_F(RealProgramTest, AMessageBoxIsAnsweredByEnter) {
  Session s;
  ASSERT_TRUE(s.viq.start());
  // The program starts with one image window; the eleventh is refused with a message.
  XWindow box;
  ASSERT_TRUE(openByKeys(s, QStringList(10, "ctrl+n"), box));
  ASSERT_TRUE(keys({"Return"}));
  EXPECT_TRUE(s.viq.waitUntilGone(box.id)) << "Enter did not answer the message box";
  EXPECT_TRUE(s.viq.quitByKeys());
  settings saved;
  EXPECT_TRUE(readRecord(s.folder.path(), saved));
}

}  // namespace
