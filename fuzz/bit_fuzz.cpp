/*
 * Writes the input to a file and reads it through readBit, then through readBitInto with a
 * caller's block; a const char* thrown by the first does not stop the second.
 */
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "image/bitmap24.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  bitmap24 b;
  try {
    b.readBit(path, false);
  } catch (const char*) {
  }
  // A caller's block of the size the file announces (when small).
  int w = 3, h = 2;
  if (size >= 8) {
    std::memcpy(&w, data, 4);
    std::memcpy(&h, data + 4, 4);
    if (w <= 0 || h <= 0 || w > 512 || h > 512) w = 3, h = 2;
  }
  std::vector<std::uint8_t> block(Bgr24ImageSize(w, h));
  bitmap24 into;
  // The pointer passed is the start of the block's last row: with h = 2 it lies one stride in.
  into.readBitInto(block.data() + Bgr24Stride(w) * static_cast<std::size_t>(h - 1), w, h, path, false);
  return 0;
}
