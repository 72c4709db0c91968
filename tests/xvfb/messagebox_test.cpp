// The program's message box under the test's X server: every character of its text shows, a path
// in it stays on one line where the box can hold it, and what is copied from the box is its text as
// written.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/api/ui.h"
#include "tests/xvfb/xserver.h"

namespace {

// A line of the box's text as the user reads it: without what shows as nothing, and with spaces
// for the spaces that do not break.
QString asRead(QString line) {
  return line.remove(QChar(0x2060)).remove(QChar(0x200B)).replace(QChar(QChar::Nbsp), u' ');
}

struct ShownLine {
  QString text;
  qreal width;
};

// The lines of the box's text as its label lays them out.
std::vector<ShownLine> shownLines(const QLabel& label) {
  std::vector<ShownLine> lines;
  for (const QTextDocument* document : label.findChildren<QTextDocument*>()) {
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
      const QTextLayout* layout = block.layout();
      for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        lines.push_back({asRead(block.text().mid(line.textStart(), line.textLength())), line.naturalTextWidth()});
      }
      if (block.next().isValid()) lines.back().text += u'\n';
    }
  }
  return lines;
}

struct BoxCase {
  const char* name;
  QString text;
  // The paths of the text that fit a line of the box: each shows on one line.
  std::vector<QString> whole;
};

TEST(MessageBox, EveryCharacterShowsAPathStaysOnOneLineWhereItFitsAndACopyIsTheTextAsWritten) {
  if (!xtest::skipReason.empty()) GTEST_SKIP() << xtest::skipReason;
  // Longer than a line of the box's usual width: the box widens for it.
  const QString hyphens = "/var/tmp/viqsave-32669-UqAg8W/"
                          ".a-picture-named-with-hyphens-longer-than-a-line-of-the-box.png.32669-0.viqtmp.old";
  // 279 characters, wider than the screen and the widest box: it breaks where it must.
  const QString wide = "/home/someone/" + QString("long-folder-name-").repeated(6) +
                       QString("zweiter_ordner_name_").repeated(6) + "/viqsave-32669-UqAg8W/.a.png.32669-0.viqtmp";
  ASSERT_EQ(wide.size(), 279);
  // A name of 220 characters, wider than the widest box, with no place where a line may break.
  const QString unbroken = "/home/someone/" + QString("zweiter_ordner_name_").repeated(11) + ".png";
  // Paths with spaces: at the start, in a folder's name and in the file's, in sentences long enough
  // that some line of them ends inside a path unless the paths are kept whole.
  const QString holiday = "/home/someone/My Holiday Pictures of the very long summer trip/a.png";
  const QString spaced = "/home/someone/Pictures/the old summer trip.png";
  const QString copy = "/var/tmp/viqsave-32669-UqAg8W/a.png.old";
  const std::vector<BoxCase> cases = {
      {"a path with hyphens",
       "The save failed, and the old bytes of /home/someone/d/a.png could not be put back: they are kept in " +
           hyphens + " until the next start puts them back.",
       {hyphens, "/home/someone/d/a.png"}},
      {"a path wider than the screen",
       "The old bytes of /home/someone/d/a.png, which a save in place left unfinished, are kept in " + wide +
           ": nothing is under its name. A later start puts them back once it can write the file there; removing " +
           wide.left(wide.lastIndexOf(u'/')) + " discards them.",
       {"/home/someone/d/a.png"}},
      {"a name without a place to break, wider than the widest box", unbroken + ": File Doesn't Exist", {}},
      {"paths with spaces",
       "The old bytes of " + holiday + ", which a save in place left unfinished, are kept in " + copy +
           ": the file has changed since, and no start writes over that change. You may remove " + holiday +
           ", or " + spaced + ", or the folder of " + copy + ", which discards them. Then " + holiday +
           " is as it is now, and so is " + spaced + ".\n\n" + spaced + ": File Doesn't Exist",
       {holiday, spaced, copy}},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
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
        if (asRead(l->text()) == c.text) label = l;
      ASSERT_TRUE(label) << "no label with the text";
      // Laid out for the label's width as it is painted, once the box shows on the screen.
      ASSERT_TRUE(xtest::waitUntil([&] { return box->windowHandle()->isExposed(); })) << "the box is not on the screen";
      label->repaint();
      const std::vector<ShownLine> lines = shownLines(*label);
      QString all, together;
      for (const ShownLine& line : lines) {
        all += line.text.trimmed() + "\n";
        together += line.text;
      }
      EXPECT_EQ(together.toStdString(), c.text.toStdString()) << "the lines are not the whole text";
      // Every character shows: each line within the label, the label within the box, the box on the
      // screen.
      const int labelWidth = label->contentsRect().width();
      for (const ShownLine& line : lines)
        EXPECT_LE(line.width, labelWidth) << "a line wider than the label: " << line.text.toStdString();
      const QRect inBox(label->mapTo(box, QPoint(0, 0)), label->size());
      EXPECT_TRUE(box->rect().contains(inBox))
          << "the label reaches past the box: " << inBox.right() << " of " << box->width();
      EXPECT_TRUE(box->screen()->geometry().contains(box->frameGeometry())) << "the box reaches past the screen";
      for (const QString& path : c.whole)
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const ShownLine& l) { return l.text.contains(path); }))
            << path.toStdString() << " is broken across lines:\n"
            << all.toStdString();
      // The whole text selected and copied, as the user selects it with the mouse.
      QClipboard* clipboard = QApplication::clipboard();
      clipboard->clear();
      label->setSelection(0, static_cast<int>(label->text().size()));
      ASSERT_TRUE(label->hasSelectedText()) << "the box's text cannot be selected";
      QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
      EXPECT_TRUE(xtest::waitUntil([&] { return !clipboard->text().isEmpty(); })) << "nothing copied";
      EXPECT_EQ(clipboard->text().toStdString(), c.text.toStdString());
      // Part of it, from inside a path to inside the next one.
      const qsizetype from = label->text().indexOf(u'/') + 5, to = label->text().lastIndexOf(u'/') - 3;
      clipboard->clear();
      label->setSelection(static_cast<int>(from), static_cast<int>(to - from));
      QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
      EXPECT_TRUE(xtest::waitUntil([&] { return !clipboard->text().isEmpty(); })) << "nothing copied";
      EXPECT_EQ(clipboard->text().toStdString(), asRead(label->text().mid(from, to - from)).toStdString());
    });
    EXPECT_EQ(platform::ui().message(c.text.toStdString(), "Viqworks", platform::Icon::Error), platform::Answer::Ok);
    EXPECT_TRUE(seen);
  }
}

// Qt's box grows up to the screen's width on a screen up to 1024 px wide, as the tests' own is, but
// up to a limit of its own on a wider one: the same cases on a screen of 1600x1000, in a run of
// their own.
TEST(MessageBox, OnAWiderScreenTooEveryCharacterShowsAndAPathStaysOnOneLineWhereItFits) {
  if (!xtest::skipReason.empty()) GTEST_SKIP() << xtest::skipReason;
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VIQ_TEST_SCREEN", "1600x1000");
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(QCoreApplication::applicationFilePath(),
            {"--gtest_filter=MessageBox.EveryCharacterShowsAPathStaysOnOneLineWhereItFitsAndACopyIsTheTextAsWritten"});
  ASSERT_TRUE(run.waitForFinished(xtest::kWaitMs)) << "the run did not end";
  const std::string output = run.readAll().toStdString();
  EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(run.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace
