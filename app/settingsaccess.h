#pragma once
// The settings fields that the shell reads and writes, by their fixed places in the record, and
// the record's file and reset functions as the shell uses them.

#include <cstdint>
#include <cstring>

// The record's bytes.
std::uint8_t* SettingsBytes();

template <class T>
T SettingsGet(std::size_t offset) {
  T v;
  std::memcpy(&v, SettingsBytes() + offset, sizeof v);
  return v;
}

template <class T>
void SettingsSet(std::size_t offset, T v) {
  std::memcpy(SettingsBytes() + offset, &v, sizeof v);
}

// Reads "viq.ini" from the program folder into the record; true on failure (record unchanged).
bool ReadSettingsFile();
// Writes the record to "viq.ini" in the program folder; true on failure.
bool WriteSettingsFile();
// Replaces the record by a fresh default record, keeping the 32-bit word at byte 4.
void ResetSettingsKeepingReservedWord();

// Field offsets used by the shell.
namespace so {
inline constexpr std::size_t kConditional = 0;
inline constexpr std::size_t kSound = 1;
inline constexpr std::size_t kAutoQuery = 2;
inline constexpr std::size_t kReservedWord = 4;
inline constexpr std::size_t kAutoMenu = 8;
inline constexpr std::size_t kVersion = 12;
inline constexpr std::size_t kUseSimd = 16;
inline constexpr std::size_t kUseMultithreading = 17;
inline constexpr std::size_t kThreadPriority = 20;
inline constexpr std::size_t kRecentIds = 24;
inline constexpr std::size_t kRecentIndex = 124;
inline constexpr std::size_t kRecentLength = 128;
inline constexpr std::size_t kGreyLevel = 136;
inline constexpr std::size_t kFrameRed = 140;
inline constexpr std::size_t kFrameGreen = 144;
inline constexpr std::size_t kFrameBlue = 148;
inline constexpr std::size_t kMonitorSleep = 152;
inline constexpr std::size_t kAwakenMonitor = 153;
inline constexpr std::size_t kUseScratchDisk = 728;
inline constexpr std::size_t kOutputWidth = 788;
inline constexpr std::size_t kOutputHeight = 792;
inline constexpr std::size_t kBottomWeight = 2388;
inline constexpr std::size_t kInterpolation = 3108;
inline constexpr std::size_t kLanczosOrder = 3112;
inline constexpr std::size_t kBicubicParameter = 3116;
inline constexpr std::size_t kScrollLock = 84376;
}  // namespace so

inline bool SettingsFlag(std::size_t offset) { return SettingsGet<std::uint8_t>(offset) != 0; }

// The current entry of the recent-operation list (0 or 4020 for an empty entry).
int CurrentRecentOperation();
