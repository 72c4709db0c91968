// The Properties dialog's widget tests run inside one QApplication on the offscreen platform,
// with the dialog installed as the Ui's Properties query.

#include <QApplication>

#include <gtest/gtest.h>

#include "platform/qt/qtplatform.h"
#include "tests/support/own_folders.h"
#include "properties/qt/propertiesdialog.h"

int main(int argc, char** argv) {
  viqtest::OwnTemporaryFolders folders;
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  platform::installQtPlatform();
  platform::setPropertiesDialog(RunPropertiesDialog);
  return RUN_ALL_TESTS();
}
