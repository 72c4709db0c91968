// The pages of the geometric operations (rotation, registrations, blank image) and of the blur
// filters (3x3 average, lens and motion blur, median, WMMR, bilateral, isophote smoothing,
// Jensen edge enhancement, unsharp mask, Gaussian blur, hysteresis smoothing).

#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// These texts cover the full range Between(0, 3) that the rotation and both registration pages
// check, so here the list and the accepted whole numbers coincide.
constexpr const char* kAccuracyIterations = "0|1|2|3";
// Suggestions for the lens blur and WMMR radii. Both rows check AtLeast(1), so a radius of 12 is
// accepted although the list stops at 9.
constexpr const char* kOneToNine = "1|2|3|4|5|6|7|8|9";
// Shared by the iteration rows of several filters and by the unsharp mask radius. A change made
// for one of them shows up on the other pages too.
constexpr const char* kOneToTen = "1|2|3|4|5|6|7|8|9|10";

// Angles and offsets take any number, negative ones included, so the lists are mere starting
// points. Rows 5 to 7 hold changes to the angle and the two offsets in fields of their own, apart
// from the values in rows 1 to 3. The iterations are the one bounded setting: 4 is refused.
constexpr PageRow kRotationRows[] = {
    NumberRow(1, "Angle (degrees)", VIQ_FIELD(geomParams.rotationAngle), "%f", "-45|-30|30|45", AnyNumber()),
    NumberRow(2, "Horizontal Offset", VIQ_FIELD(geomParams.rotationHorizontalOffset), "%f", "0.0",
              AnyNumber()),
    NumberRow(3, "Vertical Offset", VIQ_FIELD(geomParams.rotationVerticalOffset), "%f", "0.0", AnyNumber()),
    NumberRow(4, "Iterations for Extra Accuracy", VIQ_FIELD(geomParams.rotationAccuracyIterations), "%d",
              kAccuracyIterations, Between(0, 3)),
    NumberRow(5, "Angle Change", VIQ_FIELD(geomParams.rotationAngleChange), "%f",
              "-15|-10|-5|-4|-3|-2|-1|0|1|2|3|4|5|10|15", AnyNumber()),
    NumberRow(6, "Change in Horizontal Offset", VIQ_FIELD(geomParams.rotationHorizontalOffsetChange), "%f",
              "0|1|-1", AnyNumber()),
    NumberRow(7, "Change in Vertical Offset", VIQ_FIELD(geomParams.rotationVerticalOffsetChange), "%f",
              "0|1|-1", AnyNumber()),
};
// The order follows neither the row numbers nor the labels. What counts is that the seven fields
// of the rows are present, the three changes as well as the values they belong to.
constexpr FieldRef kRotationRestore[] = {
    VIQ_FIELD(geomParams.rotationAngle),
    VIQ_FIELD(geomParams.rotationAngleChange),
    VIQ_FIELD(geomParams.rotationHorizontalOffset),
    VIQ_FIELD(geomParams.rotationVerticalOffset),
    VIQ_FIELD(geomParams.rotationHorizontalOffsetChange),
    VIQ_FIELD(geomParams.rotationVerticalOffsetChange),
    VIQ_FIELD(geomParams.rotationAccuracyIterations),
};

// This page and page 45 show the same label but edit different fields, so setting the iterations
// for one registration leaves the other as it was.
constexpr PageRow kRegister2Rows[] = {
    NumberRow(1, "Iterations for Extra Accuracy", VIQ_FIELD(geomParams.register2AccuracyIterations), "%d",
              kAccuracyIterations, Between(0, 3)),
};
constexpr FieldRef kRegister2Restore[] = {VIQ_FIELD(geomParams.register2AccuracyIterations)};

// The iterations have the same limits as on page 44. The crop is a separate switch with its own
// field, so it can be combined with any of the four iteration counts.
constexpr PageRow kRegister4Rows[] = {
    NumberRow(1, "Iterations for Extra Accuracy", VIQ_FIELD(geomParams.register4AccuracyIterations), "%d",
              kAccuracyIterations, Between(0, 3)),
    TrueFalseRow(2, "Perspective Crop", VIQ_FIELD(geomParams.register4PerspectiveCrop)),
};
constexpr FieldRef kRegister4Restore[] = {
    VIQ_FIELD(geomParams.register4AccuracyIterations),
    VIQ_FIELD(geomParams.register4PerspectiveCrop),
};

// The size rows list only the current value.
constexpr PageRow kBlankRows[] = {
    NumberRow(1, "Width", VIQ_FIELD(geomParams.blankWidth), "%d", nullptr, AtLeast(1)).listingOnlyTheValue(),
    NumberRow(2, "Height", VIQ_FIELD(geomParams.blankHeight), "%d", nullptr, AtLeast(1))
        .listingOnlyTheValue(),
    NumberRow(3, "Background Red", VIQ_FIELD(geomParams.blankBackgroundRed), "%f", "0.0|127.5|255",
              Between(0, 255)),
    NumberRow(4, "Background Green", VIQ_FIELD(geomParams.blankBackgroundGreen), "%f", "0.0|127.5|255",
              Between(0, 255)),
    NumberRow(5, "Background Blue", VIQ_FIELD(geomParams.blankBackgroundBlue), "%f", "0.0|127.5|255",
              Between(0, 255)),
};
// Width and height are restored together with the background, so restoring the page also discards
// a size that was typed in.
constexpr FieldRef kBlankRestore[] = {
    VIQ_FIELD(geomParams.blankWidth),          VIQ_FIELD(geomParams.blankHeight),
    VIQ_FIELD(geomParams.blankBackgroundRed),  VIQ_FIELD(geomParams.blankBackgroundGreen),
    VIQ_FIELD(geomParams.blankBackgroundBlue),
};

// The "-1" explained by the note in row 8 belongs to the outlier radius in row 7. That row takes
// any number, because a check such as AtLeast(0) would refuse this special value. Halo reduction
// in row 5 accepts 0, whereas the main iterations in row 2 have to be above 0.
constexpr PageRow kHysteresisRows[] = {
    NumberRow(1, "Tolerance", VIQ_FIELD(filterParams.hysteresisTolerance), "%f", "5|10|20|40", Above(0)),
    NumberRow(2, "Iterations", VIQ_FIELD(filterParams.hysteresisIterations), "%d", "1|2|4|8", Above(0)),
    TrueFalseRow(3, "Combine Channels", VIQ_FIELD(filterParams.hysteresisCombineChannels)),
    TrueFalseRow(4, "Artifact Reduction", VIQ_FIELD(filterParams.hysteresisArtifactReduction)),
    NumberRow(5, "Iterations for Halo Reduction",
              VIQ_FIELD(filterParams.hysteresisIterationsForHaloReduction), "%d", "0|25|50|100|250|500",
              AtLeast(0)),
    TrueFalseRow(6, "Create Differential Image", VIQ_FIELD(filterParams.hysteresisCreateDifferentialImage)),
    NumberRow(7, "Radius for Outlier Removal", VIQ_FIELD(filterParams.hysteresisOutlierRadius), "%d",
              "-1|0|3|6", AnyNumber()),
    NoteRow(8, "(\"-1\" is no normalization)"),
};
// Seven entries stand for eight rows, since the note in row 8 has no field behind it.
constexpr FieldRef kHysteresisRestore[] = {
    VIQ_FIELD(filterParams.hysteresisIterations),
    VIQ_FIELD(filterParams.hysteresisTolerance),
    VIQ_FIELD(filterParams.hysteresisCombineChannels),
    VIQ_FIELD(filterParams.hysteresisArtifactReduction),
    VIQ_FIELD(filterParams.hysteresisIterationsForHaloReduction),
    VIQ_FIELD(filterParams.hysteresisCreateDifferentialImage),
    VIQ_FIELD(filterParams.hysteresisOutlierRadius),
};

// At least one pass is required: 0 is refused, and counts above the listed 10 are accepted.
constexpr PageRow kAverageRows[] = {
    NumberRow(1, "Iterations", VIQ_FIELD(filterParams.average3x3Iterations), "%d", kOneToTen, AtLeast(1)),
};
constexpr FieldRef kAverageRestore[] = {VIQ_FIELD(filterParams.average3x3Iterations)};

// Lens blur and motion blur share this page but keep separate fields: rows 1 to 3 belong to the
// former, rows 4 and 5 to the latter. The lens radius is a whole number of at least 1, while the
// motion distance may be a fraction such as 2.5, as long as it is above 0. The angle may have
// either sign.
constexpr PageRow kLensRows[] = {
    NumberRow(1, "Lens Blur Radius", VIQ_FIELD(filterParams.lensBlurRadius), "%d", kOneToNine, AtLeast(1)),
    NumberRow(2, "Iterations", VIQ_FIELD(filterParams.lensBlurIterations), "%d", kOneToTen, AtLeast(1)),
    TrueFalseRow(3, "Masked Input", VIQ_FIELD(filterParams.lensBlurMaskedInput)),
    NumberRow(4, "Motion Blur Distance", VIQ_FIELD(filterParams.motionBlurDistance), "%f", "3|4|5|6|7|8|9|10",
              Above(0)),
    NumberRow(5, "Motion Blur Angle", VIQ_FIELD(filterParams.motionBlurAngle), "%f", "0|30|45|60|-30|-45|-60",
              AnyNumber()),
};
// The settings of both blurs are listed, so restoring the page resets them together.
constexpr FieldRef kLensRestore[] = {
    VIQ_FIELD(filterParams.lensBlurIterations),  VIQ_FIELD(filterParams.lensBlurRadius),
    VIQ_FIELD(filterParams.lensBlurMaskedInput), VIQ_FIELD(filterParams.motionBlurDistance),
    VIQ_FIELD(filterParams.motionBlurAngle),
};

// The radius is shown with "%f" and has to be above 0 rather than at least 1, which is what lets
// the fractional suggestions 0.65, 0.675 and 0.7 through. The lens and WMMR radii, in contrast,
// are whole numbers from 1 upwards.
constexpr PageRow kMedianRows[] = {
    NumberRow(1, "Radius", VIQ_FIELD(filterParams.medianRadius), "%f", "0.65|0.675|0.7|1|2|3|4|5|6|7|8|9",
              Above(0)),
    NumberRow(2, "Iterations", VIQ_FIELD(filterParams.medianIterations), "%d", "1|2|3|4|5", AtLeast(1)),
    TrueFalseRow(3, "Masked Input", VIQ_FIELD(filterParams.medianMaskedInput)),
    TrueFalseRow(4, "Gaussian Weighted", VIQ_FIELD(filterParams.medianGaussianWeighted)),
};
constexpr FieldRef kMedianRestore[] = {
    VIQ_FIELD(filterParams.medianRadius),
    VIQ_FIELD(filterParams.medianIterations),
    VIQ_FIELD(filterParams.medianMaskedInput),
    VIQ_FIELD(filterParams.medianGaussianWeighted),
};

// The masking switch has its own field here, as on the lens and median pages, so turning it on for
// one filter does not affect the others.
constexpr PageRow kWmmrRows[] = {
    NumberRow(1, "Radius", VIQ_FIELD(filterParams.wmmrRadius), "%d", kOneToNine, AtLeast(1)),
    NumberRow(2, "Iterations", VIQ_FIELD(filterParams.wmmrIterations), "%d", kOneToTen, AtLeast(1)),
    TrueFalseRow(3, "Masked Input", VIQ_FIELD(filterParams.wmmrMaskedInput)),
};
constexpr FieldRef kWmmrRestore[] = {
    VIQ_FIELD(filterParams.wmmrIterations),
    VIQ_FIELD(filterParams.wmmrRadius),
    VIQ_FIELD(filterParams.wmmrMaskedInput),
};

// The numbers are the values that stand for the names, with 0 for no distribution. Row 3 repeats
// the names in its list, and the spelling has to stay the same in both.
constexpr Choice kIntensityDistributions[] = {
    {"None", 0}, {"Cauchy", 1}, {"Laplace", 2}, {"Gaussian", 3}, {"Uniform", 4},
};
// The window size must be odd as well as at least 3: 5 passes, 4 fails for being even, and 1 fails
// for being too small. An odd size gives the window a centre pixel. The limit has no upper end, so
// 11 is accepted although the list stops at 9.
constexpr PageRow kBilateralRows[] = {
    NumberRow(1, "Window Size", VIQ_FIELD(filterParams.bilateralWindowSize), "%d", "3|5|7|9",
              AtLeast(3).onlyOdd()),
    NumberRow(2, "Intensity Spread Factor", VIQ_FIELD(filterParams.bilateralIntensitySpreadFactor), "%f",
              "1.0|2.0|3.0|4.0|5.0", Above(0)),
    ChoiceRow(3, "Intensity Distribution", VIQ_FIELD(filterParams.bilateralIntensityDistribution),
              kIntensityDistributions, "None|Cauchy|Laplace|Gaussian|Uniform"),
    NumberRow(4, "Iterations", VIQ_FIELD(filterParams.bilateralIterations), "%d", kOneToTen, AtLeast(1)),
    TrueFalseRow(5, "Use Bilateral Median", VIQ_FIELD(filterParams.bilateralUseMedian)),
};
// The five entries match the five rows, in another order. The distribution is restored through its
// number, so the choice table plays no part here.
constexpr FieldRef kBilateralRestore[] = {
    VIQ_FIELD(filterParams.bilateralIterations), VIQ_FIELD(filterParams.bilateralIntensityDistribution),
    VIQ_FIELD(filterParams.bilateralWindowSize), VIQ_FIELD(filterParams.bilateralIntensitySpreadFactor),
    VIQ_FIELD(filterParams.bilateralUseMedian),
};

// Used for both modulus and offset on the isophote page. It starts at 0, which those rows accept,
// unlike kOneToTen.
constexpr const char* kZeroToTen = "0|1|2|3|4|5|6|7|8|9|10";
// The coefficient has to lie strictly between 0 and 1: 0.1 passes, while 0 and 1 are both refused.
// The mode takes -1, 0 or 1 as a plain number, so it needs no choice table. Modulus and offset may
// be 0 but not negative.
constexpr PageRow kIsophoteRows[] = {
    NumberRow(1, "Iterations", VIQ_FIELD(filterParams.isophoteIterations), "%d", "1|2|4|8|16|32", AtLeast(1)),
    NumberRow(2, "Coefficient", VIQ_FIELD(filterParams.isophoteCoefficient), "%f", "0.1|0.2",
              Between(0, 1).openLow().openHigh()),
    NumberRow(3, "Modulus", VIQ_FIELD(filterParams.isophoteModulus), "%d", kZeroToTen, AtLeast(0)),
    NumberRow(4, "Offset", VIQ_FIELD(filterParams.isophoteOffset), "%d", kZeroToTen, AtLeast(0)),
    NumberRow(5, "Mode", VIQ_FIELD(filterParams.isophoteMode), "%d", "-1|0|1", Between(-1, 1)),
};
constexpr FieldRef kIsophoteRestore[] = {
    VIQ_FIELD(filterParams.isophoteIterations),  VIQ_FIELD(filterParams.isophoteOffset),
    VIQ_FIELD(filterParams.isophoteMode),        VIQ_FIELD(filterParams.isophoteModulus),
    VIQ_FIELD(filterParams.isophoteCoefficient),
};

// Automatic is 0 and the three channels count from 1, so a stored value is one more than a
// zero-based channel index: "Y" is 2, not 1.
constexpr Choice kDominantChannels[] = {{"Automatic", 0}, {"X", 1}, {"Y", 2}, {"Z", 3}};
// The window size follows the same odd, at least 3 rule as the bilateral one. Segments are limited
// on both sides, so 33 is refused, whereas the iterations have just a lower limit. Number 9 is
// skipped to set the defringing switch apart, and the note in row 11 tells the user which colour
// space is needed; no check in this table enforces it.
constexpr PageRow kJensenRows[] = {
    NumberRow(1, "Window Size", VIQ_FIELD(filterParams.jensenWindowSize), "%d", "3|5|7|9|11",
              AtLeast(3).onlyOdd()),
    NumberRow(2, "Edge Detection Parameter 1", VIQ_FIELD(filterParams.jensenEdgeDetectionParameter1), "%f",
              "0.40|0.41|0.42|0.43|0.44|0.45|0.46|0.47|0.48|0.49|0.50", AtLeast(0)),
    NumberRow(3, "Edge Detection Parameter 2", VIQ_FIELD(filterParams.jensenEdgeDetectionParameter2), "%f",
              "0.00|0.01|0.02|0.03|0.04|0.05|0.06|0.07", AtLeast(0)),
    ChoiceRow(4, "Dominant Channel", VIQ_FIELD(filterParams.jensenDominantChannel), kDominantChannels,
              "Automatic|X|Y|Z"),
    NumberRow(5, "Mode", VIQ_FIELD(filterParams.jensenMode), "%d", "0|1", Between(0, 1)),
    NumberRow(6, "Iterations", VIQ_FIELD(filterParams.jensenIterations), "%d", "1|2|3|4|5", AtLeast(1)),
    NumberRow(7, "Edge Blurring Parameter", VIQ_FIELD(filterParams.jensenEdgeBlurringParameter), "%f",
              "0|5|10", AtLeast(0)),
    NumberRow(8, "Segments", VIQ_FIELD(filterParams.jensenSegments), "%d", "1|2|4|8|16|32", Between(1, 32)),
    TrueFalseRow(10, "Use for Defringing", VIQ_FIELD(filterParams.jensenUseForDefringing)),
    NoteRow(11, "(Color Space Must be Y**)"),
};
// Nine entries for ten rows, because the colour space note has no field. Both edge detection
// parameters have to be listed, since they are separate fields and not an array.
constexpr FieldRef kJensenRestore[] = {
    VIQ_FIELD(filterParams.jensenMode),
    VIQ_FIELD(filterParams.jensenWindowSize),
    VIQ_FIELD(filterParams.jensenDominantChannel),
    VIQ_FIELD(filterParams.jensenIterations),
    VIQ_FIELD(filterParams.jensenSegments),
    VIQ_FIELD(filterParams.jensenEdgeDetectionParameter1),
    VIQ_FIELD(filterParams.jensenEdgeDetectionParameter2),
    VIQ_FIELD(filterParams.jensenEdgeBlurringParameter),
    VIQ_FIELD(filterParams.jensenUseForDefringing),
};

// The numbers follow the order of the names, from 0 for "Gaussian" to 4 for "LoG". A new mode
// needs an entry here and the same text in the list of row 1.
constexpr Choice kUnsharpModes[] = {
    {"Gaussian", 0}, {"Median", 1}, {"WMMR", 2}, {"Lens Blur", 3}, {"LoG", 4}};
// Suggestions for the blur and no-op thresholds. The sharpening threshold has its own list because
// its suggestions run in much larger steps, from 0 to 1.
constexpr const char* kThresholds = "0.000|0.010|0.015|0.020|0.025";
// The three thresholds are checked one at a time, each against 0, so this table does not enforce
// an order among them. A threshold may be 0, but the amount may not: its check is Above(0), and
// 0.1 is the smallest suggestion.
constexpr PageRow kUnsharpRows[] = {
    ChoiceRow(1, "Mode", VIQ_FIELD(filterParams.unsharpMode), kUnsharpModes,
              "Gaussian|Median|WMMR|Lens Blur|LoG"),
    NumberRow(2, "Radius", VIQ_FIELD(filterParams.unsharpRadius), "%d", kOneToTen, AtLeast(1)),
    NumberRow(3, "Amount", VIQ_FIELD(filterParams.unsharpAmount), "%f",
              "0.1|0.2|0.3|0.4|0.5|0.6|0.7|0.8|0.9|1.0|1.5|2.0", Above(0)),
    NumberRow(4, "(1) Blur Threshold", VIQ_FIELD(filterParams.unsharpBlurThreshold), "%f", kThresholds,
              AtLeast(0)),
    NumberRow(5, "(2) NoOp Threshold", VIQ_FIELD(filterParams.unsharpNoOpThreshold), "%f", kThresholds,
              AtLeast(0)),
    NumberRow(6, "(3) Sharpening Threshold", VIQ_FIELD(filterParams.unsharpSharpeningThreshold), "%f",
              "0|0.1|0.2|0.3|0.4|0.5|0.6|0.7|0.8|0.9|1", AtLeast(0)),
};
constexpr FieldRef kUnsharpRestore[] = {
    VIQ_FIELD(filterParams.unsharpRadius),        VIQ_FIELD(filterParams.unsharpMode),
    VIQ_FIELD(filterParams.unsharpAmount),        VIQ_FIELD(filterParams.unsharpBlurThreshold),
    VIQ_FIELD(filterParams.unsharpNoOpThreshold), VIQ_FIELD(filterParams.unsharpSharpeningThreshold),
};

// After 0 and 0.5 the values double from 1 to 32. The leading 0 is valid because both rows check
// AtLeast(0) rather than Above(0).
constexpr const char* kSigmas = "0|0.5|1|2|4|8|16|32";
// The two directions are separate fields with the same list and limits, so they can be set to
// different values, for example 2 and 0.
constexpr PageRow kGaussianRows[] = {
    NumberRow(1, "Sx", VIQ_FIELD(filterParams.gaussianSx), "%f", kSigmas, AtLeast(0)),
    NumberRow(2, "Sy", VIQ_FIELD(filterParams.gaussianSy), "%f", kSigmas, AtLeast(0)),
};
constexpr FieldRef kGaussianRestore[] = {VIQ_FIELD(filterParams.gaussianSx),
                                         VIQ_FIELD(filterParams.gaussianSy)};

// The number in front ties a page to its two tables, so rows and restore fields of different pages
// must not be mixed up. None of these pages has a hook: reading back or restoring one sets no
// other fields through this table.
constexpr PageTable kGeometryAndBlurPages[] = {
    Page(42, kRotationRows, kRotationRestore),
    Page(44, kRegister2Rows, kRegister2Restore),
    Page(45, kRegister4Rows, kRegister4Restore),
    Page(46, kBlankRows, kBlankRestore),
    Page(47, kHysteresisRows, kHysteresisRestore),
    Page(51, kAverageRows, kAverageRestore),
    Page(52, kLensRows, kLensRestore),
    Page(53, kMedianRows, kMedianRestore),
    Page(54, kWmmrRows, kWmmrRestore),
    Page(55, kBilateralRows, kBilateralRestore),
    Page(56, kIsophoteRows, kIsophoteRestore),
    Page(57, kJensenRows, kJensenRestore),
    Page(58, kUnsharpRows, kUnsharpRestore),
    Page(59, kGaussianRows, kGaussianRestore),
};

}  // namespace

// This accessor is the way to the tables from outside, as the unnamed namespace hides them from
// other source files. The array is static, so the span stays valid after the call.
std::span<const PageTable> GeometryAndBlurPages() { return kGeometryAndBlurPages; }
