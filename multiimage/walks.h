#pragma once
// The four walks through a plane of m columns and n rows that visit every position once, as
// index state machines (M = m - 1, N = n - 1; positions are (row i, column j)):
//   0 row serpentine: rows 0..N, even rows left to right, odd rows right to left;
//   1 column serpentine: columns 0..M, even columns upwards in i, odd columns downwards;
//   2 diagonal zigzag along the lines of constant j - i, from (N, 0);
//   3 anti-diagonal zigzag along the lines of constant i + j, from (0, 0).
// The same walks are those of matrix::scatterScan.

namespace walks {

// Calls visit(i, j) for the m * n positions of walk `type` in order; nothing for another type.
template <class Visit>
void ForEach(int m, int n, int type, Visit&& visit) {
  if (m <= 0 || n <= 0) return;
  const int M = m - 1, N = n - 1;
  const long long total = static_cast<long long>(m) * n;
  switch (type) {
    case 0:
      for (int i = 0; i <= N; i++) {
        if (i % 2 == 0)
          for (int j = 0; j <= M; j++) visit(i, j);
        else
          for (int j = M; j >= 0; j--) visit(i, j);
      }
      return;
    case 1:
      for (int j = 0; j <= M; j++) {
        if (j % 2 == 0)
          for (int i = 0; i <= N; i++) visit(i, j);
        else
          for (int i = N; i >= 0; i--) visit(i, j);
      }
      return;
    case 2: {
      int i = N, j = 0;
      bool flag = false;
      for (long long k = 0; k < total; k++) {
        visit(i, j);
        if (flag) {
          if (j < M) {
            j++;
            if (i < N)
              i++;
            else
              flag = false;
          } else {
            if (i > 0) i--;
            flag = false;
          }
        } else if (j == 0) {
          if (i > 0)
            i--;
          else if (j < M)
            j++;
          flag = true;
        } else if (i > 0) {
          i--;
          j--;
        } else {
          if (j < M) j++;
          flag = true;
        }
      }
      return;
    }
    case 3: {
      int i = 0, j = 0;
      bool flag = false;
      for (long long k = 0; k < total; k++) {
        visit(i, j);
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
      return;
    }
    default:
      return;
  }
}

}  // namespace walks
