// The Properties dialog of the real program under the X server's fonts: the row numbers, every
// node of the fully expanded tree and a long value in its drop-down show whole. Each text is
// drawn here in the same font and colours and looked for in a screenshot of the dialog, so a
// text cut short by its widget, or shortened with an ellipsis, is not found.

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "properties/categorytree.h"
#include "tests/support/test_hooks.h"
#include "tests/xvfb/xserver.h"

namespace {

using xtest::grab;
using xtest::xdotool;
using xtest::XWindow;

// A text as a widget draws it: the application's font, `ink` on `paper`, aligned left or
// right on whole pixels (the glyphs' places within the pixels follow from that), with
// `trailing` blank pixels after it. Only the rows from just above the highest ink to just below
// the lowest are kept: a focus frame may run along the edges of the line.
struct Drawn {
  struct Pixel {
    int dx, dy;
    QRgb rgb;
  };
  QSize size;
  std::vector<Pixel> pixels;  // the most inked first

  Drawn(const QString& text, QColor ink, QColor paper, Qt::Alignment align = Qt::AlignLeft, int trailing = 0) {
    const QFontMetricsF fm(QApplication::font());
    const int width = static_cast<int>(std::ceil(fm.horizontalAdvance(text)));
    QImage image(width + trailing, static_cast<int>(std::ceil(fm.height())), QImage::Format_RGB32);
    image.fill(paper);
    QPainter p(&image);
    p.setFont(QApplication::font());
    p.setPen(ink);
    p.drawText(QRectF(0, 0, width, image.height()), align | Qt::AlignTop, text);
    p.end();
    std::vector<std::pair<int, Pixel>> inked;
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        QRgb c = image.pixel(x, y);
        int amount = std::abs(qRed(c) - paper.red()) + std::abs(qGreen(c) - paper.green()) +
                     std::abs(qBlue(c) - paper.blue());
        if (amount > 0) top = std::min(top, y), bottom = std::max(bottom, y);
        inked.push_back({amount, {x, y, c}});
      }
    }
    top = std::max(top - 1, 0);
    bottom = std::min(bottom + 1, image.height() - 1);
    std::stable_sort(inked.begin(), inked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [amount, px] : inked) {
      if (px.dy >= top && px.dy <= bottom) pixels.push_back({px.dx, px.dy - top, px.rgb});
    }
    size = QSize(image.width(), bottom - top + 1);
  }

  // Where the text shows in `shot` (its top left corner), every channel of every pixel within a
  // small tolerance; false when it shows nowhere.
  bool findIn(const QImage& shot, QPoint* at = nullptr) const {
    const int tolerance = 24;
    auto near = [tolerance](QRgb a, QRgb b) {
      return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
             std::abs(qBlue(a) - qBlue(b)) <= tolerance;
    };
    std::vector<const QRgb*> rows;
    for (int y = 0; y < shot.height(); ++y) rows.push_back(reinterpret_cast<const QRgb*>(shot.constScanLine(y)));
    const Pixel& first = pixels.front();
    for (int y = 0; y + size.height() <= shot.height(); ++y) {
      for (int x = 0; x + size.width() <= shot.width(); ++x) {
        if (!near(rows[y + first.dy][x + first.dx], first.rgb)) continue;
        auto differs = [&](const Pixel& p) { return !near(rows[y + p.dy][x + p.dx], p.rgb); };
        if (std::none_of(pixels.begin() + 1, pixels.end(), differs)) {
          if (at) *at = QPoint(x, y);
          return true;
        }
      }
    }
    return false;
  }
};

bool keys(const QStringList& k) { return xdotool(QStringList{"key", "--delay", "60"} + k) == 0; }

class PropertiesOnScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xtest::skipReason.empty()) GTEST_SKIP() << xtest::skipReason;
    VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  }
};

TEST_F(PropertiesOnScreenTest, RowNumbersTreeNodesAndLongValuesShowWhole) {
  viqtest::TempProgramFolder folder;
  xtest::Program viq(folder.path());
  ASSERT_TRUE(viq.start());
  XWindow dialog;
  ASSERT_TRUE(keys({"q"}));
  ASSERT_TRUE(viq.waitForNewWindow({}, dialog)) << "Q opened no dialog";

  const QPalette palette = QApplication::palette();
  std::vector<int> cut;
  QImage shot;
  xtest::waitUntil(
      [&] {
        shot = grab(dialog.rect);
        cut.clear();
        for (int row = 1; row <= 20; ++row) {
          // Numbers set flush left or flush right.
          QString number = QString::number(row);
          QColor ink = palette.color(QPalette::WindowText), paper = palette.color(QPalette::Window);
          if (!Drawn(number, ink, paper).findIn(shot) && !Drawn(number, ink, paper, Qt::AlignRight).findIn(shot)) {
            cut.push_back(row);
          }
        }
        return cut.empty();
      });
  EXPECT_TRUE(cut.empty()) << "row numbers cut: " << ::testing::PrintToString(cut);

  // Every node of the tree, expanded as a whole (keypad *) and scrolled through by the wheel,
  // with the focus in the tree so that no cursor blinks.
  struct Node {
    QString name;
    Drawn drawn;
  };
  std::vector<Node> missing;
  for (const TreeNode& n : CategoryTree()) {
    QString name = QString::fromLatin1(n.name);
    missing.push_back({name, Drawn(name, palette.color(QPalette::Text), palette.color(QPalette::Base))});
  }
  ASSERT_TRUE(keys({"shift+Tab", "KP_Multiply"}));
  const QPoint inTree = dialog.rect.topLeft() + QPoint(40, dialog.rect.height() / 2);
  // "Arbitrary", with room after it where "Arbitrary Rotation" goes on: its page shows the
  // long value.
  const QFontMetrics fm(QApplication::font());
  const Drawn arbitrary("Arbitrary", palette.color(QPalette::Text), palette.color(QPalette::Base), Qt::AlignLeft,
                        fm.horizontalAdvance("  R"));
  auto lookForNodes = [&] {
    shot = grab(dialog.rect);
    std::erase_if(missing, [&](const Node& n) { return n.drawn.findIn(shot); });
  };
  auto wheel = [&](int notches) {
    return xdotool({"mousemove", QString::number(inTree.x()), QString::number(inTree.y()), "click", "--repeat",
                    QString::number(std::abs(notches)), notches > 0 ? "5" : "4"}) == 0;
  };
  // The tree's last row: the last child of the last child, and so on, of the root. Once it shows,
  // the wheel moves the tree no further.
  const std::span<const TreeNode> tree = CategoryTree();
  std::size_t last = 0;
  for (;;) {
    std::size_t child = last;
    for (std::size_t k = 0; k < tree.size(); ++k)
      if (tree[k].parent == static_cast<int>(last) + 1) child = k;
    if (child == last) break;
    last = child;
  }
  const Drawn lastRow(QString::fromLatin1(tree[last].name), palette.color(QPalette::Text),
                      palette.color(QPalette::Base));
  bool pageOpened = false, scrolled = false;
  for (int step = 0; step < 200 && !missing.empty(); ++step) {
    // The tree changes with the keys that expand it, and then with every turn of the wheel.
    ASSERT_TRUE(xtest::waitUntil([&] { return grab(dialog.rect) != shot; })) << "the tree did not move";
    QThread::msleep(100);
    lookForNodes();
    QPoint at;
    if (!pageOpened && arbitrary.findIn(shot, &at)) {
      QPoint target = dialog.rect.topLeft() + at + QPoint(arbitrary.size.width() / 2, arbitrary.size.height() / 2);
      ASSERT_EQ(xdotool({"mousemove", QString::number(target.x()), QString::number(target.y()), "click", "1"}), 0);
      ASSERT_TRUE(xtest::waitUntil(
          [&] {
            for (const XWindow& w : viq.otherWindows()) {
              if (w.id == dialog.id) return w.name == "Arbitrary";
            }
            return false;
          }))
          << "the Arbitrary page did not open";
      pageOpened = true;
      // Row 7, "Precedence", shows its default in full.
      EXPECT_TRUE(xtest::waitUntil(
          [&] {
            return Drawn("Horizontal Scale (Maintain Aspect Ratio)", palette.color(QPalette::Text),
                         palette.color(QPalette::Base))
                .findIn(grab(dialog.rect));
          }))
          << "the long value is cut";
      ASSERT_TRUE(keys({"shift+Tab"}));
    }
    if (lastRow.findIn(shot)) break;
    // A notch at a time: should a look come before the turn is drawn, the next look still sees
    // every row that went by.
    ASSERT_TRUE(wheel(1));
    scrolled = true;
  }
  // The root was seen selected at first, in the selection's colours; the Arbitrary page has
  // taken the selection since.
  ASSERT_TRUE(wheel(-60));
  if (scrolled) ASSERT_TRUE(xtest::waitUntil([&] { return grab(dialog.rect) != shot; })) << "the tree did not move";
  QThread::msleep(100);
  lookForNodes();
  EXPECT_TRUE(pageOpened) << "\"Arbitrary\" not found in the tree";
  QStringList names;
  for (const Node& n : missing) names << n.name;
  EXPECT_TRUE(missing.empty()) << "nodes cut or not shown: " << names.join(", ").toStdString();

  ASSERT_TRUE(keys({"Escape"}));
  EXPECT_TRUE(viq.waitUntilGone(dialog.id));
  EXPECT_TRUE(viq.quitByKeys());
}

}  // namespace
