/*
 * Checks how a matrix owns, reshapes, copies and lends its memory, and how it goes to and from
 * .mat files and text. Failure matters as much as success here: running out of memory must leave
 * an empty matrix, while a bad file must leave the old contents. File tests work in a
 * TempProgramFolder, where bare file names land, and TestHooks gathers the reports and messages
 * that tests compare. Tests that change process-wide settings, such as useSimd, installFolder or
 * the address space limit, put them back for the tests that follow.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>
#include <unistd.h>

#include "numeric/matrix2.h"
#include "numeric/programfiles.h"
#include "numeric/simd.h"
#include "tests/support/full_disk.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::readBytes;
using viqtest::TempProgramFolder;
using viqtest::TestHooks;
using viqtest::writeBytes;

// Consecutive values make a misplaced or lost element show up in a comparison.
matrix filled(int m, int n, float start = 1) {
  matrix a(m, n);
  for (int i = 0; i < a.mn; i++) a.x[i] = start + static_cast<float>(i);
  return a;
}

std::vector<float> values(const matrix& a) { return std::vector<float>(a.x, a.x + a.mn); }

TEST(MatrixStorage, ZeroSizedShapes) {
  // The constructor drops both sizes when one is zero, whereas dim below keeps the height of 7.
  // Neither leaves a block to point to.
  matrix a(0, 7);
  EXPECT_EQ(a.m, 0);
  EXPECT_EQ(a.n, 0);
  EXPECT_EQ(a.x, nullptr);
  a.dim(0, 7);
  EXPECT_EQ(a.m, 0);
  EXPECT_EQ(a.n, 7);
  EXPECT_EQ(a.mn, 0);
  EXPECT_EQ(a.x, nullptr);
  EXPECT_EQ(a.z, nullptr);
}

TEST(MatrixStorage, RowPointersAndAlignment) {
  matrix a(5, 3);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.x) % 16, 0u);
  for (int j = 0; j < 3; j++) EXPECT_EQ(a.z[j], a.x + 5 * j);
  // Column 2 of row 1 lies at 5 * 1 + 2 = 7.
  EXPECT_EQ(a.at(2, 1), a.x + 7);
}

TEST(MatrixStorage, DimKeepsIpOnSameShapeAndValuesOnSameCount) {
  matrix a = filled(3, 2);
  a.allocateIp(4);
  a.ip[0] = 42;
  float* block = a.x;
  a.dim(3, 2);
  ASSERT_NE(a.ip, nullptr);
  EXPECT_EQ(a.ip[0], 42);
  // Both shapes hold 6 elements, so the block and its values stay. The row pointers are set anew
  // for a width of 2, and the index array is dropped because the shape changed.
  a.dim(2, 3);
  EXPECT_EQ(a.ip, nullptr);
  EXPECT_EQ(a.x, block);
  EXPECT_EQ(values(a), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(a.z[1], a.x + 2);
}

TEST(MatrixStorage, AssignmentKeepsShapeWhenCountsAgree) {
  for (bool simd : {false, true}) {
    // Both copy paths must agree; without SSE2 the second round repeats the plain one.
    useSimd = simd && ProcessorHasSse2();
    matrix src = filled(2, 3);
    matrix a(3, 2);
    // With 6 elements on both sides only the values are taken, and a stays 3 wide and 2 high. The
    // 4 x 4 matrix below has another count and so takes the source's shape too.
    a = src;
    EXPECT_EQ(a.m, 3);
    EXPECT_EQ(a.n, 2);
    EXPECT_EQ(values(a), values(src));
    matrix b(4, 4);
    b = src;
    EXPECT_EQ(b.m, 2);
    EXPECT_EQ(b.n, 3);
    EXPECT_EQ(values(b), values(src));
  }
  useSimd = false;
}

TEST(MatrixStorage, IndexArraysAreCopiedWhole) {
  matrix target = filled(2, 3);
  target.allocateIp(3);
  target.ip[0] = 7;
  target = filled(2, 3, 10);  // source without ip
  ASSERT_NE(target.ip, nullptr);
  EXPECT_EQ(target.ip[0], 7);

  // A weight table keeps one index per row, more than m + 1.
  matrix table = filled(2, 6);
  table.allocateIp(6);
  for (int j = 0; j < 6; j++) table.ip[j] = 100 + j;
  matrix copy(table);
  // Stops the test before the loop could read past a shorter copy.
  ASSERT_GE(copy.ipCount, 6);
  for (int j = 0; j < 6; j++) EXPECT_EQ(copy.ip[j], 100 + j);
}

TEST(MatrixStorage, ViewsLeaveTheBufferAlone) {
  std::vector<float> buffer(12, 3.0f);
  {
    // The view works directly on the vector's memory and must not free it, or the vector would
    // later free it a second time.
    matrixview v(buffer.data(), 4, 3);
    EXPECT_EQ(v.z[2], buffer.data() + 8);
    v.x[5] = 9;
  }
  EXPECT_EQ(buffer[5], 9);
  matrix a;
  a.attach(buffer.data(), 6, 2);
  EXPECT_EQ(a.mn, 12);
  // Detaching only forgets the buffer, which still belongs to the vector.
  a.detach();
  EXPECT_EQ(a.x, nullptr);
  EXPECT_EQ(a.mn, 0);
}

TEST(MatrixStorage, OutOfMemoryShowsTheTextEmptiesAndThrows) {
  TestHooks hooks;
  matrix a = filled(4, 4);
  // 46341 x 46341 elements cannot be counted in 32 bits, so the allocation cannot succeed.
  EXPECT_THROW(a.dim(46341, 46341), std::bad_alloc);
  EXPECT_EQ(a.mn, 0);
  EXPECT_EQ(a.m, 0);
  EXPECT_EQ(a.x, nullptr);
  ASSERT_EQ(hooks.memoryReports.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // size is 46341 * 46341 * 4 bytes, about 8589.95 million.
  EXPECT_EQ(hooks.memoryReports[0].rfind(
                "Out of memory!\n\nFailed to allocate 8589.95 MB memory for matrix x member.\n\nmatrix::dim", 0),
            0u)
      << hooks.memoryReports[0];
  EXPECT_THROW(matrix(-3, 5), std::bad_alloc);
}

#ifndef VIQ_SANITIZED
// Here the count, 750 million, fits in 32 bits, so it is the allocation itself that fails.
// Sanitizers reserve large ranges of address space, which does not go with such a limit.
TEST(MatrixStorage, OutOfMemoryUnderAnAddressSpaceLimit) {
  TestHooks hooks;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit tight = old;
  // Only the soft limit is lowered; the hard one stays, so the old value can be set again without
  // privilege.
  tight.rlim_cur = 1ull << 31;  // 2 GB of address space: 3 GB of floats cannot be had
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  matrix a = filled(2, 2);
  bool threw = false;
  try {
    a.dim(30000, 25000);
  } catch (std::bad_alloc&) {
    threw = true;
  }
  // The limit is lifted before any expectation runs, since reporting a result may need memory too.
  setrlimit(RLIMIT_AS, &old);
  EXPECT_TRUE(threw);
  EXPECT_EQ(a.mn, 0);
  ASSERT_EQ(hooks.memoryReports.size(), 1u);
  EXPECT_NE(hooks.memoryReports[0].find("Failed to allocate 3000.00 MB memory for matrix x member."),
            std::string::npos);
}
#endif

TEST(MatFile, RoundTripIsByteExact) {
  TempProgramFolder folder;
  matrix a = filled(3, 2, -1.5f);
  a.writeMat("a.mat");
  std::vector<unsigned char> bytes = readBytes(folder.file("a.mat"));
  // The file is a header of three 32-bit integers, width, height and count, followed by 6 raw
  // floats of 4 bytes.
  ASSERT_EQ(bytes.size(), 12u + 24u);
  std::int32_t header[3];
  std::memcpy(header, bytes.data(), 12);
  EXPECT_EQ(header[0], 3);
  EXPECT_EQ(header[1], 2);
  EXPECT_EQ(header[2], 6);
  EXPECT_EQ(std::memcmp(bytes.data() + 12, a.x, 24), 0);

  matrix b;
  b.readMat("a.mat");
  EXPECT_EQ(b.m, 3);
  EXPECT_EQ(b.n, 2);
  EXPECT_EQ(values(b), values(a));
  b.writeMat(folder.file("b.mat"), true);
  EXPECT_EQ(readBytes(folder.file("b.mat")), bytes);

  matrix e;
  e.writeMat("e.mat");
  EXPECT_EQ(readBytes(folder.file("e.mat")).size(), 12u);
  matrix f = filled(2, 2);
  // A file with only a header is valid and empties a matrix that held values.
  f.readMat("e.mat");
  EXPECT_EQ(f.mn, 0);
}

TEST(MatFile, NumberedNamesAndDeleteAfter) {
  TempProgramFolder folder;
  matrix a = filled(2, 2);
  a.writeNumberedMat("temp", 3, "mat");
  EXPECT_TRUE(std::filesystem::exists(folder.file("temp3.mat")));
  matrix b;
  // The last argument deletes the file once it has been read, so the same call throws the second
  // time.
  b.readNumberedMat("temp", 3, "mat", true);
  EXPECT_EQ(values(b), values(a));
  EXPECT_FALSE(std::filesystem::exists(folder.file("temp3.mat")));
  EXPECT_THROW(b.readNumberedMat("temp", 3, "mat", true), const char*);
}

TEST(ProgramFiles, ShippedFilesComeFromTheProgramFolderThenTheInstallFolder) {
  TempProgramFolder folder;
  // The process id keeps test runs at the same time apart. The closing slash is needed because
  // file names are appended directly.
  const std::string install = std::filesystem::temp_directory_path() / ("viq-install-" + std::to_string(getpid()) + "/");
  std::filesystem::create_directories(install);
  const std::string previous = installFolder;
  installFolder = install;
  writeBytes(install + "both", {1});
  writeBytes(folder.file("both"), {2});
  writeBytes(install + "installed", {3});
  EXPECT_EQ(ShippedPath("both"), folder.file("both")) << "the program folder's copy comes first";
  EXPECT_EQ(ShippedPath("installed"), install + "installed");
  EXPECT_EQ(ShippedPath("missing"), folder.file("missing")) << "a missing file is reported as the program folder's";
  installFolder = previous;
  std::filesystem::remove_all(install);
}

TEST(MatFile, MnFieldIsNotUsedByReaders) {
  TempProgramFolder folder;
  std::vector<unsigned char> bytes(12 + 16);
  // The count of 99 contradicts 2 * 2; the reader must go by width times height and take the 4
  // values present.
  std::int32_t header[3] = {2, 2, 99};
  std::memcpy(bytes.data(), header, 12);
  float v[4] = {1, 2, 3, 4};
  std::memcpy(bytes.data() + 12, v, 16);
  writeBytes(folder.file("odd.mat"), bytes);
  matrix a;
  a.readMat("odd.mat");
  EXPECT_EQ(a.mn, 4);
  EXPECT_EQ(values(a), (std::vector<float>{1, 2, 3, 4}));
}

TEST(MatFile, BadFilesThrowAndLeaveTheMatrixAlone) {
  TempProgramFolder folder;
  // The payload is counted in bytes: 4 x 4 floats need 64, so 60 leaves the last one missing. For
  // 65536 x 65536 the product is 2^32, which wraps to 0 in 32 bits and would then agree with the
  // header's count of 0.
  auto header = [](std::int32_t m, std::int32_t n, std::int32_t mn, size_t payload) {
    std::vector<unsigned char> b(12 + payload, 0);
    std::int32_t h[3] = {m, n, mn};
    std::memcpy(b.data(), h, 12);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"empty file", {}},
      {"short header", {1, 0, 0, 0, 1, 0}},
      {"fewer values than promised", header(4, 4, 16, 60)},
      {"negative width", header(-4, 4, -16, 64)},
      {"negative height", header(4, -1, -4, 64)},
      {"count beyond 32 bits", header(65536, 65536, 0, 64)},
      {"absurd size from a 12-byte header", header(2147483647, 1, 2147483647, 0)},
  };
  for (const Case& c : cases) {
    writeBytes(folder.file("bad.mat"), c.bytes);
    matrix a = filled(3, 3);
    try {
      // Asks for deletion after reading, so that the check below can show that a failed read keeps
      // the file.
      a.readMat("bad.mat", true);
      ADD_FAILURE() << c.what << ": no throw";
    } catch (const char* text) {
      EXPECT_STREQ(text, "PROBLEM OPENING FILE!") << c.what;
    }
    EXPECT_EQ(a.m, 3) << c.what;
    EXPECT_EQ(values(a), values(filled(3, 3))) << c.what;
    EXPECT_TRUE(std::filesystem::exists(folder.file("bad.mat"))) << "delete-after only after a read: " << c.what;
  }
  matrix a;
  EXPECT_THROW(a.readMat("missing.mat"), const char*);
  EXPECT_THROW(a.writeMat("no/such/folder.mat"), const char*);
}

// A write that fails part way (here at a limit on the size of files, as at a full disk or a
// quota) throws and leaves the previous file whole and nothing beside it: for a file that a new
// one replaces, and for one written in place (it has a second name).
TEST(MatFile, FailedWriteKeepsThePreviousFile) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "written in place" : "replaced");
    TempProgramFolder folder;
    matrix a = filled(2, 2);
    a.writeMat("keep.mat");
    std::vector<std::string> names = {"keep.mat"};
    if (inPlace) {
      // A hard link gives the same file a second name, and both names must still show the old
      // bytes afterwards.
      ASSERT_EQ(::link(folder.file("keep.mat").c_str(), folder.file("other.mat").c_str()), 0);
      names.push_back("other.mat");
    }
    const auto before = readBytes(folder.file("keep.mat"));
    matrix b = filled(5, 5);  // 112 bytes, against 28 before
    {
      // The limit lies between the old 28 bytes and the new 112, so the write can begin but not
      // finish. It applies to this block only.
      viqtest::FileSizeLimit limit(64);
      EXPECT_THROW(b.writeMat("keep.mat"), const char*);
    }
    for (const std::string& name : names) EXPECT_EQ(readBytes(folder.file(name)), before) << name;
    // Exact equality also rules out a temporary file left behind.
    EXPECT_EQ(viqtest::folderEntries(folder.path()), names);
  }
}

TEST(MatrixText, ParseListEntries) {
  TestHooks hooks;
  matrix a(3, 1);
  a.parseList("1, 2*3, 8/4");
  EXPECT_EQ(values(a), (std::vector<float>{1, 6, 2}));

  // The unexpected separator is reported with the rest of the text, yet the 2 after it is still
  // read. The third element has no entry and goes from its earlier 2 to 0.
  a.parseList("1;2");
  EXPECT_EQ(values(a), (std::vector<float>{1, 2, 0}));
  EXPECT_EQ(hooks.messages, (std::vector<std::string>{";2"}));

  for (const char* bad : {"5/0", "", "x", "3*"}) {
    try {
      a.parseList(bad);
      ADD_FAILURE() << bad;
    } catch (const char* text) {
      EXPECT_EQ(std::string(text), std::string("Invalid entry:\n") + bad + "\nTry again!");
    }
  }

  matrix b;
  // The second argument is the height: 6 values in 2 rows give a width of 3.
  b.parseListDim("1,2,3,4,5,6", 2);
  EXPECT_EQ(b.m, 3);
  EXPECT_EQ(b.n, 2);
  EXPECT_EQ(values(b), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(MatrixText, ParseEntry) {
  EXPECT_DOUBLE_EQ(ParseEntry("2*3"), 6);
  // Reading ends at the blank, and the 4 is ignored.
  EXPECT_DOUBLE_EQ(ParseEntry("3 4"), 3);
  EXPECT_DOUBLE_EQ(ParseEntry("1/4"), 0.25);
  EXPECT_THROW(ParseEntry("abc"), const char*);
  EXPECT_THROW(ParseEntry("1/0"), const char*);
}

TEST(MatrixText, ToTextWritesOneLinePerColumn) {
  matrix a = filled(2, 3);
  std::string out;
  // The first format appends a value to the text so far and the second starts a line, so the
  // result begins with a line break and ends without one. Column 0 holds elements 0, 2 and 4,
  // hence 1, 3, 5.
  a.toText(out, "%s %18.15e", "%s\n");
  EXPECT_EQ(out,
            "\n 1.000000000000000e+00 3.000000000000000e+00 5.000000000000000e+00"
            "\n 2.000000000000000e+00 4.000000000000000e+00 6.000000000000000e+00");
}

}  // namespace
