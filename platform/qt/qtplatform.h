#pragma once
// Installs the Qt implementations of the platform services for the running QApplication:
// the Ui, the UI thread, the key filter with its event pump (keyfilter.h), the shell, keeping
// awake, and the C locale for numbers. Call once, right after the QApplication is built.

#include <QImage>
#include <QRect>
#include <string>

class QDialog;
class QPainter;

namespace platform {

class Power;
class Surface24;

// Keeping the system awake through the login manager's idle inhibitor (platform/qt/power.cpp).
Power* qtPower();

void installQtPlatform();

// Keeps the keyboard with the program's window when a console window the launcher starts would
// take it (platform/qt/consolekeyboard.cpp). Installed by installQtPlatform on an X display.
void installConsoleKeyboardWatch();

// Qt's own state (what its file dialogs remember between runs, QtProject.conf) is kept in the
// program folder, with everything else the program reads and writes, instead of the user's
// ~/.config.
void keepQtStateIn(const std::string& folder);

// The Properties dialog that Ui::properties runs: opens it at a node and row and answers 1 for OK
// or 2 for Cancel. Installed by the program; without one the query confirms at once.
using PropertiesDialogRunner = int (*)(int node, int row);
void setPropertiesDialog(PropertiesDialogRunner run);

// Whether the windows show on a display: false on Qt's "offscreen" and "minimal" platforms, where
// nobody sees a box or can answer it (every message box then also goes to standard error).
bool hasDisplay();

// Whether the platform asked for (the -platform argument, else QT_QPA_PLATFORM, else Qt's own
// choice) is one with a display: hasDisplay() before the QApplication is built.
bool displayAsked(int argc, char** argv);

// Keeps Qt's own notices (its debug, info and warning lines, such as the platform plugin's "This
// plugin does not support propagateSizeHints()" and every notice about the runtime directory,
// XDG_RUNTIME_DIR) off standard error on a platform without a display, so that standard error
// carries only what the program says; other critical and fatal messages still go there. Call before the QApplication is built: it
// decides by the platform asked for (the -platform argument, else QT_QPA_PLATFORM) until
// installQtPlatform decides by the one that started.
void quietQtNoticesWithoutDisplay(int argc, char** argv);

// Runs a modal dialog (whose title is set) and hands back its result. In a run that nobody
// answers (platform::unattended()) it is not shown: its title, `detail` when given, and a line
// saying that it waits for an answer go to standard error, and the run ends or, after the
// run's output is written, the dialog counts as rejected.
int execDialog(QDialog& dialog, const std::string& detail = {});

// The program is asked to end (a signal, while it shows its windows): `notice` goes to standard
// error, the boxes, dialogs and pop-ups open now are closed as if cancelled, and every box or
// dialog that would wait from now on goes to standard error and is answered at once as if
// dismissed (Unattended::Ending). From then on Ctrl+Break and Escape count as pressed (keys.h),
// so that what they stop stops. Closing the program is the caller's. Once only: a second call
// does nothing.
void stopWaitingForAnswers(const std::string& notice);

// A view of a surface as a QImage (no copy; the image shows the rows top-down, so the picture
// is upside down to Qt).
QImage surfaceImage(const Surface24& s);

// Draws the whole surface into dst, upright. smooth: area-averaging/bilinear stretch (the
// halftone mode); otherwise nearest pixels (colour-on-colour).
void drawSurface(QPainter& p, const Surface24& s, const QRect& dst, bool smooth);

}  // namespace platform
