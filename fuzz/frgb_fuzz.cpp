/*
 * Writes the input to the process's file and has a small RGB layer read it as FRGB data, dropping
 * thrown messages.
 */
#include "fuzz/fuzz_input.h"
#include "image/layer.h"
#include "multiimage/frames.h"
#include "numeric/programfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  layer L(4, 3, kSpaceRgb | 7);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  try {
    L.readFrgb(f, kSpaceYcbcr | 7, true);
  } catch (const char*) {
  }
  return 0;
}
