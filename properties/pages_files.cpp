// The pages of opening and saving image files: dropping the float planes at opening, the IFS
// fractal model (decoding, encoding with its presets, the coding parameters of the Y, Ey, Cb and
// Cr channels) and TGA files.

#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// A page is described by two tables: the rows it shows and the fields that restoring it covers.
// They are kept in step by hand, so a field that gains a row also needs an entry in the restore
// table, or restoring the page passes it by.
constexpr PageRow kOpeningRows[] = {
    TrueFalseRow(1, "No Floating Point Buffers", VIQ_FIELD(fileParams.noFloatingPointBuffers)),
};
constexpr FieldRef kOpeningRestore[] = {VIQ_FIELD(fileParams.noFloatingPointBuffers)};

// The text list holds suggested values, while the range at the end decides what is accepted, and
// the two differ: 3 iterations satisfy AtLeast(2) although 5, 10 and 15 are offered. Rows 3 to 6
// index modes in the order Y, Ey, Cb, Cr, the same order in which the later pages index channels.
constexpr PageRow kIfsOpenRows[] = {
    NumberRow(1, "Integer Scale Factor", VIQ_FIELD(ifsParams.scaleFactor), "%d",
              "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16", AtLeast(1)),
    NumberRow(2, "Number of Iterations", VIQ_FIELD(ifsParams.iterations), "%d", "5|10|15", AtLeast(2)),
    NumberRow(3, "Y Mode", VIQ_FIELD(ifsParams.modes[0]), "%d", "0|1", Between(0, 1)),
    NumberRow(4, "Ey Mode", VIQ_FIELD(ifsParams.modes[1]), "%d", "0|1", Between(0, 1)),
    NumberRow(5, "Cb Mode", VIQ_FIELD(ifsParams.modes[2]), "%d", "0|1", Between(0, 1)),
    NumberRow(6, "Cr Mode", VIQ_FIELD(ifsParams.modes[3]), "%d", "0|1", Between(0, 1)),
    TrueFalseRow(7, "Use Scratch Disk", VIQ_FIELD(ifsParams.useScratchDisk)),
};
// Naming modes without an index covers the whole array, so the four mode rows share a single entry
// here.
constexpr FieldRef kIfsOpenRestore[] = {
    VIQ_FIELD(ifsParams.scaleFactor),
    VIQ_FIELD(ifsParams.iterations),
    VIQ_FIELD(ifsParams.modes),
    VIQ_FIELD(ifsParams.useScratchDisk),
};

// Unless "Use Custom Settings" is set, the coding parameters of the channel pages follow the
// size and quality of the input image whenever this page is read back or restored.
void deriveCodingParameters(settings& record) { DeriveIfsSaveParameters(record.ifsParams); }

// The number beside a name is the value that stands for it, for example 3 for "Medium High". Row 4
// of the save page repeats the names in its list, so a renamed quality has to change in both
// places.
constexpr Choice kQualities[] = {
    {"Low", 0}, {"Medium Low", 1}, {"Medium", 2}, {"Medium High", 3}, {"High", 4}};
// Shared by tile width and height. Both rows accept less than the smallest suggestion: 64 passes
// AtLeast(50), 49 does not.
constexpr const char* kTileSizes = "100|500|1000";
// Number 5 is skipped, which sets the notes and tile sizes apart from the settings above. Rows 2
// to 4 reach beyond this page: reading it back runs deriveCodingParameters on the same record,
// which can change what the channel pages show.
constexpr PageRow kIfsSaveRows[] = {
    TrueFalseRow(1, "Warning Message", VIQ_FIELD(ifsParams.warningMessage)),
    TrueFalseRow(2, "Use Custom Settings", VIQ_FIELD(ifsParams.useCustomSettings)),
    NumberRow(3, "Approx. Size of Input Image, MP", VIQ_FIELD(ifsParams.inputSizeMp), "%d",
              "0|1|2|3|4|5|6|7|8|9|10|11|12", Between(0, 12)),
    ChoiceRow(4, "Approx. Quality of Input Image", VIQ_FIELD(ifsParams.inputQuality), kQualities,
              "Low|Medium Low|Medium|Medium High|High"),
    NoteRow(6, "(For use without"),
    NoteRow(7, "floating point buffer:)"),
    NumberRow(8, "Tile Width", VIQ_FIELD(ifsParams.tileWidth), "%d", kTileSizes, AtLeast(50)),
    NumberRow(9, "Tile Height", VIQ_FIELD(ifsParams.tileHeight), "%d", kTileSizes, AtLeast(50)),
};
// The channel parameters are not listed although a restored size or quality bears on them. The
// page's restoring hook derives them again afterwards, from the values put back here.
constexpr FieldRef kIfsSaveRestore[] = {
    VIQ_FIELD(ifsParams.warningMessage), VIQ_FIELD(ifsParams.useCustomSettings),
    VIQ_FIELD(ifsParams.inputSizeMp),    VIQ_FIELD(ifsParams.inputQuality),
    VIQ_FIELD(ifsParams.tileWidth),      VIQ_FIELD(ifsParams.tileHeight),
};

// The six coding parameters of each channel. A range block size of 0 switches Ey, Cb and Cr
// off; Y needs one of at least 2.
constexpr const char* kCorrections = "0|1|2|3|4|5|6|7|8";
// These texts and the numbers in kRatioValues belong together. A ratio added here alone would be
// offered in the list and then refused by the OneOf check.
constexpr const char* kRatios = "2|3";
// The values double from 1/128 up to 1. The last one is valid because kParameter1Range is open at
// its lower end only: 0 is refused, 1 is accepted.
constexpr const char* kParameters1 = "0.0078125|0.015625|0.03125|0.0625|0.125|0.25|0.5|1";
// The list ends at 0.499 because kParameter2Range leaves out both of its ends, so 0.5 itself would
// be refused.
constexpr const char* kParameters2 = "0.005|0.010|0.020|0.040|0.080|0.160|0.499";
constexpr const char* kMultipliers = "1.0|1.3|2.0|10";
constexpr double kRatioValues[] = {2, 3};
constexpr Range kParameter1Range = Between(0, 1).openLow();
constexpr Range kParameter2Range = Between(0, 0.5).openLow().openHigh();
// One range covers both the off switch and the real sizes: 0 passes, 1 is refused, 2 and above
// pass.
constexpr Range kOptionalBlockSize = AtLeast(0).excluding(1);

// Channel 0 is Y and channel 1 is Ey, with numbers 7 and 14 skipped between the groups. The label
// and the channel index of a row have to agree, since nothing else ties them together. The
// sharpening factor is a field of ifsParams itself, not of a channel, and borrows kCorrections
// just for its texts 0 to 8.
constexpr PageRow kYEyRows[] = {
    NumberRow(1, "Y: Range Block Size", VIQ_FIELD(ifsParams.channels[0].rangeBlockSize), "%d",
              "2|3|4|5|6|7|8|9", AtLeast(2)),
    NumberRow(2, "Y: Number of Error Corrections", VIQ_FIELD(ifsParams.channels[0].errorCorrections), "%d",
              kCorrections, AtLeast(0)),
    NumberRow(3, "Y: Domain to Range Ratio", VIQ_FIELD(ifsParams.channels[0].domainToRangeRatio), "%d",
              kRatios, OneOf(kRatioValues)),
    NumberRow(4, "Y: Parameter 1", VIQ_FIELD(ifsParams.channels[0].parameter1), "%f", kParameters1,
              kParameter1Range),
    NumberRow(5, "Y: Parameter 2", VIQ_FIELD(ifsParams.channels[0].parameter2), "%f", kParameters2,
              kParameter2Range),
    NumberRow(6, "Y: Maximum Multiplier Size", VIQ_FIELD(ifsParams.channels[0].maxMultiplier), "%f",
              kMultipliers, Above(0)),
    NumberRow(8, "Ey: Range Block Size", VIQ_FIELD(ifsParams.channels[1].rangeBlockSize), "%d", "3|4|5|6|7|8",
              kOptionalBlockSize),
    NumberRow(9, "Ey: Number of Error Corrections", VIQ_FIELD(ifsParams.channels[1].errorCorrections), "%d",
              kCorrections, AtLeast(0)),
    NumberRow(10, "Ey: Domain to Range Ratio", VIQ_FIELD(ifsParams.channels[1].domainToRangeRatio), "%d",
              kRatios, OneOf(kRatioValues)),
    NumberRow(11, "Ey: Parameter 1", VIQ_FIELD(ifsParams.channels[1].parameter1), "%f", kParameters1,
              kParameter1Range),
    NumberRow(12, "Ey: Parameter 2", VIQ_FIELD(ifsParams.channels[1].parameter2), "%f", kParameters2,
              kParameter2Range),
    NumberRow(13, "Ey: Maximum Multiplier Size", VIQ_FIELD(ifsParams.channels[1].maxMultiplier), "%f",
              kMultipliers, Above(0)),
    NumberRow(15, "Y & E: Sharpening Factor", VIQ_FIELD(ifsParams.sharpeningFactor), "%d", kCorrections,
              AtLeast(0)),
};
// An entry for a whole channel covers its six rows at once. The sharpening factor lies outside the
// channels and therefore needs its own entry.
constexpr FieldRef kYEyRestore[] = {
    VIQ_FIELD(ifsParams.channels[0]),
    VIQ_FIELD(ifsParams.channels[1]),
    VIQ_FIELD(ifsParams.sharpeningFactor),
};

// Unlike the Ey list, this one offers 0, so Cb and Cr can be switched off by picking a listed
// value.
constexpr const char* kChromaBlockSizes = "0|3|4|5|6|7|8";
// Rows 1 to 6 edit channel 2 and rows 8 to 13 repeat them for channel 3 with the same lists and
// limits.
constexpr PageRow kCbCrRows[] = {
    NumberRow(1, "Cb: Range Block Size", VIQ_FIELD(ifsParams.channels[2].rangeBlockSize), "%d",
              kChromaBlockSizes, kOptionalBlockSize),
    NumberRow(2, "Cb: Number of Error Corrections", VIQ_FIELD(ifsParams.channels[2].errorCorrections), "%d",
              kCorrections, AtLeast(0)),
    NumberRow(3, "Cb: Domain to Range Ratio", VIQ_FIELD(ifsParams.channels[2].domainToRangeRatio), "%d",
              kRatios, OneOf(kRatioValues)),
    NumberRow(4, "Cb: Parameter 1", VIQ_FIELD(ifsParams.channels[2].parameter1), "%f", kParameters1,
              kParameter1Range),
    NumberRow(5, "Cb: Parameter 2", VIQ_FIELD(ifsParams.channels[2].parameter2), "%f", kParameters2,
              kParameter2Range),
    NumberRow(6, "Cb: Maximum Multiplier Size", VIQ_FIELD(ifsParams.channels[2].maxMultiplier), "%f",
              kMultipliers, Above(0)),
    NumberRow(8, "Cr: Range Block Size", VIQ_FIELD(ifsParams.channels[3].rangeBlockSize), "%d",
              kChromaBlockSizes, kOptionalBlockSize),
    NumberRow(9, "Cr: Number of Error Corrections", VIQ_FIELD(ifsParams.channels[3].errorCorrections), "%d",
              kCorrections, AtLeast(0)),
    NumberRow(10, "Cr: Domain to Range Ratio", VIQ_FIELD(ifsParams.channels[3].domainToRangeRatio), "%d",
              kRatios, OneOf(kRatioValues)),
    NumberRow(11, "Cr: Parameter 1", VIQ_FIELD(ifsParams.channels[3].parameter1), "%f", kParameters1,
              kParameter1Range),
    NumberRow(12, "Cr: Parameter 2", VIQ_FIELD(ifsParams.channels[3].parameter2), "%f", kParameters2,
              kParameter2Range),
    NumberRow(13, "Cr: Maximum Multiplier Size", VIQ_FIELD(ifsParams.channels[3].maxMultiplier), "%f",
              kMultipliers, Above(0)),
};
constexpr FieldRef kCbCrRestore[] = {VIQ_FIELD(ifsParams.channels[2]), VIQ_FIELD(ifsParams.channels[3])};

// The numeric form of the "8|16" list below. A depth between them, such as 12, is refused because
// OneOf compares with these values rather than with a span.
constexpr double kTgaDepths[] = {8, 16};
constexpr PageRow kTgaRows[] = {
    NumberRow(1, "Bit Depth per Channel (Saving)", VIQ_FIELD(tgaParams.saveBitDepth), "%d", "8|16",
              OneOf(kTgaDepths)),
    TrueFalseRow(2, "Show Header (Opening)", VIQ_FIELD(tgaParams.showHeaderOnOpening)),
};
constexpr FieldRef kTgaRestore[] = {VIQ_FIELD(tgaParams.showHeaderOnOpening),
                                    VIQ_FIELD(tgaParams.saveBitDepth)};

// Page 121 is the one entry with hooks, and it needs both. Without the first, a newly entered size
// or quality would leave the old coding parameters in place; without the second, restoring the
// page would do so.
constexpr PageTable kFilePages[] = {
    Page(110, kOpeningRows, kOpeningRestore),
    Page(120, kIfsOpenRows, kIfsOpenRestore),
    Page(121, kIfsSaveRows, kIfsSaveRestore)
        .afterReadingBack(deriveCodingParameters)
        .afterRestoring(deriveCodingParameters),
    Page(122, kYEyRows, kYEyRestore),
    Page(123, kCbCrRows, kCbCrRestore),
    Page(156, kTgaRows, kTgaRestore),
};

}  // namespace

// The span points into a constant array with static storage, so it stays valid for the whole run
// and the caller has nothing to free.
std::span<const PageTable> FilePages() { return kFilePages; }
