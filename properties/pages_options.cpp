// The pages of the program's own options: conditional operations, the view and its scrolling,
// the display interpolation, the miscellaneous switches, printing, and the two pages that list
// the steps of the recorded program.

#include <string>

#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "numeric/progress.h"
#include "numeric/simd.h"
#include "properties/dialog2.h"
#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// Page 93, row 10: the Use SIMD byte is read into a flag that starts as the stored byte; the
// flag is refused on a processor without SSE and SSE2, then stored, and the program-wide SIMD
// switch follows the stored byte.
ReadOutcome readUseSimd(Dialog2& dlg, ReadState&, const PageRow& row, const std::string& text) {
  // Starting from the stored byte means that a text other than "True" or "False" keeps the present
  // setting instead of clearing it.
  std::uint8_t flag = dlg.Bytes()[row.offset];
  if (text == "True")
    flag = 1;
  else if (text == "False")
    flag = 0;
  // The test looks at the flag and not at the text, so a stored 1 is caught as well. With a stored
  // 1, an unknown text and a processor lacking SSE2, the message appears and the flag drops to 0.
  if (flag != 0 && !(processorHasSse && processorHasSse2)) {
    ShowDialogMessage("Apparently, your computer doesn't\nsupport SSE and SSE2!");
    flag = 0;
  }
  // The byte is written only after the processor test, so a refused flag doesn't reach the record.
  dlg.Bytes()[row.offset] = flag;
  useSimd = flag != 0;
  // A refusal is no reason to stop: the flag has already been replaced by a valid 0, and reading
  // goes on with the next row.
  return ReadOutcome::Next;
}
// Only the read step is replaced; the other members of the hook keep their defaults.
constexpr RowHook kUseSimdHook{.read = readUseSimd};

// Page 93, row 11: the multithreading switch follows the stored byte.
void afterUseMultithreading(Dialog2& dlg, ReadState&, const PageRow& row) {
  // The byte is read back from the record instead of interpreting the text again, so the switch
  // can't disagree with what was stored.
  runInWorker = dlg.Bytes()[row.offset] != 0;
}
// An afterRead hook is enough here because no value has to be refused, unlike the SIMD row, which
// replaces the reading itself.
constexpr RowHook kUseMultithreadingHook{.afterRead = afterUseMultithreading};

// These numbers are the thread priority levels of Windows, where time critical is 15 and idle is
// -15. They aren't evenly spaced, so a priority can't be derived from its position in the list.
constexpr Choice kThreadPriorities[] = {
    {"TIME CRITICAL", 15}, {"HIGHEST", 2}, {"ABOVE NORMAL", 1}, {"NORMAL", 0},
    {"BELOW NORMAL", -1},  {"LOWEST", -2}, {"IDLE", -15},
};

constexpr PageRow kConditionalRows[] = {
    TrueFalseRow(1, "Conditional", VIQ_FIELD(conditionalOperations)),
};
constexpr FieldRef kConditionalRestore[] = {VIQ_FIELD(conditionalOperations)};

constexpr const char* kLevels = "0|127|255";
// All four rows are limited to 0 to 255, the range of one colour byte. The background is a single
// grey, while the frame window has separate red, green and blue levels.
constexpr PageRow kViewRows[] = {
    NumberRow(1, "Background Grey Level", VIQ_FIELD(backgroundGrey), "%d", kLevels, Between(0, 255)),
    NumberRow(2, "Frame Window Red Level", VIQ_FIELD(frameRed), "%d", kLevels, Between(0, 255)),
    NumberRow(3, "Frame Window Green Level", VIQ_FIELD(frameGreen), "%d", kLevels, Between(0, 255)),
    NumberRow(4, "Frame Window Blue Level", VIQ_FIELD(frameBlue), "%d", kLevels, Between(0, 255)),
};
constexpr FieldRef kViewRestore[] = {VIQ_FIELD(backgroundGrey), VIQ_FIELD(frameRed), VIQ_FIELD(frameGreen),
                                     VIQ_FIELD(frameBlue)};

// Codes and display order differ: row 1 of the page offers "ColorOnColor" first, though its code
// is 6. Reordering that list is harmless, but renumbering here changes the meaning of values
// already stored.
constexpr Choice kDisplayInterpolations[] = {
    {"Halftone", 0}, {"Triangulation", 1}, {"Lanczos", 2},      {"Bicubic", 3},
    {"Bilinear", 4}, {"Box", 5},           {"ColorOnColor", 6},
};
// The Lanczos order may go up to 64, well past the largest offered value of 15. The bicubic
// parameter is never positive, and both ends, -1 and 0, are accepted.
constexpr PageRow kFitScreenRows[] = {
    ChoiceRow(1, "Interpolation Method", VIQ_FIELD(viewParams.interpolationMethod), kDisplayInterpolations,
              "ColorOnColor|Halftone|Triangulation|Lanczos|Bicubic|Bilinear|Box"),
    NumberRow(2, "Lanczos Order", VIQ_FIELD(viewParams.lanczosOrder), "%d", "2|3|4|15", Between(2, 64)),
    NumberRow(3, "Bicubic Parameter", VIQ_FIELD(viewParams.bicubicParameter), "%f", "0|-0.5|-1",
              Between(-1, 0)),
};
constexpr FieldRef kFitScreenRestore[] = {
    VIQ_FIELD(viewParams.interpolationMethod),
    VIQ_FIELD(viewParams.lanczosOrder),
    VIQ_FIELD(viewParams.bicubicParameter),
};

// Missing row numbers such as 4, 6 and 9 separate the groups. The three gammas below 1 are the
// rounded reciprocals of the three above: 0.4545455 is 1/2.2, 0.5 is 1/2 and 0.5555556 is 1/1.8.
// The cursor offsets reach from -5 to 5 although only -2 to 2 are offered. Rows 10 and 11 need
// hooks because their settings also drive switches outside the record.
constexpr PageRow kMiscellaneousRows[] = {
    TrueFalseRow(1, "Sound Process Completion", VIQ_FIELD(soundOnCompletion)),
    TrueFalseRow(2, "Awaken Monitor at Process Completion", VIQ_FIELD(monitorWake)),
    TrueFalseRow(3, "Monitor Sleep at Process Beginning", VIQ_FIELD(monitorSleep)),
    NumberRow(5, "Color Space Gamma", VIQ_FIELD(miscParams.colorSpaceGamma), "%f",
              "0.4545455|0.5|0.5555556|1.8|2|2.2", Above(0)),
    NumberRow(7, "Paint Cursor X Offset", VIQ_FIELD(miscParams.paintCursorXOffset), "%d", "-2|-1|0|1|2",
              Between(-5, 5)),
    NumberRow(8, "Paint Cursor Y Offset", VIQ_FIELD(miscParams.paintCursorYOffset), "%d", "-2|-1|0|1|2",
              Between(-5, 5)),
    TrueFalseRow(10, "Use SIMD (Single Instruction Multiple Data)", VIQ_FIELD(useSimdSetting))
        .withHook(&kUseSimdHook),
    TrueFalseRow(11, "Use Multithreading", VIQ_FIELD(useMultithreadingSetting))
        .withHook(&kUseMultithreadingHook),
    ChoiceRow(12, "Thread Priority", VIQ_FIELD(threadPriority), kThreadPriorities,
              "TIME CRITICAL|HIGHEST|ABOVE NORMAL|NORMAL|BELOW NORMAL|LOWEST|IDLE"),
    NumberRow(14, "Number of Backups for Undo", VIQ_FIELD(undoBackups), "%d", "0|1|2|3|4|5|6|7|8|9|10",
              Between(0, 10)),
};
// Only the stored settings are named for SIMD and multithreading. The live switches, useSimd and
// runInWorker, are set by the hooks when rows 10 and 11 are read.
constexpr FieldRef kMiscellaneousRestore[] = {
    VIQ_FIELD(soundOnCompletion),
    VIQ_FIELD(monitorWake),
    VIQ_FIELD(monitorSleep),
    VIQ_FIELD(miscParams.colorSpaceGamma),
    VIQ_FIELD(miscParams.paintCursorXOffset),
    VIQ_FIELD(miscParams.paintCursorYOffset),
    VIQ_FIELD(useSimdSetting),
    VIQ_FIELD(useMultithreadingSetting),
    VIQ_FIELD(threadPriority),
    VIQ_FIELD(undoBackups),
};

// "Driver" stands for 0 and for every value that names no other method.
constexpr Choice kPrintInterpolations[] = {{"Driver", 0}, {"Triangulation", 1}, {"Lanczos", 2}};
constexpr const char* kResolutions = "300|600|720";
// Through showsOnMiss(0), a stored mode that matches no entry, for example 7, is shown as "Driver"
// instead of being left without a name. Rows 5 to 9 are unused, which keeps the layout settings
// apart from the resolution.
constexpr PageRow kPrintingRows[] = {
    TrueFalseRow(1, "Horizontal Centering", VIQ_FIELD(printParams.horizontalCentering)),
    TrueFalseRow(2, "Vertical Centering", VIQ_FIELD(printParams.verticalCentering)),
    ChoiceRow(3, "Interpolation Mode", VIQ_FIELD(printParams.printInterpolationMode), kPrintInterpolations,
              "Driver|Triangulation|Lanczos")
        .showsOnMiss(0),
    NumberRow(4, "Lanczos Order", VIQ_FIELD(printParams.printLanczosOrder), "%d", "2|3|4|15|64",
              Between(2, 64)),
    TrueFalseRow(10, "Auto-Determine Printer's Resolution", VIQ_FIELD(printParams.autoDetermineResolution)),
    NumberRow(11, "Horizontal Resolution", VIQ_FIELD(printParams.horizontalResolution), "%d", kResolutions,
              Above(0)),
    NumberRow(12, "Vertical Resolution", VIQ_FIELD(printParams.verticalResolution), "%d", kResolutions,
              Above(0)),
};
constexpr FieldRef kPrintingRestore[] = {
    VIQ_FIELD(printParams.horizontalCentering),     VIQ_FIELD(printParams.verticalCentering),
    VIQ_FIELD(printParams.printInterpolationMode),  VIQ_FIELD(printParams.printLanczosOrder),
    VIQ_FIELD(printParams.autoDetermineResolution), VIQ_FIELD(printParams.horizontalResolution),
    VIQ_FIELD(printParams.verticalResolution),
};

// Pages 101 and 102 list the names of the recorded program's steps as the labels of rows 1 to
// 16, numbered "1." to "32."; they have no values and change nothing.
void labelSteps(Dialog2& dlg, int firstStep) {
  // The program is taken by constant reference, since the labels only display it.
  const program& prog = dlg.Record().prog;
  for (int row = 1; row <= 16; row++) {
    // On the second page firstStep is 17, so row 1 shows step 17 and row 16 shows step 32.
    int step = firstStep + row - 1;
    // Steps are numbered from 1 on screen but from 0 in stepName, so label "17." takes the name at
    // index 16. Copying the name into a std::string provides the terminating zero that "%s" needs,
    // and the temporary lives until the call is finished.
    dlg.SetRowLabel(row, FormatText("%d.  %s", step, std::string(prog.stepName(step - 1)).c_str()));
  }
}

// Negative amounts are as valid as positive ones. Zero lies inside the range and has to be
// excluded separately.
constexpr PageRow kScrollAmountRows[] = {
    NumberRow(1, "Scroll Amount", VIQ_FIELD(scrollAmount), "%d", "-50|-25|-10|10|25|50",
              Between(-1024, 1024).excluding(0)),
};
constexpr FieldRef kScrollAmountRestore[] = {VIQ_FIELD(scrollAmount)};

constexpr PageRow kScrollLockRows[] = {
    TrueFalseRow(1, "Scroll Lock Multiple Windows", VIQ_FIELD(scrollLock)),
};
constexpr FieldRef kScrollLockRestore[] = {VIQ_FIELD(scrollLock)};

// Pages 101 and 102 have no rows, so their content comes from the function run after filling. Its
// argument is the first step shown: 1 and 17 are sixteen apart, the number of rows labelled on a
// page, so the two lists join without gap or overlap. Changing the row count in labelSteps means
// changing the 17 here.
constexpr PageTable kOptionPages[] = {
    Page(90, kConditionalRows, kConditionalRestore),
    Page(91, kViewRows, kViewRestore),
    Page(92, kFitScreenRows, kFitScreenRestore),
    Page(93, kMiscellaneousRows, kMiscellaneousRestore),
    Page(94, kPrintingRows, kPrintingRestore),
    Page(101, {}).afterFilling([](Dialog2& dlg) { labelSteps(dlg, 1); }),
    Page(102, {}).afterFilling([](Dialog2& dlg) { labelSteps(dlg, 17); }),
    Page(114, kScrollAmountRows, kScrollAmountRestore),
    Page(115, kScrollLockRows, kScrollLockRestore),
};

}  // namespace

// The returned view refers to a constant array that lasts as long as the program, so callers may
// keep it.
std::span<const PageTable> OptionPages() { return kOptionPages; }
