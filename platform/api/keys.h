#pragma once
// The Ctrl+Break and Escape keys as the long operations see them.
//
// A key filter of the user interface sets a latch when the chord is pressed; the progress
// functions, waits and batch loops take the latch. When the operation runs on the UI thread,
// taking the latch first lets the UI process its pending events (at most every 40 ms), so a
// key pressed during the operation reaches the filter.
//
// Once the program is asked to end (a signal while it shows its windows: Unattended::Ending),
// both keys count as pressed at every take for the rest of the run: every loop and operation
// that one of them stops stops at its next look, and no take uses the request up as it uses a
// key press.

#include <functional>

namespace platform {

void pressBreak();
void pressEscape();
// Takes the latch: true when the key was pressed since the last take, or the program is asked
// to end.
bool takeBreak();
bool takeEscape();
// How many takes of the Break latch so far found it pressed (or the program asked to end): the
// count before and after an operation tells whether Ctrl+Break cut it short, whichever of its
// loops or waits took the key.
unsigned breaksTaken();
// Clears both latches (when an outermost command starts and when the worker thread starts); a
// request to end stays.
void clearKeyLatches();
// Forgets a Ctrl+Break pressed before now: on the UI thread its pending events are let through
// first (however short the time since the last pump), then the Break latch is cleared. For work
// that starts afresh and must not be cut short by a press meant for what ran before it. A
// request to end stays.
void dropBreak();

// While a command on the UI thread waits for another program (a save waiting for another save
// of its file), the user's input goes through as while a command runs on the worker thread: keys
// and clicks act at once as the commands' rules let them, the menus open, windows may be closed
// (their close stops the wait), and the windows paint. The keys typed before the wait still wait
// for the command's end. The Qt layer installs the opening; without one nothing changes. Called
// on the UI thread: open as the wait begins, closed as it ends; nestable.
void setInputDuringWait(std::function<void(bool open)> open);
void openInputDuringWait(bool open);

// The event pump of the UI thread (installed by the Qt layer); none: nothing is pumped.
void setEventPump(std::function<void()> pump);
// Pumps the UI thread's events when called on it and at least 40 ms have passed since the
// last pump, then takes the Break latch. This is the cancel test of the progress functions.
bool breakPressed();
// Pumps the same way without taking a latch.
void pumpEvents();
// Pumps the same way, then tells whether the program is asked to end: for a long loop that no
// key stops, and for work that must not go on with what a cut-short operation left.
bool endRequested();

}  // namespace platform
