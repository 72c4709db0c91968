/*
 * Reads the same input file as PNG into a fresh small layer for each of three colour codes.
 */
#include "fuzz/fuzz_input.h"
#include "image/imagefiles.h"
#include "image/layer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  for (unsigned code : {kSpaceRgb | 7u, kSpaceYcbcr | 7u, kSpaceL2 | 15u}) {
    layer L(3, 2, code);
    imagefileinfo info;
    ReadPngImage(L, path, &info);
  }
  return 0;
}
