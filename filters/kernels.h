#pragma once
// Free functions and texts of the convolution kernels: the shipped kernel set "Kernels", the
// separable decomposition that the deconvolution's separable operator pair reads, and the
// messages of the kernel operations. The kernel operations themselves are members of `matrix`
// (numeric/matrix2.h, group "Convolution kernels, kernel files and separable kernels") and of
// `layer` (image/layer.h, group "Kernel convolution").

#include <string>

#include "numeric/matrix2.h"

// The shipped kernel set: a .mat file in the program folder, one 21 x 21 kernel per row (441
// values), six rows per shrink mode 0..4.
inline constexpr const char* kKernelSetName = "Kernels";
inline constexpr int kKernelSide = 21;
inline constexpr int kKernelSetRows = 30;

inline constexpr const char* kKernelSetMissing = "File, \"Kernels\" (included in viq.zip), not found.";
inline constexpr const char* kShrinkModeOutOfRange = "Error.\nShrinkmode out of range.";
inline constexpr const char* kShrinkSizeOutOfRange = "Error.\nSize out of range.";
inline constexpr const char* kIncludedFileMissing = "Error.\nA file included with VIQ.ZIP is missing.";
inline constexpr const char* kWidthMustEqualHeight = "Width must equal height!";

// The contents of the shipped set (441 x 30). Row 6a + j holds the low-pass kernel of shrink
// mode a for the reduction factor s = 2, 3, 4, 5, 7, 9 (j = 0..5): the outer product of a 21-tap
// profile p(d) = f_a(d / s), d = -10..10, scaled to sum 1, where f_a is the weight function of
// the reduction family of mode a: 0 box (half weight on the box's edge), 1 triangle, 2 Keys
// cubic (a = -0.5), 3 Lanczos-2, 4 the Gaussian of width 0.35. Computed in double precision, so
// the file is the same in every build.
void MakeKernelSet(matrix& set);
// Writes the shipped set under name (joined to the program folder unless fullPath). Failures
// throw kProblemOpeningFile.
void WriteKernelSet(const std::string& name, bool fullPath);

// Records the decomposition of the current kernel (matrix::svd) for the separable operator pair
// of the deconvolution: only the addresses are kept, so U, w and V must outlive its use. Null
// pointers remove it.
void SetSeparableKernel(const matrix* U, const matrix* w, const matrix* V, int terms, bool normalise);
