// The contrast-enhancement and sharpening pages of "Blur/Sharpen 2": the Poisson sharpener, the
// Farbman-Tikhonov regularization, the Farbman and hysteresis pyramids with their integration,
// and the Weickert shock filter.

#include "properties/pagelists.h"
#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// The amount and the scale factor may be 0, but at least one iteration is required. None of the
// three has an upper bound, so 1000 iterations can be typed although the list ends at 500.
constexpr PageRow kPoissonRows[] = {
    NumberRow(1, "Sharpening Amount", VIQ_FIELD(filterParams.poissonSharpeningAmount), "%f",
              "1|1.5|2|2.5|3|4|5", AtLeast(0)),
    NumberRow(2, "Scale Factor", VIQ_FIELD(filterParams.poissonScaleFactor), "%f", "0|0.25|0.5", AtLeast(0)),
    NumberRow(3, "Poisson Iterations", VIQ_FIELD(filterParams.poissonIterations), "%d", "25|50|100|250|500",
              Above(0)),
};
// Each entry names its field by itself, so the order here need not follow the rows; what counts is
// that every field the page edits has an entry.
constexpr FieldRef kPoissonRestore[] = {
    VIQ_FIELD(filterParams.poissonSharpeningAmount),
    VIQ_FIELD(filterParams.poissonScaleFactor),
    VIQ_FIELD(filterParams.poissonIterations),
};

// Offered on the alpha row of the Farbman page and on both alpha rows of its pyramid page. The
// list runs from 1 to 2, but those rows accept whatever lies above 0, such as 0.8 or 3.
constexpr const char* kAlphas = "1|1.1|1.2|1.3|1.4|1.5|1.6|1.7|1.8|1.9|2";
// Either iteration count may be 0, while lambda, alpha and epsilon must be positive. The outlier
// radius starts at -1, which switches the normalization off as the note in row 10 tells the user,
// and has no upper bound here; the integration page stops its radius at 15. Row 10 only shows text
// and has no field.
constexpr PageRow kFarbmanRows[] = {
    NumberRow(1, "Iterations 1", VIQ_FIELD(filterParams.farbmanIterations1), "%d", "10|25|50|100|250|500",
              AtLeast(0)),
    NumberRow(2, "Iterations 2", VIQ_FIELD(filterParams.farbmanIterations2), "%d",
              "100|250|500|1000|2500|5000", AtLeast(0)),
    NumberRow(3, "Lambda", VIQ_FIELD(filterParams.farbmanLambda), "%f", "0.1|0.25|0.5|1|5|10", Above(0)),
    NumberRow(4, "Alpha", VIQ_FIELD(filterParams.farbmanAlpha), "%f", kAlphas, Above(0)),
    NumberRow(5, "Epsilon", VIQ_FIELD(filterParams.farbmanEpsilon), "%f",
              "0.001|0.0001|0.00001|0.000001|0.0000001", Above(0)),
    TrueFalseRow(6, "Use Magnitudes", VIQ_FIELD(filterParams.farbmanUseMagnitudes)),
    TrueFalseRow(7, "Use Diagonal Derivatives", VIQ_FIELD(filterParams.farbmanUseDiagonalDerivatives)),
    TrueFalseRow(8, "Create Differential Image", VIQ_FIELD(filterParams.farbmanCreateDifferentialImage)),
    NumberRow(9, "Radius for Outlier Removal", VIQ_FIELD(filterParams.farbmanOutlierRadius), "%d", "-1|0|3|6",
              AtLeast(-1)),
    NoteRow(10, "(\"-1\" is no normalization)"),
};
// Covers the nine rows that edit a value; the note in row 10 has nothing to restore.
constexpr FieldRef kFarbmanRestore[] = {
    VIQ_FIELD(filterParams.farbmanIterations1),
    VIQ_FIELD(filterParams.farbmanIterations2),
    VIQ_FIELD(filterParams.farbmanLambda),
    VIQ_FIELD(filterParams.farbmanAlpha),
    VIQ_FIELD(filterParams.farbmanEpsilon),
    VIQ_FIELD(filterParams.farbmanUseMagnitudes),
    VIQ_FIELD(filterParams.farbmanCreateDifferentialImage),
    VIQ_FIELD(filterParams.farbmanOutlierRadius),
    VIQ_FIELD(filterParams.farbmanUseDiagonalDerivatives),
};

// Offered on both pyramid pages, whose range Between(1, 8) matches the list exactly. The
// integration page has rows for eight detail weights, so raising the limit means changing this
// list, both ranges and the rows of that page together.
constexpr const char* kDetailLevels = "1|2|3|4|5|6|7|8";
// "Use Scratch Files" is one byte that both pyramid pages show.
constexpr PageRow kFarbmanPyramidRows[] = {
    NumberRow(1, "Number of Detail Levels", VIQ_FIELD(filterParams.farbmanPyramidNumberOfDetailLevels), "%d",
              kDetailLevels, Between(1, 8)),
    NumberRow(3, "Iterations 1", VIQ_FIELD(filterParams.farbmanPyramidIterations1), "%d", "10|25|50|100|250",
              AtLeast(0)),
    NumberRow(4, "Iterations 2", VIQ_FIELD(filterParams.farbmanPyramidIterations2), "%d",
              "100|250|500|1500|2500", AtLeast(0)),
    NumberRow(6, "Lambda, Finest Level", VIQ_FIELD(filterParams.farbmanPyramidLambdaFinestLevel), "%f",
              "0.025|0.05|0.1|0.15|0.2", Above(0)),
    NumberRow(7, "Lambda, Coarest Level", VIQ_FIELD(filterParams.farbmanPyramidLambdaCoarsestLevel), "%f",
              "0.2|0.3|0.4|0.5|0.6|0.7|0.8|0.9|1|2", Above(0)),
    NumberRow(9, "Alpha, Finest Level", VIQ_FIELD(filterParams.farbmanPyramidAlphaFinestLevel), "%f", kAlphas,
              Above(0)),
    NumberRow(10, "Alpha, Coarsest Level", VIQ_FIELD(filterParams.farbmanPyramidAlphaCoarsestLevel), "%f",
              kAlphas, Above(0)),
    TrueFalseRow(12, "Use Magnitudes", VIQ_FIELD(filterParams.farbmanPyramidUseMagnitudes)),
    TrueFalseRow(13, "Use Diagonal Derivatives",
                 VIQ_FIELD(filterParams.farbmanPyramidUseDiagonalDerivatives)),
    TrueFalseRow(14, "Use Scratch Files", VIQ_FIELD(filterParams.pyramidUseScratchFiles)),
    TrueFalseRow(16, "Use Viqworker.exe", VIQ_FIELD(filterParams.farbmanPyramidUseViqworker)),
    TrueFalseRow(17, "Use Parallel Processing", VIQ_FIELD(filterParams.farbmanPyramidUseParallelProcessing)),
};
// Restoring this page also resets the scratch file setting that the hysteresis pyramid page shows,
// because both pages edit the same byte. The other entries are fields of this page's own.
constexpr FieldRef kFarbmanPyramidRestore[] = {
    VIQ_FIELD(filterParams.farbmanPyramidNumberOfDetailLevels),
    VIQ_FIELD(filterParams.farbmanPyramidIterations1),
    VIQ_FIELD(filterParams.farbmanPyramidIterations2),
    VIQ_FIELD(filterParams.farbmanPyramidLambdaFinestLevel),
    VIQ_FIELD(filterParams.farbmanPyramidLambdaCoarsestLevel),
    VIQ_FIELD(filterParams.farbmanPyramidAlphaFinestLevel),
    VIQ_FIELD(filterParams.farbmanPyramidAlphaCoarsestLevel),
    VIQ_FIELD(filterParams.farbmanPyramidUseMagnitudes),
    VIQ_FIELD(filterParams.farbmanPyramidUseDiagonalDerivatives),
    VIQ_FIELD(filterParams.pyramidUseScratchFiles),
    VIQ_FIELD(filterParams.farbmanPyramidUseViqworker),
    VIQ_FIELD(filterParams.farbmanPyramidUseParallelProcessing),
};

// The weights accept every number; the curve parameters offer 0 but refuse it.
constexpr const char* kWeights = "0.5|0.75|1|1.25|1.5|2";
// Shared by rows 13, 15 and 16 of the integration page: one parameter for the curve of the base,
// and a first and a last one for the curve of the details.
constexpr const char* kCurveParameters = "0|0.05|0.1|.25|0.5";
// Row n edits integratePyramidWeights[n - 3] for rows 3 to 11: row 3 is the base weight at index
// 0, row 4 the finest detail at index 1, row 11 the eighth detail at index 8. Moving a row means
// keeping its label and index together. The two curve rows store the number from kPresetFunctions,
// so "Sigmoid" becomes 8, and a text added to the offered list needs an equally spelled choice
// there. Rows 17 and 18 have no entry and stay empty. The radius accepts up to 15, beyond the 6
// that the list ends with.
constexpr PageRow kIntegrateRows[] = {
    TrueFalseRow(1, "Enter Weights with Sliders",
                 VIQ_FIELD(filterParams.integratePyramidEnterWeightsWithSliders)),
    TrueFalseRow(2, "Buffer Files in RAM (sliders only)",
                 VIQ_FIELD(filterParams.integratePyramidBufferFilesInRam)),
    NumberRow(3, "Base Weight", VIQ_FIELD(filterParams.integratePyramidWeights[0]), "%f", kWeights,
              AnyNumber()),
    NumberRow(4, "Detail Weight 1 (Finest)", VIQ_FIELD(filterParams.integratePyramidWeights[1]), "%f",
              kWeights, AnyNumber()),
    NumberRow(5, "Detail Weight 2", VIQ_FIELD(filterParams.integratePyramidWeights[2]), "%f", kWeights,
              AnyNumber()),
    NumberRow(6, "Detail Weight 3", VIQ_FIELD(filterParams.integratePyramidWeights[3]), "%f", kWeights,
              AnyNumber()),
    NumberRow(7, "Detail Weight 4", VIQ_FIELD(filterParams.integratePyramidWeights[4]), "%f", kWeights,
              AnyNumber()),
    NumberRow(8, "Detail Weight 5", VIQ_FIELD(filterParams.integratePyramidWeights[5]), "%f", kWeights,
              AnyNumber()),
    NumberRow(9, "Detail Weight 6", VIQ_FIELD(filterParams.integratePyramidWeights[6]), "%f", kWeights,
              AnyNumber()),
    NumberRow(10, "Detail Weight 7", VIQ_FIELD(filterParams.integratePyramidWeights[7]), "%f", kWeights,
              AnyNumber()),
    NumberRow(11, "Detail Weight 8", VIQ_FIELD(filterParams.integratePyramidWeights[8]), "%f", kWeights,
              AnyNumber()),
    ChoiceRow(12, "Curve Applied to Base", VIQ_FIELD(filterParams.integratePyramidCurveAppliedToBase),
              kPresetFunctions, kPresetFunctionTexts),
    NumberRow(13, "Base Parameter", VIQ_FIELD(filterParams.integratePyramidBaseParameter), "%f",
              kCurveParameters, Above(0)),
    ChoiceRow(14, "Curve Applied to Details", VIQ_FIELD(filterParams.integratePyramidCurveAppliedToDetails),
              kPresetFunctions, kPresetFunctionTexts),
    NumberRow(15, "First Detail Parameter", VIQ_FIELD(filterParams.integratePyramidFirstDetailParameter),
              "%f", kCurveParameters, Above(0)),
    NumberRow(16, "Last Detail Parameter", VIQ_FIELD(filterParams.integratePyramidLastDetailParameter), "%f",
              kCurveParameters, Above(0)),
    NumberRow(19, "Radius for Outlier Removal", VIQ_FIELD(filterParams.integratePyramidOutlierRadius), "%d",
              "-1|0|1|2|3|6", Between(-1, 15)),
};
// The weights are one entry for the whole array, whereas the rows above name its elements one at a
// time, so the base and detail weights are reset together.
constexpr FieldRef kIntegrateRestore[] = {
    VIQ_FIELD(filterParams.integratePyramidOutlierRadius),
    VIQ_FIELD(filterParams.integratePyramidCurveAppliedToBase),
    VIQ_FIELD(filterParams.integratePyramidCurveAppliedToDetails),
    VIQ_FIELD(filterParams.integratePyramidWeights),
    VIQ_FIELD(filterParams.integratePyramidBaseParameter),
    VIQ_FIELD(filterParams.integratePyramidFirstDetailParameter),
    VIQ_FIELD(filterParams.integratePyramidLastDetailParameter),
    VIQ_FIELD(filterParams.integratePyramidEnterWeightsWithSliders),
    VIQ_FIELD(filterParams.integratePyramidBufferFilesInRam),
};

// Suggestions for both hysteresis iteration rows. Their range is 1 to 16, so 12 can be typed
// although the list ends at 9, and 0 is refused.
constexpr const char* kHysteresisIterations = "1|4|6|8|9";
// Suggestions for both halo reduction rows. The list starts at 50, but those rows accept 0 as well
// and have no upper bound.
constexpr const char* kHaloIterations = "50|125|250|500";
// Tolerance, hysteresis iterations and halo iterations each have a row for the finest level and
// one for the coarsest. Each row is checked by itself, with no hook comparing the pair, so a
// finest tolerance of 60 beside a coarsest one of 20 is accepted. Rows 4, 7, 10 and 14 have no
// entry; FillPage clears the rows first, so they stay empty and separate the groups on screen.
constexpr PageRow kHysteresisPyramidRows[] = {
    NumberRow(1, "Number of Detail Levels", VIQ_FIELD(filterParams.hysteresisPyramidNumberOfDetailLevels),
              "%d", kDetailLevels, Between(1, 8)),
    TrueFalseRow(2, "Combine Channels", VIQ_FIELD(filterParams.hysteresisPyramidCombineChannels)),
    TrueFalseRow(3, "Artifact Reduction", VIQ_FIELD(filterParams.hysteresisPyramidArtifactReduction)),
    NumberRow(5, "Tolerance, Finest Level", VIQ_FIELD(filterParams.hysteresisPyramidToleranceFinestLevel),
              "%f", "2.5|5|10|20|30", Above(0)),
    NumberRow(6, "Tolerance, Coarsest Level", VIQ_FIELD(filterParams.hysteresisPyramidToleranceCoarsestLevel),
              "%f", "20|30|40|50|60", Above(0)),
    NumberRow(8, "Hyst. Iters., Finest Level", VIQ_FIELD(filterParams.hysteresisPyramidIterationsFinestLevel),
              "%d", kHysteresisIterations, Between(1, 16)),
    NumberRow(9, "Hyst. Iters., Coarsest Level",
              VIQ_FIELD(filterParams.hysteresisPyramidIterationsCoarsestLevel), "%d", kHysteresisIterations,
              Between(1, 16)),
    NumberRow(11, "Iters., Halo Reduction, Finest Level",
              VIQ_FIELD(filterParams.hysteresisPyramidHaloIterationsFinestLevel), "%d", kHaloIterations,
              AtLeast(0)),
    NumberRow(12, "Iters., Halo Reduction, Coarsest Level",
              VIQ_FIELD(filterParams.hysteresisPyramidHaloIterationsCoarsestLevel), "%d", kHaloIterations,
              AtLeast(0)),
    TrueFalseRow(13, "Use Scratch Files", VIQ_FIELD(filterParams.pyramidUseScratchFiles)),
    TrueFalseRow(15, "Use Viqworker.exe", VIQ_FIELD(filterParams.hysteresisPyramidUseViqworker)),
    TrueFalseRow(16, "Use Parallel Programming",
                 VIQ_FIELD(filterParams.hysteresisPyramidUseParallelProcessing)),
};
// Has one entry for each of the page's twelve rows. The scratch file entry also changes what the
// Farbman pyramid page shows, since the byte is shared.
constexpr FieldRef kHysteresisPyramidRestore[] = {
    VIQ_FIELD(filterParams.hysteresisPyramidNumberOfDetailLevels),
    VIQ_FIELD(filterParams.hysteresisPyramidCombineChannels),
    VIQ_FIELD(filterParams.hysteresisPyramidArtifactReduction),
    VIQ_FIELD(filterParams.hysteresisPyramidToleranceFinestLevel),
    VIQ_FIELD(filterParams.hysteresisPyramidToleranceCoarsestLevel),
    VIQ_FIELD(filterParams.hysteresisPyramidIterationsFinestLevel),
    VIQ_FIELD(filterParams.hysteresisPyramidIterationsCoarsestLevel),
    VIQ_FIELD(filterParams.hysteresisPyramidHaloIterationsFinestLevel),
    VIQ_FIELD(filterParams.hysteresisPyramidHaloIterationsCoarsestLevel),
    VIQ_FIELD(filterParams.pyramidUseScratchFiles),
    VIQ_FIELD(filterParams.hysteresisPyramidUseViqworker),
    VIQ_FIELD(filterParams.hysteresisPyramidUseParallelProcessing),
};

// These fields are in pdeParams, unlike the filterParams of the other pages here. The iterations
// and the step size must be above 0, while a standard deviation or an edge factor of 0 is accepted
// and also offered. No row has an upper bound: a step size of 0.5 passes although the list ends at
// 0.3.
constexpr PageRow kShockRows[] = {
    NumberRow(1, "Iterations", VIQ_FIELD(pdeParams.shockIterations), "%d", "1|2|3|4|5", Above(0)),
    NumberRow(2, "Step Size", VIQ_FIELD(pdeParams.shockStepSize), "%f", "0.1|0.2|0.3", Above(0)),
    NumberRow(3, "Standard Deviation", VIQ_FIELD(pdeParams.shockStandardDeviation), "%f", "0|1|2|3|4|5|10",
              AtLeast(0)),
    NumberRow(4, "Edge Factor", VIQ_FIELD(pdeParams.shockEdgeFactor), "%f", "0|0.1|0.2", AtLeast(0)),
};
// Names the same four pdeParams fields as the rows, so Restore Defaults on this page leaves the
// filterParams of the other contrast pages alone.
constexpr FieldRef kShockRestore[] = {
    VIQ_FIELD(pdeParams.shockIterations),
    VIQ_FIELD(pdeParams.shockStepSize),
    VIQ_FIELD(pdeParams.shockStandardDeviation),
    VIQ_FIELD(pdeParams.shockEdgeFactor),
};

// Pairs each page code with its rows and its restore list; a restore list of another page would
// compile just as well, but the button would then reset fields that are not on show. Codes may
// have gaps, because the index stores a page at code + 1: 84 goes to slot 85 and 136 to slot 137.
// A code above 158 would fall outside the index and could not be looked up.
constexpr PageTable kContrastPages[] = {
    Page(84, kPoissonRows, kPoissonRestore),
    Page(85, kFarbmanRows, kFarbmanRestore),
    Page(87, kFarbmanPyramidRows, kFarbmanPyramidRestore),
    Page(88, kIntegrateRows, kIntegrateRestore),
    Page(89, kHysteresisPyramidRows, kHysteresisPyramidRestore),
    Page(136, kShockRows, kShockRestore),
};

}  // namespace

// The array has static storage, so the span and the page pointers taken from it stay valid after
// the call. Callers get read-only access to the tables.
std::span<const PageTable> ContrastPages() { return kContrastPages; }
