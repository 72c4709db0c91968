// The program's random generator and its noise distributions.

#include "numeric/random.h"

#include <cmath>

randomstate programRandom;
double impulseProbability = 0;

namespace {
constexpr double kPi = 3.14159265358979323846;
}

int NextRandom(randomstate& s) {
  s.a += 7;
  if (s.a >= 9973) s.a -= 9871;
  s.b += 1907;
  if (s.b >= 99991) s.b -= 89989;
  s.c += 73939;
  if (s.c >= 224729) s.c -= 96233;
  // The sum is taken as an unsigned 32-bit value, so the product may wrap without harm.
  std::uint32_t sum = static_cast<std::uint32_t>(s.last) * static_cast<std::uint32_t>(s.a) +
                      static_cast<std::uint32_t>(s.c) + static_cast<std::uint32_t>(s.b);
  s.last = static_cast<std::int32_t>((sum % 100000u) / 10u);
  return s.last;
}

double UniformFromState(randomstate& state) {
  double g1 = NextRandom(state);
  double g2 = NextRandom(state);
  return (g1 + 10000.0 * g2 + 0.5) * 1e-8;
}

double RandomUniform() { return UniformFromState(programRandom); }

void SeedRandom() { programRandom = randomstate{}; }

double RandomSymmetric() { return 2 * RandomUniform() - 1; }

double RandomGaussian() {
  double u1 = RandomUniform();
  double u2 = RandomUniform();
  return std::sqrt(-2 * std::log(u1)) * std::cos(kPi * u2);
}

double RandomLaplace() {
  double x = RandomUniform() - 0.5;
  if (x == 0) return 0;
  double sign = x > 0 ? 1 : -1;
  return sign * std::log(1 - 2 * std::fabs(x)) * 0.707106781373095;
}

double RandomCauchy() { return std::tan((RandomUniform() - 0.5) * kPi); }

double RandomImpulse() {
  double u = RandomUniform();
  double c = (1 - impulseProbability) / 2;
  if (u < c) return -1;
  if (u <= c + impulseProbability) return 0;
  return 1;
}
