/*
 * Fills, loads, saves and resets the settings record, and copies ranges of it into and out of
 * recorded program steps. The constructor sets defaults first, start-up then lays the file over
 * them, and a version mismatch replaces the result before the SIMD switch is derived. File and
 * step copies move raw bytes, so the member layout is the format. The file functions return true
 * on failure, the range functions true on success. The last part sets the IFS coding parameters.
 */
#include "app/settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "numeric/programfiles.h"
#include "numeric/simd.h"
#include "platform/core/files.h"

settings theSettings;

settings::settings() {
  // Zeroes the gaps and spare bytes too, since setDefaults does not cover them and writeFile
  // stores the record raw.
  std::memset(static_cast<void*>(this), 0, sizeof(settings));
  setDefaults();
}

settings& settings::setDefaults() {
  fileParams.setDefaults();
  resizeParams.setDefaults();
  pointParams.setDefaults();
  geomParams.setDefaults();
  filterParams.setDefaults();
  layerParams.setDefaults();
  maskParams.setDefaults();
  viewParams.setDefaults();
  prog.setDefaults();
  barParams.setDefaults();
  ifsParams.setDefaults();
  printParams.setDefaults();
  paintParams.setDefaults();
  pdeParams.setDefaults();
  miscParams.setDefaults();
  reservedParams.setDefaults();
  periodicParams.setDefaults();
  stackParams.setDefaults();
  tonemapParams.setDefaults();
  noiseParams.setDefaults();
  tgaParams.setDefaults();

  conditionalOperations = 1;
  autoQuery = 1;
  soundOnCompletion = 0;
  monitorSleep = 0;
  monitorWake = 1;
  reservedWord = 0;
  autoMenu = 0;
  scrollLock = 1;
  scrollAmount = 50;
  backgroundGrey = 0;
  frameRed = 0;
  frameGreen = 0;
  frameBlue = 0;
  version = kVersion;
  recentIndex = 0;
  recentLength = kRecentEntries;
  for (int i = 0; i < recentLength; i++) recentOperations[i] = 0;
  useSimdSetting = 1;
  useMultithreadingSetting = 1;
  threadPriority = 0;
  undoBackups = 5;
  return *this;
}

bool settings::readFile(const std::string& name) {
  std::FILE* f = std::fopen(ProgramPath(name).c_str(), "rb");
  if (!f) return true;
  // Read into a buffer first: a file that fails while being read leaves the record unchanged.
  auto buffer = std::make_unique<unsigned char[]>(kSize);
  std::size_t got = std::fread(buffer.get(), 1, kSize, f);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return true;
  // A short read is not a failure: with 100 bytes got, only bytes 0 to 99 change and the rest keep
  // their present values.
  std::memcpy(static_cast<void*>(this), buffer.get(), got);
  return false;
}

bool settings::writeFile(const std::string& name) const {
  return !platform::writeFileAtomically(ProgramPath(name), [this](std::FILE* f) {
    return platform::writeAll(f, this, kSize);
  });
}

void settings::resetToDefaults() {
  std::int32_t word = reservedWord;
  // Unlike calling setDefaults on this record, copying a fresh one also clears old program slots
  // and gaps.
  auto fresh = std::make_unique<settings>();
  std::memcpy(static_cast<void*>(this), fresh.get(), kSize);
  reservedWord = word;
}

void settings::loadAtStartUp() {
  readFile(kFileName);
  if (!hasCurrentVersion()) {
    resetToDefaults();
    writeFile(kFileName);
  }
  // Comes after the possible reset, so that it uses the setting byte that finally stands in the
  // record.
  useSimd = useSimdSetting != 0 && ProcessorHasSse2();
}

int settings::recentCount() const { return std::clamp<std::int32_t>(recentLength, 0, kRecentEntries); }

int settings::recentCurrent() const {
  int n = recentCount();
  // An empty list must skip the clamp: its upper bound would be -1, below the lower bound 0, which
  // std::clamp does not allow.
  return n == 0 ? 0 : std::clamp<std::int32_t>(recentIndex, 0, n - 1);
}

std::int32_t settings::recentAt(int i) const { return i >= 0 && i < kRecentEntries ? recentOperations[i] : 0; }

void settings::setRecentAt(int i, std::int32_t id) {
  if (i >= 0 && i < kRecentEntries) recentOperations[i] = id;
}

bool settings::recordRange(int step, std::size_t offset, std::size_t size) {
  if (offset > kSize || size > kSize - offset) return false;
  // The range may lie inside prog and overlap the slot itself; recordBytes copies with memmove,
  // which allows that.
  return prog.recordBytes(step, 0, reinterpret_cast<const unsigned char*>(this) + offset, size);
}

bool settings::replayRange(int step, std::size_t offset, std::size_t size) {
  if (offset > kSize || size > kSize - offset) return false;
  return prog.replayBytes(step, 0, reinterpret_cast<unsigned char*>(this) + offset, size);
}

void ifsparams::setErrorDefaults() {
  channels[kY] = {5, 1, 2, 0.125f, 0.01f, 2.0f};
  channels[kEy] = {0, 0, 2, 0.125f, 0.01f, 1.3f};
  channels[kCb] = {3, 0, 2, 0.03125f, 0.04f, 1.3f};
  channels[kCr] = {3, 0, 2, 0.03125f, 0.04f, 1.3f};
  sharpeningFactor = 0;
}

void ifsparams::setDefaults() {
  setErrorDefaults();
  useCustomSettings = 0;
  modes[kEy] = 0;
  modes[kCb] = 0;
  modes[kCr] = 0;
  tileWidth = 500;
  tileHeight = 500;
  warningMessage = 1;
  inputSizeMp = 3;
  inputQuality = 2;
  scaleFactor = 4;
  iterations = 10;
  modes[kY] = 1;
  useScratchDisk = 1;
}

void DeriveIfsSaveParameters(ifsparams& ifs) {
  if (ifs.useCustomSettings) return;
  // Starts from fixed values because the code below sets only some fields: Ey keeps these, and the
  // sharpening factor stays 0 for qualities 2 to 4.
  ifs.setErrorDefaults();
  ifscodingparams& y = ifs.channels[ifsparams::kY];
  ifscodingparams& cb = ifs.channels[ifsparams::kCb];
  ifscodingparams& cr = ifs.channels[ifsparams::kCr];
  int s = ifs.inputSizeMp;
  if (s != 0) {
    // A size of 3 gives 0.046875 / 3 = 0.015625 here; the double constant keeps this from being an
    // integer division.
    y.parameter1 = cb.parameter1 = cr.parameter1 = static_cast<float>(0.046875 / s);
    y.parameter2 = static_cast<float>(0.01 / s);
    cb.parameter2 = cr.parameter2 = static_cast<float>(0.002 / s);
  } else {
    y.parameter1 = 0.25f;
    y.parameter2 = 0.01f;
    cb.parameter1 = cr.parameter1 = 0.125f;
    cb.parameter2 = cr.parameter2 = 0.005f;
  }
  switch (ifs.inputQuality) {
    case 0: y.errorCorrections = 0; ifs.sharpeningFactor = 8; break;
    case 1: y.errorCorrections = 1; ifs.sharpeningFactor = 4; break;
    case 2: y.errorCorrections = 1; break;
    case 3: y.errorCorrections = 2; break;
    case 4: y.errorCorrections = 5; break;
    default: break;
  }
}
