#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numeric/random.h"

namespace {

TEST(Random, FirstValuesFromTheStartState) {
  randomstate s;
  EXPECT_EQ(NextRandom(s), 8029);
  EXPECT_EQ(s.a, 978);
  EXPECT_EQ(s.b, 13020);
  EXPECT_EQ(s.c, 178261);
  EXPECT_EQ(NextRandom(s), 7945);
  SeedRandom();
  EXPECT_DOUBLE_EQ(RandomUniform(), 0.794580295);
}

// The first three numbers of each distribution after SeedRandom, computed independently from the
// generator's definition: Gaussian sqrt(-2 ln u1) cos(pi u2), Laplace
// sign(u - 0.5) ln(1 - 2|u - 0.5|) / sqrt(2), Cauchy tan((u - 0.5) pi).
TEST(Random, DistributionsFromTheStartState) {
  struct Case {
    const char* what;
    double (*draw)();
    double first[3];
  } cases[] = {
      {"gaussian", RandomGaussian, {0.5820409260412909, 0.474853740871138, 0.05055050052381011}},
      {"laplace", RandomLaplace, {-0.6290088673097719, 0.7564901155575213, -0.017222817264495465}},
      {"cauchy", RandomCauchy, {1.3282238691353914, -1.6724842384771597, 0.03781531214305187}},
  };
  for (const Case& c : cases) {
    SeedRandom();
    for (int i = 0; i < 3; i++) EXPECT_NEAR(c.draw(), c.first[i], 1e-12) << c.what << " " << i;
  }
}

TEST(Random, CountersWrapWithinTheirCycles) {
  randomstate s;
  for (int i = 0; i < 100000; i++) {
    int v = NextRandom(s);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 10000);
  }
  EXPECT_GE(s.a, 102);
  EXPECT_LE(s.a, 9972);
  EXPECT_GE(s.b, 10002);
  EXPECT_LE(s.b, 99990);
  EXPECT_GE(s.c, 128496);
  EXPECT_LE(s.c, 224728);
}

TEST(Random, SeedRestoresTheSequence) {
  SeedRandom();
  std::vector<double> first;
  for (int i = 0; i < 50; i++) first.push_back(RandomGaussian());
  for (int i = 0; i < 1234; i++) RandomCauchy();
  SeedRandom();
  EXPECT_DOUBLE_EQ(RandomUniform(), 0.794580295);
  SeedRandom();
  for (int i = 0; i < 50; i++) EXPECT_EQ(RandomGaussian(), first[static_cast<std::size_t>(i)]) << i;
}

TEST(Random, UniformStaysInsideTheOpenInterval) {
  SeedRandom();
  double lo = 1, hi = 0;
  for (int i = 0; i < 200000; i++) {
    double u = RandomUniform();
    lo = std::min(lo, u);
    hi = std::max(hi, u);
  }
  EXPECT_GE(lo, 5e-9);
  EXPECT_LE(hi, 0.999999995);
}

// Sample mean and variance of each distribution against the values its definition implies.
TEST(Random, DistributionsHaveTheirMeansAndVariances) {
  struct Case {
    std::string name;
    std::function<double()> draw;
    double mean, variance;
  };
  std::vector<Case> cases = {
      {"uniform", RandomUniform, 0.5, 1.0 / 12},
      {"symmetric", RandomSymmetric, 0, 1.0 / 3},
      {"gaussian", RandomGaussian, 0, 1},
      {"laplace", RandomLaplace, 0, 1},
      {"impulse p=0.3", [] { impulseProbability = 0.3; return RandomImpulse(); }, 0, 0.7},
  };
  const int n = 400000;
  for (const Case& c : cases) {
    SeedRandom();
    double s = 0, s2 = 0;
    for (int i = 0; i < n; i++) {
      double v = c.draw();
      s += v;
      s2 += v * v;
    }
    double mean = s / n, var = s2 / n - mean * mean;
    // Four standard errors of the mean, and 2% of the variance.
    EXPECT_NEAR(mean, c.mean, 4 * std::sqrt(c.variance / n)) << c.name;
    EXPECT_NEAR(var, c.variance, 0.02 * c.variance) << c.name;
  }
}

// The Cauchy law has no mean: its median is 0 and its quartiles are -1 and +1.
TEST(Random, CauchyQuartiles) {
  SeedRandom();
  std::vector<double> v(200001);
  for (double& d : v) d = RandomCauchy();
  std::sort(v.begin(), v.end());
  EXPECT_NEAR(v[v.size() / 2], 0, 0.02);
  EXPECT_NEAR(v[v.size() / 4], -1, 0.03);
  EXPECT_NEAR(v[3 * v.size() / 4], 1, 0.03);
}

TEST(Random, ImpulseLimits) {
  SeedRandom();
  impulseProbability = 1;
  for (int i = 0; i < 10000; i++) ASSERT_EQ(RandomImpulse(), 0);
  impulseProbability = 0;
  int plus = 0, minus = 0;
  for (int i = 0; i < 100000; i++) {
    double v = RandomImpulse();
    ASSERT_NE(v, 0);
    (v > 0 ? plus : minus)++;
  }
  EXPECT_NEAR(plus / 100000.0, 0.5, 0.01);
  impulseProbability = 0;
}

// The jump gives the state of the calls themselves: from the start state (whose third counter
// lies below its cycle) and from a later one, at counts stepped directly, just past that reach,
// and millions of calls on.
TEST(Random, StateAfterEqualsTheCallsThemselves) {
  randomstate later;
  for (int i = 0; i < 123457; i++) NextRandom(later);
  for (randomstate from : {randomstate{}, later}) {
    // From the start state, the candidates of 41,741 and of 657,887 have not merged within the
    // first reach (the second is found again from twice as far back).
    const long long checks[] = {0, 1, 2, 32767, 32768, 32769, 41741, 65537, 657887, 1000003, 9999991, 20000000};
    randomstate walk = from;
    long long done = 0;
    for (long long count : checks) {
      for (; done < count; done++) NextRandom(walk);
      const randomstate jumped = RandomStateAfter(from, count);
      EXPECT_EQ(jumped.a, walk.a) << count;
      EXPECT_EQ(jumped.b, walk.b) << count;
      EXPECT_EQ(jumped.c, walk.c) << count;
      EXPECT_EQ(jumped.last, walk.last) << count;
    }
  }
}

}  // namespace
