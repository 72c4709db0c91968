#pragma once
// The triangular solves and the text form shared by `matrix` and `dmatrix` (element type float
// or double; sums in double). M has the members m, n and the row pointers z.

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// Each row y of a (m elements) becomes the solution of L y' = y, L lower-triangular by rows.
template <class M>
void ForwardSubstituteRows(M& a, const M& L) {
  using T = std::remove_reference_t<decltype(*a.x)>;
  for (int r = 0; r < a.n; r++) {
    T* y = a.z[r];
    for (int j = 0; j < a.m; j++) {
      const T* l = L.z[j];
      double s = y[j];
      for (int k = 0; k < j; k++) s -= static_cast<double>(y[k]) * l[k];
      y[j] = static_cast<T>(s / l[j]);
    }
  }
}

// Each row y becomes the solution of L' y' = y. Once y[k] is known, row k of L is subtracted
// from the pending sums, so that L is read row by row instead of down its columns.
template <class M>
void BackSubstituteRows(M& a, const M& L) {
  using T = std::remove_reference_t<decltype(*a.x)>;
  std::vector<double> s(static_cast<std::size_t>(a.m));
  for (int r = 0; r < a.n; r++) {
    T* y = a.z[r];
    for (int j = 0; j < a.m; j++) s[static_cast<std::size_t>(j)] = y[j];
    for (int k = a.m - 1; k >= 0; k--) {
      const T* l = L.z[k];
      T yk = static_cast<T>(s[static_cast<std::size_t>(k)] / l[k]);
      y[k] = yk;
      for (int j = 0; j < k; j++) s[static_cast<std::size_t>(j)] -= static_cast<double>(l[j]) * yk;
    }
  }
}

// The text form: for each column, lineFormat, then itemFormat with each element of the column;
// both formats begin with "%s" standing for the text so far, and what follows it is appended.
template <class M>
void ColumnsText(const M& a, std::string& out, const char* itemFormat, const char* lineFormat) {
  auto tail = [](const char* format) { return std::strncmp(format, "%s", 2) == 0 ? format + 2 : format; };
  const char* item = tail(itemFormat);
  const char* line = tail(lineFormat);
  out.clear();
  char buf[512];
  for (int i = 0; i < a.m; i++) {
    std::snprintf(buf, sizeof buf, line, 0);
    out += buf;
    for (int j = 0; j < a.n; j++) {
      std::snprintf(buf, sizeof buf, item, static_cast<double>(a.z[j][i]));
      out += buf;
    }
  }
}
