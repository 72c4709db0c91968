// The real program's image windows under the test's X server: where Window > Cascade and Tile
// put them (with minimised windows among them, and five at once), the icons of minimised
// windows over a maximised one, the main window's title as the active window changes, the
// titles and icon of the windows, dialogs and message boxes, what a window shows while a job
// waits for Viqworker (at its size and at a new one), where the keyboard is while the job's console
// window opens under a window manager and after the user's click on it, the Shift+digit keys
// under a layout whose shifted digits are other symbols, a print into a PDF file where $TMPDIR
// names a missing folder, and a window whose save waits for another save of its file.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QThread>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings/settings.h"
#include "image/colorspace.h"
#include "image/layer.h"
#include "tests/support/full_disk.h"
#include "tests/support/test_hooks.h"
#include "tests/xvfb/xserver.h"

namespace {

using xtest::grab;
using xtest::keys;
using xtest::Session;
using xtest::setxkbmap;
using xtest::shownIds;
using xtest::XWindow;

bool exists(const Session& s, const std::string& name) { return std::filesystem::exists(s.folder.file(name)); }

// The main window's title as the X server has it.
QString title(const Session& s) {
  for (const XWindow& w : xtest::visibleWindows("Viqworks")) {
    if (w.id == s.viq.mainWindow().id) return w.name;
  }
  return {};
}

class ImageWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xtest::skipReason.empty()) GTEST_SKIP() << xtest::skipReason;
    VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  }
};

// Where one colour shows in a shot taken at `origin`: the bounding box in screen coordinates
// (empty when it does not show) and the number of its pixels.
struct Patch {
  QRect box;
  int pixels = 0;
  bool whole() const { return pixels == box.width() * box.height(); }
};

Patch find(const QImage& shot, QRgb colour, const QPoint& origin = QPoint()) {
  Patch p;
  for (int y = 0; y < shot.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
    for (int x = 0; x < shot.width(); ++x) {
      if ((line[x] & 0xffffff) != (colour & 0xffffff)) continue;
      p.box |= QRect(origin.x() + x, origin.y() + y, 1, 1);
      p.pixels++;
    }
  }
  return p;
}

// A slot file "VIQ<n>.FDIB" holding one colour, larger than the screen, so that the image
// covers whatever part of a window shows it.
void writeSlot(int n, QRgb colour) {
  layer l(1280, 1024, kSpaceRgb | 7);
  const float rgb[3] = {float(qRed(colour)), float(qGreen(colour)), float(qBlue(colour))};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < l.count; ++i) l.planes[c].x[i] = rgb[c];
  }
  ASSERT_FALSE(l.writeFdib("VIQ" + std::to_string(n) + ".FDIB", true));
}

// Opens the Window menu from the keyboard (Alt, then left from File past NoOp and Help) and
// picks its item `item` (0 Cascade, 1 Tile).
bool windowMenu(Session& s, int item) {
  const std::vector<QString> known = shownIds(s);
  XWindow menu;
  if (!keys({"alt"}) || !keys({"Left", "Left", "Left", "Down"}) || !s.viq.waitForNewWindow(known, menu)) return false;
  QStringList pick(item, "Down");
  pick << "Return";
  return keys(pick) && s.viq.waitUntilGone(menu.id);
}

// Image windows that each show one slot file of their own colour: the first maximised, so its
// picture fills the client area, the others opened normal over it. Where each picture shows.
struct SlotWindows {
  SlotWindows(Session& session, std::vector<QRgb> c) : s(session), colours(std::move(c)) {}

  Session& s;
  std::vector<QRgb> colours;
  QRect screen;
  QRect area;  // the client area: where the first window's picture shows

  std::vector<Patch> pictures() const {
    const QImage shot = grab(screen);
    std::vector<Patch> p;
    for (QRgb c : colours) p.push_back(find(shot, c, screen.topLeft()));
    return p;
  }

  // Starts the program and opens the windows; the k-th new window is shown to `opened` (1
  // based) as it comes, before it shows its slot.
  bool open(const std::function<void(int)>& opened = nullptr) {
    for (std::size_t k = 0; k < colours.size(); ++k) writeSlot(static_cast<int>(k) + 1, colours[k]);
    if (!s.viq.start()) return false;
    screen = s.viq.mainWindow().rect;
    for (std::size_t k = 0; k < colours.size(); ++k) {
      if (k > 0 && !keys({"ctrl+n"})) return false;
      if (opened) opened(static_cast<int>(k) + 1);
      if (!keys({QString::number(k + 1)})) return false;
      if (!xtest::waitUntil([&] { return pictures()[k].pixels > 0; })) {
        ADD_FAILURE() << "window " << k + 1 << " shows no slot";
        return false;
      }
      if (k == 0) area = pictures()[0].box;
    }
    return true;
  }
};

int titleBarHeight() {
  QMdiSubWindow probe;
  return probe.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &probe);
}

// Gives the session's client area a colour of its own (teal), which the image windows' pictures,
// frames and title bars do not have; returns that colour.
QRgb writeClientAreaColour(Session& s) {
  settings record;
  record.frameRed = 0;
  record.frameGreen = 128;
  record.frameBlue = 128;
  xtest::writeRecord(s.folder.path(), record);
  return qRgb(0, 128, 128);
}

// Chooses an item of the system menu in the title bar of the window whose picture shows in
// `view` by its key: "n" minimises, "x" maximises. The click also activates the window.
bool systemMenu(Session& s, const QRect& view, const QString& key) {
  const int titleHeight = titleBarHeight();
  const std::vector<QString> known = shownIds(s);
  XWindow menu;
  return xtest::click(QPoint(view.left() + titleHeight / 2, view.top() - titleHeight / 2)) &&
         s.viq.waitForNewWindow(known, menu) && keys({key}) && s.viq.waitUntilGone(menu.id);
}
bool minimise(Session& s, const QRect& view) { return systemMenu(s, view, "n"); }

enum MenuBarButton { kMinimiseButton, kRestoreButton, kCloseButton };

// Clicks a button that a maximised image window puts in the right corner of the menu bar. Its
// place from the menu bar's top right corner is read off a window of this process, of the same
// toolkit and style, with a maximised sub-window.
bool clickMenuBarButton(Session& s, MenuBarButton button) {
  QMainWindow probe;
  auto* area = new QMdiArea;
  probe.setCentralWidget(area);
  probe.menuBar()->addMenu("File");
  QMdiSubWindow* sub = area->addSubWindow(new QWidget);
  probe.resize(400, 300);
  probe.show();
  sub->showMaximized();
  QWidget* corner = nullptr;
  if (!xtest::waitUntil(
          [&] {
            corner = probe.menuBar()->cornerWidget(Qt::TopRightCorner);
            return corner && corner->isVisible();
          })) {
    return false;
  }
  // Three buttons side by side: minimise, restore, close.
  const QRect buttons = corner->geometry();
  const QPoint fromTopRight(probe.menuBar()->width() - (buttons.left() + buttons.width() * (2 * button + 1) / 6),
                            buttons.center().y());
  probe.hide();
  const QRect main = s.viq.mainWindow().rect;
  return xtest::click(QPoint(main.left() + main.width() - fromTopRight.x(), main.top() + fromTopRight.y()));
}

// Clicks the title of the File menu, the first of the menu bar, of a main window whose image
// window is maximised. Its place is read off a window of this process, of the same toolkit and
// style, with a maximised sub-window (whose icon comes before the titles).
bool clickFileMenuTitle(Session& s) {
  QMainWindow probe;
  auto* area = new QMdiArea;
  probe.setCentralWidget(area);
  QMenu* file = probe.menuBar()->addMenu("&File");
  QMdiSubWindow* sub = area->addSubWindow(new QWidget);
  probe.resize(400, 300);
  probe.show();
  sub->showMaximized();
  if (!xtest::waitUntil(
          [&] {
            QWidget* corner = probe.menuBar()->cornerWidget(Qt::TopLeftCorner);
            return corner && corner->isVisible();
          })) {
    return false;
  }
  const QPoint title = probe.menuBar()->actionGeometry(file->menuAction()).center() + probe.menuBar()->pos();
  probe.hide();
  const QRect main = s.viq.mainWindow().rect;
  return xtest::click(main.topLeft() + title);
}


TEST_F(ImageWindowsTest, CascadeAndTileGiveUsableWindowsAboveTheRowOfMinimisedOnes) {
  Session s;
  // A client area of its own colour, and image windows whose pictures differ from it and from
  // frames and title bars.
  const QRgb background = writeClientAreaColour(s);
  const std::array<QRgb, 4> colours = {qRgb(200, 0, 0), qRgb(0, 160, 0), qRgb(200, 120, 0), qRgb(120, 0, 160)};
  for (int k = 0; k < 4; ++k) writeSlot(k + 1, colours[k]);
  ASSERT_TRUE(s.viq.start());
  const QRect screen = s.viq.mainWindow().rect;
  // Where each window's picture shows.
  auto pictures = [&] {
    const QImage shot = grab(screen);
    std::array<Patch, 4> p;
    for (int k = 0; k < 4; ++k) p[k] = find(shot, colours[k], screen.topLeft());
    return p;
  };
  // Four windows, each showing its slot: each opened maximised in the place of the one before,
  // so the first one's picture fills the client area.
  QRect area;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) ASSERT_TRUE(keys({"ctrl+n"}));
    ASSERT_TRUE(keys({QString::number(k + 1)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return pictures()[k].pixels > 0; }))
        << "window " << k + 1 << " shows no slot";
    if (k == 0) area = pictures()[0].box;
  }
  const int titleHeight = titleBarHeight();
  // The last two are minimised: the maximised fourth by the menu bar's button, the third, normal
  // then, through the system menu of its title bar.
  for (int k : {3, 2}) {
    if (k == 3) {
      ASSERT_TRUE(clickMenuBarButton(s, kMinimiseButton));
    } else {
      ASSERT_TRUE(minimise(s, pictures()[k].box)) << "no system menu for window " << k + 1;
    }
    ASSERT_TRUE(xtest::waitUntil([&] { return pictures()[k].pixels == 0; })) << "window " << k + 1 << " stays";
  }
  // The row of minimised windows along the bottom of the client area: no picture covers it.
  const QRect iconRow(area.left(), area.bottom() + 1 - titleHeight, area.width(), titleHeight);
  auto pictureIn = [&](const std::array<Patch, 4>& p, const QRect& r) {
    return std::any_of(p.begin(), p.end(), [&](const Patch& q) { return q.box.intersects(r); });
  };

  ASSERT_TRUE(windowMenu(s, 0)) << "Window > Cascade";
  // The two normal windows each keep a usable size, the one in front a step lower and to the
  // right of the other and whole; the minimised ones stay minimised.
  std::array<Patch, 4> p;
  QRect front, back;
  ASSERT_TRUE(xtest::waitUntil(
      [&] {
        p = pictures();
        if (p[0].pixels == 0 || p[1].pixels == 0) return false;
        const int f = p[1].box.left() > p[0].box.left() ? 1 : 0;
        front = p[f].box;
        back = p[1 - f].box;
        return p[f].whole();
      }))
      << "no cascade of two windows with pictures";
  EXPECT_GE(front.width(), area.width() / 2);
  EXPECT_GE(front.height(), area.height() / 2);
  EXPECT_GE(back.height(), area.height() / 2);
  EXPECT_EQ(front.left() - back.left(), front.top() - back.top());
  EXPECT_TRUE(p[2].pixels == 0 && p[3].pixels == 0) << "a minimised window was restored";
  EXPECT_FALSE(pictureIn(p, iconRow));
  const QImage icons = grab(iconRow);
  EXPECT_LT(find(icons, background).pixels, icons.width() * icons.height() * 9 / 10) << "no minimised window in the row";

  ASSERT_TRUE(windowMenu(s, 1)) << "Window > Tile";
  // Side by side or above one another, both whole; the row of minimised windows as it was.
  ASSERT_TRUE(xtest::waitUntil(
      [&] {
        p = pictures();
        return p[0].pixels > 0 && p[0].whole() && p[1].pixels > 0 && p[1].whole();
      }))
      << "the tiled windows are not both whole";
  const int share = area.width() * (area.height() - titleHeight) / 2;
  for (int k : {0, 1}) EXPECT_GE(p[k].pixels, share * 8 / 10) << "window " << k + 1;
  EXPECT_TRUE(p[2].pixels == 0 && p[3].pixels == 0) << "a minimised window was restored";
  EXPECT_FALSE(pictureIn(p, iconRow)) << "a tiled window covers the row of minimised windows";
  EXPECT_EQ(grab(iconRow), icons);
  EXPECT_TRUE(s.viq.quitByKeys());
}

// Of the columns of the client area, those where the icons of minimised windows show in the
// row along its bottom: the maximised picture does not show there.
int iconColumns(const SlotWindows& w) {
  const int y = w.area.bottom() - titleBarHeight() / 2;
  const QImage line = grab(QRect(w.area.left(), y, w.area.width(), 1));
  return line.width() - find(line, w.colours[0]).pixels;
}

TEST_F(ImageWindowsTest, MinimisedWindowsShowOverAMaximisedOneAndTheTitleNamesTheActiveWindow) {
  Session s;
  const QRgb background = writeClientAreaColour(s);
  SlotWindows w(s, {qRgb(200, 0, 0), qRgb(0, 160, 0), qRgb(200, 120, 0)});
  // A new window opened while the active one is maximised is maximised in its place, and the
  // title names it in the maximised form.
  ASSERT_TRUE(w.open([&](int k) {
    if (k == 1) return;
    const QString expected = "Viqworks - [Viqworks" + QString::number(k) + "]";
    EXPECT_TRUE(xtest::waitUntil([&] { return title(s) == expected; }))
        << "window " << k << " opened; the title is " << title(s).toStdString();
    // And stays so: the window before does not write its form back.
    for (int i = 0; i < 5; ++i) {
      QThread::msleep(100);
      EXPECT_EQ(title(s).toStdString(), expected.toStdString()) << "window " << k;
    }
  }));
  // The newest minimised by the menu bar's button: its icon in the row along the bottom.
  ASSERT_TRUE(clickMenuBarButton(s, kMinimiseButton));
  ASSERT_TRUE(xtest::waitUntil([&] { return w.pictures()[2].pixels == 0; })) << "window 3 stays";
  const int y = w.area.bottom() - titleBarHeight() / 2;
  int one = 0;
  EXPECT_TRUE(xtest::waitUntil(
      [&] {
        const QImage line = grab(QRect(w.area.left(), y, w.area.width(), 1));
        return (one = line.width() - find(line, background).pixels) > 0;
      }))
      << "no icon for window 3";
  // The second, normal in front then, minimised through its title bar, and the first maximised:
  // both icons side by side over it.
  ASSERT_TRUE(minimise(s, w.pictures()[1].box));
  ASSERT_TRUE(xtest::waitUntil([&] { return w.pictures()[1].pixels == 0; })) << "window 2 stays";
  ASSERT_TRUE(systemMenu(s, w.pictures()[0].box, "x"));
  ASSERT_TRUE(xtest::waitUntil([&] { return w.pictures()[0].box == w.area; })) << "window 1 not maximised";
  int two = 0;
  EXPECT_TRUE(xtest::waitUntil([&] { return (two = iconColumns(w)) >= 2 * one; }))
      << "one icon " << one << " pixels wide, both " << two;
  EXPECT_TRUE(s.viq.quitByKeys());
}

// The buttons that a maximised window puts in the menu bar belong to the window in front: with
// the first image window maximised, a second one opens maximised in its place, and the menu
// bar's close button closes the second; the first stays, maximised again.
TEST_F(ImageWindowsTest, TheMenuBarsCloseButtonClosesTheWindowInFront) {
  Session s;
  SlotWindows w(s, {qRgb(200, 0, 0), qRgb(0, 160, 0)});
  ASSERT_TRUE(w.open());
  EXPECT_TRUE(xtest::waitUntil([&] { return w.pictures()[1].box == w.area && w.pictures()[0].pixels == 0; }))
      << "the second window is not maximised over the first";
  ASSERT_TRUE(clickMenuBarButton(s, kCloseButton));
  EXPECT_TRUE(xtest::waitUntil([&] { return w.pictures()[1].pixels == 0 && w.pictures()[0].box == w.area; }))
      << "the first window does not show maximised alone";
  // Tiled, the one window left fills the area: the second is gone, not hidden.
  ASSERT_TRUE(windowMenu(s, 1)) << "Window > Tile";
  std::vector<Patch> p;
  EXPECT_TRUE(xtest::waitUntil(
      [&] {
        p = w.pictures();
        return p[0].pixels > 0 && p[0].whole() && p[1].pixels == 0 && p[0].pixels >= w.area.width() * w.area.height() / 2;
      }))
      << "window 1 shows " << p[0].pixels << " pixels, window 2 " << p[1].pixels;
  EXPECT_TRUE(s.viq.quitByKeys());
}

TEST_F(ImageWindowsTest, TileGivesFiveWindowsEachAWholeShareOfTheArea) {
  Session s;
  SlotWindows w(s, {qRgb(200, 0, 0), qRgb(0, 160, 0), qRgb(200, 120, 0), qRgb(120, 0, 160), qRgb(0, 90, 220)});
  ASSERT_TRUE(w.open());
  ASSERT_TRUE(windowMenu(s, 1)) << "Window > Tile";
  // Every picture whole, none over another, together most of the area.
  std::vector<Patch> p;
  const bool tiled = xtest::waitUntil(
      [&] {
        p = w.pictures();
        return std::all_of(p.begin(), p.end(), [](const Patch& q) { return q.pixels > 0 && q.whole(); });
      });
  for (std::size_t k = 0; k < p.size(); ++k) {
    EXPECT_TRUE(p[k].pixels > 0 && p[k].whole()) << "window " << k + 1 << " is not whole";
  }
  ASSERT_TRUE(tiled);
  const int area = w.area.width() * w.area.height();
  int covered = 0;
  for (std::size_t k = 0; k < p.size(); ++k) {
    covered += p[k].pixels;
    EXPECT_GE(p[k].pixels, area / 10) << "window " << k + 1;
    for (std::size_t j = 0; j < k; ++j) EXPECT_FALSE(p[k].box.intersects(p[j].box)) << k + 1 << " over " << j + 1;
  }
  EXPECT_GE(covered, area * 7 / 10);
  // Two columns: two windows in the left half, each half the area's height, and three in the
  // right half, each a third of it. Every picture loses the same frame and title bar, so the
  // left pictures are a sixth of the area's height taller than the right ones.
  const int middle = w.area.left() + w.area.width() / 2, tolerance = 3;
  std::vector<QRect> left, right;
  for (const Patch& q : p) (q.box.center().x() < middle ? left : right).push_back(q.box);
  ASSERT_EQ(left.size(), 2u) << "windows in the left column";
  ASSERT_EQ(right.size(), 3u) << "windows in the right column";
  auto byTop = [](const QRect& a, const QRect& b) { return a.top() < b.top(); };
  std::sort(left.begin(), left.end(), byTop);
  std::sort(right.begin(), right.end(), byTop);
  for (const QRect& r : left) EXPECT_LE(r.right(), middle + tolerance);
  for (const QRect& r : right) EXPECT_GE(r.left(), middle - tolerance);
  EXPECT_LT(left[0].bottom(), left[1].top());
  EXPECT_NEAR(left[0].height(), left[1].height(), tolerance);
  EXPECT_NEAR(right[0].height(), right[1].height(), tolerance);
  EXPECT_NEAR(right[1].height(), right[2].height(), tolerance);
  EXPECT_NEAR(left[0].height() - right[0].height(), w.area.height() / 6.0, tolerance);
  EXPECT_TRUE(s.viq.quitByKeys());
}

bool allBlack(const QImage& img) { return find(img, qRgb(0, 0, 0)).pixels == img.width() * img.height(); }

// The console window of the stand-in Viqworker, when it shows.
std::optional<XWindow> consoleWindow() {
  for (const XWindow& w : xtest::visibleWindows("xterm")) {
    if (w.name == "Viqworker") return w;
  }
  return std::nullopt;
}

// Starts the program with the settings and the stand-in Viqworker (in its console window with
// `console`) on a picture of noise, waits for the picture (`before`, at `sample`) and starts its
// F2 job, which waits for Viqworker until the test writes "release".
void startWaitingJob(Session& s, const settings& record, QRect& sample, QImage& before, bool console = false) {
  xtest::writeRecord(s.folder.path(), record);
  ASSERT_NO_FATAL_FAILURE(xtest::installStandInWorker(s, console));
  const std::string image = xtest::writeNoise(s.folder.path(), 320, 240);
  ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
  sample = s.imageSample();
  ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(before = grab(sample)); })) << "no image shown";
  ASSERT_TRUE(keys({"F2"}));
  ASSERT_TRUE(xtest::waitUntil(
      [&] { return exists(s, "input.fdib") && (console ? consoleWindow().has_value() : exists(s, "Viqworker.log")); }))
      << "the job did not start";
}

TEST_F(ImageWindowsTest, AWindowKeepsItsPictureWhileItsJobWaitsForViqworker) {
  Session s;
  QRect sample;
  QImage before;
  ASSERT_NO_FATAL_FAILURE(startWaitingJob(s, xtest::pseudoLadByViqworker(true), sample, before));
  // A menu opened and closed over the window repaints it.
  const std::vector<QString> known = shownIds(s);
  XWindow menu;
  ASSERT_TRUE(clickFileMenuTitle(s) && s.viq.waitForNewWindow(known, menu)) << "the File menu did not open";
  ASSERT_TRUE(keys({"Escape"}) && s.viq.waitUntilGone(menu.id));
  EXPECT_FALSE(xtest::waitUntil([&] { return allBlack(grab(sample)); }, 3000)) << "the window went black";
  EXPECT_EQ(grab(sample), before);
  // The job ends with the same picture.
  viqtest::writeBytes(s.folder.file("release"), {});
  ASSERT_TRUE(xtest::waitUntil([&] { return !exists(s, "input.fdib"); })) << "the job did not end";
  EXPECT_EQ(grab(sample), before);
  EXPECT_TRUE(s.viq.quitByKeys());
}

TEST_F(ImageWindowsTest, AWindowResizedWhileItsJobWaitsForViqworkerShowsTheBackground) {
  for (bool workerThread : {true, false}) {
    SCOPED_TRACE(workerThread ? "worker thread" : "user-interface thread");
    Session s;
    settings record = xtest::pseudoLadByViqworker(workerThread);
    record.backgroundGrey = 70;
    QRect sample;
    QImage before;
    ASSERT_NO_FATAL_FAILURE(startWaitingJob(s, record, sample, before));
    // The main window made smaller, and the maximised image window with it: the window shows
    // its background grey all over while the job waits.
    const QRect main = s.viq.mainWindow().rect;
    const QSize smaller(main.width() * 3 / 4, main.height() * 3 / 4);
    ASSERT_EQ(xtest::xdotool({"windowsize", s.viq.mainWindow().id, QString::number(smaller.width()),
                              QString::number(smaller.height())}),
              0);
    // Clear of the menu bar and the status bar.
    const QRect view(main.left() + 40, main.top() + 80, smaller.width() - 80, smaller.height() - 160);
    const QRgb grey = qRgb(70, 70, 70);
    QImage shown;
    EXPECT_TRUE(xtest::waitUntil(
        [&] {
          shown = grab(view);
          return find(shown, grey).pixels == shown.width() * shown.height();
        }))
        << find(shown, grey).pixels << " of " << shown.width() * shown.height() << " pixels show the background";
    // The job ends with the picture back.
    viqtest::writeBytes(s.folder.file("release"), {});
    ASSERT_TRUE(xtest::waitUntil([&] { return !exists(s, "input.fdib"); })) << "the job did not end";
    const QRect middle(QRect(main.topLeft(), smaller).center() - QPoint(50, 50), QSize(100, 100));
    EXPECT_TRUE(xtest::waitUntil([&] { return find(shown = grab(middle), grey).pixels == 0; }))
        << "no picture after the job";
    EXPECT_TRUE(s.viq.quitByKeys());
  }
}

// Under a window manager that gives every new window the keyboard, a job's console window opens
// and the keyboard stays with the program's window that waits, on either thread, so that
// Ctrl+Break ends the wait.
TEST_F(ImageWindowsTest, AJobsConsoleWindowLeavesTheKeyboardWithTheWindowThatWaits) {
  if (!xtest::WindowManager::installed()) GTEST_SKIP() << "openbox is not installed";
  if (QStandardPaths::findExecutable("xterm").isEmpty()) GTEST_SKIP() << "xterm is not installed";
  xtest::WindowManager manager;
  ASSERT_TRUE(manager.problem().empty()) << manager.problem();
  for (bool workerThread : {true, false}) {
    SCOPED_TRACE(workerThread ? "worker thread" : "user-interface thread");
    Session s;
    QRect sample;
    QImage before;
    ASSERT_NO_FATAL_FAILURE(startWaitingJob(s, xtest::pseudoLadByViqworker(workerThread), sample, before, true));
    const QString main = s.viq.mainWindow().id;
    QString active;
    EXPECT_TRUE(xtest::waitUntil([&] { return (active = xtest::activeWindow()) == main; }))
        << "the keyboard is with " << active.toStdString() << ", the console window "
        << consoleWindow().value_or(XWindow{}).id.toStdString();
    EXPECT_FALSE(xtest::waitUntil([&] { return (active = xtest::activeWindow()) != main; }, 1000))
        << "the keyboard went to " << active.toStdString();
    ASSERT_TRUE(keys({"ctrl+Pause"}));
    EXPECT_TRUE(xtest::waitUntil([&] { return !exists(s, "input.fdib"); })) << "Ctrl+Break did not end the wait";
    // The stand-in ends, and its console window closes.
    viqtest::writeBytes(s.folder.file("release"), {});
    EXPECT_TRUE(xtest::waitUntil([] { return !consoleWindow(); })) << "the console window stays";
    EXPECT_TRUE(s.viq.quitByKeys());
  }
}

// Under a window manager that gives new windows no keyboard, a job's console window opens without
// it; the user's click then gives it the console, which keeps it.
TEST_F(ImageWindowsTest, AJobsConsoleWindowKeepsTheKeyboardTheUserGaveIt) {
  if (!xtest::WindowManager::installed()) GTEST_SKIP() << "openbox is not installed";
  if (QStandardPaths::findExecutable("xterm").isEmpty()) GTEST_SKIP() << "xterm is not installed";
  xtest::WindowManager manager(false);
  ASSERT_TRUE(manager.problem().empty()) << manager.problem();
  Session s;
  QRect sample;
  QImage before;
  ASSERT_NO_FATAL_FAILURE(startWaitingJob(s, xtest::pseudoLadByViqworker(true), sample, before, true));
  const QString main = s.viq.mainWindow().id;
  const std::optional<XWindow> console = consoleWindow();
  ASSERT_TRUE(console);
  QString active;
  EXPECT_FALSE(xtest::waitUntil([&] { return (active = xtest::activeWindow()) != main; }, 1000))
      << "the keyboard went to " << active.toStdString() << " as the console window opened";
  ASSERT_TRUE(xtest::click(console->rect.center()));
  EXPECT_TRUE(xtest::waitUntil([&] { return (active = xtest::activeWindow()) == console->id; }))
      << "the click gave the keyboard to " << active.toStdString();
  EXPECT_FALSE(xtest::waitUntil([&] { return (active = xtest::activeWindow()) != console->id; }, 2000))
      << "the keyboard went to " << active.toStdString();
  // The stand-in ends, and the program, given the keyboard by a click, ends by its keys.
  viqtest::writeBytes(s.folder.file("release"), {});
  EXPECT_TRUE(xtest::waitUntil([] { return !consoleWindow(); })) << "the console window stays";
  ASSERT_TRUE(xtest::click(sample.center()));
  EXPECT_TRUE(xtest::waitUntil([&] { return xtest::activeWindow() == main; }));
  EXPECT_TRUE(s.viq.quitByKeys());
}

TEST_F(ImageWindowsTest, ImageWindowsShowTheProgramsIconAndANumberedTitleUntilTheyHoldAFile) {
  Session s;
  ASSERT_TRUE(s.viq.start());
  // The first window opens maximised: the main window's title names it, and the menu bar
  // shows its icon in its left corner.
  EXPECT_TRUE(xtest::waitUntil([&] { return title(s) == "Viqworks - [Viqworks1]"; })) << title(s).toStdString();
  // The menu bar may be drawn after the title shows: the corner is read until an icon shows there.
  int logoGreen = 0, coloured = 0;
  const auto iconShown = [&] {
    const QImage corner = grab(QRect(s.viq.mainWindow().rect.topLeft(), QSize(18, 18)));
    logoGreen = coloured = 0;
    for (int y = 0; y < corner.height(); ++y) {
      for (int x = 0; x < corner.width(); ++x) {
        const QColor c = corner.pixelColor(x, y);
        logoGreen += c.green() > 150 && c.red() < 120 && c.blue() < 120;
        coloured += c.saturation() > 100;
      }
    }
    return coloured > 0;
  };
  EXPECT_TRUE(xtest::waitUntil(iconShown)) << "no icon";
  EXPECT_EQ(logoGreen, 0) << "the toolkit's logo in place of the program's icon";
  // Closed, and a new one opened: the next number, not the first again.
  ASSERT_TRUE(keys({"shift+n"}));
  EXPECT_TRUE(xtest::waitUntil([&] { return title(s) == "Viqworks"; })) << title(s).toStdString();
  ASSERT_TRUE(keys({"ctrl+n"}));
  EXPECT_TRUE(xtest::waitUntil([&] { return title(s) == "Viqworks - [Viqworks2]"; })) << title(s).toStdString();
  EXPECT_TRUE(s.viq.quitByKeys());
}

// A name typed in the Open dialog through a symbolic link and ".." (y/lnk -> ../far/deep, so
// y/lnk/../noise.png is far/noise.png, as for cat) is shown in the title as a command-line name
// is: by the folder the system resolves and the file's own name, without the "..".
TEST_F(ImageWindowsTest, ANameChosenInTheOpenDialogIsShownAsTheSystemResolvesIt) {
  namespace fs = std::filesystem;
  Session s;
  fs::create_directories(s.folder.file("y"));
  fs::create_directories(s.folder.file("far/deep"));
  fs::create_directory_symlink("../far/deep", s.folder.file("y/lnk"));
  xtest::writeNoise(s.folder.file("far/"), 32, 24);
  const std::string shown = (fs::canonical(s.folder.path()) / "far/noise.png").string();
  ASSERT_TRUE(s.viq.start());
  XWindow dialog;
  const std::vector<QString> known = shownIds(s);
  ASSERT_TRUE(keys({"o"}) && s.viq.waitForNewWindow(known, dialog)) << "O opened no Open dialog";
  ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == dialog.id; }))
      << "the dialog did not take the keyboard";
  ASSERT_TRUE(xtest::xdotool({"type", "--delay", "20", QString::fromStdString(s.folder.file("y/lnk/../noise.png"))}) == 0);
  // The dialog takes the keys in the order typed, however late: each key hides the completer's
  // list that the one before dropped, unless a name in the list begins with the text, and no
  // name is listed under "..". So no list is open to take Enter for its choice when it comes.
  ASSERT_TRUE(keys({"Return"}));
  ASSERT_TRUE(s.viq.waitUntilGone(dialog.id));
  const QString expected = QString::fromStdString("Viqworks - [" + shown + "  (");
  EXPECT_TRUE(xtest::waitUntil([&] { return title(s).startsWith(expected); }))
      << title(s).toStdString();
  EXPECT_TRUE(s.viq.quitByKeys());
}

// Types a file's name into the file dialog that has just opened (in the folder of the window's
// picture, the session's folder) once it has the keyboard, and accepts it: the window that comes
// next (a page of options or a message box) comes back in `next`. Typed alone, the name drops
// the completer's list only when a file of the folder begins with it, and the list then stays
// until Escape closes it (Enter would only take its choice). A whole path would drop and hide
// lists for the folders on the way, which the program may do after any look at the screen.
bool chooseFile(Session& s, const XWindow& dialog, const std::string& name, XWindow& next) {
  if (!xtest::waitUntil([&] { return xtest::focusWindow() == dialog.id; })) return false;
  const std::vector<QString> known = shownIds(s);
  if (!keys({"ctrl+a"}) || xtest::xdotool({"type", "--delay", "20", QString::fromStdString(name)}) != 0)
    return false;
  const std::vector<std::string> entries = viqtest::folderEntries(s.folder.path());
  if (std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return e.starts_with(name); })) {
    XWindow list;
    if (!s.viq.waitForNewWindow(known, list) || !keys({"Escape"}) ||
        !s.viq.waitUntilGone(list.id))
      return false;
  }
  return keys({"Return"}) && s.viq.waitForNewWindow(known, next);
}

TEST_F(ImageWindowsTest, DialogsAndMessageBoxesShowTheProgramsIcon) {
  Session s;
  // Saving the picture as PNG goes over this limit on the size of files: the save fails.
  s.viq.limitFileSize(200000);
  const std::string image = xtest::writeNoise(s.folder.path(), 512, 384);
  viqtest::writeBytes(s.folder.file("bad.png"), {0x89, 'P', 'N', 'G', 1, 2, 3});
  ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
  ASSERT_TRUE(xtest::waitUntil([&] { return title(s).contains("noise.png"); })) << "no image opened";
  const QString icon = xtest::windowIcon(s.viq.mainWindow().id);
  ASSERT_FALSE(icon.isEmpty()) << "no icon read from the main window (xprop of x11-utils)";
  auto expectIcon = [&](const XWindow& w, const char* what) {
    const QString shown = xtest::windowIcon(w.id);
    EXPECT_TRUE(shown == icon) << what << " \"" << w.name.toStdString() << "\" shows the icon "
                               << shown.left(60).toStdString() << "...";
  };
  // Keys go to the main window once it has taken the keyboard at the start, and to a window that
  // has just opened once it has taken it. (When a window closes, the keyboard goes back to where the
  // pointer rests, over the main window.)
  auto takesKeys = [&](const XWindow& w) {
    return xtest::waitUntil([&] { return xtest::focusWindow() == w.id; });
  };
  auto openByKeys = [&](const QStringList& k, XWindow& w) {
    const std::vector<QString> known = shownIds(s);
    return keys(k) && s.viq.waitForNewWindow(known, w);
  };
  auto answer = [&](const XWindow& w, const QString& key) {
    return takesKeys(w) && keys({key}) && s.viq.waitUntilGone(w.id);
  };
  XWindow dialog, page, box;

  // File > Print Image: the printing page, then Page Setup.
  ASSERT_TRUE(takesKeys(s.viq.mainWindow())) << "the main window did not take the keyboard";
  ASSERT_TRUE(keys({"alt"}));
  ASSERT_TRUE(openByKeys({"Down"}, dialog)) << "the File menu did not open";
  ASSERT_TRUE(openByKeys({"Down", "Down", "Down", "Down", "Down", "Return"}, page)) << "no printing page";
  EXPECT_EQ(page.name.toStdString(), "Image Printing");
  ASSERT_TRUE(takesKeys(page) && openByKeys({"Return"}, dialog)) << "no Page Setup";
  expectIcon(dialog, "Page Setup");
  ASSERT_TRUE(answer(dialog, "Escape"));
  // The option pages of the formats, after the Save As dialog.
  for (const char* name : {"out.tif", "out.jpg"}) {
    ASSERT_TRUE(openByKeys({"a"}, dialog)) << "A opened no Save As dialog";
    ASSERT_TRUE(chooseFile(s, dialog, name, page)) << "no page for " << name;
    expectIcon(page, "the page of options");
    ASSERT_TRUE(answer(page, "Escape"));
  }
  // A save that fails, and an open that fails.
  ASSERT_TRUE(openByKeys({"a"}, dialog));
  ASSERT_TRUE(chooseFile(s, dialog, "out.png", page)) << "no PNG page";
  ASSERT_TRUE(takesKeys(page) && openByKeys({"Return"}, box)) << "the save did not fail";
  expectIcon(box, "the failed save's message");
  ASSERT_TRUE(answer(box, "Return"));
  ASSERT_TRUE(openByKeys({"o"}, dialog)) << "O opened no Open dialog";
  ASSERT_TRUE(chooseFile(s, dialog, "bad.png", box)) << "no message for bad.png";
  expectIcon(box, "the failed open's message");
  ASSERT_TRUE(answer(box, "Return"));
  EXPECT_TRUE(s.viq.quitByKeys());
}

TEST_F(ImageWindowsTest, ShiftDigitKeysGoByTheKeyUnderAGermanLayout) {
  // Shift+8 types "(" and Shift+9 ")" there, the symbols of Shift+9 and Shift+0 on a US layout.
  QString query;
  if (setxkbmap({"-query"}, &query) != 0) GTEST_SKIP() << "setxkbmap is not installed";
  QString layout = "us";
  for (const QString& line : query.split('\n')) {
    if (line.startsWith("layout:")) layout = line.mid(7).trimmed();
  }
  if (setxkbmap({"de"}) != 0) GTEST_SKIP() << "no German keyboard layout (xkb-data)";
  struct Restore {
    QString layout;
    ~Restore() { setxkbmap({layout}); }
  } restore{layout};

  Session s;
  const std::string image = xtest::writeNoise(s.folder.path(), 320, 240);
  ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
  ASSERT_TRUE(xtest::waitUntil([&] { return title(s).contains("noise.png"); })) << "no image opened";
  // Store to VIQ8.FDIB, then Store to VIQ9.FDIB.
  ASSERT_TRUE(keys({"shift+8"}));
  EXPECT_TRUE(xtest::waitUntil([&] { return exists(s, "VIQ8.FDIB"); })) << "Shift+8 did not store slot 8";
  EXPECT_FALSE(exists(s, "VIQ9.FDIB"));
  ASSERT_TRUE(keys({"shift+9"}));
  EXPECT_TRUE(xtest::waitUntil([&] { return exists(s, "VIQ9.FDIB"); })) << "Shift+9 did not store slot 9";
  EXPECT_TRUE(s.viq.quitByKeys());
}

// Two windows of one program with pictures of one size: while the Custom Curve editor of the first
// has its picture parked, the second is printed into a PDF file (its picture parked while the
// print is resized); back in the first, closing the editor brings back the first's own picture.
TEST_F(ImageWindowsTest, APrintInAnotherWindowLeavesThePictureTheCurveEditorParked) {
  Session s;
  settings record;
  record.recentOperations[0] = 4254;  // Set F2/F3 for Custom Curve: F2 opens and closes the editor
  record.recentIndex = 0;
  record.autoQuery = 0;
  record.pointParams.curveDirectlyUsePresetFunction = 1;
  // Resized for the page (Lanczos-3) at a small resolution, so that the print is quick.
  record.printParams.printInterpolationMode = 1;
  record.printParams.autoDetermineResolution = 0;
  record.printParams.horizontalResolution = record.printParams.verticalResolution = 20;
  xtest::writeRecord(s.folder.path(), record);
  const std::string image = xtest::writeNoise(s.folder.path(), 320, 240);
  // The second window's picture: slot 1, one colour, of the first's size.
  const QRgb colour = qRgb(200, 40, 90);
  layer slot(320, 240, kSpaceRgb | 7);
  const float rgb[3] = {float(qRed(colour)), float(qGreen(colour)), float(qBlue(colour))};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < slot.count; ++i) slot.planes[c].x[i] = rgb[c];
  }
  ASSERT_FALSE(slot.writeFdib("VIQ1.FDIB", true));

  ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
  ASSERT_TRUE(xtest::waitUntil([&] { return title(s).contains("noise.png"); })) << "no image opened";
  const QRect sample = s.imageSample();
  QImage before;
  ASSERT_TRUE(xtest::waitUntil([&] { return !allBlack(before = grab(sample)); })) << "no image shown";
  auto parked = [&] { return xtest::holdsParkedPicture(s.folder.path()); };
  ASSERT_TRUE(keys({"F2"}));
  ASSERT_TRUE(xtest::waitUntil(parked)) << "the editor did not park the picture";

  // A second window with the slot's picture, printed into the PDF file that Page Setup offers.
  ASSERT_TRUE(keys({"ctrl+n"}));
  ASSERT_TRUE(xtest::waitUntil([&] { return title(s).contains("Viqworks2"); })) << title(s).toStdString();
  ASSERT_TRUE(keys({"1"}));
  ASSERT_TRUE(xtest::waitUntil([&] { return find(grab(sample), colour).pixels > 0; }))
      << "the second window shows no picture";
  XWindow setup;
  const std::vector<QString> known = shownIds(s);
  ASSERT_TRUE(keys({"ctrl+p"}) && s.viq.waitForNewWindow(known, setup)) << "no Page Setup";
  ASSERT_TRUE(keys({"End", "Return"}));  // the last printer is the PDF file
  ASSERT_TRUE(s.viq.waitUntilGone(setup.id));
  ASSERT_TRUE(xtest::waitUntil([&] { return exists(s, "Viqworks.pdf"); })) << "nothing printed";

  // Back in the first window (Window > 1), the editor closes with the first window's picture.
  const std::vector<QString> beforeMenu = shownIds(s);
  XWindow menu;
  ASSERT_TRUE(keys({"alt"}) && keys({"Left", "Left", "Left", "Down"}) && s.viq.waitForNewWindow(beforeMenu, menu));
  ASSERT_TRUE(keys({"1"}) && s.viq.waitUntilGone(menu.id));
  ASSERT_TRUE(xtest::waitUntil([&] { return title(s).contains("noise.png"); })) << title(s).toStdString();
  ASSERT_TRUE(keys({"F2"}));
  QImage shown;
  EXPECT_TRUE(xtest::waitUntil([&] { return (shown = grab(sample)) == before; }))
      << "the editor did not bring the picture back" << (allBlack(shown) ? ": the window is black" : "");
  EXPECT_TRUE(s.viq.quitByKeys());
}

// With $TMPDIR naming a missing folder and /tmp writable, a print into the PDF file that Page
// Setup offers is written, its document made under /tmp as a save's work folder would be:
// Ctrl+P, Return on the printing page, then End (the PDF file, the last printer) and Return.
TEST_F(ImageWindowsTest, APrintIntoAPdfFileWhereTmpdirIsMissingIsWritten) {
  Session s;
  settings record;
  record.autoQuery = 1;
  record.printParams.printInterpolationMode = 0;  // stretched by the printer: a quick print
  xtest::writeRecord(s.folder.path(), record);
  const std::string image = xtest::writeNoise(s.folder.path(), 320, 240);
  s.viq.setEnvironment("TMPDIR", QString::fromStdString(s.folder.file("missing")));
  ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
  ASSERT_TRUE(xtest::waitUntil([&] { return title(s).contains("noise.png"); })) << "no image opened";
  XWindow page, setup;
  const std::vector<QString> known = shownIds(s);
  ASSERT_TRUE(keys({"ctrl+p"}) && s.viq.waitForNewWindow(known, page)) << "no printing page";
  EXPECT_EQ(page.name.toStdString(), "Image Printing");
  ASSERT_TRUE(keys({"Return"}) && s.viq.waitUntilGone(page.id));
  ASSERT_TRUE(s.viq.waitForNewWindow(known, setup)) << "no Page Setup";
  ASSERT_TRUE(keys({"End", "Return"}) && s.viq.waitUntilGone(setup.id));
  ASSERT_TRUE(xtest::waitUntil([&] { return exists(s, "Viqworks.pdf"); })) << "nothing printed";
  EXPECT_FALSE(exists(s, "missing"));
  EXPECT_TRUE(s.viq.quitByKeys());
}

// Whether the process has the file open (a save in place holds it while it takes its turn at the
// file, and while it waits for that turn).
bool holdsOpen(qint64 pid, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code unread;
    if (fs::read_symlink(it->path(), unread) == path) return true;
  }
  return false;
}

// A file of the session's folder that another save has in hand (its lock held here, as `flock`
// holds it) until it lets go; it has a second name, so a save writes it in place.
struct HeldFile {
  explicit HeldFile(const Session& s) : path(std::filesystem::canonical(s.folder.path()).string() + "/held.png") {
    viqtest::writeBytes(path, old);
    linked = link(path.c_str(), (path + ".link").c_str()) == 0;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
  }
  ~HeldFile() { letGo(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return linked && locked; }
  void letGo() {
    if (fd >= 0) close(std::exchange(fd, -1));
  }

  const std::string path;
  const std::vector<unsigned char> old = std::vector<unsigned char>(3000, 'o');
  bool linked = false, locked = false;
  int fd = -1;
};

// A: a save of the active window's picture over `out` (a file of the session's folder that
// another save has in hand): its name, Y to replace the file, Return on the page of PNG options;
// then waits until the save waits (the program holds the file open).
::testing::AssertionResult saveWaits(Session& s, const std::string& out) {
  const std::string name = std::filesystem::path(out).filename().string();
  XWindow dialog, box, page;
  std::vector<QString> known = shownIds(s);
  if (!keys({"a"}) || !s.viq.waitForNewWindow(known, dialog))
    return ::testing::AssertionFailure() << "A opened no Save As dialog";
  if (!chooseFile(s, dialog, name, box)) return ::testing::AssertionFailure() << "no question about replacing the file";
  known = shownIds(s);
  if (!xtest::waitUntil([&] { return xtest::focusWindow() == box.id; }) || !keys({"y"}) ||
      !s.viq.waitUntilGone(box.id))
    return ::testing::AssertionFailure() << "Y did not answer the question";
  if (!s.viq.waitForNewWindow(known, page))
    return ::testing::AssertionFailure() << "no page of PNG options";
  if (!xtest::waitUntil([&] { return xtest::focusWindow() == page.id; }) ||
      !keys({"Return"}) || !s.viq.waitUntilGone(page.id))
    return ::testing::AssertionFailure() << "Return did not close the page";
  if (!xtest::waitUntil([&] { return holdsOpen(s.viq.pid(), out); }))
    return ::testing::AssertionFailure() << "the save did not wait";
  return ::testing::AssertionSuccess();
}

// A save in a window over a file that another save has in hand (its lock held here, as `flock`
// holds it) waits, and closing the waiting window (its close button) or the program (Alt+F4)
// stops the wait: the save's message comes, the file stays as it was, and the window or the
// program closes. Meanwhile the window stays usable: Alt+F opens the File menu with its commands
// greyed as during a command (Return there runs New, its first command not greyed, where it would
// run Open), and Shift+N closes the new window. (The keys under a window manager, which gives the
// main window the keyboard back when a dialog closes, as a user's desktop does.)
TEST_F(ImageWindowsTest, AWindowWaitingForAnotherSaveOfItsFileStaysUsableAndItsCloseStopsTheWait) {
  for (const bool program : {false, true}) {
    SCOPED_TRACE(program ? "Alt+F4 on the program" : "the window's close button");
    std::optional<xtest::WindowManager> manager;
    if (program) {
      if (!xtest::WindowManager::installed()) GTEST_SKIP() << "openbox is not installed";
      manager.emplace();
      ASSERT_TRUE(manager->problem().empty()) << manager->problem();
    }
    Session s;
    const std::string image = xtest::writeNoise(s.folder.path(), 320, 240);
    HeldFile held(s);
    ASSERT_TRUE(held.held());
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return title(s).contains("noise.png"); })) << "no image opened";
    const QString main = s.viq.mainWindow().id;
    auto mainHasKeys = [&] {
      return !program || xtest::waitUntil([&] { return xtest::activeWindow() == main; });
    };

    ASSERT_TRUE(mainHasKeys());
    ASSERT_TRUE(saveWaits(s, held.path));
    XWindow box, menu;
    std::vector<QString> known = shownIds(s);

    if (program) {
      known = shownIds(s);
      ASSERT_TRUE(mainHasKeys());
      ASSERT_TRUE(keys({"alt+f"}) && s.viq.waitForNewWindow(known, menu)) << "Alt+F opened no menu";
      ASSERT_TRUE(keys({"Return"}) && s.viq.waitUntilGone(menu.id));
      EXPECT_TRUE(xtest::waitUntil([&] { return title(s) == "Viqworks - [Viqworks2]"; }))
          << "the title shows " << title(s).toStdString();
      ASSERT_TRUE(keys({"shift+n"}));
      ASSERT_TRUE(xtest::waitUntil([&] { return title(s).contains("noise.png"); }))
          << title(s).toStdString();
      EXPECT_TRUE(viqtest::readBytes(held.path) == held.old);
    }

    ASSERT_TRUE(program ? keys({"alt+F4"}) : clickMenuBarButton(s, kCloseButton));
    ASSERT_TRUE(s.viq.waitForNewWindow(known, box)) << "the save's message did not come";
    EXPECT_EQ(box.name.toStdString(), held.path);
    ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == box.id; }));
    ASSERT_TRUE(keys({"Return"}) && s.viq.waitUntilGone(box.id));
    if (program) {
      EXPECT_TRUE(s.viq.waitForExit(0)) << s.viq.output().toStdString();
    } else {
      EXPECT_TRUE(xtest::waitUntil([&] { return title(s) == "Viqworks"; }))
          << "the title shows " << title(s).toStdString();
      EXPECT_TRUE(s.viq.quitByKeys());
    }
    EXPECT_TRUE(viqtest::readBytes(held.path + ".link") == held.old) << "the file changed";
  }
}

// While a window's save waits for another save of its file, F2 (a Bilateral filter) and Ctrl+R
// (Rotate 90) do nothing, as during a command on the worker thread, with Use Multithreading on and
// off: once the other save lets go, the file gets the picture as it was when the save was asked
// for, and the window still shows it (Shift+4 before the save and Shift+5 after it store the same
// picture). Ctrl+N, typed after them, opens a window at once: they have had their turn by then.
// (The keys under a window manager, which gives the main window the keyboard back when a dialog
// closes.)
TEST_F(ImageWindowsTest, KeysThatWouldChangeThePictureDoNothingWhileItsSaveWaitsAndTheFileGetsItAsAsked) {
  if (!xtest::WindowManager::installed()) GTEST_SKIP() << "openbox is not installed";
  for (const bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "Use Multithreading on" : "Use Multithreading off");
    xtest::WindowManager manager;
    ASSERT_TRUE(manager.problem().empty()) << manager.problem();
    Session s;
    settings record;
    record.recentOperations[0] = 4060;  // Bilateral Filter
    record.recentIndex = 0;
    record.useMultithreadingSetting = worker ? 1 : 0;
    xtest::writeRecord(s.folder.path(), record);
    const std::string image = xtest::writeNoise(s.folder.path(), 800, 500);
    HeldFile held(s);
    ASSERT_TRUE(held.held());
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return title(s).contains("noise.png"); })) << "no image opened";
    const QString main = s.viq.mainWindow().id;
    auto mainHasKeys = [&] { return xtest::waitUntil([&] { return xtest::activeWindow() == main; }); };
    ASSERT_TRUE(mainHasKeys());
    ASSERT_TRUE(keys({"shift+4"}));
    ASSERT_TRUE(xtest::waitUntil([&] { return exists(s, "VIQ4.FDIB"); })) << "Shift+4 stored nothing";

    ASSERT_TRUE(saveWaits(s, held.path));
    ASSERT_TRUE(mainHasKeys());
    ASSERT_TRUE(keys({"F2", "ctrl+r", "ctrl+n"}));
    ASSERT_TRUE(xtest::waitUntil([&] { return title(s) == "Viqworks - [Viqworks2]"; }))
        << "the title shows " << title(s).toStdString();
    ASSERT_TRUE(keys({"shift+n"}));
    ASSERT_TRUE(xtest::waitUntil([&] { return title(s).contains("noise.png"); }))
        << title(s).toStdString();
    EXPECT_TRUE(viqtest::readBytes(held.path) == held.old) << "the save did not wait";

    held.letGo();
    auto saved = [&] { return !holdsOpen(s.viq.pid(), held.path) && viqtest::readBytes(held.path) != held.old; };
    ASSERT_TRUE(xtest::waitUntil(saved)) << "the save did not end";
    const QImage asked = QImage(QString::fromStdString(image)).convertToFormat(QImage::Format_RGB32);
    const QImage written = QImage(QString::fromStdString(held.path)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(written.size(), asked.size());
    int differ = 0;
    for (int y = 0; y < asked.height(); ++y) {
      for (int x = 0; x < asked.width(); ++x) differ += asked.pixel(x, y) != written.pixel(x, y);
    }
    EXPECT_EQ(differ, 0) << "pixels of the file differ from the picture saved";
    EXPECT_TRUE(xtest::storesOnceIdle(s)) << "the program stays busy";
    EXPECT_TRUE(viqtest::readBytes(s.folder.file("VIQ5.FDIB")) == viqtest::readBytes(s.folder.file("VIQ4.FDIB")))
        << "the window's picture changed";
    EXPECT_TRUE(s.viq.quitByKeys());
  }
}


// Whether the process holds a lock of this kind on the file, through an open of its own, as
// /proc/<pid>/fdinfo tells: "FLOCK", the turn at the file that a save in place takes; "OFDLCK",
// a place in the line of the saves that wait for that turn.
bool holdsLock(qint64 pid, const std::string& path, const std::string& kind) {
  namespace fs = std::filesystem;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (fs::directory_iterator it(proc + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code unread;
    if (fs::read_symlink(it->path(), unread) != path) continue;
    std::ifstream info(proc + "/fdinfo/" + it->path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("lock:", 0) == 0 && line.find(" " + kind + " ") != std::string::npos &&
          line.find(" WRITE ") != std::string::npos)
        return true;
    }
  }
  return false;
}

// A window's save that waits for another save of its file, with a headless save lined up behind
// it, while its user has a modal dialog open (Prog/Load Program's file dialog, or Help/About; its
// event loop runs inside the wait):
// - once the other save lets go, the window's save takes its turn and writes, and the headless
//   save after it, both while the dialog stays open: the headless save ends, and the file is as
//   it wrote it, the last save asked;
// - Ctrl+Break pressed at the dialog stops the wait at once: the window's save gives up its place,
//   the headless save goes on as soon as the other save lets go, while the dialog stays open, and
//   once the dialog closes the window's save says that it was stopped.
TEST_F(ImageWindowsTest, AWindowsSaveWritesInItsTurnWhileItsUserHasADialogOpenAndCtrlBreakThereStopsIt) {
  if (!xtest::WindowManager::installed()) GTEST_SKIP() << "openbox is not installed";
  struct Case {
    const char* what;
    std::vector<QStringList> opening;  // the keys that open the dialog: Alt, its menu, its command
    bool stopped;                      // Ctrl+Break at the dialog
  } cases[] = {
      // The Prog menu is four to the left of File; Load Program is fourth from its end.
      {"Load Program's dialog, the turn comes",
       {{"alt"}, {"Left", "Left", "Left", "Left", "Down"}, {"Up", "Up", "Up", "Up", "Return"}},
       false},
      // The Help menu is two to the left of File; About is its first command.
      {"Help/About, Ctrl+Break there", {{"alt"}, {"Left", "Left", "Down"}, {"Return"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xtest::WindowManager manager;
    ASSERT_TRUE(manager.problem().empty()) << manager.problem();
    Session s;
    const std::string image = xtest::writeNoise(s.folder.path(), 800, 500);
    const std::string later = s.folder.file("later.png");
    QImage laterPicture(300, 200, QImage::Format_RGB32);
    laterPicture.fill(qRgb(40, 160, 90));
    ASSERT_TRUE(laterPicture.save(QString::fromStdString(later), "PNG"));
    HeldFile held(s);
    ASSERT_TRUE(held.held());
    ASSERT_TRUE(s.viq.start({QString::fromStdString(image)}));
    ASSERT_TRUE(xtest::waitUntil([&] { return title(s).contains("noise.png"); })) << "no image opened";
    const QString main = s.viq.mainWindow().id;
    auto mainHasKeys = [&] { return xtest::waitUntil([&] { return xtest::activeWindow() == main; }); };
    ASSERT_TRUE(mainHasKeys());
    ASSERT_TRUE(saveWaits(s, held.path));
    ASSERT_TRUE(xtest::waitUntil([&] { return holdsLock(s.viq.pid(), held.path, "OFDLCK"); }))
        << "the window's save took no place in the line";

    // The later save: a headless run with a program folder of its own, lined up behind the window's.
    viqtest::TempProgramFolder otherHome;
    QProcess headless;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VIQ_HOME", QString::fromStdString(otherHome.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DISPLAY");
    headless.setProcessEnvironment(env);
    headless.start(QCoreApplication::applicationDirPath() + "/Viqworks",
                   {QString::fromStdString(later), QString::fromStdString(held.path)});
    std::string said;
    const std::string waiting = "Waiting for another save of " + held.path + "\n";
    ASSERT_TRUE(xtest::waitUntil(
        [&] {
          said += headless.readAllStandardError().toStdString();
          return said.find(waiting) != std::string::npos || headless.state() == QProcess::NotRunning;
        }));
    ASSERT_NE(said.find(waiting), std::string::npos) << "the later save did not wait: " << said;

    XWindow dialog;
    ASSERT_TRUE(mainHasKeys());
    for (std::size_t i = 0; i < c.opening.size(); i++) {
      const std::vector<QString> known = shownIds(s);
      ASSERT_TRUE(keys(c.opening[i])) << "the keys did not go";
      if (i == 0) continue;  // Alt opens no window
      XWindow opened;
      ASSERT_TRUE(s.viq.waitForNewWindow(known, opened)) << "step " << i << " opened no window";
      dialog = opened;
    }
    ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == dialog.id; }));
    EXPECT_TRUE(viqtest::readBytes(held.path) == held.old) << "the save did not wait";
    if (c.stopped) {
      ASSERT_TRUE(keys({"ctrl+Pause"}));
      EXPECT_TRUE(xtest::waitUntil([&] { return !holdsLock(s.viq.pid(), held.path, "OFDLCK"); }))
          << "the window's save kept its place";
    }

    // The other save lets go: the saves behind it write while the dialog stays open.
    held.letGo();
    ASSERT_TRUE(headless.state() == QProcess::NotRunning || headless.waitForFinished(xtest::kWaitMs))
        << "the later save did not end while the dialog was open";
    said += headless.readAllStandardError().toStdString();
    EXPECT_EQ(headless.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(headless.exitCode(), 0) << said;
    const std::vector<QString> shown = shownIds(s);
    EXPECT_NE(std::find(shown.begin(), shown.end(), dialog.id), shown.end()) << "the dialog closed";
    EXPECT_FALSE(holdsLock(s.viq.pid(), held.path, "FLOCK")) << "the window's save holds the file";
    const auto picture = [&] {
      return QImage(QString::fromStdString(held.path + ".link")).convertToFormat(QImage::Format_RGB32);
    };
    EXPECT_TRUE(picture() == laterPicture) << "the file is not the later save's picture (" << picture().width() << "x"
                                           << picture().height() << ")";

    // The dialog closes; a stopped save says so.
    std::vector<QString> known = shownIds(s);
    ASSERT_TRUE(keys({"Escape"}) && s.viq.waitUntilGone(dialog.id)) << "Escape left the dialog open";
    if (c.stopped) {
      XWindow box;
      ASSERT_TRUE(s.viq.waitForNewWindow(known, box)) << "the save's message did not come";
      EXPECT_EQ(box.name.toStdString(), held.path);
      ASSERT_TRUE(xtest::waitUntil([&] { return xtest::focusWindow() == box.id; }));
      ASSERT_TRUE(keys({"Return"}) && s.viq.waitUntilGone(box.id));
    }
    ASSERT_TRUE(xtest::waitUntil([&] { return !holdsOpen(s.viq.pid(), held.path); }))
        << "the window's save did not end";
    EXPECT_TRUE(picture() == laterPicture) << "the window's save wrote after the later one";
    EXPECT_TRUE(xtest::storesOnceIdle(s)) << "the program stays busy";
    EXPECT_TRUE(s.viq.quitByKeys());
  }
}

}  // namespace
