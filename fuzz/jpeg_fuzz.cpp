#include "fuzz/fuzz_input.h"
#include "image/bitmap24.h"
#include "image/imagefiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  imagefileinfo info;
  if (ReadJpegInfo(path, &info)) return 0;
  // The open command makes a display image of the announced size; keep it small here.
  if (static_cast<long long>(info.width) * info.height > (1 << 22)) return 0;
  bitmap24 block(info.width, info.height);
  ReadJpegBitmap(path, block.topRow(), info.width, info.height);
  return 0;
}
