// The page of the root node "Properties" and the pages under "Image Saving": the file formats
// PNG, JPEG, FITS and TIFF, and the batch operations.

#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// These two fields sit directly in the settings structure, while the other pages in this table use
// members of fileParams.
constexpr PageRow kRootRows[] = {
    TrueFalseRow(1, "Auto Query", VIQ_FIELD(autoQuery)),
    TrueFalseRow(2, "Auto Menu", VIQ_FIELD(autoMenu)),
};
constexpr FieldRef kRootRestore[] = {VIQ_FIELD(autoQuery), VIQ_FIELD(autoMenu)};

// The depths are doubles because row limits are tested on numbers of that type. OneOf() admits
// just the listed values: 12 is refused, although it lies between 8 and 16.
constexpr double kPngDepths[] = {8, 16};
// The compression levels are offered from 9 down to 0, and both ends are accepted.
constexpr PageRow kPngRows[] = {
    NumberRow(1, "Bit Depth per Channel", VIQ_FIELD(fileParams.pngBitDepth), "%d", "8|16", OneOf(kPngDepths)),
    NumberRow(2, "Compression Level", VIQ_FIELD(fileParams.pngCompressionLevel), "%d", "9|8|7|6|5|4|3|2|1|0",
              Between(0, 9)),
};
constexpr FieldRef kPngRestore[] = {VIQ_FIELD(fileParams.pngBitDepth),
                                    VIQ_FIELD(fileParams.pngCompressionLevel)};

// The numbers start at 1, and the drop-down runs the other way, with "YCbCr" (3) first.
constexpr Choice kJpegColourSpaces[] = {{"BW", 1}, {"RGB", 2}, {"YCbCr", 3}};
constexpr PageRow kJpegRows[] = {
    NumberRow(1, "Quality", VIQ_FIELD(fileParams.jpegQuality), "%d", "100|90|80|75|70|60|50|40|30|20",
              Between(0, 100)),
    ChoiceRow(2, "Color Space", VIQ_FIELD(fileParams.jpegColorSpace), kJpegColourSpaces, "YCbCr|RGB|BW"),
};
constexpr FieldRef kJpegRestore[] = {VIQ_FIELD(fileParams.jpegQuality), VIQ_FIELD(fileParams.jpegColorSpace)};

// The number is a code and not always a bit count: 20 means 16 bit unsigned and 40 means 32 bit
// unsigned, so that they differ from the signed 16 and 32. Floating point is -32, following the
// FITS rule that a negative BITPIX marks floating point data. Code that needs the size in bytes
// can't just divide by 8.
constexpr Choice kFitsDepths[] = {
    {"8 bit unsigned", 8}, {"16 bit signed", 16},   {"16 bit unsigned", 20},
    {"32 bit signed", 32}, {"32 bit unsigned", 40}, {"32 bit floating point", -32},
};
constexpr PageRow kFitsRows[] = {
    ChoiceRow(
        1, "Bit Depth per Channel", VIQ_FIELD(fileParams.fitsBitDepth), kFitsDepths,
        "8 bit unsigned|16 bit signed|16 bit unsigned|32 bit signed|32 bit unsigned|32 bit floating point"),
};
constexpr FieldRef kFitsRestore[] = {VIQ_FIELD(fileParams.fitsBitDepth)};

constexpr Choice kAnimationModes[] = {{"Forward", 0}, {"Backward", 1}, {"Forward and Backward", 2}};
// The extension is tied to the seven offered texts by onlyOffered(), while the suffix may be typed
// freely. Rows 5 and 8 are left empty and set the animation and the temporary files apart.
constexpr PageRow kBatchRows[] = {
    TrueFalseRow(1, "Overwrite Input File", VIQ_FIELD(fileParams.batchOverwriteInputFile)),
    TextRow(2, "Extension", VIQ_FIELD(fileParams.batchExtension), "PNG|JPG|BMP|FIT|TIF|GIF|IFS")
        .onlyOffered("PNG"),
    TextRow(3, "Suffix", VIQ_FIELD(fileParams.batchSuffix), ".Batch|.0|.1|.2|.3|.4|.5", 65),
    NumberRow(4, "Maximum Characters", VIQ_FIELD(fileParams.batchMaximumCharacters), "%d",
              "10000|50000|100000", AtLeast(5000)),
    NumberRow(6, "Animation Delay, milliseconds", VIQ_FIELD(fileParams.batchAnimationDelay), "%d",
              "0|2|4|16|32|64|128|256", AtLeast(0)),
    ChoiceRow(7, "Animation Mode", VIQ_FIELD(fileParams.batchAnimationMode), kAnimationModes,
              "Forward|Backward|Forward and Backward"),
    TrueFalseRow(9, "Destroy Alig. Temp. at End", VIQ_FIELD(fileParams.batchDestroyAlignmentTemp)),
    TrueFalseRow(10, "Destroy Cont. Temp. at End", VIQ_FIELD(fileParams.batchDestroyContourletTemp)),
};
// Besides numbers and flags this list holds two text fields, the extension and the suffix, which
// are restored like the rest.
constexpr FieldRef kBatchRestore[] = {
    VIQ_FIELD(fileParams.batchOverwriteInputFile),
    VIQ_FIELD(fileParams.batchExtension),
    VIQ_FIELD(fileParams.batchSuffix),
    VIQ_FIELD(fileParams.batchMaximumCharacters),
    VIQ_FIELD(fileParams.batchAnimationDelay),
    VIQ_FIELD(fileParams.batchAnimationMode),
    VIQ_FIELD(fileParams.batchDestroyAlignmentTemp),
    VIQ_FIELD(fileParams.batchDestroyContourletTemp),
};

// As with PNG, intermediate depths such as 24 are refused. The same three values are written again
// in the drop-down text of row 1, so change both together.
constexpr double kTiffDepths[] = {8, 16, 32};
constexpr PageRow kTiffRows[] = {
    NumberRow(1, "Bit Depth per Channel", VIQ_FIELD(fileParams.tiffBitDepth), "%d", "8|16|32",
              OneOf(kTiffDepths)),
    NoteRow(2, "(32 bit is floating point)"),
    TrueFalseRow(4, "Compress (8 bit only)", VIQ_FIELD(fileParams.tiffCompress)),
};
constexpr FieldRef kTiffRestore[] = {VIQ_FIELD(fileParams.tiffBitDepth), VIQ_FIELD(fileParams.tiffCompress)};

// The root page has the number -1, so page numbers have to be kept in a signed type.
constexpr PageTable kRootPages[] = {
    Page(-1, kRootRows, kRootRestore), Page(2, kPngRows, kPngRestore),     Page(3, kJpegRows, kJpegRestore),
    Page(4, kFitsRows, kFitsRestore),  Page(5, kBatchRows, kBatchRestore), Page(6, kTiffRows, kTiffRestore),
};

}  // namespace

// Gives out a view of the static table, valid for the whole run; the caller owns nothing.
std::span<const PageTable> RootPages() { return kRootPages; }
