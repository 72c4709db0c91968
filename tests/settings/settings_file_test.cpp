// viq.ini: reading and writing the raw record, the start-up version rule, and bad files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "app/settings/settings.h"
#include "numeric/programfiles.h"
#include "numeric/simd.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::readBytes;
using viqtest::TempProgramFolder;
using viqtest::writeBytes;

using Bytes = std::vector<unsigned char>;

// Checks how the settings record travels to and from disk as a raw image of its bytes. Tests store
// a record with writeFile, or put crafted bytes in a temporary program folder, then load them with
// readFile or loadAtStartUp and compare images. Both file functions return true on failure, and a
// short file is not one. The last two tests cover the text and recent-list accessors, which must
// stay in bounds whatever a file contained. The start-up tests change the global useSimd and put
// it back at the end.
Bytes Image(const settings& s) {
  const auto* b = reinterpret_cast<const unsigned char*>(&s);
  return Bytes(b, b + settings::kSize);
}

// A record image of arbitrary bytes with the given version value and reserved word.
Bytes Noise(float version, std::int32_t word, unsigned seed = 7) {
  // The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
  // platform and a failure can be repeated.
  std::mt19937 gen(seed);
  Bytes b(settings::kSize);
  for (auto& x : b) x = static_cast<unsigned char>(gen());
  // Patched in after the fill, which would otherwise overwrite them: the version lies at byte 12,
  // the reserved word at byte 4.
  std::memcpy(&b[12], &version, 4);
  std::memcpy(&b[4], &word, 4);
  return b;
}

std::unique_ptr<settings> Fresh() { return std::make_unique<settings>(); }

TEST(SettingsFile, WrittenRecordReadsBackByteForByte) {
  TempProgramFolder folder;
  // The noise image shows that neither direction validates or adjusts a field.
  for (const Bytes& content : {Image(*Fresh()), Noise(5.7f, 42)}) {
    auto s = Fresh();
    std::memcpy(static_cast<void*>(s.get()), content.data(), settings::kSize);
    ASSERT_FALSE(s->writeFile("viq.ini"));
    EXPECT_EQ(readBytes(folder.file("viq.ini")), content);
    auto back = Fresh();
    // Makes any byte that readFile does not set visible, where a fresh record could hide it behind
    // a matching default.
    std::memset(static_cast<void*>(back.get()), 0xEE, settings::kSize);
    ASSERT_FALSE(back->readFile("viq.ini"));
    EXPECT_EQ(Image(*back), content);
  }
  // No temporary file is left behind.
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder.path())) files++;
  EXPECT_EQ(files, 1);
}

TEST(SettingsFile, NameIsUsedUnchangedWithoutProgramFolder) {
  TempProgramFolder folder;
  std::string full = folder.file("elsewhere.ini");
  // The file name already holds the full path, so an empty folder must add nothing to it.
  programFolder.clear();
  auto s = Fresh();
  s->scrollAmount = 77;
  EXPECT_FALSE(s->writeFile(full));
  auto back = Fresh();
  EXPECT_FALSE(back->readFile(full));
  EXPECT_EQ(back->scrollAmount, 77);
}

TEST(SettingsFile, FilesOfOtherSizesAndMissingOrUnreadableFiles) {
  TempProgramFolder folder;
  const Bytes other = Noise(1.5f, 9);
  struct Case {
    const char* what;
    std::size_t size;  // bytes of `other` in the file; SIZE_MAX: no file; SIZE_MAX - 1: a folder
    bool failure;
  };
  const Case cases[] = {
      {"missing", SIZE_MAX, true},
      {"a folder", SIZE_MAX - 1, true},
      {"empty", 0, false},
      {"short", 1000, false},
      {"one byte short", settings::kSize - 1, false},
      {"oversized", settings::kSize + 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder.file("viq.ini"));
    Bytes content = other;
    // Growing the content appends 0x33 beyond the record size; those bytes must be ignored. The
    // two SIZE_MAX markers become an empty vector.
    content.resize(c.size < SIZE_MAX - 1 ? c.size : 0, 0x33);
    if (c.size == SIZE_MAX - 1) std::filesystem::create_directory(folder.file("viq.ini"));
    if (c.size < SIZE_MAX - 1) writeBytes(folder.file("viq.ini"), content);

    auto s = Fresh();
    Bytes expected = Image(*s);
    if (!c.failure) {
      // The file replaces as many leading bytes as it has, and the defaults remain behind them. On
      // failure the whole record must stay as it was.
      std::size_t n = std::min(c.size, settings::kSize);
      std::copy(content.begin(), content.begin() + n, expected.begin());
    }
    EXPECT_EQ(s->readFile("viq.ini"), c.failure);
    EXPECT_EQ(Image(*s), expected);
  }
}

TEST(SettingsFile, FailedWriteReportsAndKeepsTheOldFile) {
  TempProgramFolder folder;
  // A folder in the way of the rename: the write fails, the folder stays, no temporary remains.
  std::filesystem::create_directory(folder.file("viq.ini"));
  EXPECT_TRUE(Fresh()->writeFile("viq.ini"));
  EXPECT_TRUE(std::filesystem::is_directory(folder.file("viq.ini")));
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder.path())) files++;
  EXPECT_EQ(files, 1);
  // A program folder that does not exist.
  programFolder = folder.file("missing/");
  EXPECT_TRUE(Fresh()->writeFile("viq.ini"));
}

// A file is accepted only if its version equals 5.7f exactly: the next float above is already
// rejected, and NaN equals nothing.
TEST(SettingsFile, StartUpVersionRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float version;
    bool accepted;
  };
  const Case cases[] = {
      {"5.7", 5.7f, true},
      {"5.70001", 5.70001f, false},
      {"5.7 as the nearest float above", std::nextafter(5.7f, 6.0f), false},
      {"5.6", 5.6f, false},
      {"0", 0.0f, false},
      {"NaN", nan, false},
      {"infinity", std::numeric_limits<float>::infinity(), false},
  };
  // loadAtStartUp sets this global, so its old value is kept for the tests that follow.
  const bool simdBefore = useSimd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempProgramFolder folder;
    const Bytes file = Noise(c.version, 0x0BADF00D);
    writeBytes(folder.file("viq.ini"), file);
    auto s = Fresh();
    s->loadAtStartUp();
    if (c.accepted) {
      EXPECT_EQ(Image(*s), file);  // whatever the other bytes say
      EXPECT_EQ(readBytes(folder.file("viq.ini")), file);
    } else {
      // Rejection discards all values from the file except the reserved word, the same result as
      // resetToDefaults.
      auto expected = Fresh();
      expected->reservedWord = 0x0BADF00D;
      EXPECT_EQ(Image(*s), Image(*expected));
      EXPECT_EQ(readBytes(folder.file("viq.ini")), Image(*expected));  // written back at once
    }
    // Must hold on both paths: the setting asks for SIMD, but the processor has the last word.
    EXPECT_EQ(useSimd, s->useSimdSetting != 0 && ProcessorHasSse2());
  }
  useSimd = simdBefore;
}

TEST(SettingsFile, StartUpWithoutFileOrWithShortFileKeepsDefaults) {
  const bool simdBefore = useSimd;
  TempProgramFolder folder;
  auto s = Fresh();
  s->loadAtStartUp();
  EXPECT_EQ(Image(*s), Image(*Fresh()));
  EXPECT_FALSE(std::filesystem::exists(folder.file("viq.ini")));  // written at shut-down only

  // A file that ends before the version value: its prefix is taken, the rest stays default.
  Bytes prefix = {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 1, 0};
  // These 10 bytes end before the version at 12, so the default 5.7 stays, the record is accepted
  // and the file is not rewritten. Bytes 4 to 7 read as 0x11223344, lowest byte first.
  writeBytes(folder.file("viq.ini"), prefix);
  s->loadAtStartUp();
  EXPECT_EQ(s->conditionalOperations, 0);
  EXPECT_EQ(s->autoQuery, 0);
  EXPECT_EQ(s->reservedWord, 0x11223344);
  EXPECT_EQ(s->autoMenu, 1);
  EXPECT_EQ(s->version, 5.7f);
  EXPECT_EQ(s->scrollAmount, 50);
  EXPECT_EQ(readBytes(folder.file("viq.ini")), prefix);

  // Use SIMD off in the file keeps the switch off.
  auto off = Fresh();
  off->useSimdSetting = 0;
  ASSERT_FALSE(off->writeFile("viq.ini"));
  // Set to true beforehand, so the false below must come from the load.
  useSimd = true;
  s->loadAtStartUp();
  EXPECT_FALSE(useSimd);
  useSimd = simdBefore;
}

TEST(SettingsFile, TextFieldsAreBoundedByTheirField) {
  auto s = Fresh();
  EXPECT_EQ(Text(s->fileParams.batchExtension), "PNG");
  EXPECT_EQ(Text(s->fileParams.batchSuffix), "");
  EXPECT_EQ(Text(s->layerParams.viewKernelFormat), "%8.3f");

  // A file may leave a text without its zero: it reads as the whole field, nothing beyond.
  std::memset(s->fileParams.batchExtension, 'x', sizeof s->fileParams.batchExtension);
  // With no zero in the field, the reader has to stop at its 256 bytes and not run into the next
  // one.
  EXPECT_EQ(Text(s->fileParams.batchExtension), std::string(256, 'x'));
  std::memset(s->layerParams.saveKernelFormat, 'y', 256);
  EXPECT_EQ(Text(s->layerParams.saveKernelFormat).size(), 256u);

  // Storing a text that is too long cuts it and keeps the next field.
  std::int32_t maxChars = s->fileParams.batchMaximumCharacters;
  SetText(s->fileParams.batchExtension, std::string(400, 'z'));
  // 255 characters, as the last byte of the field is needed for the terminating zero.
  EXPECT_EQ(Text(s->fileParams.batchExtension), std::string(255, 'z'));
  EXPECT_EQ(s->fileParams.batchMaximumCharacters, maxChars);
  SetText(s->fileParams.batchSuffix, "_small");
  EXPECT_EQ(Text(s->fileParams.batchSuffix), "_small");
}

TEST(SettingsFile, RecentListAccessorsStayInsideTheList) {
  struct Case {
    std::int32_t length, index;
    int count, current;
  };
  // The length is clamped to 0 to 25, then the index to the last valid entry: length 10 with index
  // 40 gives 10 and 9. An empty list gives index 0.
  const Case cases[] = {
      {25, 3, 25, 3},   {25, 24, 25, 24}, {1000, 5, 25, 5}, {25, 1000, 25, 24}, {-4, 2, 0, 0},
      {10, 40, 10, 9},  {10, -7, 10, 0},  {0, 0, 0, 0},     {INT32_MIN, INT32_MAX, 0, 0},
  };
  auto s = Fresh();
  for (int i = 0; i < 25; i++) s->recentOperations[i] = 4100 + i;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << ", " << c.index);
    s->recentLength = c.length;
    s->recentIndex = c.index;
    EXPECT_EQ(s->recentCount(), c.count);
    EXPECT_EQ(s->recentCurrent(), c.current);
  }
  EXPECT_EQ(s->recentAt(0), 4100);
  EXPECT_EQ(s->recentAt(24), 4124);
  // Positions outside the list read as 0, and writes to them below must change no byte of the
  // record.
  EXPECT_EQ(s->recentAt(25), 0);
  EXPECT_EQ(s->recentAt(-1), 0);
  Bytes before = Image(*s);
  s->setRecentAt(25, 1);
  s->setRecentAt(-1, 1);
  s->setRecentAt(1000, 1);
  EXPECT_EQ(Image(*s), before);
  s->setRecentAt(24, 4200);
  EXPECT_EQ(s->recentAt(24), 4200);
}

}  // namespace
