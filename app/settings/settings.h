#pragma once
// The settings record: every option of Viqworks and every operation's parameters at a fixed
// place in one 84,384-byte record, stored byte for byte as "viq.ini" in the program folder.
//
// The record is a file format: a header, then 22 parameter blocks at fixed offsets (the types of
// app/settings/settingsblocks.h, the recorded `program`), then the scroll-lock byte. Values are
// little-endian, f32/f64 are IEEE 754, switches are bytes (a file may hold any value in them),
// and texts are fixed char fields that a file may leave without their zero: read them through
// Text(). Plain C++ only, so that numeric and image code may read it.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/settings/noiseprofile.h"
#include "app/settings/program.h"
#include "app/settings/settingsblocks.h"

static_assert(std::endian::native == std::endian::little, "the record is stored in memory order");
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

// A text field read up to its zero or the end of the field, whichever comes first.
template <std::size_t N>
std::string_view Text(const char (&field)[N]) {
  return std::string_view(field, ::strnlen(field, N));
}

// Stores a text in a field, cut to N - 1 characters and zero-ended. The bytes after the zero
// keep what they held.
template <std::size_t N>
void SetText(char (&field)[N], std::string_view text) {
  std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

struct settings {
  static constexpr std::size_t kSize = 84384;
  static constexpr float kVersion = 5.7f;
  static constexpr int kRecentEntries = 25;
  static constexpr const char* kFileName = "viq.ini";

  // Header, offsets 0 to 159.
  std::uint8_t conditionalOperations;   // per-channel operations keep to enabled channels and mask
  std::uint8_t soundOnCompletion;       // "Sound Process Completion" (page 93, row 1): play viq.wav
  std::uint8_t autoQuery;               // "Auto Query" (page -1, row 1): show a page before running
  std::uint8_t gap3[1];
  std::int32_t reservedWord;            // read by nothing; every reset to defaults keeps it
  std::uint8_t autoMenu;                // "Auto Menu" (page -1, row 2): automatic popdown menus
  std::uint8_t gap9[3];
  float version;                        // 5.7 in a record of this layout
  std::uint8_t useSimdSetting;          // "Use SIMD" (page 93, row 10)
  std::uint8_t useMultithreadingSetting;  // "Use Multithreading" (page 93, row 11)
  std::uint8_t gap18[2];
  std::int32_t threadPriority;          // "Thread Priority" (page 93, row 12): 0, 1, 2, 15, -1, -2, -15
  std::int32_t recentOperations[kRecentEntries];  // command ids; 0 and 4020 are empty ("NoOp")
  std::int32_t recentIndex;             // the current entry of the recent list
  std::int32_t recentLength;            // the length of the recent list, 25
  std::int32_t scrollAmount;            // "Scroll Amount" (page 114, row 1)
  std::int32_t backgroundGrey;          // "Background Grey Level" (page 91, row 1)
  std::int32_t frameRed;                // "Frame Window Red Level" (page 91, row 2); low byte used
  std::int32_t frameGreen;              // "Frame Window Green Level" (page 91, row 3)
  std::int32_t frameBlue;               // "Frame Window Blue Level" (page 91, row 4)
  std::uint8_t monitorSleep;            // "Monitor Sleep at Process Beginning" (page 93, row 3)
  std::uint8_t monitorWake;             // "Awaken Monitor at Process Completion" (page 93, row 2)
  std::uint8_t gap154[2];
  std::int32_t undoBackups;             // "Number of Backups for Undo" (page 93, row 14)

  fileparams fileParams;                // 160
  resizeparams resizeParams;            // 728
  pointparams pointParams;              // 1456
  geomparams geomParams;                // 1680
  filterparams filterParams;            // 1744
  layerparams layerParams;              // 2224
  maskparams maskParams;                // 3056
  viewparams viewParams;                // 3108
  program prog;                         // 3120
  barparams barParams;                  // 80736
  ifsparams ifsParams;                  // 80764
  printparams printParams;              // 80912
  paintparams paintParams;              // 80936
  pdeparams pdeParams;                  // 81016
  miscparams miscParams;                // 81064
  reservedparams reservedParams;        // 81136
  periodicparams periodicParams;        // 81536
  stackparams stackParams;              // 81684
  tonemapparams tonemapParams;          // 81912
  noiseparams noiseParams;              // 82000
  tgaparams tgaParams;                  // 84368

  std::uint8_t scrollLock;              // "Scroll Lock Multiple Windows" (page 115, row 1)
  std::uint8_t spare[7];

  // A fresh default record: every byte 0, then setDefaults().
  settings();

  // Every block's defaults in record order, then the header's (the word at byte 4 becomes 0).
  // Bytes that no default covers (gaps, text tails, program slots) keep what they held.
  settings& setDefaults();

  // Reads the record raw from a file of the program folder (the name joined to `programFolder`
  // when one is set). Up to 84,384 bytes are taken; a shorter file overwrites only the leading
  // part, a longer one only the record's size. True on failure (file missing or unreadable),
  // the record then unchanged.
  bool readFile(const std::string& name);

  // Writes the 84,384 bytes to a file of the program folder, under a temporary name renamed
  // into place. True on failure; the old file is then left as it was.
  bool writeFile(const std::string& name) const;

  // Replaces the whole record by a fresh default record, keeping the word at byte 4.
  void resetToDefaults();

  // True when the version value is exactly 5.7 in single precision (a NaN is not).
  bool hasCurrentVersion() const { return version == kVersion; }

  // Start-up: reads viq.ini (a missing file leaves the record as it is); a record whose version
  // value is not 5.7 is reset to defaults, keeping the word at byte 4, and written back at once
  // (the result of that write is not examined). Then the program-wide SIMD switch is set from
  // the Use SIMD byte and the processor.
  void loadAtStartUp();

  // The recent-operation list with its length and index kept to the 25 stored entries, for
  // records read from a file: the length limited to 0..25, the index to 0..length-1 (0 when the
  // list is empty), an entry outside 0..24 reads 0 and is not written.
  int recentCount() const;
  int recentCurrent() const;
  std::int32_t recentAt(int i) const;
  void setRecentAt(int i, std::int32_t id);

  // Recording and replaying a range of this record in a program step's slot: `size` bytes from
  // byte `offset` of the record go to slot bytes 0.. (as for part-blocks such as the 64-byte
  // block at 81064). False, and nothing copied, when the range leaves the record, is larger
  // than a slot, or the step has no slot.
  bool recordRange(int step, std::size_t offset, std::size_t size);
  bool replayRange(int step, std::size_t offset, std::size_t size);
};

// The one record of the program, built with its defaults before main().
extern settings theSettings;

// After the IFS save pages and their Restore Defaults: unless Use Custom Settings is set, the
// coding parameters are derived from the approximate size and quality of the input image.
void DeriveIfsSaveParameters(ifsparams& ifs);
inline void DeriveIfsSaveParameters() { DeriveIfsSaveParameters(theSettings.ifsParams); }

#include "app/settings/settingslayout.h"
