#pragma once
// The contourlet files of the program folder shared with the stacking operations. The members
// of `matrix`, `matrixarray` and `matrixarray2` that split, measure, shrink and rebuild
// contourlet sets are declared in numeric/matrix2.h and numeric/containers.h.

#include <string>

class matrix;

// Merges the single-plane .cont file `incoming` into the accumulator file of the same structure:
// on the coarsest level the values are added, on every other level each accumulated value is
// replaced by the incoming one where that one has the larger magnitude. The accumulator is
// rewritten under a temporary name and renamed into place. Throws kProblemOpeningFile when a
// file cannot be opened or written, is not a whole .cont file, or the two structures differ;
// the accumulator is then unchanged.
void MergeContMax(const std::string& accumulator, const std::string& incoming);

// Merges three .cont files of one structure into three accumulators of that structure, the
// selector plane deciding for all three: on the coarsest level each accumulator gets its new
// values added; on every other level, where the new selector's value has the larger magnitude
// than the accumulated selector's, the three accumulators take the three new values. The three
// accumulators are rewritten under temporary names and renamed into place. Failures as for
// MergeContMax; the accumulators are then unchanged.
void MergeContMaxRgb(const std::string& selectorAccumulator, const std::string& secondAccumulator,
                     const std::string& thirdAccumulator, const std::string& selectorIncoming,
                     const std::string& secondIncoming, const std::string& thirdIncoming);

// For each element where the kept selector's magnitude is smaller than the new selector's, the
// three kept planes take the three new values (ties keep the kept values). Planes of one size.
void SelectByLargerMagnitude(const matrix& newSelector, const matrix& newSecond, const matrix& newThird,
                             matrix& keptSelector, matrix& keptSecond, matrix& keptThird);
