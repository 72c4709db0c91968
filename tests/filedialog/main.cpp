// The file dialog's tests run inside one QApplication on the offscreen platform, with the
// program's Qt platform installed.

#include <QApplication>

#include <gtest/gtest.h>

#include "platform/qt/qtplatform.h"

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  platform::installQtPlatform();
  return RUN_ALL_TESTS();
}
