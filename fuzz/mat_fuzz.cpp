/*
 * Writes the input to a file and reads it into a small matrix, ignoring thrown messages.
 */
#include "fuzz/fuzz_input.h"
#include "numeric/matrix2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  matrix a(2, 2);
  try {
    a.readMat(path, false, true);
  } catch (const char*) {
  }
  return 0;
}
