// The pages under "Basic Operations": the point operations and the parameters of the custom
// curve.

#include <cstdint>

#include "properties/dialog2.h"
#include "properties/pagelists.h"
#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// The range is AnyNumber, so zero and negative amounts are accepted as well. The three offered
// texts are suggestions; the edit field takes other numbers.
constexpr PageRow kShiftRows[] = {
    NumberRow(1, "Shift Amount", VIQ_FIELD(pointParams.shiftKeepMaxShiftAmount), "%f", "0.1|0.25|0.5",
              AnyNumber()),
};
// Restore Defaults resets the shift amount like every other page's value (the button would
// otherwise do nothing on this page).
constexpr FieldRef kShiftRestore[] = {VIQ_FIELD(pointParams.shiftKeepMaxShiftAmount)};

// The range leaves out 0 but keeps 1: 0.0005 and 1 are accepted, 0 and 1.2 are refused.
constexpr PageRow kAddConstantRows[] = {
    NumberRow(1, "Constant (Fraction of Domain)", VIQ_FIELD(pointParams.addConstantValue), "%f",
              "0.001|0.005|0.01|0.05|0.1|0.2|0.3|0.4|0.5", Between(0, 1).openLow()),
};
// Restore Defaults copies just the fields listed here, so a row added above without an entry here
// would keep its value.
constexpr FieldRef kAddConstantRestore[] = {VIQ_FIELD(pointParams.addConstantValue)};

// The first offered text is one text with a comma: chosen, it is no number.
constexpr PageRow kMultiplyRows[] = {
    NumberRow(1, "Constant", VIQ_FIELD(pointParams.multiplyConstantValue), "%f",
              "-1, 1.0001|1.0005|1.001|1.005|1.01|1.05|1.10|1.15|1.20|2.0", AnyNumber()),
};
constexpr FieldRef kMultiplyRestore[] = {VIQ_FIELD(pointParams.multiplyConstantValue)};

// Gamma has a lower bound but no upper one. The list starts at 1.001, yet 0.5 can be typed and is
// accepted, while 0 is refused.
constexpr PageRow kGammaRows[] = {
    NumberRow(1, "Gamma", VIQ_FIELD(pointParams.gamma), "%f",
              "1.001|1.005|1.01|1.05|1.10|1.50|2.00|2.50|3.00|3.50|4.00", Above(0)),
};
constexpr FieldRef kGammaRestore[] = {VIQ_FIELD(pointParams.gamma)};

// The largest offered coefficient, 1.0, is not a limit: 1.5 passes, while 0 and negative numbers
// are refused.
constexpr PageRow kAddColourRows[] = {
    NumberRow(1, "Coefficient", VIQ_FIELD(pointParams.addColorCoefficient), "%f",
              "1.0|0.9|0.8|0.7|0.6|0.5|0.4|0.3|0.2|0.1|0.05|0.025|0.0125", Above(0)),
};
constexpr FieldRef kAddColourRestore[] = {VIQ_FIELD(pointParams.addColorCoefficient)};

// Both ends are open here, unlike the added constant, whose range includes 1: 0 and 1 are refused,
// 0.001 and 0.999 pass.
constexpr PageRow kInterpolateColourRows[] = {
    NumberRow(1, "Coefficient", VIQ_FIELD(pointParams.interpolateColorCoefficient), "%f",
              "0.1|0.2|0.3|0.4|0.5|0.6|0.7|0.8|0.9", Between(0, 1).openLow().openHigh()),
};
constexpr FieldRef kInterpolateColourRestore[] = {VIQ_FIELD(pointParams.interpolateColorCoefficient)};

// The quantile bounds are doubles: a float read from "0.1" lies above 0.1 and is refused.
constexpr PageRow kScaleShiftRows[] = {
    NumberRow(1, "Minimum Quantile -> 0", VIQ_FIELD(pointParams.scaleShiftMinimumQuantile), "%f",
              "0|0.001|0.005|0.01|0.015|0.02", Between(0, 0.1)),
    NumberRow(2, "Maximum Quantile -> 255", VIQ_FIELD(pointParams.scaleShiftMaximumQuantile), "%f",
              "1|0.999|0.995|0.99|0.985|0.98", Between(0.9, 1)),
    NumberRow(3, "Radius for Outlier Smoothing", VIQ_FIELD(pointParams.scaleShiftOutlierRadius), "%d",
              "-1|0|1|2|3|4|5|6|7|8|9|10|11|12", Between(-1, 12)),
};
constexpr FieldRef kScaleShiftRestore[] = {
    VIQ_FIELD(pointParams.scaleShiftMinimumQuantile),
    VIQ_FIELD(pointParams.scaleShiftMaximumQuantile),
    VIQ_FIELD(pointParams.scaleShiftOutlierRadius),
};

// Page 38, row 9: the control points must split the lookup table into equal runs: (lookup
// elements - 1) a multiple of (control points - 1), with the lookup elements as row 8 has just
// left them in the record. One control point gives no runs and is refused.
bool controlPointsFitLookup(Dialog2& dlg, const PageRow&, double value) {
  auto points = static_cast<std::int64_t>(value);
  // FieldValue gives a double, which holds every 32-bit integer exactly, so the cast back loses
  // nothing. The 64-bit variable keeps `lookup - 1` from overflowing even at the smallest 32-bit
  // value.
  std::int64_t lookup = static_cast<std::int32_t>(
      FieldValue(dlg.Bytes(), FieldType::I32, offsetof(settings, pointParams.curveNumberOfLookupElements)));
  // Testing points > 1 first also keeps the remainder from dividing by zero at one point. With
  // 2001 lookup elements 11 points pass (2000 % 10 is 0) and 7 are refused (2000 % 6 is 2); with
  // 601 elements 7 points pass, since 600 % 6 is 0.
  return points > 1 && (lookup - 1) % (points - 1) == 0;
}
// Row 9 keeps the address of this object inside a constexpr table, which is possible only because
// the object has static storage.
constexpr RowHook kControlPointsHook{.accepts = controlPointsFitLookup};

// Shared by the five colour rows after the background colour. The '|' separates the offered texts;
// the commas belong to the colour.
constexpr const char* kCurveColours = "0,0,0|255,0,0|0,255,0|0,0,255|255,255,0|0,255,255|255,0,255";

// Row 8 must be read before row 9, whose hook takes the lookup count from the record: 2001 in row
// 8 makes 31 in row 9 fail, because 2000 % 30 is 20, while 601 fits it. The two weights have no
// printf format and use fixedOrExponent; "%f" would show 1e-16 as 0.000000, and Above(0) refuses
// zero.
constexpr PageRow kCurveRows[] = {
    TrueFalseRow(1, "Directly Use Preset Function", VIQ_FIELD(pointParams.curveDirectlyUsePresetFunction)),
    ChoiceRow(2, "Preset Function", VIQ_FIELD(pointParams.curvePresetFunction), kPresetFunctions,
              kPresetFunctionTexts),
    NumberRow(3, "Parameter,C, for Preset", VIQ_FIELD(pointParams.curvePresetParameter), "%f", "0.1|0.01|0.5",
              Above(0)),
    NumberRow(4, "Differential Order", VIQ_FIELD(pointParams.curveDifferentialOrder), "%d", "1|2|3|4|5|6|7|8",
              Between(1, 8)),
    NumberRow(5, "Weight for End Points", VIQ_FIELD(pointParams.curveWeightForEndPoints), nullptr,
              ".01|0.1|1|10|100", Above(0))
        .fixedOrExponent(),
    NumberRow(6, "Weight for Middle Points", VIQ_FIELD(pointParams.curveWeightForMiddlePoints), nullptr,
              "1e-16|1e-12|1e-11|1e-10|1e-9|1e-8|0.01|0.1|1|10|100", Above(0))
        .fixedOrExponent(),
    TrueFalseRow(7, "Constrain Monotone Increasing", VIQ_FIELD(pointParams.curveConstrainMonotoneIncreasing)),
    NumberRow(8, "Number of Lookup Elements", VIQ_FIELD(pointParams.curveNumberOfLookupElements), "%d",
              "2001|1001|801|601", Above(0).onlyOdd()),
    NumberRow(9, "Number of Control Points", VIQ_FIELD(pointParams.curveNumberOfControlPoints), "%d",
              "3|5|7|9|11|21|31", Between(0, 31).openLow().onlyOdd())
        .withHook(&kControlPointsHook),
    NoteRow(10, "Graph RGB Colors:"),
    ColourRow(11, "Background Color", VIQ_FIELD(pointParams.curveBackgroundColor),
              "0,0,0|10,10,10|255,0,0|0,255,0|0,0,255|255,255,0|0,255,255|255,0,255"),
    ColourRow(12, "Curve Color for Increasing", VIQ_FIELD(pointParams.curveIncreasingColor), kCurveColours),
    ColourRow(13, "Curve Color for Non-increasing", VIQ_FIELD(pointParams.curveNonIncreasingColor),
              kCurveColours),
    ColourRow(14, "Vertical Line Color", VIQ_FIELD(pointParams.curveVerticalLineColor), kCurveColours),
    ColourRow(15, "Horizontal Line Color", VIQ_FIELD(pointParams.curveHorizontalLineColor), kCurveColours),
    ColourRow(16, "Center Cross Color", VIQ_FIELD(pointParams.curveCenterCrossColor), kCurveColours),
};
// The six colours are one entry running from the background to the center cross color, so it
// depends on their order in the record: a field placed between them would be reset too.
// curvePoints has no row on the page but is reset together with the number of control points.
constexpr FieldRef kCurveRestore[] = {
    VIQ_FIELD(pointParams.curveNumberOfLookupElements),
    VIQ_FIELD(pointParams.curveNumberOfControlPoints),
    VIQ_FIELD(pointParams.curvePresetFunction),
    VIQ_FIELD(pointParams.curvePresetParameter),
    VIQ_FIELD(pointParams.curveWeightForMiddlePoints),
    VIQ_FIELD(pointParams.curveWeightForEndPoints),
    VIQ_FIELD(pointParams.curveDifferentialOrder),
    FieldsFrom(VIQ_FIELD(pointParams.curveBackgroundColor), VIQ_FIELD(pointParams.curveCenterCrossColor)),
    VIQ_FIELD(pointParams.curveConstrainMonotoneIncreasing),
    VIQ_FIELD(pointParams.curveDirectlyUsePresetFunction),
    VIQ_FIELD(pointParams.curvePoints),
};

// The first argument is the page code that FindPageTable looks up. The order of the entries does
// not matter for that, but a page without an entry here is not found.
constexpr PageTable kBasicPages[] = {
    Page(9, kShiftRows, kShiftRestore),
    Page(11, kAddConstantRows, kAddConstantRestore),
    Page(12, kMultiplyRows, kMultiplyRestore),
    Page(13, kGammaRows, kGammaRestore),
    Page(14, kAddColourRows, kAddColourRestore),
    Page(15, kInterpolateColourRows, kInterpolateColourRestore),
    Page(16, kScaleShiftRows, kScaleShiftRestore),
    Page(38, kCurveRows, kCurveRestore),
};

}  // namespace

// The index in pages.cpp keeps pointers into this array, so the span must cover storage that lives
// as long as the program.
std::span<const PageTable> BasicPages() { return kBasicPages; }
