// The noise profile's defaults and its .PRFL files.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings/noiseprofile.h"
#include "numeric/programfiles.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::readBytes;
using viqtest::TempProgramFolder;
using viqtest::writeBytes;

// Copies the whole object representation, reserved floats included, so comparing two images also
// catches differences in bytes that no named field covers.
std::vector<unsigned char> Image(const noiseprofile& p) {
  const auto* b = reinterpret_cast<const unsigned char*>(&p);
  return {b, b + sizeof p};
}

// The record is zeroed before setDefaults because setDefaults leaves the reserved floats
// unwritten; without that, Image would compare indeterminate bytes. The values set afterwards
// differ from the defaults, so a field lost on the way to or from a file shows up.
noiseprofile Measured() {
  noiseprofile p;
  std::memset(&p, 0, sizeof p);
  p.setDefaults();
  p.colorSpace = 0x8000 | 7;
  p.pyramidKind = 3;
  p.layout[1] = {5, {8, 8, 4, 4, 1}};
  for (int i = 0; i < 160; i++) p.noise[1][i] = 0.01f * i;
  p.gains[2][4] = 1.5f;
  return p;
}

TEST(NoiseProfile, Defaults) {
  noiseprofile p;
  // The 0xCD fill marks every byte, so whatever still holds it after setDefaults was not written.
  std::memset(&p, 0xCD, sizeof p);
  p.setDefaults();
  EXPECT_EQ(p.colorSpace, 0x20001u);
  EXPECT_EQ(p.pyramidKind, 0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(p.flags[i], 0);
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(p.layout[c].levels, 3);
    for (int b : p.layout[c].bands) EXPECT_EQ(b, 1);
    for (int i = 0; i < 160; i++) EXPECT_EQ(p.noise[c][i], i < 3 ? 1.0f : 0.0f) << c << ", " << i;
    for (int l = 0; l < 5; l++) {
      EXPECT_EQ(p.multipliers[c][l], 1.0f);
      EXPECT_EQ(p.gains[c][l], 0.0f);
    }
    // The reserved floats after each array are not written.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p.multipliers[c][5])[0], 0xCD);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p.gains[c][7])[3], 0xCD);
  }
  EXPECT_EQ(p.reserved83[0], 0xCD);
}

TEST(NoiseProfile, FileRoundTrip) {
  TempProgramFolder folder;
  const noiseprofile saved = Measured();
  saved.write(folder.file("night.PRFL"));
  EXPECT_EQ(readBytes(folder.file("night.PRFL")), Image(saved));
  EXPECT_EQ(std::filesystem::file_size(folder.file("night.PRFL")), 2208u);
  noiseprofile loaded;
  // Only setDefaults runs here, so the reserved bytes stay indeterminate until read; equal images
  // therefore need read to fill the whole record.
  loaded.setDefaults();
  loaded.read(folder.file("night.PRFL"));
  EXPECT_EQ(Image(loaded), Image(saved));
}

TEST(NoiseProfile, FailuresThrowAndKeepTheRecord) {
  TempProgramFolder folder;
  const noiseprofile original = Measured();
  std::vector<unsigned char> whole = Image(original);
  // Byte 4 is the low byte of pyramidKind, which is 3 in the original. With 1 in the file, a short
  // read that had copied even its first bytes into the record would change the image.
  whole[4] = 1;
  struct Case {
    const char* what;
    std::string path;
    int bytes;  // -1: no file written
  };
  // 2207 is one byte less than the record, the longest file that must still be refused.
  const Case cases[] = {
      {"missing", folder.file("none.PRFL"), -1},
      {"empty", folder.file("empty.PRFL"), 0},
      {"short", folder.file("short.PRFL"), 2207},
      {"a folder", folder.path(), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.bytes >= 0) writeBytes(c.path, std::vector<unsigned char>(whole.begin(), whole.begin() + c.bytes));
    noiseprofile p = original;
    try {
      p.read(c.path);
      ADD_FAILURE() << "no failure";
    } catch (const char* text) {
      EXPECT_STREQ(text, "PROBLEM OPENING FILE!");
    }
    EXPECT_EQ(Image(p), Image(original));
  }
  // A longer file gives its first 2,208 bytes.
  whole.resize(3000, 0x77);
  writeBytes(folder.file("long.PRFL"), whole);
  noiseprofile p = original;
  p.read(folder.file("long.PRFL"));
  // The record held 3 before the read, so 1 can only have come from the file.
  EXPECT_EQ(p.pyramidKind, 1);

  try {
    original.write(folder.file("no/such/folder.PRFL"));
    ADD_FAILURE() << "no failure";
  } catch (const char* text) {
    EXPECT_STREQ(text, kProblemOpeningFile);
  }
}

}  // namespace
