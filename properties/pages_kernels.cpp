// The kernel pages of "Blur/Sharpen 2": finding a kernel from two images, viewing and saving the
// kernel with a C number format, convolution and deconvolution, and making a kernel.

#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// Suggestions for both dimensions of the kernel to find. The rows check for an odd size of at
// least 3, so larger odd sizes such as 25 are accepted too.
constexpr const char* kKernelSizes = "3|5|7|9|11|15|17|19|21";
// The numbers run in three groups of three: no symmetry from 0, symmetric from 3, diagonally
// symmetric from 6. Within a group the order is no sum condition, sum 1, sum 0, so "Symmetric and
// Sum = 0" is 3 + 2 = 5.
constexpr Choice kConstraints[] = {
    {"None", 0},
    {"Sum = 1", 1},
    {"Sum = 0", 2},
    {"Symmetric", 3},
    {"Symmetric and Sum = 1", 4},
    {"Symmetric and Sum = 0", 5},
    {"Diag. Symmetric", 6},
    {"Diag. Symmetric & Sum=1", 7},
    {"Diag. Symmetric & Sum=0", 8},
};
// Width and height are checked separately, so a kernel need not be square: 3 by 7 passes. The
// constraint list has to repeat the names above exactly, including the missing spaces in "Sum=1"
// of the diagonal group.
constexpr PageRow kFindRows[] = {
    NumberRow(1, "Width", VIQ_FIELD(layerParams.findKernelWidth), "%d", kKernelSizes, AtLeast(3).onlyOdd()),
    NumberRow(2, "Height", VIQ_FIELD(layerParams.findKernelHeight), "%d", kKernelSizes, AtLeast(3).onlyOdd()),
    ChoiceRow(3, "Constraints", VIQ_FIELD(layerParams.findKernelConstraints), kConstraints,
              "None|Sum = 1|Sum = 0|Symmetric|Symmetric and Sum = 1|Symmetric and Sum = 0|Diag. Symmetric|"
              "Diag. Symmetric & Sum=1|Diag. Symmetric & Sum=0"),
};
constexpr FieldRef kFindRestore[] = {
    VIQ_FIELD(layerParams.findKernelWidth),
    VIQ_FIELD(layerParams.findKernelHeight),
    VIQ_FIELD(layerParams.findKernelConstraints),
};

// The number formats of the kernel texts; any text of at most 255 characters is taken.
constexpr const char* kFormats = "%8.3f|%9.4f|%10.5f|%11.6f|%12.6f|%12.7f|%13.7f|%12.8f|%13.8f|%14.8f|%16.8e";

// The format is a text row without a numeric range. It has its own field, so changing how a kernel
// is viewed does not change the format used for saving.
constexpr PageRow kViewRows[] = {
    TrueFalseRow(1, "View Kernel", VIQ_FIELD(layerParams.viewKernelShowKernel)),
    TrueFalseRow(2, "View Singular Value Decomposition", VIQ_FIELD(layerParams.viewKernelShowSvd)),
    TextRow(3, "Format Specifier (C language)", VIQ_FIELD(layerParams.viewKernelFormat), kFormats),
};
constexpr FieldRef kViewRestore[] = {
    VIQ_FIELD(layerParams.viewKernelShowKernel),
    VIQ_FIELD(layerParams.viewKernelShowSvd),
    VIQ_FIELD(layerParams.viewKernelFormat),
};

// The values are not positions in the list: they start at 1, and "PseudoTotalVariation" is -1.
// Code that reads the mode has to expect a negative number and no 0.
constexpr Choice kDeconvolutionModes[] = {
    {"Huber Estimator", 1}, {"Huber Estimator 2", 2}, {"PseudoTotalVariation", -1}};
// Rows 1 to 5 apply to both operations and rows 10 to 15 to deconvolution, as the notes between
// them tell the user. Outer iterations may be 0, which switches them off, so that row checks
// AtLeast(0); inner iterations have no such meaning for 0 and must be above it.
constexpr PageRow kConvolutionRows[] = {
    TrueFalseRow(1, "Use SVD", VIQ_FIELD(layerParams.convolutionUseSvd)),
    NumberRow(2, "Number of SVD Row Pairs", VIQ_FIELD(layerParams.convolutionSvdRowPairs), "%d",
              "1|2|3|4|5|6|7|8|9|10", Above(0)),
    TrueFalseRow(3, "Normalize to One", VIQ_FIELD(layerParams.convolutionNormalizeToOne)),
    TrueFalseRow(4, "Report PSNR", VIQ_FIELD(layerParams.convolutionReportPsnr)),
    TrueFalseRow(5, "Disregard Border Region for PSNR",
                 VIQ_FIELD(layerParams.convolutionDisregardBorderRegionForPsnr)),
    NoteRow(6, "(Above is for"),
    NoteRow(7, "convolution or deconvolution)"),
    NoteRow(9, "(Below is for deconvolution only)"),
    NumberRow(10, "Edge Sharpening Parameter", VIQ_FIELD(layerParams.convolutionEdgeSharpeningParameter),
              "%f", "0.01|0.05|0.1|0.2|0.4", Above(0)),
    NumberRow(11, "Edge Smoothing Parameter", VIQ_FIELD(layerParams.convolutionEdgeSmoothingParameter), "%f",
              "0.02|0.1|0.2|0.4|0.8", Above(0)),
    NumberRow(12, "Outer Iterations (0 is off)", VIQ_FIELD(layerParams.convolutionOuterIterations), "%d",
              "0|5|10|20|40", AtLeast(0)),
    NumberRow(13, "Inner Iterations", VIQ_FIELD(layerParams.convolutionInnerIterations), "%d", "5|10|20|40",
              Above(0)),
    ChoiceRow(14, "Mode", VIQ_FIELD(layerParams.convolutionMode), kDeconvolutionModes,
              "Huber Estimator|Huber Estimator 2|PseudoTotalVariation"),
    NumberRow(15, "Tensor Sigma", VIQ_FIELD(layerParams.convolutionTensorSigma), "%f", "0|0.5|1|1.5|2|3",
              AtLeast(0)),
};
// With the rows' fields: the four words from 2992 to 3004, which no row shows.
constexpr FieldRef kConvolutionRestore[] = {
    VIQ_FIELD(layerParams.convolutionUseSvd),
    VIQ_FIELD(layerParams.convolutionNormalizeToOne),
    VIQ_FIELD(layerParams.convolutionSvdRowPairs),
    VIQ_FIELD(layerParams.convolutionEdgeSharpeningParameter),
    VIQ_FIELD(layerParams.convolutionEdgeSmoothingParameter),
    VIQ_FIELD(layerParams.convolutionOuterIterations),
    VIQ_FIELD(layerParams.convolutionInnerIterations),
    VIQ_FIELD(layerParams.convolutionMode),
    VIQ_FIELD(layerParams.convolutionTensorSigma),
    FieldsFrom(VIQ_FIELD(layerParams.field2992), VIQ_FIELD(layerParams.field3004)),
    VIQ_FIELD(layerParams.convolutionReportPsnr),
    VIQ_FIELD(layerParams.convolutionDisregardBorderRegionForPsnr),
};

// It offers the same formats as the view page, through the shared list, but writes to
// saveKernelFormat.
constexpr PageRow kSaveRows[] = {
    TextRow(1, "Format Specifier (C language)", VIQ_FIELD(layerParams.saveKernelFormat), kFormats),
};
constexpr FieldRef kSaveRestore[] = {VIQ_FIELD(layerParams.saveKernelFormat)};

// The list in row 1 shows "Uniform" last, although its value is 1. The number beside the name is
// what counts, not the position in the list, so the two orders may differ.
constexpr Choice kKernelTypes[] = {
    {"Lens Blur", 0}, {"Uniform", 1}, {"Gaussian", 2}, {"Difference of Gaussians", 3}};
// Sizes of the uniform kernel start at 1, while a kernel to find has to be at least 3 wide and
// high. Even sizes are refused in both cases.
constexpr const char* kOddSizes = "1|3|5|7|9|11|13|15";
// Shared by the lens radius and both Gaussian deviations. It holds no 0 because those three rows
// check Above(0).
constexpr const char* kRadii = "1|1.5|2|2.5|3|3.5|4|5|10|15";
// This list does begin with 0, matching the AtLeast(0) check of the two deviations it serves.
constexpr const char* kDifferenceSigmas = "0|0.25|0.5|0.75|1|1.5|2|2.5|3|3.5|4|5";
// The settings of the four kernel types stand together, and each row is checked whatever type is
// chosen. The difference amount includes 0 but not 1, so 0.9 is the largest suggestion and 0.95 is
// still accepted. Number 8 is skipped to set the difference settings apart.
constexpr PageRow kMakeRows[] = {
    ChoiceRow(1, "Kernel Type", VIQ_FIELD(layerParams.makeKernelType), kKernelTypes,
              "Lens Blur|Gaussian|Difference of Gaussians|Uniform"),
    NumberRow(2, "Lens Radius", VIQ_FIELD(layerParams.makeKernelLensRadius), "%f", kRadii, Above(0)),
    NumberRow(3, "Uniform Width", VIQ_FIELD(layerParams.makeKernelUniformWidth), "%d", kOddSizes,
              Above(0).onlyOdd()),
    NumberRow(4, "Uniform Height", VIQ_FIELD(layerParams.makeKernelUniformHeight), "%d", kOddSizes,
              Above(0).onlyOdd()),
    NumberRow(5, "Horizontal Gaussian Std.Dev.,", VIQ_FIELD(layerParams.makeKernelHorizontalGaussianStdDev),
              "%f", kRadii, Above(0)),
    NumberRow(6, "Vertical Gaussian Std.Dev.,", VIQ_FIELD(layerParams.makeKernelVerticalGaussianStdDev), "%f",
              kRadii, Above(0)),
    NumberRow(7, "Rotation Angle", VIQ_FIELD(layerParams.makeKernelRotationAngle), "%f",
              "0|5|10|15|25|30|45|-5|-10|-15|-25|-30|-45", AnyNumber()),
    NumberRow(9, "Gaussian Difference Amount", VIQ_FIELD(layerParams.makeKernelGaussianDifferenceAmount),
              "%f", "0|0.1|0.2|0.3|0.4|0.5|0.6|0.7|0.8|0.9", Between(0, 1).openHigh()),
    NumberRow(10, "Gaussian Difference Std.Dev. 1",
              VIQ_FIELD(layerParams.makeKernelGaussianDifferenceStdDev1), "%f", kDifferenceSigmas,
              AtLeast(0)),
    NumberRow(11, "Gaussian Difference Std.Dev. 2",
              VIQ_FIELD(layerParams.makeKernelGaussianDifferenceStdDev2), "%f", kDifferenceSigmas,
              AtLeast(0)),
};
// The last entry covers the run of fields from the horizontal deviation to the second difference
// deviation, both included, and so stands for rows 5 to 11. It relies on the order of the fields
// in layerParams: one moved out of that run is no longer restored, and one inserted into it is
// restored as well.
constexpr FieldRef kMakeRestore[] = {
    VIQ_FIELD(layerParams.makeKernelType),
    VIQ_FIELD(layerParams.makeKernelLensRadius),
    VIQ_FIELD(layerParams.makeKernelUniformWidth),
    VIQ_FIELD(layerParams.makeKernelUniformHeight),
    FieldsFrom(VIQ_FIELD(layerParams.makeKernelHorizontalGaussianStdDev),
               VIQ_FIELD(layerParams.makeKernelGaussianDifferenceStdDev2)),
};

// Viewing and saving are separate pages, 144 and 146, so restoring the format of one leaves that
// of the other alone.
constexpr PageTable kKernelPages[] = {
    Page(143, kFindRows, kFindRestore),
    Page(144, kViewRows, kViewRestore),
    Page(145, kConvolutionRows, kConvolutionRestore),
    Page(146, kSaveRows, kSaveRestore),
    Page(147, kMakeRows, kMakeRestore),
};

}  // namespace

// Returns a view of the static table without copying it; the entries are constant, so a caller can
// read them but not change them.
std::span<const PageTable> KernelPages() { return kKernelPages; }
