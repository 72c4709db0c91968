#pragma once
// The four walks through a plane of m columns and n rows that visit every position once, as
// index state machines (M = m - 1, N = n - 1; positions are (row i, column j)):
//   0 row serpentine: rows 0..N, even rows left to right, odd rows right to left;
//   1 column serpentine: columns 0..M, even columns upwards in i, odd columns downwards;
//   2 diagonal zigzag along the lines of constant j - i, from (N, 0);
//   3 anti-diagonal zigzag along the lines of constant i + j, from (0, 0).
// The same walks are those of matrix::scatterScan.

#include <algorithm>
#include <vector>

#include "numeric/parallel_rows.h"

namespace walks {

// The serpentine of type 0 on an m x n plane, or (transposed) of type 1: visit(i, j).
template <class Visit>
void serpentine(int m, int n, bool byColumns, Visit&& visit) {
  const int lines = byColumns ? m : n, length = byColumns ? n : m;
  for (int a = 0; a < lines; a++)
    for (int k = 0; k < length; k++) {
      int b = a % 2 == 0 ? k : length - 1 - k;
      if (byColumns)
        visit(b, a);
      else
        visit(a, b);
    }
}

// The anti-diagonal zigzag of type 3 as a cursor from (0, 0), one step at a time: the walk of
// `zigzag`, and of a band of it that starts elsewhere.
struct ZigzagCursor {
  int M, N;
  int i = 0, j = 0;
  bool flag = false;

  void step() {
    if (flag) {
      if (j < M) {
        j++;
        if (i > 0)
          i--;
        else
          flag = false;
      } else {
        if (i < N) i++;
        flag = false;
      }
    } else if (j == 0) {
      if (i < N)
        i++;
      else if (j < M)
        j++;
      flag = true;
    } else if (i < N) {
      i++;
      j--;
    } else {
      if (j < M) j++;
      flag = true;
    }
  }
};

// The anti-diagonal zigzag of type 3 from (0, 0). Type 2 is the same walk with the rows counted
// from the last one: its steps are those of type 3 with i replaced by N - i.
template <class Visit>
void zigzag(int m, int n, bool fromLastRow, Visit&& visit) {
  const int N = n - 1;
  const long long total = static_cast<long long>(m) * n;
  ZigzagCursor c{m - 1, N};
  for (long long k = 0; k < total; k++) {
    visit(fromLastRow ? N - c.i : c.i, c.j);
    c.step();
  }
}

// Calls visit(i, j) for the m * n positions of walk `type` in order; nothing for another type.
template <class Visit>
void ForEach(int m, int n, int type, Visit&& visit) {
  if (m <= 0 || n <= 0 || type < 0 || type > 3) return;
  if (type < 2)
    serpentine(m, n, type == 1, visit);
  else
    zigzag(m, n, type == 2, visit);
}

// Steps of a walk handed to one chunk of ForEachInParallel.
constexpr long long kWalkChunk = 1 << 16;

// Calls visit(k, i, j) for step k of walk `type` at position (i, j), every step once, with
// chunks of kWalkChunk steps on all threads: for a visit that touches only what belongs to step k
// and its position (each position is visited once), the result is that of ForEach. The
// zigzag's state at each chunk's first step comes from a pass of the cursor alone.
template <class Visit>
void ForEachInParallel(int m, int n, int type, double workPerStep, Visit&& visit) {
  if (m <= 0 || n <= 0 || type < 0 || type > 3) return;
  const long long total = static_cast<long long>(m) * n;
  const long chunks = static_cast<long>((total + kWalkChunk - 1) / kWalkChunk);
  std::vector<ZigzagCursor> starts;
  if (type >= 2) {
    ZigzagCursor c{m - 1, n - 1};
    starts.reserve(static_cast<std::size_t>(chunks));
    for (long long k = 0; k < total; k++) {
      if (k % kWalkChunk == 0) starts.push_back(c);
      c.step();
    }
  }
  ParallelRows(0, chunks, workPerStep * kWalkChunk, [&](long c0, long c1) {
    for (long c = c0; c < c1; c++) {
      const long long begin = c * kWalkChunk, end = std::min(total, begin + kWalkChunk);
      if (type < 2) {
        const bool byColumns = type == 1;
        const int length = byColumns ? n : m;
        for (long long k = begin; k < end; k++) {
          const int a = static_cast<int>(k / length), r = static_cast<int>(k % length);
          const int b = a % 2 == 0 ? r : length - 1 - r;
          if (byColumns)
            visit(k, b, a);
          else
            visit(k, a, b);
        }
      } else {
        ZigzagCursor cur = starts[static_cast<std::size_t>(c)];
        const bool fromLastRow = type == 2;
        for (long long k = begin; k < end; k++) {
          visit(k, fromLastRow ? n - 1 - cur.i : cur.i, cur.j);
          cur.step();
        }
      }
    }
  });
}

}  // namespace walks
