/*
 * Checks the owning containers: counted vectors, stroke points, byte matrices and arrays of
 * matrices, vectors or masks. They share one storage rule, tested by comparing block pointers:
 * resizing to the present size keeps the block and its contents, while another size replaces it.
 * Copies get blocks of their own, and moves leave the source empty. The file tests work in a
 * temporary program folder, where the containers take bare file names and the test opens the same
 * files through folder.file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "numeric/containers.h"
#include "numeric/programfiles.h"
#include "tests/support/test_hooks.h"

namespace {

using viqtest::readBytes;
using viqtest::TempProgramFolder;
using viqtest::writeBytes;

// Copies each value in the machine's own byte order, so the expected file contents match an
// integer written straight from memory.
std::vector<unsigned char> int32Bytes(std::initializer_list<std::int32_t> values) {
  std::vector<unsigned char> out;
  for (std::int32_t v : values) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

std::vector<int> elements(const intvector& v) { return std::vector<int>(v.data, v.data + v.count); }

TEST(CountedVectors, FillNearestAndMinMax) {
  intvector v;
  v.resize(3);
  v[0] = 5;
  v[1] = 9;
  v[2] = 7;
  EXPECT_EQ(v.nearest(8), 9);  // 9 and 7 are both at distance 1: the first wins
  EXPECT_EQ(v.nearest(-100), 5);
  EXPECT_EQ(v.nearest(7), 7);
  int lo, hi;
  v.minMax(lo, hi);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 9);
  int* block = v.data;
  v.resize(3).fill(-2);
  EXPECT_EQ(v.data, block);
  EXPECT_EQ(elements(v), std::vector<int>({-2, -2, -2}));
  v.resize(0);
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(v.data, nullptr);
}

TEST(CountedVectors, CopiesAndMovesOwnTheirBlocks) {
  vec3array a;
  a.allocate(3);
  EXPECT_EQ(a[2].x + a[2].y + a[2].z, 0.0f);
  a[1] = {1, 2, 3};
  vec3array b(a);
  EXPECT_NE(b.data, a.data);
  EXPECT_EQ(b[1].z, 3.0f);
  vec3array c(std::move(b));
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.count, 0);
  c = a;
  // The second assignment meets a destination that already holds three elements, so a move into a
  // filled vector is covered as well as one into a new vector.
  c = std::move(a);
  EXPECT_EQ(c.count, 3);

  bytevector bytes;
  bytes.resize(5);
  std::uint8_t* block = bytes.data;
  bytes.resize(5);
  EXPECT_EQ(bytes.data, block);
  bytes.clear();
  EXPECT_EQ(bytes.count, 0);
  EXPECT_EQ(bytes.data, nullptr);
  floatvector f;
  f.allocate(4).allocate(2);  // a second allocate replaces the block
  EXPECT_EQ(f.count, 2);
  EXPECT_THROW(f.allocate(-1), std::bad_alloc);
}

// The file is a row of 4-byte integers: element size, element count, then the elements. Two
// elements therefore give 4, 2, 640, -480, which is 16 bytes.
TEST(IntVectorFile, WritesTheLayoutAndReadsItBack) {
  TempProgramFolder folder;
  intvector v;
  v.resize(2);
  v[0] = 640;
  v[1] = -480;
  v.write("dimensions.temp");
  EXPECT_EQ(readBytes(folder.file("dimensions.temp")), int32Bytes({4, 2, 640, -480}));
  intvector back;
  back.read("dimensions.temp");
  EXPECT_EQ(elements(back), std::vector<int>({640, -480}));
  // The element-size field is not used: elements are 4 bytes whatever it says.
  writeBytes(folder.file("odd.temp"), int32Bytes({8, 3, 1, 2, 3}));
  back.read("odd.temp");
  EXPECT_EQ(elements(back), std::vector<int>({1, 2, 3}));
}

// A refused read must leave the old elements in place, so the header and length have to be checked
// before the vector is resized. The cases are a header of 6 bytes instead of 8, three elements
// promised with two present, a count of -1, and a count of 2^31 - 1 with one element present.
TEST(IntVectorFile, RefusesMissingTruncatedAndAbsurdFilesAndKeepsTheVector) {
  TempProgramFolder folder;
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"short-header", {4, 0, 0, 0, 2, 0}},
      {"truncated", int32Bytes({4, 3, 1, 2})},
      {"negative", int32Bytes({4, -1})},
      {"absurd", int32Bytes({4, 0x7fffffff, 1})},
  };
  intvector v;
  v.resize(2);
  v[0] = 11;
  v[1] = 12;
  for (const Case& c : cases) {
    writeBytes(folder.file(c.name), c.bytes);
    try {
      v.read(c.name);
      // Reached only if read returns normally; without it a file that was wrongly accepted would
      // skip the check of the thrown text.
      ADD_FAILURE() << c.name << " was read";
    } catch (const char* text) {
      EXPECT_STREQ(text, "PROBLEM OPENING FILE!") << c.name;
    }
    EXPECT_EQ(elements(v), std::vector<int>({11, 12})) << c.name;
  }
  EXPECT_THROW(v.read("missing.temp"), const char*);
  programFolder = folder.path() + "no-such-folder/";
  EXPECT_THROW(v.write("x.temp"), const char*);
}

// Gaps are filled by stepping along the longer axis and rounding the other coordinate. From (4, 4)
// to (1, 2), y passes 3.33 and 2.67, both rounded to 3, giving (3, 3) and (2, 3). Repeated points
// stay, and when the capacity runs out the tail is lost: with 3 slots the end point (3, 0) is
// dropped.
TEST(PointArray, FillGapsJoinsStrokePointsWithinCapacity) {
  struct Case {
    std::vector<intpoint> stroke;
    int capacity;
    std::vector<std::pair<int, int>> expected;
  } cases[] = {
      {{{0, 0}, {3, 0}}, 10, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {{{0, 0}, {3, 0}}, 3, {{0, 0}, {1, 0}, {2, 0}}},
      {{{0, 0}, {1, 1}, {1, 4}}, 10, {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {{{4, 4}, {1, 2}}, 10, {{4, 4}, {3, 3}, {2, 3}, {1, 2}}},
      {{{2, 2}, {2, 2}, {5, 3}}, 10, {{2, 2}, {2, 2}, {3, 2}, {4, 3}, {5, 3}}},
  };
  for (const Case& c : cases) {
    pointarray points;
    points.resize(c.capacity);
    for (std::size_t i = 0; i < c.stroke.size(); i++) points[static_cast<int>(i)] = c.stroke[i];
    int n = static_cast<int>(c.stroke.size());
    // n goes in as the number of stroke points and comes back as the number after filling, so the
    // loop below reads just the points in use.
    points.fillGaps(n);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < n; i++) got.push_back({points[i].x, points[i].y});
    EXPECT_EQ(got, c.expected) << "capacity " << c.capacity;
  }
  // n not below the capacity: nothing happens.
  pointarray full;
  full.resize(2);
  full[0] = {0, 0};
  full[1] = {9, 0};
  int n = 2;
  full.fillGaps(n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(full[1].x, 9);
}

TEST(ByteMatrix, StorageAndDisk) {
  bytematrix b(5, 5);
  ASSERT_NE(b.x, nullptr);
  EXPECT_EQ(b.z[3], b.x + 15);
  // 21 of the 25 cells are set because the four corners fall outside the disc; the two checks
  // below read a corner and the cell next to it.
  EXPECT_EQ(b.makeDisk(), 21);
  EXPECT_EQ(b.z[0][0], 0);
  EXPECT_EQ(b.z[0][1], 1);
  std::uint8_t* block = b.x;
  b.dim(5, 5);
  EXPECT_EQ(b.x, block);
  b.dim(7, 7);
  EXPECT_EQ(b.makeDisk(), 37);
  bytematrix copy(b);
  EXPECT_NE(copy.x, b.x);
  EXPECT_EQ(copy.z[3][0], 1);
  b.dim(0, 3);
  EXPECT_EQ(b.x, nullptr);
  EXPECT_EQ(b.mn, 0);
}

TEST(MatrixArray, ResizeAllocLikeAndCopies) {
  matrixarray a(3, 4, 2);
  ASSERT_EQ(a.count, 3);
  a[1].x[5] = 7;
  matrix* items = a.items;
  a.resize(3);
  EXPECT_EQ(a.items, items);
  EXPECT_EQ(a[1].x[5], 7.0f);
  matrixarray b;
  b.allocLike(a);
  EXPECT_EQ(b.count, 3);
  EXPECT_EQ(b[2].m, 4);
  EXPECT_EQ(b[2].n, 2);
  matrixarray c(a);
  EXPECT_EQ(c[1].x[5], 7.0f);
  EXPECT_NE(c[1].x, a[1].x);
  // The copy still carries the 7 taken from a, which would add 49; once zeroed, only 3 and -4
  // count, giving 9 + 16 = 25.
  c.zero();
  c[0].x[0] = 3;
  c[2].x[7] = -4;
  EXPECT_EQ(c.sumSquares(), 25.0f);
  // A different count makes new empty items rather than keeping the first two, so a[0] loses its
  // 4x2 shape.
  a.resize(2);
  EXPECT_EQ(a[0].mn, 0);
  a.clear();
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.items, nullptr);

  matrixarray2 nested;
  nested.allocate(2);
  nested[1].allocate(3);
  matrixarray2 nestedCopy(nested);
  EXPECT_EQ(nestedCopy[1].count, 3);
  nested.resize(2);
  EXPECT_EQ(nested[1].count, 3);
  intvectorarray vectors;
  vectors.allocateSized(3, 4).zero();
  EXPECT_EQ(vectors[2].count, 4);
  EXPECT_EQ(vectors[2][3], 0);
  bitmaskarray masks;
  masks.resize(2);
  EXPECT_EQ(masks[1].words, 0);
  masks[1].dim(40, 1);
  masks.resize(2);
  EXPECT_EQ(masks[1].words, 2);
  masks.resize(1);
  EXPECT_EQ(masks[0].words, 0);
}

// Each matrix has its own shape and values, so files read back in the wrong order would show: item
// 2 is 3x2 and ends with 10*2 + 5 = 25. Passing true to readMats deletes the files after reading,
// which is why the second read throws.
TEST(MatrixArray, NumberedMatFiles) {
  TempProgramFolder folder;
  matrixarray a(3);
  for (int i = 0; i < 3; i++) {
    a[i].dim(i + 1, 2);
    for (int k = 0; k < a[i].mn; k++) a[i].x[k] = static_cast<float>(10 * i + k);
  }
  a.writeMats("lev", 1);
  for (const char* name : {"lev1.0.mat", "lev1.1.mat", "lev1.2.mat"})
    EXPECT_TRUE(std::filesystem::exists(folder.file(name))) << name;
  EXPECT_EQ(NumberedMatName("temp", 2, 0), "temp2.0.mat");
  matrixarray b(3);
  b.readMats("lev", 1, true);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(b[i].m, i + 1);
    EXPECT_EQ(b[i].x[b[i].mn - 1], static_cast<float>(10 * i + b[i].mn - 1));
  }
  EXPECT_FALSE(std::filesystem::exists(folder.file("lev1.0.mat")));
  EXPECT_THROW(b.readMats("lev", 1, false), const char*);
}

}  // namespace
