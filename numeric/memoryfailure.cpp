/*
 * Turns failed allocations into thrown text and failed shape checks into an abort.
 */
#include "numeric/memoryfailure.h"

#include <cstdio>
#include <cstdlib>

#include "numeric/check.h"
#include "numeric/progress.h"

void ThrowMemoryText(const std::string& text, bool print) {
  // Outlives this frame, so a handler can still read the thrown pointer.
  thread_local std::string buffer;
  buffer = text;
  if (print) ShowMessage(buffer);
  throw static_cast<const char*>(buffer.c_str());
}

#if VIQ_WORKER
void ShapeCheckFailed(const char* condition, const char* file, int line) {
  // abort() need not flush streams, so pending output is written first.
  std::fflush(stdout);
  std::fprintf(stderr, "\nAssertion failed: %s, file %s, line %d\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}
#endif
