// The shell tests run inside one QApplication on the offscreen platform.

#include <QApplication>
#include <clocale>

#include <gtest/gtest.h>

#include "platform/qt/qtplatform.h"
#include "tests/support/own_folders.h"

int main(int argc, char** argv) {
  viqtest::OwnTemporaryFolders folders;
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  platform::installQtPlatform();
  return RUN_ALL_TESTS();
}
