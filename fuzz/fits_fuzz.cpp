#include "fuzz/fuzz_input.h"
#include "image/imagefiles.h"
#include "image/layer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = WriteFuzzInput(data, size);
  layer L(2, 2, kSpaceRgba | 15);
  imagefileinfo info;
  ReadFitsImage(L, path, &info);
  return 0;
}

// CFITSIO sizes some tables of a compressed image from header values before it can check them
// and handles the failed allocation (status 113). Let the allocator fail as it would outside
// the sanitizer instead of reporting the attempt.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
