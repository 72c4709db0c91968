/*
 * Keeps the steps of a recorded program in parallel arrays, so step k is index k in each of them
 * plus parameter slot k. An index outside the arrays is turned away before anything is read or
 * written. Storing a step changes neither the step count nor the step's slot.
 */
#include "app/settings/program.h"

void program::setDefaults() {
  stepLimit = kStepLimit;
  stepCount = 0;
  for (int k = 0; k < kStepLimit; k++) {
    std::memset(stepNames[k], 0, kNameBytes);
    // Copies the four letters without a terminator; the ending zero comes from the memset above.
    std::memcpy(stepNames[k], "NoOp", 4);
    commandIds[k] = kNoOp;
    f3Flags[k] = 0;
    shiftFlags[k] = 0;
    ctrlFlags[k] = 0;
  }
}

progstep program::step(int k) const {
  progstep s;
  if (k < 0 || k >= kStepLimit) return s;
  s.name = std::string(stepName(k));
  s.commandId = commandIds[k];
  s.f3 = f3Flags[k];
  s.shift = shiftFlags[k];
  s.ctrl = ctrlFlags[k];
  return s;
}

void program::setStep(int k, const progstep& s) {
  if (k < 0 || k >= kStepLimit) return;
  setStepName(k, s.name);
  commandIds[k] = s.commandId;
  f3Flags[k] = s.f3;
  shiftFlags[k] = s.shift;
  ctrlFlags[k] = s.ctrl;
}

std::string_view program::stepName(int k) const {
  if (k < 0 || k >= kStepLimit) return {};
  return std::string_view(stepNames[k], ::strnlen(stepNames[k], kNameBytes));
}

void program::setStepName(int k, std::string_view name) {
  if (k < 0 || k >= kStepLimit) return;
  std::size_t n = name.size() < kNameBytes - 1 ? name.size() : kNameBytes - 1;
  std::memcpy(stepNames[k], name.data(), n);
  stepNames[k][n] = 0;
}

bool program::recordBytes(int k, std::size_t offsetInSlot, const void* from, std::size_t size) {
  std::uint8_t* s = slot(k);
  // Subtracting after the offset check cannot wrap around, as offsetInSlot + size could. Offset
  // 2360 with size 16 is refused because 16 exceeds the 8 bytes left.
  if (!s || offsetInSlot > kSlotBytes || size > kSlotBytes - offsetInSlot) return false;
  std::memmove(s + offsetInSlot, from, size);
  return true;
}

bool program::replayBytes(int k, std::size_t offsetInSlot, void* to, std::size_t size) const {
  const std::uint8_t* s = slot(k);
  if (!s || offsetInSlot > kSlotBytes || size > kSlotBytes - offsetInSlot) return false;
  std::memmove(to, s + offsetInSlot, size);
  return true;
}
