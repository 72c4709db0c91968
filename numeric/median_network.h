#pragma once
// Exact medians of the small disc windows (radius 1, 2 and 3: 9, 21 and 37 cells) by a
// selection network of min/max exchanges, four neighbouring pixels at a time in the SSE lanes.
//
// The network is Batcher's odd-even merge sort of the cells padded to a power of two with
// +infinity, reduced at compile time: exchanges with a padding wire become nothing or a
// relabelling, and exchanges that do not lead to the middle output are dropped. Min and max
// return one of their operands, so the result is exactly the middle value of the window.

#include <array>
#include <cstddef>
#include <utility>

#include "numeric/simd.h"

namespace mediannet {

inline float vmin(float a, float b) { return b < a ? b : a; }
inline float vmax(float a, float b) { return a < b ? b : a; }
#if VIQ_HAVE_SSE2
inline __m128 vmin(__m128 a, __m128 b) { return _mm_min_ps(a, b); }
inline __m128 vmax(__m128 a, __m128 b) { return _mm_max_ps(a, b); }
#endif

struct Exchange {
  int a = 0, b = 0;  // registers: a receives the minimum, b the maximum
  int keep = 3;      // bit 0: the minimum is used later, bit 1: the maximum is
};

constexpr int kMaxExchanges = 1024;

struct Network {
  std::array<Exchange, kMaxExchanges> ex{};
  int count = 0;
  int out = 0;  // the register that ends with the median
};

constexpr Network build(int cells) {
  int size = 1;
  while (size < cells) size *= 2;
  // Batcher's odd-even merge sort on positions 0..size-1.
  std::array<std::pair<int, int>, 4 * kMaxExchanges> pairs{};
  int np = 0;
  for (int p = 1; p < size; p *= 2)
    for (int k = p; k >= 1; k /= 2)
      for (int j = k % p; j + k < size; j += 2 * k)
        for (int i = 0; i < k && i + j + k < size; i++)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) pairs[np++] = {i + j, i + j + k};
  // Positions hold a register or padding (-1); exchanges with padding need no work.
  std::array<int, 64> at{};
  for (int i = 0; i < size; i++) at[i] = i < cells ? i : -1;
  Network raw;
  for (int q = 0; q < np; q++) {
    int i = pairs[q].first, j = pairs[q].second;
    if (at[j] < 0) continue;
    if (at[i] < 0) {
      at[i] = at[j];
      at[j] = -1;
      continue;
    }
    raw.ex[raw.count++] = {at[i], at[j], 3};
  }
  // Backwards from the middle output: keep what leads to it.
  std::array<bool, 64> needed{};
  raw.out = at[cells / 2];
  needed[raw.out] = true;
  Network net;
  std::array<Exchange, kMaxExchanges> kept{};
  int nk = 0;
  for (int q = raw.count - 1; q >= 0; q--) {
    Exchange e = raw.ex[q];
    int keep = (needed[e.a] ? 1 : 0) | (needed[e.b] ? 2 : 0);
    if (!keep) continue;
    e.keep = keep;
    kept[nk++] = e;
    needed[e.a] = needed[e.b] = true;
  }
  for (int q = 0; q < nk; q++) net.ex[q] = kept[nk - 1 - q];
  net.count = nk;
  net.out = raw.out;
  return net;
}

template <int Cells>
inline constexpr Network kNetwork = build(Cells);

// Runs the network of Cells wires over v (Cells values of a type with vmin and vmax).
template <int Cells, class V, std::size_t... I>
inline void run(V* v, std::index_sequence<I...>) {
  (
      [&] {
        constexpr Exchange e = kNetwork<Cells>.ex[I];
        V lo = vmin(v[e.a], v[e.b]);
        if constexpr (e.keep & 2) v[e.b] = vmax(v[e.a], v[e.b]);
        if constexpr (e.keep & 1) v[e.a] = lo;
      }(),
      ...);
}

template <int Cells, class V>
inline V median(V* v) {
  run<Cells>(v, std::make_index_sequence<static_cast<std::size_t>(kNetwork<Cells>.count)>());
  return v[kNetwork<Cells>.out];
}

}  // namespace mediannet
