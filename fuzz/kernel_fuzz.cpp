// The comma-text kernel file and the kernel list texts of the dialog.
#include <string>

#include "fuzz/fuzz_input.h"
#include "numeric/matrix2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  matrix K;
  try {
    K.readText(path, true);
  } catch (const char*) {
  }
  // The same bytes as a list text, cut at the first zero.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string list = text.substr(0, text.find('\0'));
  try {
    matrix L(5, 5);
    L.parseList(list);
  } catch (const char*) {
  }
  try {
    matrix L;
    L.parseListDim(list, 3);
  } catch (const char*) {
  }
  return 0;
}
