// Similarity warps, their two constructors and the Lanczos-3 phase table.

#include "numeric/warp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/linalg.h"
#include "numeric/parallel_rows.h"
#include "numeric/resample_kernels.h"

// ---- Phase table -------------------------------------------------------------------------------------------

void lanczostaps::setOffset(float p) {
  double s = 0;
  for (int k = 0; k < 6; k++) {
    w[k] = static_cast<float>(LanczosWindow((k - 2) - static_cast<double>(p), 3));
    s += w[k];
  }
  float g = static_cast<float>(1 / s);
  for (float& v : w) v *= g;
}

phasetable::~phasetable() { delete[] items; }

void phasetable::allocate(int n) {
  items = n > 0 ? new lanczostaps[static_cast<std::size_t>(n)]() : nullptr;
  count = n > 0 ? n : 0;
}

void phasetable::makeLanczos3(int n) {
  if (n != count || !items) {
    delete[] items;
    items = nullptr;
    count = 0;
    allocate(n);
  }
  if (count < 2) {
    // One phase has no step between phases: it holds the weights of offset 0.
    if (count == 1) items[0].setOffset(0);
    return;
  }
  float step = static_cast<float>(1.0 / (count - 1));
  for (int i = 0; i < count; i++) items[i].setOffset(step * static_cast<float>(i));
}

// ---- Similarities ---------------------------------------------------------------------------------------------

matrix& matrix::setRotateShift(float cx, float cy, float angle, float dx, float dy) {
  dim(4, 1);
  float t0 = std::cos(angle), t1 = std::sin(angle);
  x[0] = t0;
  x[1] = t1;
  x[2] = cx - (cx + dx) * t0 - (cy + dy) * t1;
  x[3] = cy + (cx + dx) * t1 - (cy + dy) * t0;
  return *this;
}

matrix& matrix::setShiftRotate(float cx, float cy, float angle, float dx, float dy) {
  dim(4, 1);
  float t0 = std::cos(angle), t1 = std::sin(angle);
  x[0] = t0;
  x[1] = t1;
  x[2] = cx - dx - cx * t0 - cy * t1;
  x[3] = cy - dy + cx * t1 - cy * t0;
  return *this;
}

// ---- Warp ----------------------------------------------------------------------------------------------------------

namespace {

// Integer part (toward zero) of a source position, with absurd positions held far outside any
// plane so that the conversion stays defined.
int truncPosition(float v) {
  if (!(v > -1e8f)) v = -1e8f;
  if (!(v < 1e8f)) v = 1e8f;
  return static_cast<int>(v);
}

// Taps first-2 .. first+3 against a line of `len` samples: mirrored about the edge sample
// without repeating it, clamped to the line. Returns true when a tap was mirrored.
bool mirrorTaps(int first, int len, int* taps) {
  bool marked = false;
  for (int k = 0; k < 6; k++) taps[k] = first - 2 + k;
  if (first - 2 < 0) {
    marked = true;
    for (int k = 0; k < 6; k++)
      if (taps[k] < 0) {
        taps[k] = -taps[k];
        if (taps[k] >= len) taps[k] = len - 1;
      }
  }
  if (first + 3 >= len) {
    marked = true;
    for (int k = 0; k < 6; k++)
      if (taps[k] >= len) {
        taps[k] = 2 * len - 2 - taps[k];
        if (taps[k] < 0) taps[k] = 0;
      }
  }
  return marked;
}

// The pixels a threaded warp marks: a byte each while the rows run (rows of a mask share words,
// bytes are written apart), set into the mask afterwards. Without a mask nothing is kept.
class RowMarks {
 public:
  RowMarks(const bitmask* mask, int w, int h)
      : w_(w), h_(h), bytes_(mask ? static_cast<std::size_t>(w) * static_cast<std::size_t>(h) : 0) {}
  void mark(int j, int i) {
    if (!bytes_.empty()) bytes_[static_cast<std::size_t>(i) * static_cast<std::size_t>(w_) + j] = 1;
  }
  void copyTo(bitmask* mask) const {
    if (bytes_.empty()) return;
    for (int i = 0; i < std::min(h_, mask->height); i++)
      for (int j = 0; j < std::min(w_, mask->width); j++)
        if (bytes_[static_cast<std::size_t>(i) * static_cast<std::size_t>(w_) + j]) mask->set(j, i, true);
  }

 private:
  int w_, h_;
  std::vector<std::uint8_t> bytes_;
};

int phaseIndex(float fraction, int count) {
  float v = static_cast<float>(count - 1) * fraction + 0.5f;
  if (!(v > 0)) return 0;
  if (v >= static_cast<float>(count)) return count - 1;
  int i = static_cast<int>(v);
  return i < count ? i : count - 1;
}

}  // namespace

float SampleLanczos3(const matrix& src, float px, float py, const phasetable& table, bool& marked) {
  const int w = src.m, h = src.n;
  const int l = truncPosition(px), r = truncPosition(py);
  const lanczostaps& wx = table.items[phaseIndex(px - static_cast<float>(l), table.count)];
  const lanczostaps& wy = table.items[phaseIndex(py - static_cast<float>(r), table.count)];
  double acc = 0;
  if (l >= 2 && l + 3 < w && r >= 2 && r + 3 < h) {
    for (int a = 0; a < 6; a++) {
      const float* s = src.z[r - 2 + a] + (l - 2);
      double row = 0;
      for (int b = 0; b < 6; b++) row += static_cast<double>(wx.w[b]) * s[b];
      acc += wy.w[a] * row;
    }
  } else {
    int cols[6], rows[6];
    marked = mirrorTaps(l, w, cols);
    marked = mirrorTaps(r, h, rows) || marked;
    for (int a = 0; a < 6; a++) {
      const float* s = src.z[rows[a]];
      double row = 0;
      for (int b = 0; b < 6; b++) row += static_cast<double>(wx.w[b]) * s[cols[b]];
      acc += wy.w[a] * row;
    }
  }
  return static_cast<float>(acc);
}

matrix& matrix::warpSimilarity(const matrix& src, const matrix& sim, const phasetable& table, bitmask* mask) {
  if (this == &src) {
    matrix copy(src);
    return warpSimilarity(copy, sim, table, mask);
  }
  const int w = src.m, h = src.n;
  dim(w, h);
  if (mask) {
    mask->dim(w, h);
    mask->clearAll();
  }
  if (mn == 0) return *this;
  if (sim.mn < 4 || table.count < 1) {
    // Nothing to warp with.
    for (int i = 0; i < mn; i++) x[i] = 0;
    return *this;
  }
  const float t0 = sim.x[0], t1 = sim.x[1], t2 = sim.x[2], t3 = sim.x[3];
  RowMarks marks(mask, w, h);
  ParallelRows(0, h, 50.0 * w, [&](long r0, long r1) {
    for (int i = static_cast<int>(r0); i < r1; i++) {
      const float rowX = t2 + t1 * static_cast<float>(i);
      const float rowY = t3 + t0 * static_cast<float>(i);
      float* out = z[i];
      for (int j = 0; j < w; j++) {
        const float px = t0 * static_cast<float>(j) + rowX;
        const float py = rowY - t1 * static_cast<float>(j);
        bool marked = false;
        out[j] = SampleLanczos3(src, px, py, table, marked);
        if (marked) marks.mark(j, i);
      }
    }
  });
  marks.copyTo(mask);
  return *this;
}

// ---- Transforms from point pairs and the perspective warp ---------------------------------------------------

matrix& matrix::setSimilarityFromPoints(float x1, float y1, float x2, float y2, float a1, float b1, float a2,
                                        float b2) {
  dim(4, 1);
  const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
  const double da = static_cast<double>(a2) - a1, db = static_cast<double>(b2) - b1;
  const double d = dx * dx + dy * dy;
  // Without a second distinct point no rotation or scale is fixed: the identity's shift.
  const float t0 = d > 0 ? static_cast<float>((dy * db + dx * da) / d) : 1.0f;
  const float t1 = d > 0 ? static_cast<float>((dy * da - dx * db) / d) : 0.0f;
  x[0] = t0;
  x[1] = t1;
  x[2] = static_cast<float>(a1 - static_cast<double>(x1) * t0 - static_cast<double>(y1) * t1);
  x[3] = static_cast<float>(b1 + static_cast<double>(x1) * t1 - static_cast<double>(y1) * t0);
  return *this;
}

matrix& matrix::perspectiveFromPoints(const float src[8], const float dst[8]) {
  // Three collinear destination points make the system singular; in float the elimination
  // would rarely meet an exact zero pivot, so they are found here (exactly, in double).
  auto collinear = [dst](int a, int b, int c) {
    auto at = [dst](int k, int i) { return static_cast<double>(dst[2 * k + i]); };
    const double ux = at(b, 0) - at(a, 0), uy = at(b, 1) - at(a, 1);
    const double vx = at(c, 0) - at(a, 0), vy = at(c, 1) - at(a, 1);
    return ux * vy - uy * vx == 0;
  };
  for (int k = 0; k < 4; k++)
    if (collinear((k + 1) % 4, (k + 2) % 4, (k + 3) % 4)) throw kSingularMatrix;
  // Equation k (k < 4): p0 xk + p1 yk + p2 - Xk xk p6 - Xk yk p7 = Xk; equation 4 + k the same
  // with p3 .. p5 and Yk. SolveLinear solves p A = r, so column e of A holds equation e.
  matrix A(8, 8), r(8, 1);
  A.zero();
  for (int k = 0; k < 4; k++) {
    const float xk = dst[2 * k], yk = dst[2 * k + 1], X = src[2 * k], Y = src[2 * k + 1];
    const int ex = k, ey = 4 + k;
    A.z[0][ex] = xk;
    A.z[1][ex] = yk;
    A.z[2][ex] = 1;
    A.z[6][ex] = -X * xk;
    A.z[7][ex] = -X * yk;
    A.z[3][ey] = xk;
    A.z[4][ey] = yk;
    A.z[5][ey] = 1;
    A.z[6][ey] = -Y * xk;
    A.z[7][ey] = -Y * yk;
    r.x[ex] = X;
    r.x[ey] = Y;
  }
  matrix p;
  SolveLinear(p, r, A);
  dim(8, 1);
  for (int i = 0; i < 8; i++) x[i] = p.x[i];
  return *this;
}

matrix& matrix::warpPerspective(const matrix& src, const matrix& pm, const phasetable& table, bitmask* mask) {
  if (pm.mn != 8 || table.count < 1 || src.mn == 0) return *this;
  if (this == &src) {
    matrix copy(src);
    return warpPerspective(copy, pm, table, mask);
  }
  const float* p = pm.x;
  RowMarks marks(mask && mask->words != 0 ? mask : nullptr, m, n);
  ParallelRows(0, n, 50.0 * m, [&](long r0, long r1) {
    for (int i = static_cast<int>(r0); i < r1; i++) {
      float* out = z[i];
      const float fi = static_cast<float>(i);
      for (int j = 0; j < m; j++) {
        const float fj = static_cast<float>(j);
        const float d = p[6] * fj + p[7] * fi + 1;
        const float px = (p[0] * fj + p[1] * fi + p[2]) / d;
        const float py = (p[3] * fj + p[4] * fi + p[5]) / d;
        bool marked = false;
        out[j] = SampleLanczos3(src, px, py, table, marked);
        if (marked) marks.mark(j, i);
      }
    }
  });
  marks.copyTo(mask);
  return *this;
}
