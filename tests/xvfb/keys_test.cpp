// Keys and clicks as a real X server delivers them: Ctrl+Pause stops a long operation on the UI
// thread and on the worker thread; while a command runs, the main window's input is held back
// but a dialog the command opens takes input, its drop-down lists included, and the keys typed
// before it showed; keys typed during a command on the UI thread act after it in the order typed,
// each going where the keyboard is then, unless Ctrl+Break drops them; keys typed ahead of a
// dialog or at it go where the keyboard is in the order typed, also where the program reads them
// together or the window manager is slow to give the keyboard back; during a command on the worker thread a key acts at
// once or is dropped, as its command's rules say; Shift+Esc ends
// the real program through its normal shut-down wherever the pointer is; the number row runs
// the slot commands by key position under US, German and French layouts, and no other key
// does; F12 switches conditional operations, and the Cond title shows "Cond(Off)" readable in
// red while they are off; Ctrl held while choosing a command makes it the F2 operation also when
// the menu bar has the keyboard; after Tile and Cascade chosen from the menu the status bar shows
// the active window's image size; closing the active image window activates the one the user
// was in before it, with its status; a window activated while the active one is maximised takes
// its place maximised, and Cascade, Tile and Arrange Icons keep the active window in front; a
// minimised window made active shows its status; in the fitted view a click reads out the pixel
// under the pointer, a rubber band crops the rows it outlines and the picture stays on the screen
// under the band while it is dragged.

#include <signal.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/commandframe.h"
#include "app/imagewnd.h"
#include "app/qt/imageview.h"
#include "app/qt/mainwindow.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "app/viqapp.h"
#include "image/colorspace.h"
#include "image/layer.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"
#include "platform/qt/keyfilter.h"
#include "platform/qt/qtplatform.h"
#include "resources/resources.h"
#include "tests/support/test_hooks.h"
#include "tests/xvfb/xserver.h"

namespace {

using xtest::setxkbmap;
using xtest::xdotool;

class XServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xtest::skipReason.empty()) GTEST_SKIP() << xtest::skipReason;
    theSettings = settings();
  }
  void TearDown() override { theSettings = settings(); }

  // Shows the window full-screen with one image window, and gives it the keyboard: keys go to
  // the window under the pointer when no window manager gives the focus.
  static bool showWithImage(MainWindow& window) {
    window.setGeometry(0, 0, 1024, 768);
    window.show();
    theApp.OnFileNew();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    window.activateWindow();
    return xdotool({"mousemove", "512", "384"}) == 0;
  }

  viqtest::TempProgramFolder folder;
};

TEST_F(XServerTest, CtrlPauseStopsALongOperationOnEitherThread) {
  MainWindow window(folder.path());
  ASSERT_TRUE(showWithImage(window));
  QApplication::processEvents();

  bool cancelled = false;
  int steps = 0;
  {
    platform::UiBusy busy;
    StartProgress(1e6f);
    // The chord is typed while the operation runs. The next one waits until this one has
    // released its keys: typed over it, its Pause could go down after this one's Ctrl came up.
    QProcess chord;
    chord.start("xdotool", {"key", "ctrl+Pause"});
    try {
      for (; steps < 60000; ++steps) {
        StepProgress();
        QThread::usleep(500);
      }
    } catch (bool) {
      cancelled = true;
    }
    EXPECT_TRUE(chord.state() == QProcess::NotRunning || chord.waitForFinished(xtest::kWaitMs))
        << "xdotool did not finish";
  }
  SuspendProgress();
  EXPECT_TRUE(cancelled) << "the long operation ran to its end";

  auto* view = qobject_cast<ImageView*>(window.mdi()->currentSubWindow()->widget());
  ASSERT_NE(view, nullptr);
  std::atomic<bool> started{false}, workerCancelled{false};
  view->wnd().RunInWorkerThread([&] {
    StartProgress(1e6f);
    started = true;
    try {
      for (int i = 0; i < 60000; ++i) {
        StepProgress();
        QThread::usleep(500);
      }
    } catch (bool) {
      workerCancelled = true;
      throw;
    }
  });
  QTRY_VERIFY_WITH_TIMEOUT(started.load(), xtest::kWaitMs);
  EXPECT_EQ(xdotool({"key", "ctrl+Pause"}), 0);
  QTRY_VERIFY_WITH_TIMEOUT(workerThread == nullptr, xtest::kWaitMs);
  EXPECT_TRUE(workerCancelled);
}

// Counts the key presses of one key and the mouse presses that reach the widgets it watches;
// `typedKeys`: those of the presses that came straight from the window system (not held back),
// and `typedReleases` the releases of the key that did.
class InputSpy : public QObject {
 public:
  int keys = 0, typedKeys = 0, typedReleases = 0, clicks = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_K) {
      keys++;
      if (e->spontaneous()) typedKeys++;
    }
    if (e->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(e)->key() == Qt::Key_K && e->spontaneous())
      typedReleases++;
    if (e->type() == QEvent::MouseButtonPress) clicks++;
    return false;
  }
};

bool clickAt(const QPoint& p) {
  return xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"}) == 0;
}

TEST_F(XServerTest, WhileACommandRunsOnlyItsDialogAndTheDialogsListsTakeInput) {
  MainWindow window(folder.path());
  ASSERT_TRUE(showWithImage(window));
  QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), xtest::kWaitMs);
  InputSpy spy;
  window.installEventFilter(&spy);
  for (QWidget* w : window.findChildren<QWidget*>()) w->installEventFilter(&spy);

  QDialog dialog(&window);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setGeometry(300, 300, 300, 100);
  QComboBox combo(&dialog);
  combo.addItems({"one", "two", "three"});
  combo.setGeometry(10, 10, 200, 30);
  QLineEdit edit(&dialog);
  edit.setGeometry(10, 50, 200, 30);
  // A completer's list is a window without a parent.
  QCompleter completer(QStringList{"alpha", "alpine"});
  edit.setCompleter(&completer);
  auto closeLists = [&] {
    combo.hidePopup();
    completer.popup()->hide();
    dialog.hide();
  };
  {
    platform::UiBusy busy;
    // The main window: a key waits, a click is dropped, a close is refused.
    ASSERT_EQ(xdotool({"key", "k"}), 0);
    ASSERT_TRUE(clickAt(QPoint(512, 384)));
    QTest::qWait(300);
    EXPECT_EQ(spy.keys, 0) << "a key reached the main window while a command ran";
    EXPECT_EQ(spy.clicks, 0) << "a click reached the main window while a command ran";
    EXPECT_FALSE(window.windowHandle()->close());
    EXPECT_TRUE(window.isVisible());

    // A dialog the command opens: it takes the key typed before it showed, once it has the
    // keyboard. Then its combo box's list by mouse and keys.
    InputSpy dialogSpy;
    dialog.installEventFilter(&dialogSpy);
    for (QWidget* w : dialog.findChildren<QWidget*>()) w->installEventFilter(&dialogSpy);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isActiveWindow(), xtest::kWaitMs);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogSpy.keys > 0; }, xtest::kWaitMs))
        << "the dialog did not take the key typed before it showed";
    ASSERT_TRUE(clickAt(combo.mapToGlobal(QPoint(combo.width() - 6, combo.height() / 2))));
    QTRY_VERIFY_WITH_TIMEOUT(combo.view()->isVisible(), xtest::kWaitMs);
    ASSERT_EQ(xdotool({"key", "End", "Return"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return combo.currentIndex() == 2; }, xtest::kWaitMs)) << "the list took no keys";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !combo.view()->isVisible(); }, xtest::kWaitMs));
    // Opened again, a click on an item picks it.
    ASSERT_TRUE(clickAt(combo.mapToGlobal(QPoint(combo.width() - 6, combo.height() / 2))));
    QTRY_VERIFY_WITH_TIMEOUT(combo.view()->isVisible(), xtest::kWaitMs);
    QAbstractItemView* list = combo.view();
    ASSERT_TRUE(clickAt(list->viewport()->mapToGlobal(list->visualRect(list->model()->index(0, 0)).center())));
    EXPECT_TRUE(QTest::qWaitFor([&] { return combo.currentIndex() == 0; }, xtest::kWaitMs)) << "the list took no click";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !combo.view()->isVisible(); }, xtest::kWaitMs));

    // A click outside the open list, on the main window, only closes the list.
    ASSERT_TRUE(clickAt(combo.mapToGlobal(QPoint(combo.width() - 6, combo.height() / 2))));
    QTRY_VERIFY_WITH_TIMEOUT(combo.view()->isVisible(), xtest::kWaitMs);
    ASSERT_TRUE(clickAt(QPoint(100, 600)));
    QTRY_VERIFY_WITH_TIMEOUT(!combo.view()->isVisible(), xtest::kWaitMs);
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_TRUE(dialog.isVisible());

    // The completer's list takes Escape, and the dialog stays.
    edit.setFocus();
    ASSERT_EQ(xdotool({"key", "a"}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(completer.popup()->isVisible(), xtest::kWaitMs);
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !completer.popup()->isVisible(); }, xtest::kWaitMs))
        << "the completer's list took no Escape";
    EXPECT_TRUE(dialog.isVisible());
    // Nothing of this reached the main window.
    EXPECT_EQ(spy.keys, 0);
    EXPECT_EQ(spy.clicks, 0);
    closeLists();
  }
  // The command has ended: neither the click nor the key, which the dialog took, reaches the
  // main window, before a key typed now. (A key typed during a command that opens no dialog acts
  // after it: see KeysTypedWhileACommandRunsActAfterItUnlessASignalEndsTheProgram.)
  ASSERT_EQ(xdotool({"key", "k"}), 0);
  QTRY_COMPARE_WITH_TIMEOUT(spy.typedKeys, 1, xtest::kWaitMs);
  EXPECT_EQ(spy.keys, 1) << "the key typed during the command reached the main window";
  EXPECT_EQ(spy.clicks, 0);
}

// Keys typed while a command runs act as if typed after it: Alt, then Down, and Alt+F open the
// File menu once the command has ended. Where a signal to end came meanwhile, they are dropped.
TEST_F(XServerTest, KeysTypedWhileACommandRunsActAfterItUnlessASignalEndsTheProgram) {
  MainWindow window(folder.path());
  ASSERT_TRUE(showWithImage(window));
  QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), xtest::kWaitMs);
  QMenu* file = window.popup(res::MenuFile);
  ASSERT_NE(file, nullptr);
  // The menu bar's keyboard mode, and its mnemonic.
  const std::vector<std::vector<QString>> typings = {{"alt", "Down"}, {"alt+f"}};
  for (const std::vector<QString>& typed : typings) {
    SCOPED_TRACE(typed.front().toStdString());
    {
      platform::UiBusy busy;
      for (const QString& key : typed) ASSERT_EQ(xdotool({"key", key}), 0);
      QTest::qWait(300);
      EXPECT_FALSE(file->isVisible()) << "the menu opened while the command ran";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, xtest::kWaitMs)) << "the typed keys opened no menu";
    ASSERT_EQ(xdotool({"key", "Escape", "Escape"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !file->isVisible(); }, xtest::kWaitMs));
  }

  // A signal to end while a command runs: the keys typed during it are not replayed.
  InputSpy spy;
  window.installEventFilter(&spy);
  for (QWidget* w : window.findChildren<QWidget*>()) w->installEventFilter(&spy);
  struct Restore {
    ~Restore() { platform::setUnattended(platform::Unattended::Off); }
  } restore;
  {
    platform::UiBusy busy;
    // The key seen as it comes from the window system, before the program's filter holds it
    // back: the signal comes once it has come, released.
    InputSpy arrivals;
    qApp->installEventFilter(&arrivals);
    ASSERT_EQ(xdotool({"key", "k"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals.typedReleases > 0; }, xtest::kWaitMs)) << "the key did not come";
    platform::setUnattended(platform::Unattended::Ending);
  }
  // Held keys go one to a turn of the event loop: a few turns hand on all that would go.
  for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();
  EXPECT_EQ(spy.keys, 0) << "a key typed before the signal reached the window after it";
}

// The layout that setxkbmap reports for the server.
QString currentLayout() {
  QString query;
  if (setxkbmap({"-query"}, &query) != 0) return {};
  for (const QString& line : query.split('\n')) {
    if (line.startsWith("layout:")) return line.mid(7).trimmed();
  }
  return {};
}

// The server's keyboard layout for the life of the object; the one before comes back
// afterwards. The server keeps it while a client (this process) stays connected.
class KeyboardLayout {
 public:
  explicit KeyboardLayout(const QString& name) {
    previous_ = currentLayout();
    if (previous_.isEmpty()) {
      problem_ = "setxkbmap is not installed";
    } else if (setxkbmap({name}) != 0) {
      problem_ = "no " + name.toStdString() + " keyboard layout (xkb-data)";
    } else {
      switched_ = true;
    }
  }
  ~KeyboardLayout() {
    if (switched_) setxkbmap({previous_});
  }
  const std::string& problem() const { return problem_; }

 private:
  QString previous_;
  std::string problem_;
  bool switched_ = false;
};

// Switches the server to the keyboard layout `name` for as long as `layout` holds it (none for
// null); false, saying why, where it cannot, and the row that asked for it is skipped.
bool switchLayout(std::optional<KeyboardLayout>& layout, const char* name) {
  if (!name) return true;
  layout.emplace(name);
  if (layout->problem().empty()) return true;
  std::cout << "skipped: " << layout->problem() << "\n";
  return false;
}

// The name in the real program's main window title.
QString mainTitle(const xtest::Session& s) {
  for (const xtest::XWindow& w : xtest::visibleWindows("Viqworks")) {
    if (w.id == s.viq.mainWindow().id) return w.name;
  }
  return {};
}

// Settings whose F2 operation is a Bilateral Filter that runs for many minutes on an 800 x 500
// picture, on the worker thread or on the user-interface thread; no parameter page shows before
// a command.
void writeLongF2Record(const xtest::Session& s, bool worker) {
  settings record;
  record.recentOperations[0] = 4060;  // Bilateral Filter
  record.recentIndex = 0;
  record.filterParams.bilateralWindowSize = 201;
  record.filterParams.bilateralIterations = 50;
  record.useMultithreadingSetting = worker ? 1 : 0;
  record.autoQuery = 0;
  xtest::writeRecord(s.folder.path(), record);
}

// Starts the program with an 800 x 500 picture of noise and that F2 operation.
bool startWithLongF2(xtest::Session& s, bool worker) {
  writeLongF2Record(s, worker);
  const std::string image = xtest::writeNoise(s.folder.path(), 800, 500);
  return s.viq.start({QString::fromStdString(image)}) &&
         xtest::waitUntil([&] { return mainTitle(s).contains("noise.png"); });
}

// The keys of a name, one letter after another.
QStringList lettersOf(const std::string& name) {
  QStringList letters;
  for (char c : name) letters << (c == '.' ? QString("period") : QString(QChar(c)));
  return letters;
}

// A name of 40 letters, and a small picture of that name in the folder.
std::string longNamedPicture(const xtest::Session& s) {
  std::string name;
  while (name.size() < 40) name += "abcdefghij";
  QImage other(32, 32, QImage::Format_RGB888);
  other.fill(qRgb(30, 140, 220));
  other.save(QString::fromStdString(s.folder.file(name + ".png")));
  return name + ".png";
}

bool exists(const xtest::Session& s, const std::string& name) { return std::filesystem::exists(s.folder.file(name)); }

// The names of the PNG files in the session's folder.
std::string pictureNames(const xtest::Session& s) {
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator(s.folder.path())) {
    if (entry.path().extension() == ".png") names += " \"" + entry.path().filename().string() + "\"";
  }
  return names;
}

// With the command on the user-interface thread, keys typed during it act after it in the order
// typed, each going where the keyboard is when its turn comes, while the F2 operation waits for
// Viqworker:
// - O, then the first half of a file's name of 40 letters; the rest of the name and Return are
//   typed quickly as the operation ends, into the time the held keys are still being handed on and
//   the Open dialog is on its way. O opens the dialog, and the whole name goes into it in the order
//   typed before Return acts (the file then opens), whether a key waited during the command,
//   reached the window behind the dialog or came when the dialog had the keyboard;
// - Q held down while Down is pressed, then Return as the operation ends: Q opens Properties at
//   its first page, whose first row, Auto Query (False), takes the keyboard once the dialog has
//   it; Down goes there and picks True, and Return confirms it. (Down in the tree of pages, which
//   has the dialog's focus while it shows, would open another page.)
TEST_F(XServerTest, KeysTypedDuringACommandGoWhereTheKeyboardIsWhenTheirTurnComes) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  if (!xtest::WindowManager::installed()) GTEST_SKIP() << "openbox is not installed";
  xtest::WindowManager manager;
  ASSERT_EQ(manager.problem(), "");
  struct Row {
    const char* what;
    bool openByName;  // O and the long name, else Down while Q is held, and Return
  };
  const Row rows[] = {{"O and a name", true}, {"Down while Q is held, Return", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    xtest::Session s;
    settings record = xtest::pseudoLadByViqworker(false);
    if (!row.openByName) record.autoQuery = 0;
    xtest::writeRecord(s.folder.path(), record);
    ASSERT_NO_FATAL_FAILURE(xtest::installStandInWorker(s));
    const std::string image = xtest::writeNoise(s.folder.path(), 320, 240);
    const std::string name = longNamedPicture(s);
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return mainTitle(s).contains("noise.png"); })) << "no image opened";

    const std::vector<QString> known = xtest::shownIds(s);
    ASSERT_TRUE(xtest::keys({"F2"}));
    ASSERT_TRUE(xtest::waitUntil([&] { return exists(s, "input.fdib") && exists(s, "Viqworker.log"); }))
        << "the job did not start";
    const QStringList letters = lettersOf(name);
    if (row.openByName) {
      ASSERT_TRUE(xtest::keys(QStringList{"o"} + letters.mid(0, 20)));
    } else {
      // A second apart: the program, which looks at the keyboard twice a second while it waits for
      // Viqworker, holds each back as it comes.
      ASSERT_EQ(xdotool({"keydown", "q", "sleep", "1", "keydown", "Down", "sleep", "1", "keyup", "q", "keyup", "Down"}),
                0);
    }
    viqtest::writeBytes(s.folder.file("release"), {});
    // The job's files go as the operation ends and the held keys start to go.
    ASSERT_TRUE(xtest::waitUntil([&] { return !exists(s, "input.fdib"); })) << "the job did not end";
    const QStringList rest = row.openByName ? letters.mid(20) : QStringList();
    ASSERT_EQ(xdotool(QStringList{"key", "--delay", "10"} + rest << "Return"), 0);
    if (row.openByName) {
      QString title;
      EXPECT_TRUE(xtest::waitUntil([&] { return (title = mainTitle(s)).contains(QString::fromStdString(name)); }))
          << "the window shows " << title.toStdString();
    }
    EXPECT_TRUE(xtest::waitUntil([&] { return xtest::shownIds(s) == known; })) << "a window stays open";
    // Shift+Esc acts after the keys typed before it: the settings it writes are those they left.
    const bool ended = s.viq.quitByKeys();
    EXPECT_TRUE(ended);
    if (ended && !row.openByName) {
      const std::vector<unsigned char> written = viqtest::readBytes(s.folder.file("viq.ini"));
      ASSERT_GT(written.size(), offsetof(settings, autoQuery));
      EXPECT_EQ(written[offsetof(settings, autoQuery)], 1) << "Down did not pick True for Auto Query";
    }
  }
}

// A key that opens a dialog is followed by the keys typed after it, in the order typed, once the
// dialog has the keyboard; nothing waits for the dialog to show before typing on:
// - in an idle window, Save As with a name and Return: the dialog takes a while to show, and the
//   keys typed meanwhile reach the window behind it;
// - Properties, Escape, then Save As and a name: the keys after Escape wait for the first dialog
//   to go and for the second to take the keyboard;
// - under a German layout, a name with a dead key (c, ^ e, k): the letter it composes takes its
//   place after the c typed before it;
// - O, Ctrl+Break and then the same during F2 on the user-interface thread: the O typed before
//   Ctrl+Break goes with the operation, the keys typed after it act as usual;
// - with Use Multithreading on, Open and a name of 40 letters typed at 100 ms a key while a
//   picture of 12000 x 8000 opens: keys read together with the O are handed on after it.
// The picture is then saved or opened under the name, and no dialog is left.
TEST_F(XServerTest, KeysTypedAheadOfADialogGoToItInTheOrderTyped) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  if (!xtest::WindowManager::installed()) GTEST_SKIP() << "openbox is not installed";
  xtest::WindowManager manager;
  ASSERT_EQ(manager.problem(), "");
  struct Row {
    const char* what;
    bool workerThread;    // Use Multithreading
    bool bigPicture;      // the program starts with the big picture instead of a small one
    const char* layout;   // the keyboard layout, where not the server's own
    QStringList before;   // typed ahead of the dialog's key
    bool open;            // O and a file's name, else Save As
    std::string name;     // the name saved under
    QStringList nameKeys; // its keys, where not its letters
    int keyMs;            // the time between two keys
  };
  const Row rows[] = {
      {"Save As in an idle window", false, false, nullptr, {}, false, "svd.png", {}, 10},
      {"Properties, Escape, Save As", false, false, nullptr, {"q", "Escape"}, false, "typed.png", {}, 30},
      {"Save As with a dead key", false, false, "de", {}, false, "c\u00eak.png",
       {"c", "dead_circumflex", "e", "k"}, 30},
      {"Save As after Ctrl+Break of F2", false, false, nullptr, {"F2", "o", "ctrl+Pause"}, false, "svd.png", {}, 60},
      {"Open while a big picture opens", true, true, nullptr, {}, true, "", {}, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::optional<KeyboardLayout> layout;
    if (!switchLayout(layout, row.layout)) continue;
    xtest::Session s;
    std::string picture;
    if (row.bigPicture) {
      // Flat, so that it is written quickly; it opens no faster for that.
      picture = s.folder.file("big.jpg");
      QImage big(12000, 8000, QImage::Format_RGB888);
      big.fill(qRgb(120, 60, 200));
      ASSERT_TRUE(big.save(QString::fromStdString(picture), "JPEG", 50));
    }
    const std::string name = row.open ? longNamedPicture(s) : row.name;
    if (row.bigPicture) {
      // Typed once the window manager has given the window the keyboard, which it does while the
      // program is busy: the picture opens meanwhile. (A key typed before goes to no window of the
      // program's.)
      writeLongF2Record(s, row.workerThread);
      ASSERT_TRUE(s.viq.start({QString::fromStdString(picture)}));
      ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == s.viq.mainWindow().id; }))
          << "the window did not get the keyboard";
    } else {
      ASSERT_TRUE(startWithLongF2(s, row.workerThread)) << "no image opened";
    }
    const std::vector<QString> known = xtest::shownIds(s);
    const QStringList nameKeys = row.nameKeys.isEmpty() ? lettersOf(name) : row.nameKeys;
    const QStringList typed = QStringList(row.before) << (row.open ? "o" : "a") << nameKeys << "Return";
    ASSERT_EQ(xdotool(QStringList{"key", "--delay", QString::number(row.keyMs)} + typed), 0);
    if (row.open) {
      QString title;
      EXPECT_TRUE(xtest::waitUntil([&] { return (title = mainTitle(s)).contains(QString::fromStdString(name)); }))
          << "the window shows " << title.toStdString();
    } else {
      EXPECT_TRUE(xtest::waitUntil([&] { return exists(s, name); }))
          << name << " was not saved; the folder holds " << pictureNames(s);
    }
    EXPECT_TRUE(xtest::waitUntil([&] { return xtest::shownIds(s) == known; })) << "a window stays open";
    EXPECT_TRUE(s.viq.quitByKeys());
  }
}

// Keys typed at a dialog that has the keyboard act in the order typed, each where the keyboard is
// when its turn comes, also on a busy machine, where a program reads at once the keys that came
// while it was busy and the window manager is slow to move the keyboard. Each is held still
// (stopped) from once the dialog has the keyboard until the keys have been typed:
// - the program, with Save As open, under a German layout: the name with a dead key (c, ^ e, k)
//   goes in as typed, the letter the dead key makes after the c typed before it;
// - the window manager, with Properties open: Escape closes it, and the keys typed once it has
//   gone (Save As, a name and Return) reach the main window, which has the keyboard back from the
//   dialog, and then Save As.
// The picture is then saved under the name, and no dialog is left.
TEST_F(XServerTest, KeysTypedAtADialogActInTheOrderTypedWhileTheProgramOrTheWindowManagerIsBusy) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  if (!xtest::WindowManager::installed()) GTEST_SKIP() << "openbox is not installed";
  xtest::WindowManager manager;
  ASSERT_EQ(manager.problem(), "");
  struct Row {
    const char* what;
    const char* layout;   // the keyboard layout, where not the server's own
    QString opens;        // the key that opens the dialog
    bool programHeld;     // the program held still, else the window manager
    QString closes;       // typed first, at the dialog, which then leaves the screen
    QStringList typed;    // then typed in one go
    std::string name;     // the name saved under
  };
  const Row rows[] = {
      {"a dead key in Save As", "de", "a", true, "",
       QStringList{"c", "dead_circumflex", "e", "k"} + lettersOf(".png") << "Return", "c\u00eak.png"},
      {"Escape at Properties, then Save As", nullptr, "q", false, "Escape",
       QStringList{"a"} + lettersOf("typed.png") << "Return", "typed.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::optional<KeyboardLayout> layout;
    if (!switchLayout(layout, row.layout)) continue;
    xtest::Session s;
    ASSERT_TRUE(startWithLongF2(s, false)) << "no image opened";
    const std::vector<QString> known = xtest::shownIds(s);
    ASSERT_TRUE(xtest::keys({row.opens}));
    xtest::XWindow dialog;
    ASSERT_TRUE(s.viq.waitForNewWindow(known, dialog)) << "no dialog opened";
    ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == dialog.id; }))
        << "the dialog did not get the keyboard";
    auto holdStill = [&](bool still) {
      return row.programHeld ? s.viq.signal(still ? SIGSTOP : SIGCONT) : manager.holdStill(still);
    };
    ASSERT_TRUE(holdStill(true));
    const bool closed = row.closes.isEmpty() || (xtest::keys({row.closes}) && s.viq.waitUntilGone(dialog.id));
    // xdotool ends once the X server has taken every key it typed (it syncs before it ends).
    const bool typed = closed && xdotool(QStringList{"key", "--delay", "10"} + row.typed) == 0;
    ASSERT_TRUE(holdStill(false));
    ASSERT_TRUE(closed) << "the dialog stays";
    ASSERT_TRUE(typed);
    // Shift+5 acts once the save, typed before it, has ended.
    ASSERT_TRUE(xtest::storesOnceIdle(s)) << "the program stays busy";
    EXPECT_TRUE(exists(s, row.name)) << row.name << " was not saved; the folder holds " << pictureNames(s);
    EXPECT_EQ(xtest::shownIds(s), known) << "a window stays open";
    EXPECT_TRUE(s.viq.quitByKeys());
  }
}

// Ctrl+Break during a command on the user-interface thread stops it, and the keys typed before
// it go with it: the F2 presses and the O typed meanwhile never act. A key typed after it acts as
// usual, once the command has ended.
TEST_F(XServerTest, CtrlBreakDuringACommandDropsTheKeysTypedBeforeIt) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  xtest::Session s;
  ASSERT_TRUE(startWithLongF2(s, false)) << "no image opened";
  const std::vector<QString> known = xtest::shownIds(s);
  ASSERT_TRUE(xtest::keys({"F2", "F2", "F2", "F2", "o", "ctrl+Pause", "shift+5"}));
  // A queued F2 would run for minutes before Shift+5; a queued O would open a dialog that takes it.
  EXPECT_TRUE(xtest::waitUntil([&] { return exists(s, "VIQ5.FDIB"); })) << "Shift+5 did not act";
  EXPECT_EQ(xtest::shownIds(s), known) << "a key typed before Ctrl+Break opened a window";
  EXPECT_TRUE(s.viq.quitByKeys());
}

// During a command on the worker thread, a key whose command its rules enable meanwhile acts at
// once, and one whose command they disable is dropped, never held for later:
// - F2 again, O and a name, Q, Ctrl+Z: nothing, then or after the command;
// - Alt, Down open the File menu with its commands greyed (Return there runs New, its first
//   command not greyed, where it would run Open), Ctrl+N opens a window, the Window menu
//   brings the picture's window back;
// - Shift+N closes the picture's window, stopping the command as its close button does.
TEST_F(XServerTest, DuringACommandOnTheWorkerThreadKeysActAtOnceOrAreDropped) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  xtest::Session s;
  ASSERT_TRUE(startWithLongF2(s, true)) << "no image opened";
  const std::vector<QString> known = xtest::shownIds(s);
  ASSERT_TRUE(xtest::keys({"F2"}));
  // Typed after F2, these come when the command runs: none of them acts. (An Open dialog that O
  // opened would take the keys below.)
  ASSERT_TRUE(xtest::keys({"F2", "F2", "F2", "F2", "F2", "o", "a", "b", "c", "period", "p", "n", "g", "q", "ctrl+z"}));

  struct Row {
    const char* what;
    std::vector<QStringList> keys;  // typed one list after another, each once the program shows a new window
    QString title;                  // what the main window's title then shows
  };
  const Row rows[] = {
      {"Alt, Down, Return", {{"alt", "Down"}, {"Return"}}, "Viqworks - [Viqworks2]"},
      {"Ctrl+N", {{"ctrl+n"}}, "Viqworks - [Viqworks3]"},
      {"Alt, the Window menu, 1", {{"alt", "Left", "Left", "Left", "Down"}, {"1"}}, "noise.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (std::size_t k = 0; k < row.keys.size(); ++k) {
      const std::vector<QString> shown = xtest::shownIds(s);
      ASSERT_TRUE(xtest::keys(row.keys[k]));
      xtest::XWindow menu;
      if (k + 1 < row.keys.size()) ASSERT_TRUE(s.viq.waitForNewWindow(shown, menu)) << "no menu opened";
    }
    QString title;
    EXPECT_TRUE(xtest::waitUntil([&] { return (title = mainTitle(s)).contains(row.title); }))
        << "the title shows " << title.toStdString();
    EXPECT_TRUE(xtest::waitUntil([&] { return xtest::shownIds(s) == known; })) << "a window stays open";
  }
  ASSERT_TRUE(xtest::keys({"ctrl+Pause"}));
  // Nothing typed during the command acts after it: no F2 runs again, no dialog opens.
  EXPECT_TRUE(xtest::storesOnceIdle(s)) << "the program stays busy";
  EXPECT_EQ(xtest::shownIds(s), known);

  // Shift+N closes the window whose command runs (the next one shows), and the command stops: the
  // program ends at once.
  ASSERT_TRUE(xtest::keys({"F2"}));
  ASSERT_TRUE(xtest::keys({"shift+n"}));
  QString title;
  EXPECT_TRUE(xtest::waitUntil([&] { return !(title = mainTitle(s)).contains("noise.png"); }))
      << "the title shows " << title.toStdString();
  EXPECT_TRUE(s.viq.quitByKeys());
}

TEST_F(XServerTest, ShiftEscEndsTheProgramThroughItsShutDown) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  xtest::Program viq(folder.path());
  ASSERT_TRUE(viq.start());
  // Without a window manager the keyboard focus follows the pointer unless the program takes
  // it: the keys must arrive with the pointer away from the window.
  EXPECT_EQ(xdotool({"windowsize", viq.mainWindow().id, "400", "300"}), 0);
  EXPECT_EQ(xdotool({"mousemove", "900", "700"}), 0);
  EXPECT_TRUE(viq.quitByKeys()) << "the program is still running, or failed: " << viq.output().toStdString();
  EXPECT_TRUE(std::filesystem::exists(folder.file("viq.ini"))) << "the settings were written at shut-down";
}

// The item of the menu with the command id.
QAction* itemOf(QMenu* menu, int id) {
  for (QAction* a : menu->actions()) {
    if (a->data().toInt() == id) return a;
  }
  return nullptr;
}

// Opens the menu by a click on its title.
bool openByClick(MainWindow& window, QMenu* menu) {
  QMenuBar* bar = window.menuBar();
  return clickAt(bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).center())) &&
         QTest::qWaitFor([&] { return menu->isVisible(); }, xtest::kWaitMs);
}

// Chooses the item with the mouse, as a user does: a click on the menu's title, one on the
// item, and the menu gone.
bool chooseByClicks(MainWindow& window, QMenu* menu, QAction* item) {
  return openByClick(window, menu) && clickAt(menu->mapToGlobal(menu->actionGeometry(item).center())) &&
         QTest::qWaitFor([&] { return !menu->isVisible(); }, xtest::kWaitMs);
}

// Chooses item `index` of the Window menu from the keyboard: Alt, left from File past NoOp and
// Help, down into the menu and to the item, Return. (Its title lies beyond the width of the
// screen, behind the menu bar's extension.)
bool chooseFromWindowMenu(MainWindow& window, int index) {
  QMenu* menu = window.popup(res::MenuWindow);
  if (xdotool({"key", "alt"}) != 0 || xdotool({"key", "Left", "Left", "Left", "Down"}) != 0 ||
      !QTest::qWaitFor([&] { return menu->isVisible(); }, xtest::kWaitMs)) {
    return false;
  }
  QStringList pick;
  for (int i = 0; i < index; ++i) pick << "Down";
  return xdotool(QStringList{"key"} << pick << "Return") == 0 &&
         QTest::qWaitFor([&] { return !menu->isVisible(); }, xtest::kWaitMs);
}

// Opens the PNG image of the given size in the window, rows of different greys.
bool openRows(CImageWnd& w, const std::string& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(4 * y, 4 * y, 4 * y));
  }
  return image.save(QString::fromStdString(path)) && !w.OpenImageFile(path, 0, 1) && w.m_top->count > 0;
}

ImageView* activeView(MainWindow& window) {
  QMdiSubWindow* s = window.mdi()->currentSubWindow();
  return s ? qobject_cast<ImageView*>(s->widget()) : nullptr;
}

// Puts a red 2000 x 1200 picture in the window and shows it.
bool showRedPicture(CImageWnd& w) {
  w.m_topLayer = layer(2000, 1200, kSpaceRgb | 7);
  for (int i = 0; i < w.m_topLayer.count; ++i) {
    w.m_topLayer.planes[0].x[i] = 255.0f;
    w.m_topLayer.planes[1].x[i] = w.m_topLayer.planes[2].x[i] = 0.0f;
  }
  return w.RefreshAfterOperation(false, false, false);
}

// In the fitted view (F6) of a 2000 x 1200 picture, shown with bands above and below it, a click
// on the picture's top row reads out row 1199 and one on its bottom row row 0; a rubber band
// drawn with the right button from the top row to the bottom row crops all 1200 rows.
TEST_F(XServerTest, TheFittedViewNamesThePixelUnderThePointer) {
  MainWindow window(folder.path());
  ASSERT_TRUE(showWithImage(window));
  ImageView* view = activeView(window);
  ASSERT_NE(view, nullptr);
  CImageWnd& w = view->wnd();
  // Red on the black background.
  ASSERT_TRUE(showRedPicture(w));
  ASSERT_EQ(xdotool({"key", "F6"}), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.m_fitToScreen; }, xtest::kWaitMs)) << "F6 did not fit the picture";
  // Where the picture shows on the screen: the whole width, a band above and below.
  const QRect client(view->mapToGlobal(QPoint(0, 0)), view->size());
  QRect picture;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QImage shot = xtest::grab(client);
        picture = QRect();
        for (int y = 0; y < shot.height(); ++y)
          for (int x = 0; x < shot.width(); ++x)
            if (qRed(shot.pixel(x, y)) > 200) picture |= QRect(client.left() + x, client.top() + y, 1, 1);
        return picture.width() == client.width() && picture.top() > client.top() && picture.bottom() < client.bottom();
      }, xtest::kWaitMs))
      << "the picture shows at " << picture.x() << ", " << picture.y() << ", " << picture.width() << " x "
      << picture.height() << " in a client area of " << client.width() << " x " << client.height();
  for (const auto& [row, expected] : {std::pair{picture.top(), 1199}, std::pair{picture.bottom(), 0}}) {
    ASSERT_TRUE(clickAt(QPoint(picture.center().x(), row)));
    const QString prefix = QStringLiteral(", %1) [").arg(expected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.paneText(4).contains(prefix); }, xtest::kWaitMs))
        << "a click on window row " << row << " reads " << window.paneText(4).toStdString();
  }
  ASSERT_EQ(xdotool({"mousemove", QString::number(picture.left() + 100), QString::number(picture.top()), "mousedown",
                     "3", "mousemove", QString::number(picture.right() - 100), QString::number(picture.bottom()),
                     "mouseup", "3"}),
            0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.m_topLayer.width < 2000; }, xtest::kWaitMs))
      << "the rubber band cropped nothing";
  EXPECT_EQ(w.m_topLayer.height, 1200);
}

// In the fitted view (F6) the picture stays on the screen under a rubber band while the right
// button drags it, also with the two methods the platform stretches ("Halftone" and
// "ColorOnColor"), and shows again after the release (which crops).
TEST_F(XServerTest, TheFittedPictureStaysUnderADraggedRubberBand) {
  MainWindow window(folder.path());
  ASSERT_TRUE(showWithImage(window));
  ImageView* view = activeView(window);
  ASSERT_NE(view, nullptr);
  CImageWnd& w = view->wnd();
  const QRect client(view->mapToGlobal(QPoint(0, 0)), view->size());
  auto isRed = [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; };
  // The bounding box of the red pixels of a shot, and the share of red pixels in a part of it.
  auto redBox = [&](const QImage& shot) {
    QRect box;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (isRed(shot.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
  };
  auto redShare = [&](const QImage& shot, const QRect& part) {
    long long red = 0;
    for (int y = part.top(); y <= part.bottom(); ++y)
      for (int x = part.left(); x <= part.right(); ++x) red += isRed(shot.pixel(x, y));
    return part.isEmpty() ? 0.0 : double(red) / (double(part.width()) * part.height());
  };
  for (int method : {0, 1, 6}) {
    SCOPED_TRACE(testing::Message() << "Interpolation Method " << method);
    theSettings.viewParams.interpolationMethod = method;
    // A red 2000 x 1200 picture, shown across the window's width with bands above and below.
    ASSERT_TRUE(showRedPicture(w));
    if (!w.m_fitToScreen) {
      ASSERT_EQ(xdotool({"key", "F6"}), 0);
      ASSERT_TRUE(QTest::qWaitFor([&] { return w.m_fitToScreen; }, xtest::kWaitMs)) << "F6 did not fit the picture";
    }
    // The whole picture red, with no outline left over from the band before.
    QRect picture;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const QImage shot = xtest::grab(client);
          picture = redBox(shot);
          return picture.width() == client.width() && qAbs(picture.height() - client.width() * 3 / 5) <= 2 &&
                 redShare(shot, picture) == 1.0;
        }, xtest::kWaitMs))
        << "the fitted picture does not show";
    // The band from 100 pixels inside the picture's top left corner to 100 inside its bottom
    // right, the button held. Once its outline shows (it turns about twice the band's width and
    // height in pixels from red), the rest of the picture must still show.
    const QRect band = picture.adjusted(100, 100, -100, -100).translated(client.topLeft());
    ASSERT_EQ(xdotool({"mousemove", QString::number(band.left()), QString::number(band.top()), "mousedown", "3",
                       "mousemove", QString::number(band.right()), QString::number(band.bottom())}),
              0);
    double share = 0;
    const bool kept = QTest::qWaitFor(
        [&] {
          share = redShare(xtest::grab(client), picture);
          const double outlineShows =
              1.0 - double(band.width() + band.height()) / (double(picture.width()) * picture.height());
          return share < outlineShows && share > 0.9;
        }, xtest::kWaitMs);
    EXPECT_TRUE(kept) << "while the band is dragged " << int(100 * share) << " % of the picture's place shows it";
    // Released: the cropped picture, lower than the whole one, and no outline.
    ASSERT_EQ(xdotool({"mouseup", "3"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.m_topLayer.width < 2000; }, xtest::kWaitMs))
        << "the rubber band cropped nothing";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          const QImage shot = xtest::grab(client);
          const QRect box = redBox(shot);
          return box.height() < picture.height() && redShare(shot, box) == 1.0;
        }, xtest::kWaitMs))
        << "the cropped picture does not show after the release";
  }
}

// Holding Ctrl while choosing a command makes it the F2 operation instead of running it,
// wherever the press of Ctrl went: after a menu closed with Escape the menu bar keeps the
// keyboard, and the press never reaches the image window. Released before the choice, where
// the image window does not see it go up, the command runs.
TEST_F(XServerTest, CtrlHeldWhileChoosingMakesTheF2OperationAfterAMenuClosedWithEscape) {
  MainWindow window(folder.path());
  ASSERT_TRUE(showWithImage(window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, xtest::kWaitMs));
  ImageView* view = activeView(window);
  ASSERT_NE(view, nullptr);
  CImageWnd& w = view->wnd();
  // Vertical Flip as the program's Geom menu has it (the operation commands are not part of
  // this test program).
  static const OperationSpec flipSpec = [] {
    OperationSpec op;
    op.id = 4089;
    op.f3 = OperationSpec::F3Form::SameAsF2;
    op.run = [](CImageWnd& wnd, const OperationContext&) { wnd.m_top->flipVertical(); };
    return op;
  }();
  static const ViewCommand flipRow{4089, nullptr, nullptr, &flipSpec};
  CImageWnd::RegisterCommands(&flipRow, 1);
  ASSERT_TRUE(openRows(w, folder.file("rows.png"), 64, 48));
  auto pixels = [&] { return std::vector<float>(w.m_top->planes[0].x, w.m_top->planes[0].x + w.m_top->count); };
  const std::vector<float> before = pixels();
  ASSERT_NE(w.m_f2Operation, 4089);
  QMenu* geom = window.popup(res::MenuGeom);
  ASSERT_NE(geom, nullptr);
  QAction* flip = itemOf(geom, 4089);
  ASSERT_NE(flip, nullptr);

  // A menu opened and closed with Escape: the menu bar now has the keyboard.
  ASSERT_TRUE(openByClick(window, geom));
  ASSERT_EQ(xdotool({"key", "Escape"}), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !geom->isVisible() && window.menuBar()->hasFocus(); }, xtest::kWaitMs))
      << "Escape did not leave the keyboard with the menu bar";
  // Ctrl goes down there and is held while Vertical Flip is chosen.
  ASSERT_EQ(xdotool({"keydown", "ctrl"}), 0);
  const bool chosen = chooseByClicks(window, geom, flip);
  EXPECT_EQ(xdotool({"keyup", "ctrl"}), 0);
  ASSERT_TRUE(chosen) << "Vertical Flip could not be chosen with Ctrl held";
  EXPECT_EQ(w.m_f2Operation, 4089) << "Vertical Flip is not the F2 operation";
  EXPECT_EQ(pixels(), before) << "Vertical Flip ran";

  // Ctrl pressed in the image window and released in the open menu, before the choice: the
  // command runs.
  view->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }, xtest::kWaitMs));
  ASSERT_EQ(xdotool({"keydown", "ctrl"}), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ctrlAssign.load(); }, xtest::kWaitMs)) << "the image window saw no Ctrl";
  const bool opened = openByClick(window, geom);
  EXPECT_EQ(xdotool({"keyup", "ctrl"}), 0);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(clickAt(geom->mapToGlobal(geom->actionGeometry(flip).center())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !geom->isVisible(); }, xtest::kWaitMs));
  EXPECT_NE(pixels(), before) << "Vertical Flip did not run";
}

// After Window > Tile and Window > Cascade the status bar's size pane shows the active
// window's image size, though every window got a new size.
TEST_F(XServerTest, TileAndCascadeLeaveTheActiveWindowsSizeInTheStatusBar) {
  MainWindow window(folder.path());
  ASSERT_TRUE(showWithImage(window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, xtest::kWaitMs));
  // Three windows, each with an image of its own size.
  const int sizes[3][2] = {{64, 48}, {40, 30}, {24, 18}};
  for (int k = 0; k < 3; ++k) {
    if (k > 0) theApp.OnFileNew();
    ASSERT_EQ(window.mdi()->subWindowList().size(), k + 1);
    ImageView* view = activeView(window);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(openRows(view->wnd(), folder.file("rows" + std::to_string(k) + ".png"), sizes[k][0], sizes[k][1]));
  }
  // None maximised (the first opened so), and the last one active with the keyboard.
  QMdiSubWindow* active = window.mdi()->currentSubWindow();
  for (QMdiSubWindow* s : window.mdi()->subWindowList()) s->showNormal();
  window.mdi()->setActiveSubWindow(active);
  active->widget()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return active->widget()->hasFocus(); }, xtest::kWaitMs));
  const QString expected = "  24 X 18";
  auto showsExpected = [&] { return QTest::qWaitFor([&] { return window.paneText(0) == expected; }, xtest::kWaitMs); };
  ASSERT_TRUE(showsExpected()) << window.paneText(0).toStdString();
  for (int item : {1, 0}) {
    const char* name = item == 1 ? "Tile" : "Cascade";
    const QRect before = active->geometry();
    ASSERT_TRUE(chooseFromWindowMenu(window, item)) << name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return active->geometry() != before; }, xtest::kWaitMs))
        << name << " moved no window";
    EXPECT_EQ(window.mdi()->currentSubWindow(), active) << name;
    EXPECT_TRUE(showsExpected()) << name << ": " << window.paneText(0).toStdString();
  }
}

// Image windows with images of distinct sizes, opened one after another (the first maximised,
// the others normal over it); the sub-windows in the order they were opened.
QList<QMdiSubWindow*> openSizedWindows(MainWindow& window, const std::string& folder, const QList<QSize>& sizes) {
  for (int k = 0; k < sizes.size(); ++k) {
    if (k > 0) theApp.OnFileNew();
    ImageView* view = activeView(window);
    if (!view || window.mdi()->subWindowList().size() != k + 1 ||
        !openRows(view->wnd(), folder + "/sized" + std::to_string(k) + ".png", sizes[k].width(), sizes[k].height())) {
      return {};
    }
  }
  return window.mdi()->subWindowList(QMdiArea::CreationOrder);
}

// The size pane's text for an image of that size.
QString sizeText(const QSize& size) { return QStringLiteral("  %1 X %2").arg(size.width()).arg(size.height()); }

// Makes the sub-window the active one, the keyboard in its image window unless it is minimised,
// as a click on it does.
bool activate(MainWindow& window, QMdiSubWindow* s) {
  window.mdi()->setActiveSubWindow(s);
  return QTest::qWaitFor(
      [&] { return window.mdi()->currentSubWindow() == s && (s->isMinimized() || s->widget()->hasFocus()); },
      xtest::kWaitMs);
}

// Waits for the predicate in an event loop, as the program's own loop runs: a window closed
// meanwhile is deleted after the events posted before its close, where QTest's waits delete
// it at once.
bool waitInLoop(const std::function<bool()>& pred, int ms) {
  if (pred()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (pred()) loop.quit();
  });
  poll.start(20);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return pred();
}

// Clicks the X button in the title bar of a normal sub-window.
bool clickCloseButton(QMdiSubWindow* s) {
  QStyleOptionTitleBar options;
  options.initFrom(s);
  options.subControls = QStyle::SC_All;
  options.titleBarFlags = s->windowFlags();
  options.titleBarState = s->windowState();
  options.rect = QRect(0, 0, s->width(), s->style()->pixelMetric(QStyle::PM_TitleBarHeight, &options, s));
  const QRect button = s->style()->subControlRect(QStyle::CC_TitleBar, &options, QStyle::SC_TitleBarCloseButton, s);
  return !button.isEmpty() && clickAt(s->mapToGlobal(button.center()));
}

// Closing the active image window, by the X button of its title bar or by File > Close, makes
// the window the user was in before it the active one (not the first one opened, nor the one
// opened before the closed one), also when that window is minimised, and that window's status
// replaces the panes' headings that the closed window left.
TEST_F(XServerTest, ClosingTheActiveWindowActivatesTheOneActiveBeforeItWithItsStatus) {
  struct Case {
    const char* name;
    bool byMenu;
    bool previousMinimised;
  };
  const Case cases[] = {{"X button", false, false}, {"File > Close", true, false}, {"X button, the one before minimised", false, true}};
  const QList<QSize> sizes = {{64, 48}, {40, 30}, {24, 18}, {32, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow window(folder.path());
    ASSERT_TRUE(showWithImage(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, xtest::kWaitMs));
    const QList<QMdiSubWindow*> w = openSizedWindows(window, folder.path(), sizes);
    ASSERT_EQ(w.size(), sizes.size());
    for (QMdiSubWindow* s : w) s->showNormal();
    // The user works in the second window, then in the fourth.
    ASSERT_TRUE(activate(window, w[1]));
    if (c.previousMinimised) w[1]->showMinimized();
    ASSERT_TRUE(activate(window, w[3]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.paneText(0) == sizeText(sizes[3]); }, xtest::kWaitMs));

    // From here on the waits run an event loop, which deletes the closed window when the
    // program's own loop would.
    QPointer<QWidget> closed = w[3]->widget();
    if (c.byMenu) {
      QMenu* file = window.popup(res::MenuFile);
      QMenuBar* bar = window.menuBar();
      ASSERT_TRUE(clickAt(bar->mapToGlobal(bar->actionGeometry(file->menuAction()).center())));
      ASSERT_TRUE(waitInLoop([&] { return file->isVisible(); }, xtest::kWaitMs));
      ASSERT_TRUE(clickAt(file->mapToGlobal(file->actionGeometry(itemOf(file, res::ID_FILE_CLOSE)).center())));
    } else {
      ASSERT_TRUE(clickCloseButton(w[3]));
    }
    ASSERT_TRUE(waitInLoop([&] { return closed.isNull(); }, xtest::kWaitMs)) << "the window was not closed";
    EXPECT_EQ(window.mdi()->currentSubWindow(), w[1]);
    EXPECT_EQ(w[1]->isMinimized(), c.previousMinimised);
    EXPECT_TRUE(waitInLoop([&] { return window.paneText(0) == sizeText(sizes[1]); }, xtest::kWaitMs))
        << window.paneText(0).toStdString();
    if (!c.previousMinimised) EXPECT_TRUE(w[1]->widget()->hasFocus());
  }
}

// A window activated while the active one is maximised takes the maximised state, and the one
// before is restored. Window > Cascade, Tile and Arrange Icons leave the window the user was in
// active, with the keyboard and its status, when it is maximised over the others and a minimised
// one lies below.
TEST_F(XServerTest, CascadeTileAndArrangeIconsKeepTheActiveMaximisedWindowInFront) {
  const QList<QSize> sizes = {{64, 48}, {40, 30}, {24, 18}, {32, 16}};
  for (int item : {0, 1, 2}) {
    const char* name = item == 0 ? "Cascade" : item == 1 ? "Tile" : "Arrange Icons";
    SCOPED_TRACE(name);
    MainWindow window(folder.path());
    ASSERT_TRUE(showWithImage(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, xtest::kWaitMs));
    // Each window opens maximised in the place of the one before; the fourth is minimised away
    // from the row of icons, and the user maximises the second, goes to the third and back.
    const QList<QMdiSubWindow*> w = openSizedWindows(window, folder.path(), sizes);
    ASSERT_EQ(w.size(), sizes.size());
    ASSERT_TRUE(w[3]->isMaximized());
    w[3]->showMinimized();
    w[3]->move(window.mdi()->viewport()->rect().center());
    const QRect icon = w[3]->geometry();
    ASSERT_TRUE(activate(window, w[1]));
    w[1]->showMaximized();
    for (int k : {2, 1}) {
      ASSERT_TRUE(activate(window, w[k]));
      for (int j = 0; j < 3; ++j) EXPECT_EQ(w[j]->isMaximized(), j == k) << "window " << j + 1 << " after " << k + 1;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.paneText(0) == sizeText(sizes[1]); }, xtest::kWaitMs));

    ASSERT_TRUE(chooseFromWindowMenu(window, item));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w[3]->geometry() != icon; }, xtest::kWaitMs)) << "the icon was not moved";
    EXPECT_EQ(window.mdi()->currentSubWindow(), w[1]);
    QList<QMdiSubWindow*> stack = window.mdi()->subWindowList(QMdiArea::StackingOrder);
    stack.removeIf([](QMdiSubWindow* s) { return s->isMinimized(); });
    EXPECT_EQ(stack.last(), w[1]) << "not in front";
    EXPECT_TRUE(QTest::qWaitFor([&] { return w[1]->widget()->hasFocus(); }, xtest::kWaitMs)) << "no keyboard";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.paneText(0) == sizeText(sizes[1]); }, xtest::kWaitMs))
        << window.paneText(0).toStdString();
    // The minimised one made active from its icon or Window > its name (in front, maximised in
    // the place of a maximised one, with the keyboard) shows its status, not the one before's.
    ASSERT_TRUE(activate(window, w[3]));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.paneText(0) == sizeText(sizes[3]); }, xtest::kWaitMs))
        << window.paneText(0).toStdString();
  }
}

// The colours of the slot files VIQ1.FDIB to VIQ9.FDIB.
const QRgb kSlotColours[9] = {qRgb(200, 0, 0),   qRgb(0, 160, 0),   qRgb(0, 0, 200),
                              qRgb(200, 120, 0), qRgb(120, 0, 160), qRgb(0, 150, 150),
                              qRgb(220, 220, 0), qRgb(200, 0, 200), qRgb(90, 60, 30)};

std::string slotFile(int n) { return "VIQ" + std::to_string(n) + ".FDIB"; }

// Slot n as a 320 x 240 image of its colour, in the program folder.
void writeSlot(int n) {
  const QRgb colour = kSlotColours[n - 1];
  layer l(320, 240, kSpaceRgb | 7);
  const float rgb[3] = {float(qRed(colour)), float(qGreen(colour)), float(qBlue(colour))};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < l.count; ++i) l.planes[c].x[i] = rgb[c];
  }
  ASSERT_FALSE(l.writeFdib(slotFile(n), true));
}

// The slot whose colour fills the middle of the main window, 0 when none does.
int slotShown(const xtest::Session& s) {
  const QImage shot = xtest::grab(s.imageSample());
  const QRgb first = shot.pixel(0, 0) & 0xffffff;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      if ((shot.pixel(x, y) & 0xffffff) != first) return 0;
    }
  }
  for (int n = 1; n <= 9; ++n) {
    if ((kSlotColours[n - 1] & 0xffffff) == first) return n;
  }
  return 0;
}

// The slot whose colour an FDIB file of the program folder holds at its first pixel, 0 when
// it holds none of them or cannot be read.
int slotInFile(const std::string& name) {
  layer l;
  if (l.readFdib(name, true) || l.count == 0) return 0;
  const QRgb first = qRgb(int(l.planes[0].x[0]), int(l.planes[1].x[0]), int(l.planes[2].x[0]));
  for (int n = 1; n <= 9; ++n) {
    if (kSlotColours[n - 1] == first) return n;
  }
  return 0;
}

// X key codes of the number row: position n (1 to 9, 0) is key code 9 + n, key code 19 for 0.
QString rowKey(int n) { return QString::number(n == 0 ? 19 : 9 + n); }

struct LayoutCase {
  const char* layout;
  // Keys that type a digit or a symbol of a US number row away from that row, or symbols on
  // it with AltGr (X key codes with their modifiers, as xdotool takes them).
  std::vector<QString> others;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.layout; }

class NumberRowTest : public ::testing::TestWithParam<LayoutCase> {
 protected:
  void SetUp() override {
    if (!xtest::skipReason.empty()) GTEST_SKIP() << xtest::skipReason;
    VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  }
};

// The keys 1 to 9 recall the slot files VIQ1.FDIB to VIQ9.FDIB and Shift+1 to Shift+9 store
// them; 0 recalls the mask from VIQ.mask. On every layout these are the keys of the number
// row, whatever symbols the layout prints on them; no other key recalls or stores anything.
TEST_P(NumberRowTest, TheNumberRowRecallsAndStoresTheSlotsByKeyPosition) {
  const LayoutCase& c = GetParam();
  KeyboardLayout layout(c.layout);
  if (!layout.problem().empty()) GTEST_SKIP() << layout.problem();
  ASSERT_EQ(currentLayout(), c.layout) << "the server did not take the layout";

  xtest::Session s;
  for (int n = 1; n <= 9; ++n) writeSlot(n);
  ASSERT_TRUE(s.viq.start());

  // Without Shift: each key of the row recalls its slot.
  for (int n = 1; n <= 9; ++n) {
    ASSERT_TRUE(xtest::keys({rowKey(n)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return slotShown(s) == n; }))
        << "the key at position " << n << " shows slot " << slotShown(s) << " in place of slot " << n;
  }

  // The other keys do nothing. Shift+5 after them stores what is shown then, so the stored
  // picture tells whether one of them recalled a slot.
  std::vector<std::vector<unsigned char>> before(10);
  for (int n = 1; n <= 9; ++n) before[n] = viqtest::readBytes(s.folder.file(slotFile(n)));
  std::filesystem::remove(s.folder.file(slotFile(5)));
  const std::vector<QString> known = xtest::shownIds(s);
  QStringList typed(c.others.begin(), c.others.end());
  ASSERT_TRUE(xtest::keys(typed << "shift+" + rowKey(5)));
  const bool stored = xtest::waitUntil([&] { return std::filesystem::exists(s.folder.file(slotFile(5))); });
  for (const xtest::XWindow& w : s.viq.otherWindows()) {
    if (std::find(known.begin(), known.end(), w.id) == known.end()) {
      ADD_FAILURE() << "one of " << typed.join(' ').toStdString() << " opened \"" << w.name.toStdString() << "\"";
    }
  }
  ASSERT_TRUE(stored) << "Shift+5 after " << typed.join(' ').toStdString() << " stored nothing";
  EXPECT_EQ(slotInFile(slotFile(5)), 9) << "one of " << typed.join(' ').toStdString() << " recalled a slot";
  for (int n = 1; n <= 9; ++n) {
    if (n != 5) EXPECT_TRUE(viqtest::readBytes(s.folder.file(slotFile(n))) == before[n]) << "slot " << n << " was stored";
  }
  EXPECT_FALSE(std::filesystem::exists(s.folder.file("VIQ.mask"))) << "the mask was stored";

  // With Shift: each key of the row stores its slot.
  for (int n = 1; n <= 9; ++n) std::filesystem::remove(s.folder.file(slotFile(n)));
  QStringList shifted;
  for (int n = 1; n <= 9; ++n) shifted << "shift+" + rowKey(n);
  ASSERT_TRUE(xtest::keys(shifted));
  for (int n = 1; n <= 9; ++n) {
    EXPECT_TRUE(xtest::waitUntil([&] { return std::filesystem::exists(s.folder.file(slotFile(n))); }))
        << "Shift and the key at position " << n << " did not store slot " << n;
  }

  // 0 without Shift recalls the mask; with none to read the program says so. (Last: the
  // message box keeps the keyboard.)
  xtest::XWindow box;
  const std::vector<QString> shown = xtest::shownIds(s);
  ASSERT_TRUE(xtest::keys({rowKey(0)}));
  ASSERT_TRUE(s.viq.waitForNewWindow(shown, box)) << "the key at position 0 did not recall the mask";
  EXPECT_TRUE(xtest::keys({"Return"}) && s.viq.waitUntilGone(box.id));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NumberRowTest,
    ::testing::Values(
        // X key codes of the layout's keys (AltGr is ISO_Level3_Shift). US: the keypad's "*"
        // (63), alone and with Shift; Shift+8 types "*" on the number row.
        LayoutCase{"us", {"63", "shift+63"}},
        // German: "#" and "'" (51), "+" and "*" (35); AltGr+7 types "{" on the row.
        LayoutCase{"de", {"51", "shift+51", "35", "shift+35", "ISO_Level3_Shift+16"}},
        // French: "*" (51), "$" (35), "!" (61), ")" (20), none of them shifted; AltGr+3 types
        // "#" and AltGr+0 "@" on the row, whose unshifted keys type "&", "(" and the like and
        // whose shifted keys type the digits.
        LayoutCase{"fr", {"51", "35", "61", "20", "ISO_Level3_Shift+12", "ISO_Level3_Shift+19"}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.layout); });

// From the leftmost to the rightmost column of the picture that holds a red pixel; 0 when none
// does.
int redWidth(const QImage& shot) {
  int left = shot.width(), right = -1;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb c = shot.pixel(x, y);
      if (qRed(c) > 150 && qGreen(c) < 100 && qBlue(c) < 100) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  return right < 0 ? 0 : right - left + 1;
}

// F12 switches conditional operations off and on: the first byte of the settings record,
// which the program writes to viq.ini when it ends. Off, the Cond menu's title shows the words
// "Cond(Off)" in red at the size of their 62 x 15 picture, not shrunk to a small icon.
TEST_F(XServerTest, F12SwitchesConditionalOperations) {
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  xtest::Program viq(folder.path());
  for (int expected : {0, 1}) {
    ASSERT_TRUE(viq.start());
    ASSERT_TRUE(xtest::keys({"F12"}));
    if (expected == 0) {
      const QRect menuBar(viq.mainWindow().rect.topLeft(), QSize(viq.mainWindow().rect.width(), 20));
      int width = 0;
      EXPECT_TRUE(xtest::waitUntil([&] { return (width = redWidth(xtest::grab(menuBar))) >= 62 / 2; }))
          << "the red title is " << width << " pixels wide";
    }
    ASSERT_TRUE(viq.quitByKeys()) << viq.output().toStdString();
    const std::vector<unsigned char> record = viqtest::readBytes(folder.file("viq.ini"));
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record[0], expected) << (expected ? "F12 did not switch them on again" : "F12 did not switch them off");
  }
}

}  // namespace
