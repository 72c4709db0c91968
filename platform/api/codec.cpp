/*
 * Keeps one process-wide codec pointer and falls back to an object whose calls all fail, so
 * codec() can return a reference without a null case.
 */
#include "platform/api/codec.h"

namespace platform {

namespace {

class NoCodec : public ImageCodec {
 public:
  CodecStatus load(const std::string&, Surface24&, int& bitsPerPixel) override {
    bitsPerPixel = 0;
    return {false, 0x80004005u, "No image codec is available."};
  }
  CodecStatus save(const std::string&, const Surface24&) override {
    return {false, 0x80004005u, "No image codec is available."};
  }
};

NoCodec noCodec;
ImageCodec* installed = nullptr;

}  // namespace

ImageCodec& codec() { return installed ? *installed : noCodec; }

// The replaced codec is handed back, not deleted; null restores the fallback.
ImageCodec* setCodec(ImageCodec* c) {
  ImageCodec* previous = installed;
  installed = c;
  return previous;
}

}  // namespace platform
