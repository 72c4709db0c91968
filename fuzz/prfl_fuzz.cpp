// Noise profiles (.PRFL): the record read over the defaults, then its band tables.
#include "app/settings/noiseprofile.h"
#include "fuzz/fuzz_input.h"
#include "numeric/matrix2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  noiseprofile profile;
  profile.setDefaults();
  try {
    profile.read(path);
  } catch (const char*) {
    return 0;
  }
  matrix c0, c1, c2;
  profile.toMatrices(c0, c1, c2);
  profile.setFromMatrices(c0, c1, c2);
  return 0;
}
