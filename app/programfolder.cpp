#include "app/programfolder.h"

#include <fnmatch.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "numeric/programfiles.h"
#include "numeric/progress.h"

void DeleteProgramFiles(const std::string& pattern) {
  namespace fs = std::filesystem;
  fs::path folder = programFolder.empty() ? fs::path(".") : fs::path(programFolder);
  std::error_code ec;
  std::vector<fs::path> matches;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string name = it->path().filename().string();
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) matches.push_back(it->path());
  }
  for (const auto& p : matches) fs::remove(p, ec);
}

void CleanProgramFolder() {
  for (int i = 0; i <= 4; ++i) std::remove(ProgramPath(FormatText("temp%d.mat", i)).c_str());
  for (const char* name : {"TEMP.FDIB", "TEMP2.FDIB", "TEMP.IFS", "cimage.temp", "dimensions.temp", "temp.bgr",
                           "temp01.fdib", "temp02.fdib", "SVD.txt", "KERNEL.txt", "input.fdib", "output.fdib",
                           "input.bit", "output.bit"}) {
    RemoveProgramFile(name);
  }
  // The wavelet series: Wavelet0.fdib to Wavelet8.fdib, then Wavelet.fdib.
  for (int i = 0; i <= 8; ++i) RemoveProgramFile(FormatText("Wavelet%d.fdib", i));
  RemoveProgramFile("Wavelet.fdib");
  for (const char* pattern : {"*.frgb", "*.mat", "TEMP*.FDIB", "*.cont", "backup*.fdib"}) DeleteProgramFiles(pattern);
}
