#pragma once
// The system's own deterministic random generator and the noise distributions drawn from it.
//
// A `randomstate` is three counters, each stepped by a fixed increment within its own cycle,
// and the last value L (0 to 9,999), which mixes them. The program generator starts at a fixed
// state and SeedRandom puts it back there, so a computation that starts with SeedRandom repeats.
// The program generator is plain process-wide data, drawn from by one thread at a time; a
// computation that spreads one sequence of draws over several threads gives each thread a state
// of its own, started where the sequence stands at that thread's first draw (RandomStateAfter).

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

// The state after `count` calls of NextRandom from `start`, exactly, without making them one by
// one. The three counters move in closed form. The last value has none (each step maps it through
// a many-to-one function of the counters), but those maps merge every one of its 10,000 possible
// values into one within a few ten thousand steps: following all of them from somewhat before the
// target until they have merged gives the last value at the target whatever it was before. A run
// that has not merged by the target is repeated from twice as far back, and a count within reach
// is stepped directly, so the result is always that of the calls themselves. Costs about a
// millisecond at any count.
randomstate RandomStateAfter(randomstate start, long long count);

// A noise distribution as a draw from a given state, and the number of NextRandom values each
// draw takes (a fixed count for every distribution below: 4 for the Gaussian, 2 for the others).
struct NoiseSource {
  double (*draw)(randomstate& state) = nullptr;
  int valuesPerDraw = 0;
};
// The sources of the distributions below, drawn from any state.
extern const NoiseSource kGaussianNoise, kSymmetricNoise, kLaplaceNoise, kCauchyNoise, kImpulseNoise;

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
