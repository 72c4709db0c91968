#pragma once
// The application-wide key filter: the Ctrl+Break and Escape latches, the user's input held
// back while a command runs on the UI thread (keys queued and handed on after it in the order
// typed, clicks dropped, closes refused), with the event pump that lets the filter see the keys
// meanwhile, and the keys typed ahead of a modal dialog, which go to it in the order typed once
// it has the keyboard (also those that the window system sends to the window behind it).

namespace platform {

// Installs the filter on the running QApplication, with the event pump of the UI thread
// (keys.h) and the opening of the input while a command waits (openInputDuringWait). Once.
void installKeyFilter();

// The event type of the commands that windows post to themselves; the key filter holds them
// back while a command runs on the UI thread.
int commandEventType();

// Whether the key filter holds user input back because a command runs on the UI thread (and
// does not wait with the input open).
bool uiBusy();

// Opens and closes a busy stretch of the UI thread (nestable). While one is open, user input
// is held back: keys are queued and handed on afterwards, each going where the keyboard is
// when its turn comes (the cancel and Escape keys only set their latches, and Ctrl+Break drops
// the keys queued before it; a modal dialog shown meanwhile takes the keys queued before it
// showed), clicks and wheel turns are dropped and windows refuse to close.
// The key latches are cleared when the outermost stretch opens, unless `keepLatches` is set
// (while an operation runs on the worker thread, a Ctrl+Break pressed for it must wait for its
// poll).
class UiBusy {
 public:
  explicit UiBusy(bool keepLatches = false);
  ~UiBusy();
  UiBusy(const UiBusy&) = delete;
  UiBusy& operator=(const UiBusy&) = delete;
};

// While a command's modal dialog waits for the user (the slider dialog, whose owner window shows
// each new parameter), the windows paint their pictures again; busy stretches opened meanwhile
// (the work that the dialog starts) hold the paint anew. Input stays held as before.
class UiBusyPause {
 public:
  UiBusyPause();
  ~UiBusyPause();
  UiBusyPause(const UiBusyPause&) = delete;
  UiBusyPause& operator=(const UiBusyPause&) = delete;

 private:
  int saved_;
};

// Whether the windows show their last picture instead of painting anew (a command runs on the
// UI thread and no pause of it is open).
bool paintsHeld();

}  // namespace platform
