// Batch and sequence commands in the real main window: a batch on the worker thread with its
// dialog answered on the UI thread, and a slide show stopped by the Ctrl+Pause key.

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/qt/imageview.h"
#include "app/qt/mainwindow.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "app/viqapp.h"
#include "image/imagefiles.h"
#include "platform/testing/scripted_ui.h"
#include "tests/support/test_hooks.h"

namespace {

using platform::testing::ScriptedUi;

class BatchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    theSettings.autoQuery = 0;
    SetText(theSettings.fileParams.batchSuffix, "_b");
    SetText(theSettings.fileParams.batchExtension, "PNG");
    window = std::make_unique<MainWindow>(folder.path());
    window->showMaximized();
    theApp.OnFileNew();
    QApplication::processEvents();
    for (int k = 0; k < 3; ++k) {
      layer l(3, 2, 16 | 7);
      l.planes[0].fill(10.0f * (k + 1));
      l.planes[1].fill(50);
      l.planes[2].fill(200);
      files.push_back(folder.file(std::string(1, static_cast<char>('a' + k)) + ".png"));
      ASSERT_EQ(WritePngImage(l, files.back(), 8, 6), nullptr);
    }
  }
  void TearDown() override {
    window.reset();
    theSettings = settings();
  }
  ImageView* view() { return qobject_cast<ImageView*>(window->mdi()->currentSubWindow()->widget()); }

  viqtest::TempProgramFolder folder;
  std::unique_ptr<MainWindow> window;
  std::vector<std::string> files;
};

TEST_F(BatchWindowTest, BatchRunsOnTheWorkerThreadWithItsDialogOnTheUiThread) {
  CImageWnd& w = view()->wnd();
  ASSERT_TRUE(runInWorker);
  w.SetCurrentOperation(4106, false);
  ScriptedUi ui;
  ui.expectFile().chooseAll(files);
  ASSERT_TRUE(window->execute(4026));
  QTRY_VERIFY_WITH_TIMEOUT(workerThread == nullptr, 10000);
  for (const char* name : {"a_b.PNG", "b_b.PNG", "c_b.PNG"}) EXPECT_TRUE(std::filesystem::exists(folder.file(name)));
  EXPECT_EQ(w.m_statusText, "Processed 3 of 3");
  EXPECT_EQ(window->paneText(4).toStdString(), "Processed 3 of 3");
  EXPECT_FALSE(batchMode);
  EXPECT_FALSE(workerBusy);
}

TEST_F(BatchWindowTest, SlideShowRunsUntilCtrlPause) {
  CImageWnd& w = view()->wnd();
  w.m_seqNames = files;
  theSettings.fileParams.batchAnimationDelay = 5;
  // Ctrl+Pause once the show has opened its first picture (the new window has no file), however
  // long the show takes to start.
  bool pressed = false;
  QTimer press;
  QObject::connect(&press, &QTimer::timeout, [&] {
    if (pressed || w.m_path.empty()) return;
    pressed = true;
    QTest::keyClick(view(), Qt::Key_Pause, Qt::ControlModifier);
  });
  press.start(5);
  ASSERT_TRUE(window->execute(4221));
  press.stop();
  ASSERT_TRUE(pressed);
  EXPECT_FALSE(batchMode);
  EXPECT_EQ(w.m_seqNames.size(), 3u);
  // The window shows the file opened last.
  ASSERT_GT(w.m_topLayer.count, 0);
  const float red = w.m_topLayer.planes[0].x[0];
  QImage shot = view()->grab().toImage();
  const int x = view()->width() / 2, y = view()->height() / 2;
  EXPECT_EQ(shot.pixelColor(x, y).red(), static_cast<int>(red));
}

}  // namespace
