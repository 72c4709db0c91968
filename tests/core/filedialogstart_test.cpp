// Names taken in the folder the program was started in, made absolute without "." or ".." parts;
// and where a file dialog opens for the path it starts with: a remembered folder that is gone
// replaced by the nearest one still there, with the bare file name.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/api/ui.h"
#include "platform/core/folder.h"
#include "tests/support/test_hooks.h"

namespace {

// As the system resolves it, and as the window's title shows it: the folder found through links
// and "..", the file's own name as given. With lnk -> far/deep, "lnk/../in.png" is far/in.png (as
// cat or cp read it), not the in.png beside lnk.
TEST(AbsoluteName, NamesTheFileTheSystemResolvesWithoutDotOrDotDotParts) {
  namespace fs = std::filesystem;
  viqtest::TempProgramFolder temp;
  const std::string root = fs::canonical(temp.path()).string();
  fs::create_directories(temp.file("y"));
  fs::create_directories(temp.file("far/deep"));
  fs::create_directory_symlink("../far/deep", temp.file("y/lnk"));
  fs::create_symlink("far/deep", temp.file("pic.png"));
  const std::string start = platform::startFolder();
  ASSERT_GT(start.size(), 1u) << "the tests run in a folder below the root";
  const std::string parent = start.substr(0, start.rfind('/', start.size() - 2) + 1);
  struct Case {
    std::string name, absolute;
  } cases[] = {
      {temp.file("y/lnk/../in.png"), root + "/far/in.png"},
      {temp.file("y/lnk/in.png"), root + "/far/deep/in.png"},
      {temp.file("y/./lnk/../../y/in.png"), root + "/y/in.png"},
      {temp.file("y/lnk/.."), root + "/far"},
      {temp.file("y/lnk/../"), root + "/far/"},
      {temp.file("pic.png"), root + "/pic.png"},                  // a link as the file itself stays
      {temp.file("y/missing/./a.png"), root + "/y/missing/a.png"},  // below what exists: as given
      {temp.file("y/missing/../a.png"), root + "/y/missing/../a.png"},
      {"../x/in.png", parent + "x/in.png"},
      {"./in.png", start + "in.png"},
      {"/../in.png", "/in.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::absoluteName(c.name), c.absolute) << c.name;
}

TEST(FileDialogStart, OpensTheNearestFolderThatIsThereWithTheBareName) {
  viqtest::TempProgramFolder temp;
  // The folders come back as the program reaches them: by their real path, also where $TMPDIR
  // goes through a symbolic link.
  const std::string root = std::filesystem::canonical(temp.path()).string();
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
