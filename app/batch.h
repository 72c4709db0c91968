#pragma once
// Helpers of the batch and sequence commands (app/batch.cpp).

#include <string>
#include <vector>

// Where a batch saves the result of an input: the input itself with "Overwrite Input File",
// otherwise the input's folder and name without extension, then "Suffix", "." and "Extension".
std::string BatchOutputPath(const std::string& input);

// The order of one turn of Animate Sequence over `count` files: mode 0 first to last, mode 1
// last to first, mode 2 there and back, each end shown three times in a row.
std::vector<int> AnimationCycle(int count, int mode);
