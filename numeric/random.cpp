// The program's random generator and its noise distributions.

#include "numeric/random.h"

#include <algorithm>
#include <cmath>
#include <vector>

randomstate programRandom;
double impulseProbability = 0;

namespace {
constexpr double kPi = 3.14159265358979323846;
}

namespace {

// Each counter adds its increment and, on reaching its top, drops by its span: from within
// [top - span, top) it stays there, as lo + (v - lo + increment) mod span.
struct Counter {
  std::int32_t increment, top, span;
};
constexpr Counter kA{7, 9973, 9871}, kB{1907, 99991, 89989}, kC{73939, 224729, 96233};

inline void stepCounter(std::int32_t& v, const Counter& k) {
  v += k.increment;
  if (v >= k.top) v -= k.span;
}

inline void stepCounters(randomstate& s) {
  stepCounter(s.a, kA);
  stepCounter(s.b, kB);
  stepCounter(s.c, kC);
}

// The last value that follows `last` with the counters already stepped. The sum is taken as an
// unsigned 32-bit value, so the product may wrap without harm.
inline std::int32_t nextLast(std::uint32_t last, const randomstate& s) {
  std::uint32_t sum = last * static_cast<std::uint32_t>(s.a) + static_cast<std::uint32_t>(s.c) +
                      static_cast<std::uint32_t>(s.b);
  return static_cast<std::int32_t>((sum % 100000u) / 10u);
}

// A counter `count` steps on. A value outside its cycle (the start state's c lies below it) is
// stepped one at a time until it enters the cycle.
std::int32_t advanceCounter(std::int32_t v, long long count, const Counter& k) {
  const std::int32_t lo = k.top - k.span;
  for (; count > 0 && (v < lo || v >= k.top); count--) stepCounter(v, k);
  if (count == 0) return v;
  const long long moved = (count % k.span) * k.increment;
  return static_cast<std::int32_t>(lo + (v - lo + moved) % k.span);
}

randomstate countersAfter(randomstate s, long long count) {
  s.a = advanceCounter(s.a, count, kA);
  s.b = advanceCounter(s.b, count, kB);
  s.c = advanceCounter(s.c, count, kC);
  return s;
}

}  // namespace

int NextRandom(randomstate& s) {
  stepCounters(s);
  s.last = nextLast(static_cast<std::uint32_t>(s.last), s);
  return s.last;
}

randomstate RandomStateAfter(randomstate start, long long count) {
  // Within this many steps the candidates have merged in nearly every case (about 10,000 steps
  // on average), and stepping directly costs no more than following them.
  constexpr long long kReach = 1 << 15;
  auto stepped = [](randomstate s, long long n) {
    for (; n > 0; n--) NextRandom(s);
    return s;
  };
  if (count <= kReach) return stepped(start, count);
  std::vector<std::uint16_t> values(10000), next;
  std::vector<long long> seen(10000);
  next.reserve(10000);
  for (long long back = kReach; back < count; back *= 2) {
    randomstate s = countersAfter(start, count - back);
    values.resize(10000);
    for (int v = 0; v < 10000; v++) values[static_cast<std::size_t>(v)] = static_cast<std::uint16_t>(v);
    std::fill(seen.begin(), seen.end(), -1);
    long long done = 0;
    for (; done < back && values.size() > 1; done++) {
      stepCounters(s);
      next.clear();
      for (std::uint16_t v : values) {
        const std::int32_t w = nextLast(v, s);
        if (seen[static_cast<std::size_t>(w)] != done) {
          seen[static_cast<std::size_t>(w)] = done;
          next.push_back(static_cast<std::uint16_t>(w));
        }
      }
      values.swap(next);
    }
    if (values.size() == 1) {
      s.last = values[0];
      return stepped(s, back - done);
    }
  }
  return stepped(start, count);
}

double UniformFromState(randomstate& state) {
  double g1 = NextRandom(state);
  double g2 = NextRandom(state);
  return (g1 + 10000.0 * g2 + 0.5) * 1e-8;
}

double RandomUniform() { return UniformFromState(programRandom); }

namespace {

double gaussianFrom(randomstate& s) {
  double u1 = UniformFromState(s);
  double u2 = UniformFromState(s);
  return std::sqrt(-2 * std::log(u1)) * std::cos(kPi * u2);
}

double symmetricFrom(randomstate& s) { return 2 * UniformFromState(s) - 1; }

double laplaceFrom(randomstate& s) {
  double x = UniformFromState(s) - 0.5;
  if (x == 0) return 0;
  double sign = x > 0 ? 1 : -1;
  return sign * std::log(1 - 2 * std::fabs(x)) * 0.707106781373095;
}

double cauchyFrom(randomstate& s) { return std::tan((UniformFromState(s) - 0.5) * kPi); }

double impulseFrom(randomstate& s) {
  double u = UniformFromState(s);
  double c = (1 - impulseProbability) / 2;
  if (u < c) return -1;
  if (u <= c + impulseProbability) return 0;
  return 1;
}

}  // namespace

const NoiseSource kGaussianNoise{gaussianFrom, 4}, kSymmetricNoise{symmetricFrom, 2}, kLaplaceNoise{laplaceFrom, 2},
    kCauchyNoise{cauchyFrom, 2}, kImpulseNoise{impulseFrom, 2};

void SeedRandom() { programRandom = randomstate{}; }

double RandomSymmetric() { return symmetricFrom(programRandom); }
double RandomGaussian() { return gaussianFrom(programRandom); }
double RandomLaplace() { return laplaceFrom(programRandom); }
double RandomCauchy() { return cauchyFrom(programRandom); }
double RandomImpulse() { return impulseFrom(programRandom); }
