// The file dialog's tests run inside one QApplication on the offscreen platform, with the
// program's Qt platform installed, in temporary folders of their own.

#include <QApplication>

#include <gtest/gtest.h>

#include "platform/qt/qtplatform.h"
#include "tests/support/own_folders.h"

int main(int argc, char** argv) {
  viqtest::OwnTemporaryFolders folders;
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  platform::installQtPlatform();
  return RUN_ALL_TESTS();
}
