// Writes the shipped kernel set "Kernels" to the path given (the build puts it into the program
// folder beside the programs).

#include <cstdio>

#include "filters/kernels.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <path of the kernel set>\n", argv[0]);
    return 2;
  }
  try {
    WriteKernelSet(argv[1], true);
  } catch (const char* text) {
    std::fprintf(stderr, "%s: %s\n", argv[1], text);
    return 1;
  }
  return 0;
}
