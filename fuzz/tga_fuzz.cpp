/*
 * Writes the input to a file and reads it as TGA into a small layer.
 */
#include "fuzz/fuzz_input.h"
#include "image/imagefiles.h"
#include "image/layer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  layer L(2, 2, kSpaceLab | 7);
  ReadTgaImage(L, path, true);
  return 0;
}
