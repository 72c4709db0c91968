#include "app/settings/noiseprofile.h"

#include <cstdio>
#include <cstring>

#include "numeric/programfiles.h"
#include "platform/core/files.h"

void noiseprofile::setDefaults() {
  colorSpace = 0x00020001;
  pyramidKind = 0;
  flags[0] = flags[1] = flags[2] = 0;
  for (int c = 0; c < kChannels; c++) {
    channellayout& l = layout[c];
    l.levels = 3;
    for (auto& b : l.bands) b = 1;
    for (auto& v : noise[c]) v = 0;
    // The first band of each level, in packed order.
    int n = 0;
    for (int level = 0; level < l.levels; level++) {
      noise[c][n] = 1.0f;
      n += l.bands[level];
    }
    for (int level = 0; level < kMaxLevels; level++) {
      multipliers[c][level] = 1.0f;
      gains[c][level] = 0;
    }
  }
}

void noiseprofile::write(const std::string& path) const {
  bool ok = platform::writeFileAtomically(path, [this](std::FILE* f) {
    return platform::writeAll(f, this, sizeof(noiseprofile));
  });
  if (!ok) throw kProblemOpeningFile;
}

void noiseprofile::read(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw kProblemOpeningFile;
  // Read into a copy first, so that a short or unreadable file leaves the record as it was.
  noiseprofile incoming;
  bool ok = platform::readAll(f, &incoming, sizeof(noiseprofile));
  std::fclose(f);
  if (!ok) throw kProblemOpeningFile;
  std::memcpy(static_cast<void*>(this), &incoming, sizeof(noiseprofile));
}
