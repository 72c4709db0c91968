// Viqworks: start-up and the message loop.

#include <QApplication>
#include <QScreen>

#include "app/imagewnd.h"
#include "app/qt/mainwindow.h"
#include "app/shellstate.h"
#include "app/viqapp.h"
#include "numeric/programfiles.h"
#include "platform/core/files.h"
#include "platform/core/memory.h"
#include "platform/core/folder.h"
#include "platform/qt/qtplatform.h"
#include "properties/qt/propertiesdialog.h"

int main(int argc, char** argv) {
  platform::ignoreFileSizeSignal();
  platform::keepFreedMemoryForReuse();
  platform::quietQtNoticesWithoutDisplay(argc, argv);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Local AppWizard-Generated Applications");
  QCoreApplication::setApplicationName("Viqworks");
  // Every window shows the program's icon, the dialogs and message boxes without an owner too
  // (those opened while no window of the program is active).
  QApplication::setWindowIcon(programIcon());
  platform::installQtPlatform();
  platform::setPropertiesDialog(RunPropertiesDialog);
  commandLineCount = argc;
  commandLineArgs = argv;
  if (RefuseCommandLine(platform::hasDisplay())) return kCommandLineRefusedStatus;
  DecideCommandLineAnswers(platform::hasDisplay());
  int rc = 0;
  {
    installFolder = platform::executableFolder();
    MainWindow window(platform::findProgramFolder());
    QObject::connect(&window, &MainWindow::mainClosed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // Without a window manager a maximised window keeps its default size: start at full size.
    if (QScreen* screen = QGuiApplication::primaryScreen()) window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    // Without a window manager the X keyboard focus follows the pointer, and keys (Shift+Esc,
    // Ctrl+Pause) typed while the pointer is elsewhere would never reach the program: take the
    // focus explicitly.
    window.activateWindow();
    theApp.OnFileNew();
    rc = app.exec();
  }
  // A command line whose open or save failed ends with a failure status, whenever it ends.
  return rc != 0 ? rc : CommandLineExitStatus();
}
