#pragma once
// Allocation failures in Viqworker's build of the numeric core.
//
// Viqworks reports a failed allocation in a message box and passes std::bad_alloc on. Viqworker
// has no message box: the routine formats its text, empties the object, prints the text on the
// console where its report says so (through ShowMessage) and throws the text as const char*.

#include <string>

// Keeps `text` in a buffer of the calling thread (valid until the next failure on that thread),
// shows it with ShowMessage when `print` is set, and throws its address.
[[noreturn]] void ThrowMemoryText(const std::string& text, bool print);
