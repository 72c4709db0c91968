#pragma once
// Sums of pairs of float runs for the correlation measures of the alignment (match.cpp,
// elastic.cpp). Every sum is accumulated in double precision; under `useSimd` the SSE2 kernels
// widen four floats at a time into two-lane double accumulators, otherwise plain loops add in
// order. The two forms differ only in the order of the additions.

#include <algorithm>
#include <cstdint>

#include "numeric/bitmask.h"

struct MomentSums {
  double a = 0, b = 0, ab = 0, aa = 0, bb = 0;
  long long k = 0;  // pairs counted
};

// sa += sum a[i], sb += sum b[i] over n pairs.
void AddPairSums(const float* a, const float* b, int n, double& sa, double& sb);
// With da = a - ma and db = b - mb: sab += sum da db, saa += sum da^2, sbb += sum db^2.
void AddCentredProducts(const float* a, const float* b, int n, float ma, float mb, double& sab, double& saa,
                        double& sbb);
// The raw sums of a, b, ab, aa, bb over the elements k < n whose pixel first + k has its bit in
// `exclude` clear (pixels past the mask's words count as clear).
void AddMomentsUnmasked(const float* a, const float* b, int n, const bitmask& exclude, MomentSums& s, int first = 0);

// Calls run(from, to) for the runs of consecutive k in [0, n) whose pixel first + k has its bit in
// `exclude` clear, a mask word at a time (a clear word gives one run of up to 32).
template <class Run>
void ForCountedRuns(const bitmask& exclude, int first, int n, Run run) {
  int k = 0;
  while (k < n) {
    const int i = first + k, bit = i & 31, span = std::min(n - k, 32 - bit);
    std::uint32_t word = (i >> 5) < exclude.words ? exclude.bits[i >> 5] >> bit : 0u;
    if (span < 32) word &= (1u << span) - 1;
    if (word == 0) {
      run(k, k + span);
    } else {
      int t = 0;
      while (t < span) {
        while (t < span && ((word >> t) & 1u)) t++;
        const int from = t;
        while (t < span && !((word >> t) & 1u)) t++;
        if (t > from) run(k + from, k + t);
      }
    }
    k += span;
  }
}
