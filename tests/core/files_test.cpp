#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/core/files.h"
#include "tests/support/test_hooks.h"

namespace {

// What a folder holds besides the named file: a writer must leave no temporary file behind.
int otherFiles(const std::string& folder, const std::string& name) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename() != name) n++;
  return n;
}

TEST(WriteFileAtomically, ReplacesTheFileOnlyWhenTheWriterSucceeds) {
  viqtest::TempProgramFolder folder;
  const std::string path = folder.file("out.bin");
  auto writeText = [](const char* text) {
    return [text](std::FILE* f) { return platform::writeAll(f, text, std::char_traits<char>::length(text)); };
  };
  ASSERT_TRUE(platform::writeFileAtomically(path, writeText("old")));
  EXPECT_EQ(viqtest::readBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));

  // A writer that reports failure, and one that throws: the old file stays, no temporary is left.
  EXPECT_FALSE(platform::writeFileAtomically(path, [](std::FILE* f) {
    platform::writeAll(f, "partial", 7);
    return false;
  }));
  EXPECT_THROW(platform::writeFileAtomically(path,
                                             [](std::FILE* f) -> bool {
                                               platform::writeAll(f, "partial", 7);
                                               throw std::runtime_error("stop");
                                             }),
               std::runtime_error);
  EXPECT_EQ(viqtest::readBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));
  EXPECT_EQ(otherFiles(folder.path(), "out.bin"), 0);

  ASSERT_TRUE(platform::writeFileAtomically(path, writeText("new!")));
  EXPECT_EQ(viqtest::readBytes(path).size(), 4u);
  EXPECT_EQ(otherFiles(folder.path(), "out.bin"), 0);
  EXPECT_FALSE(platform::writeFileAtomically(folder.file("no/such/folder.bin"), writeText("x")));
}

}  // namespace
