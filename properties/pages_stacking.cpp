// The stacking pages under "Stack Images": extended depth of field by pyramids and by
// contourlets, extended dynamic range, and the alignment template.

#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// Shared by the tolerance rows of the three channels, whose limit is just that they are not
// negative.
constexpr const char* kTolerances = "0|1|2|5|10";
constexpr const char* kAttenuations = "0.5|0.25|0";
// Shared by the depth of field page and the contourlet page. Each page stores its mode in its own
// field, so a change on one leaves the other alone. The texts cover the full range of Between(0,
// 4).
constexpr const char* kPyramidModes = "0|1|2|3|4";
// Three pairs of tolerance and attenuation, one pair per channel, with an empty row before each
// pair. An attenuation is a factor from 0 to 1, both included.
constexpr PageRow kDofRows[] = {
    NoteRow(1, "Noise Reduction Parameters:"),
    NumberRow(3, "Channel 1 Tolerance", VIQ_FIELD(stackParams.dofChannel1Tolerance), "%f", kTolerances,
              AtLeast(0)),
    NumberRow(4, "Channel 1 Scale Attenuation", VIQ_FIELD(stackParams.dofChannel1ScaleAttenuation), "%f",
              kAttenuations, Between(0, 1)),
    NumberRow(6, "Channel 2 Tolerance", VIQ_FIELD(stackParams.dofChannel2Tolerance), "%f", kTolerances,
              AtLeast(0)),
    NumberRow(7, "Channel 2 Scale Attenuation", VIQ_FIELD(stackParams.dofChannel2ScaleAttenuation), "%f",
              kAttenuations, Between(0, 1)),
    NumberRow(9, "Channel 3 Tolerance", VIQ_FIELD(stackParams.dofChannel3Tolerance), "%f", kTolerances,
              AtLeast(0)),
    NumberRow(10, "Channel 3 Scale Attenuation", VIQ_FIELD(stackParams.dofChannel3ScaleAttenuation), "%f",
              kAttenuations, Between(0, 1)),
    NumberRow(15, "Pyramid Mode", VIQ_FIELD(stackParams.dofPyramidMode), "%d", kPyramidModes, Between(0, 4)),
};
// Grouped by kind, first the tolerances and then the attenuations, whereas the page pairs them by
// channel.
constexpr FieldRef kDofRestore[] = {
    VIQ_FIELD(stackParams.dofChannel1Tolerance),
    VIQ_FIELD(stackParams.dofChannel2Tolerance),
    VIQ_FIELD(stackParams.dofChannel3Tolerance),
    VIQ_FIELD(stackParams.dofChannel1ScaleAttenuation),
    VIQ_FIELD(stackParams.dofChannel2ScaleAttenuation),
    VIQ_FIELD(stackParams.dofChannel3ScaleAttenuation),
    VIQ_FIELD(stackParams.dofPyramidMode),
};

// Colour-space flags without the channel bits.
constexpr Choice kHdrColourSpaces[] = {{"YCbCr", 0x20000}, {"YCbCr Gamma X", 0x200000}, {"YCbCr2", 0x400000}};
// Row 2 passes nullptr in place of a drop-down text: it offers no values, and a number above 0 has
// to be typed.
constexpr PageRow kHdrRows[] = {
    ChoiceRow(1, "HDR Color Space", VIQ_FIELD(stackParams.hdrColorSpace), kHdrColourSpaces,
              "YCbCr|YCbCr2|YCbCr Gamma X"),
    NumberRow(2, "HDR Parmeter 1", VIQ_FIELD(stackParams.hdrParameter1), "%f", nullptr, Above(0)),
    TrueFalseRow(3, "HDR Noise Reduction", VIQ_FIELD(stackParams.hdrNoiseReduction)),
};
constexpr FieldRef kHdrRestore[] = {
    VIQ_FIELD(stackParams.hdrColorSpace),
    VIQ_FIELD(stackParams.hdrParameter1),
    VIQ_FIELD(stackParams.hdrNoiseReduction),
};

// The list offers powers of two, but the row doesn't insist on them: 48 lies between 8 and 128 and
// is accepted.
constexpr PageRow kTemplateRows[] = {
    NumberRow(1, "Minimum Dimension in Pyramid", VIQ_FIELD(stackParams.templateMinimumDimension), "%d",
              "8|16|32|64|128", Between(8, 128)),
};
constexpr FieldRef kTemplateRestore[] = {VIQ_FIELD(stackParams.templateMinimumDimension)};

// The direction counts are floats that take only the five counts a contourlet level has.
constexpr double kDirectionCounts[] = {1, 4, 8, 16, 32};
// The text form of kDirectionCounts; a count added to one has to be added to the other, or it
// would be offered and refused, or accepted without being offered.
constexpr const char* kDirections = "1|4|8|16|32";
// Level n is element n - 1 of the array, so level 5 in row 7 is contourletDirections[4]. The exact
// comparison in OneOf() works with floats here because these small whole numbers have an exact
// float form: 8 shows as "8.000000" and reads back as 8.
constexpr PageRow kContourletRows[] = {
    TrueFalseRow(1, "Warning", VIQ_FIELD(stackParams.contourletWarning)),
    NumberRow(3, "No. Directions, Level 1", VIQ_FIELD(stackParams.contourletDirections[0]), "%f", kDirections,
              OneOf(kDirectionCounts)),
    NumberRow(4, "No. Directions, Level 2", VIQ_FIELD(stackParams.contourletDirections[1]), "%f", kDirections,
              OneOf(kDirectionCounts)),
    NumberRow(5, "No. Directions, Level 3", VIQ_FIELD(stackParams.contourletDirections[2]), "%f", kDirections,
              OneOf(kDirectionCounts)),
    NumberRow(6, "No. Directions, Level 4", VIQ_FIELD(stackParams.contourletDirections[3]), "%f", kDirections,
              OneOf(kDirectionCounts)),
    NumberRow(7, "No. Directions, Level 5", VIQ_FIELD(stackParams.contourletDirections[4]), "%f", kDirections,
              OneOf(kDirectionCounts)),
    NumberRow(10, "Pyramid Mode", VIQ_FIELD(stackParams.contourletPyramidMode), "%d", kPyramidModes,
              Between(0, 4)),
};
// The direction counts are named as a whole array, so one entry stands for the five rows of
// levels.
constexpr FieldRef kContourletRestore[] = {
    VIQ_FIELD(stackParams.contourletWarning),
    VIQ_FIELD(stackParams.contourletPyramidMode),
    VIQ_FIELD(stackParams.contourletDirections),
};

// The numbers tell the pages apart and are not positions in this table, which is why they may have
// gaps.
constexpr PageTable kStackingPages[] = {
    Page(80, kDofRows, kDofRestore),
    Page(83, kHdrRows, kHdrRestore),
    Page(118, kTemplateRows, kTemplateRestore),
    Page(131, kContourletRows, kContourletRestore),
};

}  // namespace

// A view of the static table above, which lives as long as the program.
std::span<const PageTable> StackingPages() { return kStackingPages; }
