// The pages of noise reduction by principal components: making the component matrices (window
// size, levels and mode per channel, the colour space of the automatic conversion), the amount
// and tolerance of the reduction, and the sharpening per level and channel.

#include <cstdint>

#include "properties/dialog2.h"
#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// Row 18 of page 153 stores a colour-space code: the flag of the space with the channel bits 7.
// It shows "None" for 0, else the name of the first of the flags below that the code holds;
// a code with none of them leaves the text of the row before.
constexpr Choice kColourSpaces[] = {
    {"None", 0},
    {"RGB", 0x17},
    {"YCbCr", 0x20007},
    {"YCbCr2", 0x400007},
    {"YUV", 0x800007},
    {"YCbCr Gamma X", 0x200007},
    {"RGB Gamma X", 0x100007},
};
// Pairs one space bit, without the channel bits, with the name to show. The stored codes in the
// table above can't serve for this, because they include the channel bits and a bit test against 7
// would match several spaces.
struct SpaceFlag {
  std::int32_t flag;
  const char* name;
};
// Each flag is a code from the table above with the low bits 7 removed: 0x17 becomes 0x10 and
// 0x20007 becomes 0x20000. The order matters when a code holds more than one flag: 0x20017 is
// shown as "RGB" because 0x10 is tested first. A new space needs an entry in both tables and in
// the offered list of row 18.
constexpr SpaceFlag kSpaceFlags[] = {
    {0x10, "RGB"},     {0x20000, "YCbCr"},          {0x400000, "YCbCr2"},
    {0x800000, "YUV"}, {0x200000, "YCbCr Gamma X"}, {0x100000, "RGB Gamma X"},
};

// Testing bits instead of comparing whole codes lets a code with other channel bits still find its
// space: 0x20001 isn't in the table of choices, yet it is shown as "YCbCr". The name goes through
// the dialog's fill text, which is shared between rows, and is then passed to the combo box.
void fillColourSpace(Dialog2& dlg, const PageRow& row) {
  auto code = static_cast<std::int32_t>(FieldValue(dlg.Bytes(), FieldType::I32, row.offset));
  // Zero needs its own branch: it has no bits set, so the loop would match nothing and the text of
  // the previous row would remain.
  if (code == 0) {
    dlg.FillText() = "None";
  } else {
    for (const SpaceFlag& f : kSpaceFlags) {
      if (code & f.flag) {
        dlg.FillText() = f.name;
        // Stopping here makes the first match win; without it, a later flag in the same code would
        // overwrite the name.
        break;
      }
    }
  }
  dlg.FillCombo(row.row, dlg.FillText(), row.offered);
}
// Only the filling is replaced, so this hook has no part in turning a chosen name back into a
// code; the choices given to the row serve for that.
constexpr RowHook kColourSpaceHook{.fill = fillColourSpace};

// The offered sizes stop at 9, but the rows accept up to 21.
constexpr const char* kWindowSizes = "2|3|4|5|6|7|8|9";
// These are the offered values only; the rows accept 2 to 9 levels.
constexpr const char* kLevels = "4|5|6";
constexpr const char* kModes = "0|1|2";
// The channels form blocks of five row numbers, the last of them left empty. With c counted from
// 0, the heading is row 5c + 1 and the window size, levels and mode follow, so the mode of channel
// 3 (c = 2) is row 14 and uses index 2. Labels count channels from 1 and the arrays from 0. Rows
// 16 to 20 apply to the page as a whole.
constexpr PageRow kInitiateRows[] = {
    NoteRow(1, "Channel 1:"),
    NumberRow(2, "Window Size", VIQ_FIELD(noiseParams.pcaWindowSize[0]), "%d", kWindowSizes, Between(2, 21)),
    NumberRow(3, "No. of Levels", VIQ_FIELD(noiseParams.pcaLevels[0]), "%d", kLevels, Between(2, 9)),
    NumberRow(4, "Mode", VIQ_FIELD(noiseParams.pcaMode[0]), "%d", kModes, Between(0, 2)),
    NoteRow(6, "Channel 2:"),
    NumberRow(7, "Window Size", VIQ_FIELD(noiseParams.pcaWindowSize[1]), "%d", kWindowSizes, Between(2, 21)),
    NumberRow(8, "No. of Levels", VIQ_FIELD(noiseParams.pcaLevels[1]), "%d", kLevels, Between(2, 9)),
    NumberRow(9, "Mode", VIQ_FIELD(noiseParams.pcaMode[1]), "%d", kModes, Between(0, 2)),
    NoteRow(11, "Channel 3:"),
    NumberRow(12, "Window Size", VIQ_FIELD(noiseParams.pcaWindowSize[2]), "%d", kWindowSizes, Between(2, 21)),
    NumberRow(13, "No. of Levels", VIQ_FIELD(noiseParams.pcaLevels[2]), "%d", kLevels, Between(2, 9)),
    NumberRow(14, "Mode", VIQ_FIELD(noiseParams.pcaMode[2]), "%d", kModes, Between(0, 2)),
    TrueFalseRow(16, "Denoise Now", VIQ_FIELD(noiseParams.pcaDenoiseNow)),
    NumberRow(17, "Iterations", VIQ_FIELD(noiseParams.pcaIterations), "%d", "1|2|3|4|5", Above(0)),
    ChoiceRow(18, "Color Space Automatic Conversion", VIQ_FIELD(noiseParams.pcaColorSpace), kColourSpaces,
              "None|RGB|YCbCr|YCbCr2|YUV|YCbCr Gamma X|RGB Gamma X")
        .withHook(&kColourSpaceHook),
    NumberRow(19, "Gamma for Gamma X Spaces", VIQ_FIELD(noiseParams.pcaGamma), "%f",
              "1.1|1.2|1.3|1.4|1.5|1.6|1.7|1.8|1.9|2|2.1|2.2", Above(0)),
    TrueFalseRow(20, "Use PCA Color Space", VIQ_FIELD(noiseParams.pcaUseColorSpace)),
};
// The first entry runs from the window sizes to the end of the modes, across all three channels.
// The levels aren't named, so they are included only as long as their array lies between the other
// two in the record.
constexpr FieldRef kInitiateRestore[] = {
    FieldsFrom(VIQ_FIELD(noiseParams.pcaWindowSize), VIQ_FIELD(noiseParams.pcaMode)),
    VIQ_FIELD(noiseParams.pcaDenoiseNow),
    VIQ_FIELD(noiseParams.pcaIterations),
    VIQ_FIELD(noiseParams.pcaColorSpace),
    VIQ_FIELD(noiseParams.pcaGamma),
    VIQ_FIELD(noiseParams.pcaUseColorSpace),
};

// Used for all three channels. The rows only demand a number of at least 0, so 0 and amounts above
// 4 can be typed.
constexpr const char* kReductions = "1.5|1.75|2|2.25|2.5|2.75|3|4";
constexpr const char* kTolerances = "0|50|100|150|200|255";
// The quantile bounds 0.1 and 0.9 are doubles, compared with the number read as a float.
constexpr PageRow kDenoiseRows[] = {
    NoteRow(1, "Channel 1:"),
    NumberRow(2, "Amount of Reduction", VIQ_FIELD(noiseParams.pcaReduction[0]), "%f", kReductions,
              AtLeast(0)),
    NumberRow(3, "Tol", VIQ_FIELD(noiseParams.pcaTolerance[0]), "%f", kTolerances, AtLeast(0)),
    TrueFalseRow(4, "Use Soft Thresholding", VIQ_FIELD(noiseParams.pcaSoftThresholding[0])),
    NoteRow(6, "Channel 2:"),
    NumberRow(7, "Amount of Reduction", VIQ_FIELD(noiseParams.pcaReduction[1]), "%f", kReductions,
              AtLeast(0)),
    NumberRow(8, "Tol", VIQ_FIELD(noiseParams.pcaTolerance[1]), "%f", kTolerances, AtLeast(0)),
    TrueFalseRow(9, "Use Soft Thresholding", VIQ_FIELD(noiseParams.pcaSoftThresholding[1])),
    NoteRow(11, "Channel 3:"),
    NumberRow(12, "Amount of Reduction", VIQ_FIELD(noiseParams.pcaReduction[2]), "%f", kReductions,
              AtLeast(0)),
    NumberRow(13, "Tol", VIQ_FIELD(noiseParams.pcaTolerance[2]), "%f", kTolerances, AtLeast(0)),
    TrueFalseRow(14, "Use Soft Thresholding", VIQ_FIELD(noiseParams.pcaSoftThresholding[2])),
    TrueFalseRow(17, "Normalize Histogram", VIQ_FIELD(noiseParams.pcaNormalizeHistogram)),
    NumberRow(18, "Minimum Quantile -> 0", VIQ_FIELD(noiseParams.pcaMinimumQuantile), "%f",
              "0|0.001|0.005|0.01|0.015|0.02", Between(0, 0.1)),
    NumberRow(19, "Maximum Quantile -> 255", VIQ_FIELD(noiseParams.pcaMaximumQuantile), "%f",
              "1|0.999|0.995|0.99|0.985|0.98", Between(0.9, 1)),
    NumberRow(20, "Radius for Outlier Smoothing", VIQ_FIELD(noiseParams.pcaOutlierRadius), "%d",
              "-1|0|1|2|3|4|5|6|7|8|9|10|11|12", Between(-1, 12)),
};
// Naming an array without an index covers its three channels in one entry, so the nine channel
// values need only three entries here.
constexpr FieldRef kDenoiseRestore[] = {
    VIQ_FIELD(noiseParams.pcaReduction),          VIQ_FIELD(noiseParams.pcaTolerance),
    VIQ_FIELD(noiseParams.pcaSoftThresholding),   VIQ_FIELD(noiseParams.pcaOutlierRadius),
    VIQ_FIELD(noiseParams.pcaMinimumQuantile),    VIQ_FIELD(noiseParams.pcaMaximumQuantile),
    VIQ_FIELD(noiseParams.pcaNormalizeHistogram),
};

// The sharpening of level l (0 to 3) of channel c is float 4c + l of the 4 x 3 matrix.
constexpr const char* kSharpenings = "0|1.25|1.5|1.75|2";
// Keeps the format, the offered values and the lower bound of 0 the same for the twelve sharpening
// rows, leaving just the row number, label and field to the caller. It has to be constexpr because
// the table below is built at compile time.
constexpr PageRow SharpeningRow(int row, const char* label, SettingsField field) {
  return NumberRow(row, label, field, "%f", kSharpenings, AtLeast(0));
}
// With channel c and level l counted from 0, the row is 6c + l + 2 and the value index 4c + l.
// Level 2 of channel 3 has c = 2 and l = 1, which gives row 15 and pcaValues[9]. The two strides
// differ because a channel takes a heading, four levels and an empty row on the page but only four
// floats in the record. Shifting an index by hand would compile and quietly edit another channel.
constexpr PageRow kContinuedRows[] = {
    NoteRow(1, "Channel 1:"),
    SharpeningRow(2, "Level 1 Sharpening", VIQ_FIELD(noiseParams.pcaValues[0])),
    SharpeningRow(3, "Level 2 Sharpening", VIQ_FIELD(noiseParams.pcaValues[1])),
    SharpeningRow(4, "Level 3 Sharpening", VIQ_FIELD(noiseParams.pcaValues[2])),
    SharpeningRow(5, "Level 4 Sharpening", VIQ_FIELD(noiseParams.pcaValues[3])),
    NoteRow(7, "Channel 2:"),
    SharpeningRow(8, "Level 1 Sharpening", VIQ_FIELD(noiseParams.pcaValues[4])),
    SharpeningRow(9, "Level 2 Sharpening", VIQ_FIELD(noiseParams.pcaValues[5])),
    SharpeningRow(10, "Level 3 Sharpening", VIQ_FIELD(noiseParams.pcaValues[6])),
    SharpeningRow(11, "Level 4 Sharpening", VIQ_FIELD(noiseParams.pcaValues[7])),
    NoteRow(13, "Channel 3:"),
    SharpeningRow(14, "Level 1 Sharpening", VIQ_FIELD(noiseParams.pcaValues[8])),
    SharpeningRow(15, "Level 2 Sharpening", VIQ_FIELD(noiseParams.pcaValues[9])),
    SharpeningRow(16, "Level 3 Sharpening", VIQ_FIELD(noiseParams.pcaValues[10])),
    SharpeningRow(17, "Level 4 Sharpening", VIQ_FIELD(noiseParams.pcaValues[11])),
};
// One entry covers all twelve floats, since the whole array is named.
constexpr FieldRef kContinuedRestore[] = {VIQ_FIELD(noiseParams.pcaValues)};

// The three pages share the noise settings but use different fields of them, so restoring one page
// leaves the values of the other two alone.
constexpr PageTable kPcaPages[] = {
    Page(153, kInitiateRows, kInitiateRestore),
    Page(154, kDenoiseRows, kDenoiseRestore),
    Page(155, kContinuedRows, kContinuedRestore),
};

}  // namespace

// The view stays valid for the whole run because the array behind it is static and constant.
std::span<const PageTable> PcaPages() { return kPcaPages; }
