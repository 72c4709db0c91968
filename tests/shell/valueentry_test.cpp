// The value entry through the program's own dialogs on the offscreen platform: the prompt and
// title, the edit control, and the parity message box before the question comes again.

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/qt/imageview.h"
#include "app/settings/settings.h"

namespace {

// Drives the modal dialogs of InputNumbers from a zero-interval timer that fires inside their
// event loops, since the call returns only once the entry is over. Each tick answers whichever
// dialog is active and logs its texts in `seen`, which is compared at the end.
TEST(ValueEntryWindow, RefusedAnswerShowsTheMessageAndAsksAgain) {
  ImageView view(nullptr);
  std::vector<std::string> seen;
  const char* answers[] = {"1,2", "1,2,3"};
  int asked = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen.push_back("box: " + box->windowTitle().toStdString() + ": " + box->text().toStdString());
      box->accept();
    } else if (auto* dialog = qobject_cast<QInputDialog*>(modal)) {
      auto* edit = dialog->findChild<QLineEdit*>("ctl1000");
      ASSERT_NE(edit, nullptr);
      seen.push_back("ask: " + dialog->windowTitle().toStdString() + ": " + dialog->labelText().toStdString() + " [" +
                     edit->text().toStdString() + "]");
      // The first question gets two numbers, an even count that is refused; the second gets three,
      // which pass. The modulo keeps the index inside the array if more questions come.
      edit->setText(answers[asked++ % 2]);
      dialog->accept();
    }
  });
  // Must run before InputNumbers, which would otherwise wait for a user.
  timer.start(0);
  matrix values(1, 1);
  values.x[0] = 5;
  EXPECT_FALSE(view.wnd().InputNumbers(values, 1, "\nEnter sizes", "%g", false, "Kernel"));
  timer.stop();
  // The 1 x 1 matrix now holds the three accepted numbers.
  ASSERT_EQ(values.mn, 3);
  EXPECT_EQ(values.x[2], 3.0f);
  // Both questions offer 5, so the refused "1,2" left the values unchanged.
  EXPECT_EQ(seen, (std::vector<std::string>{"ask: Kernel: \nEnter sizes [5]", "box: Need ODD dimension!: Try again!",
                                            "ask: Kernel: \nEnter sizes [5]"}));
}

}  // namespace
