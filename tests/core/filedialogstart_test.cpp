// Where a file dialog opens for the path it starts with: a name taken in the folder the program
// was started in, and a remembered folder that is gone replaced by the nearest one still there,
// with the bare file name.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/api/ui.h"
#include "platform/core/folder.h"
#include "tests/support/test_hooks.h"

namespace {

TEST(FileDialogStart, OpensTheNearestFolderThatIsThereWithTheBareName) {
  viqtest::TempProgramFolder temp;
  const std::string root = temp.path().substr(0, temp.path().size() - 1);
  std::filesystem::create_directory(temp.file("pictures"));
  viqtest::writeBytes(temp.file("pictures/a.png"), {1});
  std::string start = platform::startFolder();
  start.pop_back();
  struct Case {
    std::string path, folder, name;
  } cases[] = {
      {temp.file("pictures/a.png"), root + "/pictures", "a.png"},
      {temp.file("pictures/new.png"), root + "/pictures", "new.png"},
      {temp.file("pictures"), root + "/pictures", ""},
      {temp.file("pictures/"), root + "/pictures", ""},
      {temp.file("gone/deeper/a.png"), root, "a.png"},
      {temp.file("gone/deeper/"), root, ""},
      {temp.file("pictures/a.png/b.png"), root + "/pictures", "b.png"},
      {"./gone-from-the-start-folder/./a.png", start, "a.png"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const platform::FileDialogStart s = platform::fileDialogStart(c.path);
    EXPECT_EQ(s.folder, c.folder);
    EXPECT_EQ(s.name, c.name);
  }
}

}  // namespace
