#pragma once
// Timing of one piece of work of this system beside the same work done by a peer library, in
// the same run: the two are run alternately, each repetition preceded by an untimed setup, and
// the row prints the minimum and the median of each and the ratio ours / peer (below 1: ours
// is faster). Wall-clock time from steady_clock.

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace peers {

struct Side {
  std::function<void()> setup;  // untimed, before every repetition (may be empty)
  std::function<void()> work;   // timed
};

struct Times {
  double min = 0, median = 0;  // milliseconds
};

inline Times summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Times t;
  if (ms.empty()) return t;
  t.min = ms.front();
  const std::size_t n = ms.size();
  t.median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  return t;
}

inline double timeOnce(const Side& s) {
  if (s.setup) s.setup();
  const auto t0 = std::chrono::steady_clock::now();
  s.work();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

inline void printHeader(const char* title) {
  std::printf("\n%s\n", title);
  std::printf("| work | ours min / median ms | peer min / median ms | ratio (median) | ratio (min) |\n");
  std::printf("|---|---|---|---|---|\n");
  std::fflush(stdout);
}

// One warm-up run of each side, then `reps` alternating timed runs; prints one table row.
inline void compare(const char* work, const Side& ours, const Side& peer, int reps) {
  timeOnce(ours);
  timeOnce(peer);
  std::vector<double> a, b;
  for (int r = 0; r < reps; r++) {
    a.push_back(timeOnce(ours));
    b.push_back(timeOnce(peer));
  }
  const Times o = summarise(a), p = summarise(b);
  std::printf("| %s | %.1f / %.1f | %.1f / %.1f | %.2f | %.2f |\n", work, o.min, o.median, p.min, p.median,
              o.median / p.median, o.min / p.min);
  std::fflush(stdout);
}

// Repetitions from the command line (first argument), else `fallback`.
inline int repetitions(int argc, char** argv, int fallback) {
  if (argc > 1) {
    const int n = std::atoi(argv[1]);
    if (n > 0) return n;
  }
  return fallback;
}

}  // namespace peers
