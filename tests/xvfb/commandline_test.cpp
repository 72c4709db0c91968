// The real program started with an input and an output file, as a batch script starts it: a
// bitmap cut short is refused with a message box, nothing is saved, and after the user has
// answered the box and closed the program it ends with a failure status.

#include <QImage>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_hooks.h"
#include "tests/xvfb/xserver.h"

namespace {

TEST(CommandLine, ABitmapCutShortIsRefusedAndNothingIsSaved) {
  if (!xtest::skipReason.empty()) GTEST_SKIP() << xtest::skipReason;
  VIQ_SKIP_UNLESS_PROGRAMS_SEE_OWN_FOLDERS();
  viqtest::TempProgramFolder folder;
  QImage picture(320, 200, QImage::Format_RGB888);
  picture.fill(qRgb(200, 120, 40));
  const std::string whole = folder.file("whole.bmp"), cut = folder.file("cut.bmp"), out = folder.file("out.png");
  ASSERT_TRUE(picture.save(QString::fromStdString(whole), "BMP"));
  std::vector<unsigned char> bytes = viqtest::readBytes(whole);
  bytes.resize(bytes.size() / 2);
  viqtest::writeBytes(cut, bytes);

  xtest::Program viq(folder.path());
  ASSERT_TRUE(viq.launch({QString::fromStdString(cut), QString::fromStdString(out)}));
  // The main window is mapped at start and hidden when the command line begins: the box is the
  // small window.
  xtest::XWindow box;
  const bool shown = xtest::waitUntil(
      [&] {
        for (const xtest::XWindow& w : xtest::visibleWindows("Viqworks"))
          if (w.rect.width() <= 600) {
            box = w;
            return true;
          }
        return false;
      });
  ASSERT_TRUE(shown) << "no message box: " << viq.output().toStdString();
  EXPECT_EQ(box.name, "Viqworks");
  ASSERT_EQ(xtest::xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(viq.waitUntilGone(box.id)) << "Enter did not answer the message box";
  ASSERT_TRUE(viq.waitForMainWindow()) << "the main window did not come back";
  EXPECT_FALSE(viq.quitByKeys());
  EXPECT_EQ(viq.exitCode(), 1);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
