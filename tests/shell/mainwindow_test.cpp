// The real main window on the offscreen platform: menus, status panes, image windows, the
// progress pane and Ctrl+Break on the UI thread and on the worker thread, closing a window
// while its worker thread runs, and numbers in the C locale.

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <clocale>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/childframe.h"
#include "app/commandroute.h"
#include "app/qt/imageview.h"
#include "app/qt/mainwindow.h"
#include "app/qt/statuspanes.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "app/viqapp.h"
#include "image/colorspace.h"
#include "numeric/progress.h"
#include "platform/api/keys.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "platform/qt/filefilter.h"
#include "platform/qt/keymap.h"
#include "platform/qt/keyfilter.h"
#include "platform/qt/qtplatform.h"
#include "platform/testing/scripted_ui.h"
#include "resources/resources.h"
#include "tests/support/test_hooks.h"

namespace {

using platform::testing::ScriptedUi;

// Runs the whole main window, with one image window open, through its menus, status panes, keys
// and worker thread. The window is built on a temporary folder, and events are either sent to
// view() or queued and then let through by processEvents. The worker tests start an operation with
// RunInWorkerThread and wait with QTRY_VERIFY_WITH_TIMEOUT until workerThread is null; that wait
// keeps the event loop turning, which the worker needs for the work it hands to the UI thread.
// Cancelling reaches an operation as a bool thrown out of StepProgress. The free tests at the end
// check key mapping, file filters and number formats without a window.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theSettings = settings();
    window = std::make_unique<MainWindow>(folder.path());
    // As the program starts: at the screen's size before the first image window opens.
    if (QScreen* screen = QGuiApplication::primaryScreen()) window->setGeometry(screen->availableGeometry());
    window->showMaximized();
    theApp.OnFileNew();
    QApplication::processEvents();
  }
  void TearDown() override {
    // A test may already have destroyed the window itself; resetting the empty pointer again does
    // nothing.
    window.reset();
    theSettings = settings();
  }
  ImageView* view() {
    QMdiSubWindow* s = window->mdi()->currentSubWindow();
    return s ? qobject_cast<ImageView*>(s->widget()) : nullptr;
  }
  // A window wider than the offscreen screen, so that the status bar has the room for every
  // pane's full width.
  void giveThePanesRoom() {
    // Leaves the maximised state first, since a maximised window would not keep the geometry set
    // next.
    window->showNormal();
    window->setGeometry(0, 0, 1600, 768);
    QApplication::processEvents();
  }

  // Starts a long operation on the window's worker thread: once `go` is set, a progress step
  // every 100 µs for about ten seconds; `cancelled` is set when Ctrl+Break stops it.
  void startLongWorker(std::atomic<bool>& started, std::atomic<bool>& cancelled, std::atomic<bool>& go) {
    // The operation outlives this call and holds pointers to the caller's three flags, so the
    // caller has to keep them alive until the worker has ended.
    view()->wnd().RunInWorkerThread([s = &started, c = &cancelled, g = &go] {
      // Comes before `started` is set, so a test that has seen the flag knows that the progress is
      // set up. The total is ten times the number of steps, so the loop ends well short of it.
      StartProgress(1e6f);
      *s = true;
      while (!*g) QThread::usleep(100);
      try {
        for (int i = 0; i < 100000; ++i) {
          StepProgress();
          QThread::usleep(100);
        }
      } catch (bool) {
        *c = true;
        // Passed on after it is recorded, so that the code running the worker learns of the
        // cancellation too.
        throw;
      }
    });
  }

  viqtest::TempProgramFolder folder;
  std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, StartsWithTheWholeMenuSixPanesAndOneMaximisedWindow) {
  QList<QAction*> titles = window->menuBar()->actions();
  ASSERT_EQ(titles.size(), res::MenuCount);
  EXPECT_EQ(titles[0]->text(), "&File");
  EXPECT_EQ(titles[res::MenuCond]->text(), "Cond( On)");
  EXPECT_EQ(titles[res::MenuNoOp]->text(), "NoOp");
  // Every item of the resource is in the menus, disabled when nobody answers it.
  int items = 0;
  for (const res::MenuRow& row : res::mainMenu()) {
    if (row.kind != res::ITEM) continue;
    ++items;
    ASSERT_FALSE(window->actionsFor(row.id).empty()) << row.id;
  }
  // Guards the loop above, which would pass without a single check if the table were empty.
  EXPECT_GT(items, 250);
  window->refreshMenus();
  EXPECT_FALSE(window->actionsFor(4164)[0]->isEnabled());
  EXPECT_TRUE(window->actionsFor(res::ID_FILE_NEW)[0]->isEnabled());
  EXPECT_TRUE(window->actionsFor(4041)[0]->isEnabled());
  EXPECT_EQ(window->actionsFor(4000)[0]->text(), "Open Image\tO");

  const char* titlesOfPanes[] = {"Dimensions", "CSpace", "Channels", "Visible Layer", "Pixel Info (Left Click)",
                                 "Elapsed Time"};
  const int widths[] = {70, 42, 42, 60, 350, 300};
  giveThePanesRoom();
  for (int i = 0; i < 6; ++i) {
    // Pane 5 shows the window's elapsed time once the new window has refreshed: none yet.
    EXPECT_EQ(window->paneText(i), i == 5 ? "" : titlesOfPanes[i]) << i;
    // The panes are found by object name, built from 4170 plus the index: pane 4 is "pane4174".
    auto* pane = window->statusBar()->findChild<StatusPane*>(QStringLiteral("pane%1").arg(4170 + i));
    ASSERT_NE(pane, nullptr);
    // The listed widths are lower limits; a pane may be wider when its texts need it.
    EXPECT_GE(pane->width(), widths[i]);
  }
  ASSERT_EQ(window->mdi()->subWindowList().size(), 1);
  EXPECT_TRUE(window->mdi()->subWindowList()[0]->isMaximized());
  // The count of open image windows is global; it falls back to 0 when the last one has really
  // closed.
  EXPECT_EQ(frameCount, 1);
}

TEST_F(MainWindowTest, StatusPanesShowTheirLongestTextsWhole) {
  // The texts the refresh puts into panes 0 to 3, and their headings.
  std::vector<std::pair<int, QString>> texts = {
      {0, "Dimensions"},    {0, "  1024 X 1024"}, {0, "  9999 X 9999"}, {0, "12000 X 800"},
      {1, "CSpace"},        {2, "Channels"},      {3, "Visible Layer"}, {3, "Layer 1 of 1"},
      {3, "Layer 1 of 2"},  {3, "Layer 2 of 2"},  {4, "Pixel Info (Left Click)"},
      {4, "  (290, 78) [255, 251, 215] (965.00, 949.00, 815.00, 952.00)"},
      {5, "Elapsed Time"},
  };
  giveThePanesRoom();
  int count = 0;
  const ColorSpaceInfo* spaces = ColorSpaces(count);
  // Each colour space adds two texts: its name for pane 1 and its channel letters, joined into one
  // string, for pane 2.
  for (int k = 0; k < count; ++k) {
    texts.emplace_back(1, spaces[k].name);
    QString letters;
    // A space with fewer channels has null entries, which add nothing.
    for (const char* l : spaces[k].letters) letters += l ? l : "";
    texts.emplace_back(2, letters);
  }
  for (const auto& [i, text] : texts) {
    auto* pane = window->statusBar()->findChild<StatusPane*>(QStringLiteral("pane%1").arg(4170 + i));
    ASSERT_NE(pane, nullptr);
    // Measured in the pane's own font against the area inside its frame, so the text is whole only
    // if it fits between the borders.
    EXPECT_LE(pane->fontMetrics().horizontalAdvance(text), pane->contentsRect().width())
        << "pane " << i << " clips \"" << text.toStdString() << "\"";
  }
}

TEST_F(MainWindowTest, StatusPanesNeverOverlapAndTheReadOutStaysWholeOnANarrowScreen) {
  // A long text for the last pane, so that it competes with the read-out for the room in the bar.
  const QString elapsed = QStringLiteral("215.00 secs, 3.58 mins., 0.06 hrs., 0.00 days");
  const QString readOuts[] = {
      QStringLiteral("  (290, 78) [255, 251, 215] (965.00, 949.00, 815.00, 100.00)"),
      QStringLiteral("  (11999, 7999) [0, 0, 0] (10000.00, -10000.00, 10000.00, -10000.00)"),
      QStringLiteral("  (11999, 7999) [0, 0, 0] (-999999.99, -888888.88, -999999.99, -888888.88)"),
  };
  QStatusBar* bar = window->statusBar();
  window->showNormal();
  for (int width : {1024, 1280}) {
    window->setGeometry(0, 0, width, 768);
    QApplication::processEvents();
    // If the panes forced the window wider than asked, the checks below would pass without ever
    // trying the narrow width.
    ASSERT_EQ(window->width(), width) << "the window takes the screen's width";
    for (const QString& readOut : readOuts) {
      SCOPED_TRACE(testing::Message() << width << " px: " << readOut.toStdString());
      window->setPaneText(4, readOut.toStdString());
      window->setPaneText(5, elapsed.toStdString());
      QApplication::processEvents();
      std::vector<QRect> shown;
      for (int i = 0; i < 6; ++i) {
        auto* pane = bar->findChild<StatusPane*>(QStringLiteral("pane%1").arg(4170 + i));
        ASSERT_NE(pane, nullptr);
        // A pane may give up its room altogether. Hidden or without width, it can cover nothing
        // and is left out.
        if (!pane->isVisible() || pane->width() == 0) continue;
        // Position within the status bar, whatever widget the pane sits in, so that all the
        // rectangles share one origin.
        const QRect r(pane->mapTo(bar, QPoint(0, 0)), pane->size());
        EXPECT_TRUE(bar->rect().contains(r)) << "pane " << i << " lies outside the bar";
        // Each pane is compared with those before it, so every pair of visible panes is checked
        // once.
        for (const QRect& other : shown) EXPECT_FALSE(r.intersects(other)) << "pane " << i << " lies over another";
        shown.push_back(r);
      }
      auto* pane4 = bar->findChild<StatusPane*>(QStringLiteral("pane4174"));
      EXPECT_LE(pane4->fontMetrics().horizontalAdvance(readOut), pane4->contentsRect().width())
          << "the read-out is cut";
    }
  }
}

TEST_F(MainWindowTest, ArrangeIconsLinesTheMinimisedWindowsUpAlongTheBottom) {
  theApp.OnFileNew();
  theApp.OnFileNew();
  QApplication::processEvents();
  // Creation order keeps the indices fixed, while activating or minimising windows changes the
  // other orders.
  QList<QMdiSubWindow*> subs = window->mdi()->subWindowList(QMdiArea::CreationOrder);
  ASSERT_EQ(subs.size(), 3);
  for (QMdiSubWindow* s : subs) s->showNormal();
  subs[0]->setGeometry(10, 10, 200, 150);
  for (int k : {1, 2}) {
    subs[k]->showMinimized();
    // Puts the two at (150, 60) and (200, 120), away from the bottom and from each other, so that
    // the command has something to arrange.
    subs[k]->move(100 + 50 * k, 60 * k);
  }
  QApplication::processEvents();
  EXPECT_TRUE(window->execute(res::ID_WINDOW_ARRANGE));
  QApplication::processEvents();
  const int bottom = window->mdi()->viewport()->height();
  EXPECT_EQ(subs[1]->geometry().left(), 0);
  // QRect::right() is the last column inside the rectangle, so the neighbour begins one further
  // on. The same holds for bottom() below.
  EXPECT_EQ(subs[2]->geometry().left(), subs[1]->geometry().right() + 1);
  for (int k : {1, 2}) EXPECT_EQ(subs[k]->geometry().bottom() + 1, bottom) << k;
  EXPECT_EQ(subs[0]->geometry(), QRect(10, 10, 200, 150)) << "a window that is not minimised stays";
}

TEST_F(MainWindowTest, FileNewAndCloseThroughTheirKeys) {
  const QRect area = window->mdi()->viewport()->rect();
  // A usable size inside the client area, not a bare title bar.
  auto usable = [&](const QRect& r) {
    // At least half the area each way and wholly inside it; a window shrunk to its title bar fails
    // on the height.
    return r.width() >= area.width() / 2 && r.height() >= area.height() / 2 && area.contains(r);
  };
  QMdiSubWindow* first = window->mdi()->currentSubWindow();
  ASSERT_TRUE(first && first->isMaximized());
  // While the first window is maximised a second one opens maximised in its place, and the
  // first is restored; closed, the first is maximised again. With the first not maximised, the
  // second opens normal.
  for (bool maximised : {true, false}) {
    SCOPED_TRACE(maximised ? "the first maximised" : "the first normal");
    // The second round relies on the end of the first, which left this window maximised again.
    if (!maximised) first->showNormal();
    QTest::keyClick(view(), Qt::Key_N, Qt::ControlModifier);
    QApplication::processEvents();
    ASSERT_EQ(window->mdi()->subWindowList().size(), 2);
    QMdiSubWindow* second = window->mdi()->currentSubWindow();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->isMaximized(), maximised);
    EXPECT_FALSE(first->isMaximized());
    EXPECT_TRUE(usable(first->geometry())) << "the first";
    if (!maximised) EXPECT_TRUE(usable(second->geometry())) << "the second";
    // view() is looked up anew and now means the second window, so Shift+N closes that one and not
    // the first.
    QTest::keyClick(view(), Qt::Key_N, Qt::ShiftModifier);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(window->mdi()->subWindowList().size(), 1);
    EXPECT_EQ(frameCount, 1);
    EXPECT_EQ(first->isMaximized(), maximised);
  }
}

TEST_F(MainWindowTest, LongOperationOnTheUiThreadRepaintsPaneFiveAndStopsOnCtrlBreak) {
  ProgressPane* pane = window->progressPane();
  // Only paints made after this point count, as opening the window may already have painted the
  // bar.
  int paintsBefore = pane->barPaints();
  bool cancelled = false;
  int steps = 0;
  {
    // Marks a command as running. Ordinary keys are held back meanwhile, but Ctrl+Break has to get
    // through.
    platform::UiBusy busy;
    StartProgress(100);
    // The chord waits in the queue until the progress functions let events through.
    QCoreApplication::postEvent(view(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Pause, Qt::ControlModifier));
    try {
      // The limit makes the test fail after some five seconds or more instead of hanging when the
      // chord is never noticed.
      for (; steps < 5000; ++steps) {
        StepProgress();
        QThread::msleep(1);
      }
    } catch (bool) {
      cancelled = true;
    }
  }
  EXPECT_TRUE(cancelled);
  EXPECT_LT(steps, 5000);
  // Leaving the loop by the exception does not end the bar mode by itself, hence the
  // SuspendProgress at the end.
  EXPECT_TRUE(pane->barMode());
  EXPECT_GT(pane->barPaints(), paintsBefore) << "the bar is repainted while the operation runs";
  SuspendProgress();
}

TEST_F(MainWindowTest, WorkerThreadRunsAndHandsItsUiWorkToTheUiThread) {
  CImageWnd& w = view()->wnd();
  std::atomic<bool> messageOnUiThread{false};
  // Stands in for the dialogs and expects exactly this text and title. done() at the end tells
  // whether the message really came.
  ScriptedUi ui;
  ui.expectMessage("done", "Viqworks");
  std::atomic<int> stepsDone{0};
  w.RunInWorkerThread([&] {
    StartProgress(50);
    for (int i = 0; i < 50; ++i) {
      StepProgress();
      stepsDone++;
    }
    // The flag records the thread on which this closure runs, not that of the message call after
    // it.
    platform::onUi([&] { messageOnUiThread = platform::isUiThread(); });
    platform::ui().message("done", "Viqworks", platform::Icon::None);
    w.RefreshAfterOperation(false, true, true);
  });
  // Already set when RunInWorkerThread returns, before any event has been processed.
  EXPECT_TRUE(workerBusy);
  // A wait that blocked the UI thread would never let the closure, the message and the refresh run
  // there.
  QTRY_VERIFY_WITH_TIMEOUT(workerThread == nullptr, 10000);
  EXPECT_EQ(stepsDone.load(), 50);
  EXPECT_TRUE(messageOnUiThread);
  EXPECT_FALSE(workerBusy);
  EXPECT_TRUE(runInWorker);
  // The refresh shows the elapsed time, which the status refresh keeps in pane 5.
  EXPECT_TRUE(window->paneText(5).endsWith("days")) << window->paneText(5).toStdString();
  EXPECT_TRUE(ui.done());
}

TEST_F(MainWindowTest, CtrlBreakStopsTheWorkerThread) {
  std::atomic<bool> started{false}, go{true}, cancelled{false};
  startLongWorker(started, cancelled, go);
  QTRY_VERIFY_WITH_TIMEOUT(started.load(), 5000);
  // The key is handled on the UI thread; the worker finds out at a later StepProgress, which
  // throws.
  QTest::keyClick(view(), Qt::Key_Pause, Qt::ControlModifier);
  QTRY_VERIFY_WITH_TIMEOUT(workerThread == nullptr, 10000);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(workerBusy);
}

TEST_F(MainWindowTest, CtrlBreakForTheWorkerSurvivesACommandOfTheUiThread) {
  // The chord is pressed, then a posted command (the focus refresh) runs on the UI thread
  // before the worker first polls: the worker must still see the chord.
  std::atomic<bool> started{false}, go{false}, cancelled{false};
  // With `go` still false the worker waits before its first StepProgress, so it cannot notice the
  // chord too early.
  startLongWorker(started, cancelled, go);
  QTRY_VERIFY_WITH_TIMEOUT(started.load(), 5000);
  QTest::keyClick(view(), Qt::Key_Pause, Qt::ControlModifier);
  view()->postCommand(4068);
  // Runs the posted command to its end before `go` is set. That fixes the order of chord, command
  // and first poll without relying on timing.
  QApplication::processEvents();
  go = true;
  QTRY_VERIFY_WITH_TIMEOUT(workerThread == nullptr, 10000);
  EXPECT_TRUE(cancelled);
}

TEST_F(MainWindowTest, ClosingAWindowWhileItsWorkerRunsStopsAndClosesIt) {
  CImageWnd& w = view()->wnd();
  std::atomic<bool> started{false};
  w.RunInWorkerThread([&] {
    StartProgress(1e6f);
    started = true;
    for (int i = 0; i < 100000; ++i) {
      StepProgress();
      QThread::usleep(100);
    }
  });
  QTRY_VERIFY_WITH_TIMEOUT(started.load(), 5000);
  QMdiSubWindow* sub = window->mdi()->currentSubWindow();
  sub->close();
  // No events have been processed since close(), so the subwindow still exists here and may be
  // asked.
  EXPECT_FALSE(sub->isVisible()) << "hidden while the operation stops";
  // Both are needed: the worker must have ended and the frame must really be gone, not just
  // hidden. From here on `sub` may be deleted, so the list is checked instead.
  QTRY_VERIFY_WITH_TIMEOUT(workerThread == nullptr && frameCount == 0, 10000);
  EXPECT_TRUE(window->mdi()->subWindowList().isEmpty());
}

TEST_F(MainWindowTest, ClosingTheMainWindowWaitsForTheWorker) {
  CImageWnd& w = view()->wnd();
  std::atomic<bool> started{false};
  w.RunInWorkerThread([&] {
    StartProgress(1e6f);
    started = true;
    for (int i = 0; i < 100000; ++i) {
      StepProgress();
      QThread::usleep(100);
    }
  });
  QTRY_VERIFY_WITH_TIMEOUT(started.load(), 5000);
  // The close is asked for while the worker is still running, so the window goes only in the wait
  // below, once the operation has stopped.
  window->close();
  QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible() && workerThread == nullptr, 10000);
  // Destroyed before the check, so the file counts whether it is written on closing or on
  // destruction.
  window.reset();
  EXPECT_TRUE(std::filesystem::exists(folder.file("viq.ini")));
}

TEST_F(MainWindowTest, BackgroundOfTheMdiAreaIsTheSettingsColour) {
  // With no image window left, the middle of the viewport shows the bare background.
  window->mdi()->closeAllSubWindows();
  QApplication::processEvents();
  theSettings.frameRed = 140;
  theSettings.frameGreen = 0x12390;  // only the low byte counts
  theSettings.frameBlue = 148;
  QImage img = window->mdi()->viewport()->grab().toImage();
  // 0x12390 cut to its low byte is 0x90, so green comes out as 144.
  EXPECT_EQ(img.pixelColor(img.width() / 2, img.height() / 2), QColor(140, 0x90, 148));
}

TEST(Keys, QtKeysMapToTheAcceleratorTable) {
  // `scan` is the physical key and `text` what the layout types with it. Scan codes 10 to 19 are
  // the digit row, so "#" on 12 and ")" on 19 are the shifted keys 3 and 0 of a US keyboard. An id
  // of 0 means no command.
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    quint32 scan;
    QString text;
    int id;
  } cases[] = {
      {Qt::Key_X, Qt::NoModifier, 53, "x", 4016},
      {Qt::Key_X, Qt::ShiftModifier, 53, "X", 4015},
      {Qt::Key_F2, Qt::ControlModifier, 68, "", 4115},
      {Qt::Key_NumberSign, Qt::ShiftModifier, 12, "#", 4257},
      {Qt::Key_ParenRight, Qt::ShiftModifier, 19, ")", 4337},
      {Qt::Key_1, Qt::AltModifier | Qt::ShiftModifier, 10, "", 4185},
      {Qt::Key_Plus, Qt::KeypadModifier, 86, "+", 4065},
      {Qt::Key_3, Qt::KeypadModifier, 89, "3", 4355},
      {Qt::Key_Delete, Qt::ShiftModifier | Qt::AltModifier, 119, "", 4305},
      {Qt::Key_Escape, Qt::ShiftModifier, 9, "", res::ID_APP_EXIT},
      {Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier, 113, "", 4189},
      // A letter key (W on a US keyboard) whose layout types "2" is no digit key.
      {Qt::Key_2, Qt::NoModifier, 25, "2", 0},
  };
  for (const Case& c : cases) {
    // The native key and native modifiers are 0, so the mapping has to manage with the Qt key, the
    // modifiers, the scan code and the text.
    QKeyEvent e(QEvent::KeyPress, c.key, c.mods, c.scan, 0, 0, c.text);
    platform::VirtualKey v = platform::virtualKeyOf(e);
    EXPECT_EQ(res::acceleratorFor(v.vk, v.mods), c.id) << c.key;
  }
  EXPECT_EQ(res::acceleratorForChar('<'), 4135);
  // On a US keyboard "," and "<" share a key, and both forms lead to the same command.
  EXPECT_EQ(res::acceleratorForChar(','), 4135);
  EXPECT_EQ(res::acceleratorForChar('.'), 4134);
  EXPECT_EQ(res::acceleratorForChar('='), 4017);
}

TEST(Keys, CtrlBreakInEachForm) {
  QKeyEvent synthetic(QEvent::KeyPress, Qt::Key_Pause, Qt::ControlModifier);
  // Here the Qt key is 0, so the chord can be recognised only by its native values and the Ctrl
  // modifier.
  QKeyEvent x11(QEvent::KeyPress, 0, Qt::ControlModifier, 127, 0xff6b, 0);
  QKeyEvent cancel(QEvent::KeyPress, Qt::Key_Cancel, Qt::ControlModifier);
  QKeyEvent plainPause(QEvent::KeyPress, Qt::Key_Pause, Qt::NoModifier);
  EXPECT_TRUE(platform::isBreakChord(synthetic));
  EXPECT_TRUE(platform::isBreakChord(x11));
  EXPECT_TRUE(platform::isBreakChord(cancel));
  EXPECT_FALSE(platform::isBreakChord(plainPause));
}

TEST(FileFilters, ProgramFiltersBecomeQtNameFilters) {
  // Labels and pattern lists alternate between the bars; the closing bar starts no third filter.
  QStringList f = platform::qtNameFilters("(*.VIQ)|*.VIQ|Images|*.png;*.Jpg|");
  ASSERT_EQ(f.size(), 2);
  EXPECT_EQ(f[0], "(*.VIQ) (*.VIQ *.viq)");
  // Each pattern is given as written, in lower case and in upper case, without repeats: "*.png"
  // yields two forms, "*.Jpg" three. This matters where file names are case-sensitive.
  EXPECT_EQ(f[1], "Images (*.png *.PNG *.Jpg *.jpg *.JPG)");
}

TEST(Locale, NumbersAsTextUseThePoint) {
  // Whatever LC_ALL says, the program reads and writes numbers in the C form.
  EXPECT_EQ(FormatText("%f", 0.5), "0.500000");
  // The argument is in milliseconds: 1500 is 1.50 seconds and 0.025 minutes, shown as 0.03.
  EXPECT_EQ(ElapsedTimeText(1500), "1.50 secs, 0.03 mins., 0.00 hrs., 0.00 days");
  // Under a locale with a decimal comma, strtod would stop at the point and return 2.
  EXPECT_DOUBLE_EQ(std::strtod("2.25", nullptr), 2.25);
  EXPECT_EQ(QString::number(0.5), "0.5");
  EXPECT_EQ(QLocale().toString(1.5), "1.5");
}

}  // namespace
