/*
 * Tests the sorts and the statistics built on ordered data. Sorts are compared with std::sort or
 * checked for order and intact key-payload pairs on inputs with many ties. Medians and
 * shortest-half statistics are compared with reference functions that sort a copy and follow the
 * definitions, sharing referenceWindow for the choice of the window. Masked forms must give the
 * same answers from the selected pixels without changing the plane, and the multivariate median is
 * judged by whether small steps away from it lower the sum of distances.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/matrix2.h"
#include "numeric/sort.h"

namespace {

// Inputs that trouble quicksorts: random with many ties, sorted, reversed, organ pipe, all
// equal, and a sawtooth.
std::vector<std::vector<float>> awkwardInputs(int n, unsigned seed) {
  // The length also serves as a seed in the callers that pass it, so each size gets its own
  // repeatable data.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> few(0, 9);
  std::uniform_real_distribution<float> any(-1000, 1000);
  std::vector<std::vector<float>> out(6, std::vector<float>(static_cast<std::size_t>(n)));
  for (int i = 0; i < n; i++) {
    std::size_t k = static_cast<std::size_t>(i);
    // Every third value is a whole number from 0 to 9, which gives many ties among otherwise
    // scattered values.
    out[0][k] = i % 3 ? any(rng) : static_cast<float>(few(rng));
    out[1][k] = static_cast<float>(i);
    out[2][k] = static_cast<float>(n - i);
    // Rises to the middle and falls again: for n = 6 the values are 0, 1, 2, 3, 2, 1.
    out[3][k] = static_cast<float>(std::min(i, n - i));
    out[4][k] = 2.5f;
    out[5][k] = static_cast<float>(i % 17);
  }
  return out;
}

TEST(Sorts, FloatsMatchStdSort) {
  for (int n : {0, 1, 2, 11, 12, 13, 100, 5000, 200001}) {
    for (std::vector<float>& v : awkwardInputs(n, static_cast<unsigned>(n))) {
      std::vector<float> expected = v;
      std::sort(expected.begin(), expected.end());
      // For n = 0 the data pointer may be null, so nothing may be read through it.
      SortFloats(v.data(), n);
      ASSERT_EQ(v, expected) << "n = " << n;
    }
  }
  matrix a(7, 3);
  // As 5 and 21 share no factor, this visits each value from 0 to 20 once, out of order.
  for (int i = 0; i < a.mn; i++) a.x[i] = static_cast<float>((i * 5) % 21);
  a.sort();
  EXPECT_TRUE(std::is_sorted(a.x, a.x + a.mn));
}

TEST(Sorts, IndexAndPayloadSortsKeepPairsTogether) {
  const float keys3[] = {3, 1, 2};
  int idx3[3];
  SortIndexByFloat(idx3, keys3, 3);
  // The result lists positions, not ranks: the least key, 1, is at position 1, then 2 at position
  // 2 and 3 at position 0.
  EXPECT_EQ(std::vector<int>(idx3, idx3 + 3), std::vector<int>({1, 2, 0}));

  for (int n : {13, 3000}) {
    std::vector<float> keys = awkwardInputs(n, 5)[0];
    const std::vector<float> original = keys;
    std::vector<int> idx(static_cast<std::size_t>(n));
    SortIndexByFloat(idx.data(), keys.data(), n);
    // The index sort may only write the index list; the keys stay in place.
    EXPECT_EQ(keys, original);
    std::vector<int> seen = idx;
    std::sort(seen.begin(), seen.end());
    std::vector<int> all(static_cast<std::size_t>(n));
    std::iota(all.begin(), all.end(), 0);
    // Being a permutation of 0 to n-1 rules out lost or repeated positions, which the order check
    // below would not notice.
    EXPECT_EQ(seen, all);
    for (int i = 1; i < n; i++) ASSERT_LE(keys[static_cast<std::size_t>(idx[i - 1])], keys[static_cast<std::size_t>(idx[i])]);

    // Float keys with positions as payload: every key still carries its own position.
    std::vector<std::uint32_t> positions(static_cast<std::size_t>(n));
    std::iota(positions.begin(), positions.end(), 0u);
    SortFloatWithPayload(keys.data(), positions.data(), n);
    ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Looking the key up by its carried position accepts tied keys in any order, so the sort need
    // not be stable. The untouched copy is needed because this sort moves the keys themselves.
    for (int i = 0; i < n; i++) ASSERT_EQ(keys[static_cast<std::size_t>(i)], original[positions[static_cast<std::size_t>(i)]]);

    // Signed and unsigned integer keys carry float payloads.
    std::vector<std::int32_t> ikeys(static_cast<std::size_t>(n));
    std::vector<std::uint32_t> ukeys(static_cast<std::size_t>(n));
    std::vector<float> ipay(static_cast<std::size_t>(n)), upay(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) {
      std::size_t k = static_cast<std::size_t>(i);
      // The values lie between -1000 and 1000, so taking 2000 off every odd entry guarantees keys
      // well below zero next to positive ones.
      ikeys[k] = static_cast<std::int32_t>(original[k]) - (i % 2 ? 2000 : 0);
      // Odd entries lie just below 2^32; a sort that compared them as signed numbers would put
      // them first.
      ukeys[k] = i % 2 ? 0xfffffff0u - static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(i);
      // Each payload is computed from its key, so the pairing can be checked after sorting without
      // knowing where the pair came from.
      ipay[k] = static_cast<float>(ikeys[k]) * 0.5f;
      upay[k] = static_cast<float>(ukeys[k]);
    }
    SortIntWithPayload(ikeys.data(), ipay.data(), n);
    SortUintWithPayload(ukeys.data(), upay.data(), n);
    ASSERT_TRUE(std::is_sorted(ikeys.begin(), ikeys.end()));
    ASSERT_TRUE(std::is_sorted(ukeys.begin(), ukeys.end()));
    EXPECT_LT(ikeys.front(), -1000);
    EXPECT_GT(ukeys.back(), 0x80000000u);
    for (int i = 0; i < n; i++) {
      std::size_t k = static_cast<std::size_t>(i);
      ASSERT_EQ(ipay[k], static_cast<float>(ikeys[k]) * 0.5f);
      ASSERT_EQ(upay[k], static_cast<float>(ukeys[k]));
    }
  }
}

TEST(Sorts, TriplesLexicographic) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> few(0, 3);
  std::vector<color3> v(500);
  // Coordinates from 0 to 3 allow only 64 different triples among 500, so ties in x, in y and in
  // whole triples are certain to occur.
  for (color3& c : v) c = {static_cast<float>(few(rng)), static_cast<float>(few(rng)), static_cast<float>(few(rng))};
  const std::vector<color3> original = v;
  std::vector<color3*> ptr(v.size());
  // Only the pointers are ordered; the triples they refer to must stay where they are, as the loop
  // below checks.
  SortTriplesLexicographic(ptr.data(), v.data(), 500);
  for (std::size_t i = 0; i < v.size(); i++) {
    ASSERT_EQ(v[i].x, original[i].x);
    ASSERT_EQ(v[i].z, original[i].z);
  }
  for (std::size_t i = 1; i < ptr.size(); i++) ASSERT_FALSE(*ptr[i] < *ptr[i - 1]) << i;
  std::vector<color3*> distinct = ptr;
  std::sort(distinct.begin(), distinct.end());
  // Many triples are equal in value, so addresses are compared to show that no element is listed
  // twice.
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

// ---- Medians and shortest-half statistics ----------------------------------------------------------

matrix fromValues(const std::vector<float>& v) {
  // Builds a one-row plane. The tests make a new one for each statistic because a call may reorder
  // the samples, as shortestHalfCentre does.
  matrix a(static_cast<int>(v.size()), 1);
  std::copy(v.begin(), v.end(), a.x);
  return a;
}

// References on a sorted copy, written from the definitions.
float referenceMedian(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  // An even count averages the two middle values: 1, 2, 3, 4 gives 2.5. The input must not be
  // empty.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The windows of h values that start at 0 .. n-h-1 (the one ending at the last value is not
// examined); the least spread, first one on ties.
std::size_t referenceWindow(const std::vector<float>& s, std::size_t h) {
  std::size_t best = 0;
  float least = 1e32f;
  // With a single value no window is examined and best stays 0, which is then the right start. The
  // strict comparison keeps the earliest of equal spreads.
  for (std::size_t j = 0; j + h < s.size(); j++)
    if (s[j + h - 1] - s[j] < least) {
      least = s[j + h - 1] - s[j];
      best = j;
    }
  return best;
}

float referenceMode(std::vector<float> s) {
  std::sort(s.begin(), s.end());
  std::size_t n = s.size(), h = n / 2;
  // An odd window length guarantees a middle value: 9 values give 4, raised to 5, and a single
  // value gives 0, raised to 1.
  if (h % 2 == 0) h++;
  std::size_t best = referenceWindow(s, h);
  float median = referenceMedian(s);
  for (std::size_t j = 0; j + h < n; j++) {
    // Among windows as narrow as the best one, the one whose middle value lies nearest the median
    // wins, and the earlier one stays if those distances are equal too.
    if (s[j + h - 1] - s[j] != s[best + h - 1] - s[best]) continue;
    if (std::fabs(s[j + h / 2] - median) < std::fabs(s[best + h / 2] - median)) best = j;
  }
  return s[best + h / 2];
}

float referenceShortestMean(std::vector<float> s) {
  std::sort(s.begin(), s.end());
  // The half is rounded up here and may be even, unlike the window of the mode: 4 values give 2, 5
  // give 3.
  std::size_t h = (s.size() + 1) / 2, j = referenceWindow(s, h);
  double sum = 0;
  for (std::size_t i = j; i < j + h; i++) sum += s[i];
  return static_cast<float>(sum / static_cast<double>(h));
}

float referenceCentre(std::vector<float> s) {
  std::sort(s.begin(), s.end());
  std::size_t h = (s.size() + 1) / 2, j = referenceWindow(s, h);
  // An even window has no middle value, so the two around its centre are averaged.
  return h % 2 ? s[j + h / 2] : (s[j + h / 2 - 1] + s[j + h / 2]) / 2;
}

TEST(RobustStatistics, MatchBruteForceOnRandomDataWithTies) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> coarse(0, 12);
  std::normal_distribution<float> fine(5, 3);
  for (int n = 1; n <= 40; n++) {
    for (int trial = 0; trial < 5; trial++) {
      std::vector<float> v(static_cast<std::size_t>(n));
      // Odd trials draw whole numbers from 0 to 12, where equal values and equal spreads are
      // common; even trials draw values that rarely tie.
      for (float& x : v) x = trial % 2 ? static_cast<float>(coarse(rng)) : fine(rng);
      std::string what = "n = " + std::to_string(n) + " trial " + std::to_string(trial);
      EXPECT_EQ(fromValues(v).median(), referenceMedian(v)) << what;
      EXPECT_EQ(fromValues(v).medianOfFirst(n), referenceMedian(v)) << what;
      EXPECT_EQ(fromValues(v).shortestHalfMode(), referenceMode(v)) << what;
      EXPECT_FLOAT_EQ(fromValues(v).shortestHalfMean(), referenceShortestMean(v)) << what;
      EXPECT_EQ(fromValues(v).shortestHalfCentre(n), referenceCentre(v)) << what;
      // Only the first k values take part.
      int k = (n + 1) / 2;
      std::vector<float> head(v.begin(), v.begin() + k);
      matrix a = fromValues(v);
      EXPECT_EQ(a.shortestHalfCentre(k), referenceCentre(head)) << what;
      EXPECT_TRUE(std::is_sorted(a.x, a.x + k));
      // The call sorts the first k values in place but must leave those after them exactly as they
      // were.
      EXPECT_EQ(std::vector<float>(a.x + k, a.x + n), std::vector<float>(v.begin() + k, v.end()));
    }
  }
}

TEST(RobustStatistics, WorkedExamples) {
  // The window has 2 values and only the one starting at 0 is examined, so the answer is (0 + 10)
  // / 2, although 10 and 10.5 lie closer together.
  EXPECT_EQ(fromValues({0, 10, 10.5f}).shortestHalfCentre(3), 5.0f);
  // Sorted: 0, 10, 11, 12, 13, 20, 21.5, 22, 30. The windows 10 to 20 and 12 to 22 both spread
  // over 10; their middles are 12 and 20, and 12 is nearer the median 13.
  EXPECT_EQ(fromValues({22, 0, 30, 10, 21.5f, 11, 13, 20, 12}).shortestHalfMode(), 12.0f);
  // The pairs 1, 2 and 2, 3 are equally narrow, so the first is averaged.
  EXPECT_EQ(fromValues({100, 3, 1, 2}).shortestHalfMean(), 1.5f);
  EXPECT_EQ(fromValues({4, 1, 3, 2}).median(), 2.5f);
  // Only 9, 1, 5 and 7 count, and the middle two of them are 5 and 7.
  EXPECT_EQ(fromValues({9, 1, 5, 7, 3}).medianOfFirst(4), 6.0f);
}

TEST(RobustStatistics, MaskedFormsUseTheSelectionAndKeepThePlane) {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> coarse(0, 20);
  matrix plane(45, 3);
  for (int i = 0; i < plane.mn; i++) plane.x[i] = static_cast<float>(coarse(rng));
  const std::vector<float> before(plane.x, plane.x + plane.mn);
  bitmask sel;
  sel.dim(45, 3);
  sel.clearAll();
  std::vector<float> chosen;
  for (int i = 0; i < plane.mn; i++)
    if (i % 3 == 0 || i > 120) {
      // Pixels are numbered row by row over a width of 45, so index 50 is column 5 of row 1.
      sel.set(i % 45, i / 45, true);
      chosen.push_back(plane.x[i]);
    }
  EXPECT_EQ(plane.medianMasked(&sel), referenceMedian(chosen));
  EXPECT_EQ(plane.wmmrMasked(&sel), referenceMode(chosen));
  EXPECT_EQ(plane.medianMasked(nullptr), referenceMedian(before));
  EXPECT_EQ(plane.wmmrMasked(nullptr), referenceMode(before));
  sel.clearAll();
  // An empty selection gives 0 rather than a value from the plane.
  EXPECT_EQ(plane.medianMasked(&sel), 0.0f);
  EXPECT_EQ(plane.wmmrMasked(&sel), 0.0f);
  // Everything selected, spare bits past the pixels included: those add no values.
  sel.invert();
  // The 135 pixels need five 32-bit words, which leaves 25 bits that inverting sets as well.
  EXPECT_EQ(plane.medianMasked(&sel), referenceMedian(before));
  EXPECT_EQ(plane.wmmrMasked(&sel), referenceMode(before));
  EXPECT_EQ(std::vector<float>(plane.x, plane.x + plane.mn), before);

  // 128 pixels fill four mask words; the last full word counts whole: the median of 0..127.
  matrix ramp(64, 2);
  for (int i = 0; i < ramp.mn; i++) ramp.x[i] = static_cast<float>(i);
  bitmask all;
  all.dim(64, 2);
  all.clearAll();
  all.invert();
  // The middle values are 63 and 64. Leaving out the last word would give 47.5, the median of 0 to
  // 95.
  EXPECT_EQ(ramp.medianMasked(&all), 63.5f);
}

// ---- Duplicate triples and the multivariate median ---------------------------------------------------

vec3array triples(const std::vector<color3>& v) {
  vec3array a;
  a.allocate(static_cast<int>(v.size()));
  for (std::size_t i = 0; i < v.size(); i++) a[static_cast<int>(i)] = v[i];
  return a;
}

TEST(MultivariateMedian, MergeDuplicateTriples) {
  // The fourth triple differs from the second only in the last bits of z, yet both count as one.
  // The result is in lexicographic order with counts in step: (0, 5, 5) twice, (1, 2, 3) twice,
  // (1, 2, 4) once.
  vec3array v = triples({{1, 2, 4}, {1, 2, 3}, {0, 5, 5}, {1, 2, 3.0000005f}, {0, 5, 5}});
  intvector counts;
  MergeDuplicateTriples(v, counts);
  ASSERT_EQ(v.count, 3);
  ASSERT_EQ(counts.count, 3);
  EXPECT_EQ(v[0].x, 0.0f);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(v[1].z, 3.0f);
  EXPECT_EQ(counts[1], 2);
  EXPECT_EQ(v[2].z, 4.0f);
  EXPECT_EQ(counts[2], 1);
}

TEST(MultivariateMedian, WorkedExamplesAndInputUnchanged) {
  // The answer coincides with every input point, so all distances are 0 and must not spoil the
  // result.
  vec3array same = triples({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}});
  color3 m = MultivariateMedian(same, 200);
  EXPECT_EQ(m.x, 1.0f);
  EXPECT_EQ(m.z, 3.0f);

  vec3array v = triples({{0, 0, 0}, {0, 0, 0}, {10, 0, 0}});
  m = MultivariateMedian(v, 200);
  // The doubled point outweighs the single one: moving a distance t towards 10 adds 2t and saves
  // only t, so the minimum is exactly at the origin.
  EXPECT_EQ(m.x, 0.0f);
  EXPECT_EQ(m.y, 0.0f);
  // Duplicates may be merged only in a working copy; the caller's array keeps its three entries.
  EXPECT_EQ(v.count, 3);
  EXPECT_EQ(v[2].x, 10.0f);
}

// The spatial median minimises the count-weighted sum of distances.
TEST(MultivariateMedian, MinimisesTheSumOfDistances) {
  std::mt19937 rng(8);
  std::normal_distribution<float> g(0, 1);
  std::vector<color3> pts(60);
  for (color3& p : pts) p = {g(rng), 2 * g(rng), g(rng) + 1};
  // Three equal points check that a merged triple still counts with its full weight.
  pts[5] = pts[6] = pts[7];
  pts[59] = {40, -30, 25};  // an outlier barely moves it
  auto cost = [&](const color3& e) {
    double s = 0;
    for (const color3& p : pts)
      s += std::sqrt(std::pow(p.x - e.x, 2.0) + std::pow(p.y - e.y, 2.0) + std::pow(p.z - e.z, 2.0));
    return s;
  };
  color3 m = MultivariateMedian(triples(pts), 200);
  // The sum of distances is convex, so there is no separate local minimum to be caught in. The
  // allowance of 1e-4 covers an answer that is close to the minimum but not exact.
  for (float d : {0.01f, -0.01f}) {
    EXPECT_LE(cost(m), cost({m.x + d, m.y, m.z}) + 1e-4);
    EXPECT_LE(cost(m), cost({m.x, m.y + d, m.z}) + 1e-4);
    EXPECT_LE(cost(m), cost({m.x, m.y, m.z + d}) + 1e-4);
  }
  EXPECT_LT(std::fabs(m.x), 1.0f);
}

}  // namespace
