/*
 * Turns key presses into latches that long operations poll and consume. A press stores true; a
 * take swaps in false, so one press satisfies one take. The polling calls pump events first on the
 * UI thread, letting a waiting press reach its latch before the test.
 */
#include "platform/api/keys.h"

#include <atomic>

#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "platform/core/clock.h"

namespace platform {

namespace {
std::atomic<bool> breakLatch{false};
std::atomic<bool> escapeLatch{false};
std::atomic<unsigned> breakCount{0};
std::function<void()> eventPump;
std::function<void(bool)> waitInput;
std::int64_t lastPump = 0;
constexpr std::int64_t kPumpIntervalMs = 40;

// The request to end is the mode of the program's boxes while it closes at a signal: set once,
// never cleared.
bool ending() { return unattended() == Unattended::Ending; }
}  // namespace

void pressBreak() { breakLatch.store(true); }
void pressEscape() { escapeLatch.store(true); }
bool takeBreak() {
  // The exchange stands first so that a pending press is consumed even while ending.
  if (!breakLatch.exchange(false) && !ending()) return false;
  breakCount.fetch_add(1);
  return true;
}
unsigned breaksTaken() { return breakCount.load(); }
bool takeEscape() { return escapeLatch.exchange(false) || ending(); }

void clearKeyLatches() {
  breakLatch.store(false);
  escapeLatch.store(false);
}

void dropBreak() {
  if (eventPump && isUiThread()) {
    // Stamped before pumping, so a handler that calls pumpEvents within 40 ms returns instead of
    // nesting.
    lastPump = steadyMs();
    eventPump();
  }
  // Cleared after the pump, which may itself have delivered an old press.
  breakLatch.store(false);
}

void setInputDuringWait(std::function<void(bool open)> open) { waitInput = std::move(open); }

void openInputDuringWait(bool open) {
  if (waitInput) waitInput(open);
}

void setEventPump(std::function<void()> pump) {
  eventPump = std::move(pump);
  lastPump = 0;
}

void pumpEvents() {
  if (!eventPump || !isUiThread()) return;
  std::int64_t now = steadyMs();
  if (now - lastPump < kPumpIntervalMs) return;
  lastPump = now;
  eventPump();
}

bool breakPressed() {
  pumpEvents();
  return takeBreak();
}

bool endRequested() {
  pumpEvents();
  return ending();
}

}  // namespace platform
