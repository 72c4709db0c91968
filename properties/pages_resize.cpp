// The pages of the resizing methods: "Resizing Methods" itself, Xin Li, Pseudo LAD, Pseudo
// Inverse, Data Dependent Lanczos, and "Arbitrary" with Bicubic, Lanczos and Triangulation.

#include "properties/pagelists.h"
#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// The number in an entry is what the field stores and the text is what the row shows. "Automatic"
// is stored as 0 but comes last in the row's drop-down, so the order here and the order on screen
// are independent. The spelling is not: a text in the drop-down has to match an entry here exactly
// to find its number.
constexpr Choice kDominantChannels[] = {{"Automatic", 0}, {"X", 1}, {"Y", 2}, {"Z", 3}};

// The first argument of a row is its place on the page, not its index in the array. Place 5 is
// left empty, so "Tile Height" is the fifth element but stands in row 6. A NoteRow has no field;
// here the notes qualify the setting above them, so they have to move together with it.
constexpr PageRow kResizingRows[] = {
    TrueFalseRow(1, "Use Scratch Disk", VIQ_FIELD(resizeParams.useScratchDisk)),
    ChoiceRow(2, "Dominant Channel", VIQ_FIELD(resizeParams.dominantChannel), kDominantChannels,
              "X|Y|Z|Automatic"),
    NoteRow(3, "(For use with Triangulation,"),
    NoteRow(4, "Xin Li, or Jensen, only)"),
    NumberRow(6, "Tile Height", VIQ_FIELD(resizeParams.tileHeight), "%d", "16|32|64|128|256", Above(16)),
    NoteRow(7, "(For use with "),
    NoteRow(8, "No Floating Point Buffer)"),
};
// The fields that are put back when the page is restored. The list is kept by hand beside the
// rows, so a new editable row also needs its field here, or its value would survive a restore.
// Note rows have no entry because they hold no value.
constexpr FieldRef kResizingRestore[] = {
    VIQ_FIELD(resizeParams.useScratchDisk),
    VIQ_FIELD(resizeParams.dominantChannel),
    VIQ_FIELD(resizeParams.tileHeight),
};

// The normalization weight 10000 stands for no normalization and is shown and typed as
// "Infinity"; larger numbers are taken as 10000.
constexpr PageRow kXinLiRows[] = {
    NumberRow(1, "Number of Iterations", VIQ_FIELD(resizeParams.xinLiNumberOfIterations), "%d", "1|2|3|4|5",
              AtLeast(0)),
    NoteRow(2, "(0 - Automatic Arbitrary Scaling"),
    TrueFalseRow(3, "Center to Half Pixel", VIQ_FIELD(resizeParams.xinLiCenterToHalfPixel)),
    NumberRow(5, "Window Size", VIQ_FIELD(resizeParams.xinLiWindowSize), "%d", "2|4|6|8|10|12",
              AtLeast(2).onlyEven()),
    NumberRow(6, "Bias", VIQ_FIELD(resizeParams.xinLiBias), "%.3f", "0.01|0.1|1|5|10|20", Above(0)),
    NumberRow(7, "Tapered Window Weight", VIQ_FIELD(resizeParams.xinLiTaperedWindowWeight), "%.8f",
              "0|0.5|1.0|1.5|2.0", AnyNumber()),
    NumberRow(8, "Normalization Weight", VIQ_FIELD(resizeParams.xinLiNormalizationWeight), "%f",
              "Infinity|500|400|300|200|100|0", Between(0, 10000).clampingHigh())
        .special("Infinity", 10000),
    TrueFalseRow(9, "Zhao Modified 12th Order", VIQ_FIELD(resizeParams.xinLiZhaoModified12thOrder)),
    NumberRow(10, "Antialias Parameter for Zhao", VIQ_FIELD(resizeParams.xinLiAntialiasParameterForZhao),
              "%f", "0|0.5|1.0|1.5|2.0", AtLeast(0)),
    TrueFalseRow(11, "Halo Suppression", VIQ_FIELD(resizeParams.xinLiHaloSuppression)),
};
// One field for each of the nine editable rows, in the order of the rows. The normalization weight
// is restored as a plain number: "Infinity" is just how 10000 is written on the page. A typed
// 12000, for example, is cut to 10000 by clampingHigh() and then shows as "Infinity".
constexpr FieldRef kXinLiRestore[] = {
    VIQ_FIELD(resizeParams.xinLiNumberOfIterations),
    VIQ_FIELD(resizeParams.xinLiCenterToHalfPixel),
    VIQ_FIELD(resizeParams.xinLiWindowSize),
    VIQ_FIELD(resizeParams.xinLiBias),
    VIQ_FIELD(resizeParams.xinLiTaperedWindowWeight),
    VIQ_FIELD(resizeParams.xinLiNormalizationWeight),
    VIQ_FIELD(resizeParams.xinLiZhaoModified12thOrder),
    VIQ_FIELD(resizeParams.xinLiAntialiasParameterForZhao),
    VIQ_FIELD(resizeParams.xinLiHaloSuppression),
};

// The stored numbers have a gap: 4 has no label, and "Huber Estimator 3" is 5. The position in
// this table or in the drop-down therefore can't be used as the mode. In the drop-down "Huber
// Estimator 3" comes third, ahead of the edge mask mode, which is stored as 3.
constexpr Choice kPseudoLadModes[] = {
    {"Huber Estimator", 1},   {"Huber Estimator 2", 2}, {"This Uses An Edge Mask", 3},
    {"Huber Estimator 3", 5}, {"Variable Exponent", 6}, {"Experimental", 7},
};
// The first five entries carry the same texts and numbers as kShortcuts of the Pseudo Inverse
// page; 5 exists for Pseudo LAD alone. The leading space in " Principal Component" is part of the
// label and is repeated in the drop-down text of row 8, so a change to one has to be made to the
// other.
constexpr Choice kPseudoLadShortcuts[] = {
    {"None", 0},          {"YCbCr", 1},       {"YCbCr2", 2},
    {"YCbCr Gamma X", 3}, {"RGB Gamma X", 4}, {" Principal Component", 5},
};
// Offered by both variable exponent rows, 17 and 18. The list is a set of suggestions and does not
// limit the rows: it ends at 1.5, while Between(0, 2).openLow() accepts numbers above 0 up to and
// including 2, such as 1.75.
constexpr const char* kExponents = "0.5|0.6|0.7|0.8|0.9|1|1.1|1.2|1.3|1.4|1.5";

// The limits separate settings that may be switched off from settings that must do some work.
// Outer iterations and the cheap trick amount accept 0, which their labels call off, while inner
// iterations have to be above 0, so 1 is the smallest whole number. The reduction in row 2 chooses
// from kKernelListB, whereas the Pseudo Inverse page uses kKernelListA, so the two pages need not
// offer the same kernels. The number of threads takes both ends of its range, 1 and 16.
constexpr PageRow kPseudoLadRows[] = {
    NumberRow(1, "Integer Enlargement Scale", VIQ_FIELD(resizeParams.pseudoLadScale), "%d",
              "0|2|3|4|5|6|7|8|9|10", AtLeast(0)),
    KernelRow(2, "Reduction Method to be Inverted:", VIQ_FIELD(resizeParams.pseudoLadReduction),
              kKernelListB),
    NumberRow(3, "Edge Sharpening Parameter", VIQ_FIELD(resizeParams.pseudoLadEdgeSharpeningParameter), "%f",
              "0.01|0.05|0.1|0.2|0.4", Above(0)),
    NumberRow(4, "Edge Smoothing Parameter", VIQ_FIELD(resizeParams.pseudoLadEdgeSmoothingParameter), "%f",
              "0.02|0.1|0.2|0.4|0.8", AtLeast(0)),
    NumberRow(5, "Outer Iterations (0 is off)", VIQ_FIELD(resizeParams.pseudoLadOuterIterations), "%d",
              "0|5|10|20|40", AtLeast(0)),
    NumberRow(6, "Inner Iterations", VIQ_FIELD(resizeParams.pseudoLadInnerIterations), "%d", "5|10|20|40",
              Above(0)),
    ChoiceRow(7, "Mode", VIQ_FIELD(resizeParams.pseudoLadMode), kPseudoLadModes,
              "Huber Estimator|Huber Estimator 2|Huber Estimator 3|This Uses An Edge Mask|Variable Exponent|"
              "Experimental"),
    ChoiceRow(8, "Shortcut", VIQ_FIELD(resizeParams.pseudoLadShortcut), kPseudoLadShortcuts,
              "YCbCr|YCbCr2|YCbCr Gamma X|RGB Gamma X| Principal Component|None"),
    NumberRow(9, "Tensor Sigma", VIQ_FIELD(resizeParams.pseudoLadTensorSigma), "%f",
              "0|0.4|0.5|0.6|0.7|1.0|1.5", AtLeast(0)),
    NumberRow(10, "Cheap Trick Amount (0 is off)", VIQ_FIELD(resizeParams.pseudoLadCheapTrickAmount), "%f",
              "0|1|1.5|1.9|2", AtLeast(0)),
    NumberRow(11, "Huber Parameter Max", VIQ_FIELD(resizeParams.pseudoLadHuberParameterMax), "%f",
              "0.1|0.5|1|5|10", Above(0)),
    NumberRow(12, "Huber Parameter Min", VIQ_FIELD(resizeParams.pseudoLadHuberParameterMin), "%f",
              "0.1|0.5|1|5|10", Above(0)),
    NumberRow(13, "Experimental Parameter 1", VIQ_FIELD(resizeParams.pseudoLadExperimentalParameter1), "%f",
              "0.01|0.05|0.1|0.2|0.4", Above(0)),
    NumberRow(14, "Experimental Parameter 2", VIQ_FIELD(resizeParams.pseudoLadExperimentalParameter2), "%f",
              "0.5|1|5|10", Above(0)),
    NumberRow(15, "Edge Detector Parameter", VIQ_FIELD(resizeParams.pseudoLadEdgeDetectorParameter), "%f",
              "20|25|30|35", AnyNumber()),
    TrueFalseRow(16, "Show Edge Mask", VIQ_FIELD(resizeParams.pseudoLadShowEdgeMask)),
    NumberRow(17, "Variable Exponent, Max", VIQ_FIELD(resizeParams.pseudoLadVariableExponentMax), "%f",
              kExponents, Between(0, 2).openLow()),
    NumberRow(18, "Variable Exponent, Min", VIQ_FIELD(resizeParams.pseudoLadVariableExponentMin), "%f",
              kExponents, Between(0, 2).openLow()),
    TrueFalseRow(19, "Use Viqworker.exe", VIQ_FIELD(resizeParams.pseudoLadUseViqworker)),
    NumberRow(20, "Number of Threads", VIQ_FIELD(resizeParams.pseudoLadNumberOfThreads), "%d",
              "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16", Between(1, 16)),
};
// The two floats at 1208 and 1216 belong to the same block and have no row.
constexpr FieldRef kPseudoLadRestore[] = {
    VIQ_FIELD(resizeParams.pseudoLadInnerIterations),
    VIQ_FIELD(resizeParams.pseudoLadOuterIterations),
    VIQ_FIELD(resizeParams.pseudoLadMode),
    VIQ_FIELD(resizeParams.pseudoLadScale),
    VIQ_FIELD(resizeParams.pseudoLadReduction),
    VIQ_FIELD(resizeParams.pseudoLadShortcut),
    VIQ_FIELD(resizeParams.pseudoLadTensorSigma),
    VIQ_FIELD(resizeParams.pseudoLadEdgeSmoothingParameter),
    VIQ_FIELD(resizeParams.pseudoLadEdgeSharpeningParameter),
    VIQ_FIELD(resizeParams.pseudoLadHuberParameterMin),
    VIQ_FIELD(resizeParams.pseudoLadHuberParameterMax),
    VIQ_FIELD(resizeParams.field1208),
    VIQ_FIELD(resizeParams.pseudoLadExperimentalParameter1),
    VIQ_FIELD(resizeParams.field1216),
    VIQ_FIELD(resizeParams.pseudoLadExperimentalParameter2),
    VIQ_FIELD(resizeParams.pseudoLadVariableExponentMin),
    VIQ_FIELD(resizeParams.pseudoLadVariableExponentMax),
    VIQ_FIELD(resizeParams.pseudoLadEdgeDetectorParameter),
    VIQ_FIELD(resizeParams.pseudoLadCheapTrickAmount),
    VIQ_FIELD(resizeParams.pseudoLadShowEdgeMask),
    VIQ_FIELD(resizeParams.pseudoLadUseViqworker),
    VIQ_FIELD(resizeParams.pseudoLadNumberOfThreads),
};

// The same numbers as in kPseudoLadShortcuts up to 4, without the principal component entry. A 5
// has no label on the Pseudo Inverse page, so the two tables can't simply be merged.
constexpr Choice kShortcuts[] = {
    {"None", 0}, {"YCbCr", 1}, {"YCbCr2", 2}, {"YCbCr Gamma X", 3}, {"RGB Gamma X", 4}};
// The numbers don't rise with the strength. "Medium Low" is stored as 4, although the drop-down of
// row 9 places it between "Low" (1) and "Medium" (2). Code that uses the field has to test for the
// single values and can't treat a larger number as stronger sharpening.
constexpr Choice kEdgeSharpening[] = {{"Off", 0}, {"Low", 1}, {"Medium", 2}, {"High", 3}, {"Medium Low", 4}};

// Row 5 has a drop-down and no label.
constexpr PageRow kPseudoInverseRows[] = {
    NumberRow(1, "Integer Enlargement Scale", VIQ_FIELD(resizeParams.pseudoInverseScale), "%d",
              "2|3|4|5|6|7|8|9|10", AtLeast(0).excluding(1)),
    KernelRow(2, "(1) Pseudoinverse of Reduction:", VIQ_FIELD(resizeParams.pseudoInverseReduction),
              kKernelListA),
    NumberRow(3, "(2) Inverse Sharpening Amount", VIQ_FIELD(resizeParams.pseudoInverseSharpeningAmount), "%f",
              "0|0.1|1|2|-0.1|-1|-2", AnyNumber()),
    NumberRow(4, "(3) Inverse Sharpening Radius", VIQ_FIELD(resizeParams.pseudoInverseSharpeningRadius), "%f",
              "0|0.25|1|2", AtLeast(0)),
    KernelRow(5, "", VIQ_FIELD(resizeParams.field1088), kKernelListA),
    ChoiceRow(6, "Shortcut", VIQ_FIELD(resizeParams.pseudoInverseShortcut), kShortcuts,
              "None|YCbCr|YCbCr2|YCbCr Gamma X|RGB Gamma X"),
    NumberRow(7, "Super Rez Iters (0 is off)", VIQ_FIELD(resizeParams.pseudoInverseSuperRezIterations), "%d",
              "0|10|20|30|40|50|60|70|80|90|100", AtLeast(0)),
    NumberRow(8, "Jaggy Removal Parameter", VIQ_FIELD(resizeParams.pseudoInverseJaggyRemovalParameter), "%f",
              "0|0.1|0.2|0.3|0.4|0.5", Between(0, 0.5)),
    ChoiceRow(9, "Edge Sharpening", VIQ_FIELD(resizeParams.pseudoInverseEdgeSharpening), kEdgeSharpening,
              "Off|Low|Medium Low|Medium|High"),
    NumberRow(10, "Edge Sharpening Param 1", VIQ_FIELD(resizeParams.pseudoInverseEdgeSharpening1), "%f",
              "0|0.5|0.1|0.2|0.3", Between(0, 0.5)),
    NumberRow(11, "Edge Sharpening Param 2", VIQ_FIELD(resizeParams.pseudoInverseEdgeSharpening2), "%f",
              "5|10|15|20|25|30|35", Between(0, 50).openLow()),
    TrueFalseRow(16, "Test Reduction Params. 1, 2, 3", VIQ_FIELD(resizeParams.pseudoInverseTestReduction)),
};
// Twelve fields for the twelve rows, including field1088 behind the unlabelled drop-down in row 5,
// which is easy to overlook. The order differs from that of the rows, so compare the two lists by
// field name and not by position when a row is added or removed.
constexpr FieldRef kPseudoInverseRestore[] = {
    VIQ_FIELD(resizeParams.pseudoInverseScale),
    VIQ_FIELD(resizeParams.pseudoInverseReduction),
    VIQ_FIELD(resizeParams.field1088),
    VIQ_FIELD(resizeParams.pseudoInverseShortcut),
    VIQ_FIELD(resizeParams.pseudoInverseSharpeningRadius),
    VIQ_FIELD(resizeParams.pseudoInverseSharpeningAmount),
    VIQ_FIELD(resizeParams.pseudoInverseSuperRezIterations),
    VIQ_FIELD(resizeParams.pseudoInverseEdgeSharpening1),
    VIQ_FIELD(resizeParams.pseudoInverseEdgeSharpening2),
    VIQ_FIELD(resizeParams.pseudoInverseJaggyRemovalParameter),
    VIQ_FIELD(resizeParams.pseudoInverseEdgeSharpening),
    VIQ_FIELD(resizeParams.pseudoInverseTestReduction),
};

// The numbers start at 1, so 0 names no precedence. In 1 to 4 one size or factor leads and the
// aspect ratio is kept; in 5 and 6 a pair is given and the two directions are independent. The
// spelling "Verical" stands both here and in the drop-down text of row 7, and the two have to stay
// alike for the choice to be found.
constexpr Choice kPrecedences[] = {
    {"Width (Maintain Aspect Ratio)", 1},
    {"Height (Maintain Aspect Ratio)", 2},
    {"Horizontal Scale (Maintain Aspect Ratio)", 3},
    {"Verical Scale (Maintain Aspect Ratio)", 4},
    {"Width and Height", 5},
    {"Horizontal and Vertical Scale", 6},
};
// Shared by the width and height rows. These are suggestions: AtLeast(1) admits other whole sizes
// too, but refuses 0 and negative sizes.
constexpr const char* kOutputSizes = "240|320|480|600|640|768|800|1024|1280";
// Shared by both scale factor rows. The listed 0.33333333 is a rounded third: 3000 times it is
// 999.99999 and not 1000. Typing "1/3" instead lets the row work out the quotient, and the format
// "%.16f" shows sixteen decimals of the result.
constexpr const char* kScaleFactors = "0.25|0.33333333|0.5|0.66666667|1|1.5|2|3|4";

// The scale factors take a number, a product or a quotient ("1/3"); a text that is none of
// these keeps the factor without a message.
constexpr PageRow kArbitraryRows[] = {
    NumberRow(1, "Output Width", VIQ_FIELD(resizeParams.outputWidth), "%d", kOutputSizes, AtLeast(1)),
    NumberRow(2, "Output Height", VIQ_FIELD(resizeParams.outputHeight), "%d", kOutputSizes, AtLeast(1)),
    ExpressionRow(3, "Horizontal Scale Factor", VIQ_FIELD(resizeParams.horizontalScaleFactor), "%.16f",
                  kScaleFactors, Above(0)),
    ExpressionRow(4, "Vertical Scale Factor", VIQ_FIELD(resizeParams.verticalScaleFactor), "%.16f",
                  kScaleFactors, Above(0)),
    NumberRow(5, "Horizontal Offset", VIQ_FIELD(resizeParams.horizontalOffset), "%f", "0.0|-0.5|0.5",
              Between(-0.5, 0.5)),
    NumberRow(6, "Vertical Offset", VIQ_FIELD(resizeParams.verticalOffset), "%f", "0.0|-0.5|0.5",
              Between(-0.5, 0.5)),
    ChoiceRow(7, "Precedence", VIQ_FIELD(resizeParams.precedence), kPrecedences,
              "Width (Maintain Aspect Ratio)|Height (Maintain Aspect Ratio)|Horizontal Scale (Maintain "
              "Aspect Ratio)|"
              "Verical Scale (Maintain Aspect Ratio)|Width and Height|Horizontal and Vertical Scale"),
    TrueFalseRow(8, "Kernel Expansion for Reductions", VIQ_FIELD(resizeParams.kernelExpansionForReductions)),
    TrueFalseRow(9, "Optimal Linear", VIQ_FIELD(resizeParams.optimalLinear)),
    NoteRow(10, "\"Optimal\" is in the sense that the"),
    NoteRow(11, "enlargement/reduction produces"),
    NoteRow(12, "minimum Mean Squared Error"),
    NoteRow(13, "when reduced/enlarged to"),
    NoteRow(14, "original size by normal method."),
    NoteRow(15, "This only works with"),
    NoteRow(16, "the floating point buffer."),
};
// The precedence is read first: it says which of the sizes and factors that follow rule.
constexpr int kArbitraryReadOrder[] = {7, 1, 2, 3, 4, 5, 6, 8, 9};
// The same nine fields as in kArbitraryReadOrder and in the same sequence, with the precedence
// first. A new editable row on this page has to be entered in three places: the rows, the reading
// order and this list. The notes in rows 10 to 16 hold no value and appear in neither of the last
// two.
constexpr FieldRef kArbitraryRestore[] = {
    VIQ_FIELD(resizeParams.precedence),          VIQ_FIELD(resizeParams.outputWidth),
    VIQ_FIELD(resizeParams.outputHeight),        VIQ_FIELD(resizeParams.horizontalScaleFactor),
    VIQ_FIELD(resizeParams.verticalScaleFactor), VIQ_FIELD(resizeParams.horizontalOffset),
    VIQ_FIELD(resizeParams.verticalOffset),      VIQ_FIELD(resizeParams.kernelExpansionForReductions),
    VIQ_FIELD(resizeParams.optimalLinear),
};

// Offered for both sigmas. The list stops at 1.2, but the rows accept numbers from 0 to 2 with
// both ends included.
constexpr const char* kSigmas = "0|0.5|0.6|0.7|0.8|0.9|1.0|1.1|1.2";
// The first row holds an exponent and not a factor: by its label k gives a scale of 2^k, so 0
// leaves the size as it is, 1 doubles it and 3 makes it 8 times as large. Its range has no upper
// end, unlike order and mode, which are held to 1 to 5 and 0 to 2. Those two are plain numbers
// without a table of texts.
constexpr PageRow kDdlRows[] = {
    NumberRow(1, "Size Iters., k (2^k scale factor)", VIQ_FIELD(resizeParams.ddlSizeIterations), "%d",
              "0|1|2|3", AtLeast(0)),
    NumberRow(2, "Order", VIQ_FIELD(resizeParams.ddlOrder), "%d", "1|2|3|4|5", Between(1, 5)),
    NumberRow(3, "Mode", VIQ_FIELD(resizeParams.ddlMode), "%d", "0|1|2", Between(0, 2)),
    NumberRow(4, "Sigma 1", VIQ_FIELD(resizeParams.ddlSigma1), "%f", kSigmas, Between(0, 2)),
    NumberRow(5, "Sigma 2", VIQ_FIELD(resizeParams.ddlSigma2), "%f", kSigmas, Between(0, 2)),
    TrueFalseRow(6, "Halo Suppression", VIQ_FIELD(resizeParams.ddlHaloSuppression)),
    TrueFalseRow(7, "Center", VIQ_FIELD(resizeParams.ddlCenter)),
    TrueFalseRow(8, "Use Scratch Disk", VIQ_FIELD(resizeParams.ddlUseScratchDisk)),
};
// The eight fields of the rows; "Center" precedes "Halo Suppression" here, the other way round
// than on the page.
constexpr FieldRef kDdlRestore[] = {
    VIQ_FIELD(resizeParams.ddlSizeIterations),
    VIQ_FIELD(resizeParams.ddlOrder),
    VIQ_FIELD(resizeParams.ddlMode),
    VIQ_FIELD(resizeParams.ddlSigma1),
    VIQ_FIELD(resizeParams.ddlSigma2),
    VIQ_FIELD(resizeParams.ddlCenter),
    VIQ_FIELD(resizeParams.ddlHaloSuppression),
    VIQ_FIELD(resizeParams.ddlUseScratchDisk),
};

// The factor is zero or negative, from -5 to 0 with both ends allowed, so a positive number is
// refused. The format keeps two decimals: a stored -0.333 shows as -0.33.
constexpr PageRow kBicubicRows[] = {
    NumberRow(1, "Bicubic Sharpening Factor", VIQ_FIELD(resizeParams.bicubicSharpeningFactor), "%.2f",
              "0|-0.5|-1.0", Between(-5, 0)),
};
// A list of one is still an array, because Page() is given an array of rows and an array of fields
// for each page.
constexpr FieldRef kBicubicRestore[] = {VIQ_FIELD(resizeParams.bicubicSharpeningFactor)};

// Both ends of the range, 2 and 64, are also offered in the drop-down. This order is a field of
// its own, separate from ddlOrder on the Data Dependent Lanczos page, which runs from 1 to 5.
constexpr PageRow kLanczosRows[] = {
    NumberRow(1, "Order", VIQ_FIELD(resizeParams.lanczosOrder), "%d", "2|3|15|64", Between(2, 64)),
};
constexpr FieldRef kLanczosRestore[] = {VIQ_FIELD(resizeParams.lanczosOrder)};

// The list ends at 0.5, but the row sets no upper limit; 0 is accepted and negative amounts are
// refused.
constexpr PageRow kTriangulationRows[] = {
    NumberRow(1, "Blur Amount for Reductions", VIQ_FIELD(resizeParams.triangulationBlurAmountForReductions),
              "%f", "0|0.1|0.15|0.2|0.25|0.3|0.35|0.4|0.45|0.5", AtLeast(0)),
};
constexpr FieldRef kTriangulationRestore[] = {VIQ_FIELD(resizeParams.triangulationBlurAmountForReductions)};

// Joins a page number with its rows and its restore list. The arrays of one page have to stay
// together: the row arrays of two pages have the same element type, so nothing in the types shows
// when they are swapped. Page 30 alone gives a reading order, since its precedence stands in row 7
// but has to be known before rows 1 to 4 are read.
constexpr PageTable kResizePages[] = {
    Page(20, kResizingRows, kResizingRestore),
    Page(22, kXinLiRows, kXinLiRestore),
    Page(25, kPseudoLadRows, kPseudoLadRestore),
    Page(29, kPseudoInverseRows, kPseudoInverseRestore),
    Page(30, kArbitraryRows, kArbitraryRestore).readingInOrder(kArbitraryReadOrder),
    Page(31, kDdlRows, kDdlRestore),
    Page(32, kBicubicRows, kBicubicRestore),
    Page(33, kLanczosRows, kLanczosRestore),
    Page(34, kTriangulationRows, kTriangulationRestore),
};

}  // namespace

// The way into the tables above, which the unnamed namespace hides from other files. The span
// points at a constexpr array with static storage, so it stays valid for the whole run and the
// caller has nothing to free. Its length comes from the array, so a page added to the table is
// included without further change.
std::span<const PageTable> ResizePages() { return kResizePages; }
