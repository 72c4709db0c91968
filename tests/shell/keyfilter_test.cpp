// The key filter's order: keys typed during a command wait and go after it, one a turn, in the
// order typed; a key typed before their turns have all come goes behind them.

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <string>

#include <gtest/gtest.h>

#include "platform/qt/keyfilter.h"

namespace {

void type(QWidget& w, char letter) {
  const int key = Qt::Key_A + (letter - 'a');
  const QString text(QChar::fromLatin1(letter));
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(&w, &press);
  QApplication::sendEvent(&w, &release);
}

TEST(KeyFilterTest, AKeyTypedWhileHeldKeysWaitForTheirTurnsGoesBehindThem) {
  QLineEdit edit;
  edit.show();
  edit.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));
  {
    platform::UiBusy command;
    for (char letter : std::string("abc")) type(edit, letter);
    EXPECT_EQ(edit.text(), "") << "a key acted during the command";
  }
  // The command has ended; its keys wait for their turns.
  type(edit, 'd');
  EXPECT_TRUE(QTest::qWaitFor([&] { return edit.text().size() == 4; }, 5000)) << edit.text().toStdString();
  EXPECT_EQ(edit.text(), "abcd");
}

}  // namespace
