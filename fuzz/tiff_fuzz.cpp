/*
 * Reads one input file as TIFF twice, first into a layer and then into a display block sized by a
 * callback.
 */
#include <vector>

#include "fuzz/fuzz_input.h"
#include "image/bitmap24.h"
#include "image/imagefiles.h"
#include "image/layer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  layer L(2, 2, kSpaceHsv | 7);
  ReadTiffImage(L, path);
  std::vector<std::uint8_t> display;
  ReadTiffBitmap(
      [&](int w, int h) -> std::uint8_t* {
        display.assign(Bgr24ImageSize(w, h), 0);
        // The top row lies last in the block.
        return display.data() + Bgr24Stride(w) * static_cast<std::size_t>(h - 1);
      },
      path);
  return 0;
}
