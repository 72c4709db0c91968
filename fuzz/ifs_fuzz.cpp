#include "fuzz/fuzz_input.h"
#include "numeric/matrix2.h"
#include "resize/ifs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  ifsmodel model;
  try {
    model.read(path);
  } catch (const char*) {
    return 0;
  }
  // A model small enough to decode quickly is decoded once at scale 1.
  if (model.valid && model.count > 0 && model.count <= 4096) {
    try {
      matrix E;
      model.channels[0].decodeAverage(E, 1, 1);
    } catch (const char*) {
    }
  }
  return 0;
}
