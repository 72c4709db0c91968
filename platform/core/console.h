#pragma once
// Console keys of Viqworker.

namespace platform {

// Whether waitKeys waits for keys: standard input is a terminal.
bool keysAwaited();

// Waits for `keys` key presses on the console, read one at a time without echo. Waits only when
// standard input is a terminal; otherwise (a pipe, /dev/null, a job started without a terminal)
// returns at once. The terminal's mode is restored afterwards, also when the wait is ended by
// SIGINT or SIGTERM.
void waitKeys(int keys);

}  // namespace platform
