#include "app/settingsaccess.h"

#include <cstdio>

#include "numeric/programfiles.h"

namespace {

constexpr std::size_t kRecordSize = 84384;

// The record until the settings module is linked in.
struct Record {
  alignas(8) std::uint8_t bytes[kRecordSize] = {};
  Record() { setDefaults(); }
  void setDefaults() {
    std::memset(bytes, 0, sizeof bytes);
    bytes[0] = 1;
    bytes[2] = 1;
    float v = 5.7f;
    std::memcpy(bytes + 12, &v, 4);
    bytes[16] = 1;
    bytes[17] = 1;
    std::int32_t len = 25, scroll = 50, undo = 5;
    std::memcpy(bytes + 128, &len, 4);
    std::memcpy(bytes + 132, &scroll, 4);
    std::memcpy(bytes + 156, &undo, 4);
    bytes[153] = 1;
    std::int32_t interp = 1, order = 3;
    float w = 0.333333343f, b = -0.5f;
    std::memcpy(bytes + 2388, &w, 4);
    std::memcpy(bytes + 3108, &interp, 4);
    std::memcpy(bytes + 3112, &order, 4);
    std::memcpy(bytes + 3116, &b, 4);
    bytes[84376] = 1;
  }
};

Record& record() {
  static Record r;
  return r;
}

}  // namespace

std::uint8_t* SettingsBytes() { return record().bytes; }

bool ReadSettingsFile() {
  std::FILE* f = std::fopen(ProgramPath("viq.ini").c_str(), "rb");
  if (!f) return true;
  (void)std::fread(record().bytes, 1, kRecordSize, f);
  std::fclose(f);
  return false;
}

bool WriteSettingsFile() {
  std::FILE* f = std::fopen(ProgramPath("viq.ini").c_str(), "wb");
  if (!f) return true;
  bool bad = std::fwrite(record().bytes, 1, kRecordSize, f) != kRecordSize;
  bad = std::fclose(f) != 0 || bad;
  return bad;
}

void ResetSettingsKeepingReservedWord() {
  std::int32_t word = SettingsGet<std::int32_t>(so::kReservedWord);
  record().setDefaults();
  SettingsSet<std::int32_t>(so::kReservedWord, word);
}

int CurrentRecentOperation() {
  std::int32_t index = SettingsGet<std::int32_t>(so::kRecentIndex);
  if (index < 0 || index >= 25) index = 0;
  std::int32_t id = SettingsGet<std::int32_t>(so::kRecentIds + 4 * static_cast<std::size_t>(index));
  return id;
}
