// Keys as a real X server delivers them: Ctrl+Pause stops a long operation on the UI thread
// and on the worker thread, and Shift+Esc ends the real program through its normal shut-down
// wherever the pointer is.

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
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

// Runs xdotool and waits for it; its exit code, or -1 when it did not finish.
int xdotool(const QStringList& args, int waitMs = 20000) {
  QProcess p;
  p.start("xdotool", args);
  if (!p.waitForFinished(waitMs)) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  return p.exitCode();
}

class XServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xtest::skipReason.empty()) GTEST_SKIP() << xtest::skipReason;
    theSettings = settings();
  }
  void TearDown() override { theSettings = settings(); }
  viqtest::TempProgramFolder folder;
};

TEST_F(XServerTest, CtrlPauseStopsALongOperationOnEitherThread) {
  MainWindow window(folder.path());
  window.setGeometry(0, 0, 1024, 768);
  window.show();
  theApp.OnFileNew();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  // Keys go to the window under the pointer when no window manager gives the focus.
  ASSERT_EQ(xdotool({"mousemove", "512", "384"}), 0);
  QApplication::processEvents();

  bool cancelled = false;
  int steps = 0;
  {
    platform::UiBusy busy;
    StartProgress(1e6f);
    QProcess::startDetached("xdotool", {"key", "ctrl+Pause"});
    try {
      for (; steps < 60000; ++steps) {
        StepProgress();
        QThread::usleep(500);
      }
    } catch (bool) {
      cancelled = true;
    }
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
  QProcess::startDetached("xdotool", {"key", "ctrl+Pause"});
  QTRY_VERIFY_WITH_TIMEOUT(workerThread == nullptr, 40000);
  EXPECT_TRUE(workerCancelled);
}

TEST_F(XServerTest, ShiftEscEndsTheProgramThroughItsShutDown) {
  std::string program = QCoreApplication::applicationDirPath().toStdString() + "/Viqworks";
  ASSERT_TRUE(std::filesystem::exists(program));
  QProcess viq;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VIQ_HOME", QString::fromStdString(folder.path()));
  env.insert("QT_QPA_PLATFORM", "xcb");
  viq.setProcessEnvironment(env);
  viq.start(QString::fromStdString(program), {});
  ASSERT_TRUE(viq.waitForStarted(10000));
  // The main window is up once xdotool finds it.
  EXPECT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--name", "^Viqworks$"}), 0);
  // Without a window manager the keyboard focus follows the pointer unless the program takes
  // it: the keys must arrive with the pointer away from the window.
  EXPECT_EQ(xdotool({"search", "--onlyvisible", "--name", "^Viqworks$", "windowsize", "400", "300"}), 0);
  EXPECT_EQ(xdotool({"mousemove", "900", "700"}), 0);
  EXPECT_EQ(xdotool({"key", "shift+Escape"}), 0);
  bool ended = viq.waitForFinished(20000);
  if (!ended) {
    viq.kill();
    viq.waitForFinished();
  }
  ASSERT_TRUE(ended) << "the program is still running";
  EXPECT_EQ(viq.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(viq.exitCode(), 0);
  EXPECT_TRUE(std::filesystem::exists(folder.file("viq.ini"))) << "the settings were written at shut-down";
}

}  // namespace
