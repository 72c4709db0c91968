#pragma once
// The program folder and the file functions that every data file of the system uses.
//
// Data files are named by a bare name inside the program folder, or by a complete path. The
// program sets `programFolder` at start-up (ending in '/'); while it is empty every name is used
// unchanged.

#include <string>

#include "platform/core/files.h"

extern std::string programFolder;

// The folder the programs were installed in (ending in '/'), set at start-up beside
// `programFolder`. It differs from the program folder when VIQ_HOME names another one; the
// read-only files the programs ship are found there when the program folder has no copy.
extern std::string installFolder;

// The name joined to the program folder ("%s%s"), or the name itself when `fullPath` is set or
// no program folder is set.
std::string ProgramPath(const std::string& name, bool fullPath = false);

// The path of a file the programs ship (the kernel set, the nets, Viqworker): the program
// folder's copy when there is one, else the install folder's, else the program-folder path
// (whose absence the caller reports). Everything the programs write stays in the program folder.
std::string ShippedPath(const std::string& name);

// A file of the program folder that is this program's own: `name` with "<process>-<random>"
// put before its extension ("cimage.temp" gives "cimage.<process>-<random>.temp"), so that
// programs sharing the folder never read, take or delete one another's scratch files. The name
// still matches the patterns of the folder's clean-up, and the program removes its own files
// when it ends (OwnProgramFilesPattern).
std::string OwnProgramFileName(const std::string& name);
// The pattern that matches every file named by OwnProgramFileName in this program.
std::string OwnProgramFilesPattern();
// True for a name that OwnProgramFileName gave in another program.
bool IsOtherProgramsFile(const std::string& name);
// The name that OwnProgramFileName was given, for a name it made in any program
// ("cimage.<process>-<random>.temp" gives "cimage.temp"); "" for a name of another form.
std::string UntaggedProgramFileName(const std::string& name);

// A file where a picture is parked: a window's image while its curve editor is open, the image
// without marks that its seam carving takes back, the image while a print is resized. Each call
// gives a name that no other call of this program gave ("TEMP.<n>.<process>-<random>.FDIB", which
// the clean-up's "TEMP*.FDIB" removes), so a picture one window or print parks is never taken,
// replaced or deleted by another.
std::string NewParkedImageName();

// The display pixels of a window without float planes, parked while they are resized or a
// picture is remade from them: this program's own "cimage.temp" (OwnProgramFileName).
const std::string& ParkedDisplayName();

// The decoded picture of an IFS model, as a .bit file, for a window without float planes: this
// program's own "temp.bgr" (OwnProgramFileName).
const std::string& DecodedIfsBitmapName();

// Scratch slot n (1 to 9): "VIQ<n>.FDIB", a picture the user keeps in the folder from one run to
// the next, written with the sync to disk by whatever writes it (Store, or a pyramid whose level
// files take the slots' names).
std::string ScratchSlotName(int n);

// How a working file of the program folder (an exchange or level file) is written: without the
// sync to disk, since nobody reads it after a crash; but under a scratch slot's name it is a
// slot, kept from one run to the next, and is synced as slots are.
platform::Durability WorkingFileDurability(const std::string& name);

// The lock file by which programs that share the program folder take turns with its files
// (app/programfolder.h); a Viqworker holds it from the Viqworks that started it.
inline constexpr const char* kProgramFolderLockFile = ".viqworks-folder.lock";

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
