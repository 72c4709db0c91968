/*
 * Holds the whole tree as one constant table and hands out a read-only view of it. Three
 * numberings meet here and must not be mixed: an entry's position, its page code and its node
 * number. "Arbitrary" stands at position 116 but has page code 30, while page code 116 belongs to
 * "Draw Bar Pattern". Parents are given by position and stand before their children, so a single
 * pass from the front can build the tree.
 */
#include "properties/categorytree.h"

#include <iterator>

namespace {

// The nodes in insertion order; the comment is the node's 1-based position, which the parent
// column refers to.
constexpr TreeNode kTree[] = {
    {"Properties", 0, -1, -1},  // 1
    {"Image Opening", 1, 110, 109},  // 2
    {"Formats", 2, 111, 110},  // 3
    {"IFS", 3, 120, 119},  // 4
    {"TGA", 3, 156, 156},  // 5
    {"Image Saving", 1, 0, 0},  // 6
    {"Formats", 6, 1, 1},  // 7
    {"PNG", 7, 2, 2},  // 8
    {"JPEG", 7, 3, 3},  // 9
    {"FITS", 7, 4, 4},  // 10
    {"TIFF", 7, 6, 6},  // 11
    {"IFS", 7, 121, 120},  // 12
    {"TGA", 7, 156, 157},  // 13
    {"Y & Ey", 12, 122, 121},  // 14
    {"Cb & Cr", 12, 123, 122},  // 15
    {"Batch Operations", 6, 5, 5},  // 16
    {"Image Printing", 1, 94, 94},  // 17
    {"Basic Operations", 1, 10, 10},  // 18
    {"Add/Subtract Constant", 18, 11, 11},  // 19
    {"Multiply Divide by Constant", 18, 12, 12},  // 20
    {"Shift but Keep Max", 18, 9, 9},  // 21
    {"Gamma", 18, 13, 13},  // 22
    {"Add/Subtract Color", 18, 14, 14},  // 23
    {"Interpolate/Extrapolate Color", 18, 15, 15},  // 24
    {"Scale and Shift to [0,255]", 18, 16, 16},  // 25
    {"Set Curve Parameters", 18, 38, 38},  // 26
    {"Apply Curve", 26, 79, 79},  // 27
    {"Geometric", 1, 41, 41},  // 28
    {"Arbitrary Rotation", 28, 42, 42},  // 29
    {"2 Point Registration", 28, 44, 44},  // 30
    {"4 Point Registration", 28, 45, 45},  // 31
    {"Create Blank Image", 28, 46, 46},  // 32
    {"Resizing Methods", 1, 20, 20},  // 33
    {"Neural Net", 33, 21, 21},  // 34
    {"Enlargement", 34, 27, 27},  // 35
    {"Create, Train", 34, 26, 26},  // 36
    {"Creation", 34, 28, 28},  // 37
    {"Xin Li", 33, 22, 22},  // 38
    {"Data Dependent Lanczos", 33, 31, 31},  // 39
    {"Pseudo LAD", 33, 25, 25},  // 40
    {"Roussos-Maragos", 33, 149, 149},  // 41
    {"Pseudo Inverse", 33, 29, 29},  // 42
    {"Blur/Sharpen 1", 1, 50, 50},  // 43
    {"3x3 Average", 43, 51, 51},  // 44
    {"Gaussian Blur", 43, 59, 59},  // 45
    {"Lens/Motion Blur", 43, 52, 52},  // 46
    {"WMMR (Median Type)", 43, 54, 54},  // 47
    {"Bilateral Filter", 43, 55, 55},  // 48
    {"Isophote Smoothing", 43, 56, 56},  // 49
    {"Unsharp Mask", 43, 58, 58},  // 50
    {"Jensen Edge Enhancement", 43, 57, 57},  // 51
    {"Blur/Sharpen 2", 1, 124, 124},  // 52
    {"Contrast Enhancement", 52, 86, 86},  // 53
    {"Hysteresis Smoothing", 53, 47, 47},  // 54
    {"Farbman-Tikhonov Regularization", 53, 85, 85},  // 55
    {"Hysteresis Pyramid", 53, 89, 89},  // 56
    {"Farbman Pyramid", 53, 87, 87},  // 57
    {"Integrate Pyramid", 53, 88, 88},  // 58
    {"Weickert Shock Filter", 52, 136, 136},  // 59
    {"Periodic Smoothing", 52, 140, 140},  // 60
    {"Index Offsets", 60, 141, 141},  // 61
    {"Poisson Sharpener", 52, 84, 84},  // 62
    {"Find Kernel from 2 Images", 52, 143, 143},  // 63
    {"Make Kernel", 52, 147, 147},  // 64
    {"Save Kernel File", 52, 146, 146},  // 65
    {"View Kernel", 52, 144, 144},  // 66
    {"Convolution/Deconvolution", 52, 145, 145},  // 67
    {"Noise", 1, 127, 127},  // 68
    {"Noise Removal", 68, 125, 125},  // 69
    {"Noise Removal Amounts", 69, 126, 126},  // 70
    {"Noise Removal Sharpening", 69, 129, 129},  // 71
    {"Initiate PCA Denoise", 69, 153, 153},  // 72
    {"PCA Denoise", 69, 154, 154},  // 73
    {"PCA Denoise Continued", 69, 155, 155},  // 74
    {"NL Means", 68, 142, 142},  // 75
    {"Tschumperle Regularization", 68, 135, 135},  // 76
    {"Median", 68, 53, 53},  // 77
    {"Add Noise", 68, 128, 128},  // 78
    {"Homogenize", 68, 152, 152},  // 79
    {"Stack Images", 1, 65, 65},  // 80
    {"Extended DOF", 80, 80, 80},  // 81
    {"Extended DOF (Contourlets)", 80, 131, 131},  // 82
    {"Extended Dynamic Range", 80, 83, 83},  // 83
    {"Pyramid Fusion", 80, 61, 61},  // 84
    {"Translational Alignment", 80, 69, 69},  // 85
    {"Alignment Template", 80, 118, 118},  // 86
    {"Alignment", 80, 68, 68},  // 87
    {"Tone Map 1", 80, 78, 78},  // 88
    {"Tone Map 2", 80, 74, 74},  // 89
    {"Layer", 1, 60, 60},  // 90
    {"Interpolate/Extrapolate", 90, 62, 62},  // 91
    {"Match Canvas Sizes", 90, 63, 63},  // 92
    {"Match Top to Bottom Layer", 90, 64, 64},  // 93
    {"Block Alignment", 90, 73, 73},  // 94
    {"Show Combined", 90, 67, 67},  // 95
    {"Blended Transfer", 90, 82, 82},  // 96
    {"Statistics", 90, 148, 148},  // 97
    {"FFT/InvFFT", 90, 150, 150},  // 98
    {"Mask", 1, 70, 70},  // 99
    {"Mask by Color", 99, 71, 71},  // 100
    {"Mask by Edge Detection", 99, 72, 72},  // 101
    {"Draw Bar Pattern", 99, 116, 116},  // 102
    {"Smooth Mask", 99, 117, 117},  // 103
    {"UnSpot", 99, 151, 151},  // 104
    {"Paint", 1, 75, 75},  // 105
    {"Smudge", 105, 95, 95},  // 106
    {"Colorize", 105, 96, 96},  // 107
    {"Input Texture", 105, 76, 76},  // 108
    {"Tschumperle Inpainting", 105, 77, 77},  // 109
    {"Conditional Operations", 1, 90, 90},  // 110
    {"View", 1, 91, 91},  // 111
    {"Scroll Amount", 111, 114, 113},  // 112
    {"Scroll Lock", 111, 115, 114},  // 113
    {"Size to Fit Screen", 111, 92, 92},  // 114
    {"Miscellaneous", 1, 93, 93},  // 115
    {"Arbitrary", 33, 30, 30},  // 116
    {"Bicubic", 116, 32, 32},  // 117
    {"Lanczos", 116, 33, 33},  // 118
    {"Triangulation", 116, 34, 34},  // 119
    {"Seam Carving", 33, 81, 81},  // 120
    {"Program Steps", 1, 100, 100},  // 121
    {"Steps 1 to 16", 121, 101, 101},  // 122
    {"Steps 17 to 32", 121, 102, 102},  // 123
};

// Catches an entry added or dropped by accident, but not a wrong parent. Parents are positions, so
// an entry put in the middle shifts those after it: one inserted before "Image Saving" would take
// position 6 and with it the children that name 6 as their parent. Adding at the end avoids this,
// as "Arbitrary" under 33 shows. A new entry also needs a node number of its own, because
// Dialog2::OnInitDialog files it under slot nodeNumber + 1, where a later entry replaces an
// earlier one.
static_assert(std::size(kTree) == 123);

}  // namespace

// The view points to static storage, so it stays valid for the whole run and nobody frees it. Its
// indexes are 0-based, one less than the positions used for parents, and these indexes are what
// OnTreeSelChanged takes. Node number 113, for example, is found at index 111, "Scroll Amount",
// which shows page code 114; node number 114 is the next entry, "Scroll Lock", with page code 115.
// The two "TGA" entries share page code 156 and so show the same rows, but differ in node number,
// 156 and 157.
std::span<const TreeNode> CategoryTree() { return kTree; }
