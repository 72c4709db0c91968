#pragma once
#include <cstdint>

namespace platform {

// Milliseconds of a steady clock since an arbitrary start. Never the CPU time of the process.
std::int64_t steadyMs();

// Sleeps the calling thread.
void sleepMs(int ms);

}  // namespace platform
