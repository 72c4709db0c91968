#pragma once
// What the bytes of an image file say about its picture before any decoder sees them: whether
// the file holds all the image data its header announces, and whether the announced size could
// come from a file of that length at all. The codec refuses a file that fails either test, so
// that a file cut short never opens as a partly filled picture and a small file that claims a
// huge picture allocates nothing of that size. Qt-free: pure byte parsing.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

enum class ImageBytes {
  Whole,      // every byte the picture needs is there
  CutShort,   // the file ends before its image data does
  TooLarge,   // the announced picture is larger than the file's bytes can code
  Unchecked,  // a format (or a header) this check does not read: the decoder decides
};

// `format` is the name that Qt's readers give the content: "bmp", "pbm", "pgm", "ppm", "xbm",
// "xpm", "gif", "ico", "cur", "png" or "jpeg"; any other name gives Unchecked.
ImageBytes checkImageBytes(std::string_view format, const std::uint8_t* data, std::size_t size);

// Whether a compressed picture of width x height pixels can be coded in `size` bytes.
bool plausiblePixels(std::uint64_t width, std::uint64_t height, std::uint64_t size);

}  // namespace platform
