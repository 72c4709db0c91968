#include <pthread.h>
#include <sanitizer/common_interface_defs.h>

#include <csignal>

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

// CFITSIO decodes in a child process of the reader: a fault there ends the child and the read
// fails, which is the behaviour wanted. The child leaves the fuzzer's crash reports (and the
// crash files they write) to this process, so that only faults of the program count.
namespace {
void quietChild() {
  __sanitizer_set_death_callback(nullptr);
  for (int s : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) std::signal(s, SIG_DFL);
}
const int registered = pthread_atfork(nullptr, nullptr, quietChild);
}  // namespace

// CFITSIO sizes some tables of a compressed image from header values before it can check them
// and handles the failed allocation (status 113). Let the allocator fail as it would outside
// the sanitizer instead of reporting the attempt.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
