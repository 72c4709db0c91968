#pragma once
// The platform's image codec: reads and writes the image files that the program's own readers
// and writers do not take (BMP, and the fall-backs of the open and save commands), on the 24-bit
// display surface. Qt-free; platform/qt installs the codec of the toolkit.

#include <string>

namespace platform {

class Surface24;

// The outcome of a load or save: a failure carries the codec's code and its text.
struct CodecStatus {
  bool ok = true;
  unsigned code = 0;
  std::string text;
};

class ImageCodec {
 public:
  virtual ~ImageCodec() = default;
  // Reads an image file. bitsPerPixel receives the file's depth: a 24-bit image is taken
  // unchanged and a 32-bit one without its fourth byte, each into a new surface of its size;
  // for any other depth the surface is left null (the caller refuses the file).
  virtual CodecStatus load(const std::string& path, Surface24& image, int& bitsPerPixel) = 0;
  // Writes the surface in the format named by the path's extension, under a temporary name
  // renamed into place, so that a failed save leaves an old file as it was.
  virtual CodecStatus save(const std::string& path, const Surface24& image) = 0;
};

// The installed codec (never null: without one every call fails).
ImageCodec& codec();
// Installs a codec (null: none). Returns the one installed before.
ImageCodec* setCodec(ImageCodec* c);

}  // namespace platform
