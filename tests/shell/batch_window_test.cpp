// Batch and sequence commands in the real main window: a batch on the worker thread with its
// dialog answered on the UI thread, and a slide show stopped by the Ctrl+Pause key.

#include <QApplication>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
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
  QMdiSubWindow* child = view()->subWindow();
  ASSERT_NE(child, nullptr);
  w.m_seqNames = files;
  theSettings.fileParams.batchAnimationDelay = 5;
  // Each title the window takes during the show, as the index of its file (-1: no file of the
  // sequence). The title names the file the window opened, so the list is the order shown.
  std::vector<int> shown;
  QObject::connect(child, &QWidget::windowTitleChanged, [&](const QString& title) {
    int k = static_cast<int>(files.size()) - 1;
    while (k >= 0 && !title.startsWith(QString::fromStdString(files[static_cast<std::size_t>(k)] + "  ("))) --k;
    shown.push_back(k);
  });
  // Ctrl+Pause once the show has moved from its first picture to another, however long it takes
  // to start; a show that never gets that far is stopped after ten seconds all the same.
  bool pressed = false, timedOut = false;
  QTimer press, deadline;
  QObject::connect(&press, &QTimer::timeout, [&] {
    if (pressed || shown.size() < 2) return;
    pressed = true;
    QTest::keyClick(view(), Qt::Key_Pause, Qt::ControlModifier);
  });
  QObject::connect(&deadline, &QTimer::timeout, [&] {
    timedOut = true;
    QTest::keyClick(view(), Qt::Key_Pause, Qt::ControlModifier);
  });
  deadline.setSingleShot(true);
  press.start(5);
  deadline.start(10000);
  ASSERT_TRUE(window->execute(4221));
  press.stop();
  deadline.stop();
  ASSERT_FALSE(timedOut) << "no second picture within ten seconds; pictures shown: " << shown.size();
  EXPECT_FALSE(batchMode);
  EXPECT_EQ(w.m_seqNames.size(), 3u);
  // The show went through the sequence in order, from the first file on.
  ASSERT_GE(shown.size(), 2u);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == static_cast<int>(i % files.size())) continue;
    ADD_FAILURE() << "picture " << i << " of the show was file " << shown[i];
    break;
  }
  // The window keeps the name of the file it ended on, and shows that file's picture: its red
  // is 10, 20 or 30 by its place in the sequence.
  const auto last = std::find(files.begin(), files.end(), w.m_path);
  ASSERT_TRUE(last != files.end()) << "the window's file after the show: '" << w.m_path << "'";
  const int k = static_cast<int>(last - files.begin());
  EXPECT_EQ(k, shown.back());
  EXPECT_TRUE(child->windowTitle().startsWith(QString::fromStdString(w.m_path + "  (")))
      << child->windowTitle().toStdString();
  ASSERT_GT(w.m_topLayer.count, 0);
  ASSERT_GT(w.m_topLayer.planes[0].mn, 0);
  EXPECT_EQ(w.m_topLayer.planes[0].x[0], 10.0f * (k + 1));
  QImage shot = view()->grab().toImage();
  const QColor centre = shot.pixelColor(view()->width() / 2, view()->height() / 2);
  EXPECT_EQ(centre.red(), 10 * (k + 1));
  EXPECT_EQ(centre.green(), 50);
  EXPECT_EQ(centre.blue(), 200);
}

}  // namespace
