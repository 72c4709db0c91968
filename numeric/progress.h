#pragma once
// Progress counting, Ctrl+Break cancel, and the two message functions of the numeric core.
//
// Long computations call StartProgress once with their step count and StepProgress once per
// row, pass or plane. The display (status pane 5 of the main frame) is registered by the
// program; it is repainted only when the integer percent changes. Ctrl+Break is seen through a
// cancel test that the program installs; without one (Viqworker, most tests) nothing cancels.

#include <functional>
#include <string>

// The status pane that draws the progress bar.
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  // StartProgress turns the pane into the owner-drawn bar (indicator 4175, 300 pixels wide).
  virtual void showBar() = 0;
  // Invalidate and repaint at once; the bar is `percent` x 3 pixels wide.
  virtual void repaint(int percent) = 0;
};

// Registers the display (null: none). The progress functions count without one.
void RegisterProgressDisplay(ProgressDisplay* display);

// The Ctrl+Break test: true when the chord is held down or was pressed since the last test.
using CancelTest = std::function<bool()>;
void SetCancelTest(CancelTest test);

void StartProgress(float n);
// One step; throws the cancel value (a bool true) on Ctrl+Break.
void StepProgress();
// One step; on Ctrl+Break suspends progress and returns true instead of throwing.
bool PollProgress();
// Throws the cancel value on Ctrl+Break, counting no step: for long stretches of work between
// the steps of a computation.
void CheckCancel();
void SuspendProgress();
void ResumeProgress();

// The percent the bar shows (read by the display's draw routine).
int CurrentProgressPercent();

// Message sinks. ShowMessage shows a text in the program's message box (caption: the
// program's name); ShowMemoryStatus receives the whole memory report and shows it with the
// caption "Memory Status" and an information icon. Without sinks the texts go to stderr.
using MessageSink = std::function<void(const std::string& text)>;
void SetMessageSinks(MessageSink showMessage, MessageSink showMemoryStatus);

void ShowMessage(const std::string& text);
// Appends the system's memory figures to the text and shows the report.
void ShowMemoryStatus(const std::string& text);

// printf-style formatting into a std::string (C locale for numbers is the program's duty).
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text kept for as long as the program lives, for the routines whose messages are constant
// texts (a thrown text, a writer's returned message) when one is made with its reason. Each
// distinct text is kept once.
const char* LastingText(const std::string& text);
