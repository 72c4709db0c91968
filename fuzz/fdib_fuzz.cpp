/*
 * Adds, subtracts, reads and adds the same input on one layer, so the last add meets the layer as
 * readFdib left it.
 */
#include "fuzz/fuzz_input.h"
#include "image/layer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  layer L(4, 3, kSpaceRgb | 7);
  L.addFdibFile(path, false);
  L.subtractFdibFile(path, false);
  L.readFdib(path, false);
  L.addFdibFile(path, false);
  return 0;
}
