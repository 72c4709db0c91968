// The pages of the program's own options.

#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "numeric/simd.h"
#include "properties/dialog2.h"
#include "properties/pages.h"

namespace {

// Page 93, row 10: the Use SIMD byte is read into a flag that starts as the stored byte; the
// flag is refused on a processor without SSE and SSE2, then stored, and the program-wide SIMD
// switch follows the stored byte.
ReadOutcome readUseSimd(Dialog2& dlg, ReadState&, const PageRow& row, const std::string& text) {
  std::uint8_t flag = dlg.Bytes()[row.offset];
  if (text == "True") flag = 1;
  else if (text == "False") flag = 0;
  if (flag != 0 && !(processorHasSse && processorHasSse2)) {
    ShowDialogMessage("Apparently, your computer doesn't\nsupport SSE and SSE2!");
    flag = 0;
  }
  dlg.Bytes()[row.offset] = flag;
  useSimd = flag != 0;
  return ReadOutcome::Next;
}
constexpr RowHook kUseSimdHook{.read = readUseSimd};

// Page 93, row 11: the multithreading switch follows the stored byte.
void afterUseMultithreading(Dialog2& dlg, ReadState&, const PageRow& row) {
  runInWorker = dlg.Bytes()[row.offset] != 0;
}
constexpr RowHook kUseMultithreadingHook{.afterRead = afterUseMultithreading};

constexpr Choice kThreadPriorities[] = {
    {"TIME CRITICAL", 15}, {"HIGHEST", 2}, {"ABOVE NORMAL", 1}, {"NORMAL", 0},
    {"BELOW NORMAL", -1},  {"LOWEST", -2}, {"IDLE", -15},
};

constexpr PageRow kMiscellaneousRows[] = {
    TrueFalseRow(1, "Sound Process Completion", 1),
    TrueFalseRow(2, "Awaken Monitor at Process Completion", 153),
    TrueFalseRow(3, "Monitor Sleep at Process Beginning", 152),
    NumberRow(5, "Color Space Gamma", FieldType::F32, 81064, "%f", "0.4545455|0.5|0.5555556|1.8|2|2.2", Above(0)),
    NumberRow(7, "Paint Cursor X Offset", FieldType::I32, 81068, "%d", "-2|-1|0|1|2", Between(-5, 5)),
    NumberRow(8, "Paint Cursor Y Offset", FieldType::I32, 81072, "%d", "-2|-1|0|1|2", Between(-5, 5)),
    TrueFalseRow(10, "Use SIMD (Single Instruction Multiple Data)", 16).withHook(&kUseSimdHook),
    TrueFalseRow(11, "Use Multithreading", 17).withHook(&kUseMultithreadingHook),
    ChoiceRow(12, "Thread Priority", FieldType::I32, 20, kThreadPriorities,
              "TIME CRITICAL|HIGHEST|ABOVE NORMAL|NORMAL|BELOW NORMAL|LOWEST|IDLE"),
    NumberRow(14, "Number of Backups for Undo", FieldType::I32, 156, "%d", "0|1|2|3|4|5|6|7|8|9|10", Between(0, 10)),
};
constexpr FieldRef kMiscellaneousRestore[] = {
    U8At(1), U8At(153), U8At(152), F32At(81064), I32At(81068), I32At(81072), U8At(16), U8At(17), I32At(20), I32At(156),
};

constexpr PageTable kOptionPages[] = {
    Page(93, kMiscellaneousRows, kMiscellaneousRestore),
};

}  // namespace

std::span<const PageTable> OptionPages() { return kOptionPages; }
