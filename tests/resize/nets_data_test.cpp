// Training sets: samples made from images, the .dat file, and cropping to a multiple.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/colorspace.h"
#include "image/layer.h"
#include "numeric/programfiles.h"
#include "numeric/random.h"
#include "numeric/sort.h"
#include "resize/neuralnet.h"
#include "resize/trainingset.h"
#include "tests/resize/nets_fixtures.h"
#include "tests/support/test_hooks.h"

using netfixtures::makeNet;
using netfixtures::randomPlane;

namespace {

// A set of n samples whose values tell the sample and the place: input i of sample s is s + i/100.
trainingset numberedSet(int n, int nin, int ny, int first = 0) {
  // The parameter first shifts the sample numbers, so that two sets can be told apart after they
  // are joined. Targets are negative, so an input cannot pass for a target: sample 3 has -3 and
  // -3.01 as its first two targets.
  trainingset set;
  set.allocate(n, nin, ny);
  for (int s = 0; s < n; s++) {
    for (int i = 0; i < nin; i++) set.inputs[s].x[i] = static_cast<float>(first + s) + i / 100.0f;
    for (int i = 0; i < ny; i++) set.targets[s].x[i] = -static_cast<float>(first + s) - i / 100.0f;
  }
  return set;
}

// Compares the bits of a whole sample. The lengths come from the first set, so the second must
// have at least as many inputs and targets per sample.
bool sameSample(const trainingset& a, int i, const trainingset& b, int j) {
  return std::memcmp(a.inputs[i].x, b.inputs[j].x, sizeof(float) * a.Nin) == 0 &&
         std::memcmp(a.targets[i].x, b.targets[j].x, sizeof(float) * a.Ny) == 0;
}

// Runs f and expects the text that the training set code throws for a bad file. An exception of
// another type passes through and fails the calling test.
void expectProblem(const std::function<void()>& f) {
  try {
    f();
    ADD_FAILURE() << "no failure";
  } catch (const char* text) {
    EXPECT_STREQ(text, "PROBLEM OPENING FILE!");
  }
}

}  // namespace

TEST(TrainingSet, SampleCountsFromImages) {
  struct Case {
    int w, h, Nin, Ny;
    // The expected size after cropping and the number of samples. The side e of the target block
    // is 2 for Ny = 4 and 4 for Ny = 16. The plane is cropped to a multiple of e and shrunk by it,
    // and a centre needs 3 pixels on each side. So 100 x 80 with Ny = 4 shrinks to 50 x 40 and
    // gives 44 x 34 centres in 8 orientations. Counts that fit no net, such as 10 inputs or 9
    // targets, give 0 samples and leave the plane uncropped.
    int croppedW, croppedH, N;
  } cases[] = {
      {100, 80, 8, 4, 100, 80, 44 * 34 * 8},
      {101, 81, 24, 16, 100, 80, 19 * 14 * 8},
      {14, 20, 48, 4, 14, 20, 1 * 4 * 8},
      {12, 40, 8, 4, 12, 40, 0},
      {40, 27, 72, 16, 40, 24, 4 * 0 * 8},
      {9, 9, 49, 16, 8, 8, 0},
      {30, 30, 10, 4, 30, 30, 0},
      {30, 30, 8, 9, 30, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.Nin << "x" << c.Ny);
    // Each case needs its own plane, because createFromImage crops the one it is given.
    matrix plane = randomPlane(c.w, c.h, 1);
    trainingset set;
    set.createFromImage(plane, c.Nin, c.Ny, 3);
    EXPECT_EQ(plane.m, c.croppedW);
    EXPECT_EQ(plane.n, c.croppedH);
    EXPECT_EQ(set.N, c.N);
    EXPECT_EQ(set.Nin, c.Nin);
    EXPECT_EQ(set.Ny, c.Ny);
    EXPECT_EQ(set.inputs.count, c.N);
  }
}

TEST(TrainingSet, SamplesAreWhatNetEnlargementSeesInEveryOrientation) {
  // A linear net answers w . v for the input v it is given: enlarging the shrunken plane (turned
  // by t) at the sample's centre must give the sample's input t, and the full-size plane's block
  // there must be its target t.
  struct Case {
    // The factor e is the side of the target block, so e x e = Ny.
    int Nin, Ny, e;
  } cases[] = {{8, 4, 2}, {48, 4, 2}, {24, 16, 4}, {49, 16, 4}, {72, 16, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Nin << "x" << c.Ny);
    // The shrunken plane is 9 x 8 for each e. With 3 pixels kept free at each edge that leaves 3 x
    // 2 centres, hence 3 x 2 x 8 = 48 samples.
    matrix P = randomPlane(9 * c.e, 8 * c.e, 2);
    const matrix original = P;
    trainingset set;
    set.createFromImage(P, c.Nin, c.Ny, 2);
    ASSERT_EQ(set.N, 3 * 2 * 8);
    matrix S(P.m / c.e, P.n / c.e), kernel;
    // The same width of 2 as in createFromImage above, so that S matches the shrunken plane behind
    // the samples.
    kernel.makeShrinkKernel(c.e, 2, 0, 0);
    S.downsampleWithKernel(original, kernel);

    neuralnet net = makeNet(c.Nin, {c.Ny}, 12, 0.3f);
    // Sample block of the centre (y, x) = (4, 5) of S: ((4 - 3) * 3 + (5 - 3)) * 8.
    const int first = 5 * 8, cy = 4, cx = 5;
    const float centre = S.z[cy][cx];
    // A plane with a single 1 at the centre is turned along with the image. Finding the 1 again
    // gives the centre's new place without repeating the rules of orient here.
    matrix marker(S.m, S.n);
    marker.zero();
    marker.z[cy][cx] = 1;
    for (int t = 0; t < 8; t++) {
      SCOPED_TRACE(t);
      matrix turnedS, turnedP, turnedMarker, enlarged;
      turnedS.orient(S, t);
      turnedP.orient(original, t);
      turnedMarker.orient(marker, t);
      const int at = static_cast<int>(std::find(turnedMarker.x, turnedMarker.x + turnedMarker.mn, 1.0f) -
                                      turnedMarker.x);
      // Splits the position in the row-by-row array into row and column, using the width of the
      // turned plane, which differs from that of S after a quarter turn.
      const int y = at / turnedMarker.m, x = at % turnedMarker.m;
      net.enlargePlane(turnedS, enlarged);
      matrix answer(c.Ny, 1);
      net.forward(set.inputs[first + t]).getOutput(answer);
      for (int i = 0; i < c.e; i++)
        for (int j = 0; j < c.e; j++) {
          // The net answers with differences from the centre pixel in units of 255, so the
          // enlarged pixel is the centre plus 255 times the output. Output i * e + j belongs to
          // row i and column j of the block.
          EXPECT_NEAR(enlarged.z[c.e * y + i][c.e * x + j], centre + 255 * answer.x[i * c.e + j], 2e-3);
          EXPECT_FLOAT_EQ(set.targets[first + t].z[i][j],
                          (turnedP.z[c.e * y + i][c.e * x + j] - centre) * kNetPixelScale);
        }
    }
    // 49 inputs are a full square, and the sample keeps them as a matrix 7 wide.
    if (c.Nin == 49) EXPECT_EQ(set.inputs[0].m, 7);
  }
}

TEST(TrainingSet, FileRoundTripAndAppend) {
  viqtest::TempProgramFolder folder;
  const trainingset twenty = numberedSet(20, 8, 4);
  twenty.write("test.dat", false);
  // A header of three 4-byte integers, then 12 floats for each of the 20 samples: 12 + 960 = 972
  // bytes.
  EXPECT_EQ(viqtest::readBytes(folder.file("test.dat")).size(), 12u + 20 * 4 * (8 + 4));
  trainingset read;
  read.read("test.dat", false);
  ASSERT_EQ(read.N, 20);
  // The four targets come back as a 2 x 2 block, not as a single row.
  EXPECT_EQ(read.targets[0].m, 2);
  for (int s = 0; s < 20; s++) EXPECT_TRUE(sameSample(read, s, twenty, s));

  // Numbered from 100, so the appended samples cannot be mistaken for the first twenty.
  const trainingset ten = numberedSet(10, 8, 4, 100);
  ten.append("test.dat", false);
  // With true the name is taken as a full path. With false, as above, it is found in the program
  // folder.
  read.read(folder.file("test.dat"), true);
  ASSERT_EQ(read.N, 30);
  for (int s = 0; s < 20; s++) EXPECT_TRUE(sameSample(read, s, twenty, s));
  for (int s = 0; s < 10; s++) EXPECT_TRUE(sameSample(read, 20 + s, ten, s));

  int n = 0, nin = 0, ny = 0;
  ReadTrainingSetHeader(n, nin, ny, "test.dat", false);
  EXPECT_EQ(n, 30);
  EXPECT_EQ(nin, 8);
  EXPECT_EQ(ny, 4);

  const trainingset sixteen = numberedSet(3, 24, 16);
  sixteen.write("s16.dat", false);
  // Reuses the set that held 30 smaller samples, so the read must also change the sample shape.
  read.read("s16.dat", false);
  EXPECT_EQ(read.targets[2].m, 4);
  EXPECT_EQ(read.targets[2].n, 4);
  EXPECT_TRUE(sameSample(read, 2, sixteen, 2));
}

TEST(TrainingSet, ShuffledReadingIsAReproduciblePermutation) {
  viqtest::TempProgramFolder folder;
  const trainingset ordered = numberedSet(50, 8, 4);
  ordered.write("test.dat", false);
  // Both shuffles start from the same seed, which is what makes their orders equal.
  SeedRandom();
  trainingset a;
  a.readShuffled("test.dat", false);
  SeedRandom();
  trainingset b;
  b.readShuffled("test.dat", false);
  // Sample i of the file goes to the place that the i-th smallest of the uniform keys names.
  SeedRandom();
  matrix keys(50, 1);
  // Draws the keys again in the order readShuffled used them. A further random draw in between,
  // there or here, would shift the keys and break the comparison below.
  keys.fillFrom(RandomUniform);
  std::vector<int> idx(50);
  SortIndexByFloat(idx.data(), keys.x, 50);
  int moved = 0;
  std::vector<int> seen(50, 0);
  for (int i = 0; i < 50; i++) {
    // If key 7 is the smallest, idx[0] is 7 and the first sample of the file must be found at
    // place 7.
    EXPECT_TRUE(sameSample(a, idx[i], ordered, i));
    EXPECT_TRUE(sameSample(a, i, b, i));
    // The first input is exactly the sample's number, 0 to 49, so it can serve as an index.
    seen[static_cast<int>(a.inputs[i].x[0])]++;
    moved += !sameSample(a, i, ordered, i);
  }
  // Fifty counters equal to 1 mean that no sample was lost or doubled.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 50);
  EXPECT_GT(moved, 25);
}

TEST(TrainingSet, DescribeTheFile) {
  viqtest::TempProgramFolder folder;
  matrix plane = randomPlane(100, 80, 3);
  trainingset set;
  set.createFromImage(plane, 8, 4, 0);
  set.write("test.dat", false);
  std::string text;
  DescribeTrainingSetFile(text, "test.dat", false);
  // The epochs per pass are the number of samples: 44 x 34 centres times 8 orientations = 11968.
  EXPECT_EQ(text, "Nin = 8, Ny = 4\n\nEpochs per pass = 11968");
}

TEST(TrainingSet, BadFilesAreRefused) {
  viqtest::TempProgramFolder folder;
  numberedSet(4, 8, 4).write("good.dat", false);
  const std::vector<unsigned char> good = viqtest::readBytes(folder.file("good.dat"));
  // Replaces one integer of the header: the sample count is at byte 0, the inputs at 4 and the
  // targets at 8.
  auto with = [&](std::size_t offset, std::int32_t v) {
    std::vector<unsigned char> b = good;
    std::memcpy(b.data() + offset, &v, 4);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
  };
  // The good file has 12 + 4 x 48 = 204 bytes, and each case breaks the match between header and
  // length. The input count 0x40000000 times 4 bytes is 2 to the power 32, which would wrap to 0
  // in 32-bit arithmetic.
  const std::vector<Case> cases = {
      {"short header", std::vector<unsigned char>(good.begin(), good.begin() + 8)},
      {"one float short", std::vector<unsigned char>(good.begin(), good.end() - 4)},
      {"absurd count", with(0, 0x7fffffff)},
      {"negative count", with(0, -1)},
      {"absurd input count", with(4, 0x40000000)},
      {"no inputs", with(4, 0)},
      {"negative targets", with(8, -4)},
      {"a text file", std::vector<unsigned char>(300, 'x')},
  };
  const trainingset kept = numberedSet(2, 8, 4, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viqtest::writeBytes(folder.file("bad.dat"), c.file);
    // Starts each case from a full set, since readShuffled below leaves it empty.
    trainingset set = kept;
    expectProblem([&] { set.read("bad.dat", false); });
    ASSERT_EQ(set.N, 2);
    EXPECT_TRUE(sameSample(set, 1, kept, 1)) << "read keeps the set";
    expectProblem([&] { set.readShuffled("bad.dat", false); });
    EXPECT_EQ(set.N, 0) << "readShuffled has cleared the set";
    expectProblem([&] { kept.append("bad.dat", false); });
    // A refused append must not have written anything, so the bad file keeps its bytes.
    EXPECT_EQ(viqtest::readBytes(folder.file("bad.dat")), c.file);
  }

  trainingset set;
  expectProblem([&] { set.read("missing.dat", false); });
  expectProblem([&] { kept.append("missing.dat", false); });
  expectProblem([&] { kept.write(folder.file("no/such/folder.dat"), true); });
  int n, nin, ny;
  expectProblem([&] { ReadTrainingSetHeader(n, nin, ny, "missing.dat", false); });
  std::string text;
  expectProblem([&] { DescribeTrainingSetFile(text, "missing.dat", false); });

  // Samples of other counts than the file's are not appended.
  expectProblem([&] { numberedSet(2, 24, 4).append("good.dat", false); });
  expectProblem([&] { numberedSet(2, 8, 16).append("good.dat", false); });
  EXPECT_EQ(viqtest::readBytes(folder.file("good.dat")), good);
}

TEST(TrainingSet, CropToMultiple) {
  layer image(103, 50, kSpaceRgb | 7);
  for (int i = 0; i < 3; i++) image.planes[i] = randomPlane(103, 50, 10 + i);
  const layer original(image);
  // 103 x 50 goes down to 100 x 48. Columns are cut at the right and rows at the bottom, so the
  // pixels that remain keep their coordinates.
  image.cropToMultiple(4);
  EXPECT_EQ(image.width, 100);
  EXPECT_EQ(image.height, 48);
  EXPECT_EQ(image.flags, kSpaceRgb | 7);
  for (int i = 0; i < 3; i++)
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 100; x++) ASSERT_EQ(image.planes[i].z[y][x], original.planes[i].z[y][x]);
  // The address of the pixels shows whether a second crop to the same multiple allocates a new
  // plane.
  const float* block = image.planes[0].x;
  image.cropToMultiple(4);
  EXPECT_EQ(image.planes[0].x, block) << "already a multiple: untouched";

  matrix plane = randomPlane(7, 5, 4);
  const matrix whole = plane;
  plane.cropToMultiple(2);
  EXPECT_EQ(plane.m, 6);
  EXPECT_EQ(plane.n, 4);
  // The last remaining pixel is the one most likely to be wrong if rows were copied with the old
  // width of 7.
  EXPECT_EQ(plane.z[3][5], whole.z[3][5]);
  // Neither 6 nor 4 holds a whole 8, so both sides go to 0 and the plane ends up empty.
  plane.cropToMultiple(8);
  EXPECT_EQ(plane.mn, 0);
}
