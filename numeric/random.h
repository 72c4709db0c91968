#pragma once
// The system's own deterministic random generator and the noise distributions drawn from it.
//
// A `randomstate` is three counters, each stepped by a fixed increment within its own cycle,
// and the last value L (0 to 9,999), which mixes them. The program generator starts at a fixed
// state and SeedRandom puts it back there, so a computation that starts with SeedRandom repeats.
// The state is plain process-wide data: draws come from one thread at a time.

#include <cstdint>

struct randomstate {
  std::int32_t a = 971;
  std::int32_t b = 11113;
  std::int32_t c = 104322;
  std::int32_t last = 4181;
};

// The program generator.
extern randomstate programRandom;
// The probability p of the zero value of RandomImpulse; set by the Add Noise operation.
extern double impulseProbability;

// The next value 0 to 9,999; advances the state.
int NextRandom(randomstate& state);
// A uniform number in (0, 1) from two values g1, g2: (g1 + 10000*g2 + 0.5)*1e-8.
double UniformFromState(randomstate& state);

// The distributions below draw from the program generator. They take no argument so that they
// can serve as generator callbacks.
double RandomUniform();
// Restores the program generator's start state.
void SeedRandom();
// 2u - 1.
double RandomSymmetric();
// Standard normal: sqrt(-2 ln u1) * cos(pi u2).
double RandomGaussian();
// Laplace of unit variance: with x = u - 0.5, sign(x) * ln(1 - 2|x|) * sqrt(1/2) (sign(0) = 0).
double RandomLaplace();
// Standard Cauchy: tan((u - 0.5) * pi).
double RandomCauchy();
// With c = (1 - p)/2: -1 when u < c, 0 when u <= c + p, else +1.
double RandomImpulse();
