// Keys and clicks as a real X server delivers them: Ctrl+Pause stops a long operation on the UI
// thread and on the worker thread; while a command runs, the main window's input is held back
// but a dialog the command opens takes input, its drop-down lists included; and Shift+Esc ends
// the real program through its normal shut-down wherever the pointer is.

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/qt/imageview.h"
#include "app/qt/mainwindow.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "app/viqapp.h"
#include "numeric/progress.h"
#include "platform/qt/qtplatform.h"
#include "tests/support/test_hooks.h"
#include "tests/xvfb/xserver.h"

namespace {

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
    EXPECT_TRUE(chord.state() == QProcess::NotRunning || chord.waitForFinished(10000)) << "xdotool did not finish";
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
  QTRY_VERIFY_WITH_TIMEOUT(started.load(), 10000);
  EXPECT_EQ(xdotool({"key", "ctrl+Pause"}), 0);
  QTRY_VERIFY_WITH_TIMEOUT(workerThread == nullptr, 40000);
  EXPECT_TRUE(workerCancelled);
}

// Counts the key presses of one key and the mouse presses that reach the widgets it watches.
class InputSpy : public QObject {
 public:
  int keys = 0, clicks = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_K) keys++;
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
  QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), 5000);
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

    // A dialog the command opens: its combo box's list by mouse and keys.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isActiveWindow(), 5000);
    ASSERT_TRUE(clickAt(combo.mapToGlobal(QPoint(combo.width() - 6, combo.height() / 2))));
    QTRY_VERIFY_WITH_TIMEOUT(combo.view()->isVisible(), 5000);
    ASSERT_EQ(xdotool({"key", "End", "Return"}), 0);
    QTest::qWait(300);
    EXPECT_EQ(combo.currentIndex(), 2) << "the list took no keys";
    EXPECT_FALSE(combo.view()->isVisible());
    // Opened again, a click on an item picks it.
    ASSERT_TRUE(clickAt(combo.mapToGlobal(QPoint(combo.width() - 6, combo.height() / 2))));
    QTRY_VERIFY_WITH_TIMEOUT(combo.view()->isVisible(), 5000);
    QAbstractItemView* list = combo.view();
    ASSERT_TRUE(clickAt(list->viewport()->mapToGlobal(list->visualRect(list->model()->index(0, 0)).center())));
    QTest::qWait(300);
    EXPECT_EQ(combo.currentIndex(), 0) << "the list took no click";
    EXPECT_FALSE(combo.view()->isVisible());

    // A click outside the open list, on the main window, only closes the list.
    ASSERT_TRUE(clickAt(combo.mapToGlobal(QPoint(combo.width() - 6, combo.height() / 2))));
    QTRY_VERIFY_WITH_TIMEOUT(combo.view()->isVisible(), 5000);
    ASSERT_TRUE(clickAt(QPoint(100, 600)));
    QTRY_VERIFY_WITH_TIMEOUT(!combo.view()->isVisible(), 5000);
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_TRUE(dialog.isVisible());

    // The completer's list takes Escape, and the dialog stays.
    edit.setFocus();
    ASSERT_EQ(xdotool({"key", "a"}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(completer.popup()->isVisible(), 5000);
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    QTest::qWait(300);
    EXPECT_FALSE(completer.popup()->isVisible()) << "the completer's list took no Escape";
    EXPECT_TRUE(dialog.isVisible());
    // Nothing of this reached the main window.
    EXPECT_EQ(spy.keys, 0);
    EXPECT_EQ(spy.clicks, 0);
    closeLists();
  }
  // The command has ended: the held key arrives, the click never does.
  QTRY_COMPARE_WITH_TIMEOUT(spy.keys > 0, true, 5000);
  QTest::qWait(200);
  EXPECT_EQ(spy.clicks, 0);
}

TEST_F(XServerTest, ShiftEscEndsTheProgramThroughItsShutDown) {
  xtest::Program viq(folder.path());
  ASSERT_TRUE(viq.start());
  // Without a window manager the keyboard focus follows the pointer unless the program takes
  // it: the keys must arrive with the pointer away from the window.
  EXPECT_EQ(xdotool({"windowsize", viq.mainWindow().id, "400", "300"}), 0);
  EXPECT_EQ(xdotool({"mousemove", "900", "700"}), 0);
  EXPECT_TRUE(viq.quitByKeys()) << "the program is still running, or failed: " << viq.output().toStdString();
  EXPECT_TRUE(std::filesystem::exists(folder.file("viq.ini"))) << "the settings were written at shut-down";
}

}  // namespace
