#include <cstring>

#include "fuzz/fuzz_input.h"
#include "image/layer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  // A layer of the size the file announces (when small), so that the words are read too.
  int w = 4, h = 3;
  if (size >= 8) {
    std::memcpy(&w, data, 4);
    std::memcpy(&h, data + 4, 4);
    if (w <= 0 || h <= 0 || w > 256 || h > 256) w = 4, h = 3;
  }
  layer L(w, h, kSpaceRgb | 7);
  L.readMask(path, false);
  return 0;
}
