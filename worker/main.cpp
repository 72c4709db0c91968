// Viqworker: the console program that runs one heavy job of Viqworks and ends.
//
// This file is compiled without AVX, so that a processor without it hears why the program does
// not start instead of faulting on the first vector instruction.

#include <cstdio>

#include "platform/core/files.h"
#include "platform/core/memory.h"
#include "worker/entry.h"

int main(int argc, char** argv) {
#if defined(__x86_64__) || defined(__i386__)
  if (!__builtin_cpu_supports("avx")) {
    std::printf("\nViqworker needs a processor with 256-bit vector instructions (AVX).\n");
    return 1;
  }
#endif
  platform::ignoreFileSizeSignal();
  platform::keepFreedMemoryForReuse();
  return RunWorker(argc, argv);
}
