#pragma once
// The file filters of the open and save dialogs, and the file test of the commands that wait for
// files.

#include <string>

struct ifscoding;

inline constexpr const char* kImageFilterAll =
    "PNG, JPG, TIF, BMP, TGA, FIT, FDIB, IFS|*.PNG;*.JPG;*.TIF;*.BMP;*.TGA;*.FIT;*.FDIB;*.IFS;*.fit;*.fdib;*.ifs;"
    "*.tga|PNG|*.PNG|JPG|*.JPG|TIF|*.TIF|BMP|*.BMP|TGA|*.TGA|FIT|*.FIT|FDIB|*.FDIB|IFS|*.IFS";
inline constexpr const char* kImageFilterWithoutFloat =
    "PNG, JPG, TIF, BMP, IFS|*.PNG;*.JPG;*.TIF;*.BMP;*.IFS;*.ifs;|PNG|*.PNG|JPG|*.JPG|TIF|*.TIF|BMP|*.BMP|IFS|*.IFS|";

// True when the file can be opened for reading; a bare name (fullPath false) is looked for in
// the program folder.
bool FileExists(const std::string& name, bool fullPath);

// The coding parameters of the IFS pages (Y, Ey, Cb and Cr) as the IFS encoder takes them.
void IfsCodingOfSettings(ifscoding coding[4]);
