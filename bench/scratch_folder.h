#pragma once
// A temporary folder set as the program folder for the life of a benchmark program, so that
// scratch files land there; removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "numeric/programfiles.h"

struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    std::string t = (std::filesystem::temp_directory_path() / "viqbench-XXXXXX").string();
    if (mkdtemp(t.data())) path = t + "/";
    programFolder = path;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
};
