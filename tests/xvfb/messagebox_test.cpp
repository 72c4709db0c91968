// The program's message box under the test's X server: a path in its text stays on one line,
// and what is copied from the box is its text as written.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/api/ui.h"
#include "tests/xvfb/xserver.h"

namespace {

// The lines of the box's text as its label lays them out, without what shows as nothing.
std::vector<QString> shownLines(const QLabel& label) {
  std::vector<QString> lines;
  for (const QTextDocument* document : label.findChildren<QTextDocument*>()) {
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
      const QTextLayout* layout = block.layout();
      for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        lines.push_back(block.text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060)).trimmed());
      }
    }
  }
  return lines;
}

TEST(MessageBox, APathInItsTextStaysOnOneLineAndIsCopiedAsWritten) {
  if (!xtest::skipReason.empty()) GTEST_SKIP() << xtest::skipReason;
  // Longer than a line of the box's usual width: the box widens for it.
  const QString path = "/var/tmp/viqsave-32669-UqAg8W/"
                       ".a-picture-named-with-hyphens-longer-than-a-line-of-the-box.png.32669-0.viqtmp.old";
  const QString text = "The save failed, and the old bytes of /home/someone/d/a.png could not be put back: they are "
                       "kept in " +
                       path + " until the next start puts them back.";
  bool seen = false;
  QTimer::singleShot(0, [&] {
    QMessageBox* box = nullptr;
    const bool shown = xtest::waitUntil([&] {
      box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      return box && box->isVisible();
    });
    seen = true;
    ASSERT_TRUE(shown) << "no box";
    // Closed however the checks end.
    struct Close {
      QMessageBox* box;
      ~Close() { box->done(QMessageBox::Ok); }
    } close{box};
    QLabel* label = nullptr;
    for (QLabel* l : box->findChildren<QLabel*>())
      if (l->text().contains("kept in")) label = l;
    ASSERT_TRUE(label) << "no label with the text";
    const std::vector<QString> lines = shownLines(*label);
    QString all;
    for (const QString& line : lines) all += line + "\n";
    EXPECT_GT(lines.size(), 1u) << "the text is not laid out in lines: " << all.toStdString();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(path); }))
        << "the path is broken across lines:\n" << all.toStdString();
    // The whole text selected and copied, as the user selects it with the mouse.
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    label->setSelection(0, static_cast<int>(label->text().size()));
    ASSERT_TRUE(label->hasSelectedText()) << "the box's text cannot be selected";
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(xtest::waitUntil([&] { return !clipboard->text().isEmpty(); })) << "nothing copied";
    EXPECT_EQ(clipboard->text().toStdString(), text.toStdString());
  });
  EXPECT_EQ(platform::ui().message(text.toStdString(), "Viqworks", platform::Icon::Error), platform::Answer::Ok);
  EXPECT_TRUE(seen);
}

}  // namespace
