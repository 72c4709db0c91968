// The IFS model: partition geometry, the model file and its refusal of damaged files, and the
// encoder's search.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/colorspace.h"
#include "numeric/parallel.h"
#include "resize/ifs.h"
#include "tests/resize/ifs_fixtures.h"
#include "tests/support/test_hooks.h"
#include "tests/support/threads.h"

namespace {

using viqtest::TempProgramFolder;

// Checks the model from its geometry up to a complete save. Parameters are set first, encoding
// then fills the scale, offset, isometry and domain of each block, and the filled model goes to a
// file and back, where it must match value for value. Damaged copies of one good file must be
// refused without changing the model that reads them. The search is checked against a brute force
// one written here, and also for equal results on one and several threads. The last test saves a
// whole layer and cancels a second save halfway.
TEST(IfsPartition, GeometryFollowsThePlaneTheRangeSizeAndTheRatio) {
  struct Case {
    // The plane's width and height, the range size c and the ratio d of domain side to range side.
    int w, h, c, d;
    // The expected geometry. Width and height are rounded up to multiples of c, and a domain of
    // side c x d can start at each pixel where it still fits. For 10 x 7, c = 4 and d = 2 the
    // padded plane is 12 x 8 with 3 x 2 blocks. Domains of side 8 then have 12 - 8 + 1 = 5 columns
    // and 8 - 8 + 1 = 1 row of positions.
    int pw, ph, bc, br, dc, dr, dcount;
  } cases[] = {
      {10, 7, 4, 2, 12, 8, 3, 2, 5, 1, 5},
      {10, 7, 4, 3, 12, 8, 3, 2, 1, -3, 0},  // smaller than one domain block: no position
      {9, 9, 3, 3, 9, 9, 3, 3, 1, 1, 1},
      {1, 1, 1, 2, 1, 1, 1, 1, 0, 0, 0},
  };
  for (const Case& k : cases) {
    ifschannel ch;
    // The last argument asks for two correction terms, which is what the term counts below expect.
    ch.setup(k.w, k.h, k.c, 1.3f, k.d, 2);
    ASSERT_EQ(ch.partitionCount, k.c);
    ASSERT_EQ(ch.partitions.count, k.c);
    // A channel has as many partitions as its range size, so index c - 1 is the last one.
    const ifspartition& p = ch.partitions[k.c - 1];
    EXPECT_EQ(p.paddedWidth, k.pw);
    EXPECT_EQ(p.paddedHeight, k.ph);
    EXPECT_EQ(p.paddedCount, k.pw * k.ph);
    EXPECT_EQ(p.domainSize, k.c * k.d);
    EXPECT_EQ(p.blockColumns, k.bc);
    EXPECT_EQ(p.blockRows, k.br);
    EXPECT_EQ(p.blockCount, k.bc * k.br);
    EXPECT_EQ(p.domainColumns, k.dc);
    EXPECT_EQ(p.domainRows, k.dr);
    // The count is not simply columns times rows: 1 column and -3 rows must give 0 positions, so
    // that loops over the domains do not run.
    EXPECT_EQ(p.domainCount, k.dcount);
    EXPECT_EQ(p.scale.count, k.bc * k.br);
    EXPECT_EQ(p.domainTerms.count, 2);
    // Each correction term has its own value for each block, just as the base term has.
    EXPECT_EQ(p.scaleTerms[1].count, k.bc * k.br);
    EXPECT_EQ(ch.paddedWidth, k.pw);
  }
}

// Every parameter of every partition and term of two models.
void expectSameModels(const ifsmodel& a, const ifsmodel& b) {
  // A failed ASSERT leaves this helper but not the test that called it. The sizes are compared
  // first because the loops below index both models with the bounds of the first.
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  for (int k = 0; k < 4; k++) {
    ASSERT_EQ(a.rangeSize[k], b.rangeSize[k]);
    // An absent channel has 0 partitions, so the loop below passes over it.
    ASSERT_EQ(a.channels[k].partitions.count, b.channels[k].partitions.count);
    for (int j = 0; j < a.channels[k].partitions.count; j++) {
      const ifspartition& p = a.channels[k].partitions[j];
      const ifspartition& q = b.channels[k].partitions[j];
      ASSERT_EQ(p.blockCount, q.blockCount);
      ASSERT_EQ(p.corrections, q.corrections);
      // Term 0 is the base approximation and term t above 0 is correction t - 1, so a partition
      // with one correction is compared twice per block.
      for (int t = 0; t <= p.corrections; t++)
        for (int i = 0; i < p.blockCount; i++) {
          // Picks one value through pointers to members, so that the same code serves all four
          // parameters: base names the plain array and terms the array of arrays for the
          // corrections.
          auto get = [&](const ifspartition& r, auto base, auto terms) {
            return t == 0 ? (r.*base)[i] : (r.*terms)[t - 1][i];
          };
          // Floats are compared exactly: the file is expected to keep their bits, so no tolerance
          // is needed.
          ASSERT_EQ(get(p, &ifspartition::scale, &ifspartition::scaleTerms),
                    get(q, &ifspartition::scale, &ifspartition::scaleTerms));
          ASSERT_EQ(get(p, &ifspartition::offset, &ifspartition::offsetTerms),
                    get(q, &ifspartition::offset, &ifspartition::offsetTerms));
          ASSERT_EQ(get(p, &ifspartition::isometry, &ifspartition::isometryTerms),
                    get(q, &ifspartition::isometry, &ifspartition::isometryTerms));
          ASSERT_EQ(get(p, &ifspartition::domain, &ifspartition::domainTerms),
                    get(q, &ifspartition::domain, &ifspartition::domainTerms));
        }
    }
  }
}

TEST(IfsModelFile, RoundTripsByteExactlyWithTheLengthOfItsHeader) {
  TempProgramFolder folder;
  const matrix plane = viqtest::SmoothPlane(13, 11, 0);
  // Channel 0 with a correction term, the error channel, one chroma channel, one absent.
  ifscoding coding[4] = {{4, 1, 2, 0.5f, 0.1f, 2.0f}, {3, 0, 2, 0.5f, 0.1f, 1.3f}, {3, 0, 3, 1.0f, 0.2f, 1.3f}, {}};
  ifsmodel model;
  model.setParameters(coding, kSpaceYcbcr);
  // Stops here if the parameters were refused, since encoding and the file checks need a valid
  // model.
  ASSERT_TRUE(model.valid);
  model.encode(plane, plane, plane, 0);
  const std::string a = folder.file("a.IFS"), b = folder.file("b.IFS");
  model.write(a);
  // N blocks of 13 bytes per term and partition: (16 x 12 / 16) x 4 partitions x 2 terms,
  // (15 x 12 / 9) x 3 x 1 twice.
  EXPECT_EQ(std::filesystem::file_size(a), 124u + 12 * 4 * 2 * 13 + 2 * (20 * 3 * 13));
  std::vector<unsigned char> bytes = viqtest::readBytes(a);
  std::int32_t header[7];
  // Copies the bytes into integers instead of casting the pointer, which avoids any question of
  // alignment or aliasing.
  std::memcpy(header, bytes.data(), sizeof header);
  EXPECT_EQ(header[0], static_cast<std::int32_t>(kSpaceYcbcr));
  // The padded size for the range size 4 of channel 0: 13 goes up to 16 and 11 to 12. The plane's
  // own size comes later in the header.
  EXPECT_EQ(header[1], 16);
  EXPECT_EQ(header[2], 12);
  EXPECT_EQ(header[4], 13);
  EXPECT_EQ(header[6], 13 * 11);

  ifsmodel back;
  back.read(a);
  EXPECT_TRUE(back.valid);
  expectSameModels(model, back);
  EXPECT_EQ(back.channels[3].partitions.count, 0);
  back.write(b);
  // Writing the model again must give the same bytes, which also covers header fields that
  // expectSameModels does not compare.
  EXPECT_EQ(viqtest::readBytes(b), bytes);

  // A model of channel 0 alone is its header and channel 0's terms.
  ifscoding lumaOnly[4] = {{5, 0, 2, 0.25f, 0.05f, 1.3f}, {}, {}, {}};
  ifsmodel small;
  small.setParameters(lumaOnly, kSpaceYcbcr).encode(plane, plane, plane, 0).write(a);
  // With range size 5 the 13 x 11 plane is padded to 15 x 15, which makes 9 blocks in each of 5
  // partitions: 124 + 585 = 709 bytes.
  EXPECT_EQ(std::filesystem::file_size(a), 124u + 9 * 5 * 13);
  // Reads into the object that still holds the three-channel model, so channels 1 and 2 have to be
  // emptied by the read.
  back.read(a);
  for (int k = 1; k < 4; k++) EXPECT_EQ(back.channels[k].partitions.count, 0);
  EXPECT_TRUE(back.channels[0].partitions[0].scaleTerms.count == 0);
}

TEST(IfsModelFile, DamagedFilesAreRefusedAndTheModelKept) {
  TempProgramFolder folder;
  const matrix plane = viqtest::SmoothPlane(12, 10, 1);
  ifscoding coding[4] = {{4, 1, 2, 0.5f, 0.1f, 2.0f}, {}, {}, {}};
  ifsmodel model;
  model.setParameters(coding, kSpaceYcbcr).encode(plane, plane, plane, 0).write(folder.file("good.IFS"));
  const std::vector<unsigned char> good = viqtest::readBytes(folder.file("good.IFS"));
  // Overwrites four bytes at any offset. A memcpy is needed because some offsets are odd, such as
  // that of the domains.
  auto putInt = [](std::vector<unsigned char>& v, std::size_t at, std::int32_t value) {
    std::memcpy(v.data() + at, &value, 4);
  };
  // The first block's arrays: scale at 124, offset at 124 + 4N, isometry at 124 + 8N,
  // domain at 124 + 9N (N = 9 blocks).
  const std::size_t N = 9, isometryAt = 124 + 8 * N, domainAt = 124 + 9 * N;
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  std::vector<Case> cases;
  // Each case changes a new copy of the good file, so it carries a single kind of damage.
  auto with = [&](const char* what, auto change) {
    std::vector<unsigned char> v = good;
    change(v);
    cases.push_back({what, v});
  };
  with("short header", [](auto& v) { v.resize(100); });
  // The length must match the header exactly: one byte less and one byte more are both refused.
  with("truncated data", [](auto& v) { v.pop_back(); });
  with("a byte too many", [](auto& v) { v.push_back(0); });
  // Byte 16 holds the width. Rounding this value up to a multiple of 4 would pass the largest
  // 32-bit integer.
  with("absurd width", [&](auto& v) { putInt(v, 16, 0x7fffffff); });
  // Each side alone fits an integer, but their product of 10,000,000,000 does not fit in 32 bits.
  with("absurd size", [&](auto& v) { putInt(v, 16, 100000), putInt(v, 20, 100000); });
  with("negative height", [&](auto& v) { putInt(v, 20, -10); });
  // Bytes 28 to 43 hold the four range sizes. A 0 marks an absent channel, which is allowed for
  // the others but not for channel 0.
  with("no luma channel", [&](auto& v) { putInt(v, 28, 0); });
  with("huge range size", [&](auto& v) { putInt(v, 28, 100000); });
  // The corrections start at byte 44 and multiply the expected length of the data, so an extreme
  // count must be caught before it is used for sizes.
  with("absurd corrections", [&](auto& v) { putInt(v, 44, 0x7fffffff); });
  with("negative corrections", [&](auto& v) { putInt(v, 44, -1); });
  // The ratios start at byte 60, and 2 and 3 are the values a model may have.
  with("ratio 4", [&](auto& v) { putInt(v, 60, 4); });
  with("no colour space", [&](auto& v) { putInt(v, 0, 3); });
  with("four-channel colour space", [&](auto& v) { putInt(v, 0, static_cast<std::int32_t>(kSpaceRgba)); });
  // The isometry codes run from 0 to 7, so 8 is the first one outside.
  with("isometry 8", [&](auto& v) { v[isometryAt] = 8; });
  // A domain of side 8 has 5 x 5 positions in the 12 x 12 plane, numbered 0 to 24, so 25 is the
  // first number past the end.
  with("domain beyond the plane", [&](auto& v) { putInt(v, domainAt, 25); });
  with("negative domain", [&](auto& v) { putInt(v, domainAt, -1); });

  // Holds a good model throughout the loop. Each refused read must leave it usable for the next
  // one.
  ifsmodel kept;
  kept.read(folder.file("good.IFS"));
  for (const Case& c : cases) {
    viqtest::writeBytes(folder.file("bad.IFS"), c.bytes);
    // A try block instead of EXPECT_THROW, because the text of the exception is compared too.
    try {
      kept.read(folder.file("bad.IFS"));
      ADD_FAILURE() << c.what << " was read";
    } catch (const char* text) {
      EXPECT_STREQ(text, "PROBLEM OPENING FILE!") << c.what;
    }
    EXPECT_EQ(kept.width, 12) << c.what;
    ASSERT_EQ(kept.channels[0].partitions.count, 4) << c.what;
  }
  // The loop checks just the width and the partition count, so this compares each parameter after
  // the last refusal.
  expectSameModels(kept, model);
  try {
    kept.read(folder.file("missing.IFS"));
    ADD_FAILURE() << "a missing file was read";
  } catch (const char* text) {
    EXPECT_STREQ(text, "PROBLEM OPENING FILE FOR WRITING!");
  }
  try {
    model.write(folder.file("no/such/folder/x.IFS"));
    ADD_FAILURE() << "written into a missing folder";
  } catch (const char* text) {
    // The message for a failed write ends with the system's reason, here the one for a path that
    // does not exist.
    EXPECT_EQ(std::string(text), std::string("PROBLEM OPENING FILE FOR WRITING! ") + std::strerror(ENOENT) + ".");
  }
}

TEST(IfsModel, ParametersThatDescribeNoModelAreNotValid) {
  struct Case {
    // The codings of channels 0 and 1. Channel 0 needs a range size from 1 to kIfsMaxRangeSize, a
    // ratio of 2 or 3 and no negative corrections. Channel 1 may be left empty, but a negative
    // range size is refused there as well.
    ifscoding y, ey;
    bool valid;
  } cases[] = {
      {{5, 1, 2, 0.1f, 0.1f, 1.3f}, {}, true},
      {{5, 1, 3, 0.1f, 0.1f, 1.3f}, {4, 0, 2, 0.1f, 0.1f, 1.3f}, true},
      {{0, 1, 2, 0.1f, 0.1f, 1.3f}, {}, false},
      {{5, 1, 4, 0.1f, 0.1f, 1.3f}, {}, false},
      {{5, -1, 2, 0.1f, 0.1f, 1.3f}, {}, false},
      {{5, 1, 2, 0.1f, 0.1f, 1.3f}, {-2, 0, 2, 0.1f, 0.1f, 1.3f}, false},
      {{kIfsMaxRangeSize + 1, 0, 2, 0.1f, 0.1f, 1.3f}, {}, false},
  };
  for (const Case& c : cases) {
    ifscoding coding[4] = {c.y, c.ey, {}, {}};
    ifsmodel model;
    // Bad parameters do not throw here: setParameters returns the model and its valid flag gives
    // the verdict.
    EXPECT_EQ(model.setParameters(coding, kSpaceYcbcr).valid, c.valid) << c.y.rangeSize << " " << c.y.ratio;
  }
}

// The error of a term's approximation of the c x c block at (x0, y0) of `target`, domains
// taken from `image`.
double approximationError(const ifspartition& p, const matrix& image, const matrix& target, int i, float s, float o,
                          int isometry, int domain) {
  // Rebuilds the approximation from its parameters alone, without the encoder's own sums, and
  // returns the sum of squared errors over the block. There must be at least one domain column, as
  // the domain number is divided by that count.
  const int c = p.rangeSize;
  matrix dom(p.domainSize, p.domainSize), reduced, turned;
  // Domains are numbered row by row, one pixel apart. With 5 domain columns, number 7 starts at
  // row 1, column 2.
  const int row = domain / p.domainColumns, column = domain % p.domainColumns;
  for (int y = 0; y < p.domainSize; y++)
    for (int x = 0; x < p.domainSize; x++) dom.z[y][x] = image.z[row + y][column + x];
  if (p.ratio == 3)
    reduced.boxDecimate3(dom);
  else
    reduced.boxDecimate2(dom);
  // The domain is reduced to c x c before it is turned, so that its pixels pair up with those of
  // the block.
  turned.orient(reduced, isometry);
  // Blocks are numbered row by row too. With 6 block columns and c = 3, block 7 starts at row 3,
  // column 3.
  const int r0 = i / p.blockColumns * c, c0 = i % p.blockColumns * c;
  double e = 0;
  for (int y = 0; y < c; y++)
    for (int x = 0; x < c; x++) {
      // A scale of 0 means a flat block of value o, where the domain and isometry have no
      // influence.
      double d = (s == 0 ? o : s * turned.z[y][x] + o) - target.z[r0 + y][c0 + x];
      e += d * d;
    }
  return e;
}

TEST(IfsEncode, BaseTermIsTheBestPoolEntryOfTheWholeWindow) {
  // A pool of every non-flat domain and a window over the whole pool: the search must find the
  // least error over all domains, isometries and allowed scales.
  TempProgramFolder folder;
  for (int ratio : {2, 3}) {
    // 18 x 15 divides evenly by the range size 3, giving 6 x 5 = 30 blocks. There are 13 x 10 =
    // 130 domains at ratio 2 and 10 x 7 = 70 at ratio 3, few enough to try each one.
    const matrix plane = viqtest::TexturedPlane(18, 15, ratio);
    const int c = 3;
    const float maxMultiplier = 1.2f;
    ifspartition p;
    matrix work;
    p.prepare(plane, work, c, maxMultiplier, ratio, 0);
    p.encode(1.0f, 1.0f, 0);
    int searched = 0;
    for (int i = 0; i < p.blockCount; i++) {
      // The work plane filled by prepare serves as both image and target, since that is the plane
      // the encoder searches.
      const double chosen = approximationError(p, work, work, i, p.scale[i], p.offset[i], p.isometry[i], p.domain[i]);
      // The starting value is the error of a flat block with the chosen offset. If the encoder
      // chose the flat form, this is the chosen error, and no domain below may beat it. If it
      // chose a domain, this is an upper bound that the loop has to bring down.
      double best = approximationError(p, work, work, i, 0, p.offset[i], 0, 0);
      if (p.scale[i] == 0) {
        // A flat approximation offsets by the block mean.
        double mean = 0;
        const int r0 = i / p.blockColumns * c, c0 = i % p.blockColumns * c;
        for (int y = 0; y < c; y++)
          for (int x = 0; x < c; x++) mean += work.z[r0 + y][c0 + x];
        EXPECT_NEAR(p.offset[i], mean / (c * c), 1e-3);
        // A flat block stores isometry 0 and domain 0, so its unused fields have defined values.
        EXPECT_EQ(p.isometry[i], 0);
        EXPECT_EQ(p.domain[i], 0);
      }
      for (int d = 0; d < p.domainCount; d++) {
        matrix dom, reduced;
        p.getDomain(dom, d);
        if (ratio == 3)
          reduced.boxDecimate3(dom);
        else
          reduced.boxDecimate2(dom);
        float lo, hi;
        reduced.minMax(lo, hi, true);
        // This also keeps the scale below well defined, as its denominator would be 0 for a domain
        // of equal values.
        if (hi - lo <= 1) continue;  // flat domains never enter the pool
        // Each domain is tried with the isometry of the largest least-squares scale (the lowest
        // code on ties), and only when that scale is within the limit.
        const int r0 = i / p.blockColumns * c, c0 = i % p.blockColumns * c;
        // A code of -1 lets the first isometry in whatever its scale, even a scale of 0.
        double bestScale = 0, bestOffset = 0;
        int bestCode = -1;
        for (int k = 0; k < 8; k++) {
          matrix turned;
          turned.orient(reduced, k);
          // Sums for the least-squares line from domain values a to block values b. Turning the
          // domain just reorders its values, so sd and sdd stay the same for all eight codes and
          // sdr decides between them.
          double sd = 0, sr = 0, sdd = 0, sdr = 0;
          for (int y = 0; y < c; y++)
            for (int x = 0; x < c; x++) {
              double a = turned.z[y][x], b = work.z[r0 + y][c0 + x];
              sd += a, sr += b, sdd += a * a, sdr += a * b;
            }
          const double n = c * c;
          // The slope is the covariance over the domain's variance, both multiplied by n. The
          // remaining error falls with the square of the slope, and the variance is the same for
          // each turn, so the largest absolute scale is also the best fit.
          const double s = (sdr - sd * sr / n) / (sdd - sd * sd / n);
          // The small margin keeps rounding noise from replacing a lower code by a later one of
          // equal scale.
          if (bestCode < 0 || std::fabs(s) > std::fabs(bestScale) + 1e-9) {
            bestCode = k;
            bestScale = s;
            bestOffset = sr / n - s * sd / n;
          }
        }
        // The limit is applied after the isometry is chosen. A domain whose best turn is too steep
        // is dropped, not tried again with a flatter turn.
        if (std::fabs(bestScale) > maxMultiplier) continue;
        best = std::min(best, approximationError(p, work, work, i, static_cast<float>(bestScale),
                                                 static_cast<float>(bestOffset), bestCode, d));
      }
      if (p.scale[i] != 0) searched++;
      // The tolerance grows with the error: for a best value of 1000 it is about 1.
      EXPECT_NEAR(chosen, best, 1e-3 * (1 + best)) << "ratio " << ratio << " block " << i;
      EXPECT_LE(std::fabs(p.scale[i]), maxMultiplier);
    }
    // Makes sure the comparison has covered real domain choices: more than 15 of the 30 blocks
    // must have taken one.
    EXPECT_GT(searched, p.blockCount / 2) << "most blocks found a domain";
  }
}

TEST(IfsEncode, FlatBlocksAndScalesBeyondTheLimitKeepTheFlatApproximation) {
  TempProgramFolder folder;
  // The left half is flat; with a maximum multiplier of 0 no block may take a domain.
  matrix plane = viqtest::TexturedPlane(16, 12, 2);
  // Eight columns are two whole blocks of range size 4, so no block of partition 0 mixes flat and
  // textured pixels.
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 8; x++) plane.z[y][x] = 100;
  // With 1.5 just the flat blocks have to stay flat, while a limit of 0 forces it on the textured
  // ones as well.
  for (float maxMultiplier : {1.5f, 0.0f}) {
    ifscoding coding[4] = {{4, 2, 2, 1.0f, 0.5f, maxMultiplier}, {}, {}, {}};
    ifsmodel model;
    model.setParameters(coding, kSpaceYcbcr).encode(plane, plane, plane, 0);
    const ifspartition& p = model.channels[0].partitions[0];
    for (int i = 0; i < p.blockCount; i++) {
      // There are 16 / 4 = 4 blocks to a row, and the first two of them lie in the flat half.
      const bool flat = i % p.blockColumns < 2;
      if (flat || maxMultiplier == 0) {
        EXPECT_EQ(p.scale[i], 0) << i;
        EXPECT_EQ(p.isometry[i], 0);
        EXPECT_EQ(p.domain[i], 0);
      }
      // The offset of a flat approximation is the block mean, here 100. It is checked for the flat
      // half alone, whose mean is known.
      if (flat) EXPECT_FLOAT_EQ(p.offset[i], 100);
    }
  }
}

TEST(IfsEncode, ThreadsShareTheBlocksWithTheResultOfOneThread) {
  TempProgramFolder folder;
  // A pool of half the domains and a narrow window, so that each block searches its own slice.
  const matrix plane = viqtest::TexturedPlane(64, 48, 2);
  // Encodes the same plane with the given number of threads. The partition is returned by pointer,
  // so that it outlives the thread setting, which ends with the lambda.
  auto encodeOn = [&](int threads) {
    viqtest::Threads t(threads);
    auto p = std::make_unique<ifspartition>();
    matrix work;
    p->prepare(plane, work, 4, 1.5f, 2, 1);
    p->encode(0.5f, 0.1f, 0);
    // Without this check the test would also pass if the blocks had been encoded by a single
    // thread.
    if (threads > 1) EXPECT_TRUE(t.shared());
    return p;
  };
  const auto one = encodeOn(1), many = encodeOn(4);
  ASSERT_EQ(one->blockCount, many->blockCount);
  int searched = 0;
  for (int i = 0; i < one->blockCount; i++) {
    // Compares the bits of the floats, which is stricter than equality: 0 and -0 would count as
    // different.
    EXPECT_EQ(std::memcmp(&one->scale[i], &many->scale[i], sizeof(float)), 0) << i;
    EXPECT_EQ(std::memcmp(&one->offset[i], &many->offset[i], sizeof(float)), 0) << i;
    EXPECT_EQ(one->isometry[i], many->isometry[i]) << i;
    EXPECT_EQ(one->domain[i], many->domain[i]) << i;
    searched += one->scale[i] != 0;
  }
  // 64 x 48 gives 192 blocks. More than 96 must have found a domain, or equal results would say
  // little about the search.
  EXPECT_GT(searched, one->blockCount / 2);
}

TEST(IfsEncode, SharpeningParksThePlaneAndCancelStopsTheEncoder) {
  TempProgramFolder folder;
  viqtest::TestHooks hooks;
  layer image = viqtest::SmoothLayer(20, 16);
  const layer original = image;
  ifscoding coding[4] = {{4, 1, 2, 0.5f, 0.1f, 2.0f}, {4, 0, 2, 0.5f, 0.1f, 1.3f}, {3, 0, 2, 0.25f, 0.1f, 1.3f},
                         {3, 0, 2, 0.25f, 0.1f, 1.3f}};
  image.saveIfs(folder.file("s.IFS"), coding, 2);
  EXPECT_TRUE(std::filesystem::exists(folder.file("s.IFS")));
  // The sharpened save parks a plane in this file, which must be gone after a normal end.
  EXPECT_FALSE(std::filesystem::exists(folder.file("temp0.mat")));
  EXPECT_EQ(image.flags, original.flags);
  // The number of cancel checks in one complete save, used below to place the break.
  const int steps = hooks.cancelTests();
  EXPECT_GT(steps, 0);

  // Ctrl+Break midway: no file, and the image is as it was.
  hooks.breakAtTest(steps + steps / 2);
  EXPECT_THROW(image.saveIfs(folder.file("t.IFS"), coding, 2), bool);
  EXPECT_FALSE(std::filesystem::exists(folder.file("t.IFS")));
  EXPECT_EQ(image.flags, original.flags);
  // The planes are compared with a tolerance and not exactly, as they may return from a colour
  // conversion with rounding errors.
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < image.count; i++) ASSERT_NEAR(image.planes[k].x[i], original.planes[k].x[i], 0.01);

  // A range size of 0 for channel 0 describes no model. The save must refuse it before a file
  // appears.
  ifscoding noModel[4] = {{0, 0, 2, 0.5f, 0.1f, 2.0f}, {}, {}, {}};
  EXPECT_THROW(image.saveIfs(folder.file("u.IFS"), noModel, 0), const char*);
  EXPECT_FALSE(std::filesystem::exists(folder.file("u.IFS")));
}

}  // namespace
