#pragma once
// The contourlet files of the program folder shared with the stacking operations. The members
// of `matrix`, `matrixarray` and `matrixarray2` that split, measure, shrink and rebuild
// contourlet sets are declared in numeric/matrix2.h and numeric/containers.h.

#include <string>

// Merges the single-plane .cont file `incoming` into the accumulator file of the same structure:
// on the coarsest level the values are added, on every other level each accumulated value is
// replaced by the incoming one where that one has the larger magnitude. The accumulator is
// rewritten under a temporary name and renamed into place. Throws kProblemOpeningFile when a
// file cannot be opened or written, is not a whole .cont file, or the two structures differ;
// the accumulator is then unchanged.
void MergeContMax(const std::string& accumulator, const std::string& incoming);
