/*
 * Reads the standard steady clock in whole milliseconds and sleeps the calling thread, skipping
 * zero or negative times.
 */
#include "platform/core/clock.h"

#include <chrono>
#include <thread>

namespace platform {

std::int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
