#pragma once
// The program folder and the file functions that every data file of the system uses.
//
// Data files are named by a bare name inside the program folder, or by a complete path. The
// program sets `programFolder` at start-up (ending in '/'); while it is empty every name is used
// unchanged.

#include <string>

extern std::string programFolder;

// The name joined to the program folder ("%s%s"), or the name itself when `fullPath` is set or
// no program folder is set.
std::string ProgramPath(const std::string& name, bool fullPath = false);

// Removes a file of the program folder; failure is ignored.
void RemoveProgramFile(const std::string& name);

// The access() test on a file of the program folder; 0 when the file exists with that access.
int AccessProgramFile(const std::string& name, int mode);

// Renames a file of the program folder; failure is ignored.
void RenameProgramFile(const std::string& oldName, const std::string& newName);

// "%s%d.%s": prefix, number, extension.
std::string NumberedFileName(const std::string& prefix, int number, const std::string& extension);

// The text every data-file reader and writer throws when a file cannot be opened or is not a
// whole file of its kind.
inline constexpr const char* kProblemOpeningFile = "PROBLEM OPENING FILE!";

// The text the writers of nets and IFS models throw when they cannot save.
inline constexpr const char* kProblemSavingFile = "Problem Saving File";
