#pragma once
// Registration, alignment, layer matching and seamless cloning.
//
// The operations are members of `matrix`, `matrixarray`, `bitmask` and `layer` (their headers,
// under the headings naming multiimage/registration.cpp, match.cpp, align_template.cpp,
// align_similarity.cpp, elastic.cpp, ladmatch.cpp and clone.cpp). This header holds what they
// share beyond those classes: the texts they show and the error measures by mode.
//
// The alignment template of an image window is a plain `matrixarray` owned by the window: empty
// (count 0) until matrixarray::makeAlignmentTemplate fills it, emptied by matrixarray::clear,
// freed with the window. The alignments read it and never change it.

class bitmask;
class matrix;

// Shown (formatted with the layer's and the template's width and height) when an image and its
// alignment reference differ in size.
inline constexpr const char* kImproperDimensions = "Improper dimensions!\nImage: %d x %d\nTempl: %d x %d";
// Shown by matrixarray::bestShift for arrays that are not three planes of one size.
inline constexpr const char* kNonconformable1 = "Nonconformable 1";
// Shown by the polynomial fits for a system that has no unique solution.
inline constexpr const char* kSingular = "singular";

// The error of a warped candidate against a reference by mode: 1 mean absolute difference, 2
// median absolute difference, 3 minus the correlation, 4 the gain-fit residual, any other value
// the mean squared difference; over the pixels whose bit in `exclude` is clear.
float MatchError(int mode, const matrix& candidate, const bitmask& exclude, const matrix& reference);
