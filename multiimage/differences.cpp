// Forward differences of a plane along the two axes and the two diagonals, their weighted forms,
// their exact transposes, and the least-squares rebuild of a plane from four difference fields.
//
// Every operator is one pass over the plane, its rows on all threads. The transposes compute each output
// element once, from the difference rows that touch its row (a row of zeros stands in beyond
// the first and last difference row), so they need no temporary plane and no column walks.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "multiimage/cgls.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/simd.h"

namespace {

// A w x h plane, or one row of the same w*h values.
void dimOutput(matrix& g, int w, int h, bool planes) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  if (planes)
    g.dim(w, h);
  else
    g.dim(w * h, 1);
}

inline const float* rowOf(const matrix& a, int row, int width) {
  return a.x + static_cast<std::ptrdiff_t>(row) * width;
}

// A difference operand (values, optional weights) read row by row; rows outside [0, rows) and a
// missing operand read as zeros.
struct Operand {
  const matrix* g = nullptr;
  const matrix* w = nullptr;
  int width = 0;
  int rows = 0;
  const float* zeros = nullptr;

  const float* values(int r) const { return g && r >= 0 && r < rows ? rowOf(*g, r, width) : zeros; }
  const float* weights(int r) const { return w && r >= 0 && r < rows ? rowOf(*w, r, width) : nullptr; }
};

// The value k of a difference row, times its weight when there is one.
inline float at(const float* g, const float* w, int k) { return w ? g[k] * w[k] : g[k]; }

// this = (or +=) Dx'(wx gx) + Dy'(wy gy). Row i of the result: the row sweep of gx row i, plus
// gy row i - 1, minus gy row i.
template <bool Add>
void axisAdjoint(matrix& t, const Operand& X, const Operand& Y) {
  const int m = t.m, n = t.n;
  ParallelRows(0, n, 4.0 * m, [&](long i0, long i1) {
    for (int i = static_cast<int>(i0); i < i1; i++) {
      float* o = t.x + static_cast<std::ptrdiff_t>(i) * m;
      const float *g = X.values(i), *wg = X.weights(i);
      const float *up = Y.values(i), *wu = Y.weights(i);
      const float *dn = Y.values(i - 1), *wd = Y.weights(i - 1);
      auto put = [&](int j, float sweep) {
        float v = (sweep + at(dn, wd, j)) - at(up, wu, j);
        o[j] = Add ? o[j] + v : v;
      };
      if (m == 1) {
        put(0, 0.0f);
        continue;
      }
      put(0, -at(g, wg, 0));
      if (!wg && !wu && !wd) {
        for (int j = 1; j < m - 1; j++) {
          float v = ((g[j - 1] - g[j]) + dn[j]) - up[j];
          o[j] = Add ? o[j] + v : v;
        }
      } else {
        for (int j = 1; j < m - 1; j++) put(j, at(g, wg, j - 1) - at(g, wg, j));
      }
      put(m - 1, at(g, wg, m - 2));
    }
  });
}

// this = D1'(w1 g1) + D2'(w2 g2). Row i receives the top row of difference row i (-g1 at j,
// +g2 at j - 1) and the bottom row of difference row i - 1 (+g1 at j - 1, -g2 at j).
void diagonalAdjoint(matrix& t, const Operand& G1, const Operand& G2) {
  const int m = t.m, n = t.n;
  ParallelRows(0, n, 4.0 * m, [&](long i0, long i1) {
    for (int i = static_cast<int>(i0); i < i1; i++) {
      float* o = t.x + static_cast<std::ptrdiff_t>(i) * m;
      const float *a1 = G1.values(i), *wa1 = G1.weights(i), *a2 = G2.values(i), *wa2 = G2.weights(i);
      const float *b1 = G1.values(i - 1), *wb1 = G1.weights(i - 1), *b2 = G2.values(i - 1), *wb2 = G2.weights(i - 1);
      if (m == 1) {
        o[0] = 0;
        continue;
      }
      o[0] = (-at(b2, wb2, 0)) + (-at(a1, wa1, 0));
      if (!wa1 && !wa2 && !wb1 && !wb2) {
        for (int j = 1; j < m - 1; j++) o[j] = (b1[j - 1] - b2[j]) + (a2[j - 1] - a1[j]);
      } else {
        for (int j = 1; j < m - 1; j++)
          o[j] = (at(b1, wb1, j - 1) - at(b2, wb2, j)) + (at(a2, wa2, j - 1) - at(a1, wa1, j));
      }
      o[m - 1] = at(b1, wb1, m - 2) + at(a2, wa2, m - 2);
    }
  });
}

struct Zeros {
  std::vector<float> buffer;
  explicit Zeros(int m) : buffer(static_cast<std::size_t>(std::max(m, 1)), 0.0f) {}
  const float* data() const { return buffer.data(); }
};

Operand axisX(const matrix& t, const matrix* g, const matrix* w, const Zeros& z) {
  return {g, w, std::max(t.m - 1, 0), t.n, z.data()};
}
Operand axisY(const matrix& t, const matrix* g, const matrix* w, const Zeros& z) {
  return {g, w, t.m, std::max(t.n - 1, 0), z.data()};
}
Operand diagonal(const matrix& t, const matrix* g, const matrix* w, const Zeros& z) {
  return {g, w, std::max(t.m - 1, 0), std::max(t.n - 1, 0), z.data()};
}

// out (resized) = the differences x[i + di][j + dj] - x[i][j + dk] of every valid position, times w.
void singleDifference(const matrix& a, matrix& out, int di, int dj, int dk, const matrix* w) {
  const int cols = std::max(a.m - std::max(dj, dk), 0), rows = std::max(a.n - di, 0);
  out.dim(cols, rows);
  if (out.mn == 0) return;
  ParallelRows(0, rows, 2.0 * cols, [&](long i0, long i1) {
    for (long i = i0; i < i1; i++) {
      const float* r0 = a.z[i];
      const float* r1 = a.z[i + di];
      float* o = out.z[i];
      if (w) {
        const float* wr = w->x + static_cast<std::ptrdiff_t>(i) * cols;
        for (int j = 0; j < cols; j++) o[j] = (r1[j + dj] - r0[j + dk]) * wr[j];
      } else {
        for (int j = 0; j < cols; j++) o[j] = r1[j + dj] - r0[j + dk];
      }
    }
  });
}

}  // namespace

// ---- Pair operators ---------------------------------------------------------------------------------

matrix& matrix::gradient(matrix& gx, matrix& gy, bool planes) {
  const int cx = std::max(m - 1, 0), ry = std::max(n - 1, 0);
  dimOutput(gx, cx, n, planes);
  dimOutput(gy, m, ry, planes);
  if (mn == 0) return *this;
  ParallelRows(0, n, 2.0 * m, [&](long i0, long i1) {
    for (long i = i0; i < i1; i++) {
      const float* r0 = z[i];
      float* ox = gx.x + static_cast<std::ptrdiff_t>(i) * cx;
      for (int j = 0; j < cx; j++) ox[j] = r0[j + 1] - r0[j];
      if (i < ry) {
        const float* r1 = z[i + 1];
        float* oy = gy.x + static_cast<std::ptrdiff_t>(i) * m;
        for (int j = 0; j < m; j++) oy[j] = r1[j] - r0[j];
      }
    }
  });
  return *this;
}

matrix& matrix::diagonalGradient(matrix& g1, matrix& g2, bool planes) {
  if (useSimd) return diagonalDifferences(g1, g2, planes, 0);
  const int c = std::max(m - 1, 0), r = std::max(n - 1, 0);
  dimOutput(g1, c, r, planes);
  dimOutput(g2, c, r, planes);
  if (g1.mn == 0) return *this;
  ParallelRows(0, r, 2.0 * c, [&](long i0, long i1) {
    for (long i = i0; i < i1; i++) {
      const float* r0 = z[i];
      const float* r1 = z[i + 1];
      float* o1 = g1.x + static_cast<std::ptrdiff_t>(i) * c;
      float* o2 = g2.x + static_cast<std::ptrdiff_t>(i) * c;
      for (int j = 0; j < c; j++) {
        o1[j] = r1[j + 1] - r0[j];
        o2[j] = r0[j + 1] - r1[j];
      }
    }
  });
  return *this;
}

matrix& matrix::diagonalGradientWeighted(matrix& g1, matrix& g2, const matrix& w1, const matrix& w2) {
  g1.dim(w1.m, w1.n);
  g2.dim(w2.m, w2.n);
  const int c = std::max(m - 1, 0), r = std::max(n - 1, 0);
  if (c == 0 || r == 0) return *this;
  ParallelRows(0, r, 3.0 * c, [&](long i0, long i1) {
    for (long i = i0; i < i1; i++) {
      const float* r0 = z[i];
      const float* r1 = z[i + 1];
      const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(i) * c;
      const float *v1 = w1.x + o, *v2 = w2.x + o;
      float *o1 = g1.x + o, *o2 = g2.x + o;
      for (int j = 0; j < c; j++) {
        o1[j] = (r1[j + 1] - r0[j]) * v1[j];
        o2[j] = (r0[j + 1] - r1[j]) * v2[j];
      }
    }
  });
  return *this;
}

// ---- Adjoints ---------------------------------------------------------------------------------------

matrix& matrix::gradientAdjoint(const matrix& gx, const matrix& gy) {
  Zeros zr(m);
  axisAdjoint<false>(*this, axisX(*this, &gx, nullptr, zr), axisY(*this, &gy, nullptr, zr));
  return *this;
}

matrix& matrix::addGradientAdjoint(const matrix& gx, const matrix& gy) {
  Zeros zr(m);
  axisAdjoint<true>(*this, axisX(*this, &gx, nullptr, zr), axisY(*this, &gy, nullptr, zr));
  return *this;
}

matrix& matrix::gradientAdjointWeighted(const matrix& gx, const matrix& gy, const matrix& wx, const matrix& wy) {
  Zeros zr(m);
  axisAdjoint<false>(*this, axisX(*this, &gx, &wx, zr), axisY(*this, &gy, &wy, zr));
  return *this;
}

matrix& matrix::diagonalGradientAdjoint(const matrix& g1, const matrix& g2) {
  Zeros zr(m);
  diagonalAdjoint(*this, diagonal(*this, &g1, nullptr, zr), diagonal(*this, &g2, nullptr, zr));
  return *this;
}

matrix& matrix::diagonalGradientAdjointWeighted(const matrix& g1, const matrix& g2, const matrix& w1,
                                                const matrix& w2) {
  Zeros zr(m);
  diagonalAdjoint(*this, diagonal(*this, &g1, &w1, zr), diagonal(*this, &g2, &w2, zr));
  return *this;
}

// ---- Single directions ---------------------------------------------------------------------------------

matrix& matrix::diffX(matrix& out) {
  singleDifference(*this, out, 0, 1, 0, nullptr);
  return *this;
}

matrix& matrix::diffY(matrix& out) {
  singleDifference(*this, out, 1, 0, 0, nullptr);
  return *this;
}

matrix& matrix::diffDiagonal(matrix& out) {
  singleDifference(*this, out, 1, 1, 0, nullptr);
  return *this;
}

// x[i][j+1] - x[i+1][j]: the row pair read the other way round.
matrix& matrix::diffAntiDiagonal(matrix& out) {
  const int c = std::max(m - 1, 0), r = std::max(n - 1, 0);
  out.dim(c, r);
  if (out.mn == 0) return *this;
  for (int i = 0; i < r; i++) {
    const float* r0 = z[i];
    const float* r1 = z[i + 1];
    float* o = out.z[i];
    for (int j = 0; j < c; j++) o[j] = r0[j + 1] - r1[j];
  }
  return *this;
}

matrix& matrix::diffXWeighted(matrix& out, const matrix& w) {
  singleDifference(*this, out, 0, 1, 0, &w);
  return *this;
}

matrix& matrix::diffYWeighted(matrix& out, const matrix& w) {
  singleDifference(*this, out, 1, 0, 0, &w);
  return *this;
}

matrix& matrix::diffXAdjointWeighted(const matrix& g, const matrix& w) {
  Zeros zr(m);
  axisAdjoint<false>(*this, axisX(*this, &g, &w, zr), axisY(*this, nullptr, nullptr, zr));
  return *this;
}

matrix& matrix::diffYAdjointWeighted(const matrix& g, const matrix& w) {
  Zeros zr(m);
  axisAdjoint<false>(*this, axisX(*this, nullptr, nullptr, zr), axisY(*this, &g, &w, zr));
  return *this;
}

// ---- Four-direction integration ---------------------------------------------------------------------------

matrix& matrix::integrateFourDirections(const matrix& tx, const matrix& ty, const matrix& td, const matrix& ta,
                                        int iterations) {
  if (iterations <= 0 || mn == 0) return *this;
  matrix qx, qy, qd, qa, rx, ry, rd, ra;
  auto forward = [&](matrix& d) {
    d.gradient(qx, qy, false);
    d.diagonalGradient(qd, qa, false);
  };
  forward(*this);
  cgls::Residual(rx, tx, qx);
  cgls::Residual(ry, ty, qy);
  cgls::Residual(rd, td, qd);
  cgls::Residual(ra, ta, qa);
  cgls::Solve(*this, {&rx, &ry, &rd, &ra}, {&qx, &qy, &qd, &qa}, nullptr, iterations, forward, [&](matrix& g) {
    g.diagonalGradientAdjoint(rd, ra);
    g.addGradientAdjoint(rx, ry);
  });
  return *this;
}
