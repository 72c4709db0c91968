// Viqworks: start-up and the message loop.

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "app/imagewnd.h"
#include "app/qt/imageview.h"
#include "app/qt/mainwindow.h"
#include "app/shellstate.h"
#include "app/viqapp.h"
#include "numeric/programfiles.h"
#include "platform/api/ui.h"
#include "platform/core/endsignals.h"
#include "platform/core/files.h"
#include "platform/core/memory.h"
#include "platform/core/processors.h"
#include "platform/core/folder.h"
#include "platform/qt/keyfilter.h"
#include "platform/qt/qtplatform.h"
#include "properties/qt/propertiesdialog.h"
#include "resources/resources.h"

namespace {

// Runs the commands posted to it as the menu runs them, on the user-interface thread; while a
// command runs there they wait for its end, as the windows' own commands do.
class ProgramCommands : public QObject {
 public:
  explicit ProgramCommands(MainWindow& window) : window_(window) {}
  bool event(QEvent* e) override {
    if (e->type() != platform::commandEventType()) return QObject::event(e);
    window_.executeFor(static_cast<CommandEvent*>(e)->id(), nullptr);
    return true;
  }

 private:
  MainWindow& window_;
};

}  // namespace

int main(int argc, char** argv) {
  platform::ignoreFileSizeSignal();
  // The windows need threads of Qt's own (the reader of the display's events, the session bus's),
  // and Qt waits for ever for one that cannot start: a run with a display where two threads cannot
  // start (the user's limit of processes is reached) ends here, saying so. A run without a display
  // needs none, and its own threads fall back to this one.
  if (platform::displayAsked(argc, argv)) {
    if (const int error = platform::threadStartError(2)) {
      platform::writeNoticeToStandardError("The windows cannot be shown: no thread can be started for them (" +
                                           std::string(std::strerror(error)) +
                                           "). The limit of this user's processes (ulimit -u) may be reached.");
      return 1;
    }
  }
  const int endSignals = platform::catchEndSignals();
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
  TakeCommandLine(argc, argv);
  if (RefuseCommandLine(platform::hasDisplay())) return kCommandLineRefusedStatus;
  DecideCommandLineAnswers(platform::hasDisplay());
  // A run without a display that is asked to end (kill, timeout, Ctrl+C) ends as a run that meets
  // a message does, on a thread of its own whatever the others are doing: the folder is left as
  // at the end of the program, and the status is 128 + the signal's number, as a shell reports a
  // process that the signal ended. Where no thread can be started (the user's process limit is
  // reached), the run ends so on this thread instead, once its work lets events through (between
  // steps, and at each progress step of an operation).
  bool endSignalsHere = false;
  if (endSignals >= 0 && !platform::hasDisplay()) {
    try {
      std::thread([endSignals] {
        if (const int signal = platform::waitForEndSignal(endSignals)) platform::endUnattendedRun(128 + signal);
      }).detach();
    } catch (const std::system_error&) {
      endSignalsHere = true;
    }
  }
  int rc = 0;
  {
    installFolder = platform::executableFolder();
    const std::string folder = platform::findProgramFolder();
    platform::keepQtStateIn(folder);
    MainWindow window(folder);
    QObject::connect(&window, &MainWindow::mainClosed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // Without a window manager a maximised window keeps its default size: start at full size.
    if (QScreen* screen = QGuiApplication::primaryScreen()) window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    // Without a window manager the X keyboard focus follows the pointer, and keys (Shift+Esc,
    // Ctrl+Pause) typed while the pointer is elsewhere would never reach the program: take the
    // focus explicitly.
    window.activateWindow();
    // With a display, a request to end closes the program as File/Exit does, once the command
    // running on this thread (if any) has ended. Nobody is there to answer (a logout, a service
    // stop): the boxes and dialogs open are cancelled, and those that come on the way out (a
    // viq.ini that cannot be written) go to standard error without waiting. A run without a
    // display whose own thread for the signals could not start ends here.
    ProgramCommands commands(window);
    std::unique_ptr<QSocketNotifier> endRequests;
    if (endSignals >= 0 && (platform::hasDisplay() || endSignalsHere)) {
      endRequests = std::make_unique<QSocketNotifier>(endSignals, QSocketNotifier::Read);
      QObject::connect(endRequests.get(), &QSocketNotifier::activated, &commands, [&commands, endSignals] {
        const int signal = platform::takeEndSignal(endSignals);
        if (!signal) return;
        if (!platform::hasDisplay()) platform::endUnattendedRun(128 + signal);
        platform::stopWaitingForAnswers("Closing on " + platform::endSignalName(signal) +
                                        ": open dialogs and boxes are cancelled.");
        QCoreApplication::postEvent(&commands, new CommandEvent(res::ID_APP_EXIT));
      });
    }
    theApp.OnFileNew();
    rc = app.exec();
  }
  // A command line whose open or save failed ends with a failure status, whenever it ends.
  return rc != 0 ? rc : CommandLineExitStatus();
}
