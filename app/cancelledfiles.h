#pragma once
// The message a run over many files (Batch Operation, Stacking with Allow Preprocessing) shows
// at its end for the files it left out because Ctrl+Break cancelled their F2 operation.

#include <string>
#include <vector>

// Names the files, one full path a line, in one message box; shows nothing when there are none.
void NameCancelledFiles(const std::vector<std::string>& paths);
