// The main() of the test executables that bring none of their own: the tests run with temporary
// folders of their own (see own_folders.h).

#include <gtest/gtest.h>

#include "tests/support/own_folders.h"

int main(int argc, char** argv) {
  viqtest::OwnTemporaryFolders folders;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
