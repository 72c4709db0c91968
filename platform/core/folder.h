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

// The folder the program was started in (its working folder when this is first called, which
// the program does early at start; it never changes its working folder). Ends in '/'; empty when
// the system cannot tell it (the folder was removed before the start).
std::string startFolder();

// A name as the user gave it (on the command line, say), made absolute against the start folder
// once, where it enters the program: every later use (the file dialogs, the window's title, the
// save beside the picture) then sees the same file: the one the system resolves the name to.
// Its folder is resolved as the system resolves it (symbolic links followed, "." and ".." parts
// taken out), so "lnk/../in.png" names the in.png beside the folder lnk points to; the file's
// own name stays as given, a symbolic link too. An empty name stays empty, and so does a relative
// name when the start folder cannot be told: it names no file (as for cp), and whoever takes it
// refuses it (relativeWithoutStartFolder tells such a name).
std::string absoluteName(const std::string& name);

// Whether a name is relative while the start folder cannot be told: such a name names no file,
// absoluteName keeps it as given, and whoever takes it refuses it. True for the name as given
// and for what absoluteName made of it alike.
bool relativeWithoutStartFolder(const std::string& name);

// The extension of a path's file name with its dot (".png"), or empty when it has none. A name
// whose only dot is its first character (".h2") has none. The one rule of what is an extension:
// the save dialogs add one by it, the saves and opens choose their format by it.
std::string extensionOf(const std::string& path);
// The same extension without its dot, in lower case ("png"), as formats are chosen by it.
std::string lowerExtensionOf(const std::string& path);

}  // namespace platform
