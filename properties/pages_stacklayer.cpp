// The pages of stacking, alignment and the tone maps (Stack Images, Pyramid Fusion,
// Translational Alignment, Alignment, Block Alignment, Tone Map 1 and 2) and of the two-layer
// operations (Interpolate/Extrapolate, Match Canvas Sizes, Match Top to Bottom Layer, Show
// Combined).

#include "properties/dialog2.h"
#include "properties/pagelists.h"
#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// Offered for the four coefficients A to D in rows 6 to 9 of the fusion page. A coefficient of 0
// removes its term from the weight written out in rows 12 to 16. With A = 1 and B = C = D = 0 just
// the product of the three powers is left; for c = 0.5, s = 0.5, e = 1 and exponents of 1 that
// gives 0.25.
constexpr const char* kCoefficients = "0|0.1|0.01|0.001|1";
// Used by the interpolation page and by Tone Map 1, and it spells out their whole range of -1 to
// 12. Tone Map 2 has a list of its own, because its radius may go up to 15. A wider range on one
// of the first two pages would call for a separate list.
constexpr const char* kOutlierRadii = "-1|0|1|2|3|4|5|6|7|8|9|10|11|12";

// The contrast exponent -1 stands for an infinite exponent and is shown and typed as
// "Infinity".
constexpr PageRow kFusionRows[] = {
    NumberRow(1, "Wc, Contrast Exponent", VIQ_FIELD(stackParams.fusionContrastExponent), "%f",
              "0|1|5|10|Infinity", Between(0, 12))
        .special("Infinity", -1),
    NumberRow(2, "Ws, Color Saturation Exponent", VIQ_FIELD(stackParams.fusionSaturationExponent), "%f",
              "0|1|5|10|-1|-5|-10", Between(-12, 12)),
    NumberRow(3, "We,Exposure Exponent", VIQ_FIELD(stackParams.fusionExposureExponent), "%f", "0|1|5|10",
              Between(0, 12)),
    NumberRow(4, "Contrast Mode", VIQ_FIELD(stackParams.fusionContrastMode), "%d", "0|1|2", Between(0, 2)),
    NumberRow(5, "Exposure Stand. Dev.", VIQ_FIELD(stackParams.fusionExposureDeviation), "%f",
              "0.1|0.15|0.2|0.25|0.3|0.4", Between(0, 0.6).openLow()),
    NumberRow(6, "Combo Coef. A", VIQ_FIELD(stackParams.fusionComboCoefA), "%f", kCoefficients, AtLeast(0)),
    NumberRow(7, "Contrast Coef. B", VIQ_FIELD(stackParams.fusionContrastCoefB), "%f", kCoefficients,
              AtLeast(0)),
    NumberRow(8, "Saturation Coef. C", VIQ_FIELD(stackParams.fusionSaturationCoefC), "%f", kCoefficients,
              AtLeast(0)),
    NumberRow(9, "Exposure Coef. D", VIQ_FIELD(stackParams.fusionExposureCoefD), "%f", kCoefficients,
              AtLeast(0)),
    NumberRow(10, "Poisson Iterations", VIQ_FIELD(stackParams.fusionPoissonIterations), "%d",
              "0|10|20|30|50|100|500", AtLeast(0)),
    NumberRow(11, "Poisson Sharpening Factor", VIQ_FIELD(stackParams.fusionPoissonSharpeningFactor), "%f",
              "1|1.5|2|5|10|20", AtLeast(1)),
    NoteRow(12, "( Weight ="),
    NoteRow(13, " A*[(c^Wc)*(s^Ws)*(e^We)] +"),
    NoteRow(14, " B*(c^Wc) +"),
    NoteRow(15, " C*(s^Ws) +"),
    NoteRow(16, " D*(e^We) )"),
    NumberRow(20, "Pyramid Mode", VIQ_FIELD(stackParams.fusionPyramidMode), "%d", "0|1|2|3|4", Between(0, 4)),
};
// FieldsFrom() names a run of fields by its first and last member, from the exposure deviation to
// coefficient D. The coefficients A, B and C and the Poisson sharpening factor have no entry of
// their own, so they are restored just as long as they are declared between those two in the
// settings. Moving a member there can silently change what this page restores.
constexpr FieldRef kFusionRestore[] = {
    VIQ_FIELD(stackParams.fusionContrastExponent),
    VIQ_FIELD(stackParams.fusionSaturationExponent),
    VIQ_FIELD(stackParams.fusionExposureExponent),
    VIQ_FIELD(stackParams.fusionContrastMode),
    VIQ_FIELD(stackParams.fusionPoissonIterations),
    FieldsFrom(VIQ_FIELD(stackParams.fusionExposureDeviation), VIQ_FIELD(stackParams.fusionExposureCoefD)),
    VIQ_FIELD(stackParams.fusionPyramidMode),
};

constexpr PageRow kInterpolateRows[] = {
    NumberRow(1, "Coefficient", VIQ_FIELD(layerParams.interpolateLayersCoefficient), "%f",
              "0.1|0.2|0.3|0.4|0.5|0.6|0.7|0.8|0.9|1", AnyNumber()),
    TrueFalseRow(2, "Normalize", VIQ_FIELD(layerParams.interpolateLayersNormalize)),
    NumberRow(3, "Radius for Outlier Removal", VIQ_FIELD(layerParams.interpolateLayersOutlierRadius), "%d",
              kOutlierRadii, Between(-1, 12)),
};
constexpr FieldRef kInterpolateRestore[] = {
    VIQ_FIELD(layerParams.interpolateLayersCoefficient),
    VIQ_FIELD(layerParams.interpolateLayersNormalize),
    VIQ_FIELD(layerParams.interpolateLayersOutlierRadius),
};

// Black, the middle and white of a scale from 0 to 255. The middle, 127.5, is not a whole number,
// which is one reason why the background fields are shown with "%f".
constexpr const char* kBackgroundLevels = "0|127.5|255";
// The three channels are set one by one, and AnyNumber() doesn't hold them to the range from 0 to
// 255: a background of -20 or 300 is accepted as typed.
constexpr PageRow kCanvasRows[] = {
    NumberRow(1, "R (Background)", VIQ_FIELD(layerParams.matchCanvasRed), "%f", kBackgroundLevels,
              AnyNumber()),
    NumberRow(2, "G (Background)", VIQ_FIELD(layerParams.matchCanvasGreen), "%f", kBackgroundLevels,
              AnyNumber()),
    NumberRow(3, "B (Background)", VIQ_FIELD(layerParams.matchCanvasBlue), "%f", kBackgroundLevels,
              AnyNumber()),
};
constexpr FieldRef kCanvasRestore[] = {
    VIQ_FIELD(layerParams.matchCanvasRed),
    VIQ_FIELD(layerParams.matchCanvasGreen),
    VIQ_FIELD(layerParams.matchCanvasBlue),
};

// Page 64, row 15: the increment may not exceed the percentile as row 14 has just left it.
bool incrementWithinPercentile(Dialog2& dlg, const PageRow&, double value) {
  // The percentile is fetched by offset, so the type given here has to agree with the declaration
  // of the field; read as another type, the same bytes would give a meaningless limit. Equality
  // passes: with a percentile of 5 an increment of 5 is accepted and 6 is refused. If row 14 has
  // just been changed to 2.5, the 5 is refused as well. A value that is not a number fails the
  // comparison and is refused too.
  return value <= FieldValue(dlg.Bytes(), FieldType::F32, offsetof(settings, layerParams.matchPercentile));
}
// The hook adds to the limit of its row and doesn't replace it: Above(0) sets the lower end and
// this function the upper one. The row keeps the address of the hook, so the hook has to be an
// object with static storage, as it is here, and not a temporary.
constexpr RowHook kIncrementHook{.accepts = incrementWithinPercentile};

// The match mode byte shows "LS" for 0 and "LAD" for every other value; only "LAD" reads back
// as 1, any other text as 0.
constexpr Choice kMatchModes[] = {{"LS", 0}, {"LAD", 1}};
// Lower thresholds offered for the excluded pixels. 0 is the bottom of a channel that runs from 0
// to 255, and -127.5 the bottom of one of the same width centred on 0.
constexpr const char* kAtMostLevels = "0|-127.5";
// The upper counterparts: 255 for the scale from 0 to 255 and 127.5 for the centred one.
constexpr const char* kAtLeastLevels = "255|127.5";

// The notes in rows 1, 13 and 17 divide the page by match method, so a new row has to go below the
// note it belongs to. The threshold labels repeat for the three channels; the row number and the
// field tell them apart. Percentile has to stay ahead of Increment, because the hook of row 15
// checks against the stored percentile. The highest degree, 7, needs 8 coefficients, which is what
// a channel has room for. In row 20 a stored 7 would show as "LAD" and be read back as 1.
constexpr PageRow kMatchRows[] = {
    NoteRow(1, "LAD Match Only:"),
    NumberRow(2, "Polynomial Degree", VIQ_FIELD(layerParams.matchPolynomialDegree), "%d", "1|2|3|4|5|6|7",
              Between(0, 7)),
    TrueFalseRow(3, "Exclude Pixels in Channel 1", VIQ_FIELD(layerParams.matchExcludePixelsInChannel1)),
    NumberRow(4, "less than and including", VIQ_FIELD(layerParams.matchChannel1AtMost), "%f", kAtMostLevels,
              AnyNumber()),
    NumberRow(5, "greater than and including", VIQ_FIELD(layerParams.matchChannel1AtLeast), "%f",
              kAtLeastLevels, AnyNumber()),
    TrueFalseRow(6, "Exclude Pixels in Channel 2", VIQ_FIELD(layerParams.matchExcludePixelsInChannel2)),
    NumberRow(7, "less than and including", VIQ_FIELD(layerParams.matchChannel2AtMost), "%f", kAtMostLevels,
              AnyNumber()),
    NumberRow(8, "greater than and including", VIQ_FIELD(layerParams.matchChannel2AtLeast), "%f",
              kAtLeastLevels, AnyNumber()),
    TrueFalseRow(9, "Exclude Pixels in Channel 3", VIQ_FIELD(layerParams.matchExcludePixelsInChannel3)),
    NumberRow(10, "less than and including", VIQ_FIELD(layerParams.matchChannel3AtMost), "%f", kAtMostLevels,
              AnyNumber()),
    NumberRow(11, "greater than and including", VIQ_FIELD(layerParams.matchChannel3AtLeast), "%f",
              kAtLeastLevels, AnyNumber()),
    TrueFalseRow(12, "Use Sorted Values", VIQ_FIELD(layerParams.matchUseSortedValues)),
    NoteRow(13, "Levels Match Only:"),
    NumberRow(14, "Percentile", VIQ_FIELD(layerParams.matchPercentile), "%f", "2.5|5|10",
              Between(0, 100).openLow()),
    NumberRow(15, "Increment (<= Percentile)", VIQ_FIELD(layerParams.matchIncrement), "%f", "1.25|2.5|5",
              Above(0))
        .withHook(&kIncrementHook),
    NoteRow(17, "Wavelet Match Only:"),
    NumberRow(18, "Number of Levels", VIQ_FIELD(layerParams.matchNumberOfLevels), "%d", "0|1|2|3|4|5|6",
              AtLeast(0)),
    NoteRow(19, "(0 - Automatic)"),
    ChoiceRow(20, "Mode", VIQ_FIELD(layerParams.matchMode), kMatchModes, "LS|LAD").showsOnMiss(1).stores(0),
};
// With the rows' fields: the two words at 2248 and 2252 and the byte at 2392, which no row shows,
// and a block of 32 floats from the start of each channel's fitted polynomial coefficients. The
// blocks overlap and reach past the 3 x 8 coefficients, so every byte from 2288 to 2479 is
// restored: with the match fields also the weight of Show Combined, the blended-transfer and
// kernel-search fields and the first bytes of the kernel file name.
constexpr FieldRef kMatchRestore[] = {
    VIQ_FIELD(layerParams.matchPolynomialDegree),
    FieldsFrom(VIQ_FIELD(layerParams.matchChannel1AtMost), VIQ_FIELD(layerParams.matchChannel3AtLeast)),
    FieldsFrom(VIQ_FIELD(layerParams.matchExcludePixelsInChannel1),
               VIQ_FIELD(layerParams.matchUseSortedValues)),
    VIQ_FIELD(layerParams.matchNumberOfLevels),
    VIQ_FIELD(layerParams.matchMode),
    VIQ_FIELD(layerParams.matchPercentile),
    VIQ_FIELD(layerParams.matchIncrement),
    VIQ_FIELD(layerParams.field2248),
    VIQ_FIELD(layerParams.field2252),
    VIQ_FIELD(layerParams.field2392),
    BytesAt(offsetof(settings, layerParams.polynomialCoefficients[0]), 32 * sizeof(float)),
    BytesAt(offsetof(settings, layerParams.polynomialCoefficients[1]), 32 * sizeof(float)),
    BytesAt(offsetof(settings, layerParams.polynomialCoefficients[2]), 32 * sizeof(float)),
};

// The number 4 has no label. The drop-down keeps related modes together and so departs from the
// numbers: the two "Extended DOF" modes, 7 and 8, come before "Extended Dynamic Range" (5) and
// "Pyramid Fusion" (6). A new mode needs an entry here and the same text in the drop-down of row
// 1.
constexpr Choice kStackModes[] = {
    {"Average", 0},
    {"Median", 1},
    {"WMMR", 2},
    {"Multivariate Median", 3},
    {"Extended Dynamic Range", 5},
    {"Pyramid Fusion", 6},
    {"Extended DOF", 7},
    {"Extended DOF (Contourlets)", 8},
};
// This page chooses the stacking mode; the parameters of the fusion, depth of field and dynamic
// range modes have pages of their own. Restoring this page therefore resets the choice and not
// those parameters.
constexpr PageRow kStackRows[] = {
    ChoiceRow(1, "Mode", VIQ_FIELD(stackParams.stackMode), kStackModes,
              "Average|Median|WMMR|Multivariate Median|Extended DOF|Extended DOF (Contourlets)|"
              "Extended Dynamic Range|Pyramid Fusion"),
    TrueFalseRow(2, "Allow Preprocessing", VIQ_FIELD(stackParams.stackAllowPreprocessing)),
};
constexpr FieldRef kStackRestore[] = {VIQ_FIELD(stackParams.stackMode),
                                      VIQ_FIELD(stackParams.stackAllowPreprocessing)};

// Both ends are open, so the weight lies strictly between 0 and 1: 0.001 and 0.999 are accepted, 0
// and 1 are refused.
constexpr PageRow kShowCombinedRows[] = {
    NumberRow(1, "Weight for Bottom Layer", VIQ_FIELD(layerParams.showCombinedWeightForBottomLayer), "%f",
              "0.1|0.2|0.3|0.4|0.5|0.6|0.7|0.8|0.9", Between(0, 1).openLow().openHigh()),
};
constexpr FieldRef kShowCombinedRestore[] = {VIQ_FIELD(layerParams.showCombinedWeightForBottomLayer)};

// The numbers fall in with how much may vary: 0 allows rotation, resizing and shifting, 1 drops
// the rotation and 2 leaves the resizing. The comma in the first label does no harm in the
// drop-down text, where the entries are separated by "|".
constexpr Choice kAlignTypes[] = {
    {"Rotation,Resizing&Shifting", 0},
    {"Resizing and Shifting", 1},
    {"Resizing Only", 2},
};
// Shared by the three alignment pages, 68, 69 and 73, which each store the accuracy in their own
// field with the range 0 to 3. If one page is to allow more, it needs its own list.
constexpr const char* kInterpolationAccuracy = "0|1|2|3";
// The ranges of the two scale factors meet at 1: the minimum runs from 0.5 to 1 and the maximum
// from 1 to 2. The minimum can therefore never exceed the maximum, and no hook is needed to
// compare them. That would change if either range were moved across 1. Setting both to 1 leaves no
// room for resizing. The shift has to be above 0 but has no upper limit.
constexpr PageRow kAlignRows[] = {
    ChoiceRow(1, "Select Type", VIQ_FIELD(stackParams.alignSelectType), kAlignTypes,
              "Rotation,Resizing&Shifting|Resizing and Shifting|Resizing Only"),
    NumberRow(2, "Minimum Scale Factor", VIQ_FIELD(stackParams.alignMinimumScaleFactor), "%f",
              "0.75|0.8|0.85|0.9|0.95|0.99", Between(0.5, 1)),
    NumberRow(3, "Maximum Scale Factor", VIQ_FIELD(stackParams.alignMaximumScaleFactor), "%f",
              "1.1|1.2|1.3|1.4|1.5", Between(1, 2)),
    NumberRow(4, "Maximum Shift", VIQ_FIELD(stackParams.alignMaximumShift), "%f", "2|3|4|5|10|400", Above(0)),
    TrueFalseRow(7, "Extra Morphological Accuracy", VIQ_FIELD(stackParams.alignMorphologicalAccuracy)),
    NumberRow(8, "Extra Interpolation Accuracy", VIQ_FIELD(stackParams.alignInterpolationAccuracy), "%d",
              kInterpolationAccuracy, Between(0, 3)),
    NumberRow(10, "Error Mode", VIQ_FIELD(stackParams.alignErrorMode), "%d", "0|1|2|3|4", Between(0, 4)),
};
// The seven fields of the page in an order of their own; the empty rows 5, 6 and 9 have no
// counterpart here.
constexpr FieldRef kAlignRestore[] = {
    VIQ_FIELD(stackParams.alignMorphologicalAccuracy),
    VIQ_FIELD(stackParams.alignSelectType),
    VIQ_FIELD(stackParams.alignErrorMode),
    VIQ_FIELD(stackParams.alignInterpolationAccuracy),
    VIQ_FIELD(stackParams.alignMinimumScaleFactor),
    VIQ_FIELD(stackParams.alignMaximumScaleFactor),
    VIQ_FIELD(stackParams.alignMaximumShift),
};

// The precision is a step in pixels, so a smaller number is finer: 0.25 asks for quarter pixels.
// One pixel is the coarsest step, and 0 is refused because it would be no step at all.
constexpr PageRow kTranslateRows[] = {
    NumberRow(1, "Precision in Pixels", VIQ_FIELD(stackParams.translatePrecision), "%f", "1|0.5|0.25|0.1",
              Between(0, 1).openLow()),
    NumberRow(2, "Extra Interpolation Accuracy", VIQ_FIELD(stackParams.translateInterpolationAccuracy), "%d",
              kInterpolationAccuracy, Between(0, 3)),
};
constexpr FieldRef kTranslateRestore[] = {
    VIQ_FIELD(stackParams.translatePrecision),
    VIQ_FIELD(stackParams.translateInterpolationAccuracy),
};

// The search radius is a float and may be a fraction such as 1.5, but has to be above 0, whereas
// the coordinate smoothing may be 0. The smoothing has no upper limit.
constexpr PageRow kBlockAlignRows[] = {
    NumberRow(1, "Block Size for Block Align", VIQ_FIELD(stackParams.blockAlignBlockSize), "%d", "1|16|32|64",
              Between(8, 128)),
    NumberRow(2, "Search Radius for Block Align", VIQ_FIELD(stackParams.blockAlignSearchRadius), "%f",
              "1|2|3|4|5", Above(0)),
    NumberRow(3, "Coordinate Smoothing", VIQ_FIELD(stackParams.blockAlignCoordinateSmoothing), "%f", "0.75|1",
              AtLeast(0)),
    NumberRow(4, "Extra Interpolation Accuracy", VIQ_FIELD(stackParams.blockAlignInterpolationAccuracy), "%d",
              kInterpolationAccuracy, Between(0, 3)),
};
constexpr FieldRef kBlockAlignRestore[] = {
    VIQ_FIELD(stackParams.blockAlignBlockSize),
    VIQ_FIELD(stackParams.blockAlignSearchRadius),
    VIQ_FIELD(stackParams.blockAlignCoordinateSmoothing),
    VIQ_FIELD(stackParams.blockAlignInterpolationAccuracy),
};

// Rows 3 and 4 belong together, the second giving the parameter C of the function chosen in the
// first. The table and the drop-down text of that choice come from pagelists.h and have to be kept
// in step there. The main iterations may be 0, but the secondary ones have to be at least 1. The
// outlier radius goes up to 15 here, further than the 12 of Tone Map 1.
constexpr PageRow kToneMap2Rows[] = {
    NumberRow(1, "Color Saturation", VIQ_FIELD(tonemapParams.toneMap2ColorSaturation), "%f", "1|0.75|0.5|0.4",
              Above(0)),
    TrueFalseRow(2, "Equalize", VIQ_FIELD(tonemapParams.toneMap2Equalize)),
    ChoiceRow(3, "Preset Function", VIQ_FIELD(tonemapParams.toneMap2PresetFunction), kPresetFunctions,
              kPresetFunctionTexts),
    NumberRow(4, "Parameter,C, for Above", VIQ_FIELD(tonemapParams.toneMap2PresetParameter), "%f",
              "0.5|0.25|0.125", Above(0)),
    NumberRow(5, "Iterations", VIQ_FIELD(tonemapParams.toneMap2Iterations), "%d", "25|50|100|500",
              AtLeast(0)),
    NumberRow(6, "Secondary Iterations", VIQ_FIELD(tonemapParams.toneMap2SecondaryIterations), "%d",
              "1|2|5|10|20", Above(0)),
    TrueFalseRow(7, "Use Diagonal Differences", VIQ_FIELD(tonemapParams.toneMap2UseDiagonalDifferences)),
    TrueFalseRow(8, "Use Magnitudes", VIQ_FIELD(tonemapParams.toneMap2UseMagnitudes)),
    NumberRow(9, "Radius for Outlier Removal", VIQ_FIELD(tonemapParams.toneMap2OutlierRadius), "%d",
              "-1|0|3|6", Between(-1, 15)),
};
// The nine fields are named one by one and not as a run, so this list doesn't depend on the order
// in which the settings declare them.
constexpr FieldRef kToneMap2Restore[] = {
    VIQ_FIELD(tonemapParams.toneMap2Iterations),      VIQ_FIELD(tonemapParams.toneMap2SecondaryIterations),
    VIQ_FIELD(tonemapParams.toneMap2PresetFunction),  VIQ_FIELD(tonemapParams.toneMap2OutlierRadius),
    VIQ_FIELD(tonemapParams.toneMap2Equalize),        VIQ_FIELD(tonemapParams.toneMap2UseDiagonalDifferences),
    VIQ_FIELD(tonemapParams.toneMap2UseMagnitudes),   VIQ_FIELD(tonemapParams.toneMap2ColorSaturation),
    VIQ_FIELD(tonemapParams.toneMap2PresetParameter),
};

// The note in row 6 is a dividing line: by its text the rows below it are not for a quick redo, so
// the place of a row tells the user something and a new row has to go on the right side. The
// iteration counts accept 0, while the tolerance, lambda, alpha and epsilon have to be above 0.
// The contrast parameter is the one setting besides the outlier radius with an upper limit, 10.
constexpr PageRow kToneMap1Rows[] = {
    NumberRow(1, "Contrast Parameter", VIQ_FIELD(tonemapParams.toneMap1ContrastParameter), "%f",
              "0|0.0125|0.025|0.05|0.1|0.5|0.75|1|1.5|2", Between(0, 10)),
    NumberRow(2, "Color Saturation", VIQ_FIELD(tonemapParams.toneMap1ColorSaturation), "%f",
              "0.5|0.75|1|1.5|2", Above(0)),
    NumberRow(3, "Radius For Outlier Removal", VIQ_FIELD(tonemapParams.toneMap1OutlierRadius), "%d",
              kOutlierRadii, Between(-1, 12)),
    NumberRow(4, "Sharpener", VIQ_FIELD(tonemapParams.toneMap1Sharpener), "%f", "0|1|1.5|2|2.5|3",
              AtLeast(0)),
    TrueFalseRow(5, "Use Sliders for Redo", VIQ_FIELD(tonemapParams.toneMap1UseSlidersForRedo)),
    NoteRow(6, "(Below Not For Quick Redo)"),
    NumberRow(7, "Hysteresis Iterations", VIQ_FIELD(tonemapParams.toneMap1HysteresisIterations), "%d",
              "0|1|2|4|8", AtLeast(0)),
    NumberRow(8, "Hysteresis Tolerance", VIQ_FIELD(tonemapParams.toneMap1HysteresisTolerance), "%f",
              "0.1|0.15|0.2|0.25|0.3", Above(0)),
    NumberRow(9, "Iterations for Halo Reduction", VIQ_FIELD(tonemapParams.toneMap1IterationsForHaloReduction),
              "%d", "0|25|50|100|250|500", AtLeast(0)),
    NumberRow(11, "Farbman Iterations 1", VIQ_FIELD(tonemapParams.toneMap1FarbmanIterations1), "%d",
              "0|10|25|50|100|500", AtLeast(0)),
    NumberRow(12, "Farbman Iterations 2", VIQ_FIELD(tonemapParams.toneMap1FarbmanIterations2), "%d",
              "0|100|250|500|1000|2500|5000", AtLeast(0)),
    NumberRow(13, "Farbman Lambda", VIQ_FIELD(tonemapParams.toneMap1FarbmanLambda), "%f",
              "0.1|0.25|0.5|1|5|10", Above(0)),
    NumberRow(14, "Farbman Alpha", VIQ_FIELD(tonemapParams.toneMap1FarbmanAlpha), "%f",
              "1|1.1|1.2|1.3|1.4|1.5|1.6|1.7|1.8|1.9|2", Above(0)),
    NumberRow(15, "Farbman Epsilon", VIQ_FIELD(tonemapParams.toneMap1FarbmanEpsilon), "%f",
              "0.001|0.0001|0.00001|0.000001|0.0000001", Above(0)),
};
// The first five fields are named singly, the rest as a run from the hysteresis iterations to the
// Farbman epsilon. The tolerance, the halo iterations, both Farbman iteration counts, lambda and
// alpha are covered through their place between those two in the settings, so that order of
// declaration matters here.
constexpr FieldRef kToneMap1Restore[] = {
    VIQ_FIELD(tonemapParams.toneMap1ContrastParameter),
    VIQ_FIELD(tonemapParams.toneMap1ColorSaturation),
    VIQ_FIELD(tonemapParams.toneMap1Sharpener),
    VIQ_FIELD(tonemapParams.toneMap1UseSlidersForRedo),
    VIQ_FIELD(tonemapParams.toneMap1OutlierRadius),
    FieldsFrom(VIQ_FIELD(tonemapParams.toneMap1HysteresisIterations),
               VIQ_FIELD(tonemapParams.toneMap1FarbmanEpsilon)),
};

// Eleven pages under their numbers, which have gaps, such as 66 and 70 to 72. Look a page up by
// its number and not by its position. None of them sets a reading order, although page 64 relies
// on row 14 being read before row 15.
constexpr PageTable kStackAndLayerPages[] = {
    Page(61, kFusionRows, kFusionRestore),         Page(62, kInterpolateRows, kInterpolateRestore),
    Page(63, kCanvasRows, kCanvasRestore),         Page(64, kMatchRows, kMatchRestore),
    Page(65, kStackRows, kStackRestore),           Page(67, kShowCombinedRows, kShowCombinedRestore),
    Page(68, kAlignRows, kAlignRestore),           Page(69, kTranslateRows, kTranslateRestore),
    Page(73, kBlockAlignRows, kBlockAlignRestore), Page(74, kToneMap2Rows, kToneMap2Restore),
    Page(78, kToneMap1Rows, kToneMap1Restore),
};

}  // namespace

// Hands out the table as a read-only view. The array has static storage, so the view may be kept,
// and the tables can't be changed through it.
std::span<const PageTable> StackAndLayerPages() { return kStackAndLayerPages; }
