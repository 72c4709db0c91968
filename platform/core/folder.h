#pragma once
#include <string>

namespace platform {

// The program folder: the folder of the running executable, or the folder named by the
// environment variable VIQ_HOME when it is set. Always ends in '/'.
std::string findProgramFolder();

// The folder of the running executable, whatever VIQ_HOME says. Always ends in '/'. The files
// the programs ship (the kernel set, the nets, Viqworker itself) are installed there.
std::string executableFolder();

// Joins a folder and a name; the folder may or may not end in '/'.
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace platform
