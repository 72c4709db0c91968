// The pages of the masks (Mask by Color, Mask by Edge Detection) and of the painting tools
// (Paint, Input Texture, Tschumperle Inpainting).

#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// The words are the only link between this table and the list the Norm row offers, since the two
// run in different orders. L1 is offered first but stands for 1, while Linf is offered last and
// stands for 0. A label changed in one place must be changed in the other as well.
constexpr Choice kNorms[] = {{"Linf", 0}, {"L1", 1}, {"L2", 2}};
// The tolerance rows list only the current value.
constexpr PageRow kColourMaskRows[] = {
    NumberRow(1, "Tolerance", VIQ_FIELD(maskParams.colorMaskTolerance), "%f", nullptr, Above(0))
        .listingOnlyTheValue(),
    NumberRow(2, "Increment for Tolerance", VIQ_FIELD(maskParams.colorMaskToleranceIncrement), "%f", nullptr,
              Above(0))
        .listingOnlyTheValue(),
    NumberRow(3, "Number of Queue Colors", VIQ_FIELD(maskParams.colorMaskQueueColors), "%d", "1|2|3|4|5",
              Between(1, 5)),
    ChoiceRow(4, "Norm", VIQ_FIELD(maskParams.colorMaskNorm), kNorms, "L1|L2|Linf"),
};
// The restore list is kept by hand beside the rows. A setting that gets a row but no entry here
// would keep its value when the page is restored.
constexpr FieldRef kColourMaskRestore[] = {
    VIQ_FIELD(maskParams.colorMaskTolerance),
    VIQ_FIELD(maskParams.colorMaskToleranceIncrement),
    VIQ_FIELD(maskParams.colorMaskQueueColors),
    VIQ_FIELD(maskParams.colorMaskNorm),
};

// The tolerance and its increment are separate fields from those of the colour mask page, so a
// change to one mask leaves the other alone.
constexpr Choice kEdgeDetections[] = {{"Sobel", 0}, {"Prewitt", 1}, {"LoG", 2}};
constexpr PageRow kEdgeMaskRows[] = {
    NumberRow(1, "Tolerance", VIQ_FIELD(maskParams.edgeMaskTolerance), "%f", nullptr, Above(0))
        .listingOnlyTheValue(),
    NumberRow(2, "Increment for Tolerance", VIQ_FIELD(maskParams.edgeMaskToleranceIncrement), "%f", nullptr,
              Above(0))
        .listingOnlyTheValue(),
    ChoiceRow(3, "Type of Edge Detection", VIQ_FIELD(maskParams.edgeMaskType), kEdgeDetections,
              "Sobel|Prewitt|LoG"),
    NumberRow(4, "LoG Standard Deviation", VIQ_FIELD(maskParams.edgeMaskLogStdDev), "%f",
              "0.5|0.75|1|2|4|8|10", Above(0)),
    TrueFalseRow(5, "Zero Normalization", VIQ_FIELD(maskParams.edgeMaskZeroNormalization)),
};
// The LoG deviation is restored whichever detection type is chosen, so a value left over from an
// earlier LoG run goes back too.
constexpr FieldRef kEdgeMaskRestore[] = {
    VIQ_FIELD(maskParams.edgeMaskTolerance),
    VIQ_FIELD(maskParams.edgeMaskToleranceIncrement),
    VIQ_FIELD(maskParams.edgeMaskType),
    VIQ_FIELD(maskParams.edgeMaskLogStdDev),
    VIQ_FIELD(maskParams.edgeMaskZeroNormalization),
};

// These numbers are what the settings hold, so a new colour should take the next free number, 3,
// rather than shift the existing ones.
constexpr Choice kCursorColours[] = {{"Reverse", 0}, {"White", 1}, {"Black", 2}};
constexpr PageRow kPaintRows[] = {
    ChoiceRow(1, "Cursor Color", VIQ_FIELD(maskParams.paintCursorColor), kCursorColours,
              "Reverse|White|Black"),
    NumberRow(2, "Cursor Radius", VIQ_FIELD(maskParams.paintCursorRadius), "%d", nullptr, AtLeast(0))
        .listingOnlyTheValue(),
};
// Radius comes before colour here and after it in the rows. The two entries name different fields,
// so the order has no effect on the outcome.
constexpr FieldRef kPaintRestore[] = {VIQ_FIELD(maskParams.paintCursorRadius),
                                      VIQ_FIELD(maskParams.paintCursorColor)};

// Shared by width and height, so both rows offer the same sizes. The list is narrower than the
// rule on the rows: AtLeast(2) admits 2 and 11, for example, though neither is listed.
constexpr const char* kTextureSizes = "3|4|5|6|7|8|9|10|15";
constexpr PageRow kTextureRows[] = {
    NumberRow(1, "Autoregressive Width", VIQ_FIELD(paintParams.textureAutoregressiveWidth), "%d",
              kTextureSizes, AtLeast(2)),
    NumberRow(2, "Autoregressive Height", VIQ_FIELD(paintParams.textureAutoregressiveHeight), "%d",
              kTextureSizes, AtLeast(2)),
};
constexpr FieldRef kTextureRestore[] = {
    VIQ_FIELD(paintParams.textureAutoregressiveWidth),
    VIQ_FIELD(paintParams.textureAutoregressiveHeight),
};

// The permitted modes are doubles although the row prints with %d. Both 1 and 2 are exact as
// doubles, so comparing them for equality is reliable. The text list "1|2" in the row has to be
// kept in step with this array.
constexpr double kInpaintModes[] = {1, 2};
// Combined is offered first but stands for 4, and Automatic, offered second, stands for 0, so a
// position in the offered list must not be taken for the stored number.
constexpr Choice kInpaintChannels[] = {{"Automatic", 0}, {"X", 1}, {"Y", 2}, {"Z", 3}, {"Combined", 4}};
// Row numbers are written out and do not follow from the position in the array: 3 and 11 to 14 are
// left out. The limits differ on purpose of meaning: zero step iterations are accepted, the
// recalculation interval starts at 1, and Above(1) makes 2 the smallest whole enlargement scale.
// The offset may be negative.
constexpr PageRow kInpaintRows[] = {
    TrueFalseRow(1, "Initialize", VIQ_FIELD(paintParams.inpaintInitialize)),
    NumberRow(2, "Initialization Exit Tolerance", VIQ_FIELD(paintParams.inpaintInitializationExitTolerance),
              "%f", "0.1|0.01|0.001|0.0001", Above(0)),
    NumberRow(4, "Mode", VIQ_FIELD(paintParams.inpaintMode), "%d", "1|2", OneOf(kInpaintModes)),
    ChoiceRow(5, "Dominant Channel", VIQ_FIELD(paintParams.inpaintDominantChannel), kInpaintChannels,
              "Combined|Automatic|X|Y|Z"),
    NumberRow(6, "Step Size", VIQ_FIELD(paintParams.inpaintStepSize), "%f", "0.5|1.0|1.5|2.0", AtLeast(0)),
    NumberRow(7, "Parameter", VIQ_FIELD(paintParams.inpaintParameter), "%f", "1|2|3", Above(0)),
    NumberRow(8, "Step Iterations", VIQ_FIELD(paintParams.inpaintStepIterations), "%d",
              "0|10|100|500|1000|2000|5000", AtLeast(0)),
    NumberRow(9, "Standard Deviation", VIQ_FIELD(paintParams.inpaintStandardDeviation), "%f",
              "1|2|3|4|5|10|20", AtLeast(0)),
    NumberRow(10, "Recalculation Interval", VIQ_FIELD(paintParams.inpaintRecalculationInterval), "%d",
              "1|10|50|100", AtLeast(1)),
    NumberRow(15, "Enlargement Scale", VIQ_FIELD(paintParams.inpaintEnlargementScale), "%d", "2|3|4|5|6|7|8",
              Above(1)),
    NumberRow(16, "Offset for Even Scale", VIQ_FIELD(paintParams.inpaintOffsetForEvenScale), "%d",
              "-2|-1|0|1|2", AnyNumber()),
};
// Covers all eleven rows of the page, including the two at 15 and 16 that stand apart from the
// rest.
constexpr FieldRef kInpaintRestore[] = {
    VIQ_FIELD(paintParams.inpaintInitialize),
    VIQ_FIELD(paintParams.inpaintInitializationExitTolerance),
    VIQ_FIELD(paintParams.inpaintMode),
    VIQ_FIELD(paintParams.inpaintDominantChannel),
    VIQ_FIELD(paintParams.inpaintStepSize),
    VIQ_FIELD(paintParams.inpaintParameter),
    VIQ_FIELD(paintParams.inpaintStepIterations),
    VIQ_FIELD(paintParams.inpaintStandardDeviation),
    VIQ_FIELD(paintParams.inpaintRecalculationInterval),
    VIQ_FIELD(paintParams.inpaintEnlargementScale),
    VIQ_FIELD(paintParams.inpaintOffsetForEvenScale),
};

// Each page number is tied to its rows and its restore list here. The row tables share one element
// type, as do the restore lists, so the compiler would not notice a page paired with the restore
// list of another.
constexpr PageTable kMaskAndPaintPages[] = {
    Page(71, kColourMaskRows, kColourMaskRestore), Page(72, kEdgeMaskRows, kEdgeMaskRestore),
    Page(75, kPaintRows, kPaintRestore),           Page(76, kTextureRows, kTextureRestore),
    Page(77, kInpaintRows, kInpaintRestore),
};

}  // namespace

// The span does not own the tables. It stays valid after the call because the array is at
// namespace scope and lives as long as the program.
std::span<const PageTable> MaskAndPaintPages() { return kMaskAndPaintPages; }
