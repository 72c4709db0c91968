// The pages of single operations in the Basic, Resizing Methods, Layer, Mask and Paint branches:
// Apply Curve, Seam Carving, Roussos-Maragos, Blended Transfer, Statistics, FFT/InvFFT, Draw Bar
// Pattern, Smooth Mask, UnSpot, Smudge and Colorize.

#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// Compile-time tables here describe dialog pages as data. For a page, one array of rows ties row
// numbers and labels to fields of the settings record, with a print format, a list of offered
// values and an accepted range. A second array names the fields the page can restore. The table at
// the end joins the two under a page number, and one function hands that table out as a span.
// Nothing here reads or writes settings itself. A new field therefore needs an entry in both
// arrays, and a new page needs an entry in the final table as well.
constexpr PageRow kApplyCurveRows[] = {
    TrueFalseRow(1, "For HDR", VIQ_FIELD(pointParams.applyCurveForHdr)),
    NumberRow(2, "Color Saturation Control", VIQ_FIELD(pointParams.applyCurveColorSaturationControl), "%f",
              "1|0.75|0.5", AtLeast(0)),
};
// The restore list is kept apart from the rows, so a row added above isn't covered until its field
// is named here too.
constexpr FieldRef kApplyCurveRestore[] = {
    VIQ_FIELD(pointParams.applyCurveForHdr),
    VIQ_FIELD(pointParams.applyCurveColorSaturationControl),
};

// Width and height share this list. It only offers common sizes; what may be typed is set by the
// range of each row.
constexpr const char* kCarveSizes = "240|360|480|600|768|800|1024";
// The avoidance energy is printed with "%e" because its usual value, 1.0e16, would come out of
// "%f" as seventeen digits and six decimals. The removal energy is offered as zero or negative, so
// its row can't have a lower bound of 0. The energy function type is a code from 0 to 11, and
// there the offered list and the accepted range agree exactly. A function type added later needs
// both of them widened.
constexpr PageRow kSeamCarvingRows[] = {
    NumberRow(1, "Width", VIQ_FIELD(resizeParams.seamCarveWidth), "%d", kCarveSizes, AnyNumber()),
    NumberRow(2, "Height", VIQ_FIELD(resizeParams.seamCarveHeight), "%d", kCarveSizes, AnyNumber()),
    NumberRow(3, "Avoidance Energy Value", VIQ_FIELD(resizeParams.seamCarveAvoidanceEnergyValue), "%e",
              "1.0e16", AnyNumber()),
    NumberRow(4, "Removal Energy Value", VIQ_FIELD(resizeParams.seamCarveRemovalEnergyValue), "%f",
              "0|-10|-100|-1000|-10000", AnyNumber()),
    NumberRow(5, "Energy Function Type", VIQ_FIELD(resizeParams.seamCarveEnergyFunctionType), "%d",
              "0|1|2|3|4|5|6|7|8|9|10|11", Between(0, 11)),
    TrueFalseRow(6, "Update Energy Function", VIQ_FIELD(resizeParams.seamCarveUpdateEnergyFunction)),
    NumberRow(7, "Iterations for Derivative Blending", VIQ_FIELD(resizeParams.seamCarveBlendingIterations),
              "%d", "0|10|25|50|100|200|300|400|500", AtLeast(0)),
    TrueFalseRow(8, "Use Diagonal Derivatives", VIQ_FIELD(resizeParams.seamCarveUseDiagonalDerivatives)),
    NumberRow(9, "Blending Avoidance Weight", VIQ_FIELD(resizeParams.seamCarveBlendingAvoidanceWeight), "%f",
              "0|0.1|1", AtLeast(0)),
};
// The same nine fields as the rows above, in row order, which makes the two lists easy to check
// against each other.
constexpr FieldRef kSeamCarvingRestore[] = {
    VIQ_FIELD(resizeParams.seamCarveWidth),
    VIQ_FIELD(resizeParams.seamCarveHeight),
    VIQ_FIELD(resizeParams.seamCarveAvoidanceEnergyValue),
    VIQ_FIELD(resizeParams.seamCarveRemovalEnergyValue),
    VIQ_FIELD(resizeParams.seamCarveEnergyFunctionType),
    VIQ_FIELD(resizeParams.seamCarveUpdateEnergyFunction),
    VIQ_FIELD(resizeParams.seamCarveBlendingIterations),
    VIQ_FIELD(resizeParams.seamCarveUseDiagonalDerivatives),
    VIQ_FIELD(resizeParams.seamCarveBlendingAvoidanceWeight),
};

// The kernel names of Roussos-Maragos: the shorter list with "Lanczos15" (which reads back as
// "Lanczos3").
constexpr const char* kRoussosKernels =
    "Bicubic(0)|Bicubic(-1)|Bicubic(-0.5)|Bicubic(-1.5)|Bicubic(-2)|Box|Bilinear|Lanczos2|Lanczos3|Lanczos4|"
    "Lanczos5|"
    "Lanczos15|Gaussian(0.1)|Gaussian(0.2)|Gaussian(0.25)|Gaussian(0.3)|Gaussian(0.35)|Gaussian(0.4)|"
    "Gaussian(0.5)|"
    "Gaussian(0.6)|Gaussian(0.7)|Gaussian(0.8)|Gaussian(0.9)|Gaussian(1.0)";
// The number beside a name is what the record holds. Row 3 offers the same names in another order,
// with "None" last, so a position in that list is not the code: "YCbCr" is offered first but
// stands for 1. A name has to be spelled alike in both places.
constexpr Choice kShortcuts[] = {
    {"None", 0}, {"YCbCr", 1}, {"YCbCr2", 2}, {"YCbCr Gamma X", 3}, {"RGB Gamma X", 4}};
// Shared by the first and the second pass. The 0 belongs in the list because it switches the
// iterations off.
constexpr const char* kIterations = "0|250|500|1000|2000";
// Also shared by both passes, so a value added here is offered in rows 6 and 7.
constexpr const char* kTensorSigmas = "0|0.15|0.3|0.6|0.7";
// Zero is accepted where it has a meaning, as in the iterations and the sharpening, whose labels
// say that 0 is off. The exponents and the step size use Above(0), which refuses zero itself but
// takes any positive number however small.
constexpr PageRow kRoussosRows[] = {
    NumberRow(1, "Integer Enlargement Scale", VIQ_FIELD(resizeParams.roussosMaragosScale), "%d",
              "0|2|3|4|5|6|7|8|9|10", AtLeast(0)),
    KernelRow(2, "Reduction Method to be Inverted:", VIQ_FIELD(resizeParams.roussosMaragosReduction),
              kRoussosKernels),
    ChoiceRow(3, "Shortcut", VIQ_FIELD(resizeParams.roussosMaragosShortcut), kShortcuts,
              "YCbCr|YCbCr2|YCbCr Gamma X|RGB Gamma X|None"),
    NumberRow(4, "Iterations (0 is off)", VIQ_FIELD(resizeParams.roussosMaragosIterations), "%d", kIterations,
              AtLeast(0)),
    NumberRow(5, "Second Pass Iterations", VIQ_FIELD(resizeParams.roussosMaragosSecondPassIterations), "%d",
              kIterations, AtLeast(0)),
    NumberRow(6, "Tensor Sigma", VIQ_FIELD(resizeParams.roussosMaragosTensorSigma), "%f", kTensorSigmas,
              AtLeast(0)),
    NumberRow(7, "Second Pass Tensor Sigma", VIQ_FIELD(resizeParams.roussosMaragosSecondPassTensorSigma),
              "%f", kTensorSigmas, AtLeast(0)),
    NumberRow(8, "Recalculation Interval", VIQ_FIELD(resizeParams.roussosMaragosRecalculationInterval), "%d",
              "0|5|10|20|40", Above(0)),
    NumberRow(9, "Exponent 1", VIQ_FIELD(resizeParams.roussosMaragosExponent1), "%f", "1", Above(0)),
    NumberRow(10, "Exponent 2 (Edge Smoothing)", VIQ_FIELD(resizeParams.roussosMaragosExponent2), "%f",
              "1|0.5|0.4", Above(0)),
    NumberRow(11, "Step Size", VIQ_FIELD(resizeParams.roussosMaragosStepSize), "%f", "0.25|0.5", Above(0)),
    NumberRow(12, "Sharpening (0 is off)", VIQ_FIELD(resizeParams.roussosMaragosSharpening), "%f",
              "0|0.001|0.0015|0.002", AtLeast(0)),
};
// FieldsFrom takes the stretch of the record from the iterations to the sharpening as one piece.
// It depends on the order of the members there: moving either end, or putting a new member between
// them, changes what is restored without any change in this list.
constexpr FieldRef kRoussosRestore[] = {
    VIQ_FIELD(resizeParams.roussosMaragosScale),
    VIQ_FIELD(resizeParams.roussosMaragosReduction),
    FieldsFrom(VIQ_FIELD(resizeParams.roussosMaragosIterations),
               VIQ_FIELD(resizeParams.roussosMaragosSharpening)),
};

// Rows 5 to 9 are a legend for the mode in row 4 and have no field. Modes 3 and 4 are modes 0 and
// 2 with light level compensation, so a new mode needs a wider range, a longer offered list and a
// note. The outside weight may be 0, while the inside weight must be positive. Row number 10 is
// unused, which sets the pyramid switch apart from the legend.
constexpr PageRow kBlendedRows[] = {
    NumberRow(1, "Iterations", VIQ_FIELD(layerParams.blendedIterations), "%d", "10|25|50|100|500",
              AtLeast(0)),
    NumberRow(2, "Outside Weight", VIQ_FIELD(layerParams.blendedOutsideWeight), "%f", "0|0.01|0.1|1",
              AtLeast(0)),
    NumberRow(3, "Inside Weight", VIQ_FIELD(layerParams.blendedInsideWeight), "%f", "1|0.1|0.01", Above(0)),
    NumberRow(4, "Mode", VIQ_FIELD(layerParams.blendedMode), "%d", "0|1|2|3|4", Between(0, 4)),
    NoteRow(5, "(0-Normal)"),
    NoteRow(6, "(1-Transparent)"),
    NoteRow(7, "(2-Transparent Inner Border)"),
    NoteRow(8, "(3-0 + Light Level Compensation)"),
    NoteRow(9, "(4-2 + Light Level Compenstaion)"),
    TrueFalseRow(11, "Use Pyramid", VIQ_FIELD(layerParams.blendedUsePyramid)),
};
// Five fields for ten rows, since the five notes have nothing to restore.
constexpr FieldRef kBlendedRestore[] = {
    VIQ_FIELD(layerParams.blendedIterations),   VIQ_FIELD(layerParams.blendedOutsideWeight),
    VIQ_FIELD(layerParams.blendedInsideWeight), VIQ_FIELD(layerParams.blendedMode),
    VIQ_FIELD(layerParams.blendedUsePyramid),
};

// K1 and K2 are doubles typed and compared as single-precision numbers.
constexpr const char* kBorders = "0|1|2|3|4|5|10|15";
constexpr PageRow kStatisticsRows[] = {
    NumberRow(1, "Left Border to Disregard", VIQ_FIELD(miscParams.statisticsLeftBorder), "%d", kBorders,
              AtLeast(0)),
    NumberRow(2, "Right Border to Disregard", VIQ_FIELD(miscParams.statisticsRightBorder), "%d", kBorders,
              AtLeast(0)),
    NumberRow(3, "Bottom Border to Disregard", VIQ_FIELD(miscParams.statisticsBottomBorder), "%d", kBorders,
              AtLeast(0)),
    NumberRow(4, "Top Border to Disregard", VIQ_FIELD(miscParams.statisticsTopBorder), "%d", kBorders,
              AtLeast(0)),
    TrueFalseRow(5, "Report MSSIM (Slow):", VIQ_FIELD(miscParams.statisticsReportMssim)),
    NumberRow(6, "Std.Dev.", VIQ_FIELD(miscParams.statisticsStdDev), "%f", "1.3", Above(0)),
    NumberRow(7, "Window Radius in Std.Devs.", VIQ_FIELD(miscParams.statisticsWindowRadius), "%d", "2|3|4|5",
              Between(2, 5)),
    NumberRow(8, "K1", VIQ_FIELD(miscParams.statisticsSsimK1), "%f", "0.01", Above(0)).readAsFloat(),
    NumberRow(9, "K2", VIQ_FIELD(miscParams.statisticsSsimK2), "%f", "0.03", Above(0)).readAsFloat(),
};
// The first entry spans the four borders by naming only the left and the top one. The right and
// bottom borders must stay between those two in the record to be included.
constexpr FieldRef kStatisticsRestore[] = {
    FieldsFrom(VIQ_FIELD(miscParams.statisticsLeftBorder), VIQ_FIELD(miscParams.statisticsTopBorder)),
    VIQ_FIELD(miscParams.statisticsStdDev),
    VIQ_FIELD(miscParams.statisticsWindowRadius),
    VIQ_FIELD(miscParams.statisticsSsimK1),
    VIQ_FIELD(miscParams.statisticsSsimK2),
    VIQ_FIELD(miscParams.statisticsReportMssim),
};

// A minimum border of 0 is valid and is offered first; negative borders are refused.
constexpr PageRow kFftRows[] = {
    TrueFalseRow(1, "Convert to Magnitude and Phase", VIQ_FIELD(miscParams.fftConvertToMagnitudeAndPhase)),
    TrueFalseRow(2, "Center Origin", VIQ_FIELD(miscParams.fftCenterOrigin)),
    NumberRow(3, "Minimum Border", VIQ_FIELD(miscParams.fftMinimumBorder), "%d", "0|5|10|20|40", AtLeast(0)),
};
constexpr FieldRef kFftRestore[] = {
    VIQ_FIELD(miscParams.fftConvertToMagnitudeAndPhase),
    VIQ_FIELD(miscParams.fftCenterOrigin),
    VIQ_FIELD(miscParams.fftMinimumBorder),
};

constexpr const char* kBarWidths = "1|2|3|4|5|6|7|8|9|10";
// Powers of two from 2 to 256 are offered, but the rows accept any whole number from 1, such as
// 10.
constexpr const char* kBarSpacings = "2|4|8|16|32|64|128|256";
// Only offsets from 0 up are offered, yet the rows set no bounds, so a negative offset can be
// typed.
constexpr const char* kBarOffsets = "0|1|2|4|8|16";
// Rows 1 to 3 describe the vertical bars and rows 5 to 8 the horizontal ones, with row 4 left out
// between the groups. A width may be 0, but a spacing must be at least 1, so a repeat distance of
// zero can't be entered here. Row 8 decides which edge the offset of row 7 is measured from, which
// is why that label names both.
constexpr PageRow kBarRows[] = {
    NumberRow(1, "Vertical Bar Width", VIQ_FIELD(barParams.verticalBarWidth), "%d", kBarWidths, AtLeast(0)),
    NumberRow(2, "Vertical Bar Spacing", VIQ_FIELD(barParams.verticalBarSpacing), "%d", kBarSpacings,
              AtLeast(1)),
    NumberRow(3, "Vertical Bar Offset from Left", VIQ_FIELD(barParams.verticalBarOffset), "%d", kBarOffsets,
              AnyNumber()),
    NumberRow(5, "Horizontal Bar Width", VIQ_FIELD(barParams.horizontalBarWidth), "%d", kBarWidths,
              AtLeast(0)),
    NumberRow(6, "Horizontal Bar Spacing", VIQ_FIELD(barParams.horizontalBarSpacing), "%d", kBarSpacings,
              AtLeast(1)),
    NumberRow(7, "Horizontal Bar Offset from Top/Bottom", VIQ_FIELD(barParams.horizontalBarOffset), "%d",
              kBarOffsets, AnyNumber()),
    TrueFalseRow(8, "Offset from Bottom Instead of Top", VIQ_FIELD(barParams.offsetFromBottomInsteadOfTop)),
};
constexpr FieldRef kBarRestore[] = {
    VIQ_FIELD(barParams.verticalBarWidth),
    VIQ_FIELD(barParams.verticalBarSpacing),
    VIQ_FIELD(barParams.verticalBarOffset),
    VIQ_FIELD(barParams.horizontalBarWidth),
    VIQ_FIELD(barParams.horizontalBarSpacing),
    VIQ_FIELD(barParams.horizontalBarOffset),
    VIQ_FIELD(barParams.offsetFromBottomInsteadOfTop),
};

// With a whole-number format, Above(0) amounts to a minimum of 1.
constexpr PageRow kSmoothMaskRows[] = {
    NumberRow(1, "Iterations", VIQ_FIELD(maskParams.smoothMaskIterations), "%d", "100|200|400|800", Above(0)),
};
constexpr FieldRef kSmoothMaskRestore[] = {VIQ_FIELD(maskParams.smoothMaskIterations)};

// The range starts at 0 although the offered list starts at 1, so 0 has to be typed.
constexpr PageRow kUnspotRows[] = {
    NumberRow(1, "Sensitivity", VIQ_FIELD(maskParams.unspotSensitivity), "%d", "1|2|3|4|5|6|7|8",
              Between(0, 8)),
};
constexpr FieldRef kUnspotRestore[] = {VIQ_FIELD(maskParams.unspotSensitivity)};

// The pressure lies strictly between 0 and 1: openLow and openHigh drop the end points that
// Between would otherwise accept, so 0.995 passes and 1 is refused. The taper has no upper bound
// and may exceed the offered 2.
constexpr PageRow kSmudgeRows[] = {
    NumberRow(1, "Pressure", VIQ_FIELD(paintParams.smudgePressure), "%f", "0.8|0.9|0.95|0.97|0.99|0.995",
              Between(0, 1).openLow().openHigh()),
    NumberRow(2, "Brush Taper", VIQ_FIELD(paintParams.smudgeBrushTaper), "%f", "0|0.1|0.25|0.5|0.75|1|2",
              AtLeast(0)),
    NumberRow(3, "Iterations", VIQ_FIELD(paintParams.smudgeIterations), "%d", "1|2|3|4|5", Above(0)),
};
constexpr FieldRef kSmudgeRestore[] = {
    VIQ_FIELD(paintParams.smudgePressure),
    VIQ_FIELD(paintParams.smudgeBrushTaper),
    VIQ_FIELD(paintParams.smudgeIterations),
};

// The exponent is a real number, so 2.5 is as valid as the whole numbers offered, but nothing
// below 1 is. The initial distance may be tiny but not zero.
constexpr PageRow kColorizeRows[] = {
    NumberRow(1, "Iterations", VIQ_FIELD(paintParams.colorizeIterations), "%d", "5|10|25|50", Above(0)),
    NumberRow(2, "Exponent", VIQ_FIELD(paintParams.colorizeExponent), "%f", "1|2|3|4|5|6|7|8", AtLeast(1)),
    NumberRow(3, "Mode", VIQ_FIELD(paintParams.colorizeMode), "%d", "0|1|2", Between(0, 2)),
    NumberRow(4, "Initial Distance", VIQ_FIELD(paintParams.colorizeInitialDistance), "%f",
              "0.01|0.001|0.0001|0.00001|0.000001|0.0000001", Above(0)),
};
constexpr FieldRef kColorizeRestore[] = {
    VIQ_FIELD(paintParams.colorizeIterations),
    VIQ_FIELD(paintParams.colorizeExponent),
    VIQ_FIELD(paintParams.colorizeMode),
    VIQ_FIELD(paintParams.colorizeInitialDistance),
};

// The number identifies the page, and the gaps between numbers are pages not defined in this
// table. Rows and restore list are paired by hand, so an entry must name two arrays of the same
// page; a mismatched pair would still compile. The entries are kept in ascending page order.
constexpr PageTable kOperationPages[] = {
    Page(79, kApplyCurveRows, kApplyCurveRestore),  Page(81, kSeamCarvingRows, kSeamCarvingRestore),
    Page(82, kBlendedRows, kBlendedRestore),        Page(95, kSmudgeRows, kSmudgeRestore),
    Page(96, kColorizeRows, kColorizeRestore),      Page(116, kBarRows, kBarRestore),
    Page(117, kSmoothMaskRows, kSmoothMaskRestore), Page(148, kStatisticsRows, kStatisticsRestore),
    Page(149, kRoussosRows, kRoussosRestore),       Page(150, kFftRows, kFftRestore),
    Page(151, kUnspotRows, kUnspotRestore),
};

}  // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run and
// the caller has nothing to free. The arrays are local to this file, and this function is the way
// to reach them.
std::span<const PageTable> OperationPages() { return kOperationPages; }
