#pragma once
// Removing files from the program folder by wildcard, and the clean-up at shut-down.

#include <string>

// Deletes every file of the program folder whose name matches the wildcard pattern (* and ?;
// letter case is ignored, as the program's names are written in either case). Failures are
// ignored.
void DeleteProgramFiles(const std::string& pattern);

// Deletes the temporary files that the program leaves in its folder: the numbered matrix files,
// the exchange and view files, the wavelet series and every file matching *.frgb, *.mat,
// TEMP*.FDIB, *.cont and backup*.fdib. The scratch slots, VIQ.mask and viq.ini stay.
void CleanProgramFolder();
