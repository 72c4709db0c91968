#pragma once
// The signals that ask a program to end: SIGTERM (kill, timeout, a batch system cancelling a
// job), SIGHUP (its terminal went away) and SIGINT (Ctrl+C in its terminal). Their default
// action ends the process where it stands, leaving its working files behind; caught, they are
// handed to the program as numbers to read from a pipe, so that it ends in its own way outside
// the signal handler (which only writes the number: nothing else is safe there, and the thread
// it interrupts may be in the middle of anything).

#include <string>

namespace platform {

// Catches the three signals; one that was ignored when the program started (as nohup ignores
// SIGHUP, and a shell SIGINT for a job it starts in the background) stays ignored. Returns the
// reading end of the pipe (close-on-exec, so started programs get neither end), or -1 when the
// pipe cannot be made: the signals then keep their default action. Call once, at start.
int catchEndSignals();

// Waits for the next signal caught and returns its number; 0 when the pipe fails.
int waitForEndSignal(int fd);

// The number of a signal caught, without waiting; 0 when none is pending.
int takeEndSignal(int fd);

// The name of one of the three signals ("SIGTERM"); "signal N" for any other number.
std::string endSignalName(int signal);

}  // namespace platform
