#pragma once
// The program's file-dialog filters ("Name|*.a;*.b|Other|*.c|") as Qt name filters.

#include <QStringList>
#include <string>

namespace platform {

// One Qt filter per pair: "Name (*.a *.A *.b *.B)". Each pattern also appears in the other
// letter case, since the program's names ignore case and the file system does not.
QStringList qtNameFilters(const std::string& filter);

}  // namespace platform
