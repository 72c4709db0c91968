/*
 * Builds temporary file names beside a target path.
 */
#include "image/layerpixels.h"

#include <unistd.h>

#include <atomic>

// The process id separates processes; the atomic serial separates calls, even across threads.
std::string TemporaryPathBeside(const std::string& path) {
  static std::atomic<unsigned> serial{0};
  return path + ".part" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
}
