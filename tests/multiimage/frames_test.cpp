/*
 * Tests the frame files on disk and the two ways of combining them: statistics per pixel over a
 * stack, and the merge of exposures. Frames are written as numbered temp files, opened together
 * through framefilelist::openAll and handed to a stacking method, whose result is compared with a
 * plain calculation on the layers in memory. The temporary program folder has to exist before the
 * first frame is written, since the writers get bare file names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/layer.h"
#include "multiimage/frames.h"
#include "numeric/programfiles.h"
#include "numeric/sort.h"
#include "tests/multiimage/planes.h"
#include "tests/support/test_hooks.h"

namespace {

// A w x h frame in the given space whose values come from a small set (ties happen).
layer frameOf(int w, int h, unsigned code, unsigned seed) {
  layer l(w, h, code);
  // Values are 0, 20, ... 100 plus the plane number, so plane 0 contains exact zeros and nothing
  // is negative; later tests rely on both.
  for (int p = 0; p < 3; p++)
    l.planes[p] = viqtest::planeOf(w, h, [&](int j, int i) { return ((j * 7 + i * 3 + p * 5 + seed * 11) % 6) * 20.0 + p; });
  return l;
}

// Builds a header of two 32-bit integers followed by zeroed floats. The float count is independent
// of w and h, so a file can contradict its own header.
std::vector<unsigned char> bytesOf(std::int32_t w, std::int32_t h, std::size_t floats) {
  std::vector<unsigned char> b(8 + 4 * floats, 0);
  std::memcpy(b.data(), &w, 4);
  std::memcpy(b.data() + 4, &h, 4);
  return b;
}

// The size checks come first because a failed ASSERT returns from this helper, before planes of
// different sizes are compared. The caller still goes on.
void expectSamePlanes(const layer& a, const layer& b) {
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  for (int p = 0; p < 3; p++) EXPECT_TRUE(viqtest::sameBits(a.planes[p], b.planes[p])) << "plane " << p;
}

// The shortest-half mode is the numeric core's statistic on the pixel's values.
float shortestHalfModeRef(const std::vector<float>& v) {
  matrix column(static_cast<int>(v.size()), 1);
  std::copy(v.begin(), v.end(), column.x);
  return column.shortestHalfMode();
}

float medianRef(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

TEST(FrameFiles, RoundTrip) {
  viqtest::TempProgramFolder folder;
  layer rgba(5, 3, kSpaceRgba | 15);
  for (int p = 0; p < 4; p++) rgba.planes[p] = viqtest::randomPlane(5, 3, 40 + p);
  rgba.writeFrgb("temp0.frgb");
  auto bytes = viqtest::readBytes(folder.file("temp0.frgb"));
  ASSERT_EQ(bytes.size(), 8u + 12u * 15u);  // the fourth plane is not stored
  std::int32_t w = 0;
  float second = 0;
  std::memcpy(&w, bytes.data(), 4);
  // The float after the first one belongs to plane 1 of the same pixel; if planes were stored one
  // after another it would be the second pixel of plane 0.
  std::memcpy(&second, bytes.data() + 8 + 4, 4);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(second, rgba.planes[1].x[0]);  // triples, pixel by pixel

  std::FILE* f = std::fopen(folder.file("temp0.frgb").c_str(), "rb");
  layer back;
  // The space comes from the argument, not from the file, and the values are not converted to it.
  // With false the file stays open and rewound, which the second read below depends on.
  back.readFrgb(f, kSpaceYcbcr | 7, false);
  EXPECT_EQ(std::ftell(f), 0);  // rewound
  EXPECT_EQ(back.flags, kSpaceYcbcr | 7u);
  expectSamePlanes(back, rgba);
  layer again;
  again.readFrgb(f, kSpaceRgb | 7, true);  // closes
  expectSamePlanes(again, rgba);
  again.readFrgb(nullptr, kSpaceRgb | 7, true);  // nothing
  EXPECT_EQ(again.width, 5);
}

TEST(FrameFiles, BrokenFilesAreRefusedWithTheirText) {
  viqtest::TempProgramFolder folder;
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  // 10x10 needs 300 floats and gets 299. For 2^30 by 2^30 the byte count, 12 * 2^60, overflows a
  // signed 64-bit integer. The data of the -4x2 file would fit 4x2, and a 4x0 file is exactly its
  // header, so in these two the length alone does not show the error.
  std::vector<Case> cases = {
      {"empty", {}},
      {"half a header", {4, 0, 0, 0}},
      {"truncated pixels", bytesOf(10, 10, 299)},
      {"absurd size", bytesOf(1 << 30, 1 << 30, 3)},
      {"negative width", bytesOf(-4, 2, 24)},
      {"zero height", bytesOf(4, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viqtest::writeBytes(folder.file("temp0.frgb"), c.bytes);
    layer l = frameOf(3, 2, kSpaceRgb | 7, 1), before(l);
    std::FILE* f = std::fopen(folder.file("temp0.frgb").c_str(), "rb");
    try {
      l.readFrgb(f, kSpaceRgb | 7, true);
      ADD_FAILURE() << "no failure";
    } catch (const char* text) {
      EXPECT_STREQ(text, kProblemOpeningFile);
    }
    expectSamePlanes(l, before);
    framefilelist frames;
    // The list must refuse the same file and be left empty, not partly filled.
    EXPECT_THROW(frames.openAll(1), const char*);
    EXPECT_EQ(frames.count, 0);
  }
  // A missing frame, and frames of different sizes, are refused before anything is read.
  frameOf(4, 3, kSpaceRgb | 7, 1).writeFrgb("temp0.frgb");
  framefilelist frames;
  EXPECT_THROW(frames.openAll(2), const char*);
  frameOf(4, 2, kSpaceRgb | 7, 1).writeFrgb("temp1.frgb");
  EXPECT_THROW(frames.openAll(2), const char*);
  frameOf(4, 3, kSpaceRgb | 7, 1).writeFrgb("temp1.frgb");
  frames.openAll(2);
  EXPECT_EQ(frames.count, 2);
  EXPECT_EQ(frames.width(), 4);
}

TEST(PixelStatistics, MatchBruteForce) {
  viqtest::TempProgramFolder folder;
  viqtest::TestHooks hooks;
  const int w = 7, h = 4, n = 6;
  std::vector<layer> input;
  for (int k = 0; k < n; k++) {
    // The seeds 0, 1, 4, 9, 16 and 25 shift the pattern by 0, 5, 2, 3, 2 and 5 of its 6 steps.
    // Frames 1 and 5 are therefore equal, as are 2 and 4, and every pixel has ties.
    input.push_back(frameOf(w, h, kSpaceRgb | 7, k * k));
    input.back().writeFrgb(NumberedFileName("temp", k, "frgb"));
  }
  for (int mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    framefilelist frames;
    frames.openAll(n);
    layer result = input.back();
    result.stackPixelStatistics(frames, mode);
    for (int i = 0; i < h; i++)
      for (int j = 0; j < w; j++) {
        vec3array list;
        list.allocate(n);
        std::vector<float> values[3];
        for (int k = 0; k < n; k++) {
          list.data[k] = {input[k].planes[0].z[i][j], input[k].planes[1].z[i][j], input[k].planes[2].z[i][j]};
          for (int p = 0; p < 3; p++) values[p].push_back(input[k].planes[p].z[i][j]);
        }
        color3 multi = MultivariateMedian(list, 200);
        // Mode 3 treats the three planes as one vector; modes 1 and 2 replace these values plane
        // by plane.
        float want[3] = {multi.x, multi.y, multi.z};
        for (int p = 0; p < 3; p++) {
          if (mode == 1) want[p] = medianRef(values[p]);
          if (mode == 2) want[p] = shortestHalfModeRef(values[p]);
          ASSERT_EQ(result.planes[p].z[i][j], want[p]) << "pixel " << j << "," << i << " plane " << p;
        }
      }
  }
  // One cancel test per row in each of the three modes, 12 in all.
  EXPECT_EQ(hooks.cancelTests(), 3 * h);

  // Two frames: the median is their mean. One frame repeated: the multivariate median is it.
  for (int k = 0; k < 2; k++) input[k].writeFrgb(NumberedFileName("temp", k, "frgb"));
  framefilelist two;
  // Six files are still on disk; the count passed here limits the stack to the first two.
  two.openAll(2);
  layer median;
  median.stackPixelStatistics(two, 1);
  for (int i = 0; i < w * h; i++) ASSERT_EQ(median.planes[2].x[i], (input[0].planes[2].x[i] + input[1].planes[2].x[i]) / 2);
  for (int k = 0; k < 4; k++) input[3].writeFrgb(NumberedFileName("temp", k, "frgb"));
  framefilelist same;
  same.openAll(4);
  layer multivariate;
  multivariate.stackPixelStatistics(same, 3);
  expectSamePlanes(multivariate, input[3]);
}

TEST(PixelStatistics, CtrlBreakEndsTheRowLoop) {
  viqtest::TempProgramFolder folder;
  viqtest::TestHooks hooks;
  for (int k = 0; k < 3; k++) frameOf(5, 6, kSpaceRgb | 7, k).writeFrgb(NumberedFileName("temp", k, "frgb"));
  framefilelist frames;
  frames.openAll(3);
  layer result(5, 6, kSpaceRgb | 7);
  result.planes[0].fill(-1);
  // The test for a cancel comes before each row is computed, so the third one leaves rows 0 and 1
  // done and the rest at -1, a value no frame contains. The method returns normally instead of
  // throwing.
  hooks.breakAtTest(3);
  result.stackPixelStatistics(frames, 1);
  for (int i = 0; i < 6; i++) EXPECT_EQ(result.planes[0].z[i][0] == -1, i >= 2) << "row " << i;
}

TEST(ExposureMerge, WeightedMedianRatio) {
  struct Case {
    std::vector<float> num, den;
    float ratio;
    int index;
  };
  // The expected values fit a lower median of num / den weighted by den. In the second case the
  // ratios are 3, 2 and 1 with weights 1, 1 and 2; the smallest already holds half of the total 4,
  // so the answer is 1 at index 3. All-zero denominators give ratio 1 at index 0, and empty input
  // gives 0 and -1.
  for (const Case& c : {Case{{1, 2, 3, 4}, {1, 1, 1, 1}, 2, 1}, Case{{3, 5, 2, 2}, {1, 0, 1, 2}, 1, 3},
                        Case{{3, 5}, {0, 0}, 1, 0}, Case{{}, {}, 0, -1}}) {
    matrix N(static_cast<int>(c.num.size()), c.num.empty() ? 0 : 1), D(N.m, N.n);
    for (int i = 0; i < N.mn; i++) {
      N.x[i] = c.num[static_cast<std::size_t>(i)];
      D.x[i] = c.den[static_cast<std::size_t>(i)];
    }
    int index = -1;
    EXPECT_EQ(N.weightedMedianRatio(D, index), c.ratio);
    EXPECT_EQ(index, c.index);
  }
}

TEST(ExposureMerge, BrightestFirstThenEachDarkerFrame) {
  viqtest::TempProgramFolder folder;
  const unsigned code = kSpaceYcbcr | 7;
  layer bright = frameOf(6, 5, code, 2);
  for (int p = 0; p < 3; p++) bright.planes[p].addConstant(10);
  layer dark(bright);
  for (int p = 0; p < 3; p++) dark.planes[p].scale(0.5f);
  // The darker frame first on disk: the merge still starts from the brighter one, brings it to
  // the darker exposure (ratio 0.5) and so ends exactly at the darker frame.
  dark.writeFrgb("temp0.frgb");
  bright.writeFrgb("temp1.frgb");
  framefilelist frames;
  frames.openAll(2);
  layer result(6, 5, code);
  result.stackExposures(frames, 1, false);
  for (int p = 0; p < 3; p++)
    for (int i = 0; i < result.count; i++) ASSERT_NEAR(result.planes[p].x[i], dark.planes[p].x[i], 1e-4);
  EXPECT_EQ(frames.data[0], nullptr);  // closed as last read
  EXPECT_EQ(frames.data[1], nullptr);

  // Two identical frames merge to the frame; with noise reduction the level-matched mean is the
  // frame in Log RGB.
  bright.writeFrgb("temp0.frgb");
  frames.openAll(2);
  layer same(6, 5, code);
  same.stackExposures(frames, 2, false);
  for (int p = 0; p < 3; p++)
    for (int i = 0; i < same.count; i++) ASSERT_NEAR(same.planes[p].x[i], bright.planes[p].x[i], 1e-4);
  // The previous merge closed its files, so they have to be opened again.
  frames.openAll(2);
  layer reduced(6, 5, code);
  reduced.stackExposures(frames, 2, true);
  layer want(bright);
  want.toColorSpace(kSpaceLogRgb | 7);
  EXPECT_EQ(reduced.flags, kSpaceLogRgb | 7u);
  for (int p = 0; p < 3; p++)
    for (int i = 0; i < want.count; i++) ASSERT_NEAR(reduced.planes[p].x[i], want.planes[p].x[i], 1e-3);
}

TEST(ExposureMerge, ABlackPreviousResultGivesNoNotANumber) {
  const unsigned code = kSpaceRgb | 7;
  layer q = frameOf(4, 3, code, 1);
  layer black(4, 3, code);
  layer merged;
  merged.mergeExposure(q, black, 1);
  for (int p = 0; p < 3; p++)
    for (int i = 0; i < merged.count; i++) {
      ASSERT_FALSE(std::isnan(merged.planes[p].x[i]));
      // Where the new frame is brighter than the black result it is taken; elsewhere (0) both are 0.
      EXPECT_EQ(merged.planes[p].x[i], q.planes[0].x[i] > 0 ? q.planes[p].x[i] : 0);
    }
}
