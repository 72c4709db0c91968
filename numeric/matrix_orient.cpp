// Orientations, windows, borders, rolls, gradients and 1-D convolution of `matrix` planes.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/containers.h"
#include "numeric/disc_window.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"
#include "numeric/resample.h"
#include "numeric/resample_kernels.h"
#include "numeric/sort.h"
#include "numeric/simd.h"

namespace {

constexpr int kTile = 32;  // square tiles of the transposing copies: both sides stay in cache

std::size_t bytesOf(long long count) { return sizeof(float) * static_cast<std::size_t>(count); }

// Half-sample mirror (the edge sample repeated): -1 - d reads d, size + d reads size - 1 - d.
inline int mirrorHalf(int i, int size) {
  if (i >= 0 && i < size) return i;
  if (size <= 0) return 0;
  long long period = 2LL * size;
  long long r = i % period;
  if (r < 0) r += period;
  return static_cast<int>(r < size ? r : period - 1 - r);
}

// Runs fn(source) with a source that never shares storage with `self`: an aliased operand is
// copied first.
template <class F>
matrix& withDistinctSource(matrix& self, const matrix& A, F fn) {
  if (&A != &self) return fn(A);
  matrix copy(A);
  return fn(copy);
}

// body(b, e) over [0, count), an index costing about `work`: on all threads (ParallelRows), or
// at once on the calling thread when the range makes a single chunk, as a small block of the
// IFS coder or a net's window does many times over.
template <class F>
void inChunks(long count, double work, F body) {
  if (count <= RowGrain(work))
    body(0, count);
  else
    ParallelRows(0, count, work, body);
}

// The transposing copy under the orientations 3, 5, 6 and 7: dst(x, y) = A(sx, sy) with
// sx = XFlip ? A.m - 1 - y : y and sy = YFlip ? A.n - 1 - x : x, in kTile x kTile blocks so that
// both the rows read and the rows written stay in cache. With `simd`, 4 x 4 blocks go through
// SSE registers (four row loads, a register transpose, four row stores).
template <bool XFlip, bool YFlip>
void transposeTiles(const matrix& A, matrix& dst, bool simd) {
  const int am = A.m, an = A.n;  // dst is an x am
  const std::ptrdiff_t stride = am;
  auto scalarRow = [&](int y, int xa, int xb) {
    float* d = dst.z[y];
    int sx = XFlip ? am - 1 - y : y;
    if (YFlip) {
      const float* s = A.x + (an - 1 - xa) * stride + sx;
      for (int x = xa; x < xb; x++, s -= stride) d[x] = *s;
    } else {
      const float* s = A.x + xa * stride + sx;
      for (int x = xa; x < xb; x++, s += stride) d[x] = *s;
    }
  };
  // Each band of kTile output rows is written by one call, the bands on all threads.
  inChunks((am + kTile - 1) / kTile, 2.0 * kTile * an, [&](long b0, long b1) {
    for (int y0 = static_cast<int>(b0) * kTile; y0 < std::min<long>(am, b1 * kTile); y0 += kTile) {
      int y1 = std::min(y0 + kTile, am);
      for (int x0 = 0; x0 < an; x0 += kTile) {
        int x1 = std::min(x0 + kTile, an);
        int y = y0;
#if VIQ_HAVE_SSE2
        if (simd) {
          for (; y + 4 <= y1; y += 4) {
            // Source columns of dst rows y..y+3, lowest address first.
            int c = XFlip ? am - 4 - y : y;
            int x = x0;
            for (; x + 4 <= x1; x += 4) {
              __m128 r[4];
              for (int k = 0; k < 4; k++) {
                int row = YFlip ? an - 1 - (x + k) : x + k;
                r[k] = _mm_loadu_ps(A.x + row * stride + c);
                if (XFlip) r[k] = _mm_shuffle_ps(r[k], r[k], _MM_SHUFFLE(0, 1, 2, 3));
              }
              _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
              for (int k = 0; k < 4; k++) _mm_storeu_ps(dst.z[y + k] + x, r[k]);
            }
            for (int k = 0; k < 4; k++) scalarRow(y + k, x, x1);
          }
        }
#endif
        for (; y < y1; y++) scalarRow(y, x0, x1);
      }
    }
  });
}

// body(y) for every row y < rows, the rows on all threads; a row costs about `work`.
template <class F>
void eachRow(int rows, double work, F body) {
  inChunks(rows, work, [&](long y0, long y1) {
    for (long y = y0; y < y1; y++) body(static_cast<int>(y));
  });
}

void reverseRow(float* d, const float* s, int m) {
  for (int i = 0; i < m; i++) d[i] = s[m - 1 - i];
}

}  // namespace

matrix& matrix::swapWith(matrix& other) noexcept {
  std::swap(m, other.m);
  std::swap(n, other.n);
  std::swap(mn, other.mn);
  std::swap(ip, other.ip);
  std::swap(x, other.x);
  std::swap(z, other.z);
  std::swap(ipCount, other.ipCount);
  return *this;
}

// ---- Orientations and flips -------------------------------------------------------------------------

matrix& matrix::flipHorizontalFrom(const matrix& A) {
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    dim(S.m, S.n);
    eachRow(n, m, [&](int y) { reverseRow(z[y], S.z[y], m); });
    return *this;
  });
}

matrix& matrix::flipVerticalFrom(const matrix& A) {
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    dim(S.m, S.n);
    eachRow(n, m, [&](int y) { std::memcpy(z[y], S.z[n - 1 - y], bytesOf(m)); });
    return *this;
  });
}

matrix& matrix::rotate180From(const matrix& A) {
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    dim(S.m, S.n);
    eachRow(n, m, [&](int y) { reverseRow(z[y], S.z[n - 1 - y], m); });
    return *this;
  });
}

matrix& matrix::rotateQuarterFrom(const matrix& A) {  // this(x, y) = A(y, n - 1 - x)
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    dim(S.n, S.m);
    transposeTiles<false, true>(S, *this, useSimd);
    return *this;
  });
}

matrix& matrix::rotateQuarterBackFrom(const matrix& A) {  // this(x, y) = A(m - 1 - y, x)
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    dim(S.n, S.m);
    transposeTiles<true, false>(S, *this, useSimd);
    return *this;
  });
}

matrix& matrix::antiTransposeFrom(const matrix& A) {  // this(x, y) = A(m - 1 - y, n - 1 - x)
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    dim(S.n, S.m);
    transposeTiles<true, true>(S, *this, useSimd);
    return *this;
  });
}

matrix& matrix::transposeFrom(const matrix& A) {  // this(x, y) = A(y, x)
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    dim(S.n, S.m);
    transposeTiles<false, false>(S, *this, useSimd);
    return *this;
  });
}

matrix& matrix::orient(const matrix& A, int type) {
  switch (type) {
    case 0:
      if (&A == this) return *this;
      dim(A.m, A.n);
      return *this = A;
    case 1: return flipHorizontalFrom(A);
    case 2: return flipVerticalFrom(A);
    case 3: return rotateQuarterFrom(A);
    case 4: return rotate180From(A);
    case 5: return rotateQuarterBackFrom(A);
    case 6: return antiTransposeFrom(A);
    case 7: return transposeFrom(A);
    default: return zero();
  }
}

matrix& matrix::orientInverse(const matrix& A, int type) {
  if (type == 3) return orient(A, 5);
  if (type == 5) return orient(A, 3);
  return orient(A, type);
}

matrix& matrix::flipHorizontal() {
  eachRow(n, m, [&](int y) { std::reverse(z[y], z[y] + m); });
  return *this;
}

matrix& matrix::flipVertical() {
  if (mn == 0) return *this;
  // Row y changes places with row n - 1 - y: the pairs on all threads.
  inChunks(n / 2, 2.0 * m, [&](long y0, long y1) {
    std::vector<float> row(static_cast<std::size_t>(m));
    for (long y = y0; y < y1; y++) {
      float* w = z[n - 1 - y];
      std::memcpy(row.data(), z[y], bytesOf(m));
      std::memcpy(z[y], w, bytesOf(m));
      std::memcpy(w, row.data(), bytesOf(m));
    }
  });
  return *this;
}

matrix& matrix::boxDecimate2(const matrix& A) {
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    dim(S.m / 2, S.n / 2);
    for (int y = 0; y < n; y++) {
      const float* a = S.z[2 * y];
      const float* b = S.z[2 * y + 1];
      float* d = z[y];
      for (int x = 0; x < m; x++) {
        double s = static_cast<double>(a[2 * x]) + a[2 * x + 1] + b[2 * x] + b[2 * x + 1];
        d[x] = static_cast<float>(s * 0.25);
      }
    }
    return *this;
  });
}

matrix& matrix::boxDecimate3(const matrix& A) {
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    dim(S.m / 3, S.n / 3);
    for (int y = 0; y < n; y++) {
      const float* a = S.z[3 * y];
      const float* b = S.z[3 * y + 1];
      const float* c = S.z[3 * y + 2];
      float* d = z[y];
      for (int x = 0; x < m; x++) {
        int i = 3 * x;
        double s = static_cast<double>(a[i]) + a[i + 1] + a[i + 2] + b[i] + b[i + 1] + b[i + 2] + c[i] +
                   c[i + 1] + c[i + 2];
        d[x] = static_cast<float>(s * 0.1111111111111111);
      }
    }
    return *this;
  });
}

// ---- Windows, borders and mirror extension ------------------------------------------------------------

matrix& matrix::crop(int x0, int y0, int w, int h) {
  if (mn == 0 || w > m || h > n) return *this;
  if (x0 < 0 || y0 < 0 || w < 0 || h < 0 || x0 + w > m || y0 + h > n) return *this;
  matrix window(w, h);
  for (int y = 0; y < h; y++) std::memcpy(window.z[y], z[y0 + y] + x0, bytesOf(w));
  swapWith(window);
  return *this;
}

matrix& matrix::cropMargins(const matrix& A, int left, int right, int low, int high, bool keepMean) {
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    int w = std::max(0, S.m - left - right);
    int h = std::max(0, S.n - low - high);
    dim(w, h);
    eachRow(h, w, [&](int y) { std::memcpy(z[y], S.z[low + y] + left, bytesOf(w)); });
    if (!keepMean && mn) subtractConst(static_cast<float>(sum() / mn));
    return *this;
  });
}


matrix& matrix::cropCentred(const matrix& A) {
  if (A.m < m || A.n < n || &A == this) return *this;
  int ox = (A.m - m) / 2, oy = (A.n - n) / 2;
  for (int y = 0; y < n; y++) std::memcpy(z[y], A.z[oy + y] + ox, bytesOf(m));
  return *this;
}

matrix& matrix::pasteCentred(const matrix& A) {
  if (A.m > m || A.n > n || &A == this) return *this;
  int ox = (m - A.m) / 2, oy = (n - A.n) / 2;
  for (int y = 0; y < A.n; y++) std::memcpy(z[oy + y] + ox, A.z[y], bytesOf(A.m));
  return *this;
}

matrix& matrix::pasteBottomUp(int x0, int y0, const matrix& B) {
  if (x0 < 0 || x0 >= m || y0 < 0 || y0 >= n || B.mn == 0) return *this;
  int k = std::min(B.n, n - y0);
  int w = std::min(B.m, m - x0);
  int first = n - y0 - k;
  for (int j = 0; j < k; j++) std::memmove(z[first + j] + x0, B.z[j], bytesOf(w));
  return *this;
}

matrix& matrix::cropMirrored(const matrix& A, int x0, int y0) {
  if (A.mn == 0) return *this;
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    bool inside = x0 >= 0 && x0 + m <= S.m;
    // Rows on all threads: a row is a copy, or a mirrored read per sample.
    eachRow(n, (inside ? 1.0 : 4.0) * m, [&](int y) {
      const float* s = S.z[MirrorIndex(y0 + y, S.n)];
      float* d = z[y];
      if (inside) {
        std::memcpy(d, s + x0, bytesOf(m));
      } else {
        for (int x = 0; x < m; x++) d[x] = s[MirrorIndex(x0 + x, S.m)];
      }
    });
    return *this;
  });
}

matrix& matrix::pasteMasked(int x0, int y0, const matrix& A, const bitmask* mask, int left, int right,
                            int low, int high) {
  int w = A.m - left - right, h = A.n - low - high;
  if (w <= 0 || h <= 0 || left < 0 || low < 0) return *this;
  // The destination rectangle clipped to this matrix (and to the mask).
  int maxX = m, maxY = n;
  if (mask) {
    maxX = std::min(maxX, mask->width);
    maxY = std::min(maxY, mask->height);
  }
  int xa = std::max(0, x0), xb = std::min(maxX, x0 + w);
  int ya = std::max(0, y0), yb = std::min(maxY, y0 + h);
  for (int y = ya; y < yb; y++) {
    const float* s = A.z[low + y - y0] + left - x0;
    float* d = z[y];
    if (!mask) {
      if (xb > xa) std::memmove(d + xa, s + xa, bytesOf(xb - xa));
      continue;
    }
    for (int x = xa; x < xb; x++)
      if (mask->get(x, y)) d[x] = s[x];
  }
  return *this;
}


matrix& matrix::padMirrored(const matrix& A, int k) {
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    if (k < 0) k = 0;
    dim(S.m + 2 * k, S.n + 2 * k);
    if (S.mn == 0) return zero();
    for (int y = 0; y < n; y++) {
      const float* s = S.z[mirrorHalf(y - k, S.n)];
      float* d = z[y];
      for (int x = 0; x < k; x++) d[x] = s[mirrorHalf(x - k, S.m)];
      std::memcpy(d + k, s, bytesOf(S.m));
      for (int x = k + S.m; x < m; x++) d[x] = s[mirrorHalf(x - k, S.m)];
    }
    return *this;
  });
}

matrix& matrix::extendMirrored(const matrix& A) {
  if (A.mn == 0) return *this;
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    int copied = std::min(m, S.m);
    for (int y = 0; y < n; y++) {
      const float* s = S.z[MirrorIndex(y, S.n)];
      float* d = z[y];
      std::memcpy(d, s, bytesOf(copied));
      for (int x = copied; x < m; x++) d[x] = s[MirrorIndex(x, S.m)];
    }
    return *this;
  });
}

matrix& matrix::padVectorMirrored(const matrix& v, int before, int after) {
  return withDistinctSource(*this, v, [&](const matrix& S) -> matrix& {
    before = std::max(0, before);
    after = std::max(0, after);
    int L = S.mn;
    dim(before + L + after, 1);
    if (L == 0) return zero();
    for (int j = 0; j < mn; j++) x[j] = S.x[MirrorIndex(j - before, L)];
    return *this;
  });
}

matrix& matrix::getRow(const matrix& A, int y) {
  if (y < 0 || y >= A.n) return *this;
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    dim(S.m, 1);
    if (mn) std::memcpy(x, S.z[y], bytesOf(m));
    return *this;
  });
}

matrix& matrix::getColumn(const matrix& A, int c) {
  if (c < 0 || c >= A.m) return *this;
  return withDistinctSource(*this, A, [&](const matrix& S) -> matrix& {
    dim(S.n, 1);
    for (int y = 0; y < S.n; y++) x[y] = S.z[y][c];
    return *this;
  });
}

// ---- Rolls ----------------------------------------------------------------------------------------------

namespace {

// Rotates `count` floats at p so that element i moves to (i + k) mod count (0 < k < count), with
// block moves through a buffer of the shorter part.
void rotateBlock(float* p, long long count, long long k, std::vector<float>& buffer) {
  long long shorter = std::min(k, count - k);
  buffer.resize(static_cast<std::size_t>(shorter));
  if (k == shorter) {
    std::memcpy(buffer.data(), p + count - k, bytesOf(k));
    std::memmove(p + k, p, bytesOf(count - k));
    std::memcpy(p, buffer.data(), bytesOf(k));
  } else {
    std::memcpy(buffer.data(), p, bytesOf(shorter));
    std::memmove(p, p + shorter, bytesOf(count - shorter));
    std::memcpy(p + count - shorter, buffer.data(), bytesOf(shorter));
  }
}

// |k| when it is a roll of a line of `size` (0 < |k| < size), else 0.
long long rollAmount(int k, int size) {
  long long s = std::llabs(static_cast<long long>(k));
  return s > 0 && s < size ? s : 0;
}

}  // namespace

matrix& matrix::rollRight(int k) {
  long long s = rollAmount(k, m);
  if (mn == 0 || s == 0) return *this;
  std::vector<float> buffer;
  for (int y = 0; y < n; y++) rotateBlock(z[y], m, s, buffer);
  return *this;
}

matrix& matrix::rollLeft(int k) {
  long long s = rollAmount(k, m);
  if (mn == 0 || s == 0) return *this;
  std::vector<float> buffer;
  for (int y = 0; y < n; y++) rotateBlock(z[y], m, m - s, buffer);
  return *this;
}

// The rows are contiguous in one block, so a roll of the columns is one rotation of whole rows.
matrix& matrix::rollDown(int k) {
  long long s = rollAmount(k, n);
  if (mn == 0 || s == 0) return *this;
  std::vector<float> buffer;
  rotateBlock(x, mn, s * m, buffer);
  return *this;
}

matrix& matrix::rollUp(int k) {
  long long s = rollAmount(k, n);
  if (mn == 0 || s == 0) return *this;
  std::vector<float> buffer;
  rotateBlock(x, mn, (n - s) * m, buffer);
  return *this;
}

matrix& matrix::circularShift(int dx, int dy) {
  const long long sx = rollAmount(dx, m), sy = rollAmount(dy, n);
  if (mn == 0 || (sx == 0 && sy == 0)) return *this;
  // Sample (x, y) moves to (x + right, y + down), both taken modulo the sizes. Once the plane is
  // copied aside every row is placed on its own, so both copies run on all threads and the
  // plane keeps its block.
  const long long right = dx > 0 ? sx : (m - sx) % m, down = dy > 0 ? sy : (n - sy) % n;
  matrix aside(m, n);
  ParallelRows(0, n, m, [&](long y0, long y1) { std::memcpy(aside.z[y0], z[y0], bytesOf((y1 - y0) * m)); });
  eachRow(n, 2.0 * m, [&](int y) {
    const float* s = aside.z[(y - down + n) % n];
    std::memcpy(z[y] + right, s, bytesOf(m - right));
    std::memcpy(z[y], s + m - right, bytesOf(right));
  });
  return *this;
}

// ---- 1-D kernels and convolution ------------------------------------------------------------------------

matrix& matrix::makeGaussian1d(float sigma, float k) {
  int L = static_cast<int>(std::max(5.0, 2.0 * k * sigma + 0.5));
  if (L % 2 == 0) L++;
  dim(L, 1);
  for (int i = 0; i < L; i++) x[i] = static_cast<float>(Gaussian(i - L / 2, sigma));
  return scale(static_cast<float>(1.0 / sum()));
}

matrix& matrix::convolveFull(const matrix& K, const matrix& S) {
  if (&K == this || &S == this) {
    matrix k(K), s(S);
    return convolveFull(k, s);
  }
  const int kc = K.mn, sc = S.mn;
  int count = kc && sc ? sc + kc - 1 : 0;
  if (mn != count) dim(count, 1);
  for (int i = 0; i < count; i++) {
    int j0 = std::max(0, i - sc + 1), j1 = std::min(kc - 1, i);
    double s = 0;
    const float* sig = S.x + i;  // sig[-j] = S[i - j]
    for (int j = j0; j <= j1; j++) s += static_cast<double>(K.x[j]) * sig[-j];
    x[i] = static_cast<float>(s);
  }
  return *this;
}

matrix& matrix::outerProduct(const matrix& a, const matrix& b) {
  if (&a == this || &b == this) {
    matrix ac(a), bc(b);
    return outerProduct(ac, bc);
  }
  dim(a.mn, b.mn);
  for (int y = 0; y < n; y++) {
    float f = b.x[y];
    float* d = z[y];
    for (int c = 0; c < m; c++) d[c] = f * a.x[c];
  }
  return *this;
}

matrix& matrix::resampleVectorMirrored(const matrix& v, const matrix& W) {
  if (&v == this || &W == this) {
    matrix vc(v), wc(W);
    return resampleVectorMirrored(vc, wc);
  }
  const int L = v.mn, T = W.m;
  if (L == 0 || T == 0 || !W.ip) return *this;
  // The extended signal: h mirrored samples ahead of v and T - h - 1 behind it.
  const int h = (T - 1) / 2;
  const int len = L + T - 1;
  std::vector<float> E(static_cast<std::size_t>(len));
  for (int e = 0; e < len; e++) E[static_cast<std::size_t>(e)] = v.x[MirrorIndex(e - h, L)];
  const int outputs = std::min({mn, W.n, W.ipCount});
  for (int j = 0; j < outputs; j++) {
    const float* w = W.z[j];
    int s = W.ip[j];
    double sum = 0;
    if (s >= 0 && s + T <= len) {
      const float* e = E.data() + s;
      int t = 0;
      for (; t + 4 <= T; t += 4)
        sum += static_cast<double>(w[t]) * e[t] + static_cast<double>(w[t + 1]) * e[t + 1] +
               static_cast<double>(w[t + 2]) * e[t + 2] + static_cast<double>(w[t + 3]) * e[t + 3];
      for (; t < T; t++) sum += static_cast<double>(w[t]) * e[t];
    } else {
      // A table reaching past the extended signal keeps reflecting the signal.
      for (int t = 0; t < T; t++) sum += static_cast<double>(w[t]) * v.x[MirrorIndex(s + t - h, L)];
    }
    x[j] = static_cast<float>(sum);
  }
  return *this;
}

// ---- Gradients and adjoints -----------------------------------------------------------------------------

namespace {

// The row kernels of the weighted differences and their adjoints. The SSE forms work in float
// four columns at a time (the plain loops of the callers work in double) and finish the row with
// the same float steps one column at a time.

// g[c] = (r[c + 1] - r[c]) w[c] for c < count.
void forwardDifferenceRowSse(const float* r, const float* w, float* g, int count) {
  int c = 0;
#if VIQ_HAVE_SSE2
  for (; c + 4 <= count; c += 4)
    _mm_storeu_ps(g + c, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(r + c + 1), _mm_loadu_ps(r + c)), _mm_loadu_ps(w + c)));
#endif
  for (; c < count; c++) g[c] = (r[c + 1] - r[c]) * w[c];
}

// g[c] = (r1[c] - r0[c]) w[c] for c < count.
void rowDifferenceSse(const float* r0, const float* r1, const float* w, float* g, int count) {
  int c = 0;
#if VIQ_HAVE_SSE2
  for (; c + 4 <= count; c += 4)
    _mm_storeu_ps(g + c, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(r1 + c), _mm_loadu_ps(r0 + c)), _mm_loadu_ps(w + c)));
#endif
  for (; c < count; c++) g[c] = (r1[c] - r0[c]) * w[c];
}

// The transpose of forwardDifferenceRowSse added into r (count + 1 samples): with p = w g,
// r[c] = r[c] + p[c - 1] - p[c], p outside 0 .. count - 1 being 0.
void forwardDifferenceAdjointRowSse(const float* g, const float* w, float* r, int count) {
  if (count <= 0) return;
  r[0] = r[0] - w[0] * g[0];
  int c = 1;
#if VIQ_HAVE_SSE2
  for (; c + 4 <= count; c += 4) {
    const __m128 previous = _mm_mul_ps(_mm_loadu_ps(w + c - 1), _mm_loadu_ps(g + c - 1));
    const __m128 own = _mm_mul_ps(_mm_loadu_ps(w + c), _mm_loadu_ps(g + c));
    _mm_storeu_ps(r + c, _mm_sub_ps(_mm_add_ps(_mm_loadu_ps(r + c), previous), own));
  }
#endif
  for (; c < count; c++) r[c] = r[c] + w[c - 1] * g[c - 1] - w[c] * g[c];
  r[count] = r[count] + w[count - 1] * g[count - 1];
}

// r0[c] -= w g, r1[c] += w g for c < count.
void rowDifferenceAdjointSse(const float* g, const float* w, float* r0, float* r1, int count) {
  int c = 0;
#if VIQ_HAVE_SSE2
  for (; c + 4 <= count; c += 4) {
    const __m128 p = _mm_mul_ps(_mm_loadu_ps(w + c), _mm_loadu_ps(g + c));
    _mm_storeu_ps(r0 + c, _mm_sub_ps(_mm_loadu_ps(r0 + c), p));
    _mm_storeu_ps(r1 + c, _mm_add_ps(_mm_loadu_ps(r1 + c), p));
  }
#endif
  for (; c < count; c++) {
    const float p = w[c] * g[c];
    r0[c] -= p;
    r1[c] += p;
  }
}

// gd[c] = (r1[c + 1] - r0[c]) w[c], ga[c] = (r0[c + 1] - r1[c]) w[c] for c < count.
void diagonalDifferenceRowSse(const float* r0, const float* r1, const float* w, float* gd, float* ga, int count) {
  int c = 0;
#if VIQ_HAVE_SSE2
  for (; c + 4 <= count; c += 4) {
    const __m128 wc = _mm_loadu_ps(w + c);
    _mm_storeu_ps(gd + c, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(r1 + c + 1), _mm_loadu_ps(r0 + c)), wc));
    _mm_storeu_ps(ga + c, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(r0 + c + 1), _mm_loadu_ps(r1 + c)), wc));
  }
#endif
  for (; c < count; c++) {
    gd[c] = (r1[c + 1] - r0[c]) * w[c];
    ga[c] = (r0[c + 1] - r1[c]) * w[c];
  }
}

// The transpose of diagonalDifferenceRowSse added into r0 and r1 (count + 1 samples each), in the
// float steps of the plain loop: with u = w gd and v = w ga, r0[j] = (r0[j] + v[j-1]) - u[j] and
// r1[j] = (r1[j] + u[j-1]) - v[j].
void diagonalAdjointRow(const float* gd, const float* ga, const float* w, float* r0, float* r1, int count,
                        bool simd) {
  if (count <= 0) return;
  r0[0] -= w[0] * gd[0];
  r1[0] -= w[0] * ga[0];
  int j = 1;
#if VIQ_HAVE_SSE2
  if (simd)
    for (; j + 4 <= count; j += 4) {
      const __m128 wp = _mm_loadu_ps(w + j - 1), wj = _mm_loadu_ps(w + j);
      const __m128 up = _mm_mul_ps(wp, _mm_loadu_ps(gd + j - 1)), vp = _mm_mul_ps(wp, _mm_loadu_ps(ga + j - 1));
      const __m128 uj = _mm_mul_ps(wj, _mm_loadu_ps(gd + j)), vj = _mm_mul_ps(wj, _mm_loadu_ps(ga + j));
      _mm_storeu_ps(r0 + j, _mm_sub_ps(_mm_add_ps(_mm_loadu_ps(r0 + j), vp), uj));
      _mm_storeu_ps(r1 + j, _mm_sub_ps(_mm_add_ps(_mm_loadu_ps(r1 + j), up), vj));
    }
#endif
  for (; j < count; j++) {
    r0[j] += w[j - 1] * ga[j - 1];
    r0[j] -= w[j] * gd[j];
    r1[j] += w[j - 1] * gd[j - 1];
    r1[j] -= w[j] * ga[j];
  }
  r0[count] += w[count - 1] * ga[count - 1];
  r1[count] += w[count - 1] * gd[count - 1];
}

}  // namespace

matrix& matrix::gradientWeighted(matrix& gx, matrix& gy, const matrix& wx, const matrix& wy) {
  gx.dim(std::max(0, m - 1), n);
  gy.dim(m, std::max(0, n - 1));
  const bool simd = useSimd;
  // A plane one sample wide or high has no differences in that direction (and no row pointers).
  for (int y = 0; gx.mn && y < gx.n; y++) {
    const float* r = z[y];
    const float* w = wx.z[y];
    float* g = gx.z[y];
    if (simd) {
      forwardDifferenceRowSse(r, w, g, gx.m);
      continue;
    }
    for (int c = 0; c < gx.m; c++) g[c] = static_cast<float>((static_cast<double>(r[c + 1]) - r[c]) * w[c]);
  }
  for (int y = 0; gy.mn && y < gy.n; y++) {
    const float* r0 = z[y];
    const float* r1 = z[y + 1];
    const float* w = wy.z[y];
    float* g = gy.z[y];
    if (simd) {
      rowDifferenceSse(r0, r1, w, g, m);
      continue;
    }
    for (int c = 0; c < m; c++) g[c] = static_cast<float>((static_cast<double>(r1[c]) - r0[c]) * w[c]);
  }
  return *this;
}

matrix& matrix::addGradientAdjointWeighted(const matrix& gx, const matrix& gy, const matrix& wx,
                                           const matrix& wy) {
  const bool simd = useSimd;
  // Row y of gx moves w*g from (c, y) to (c + 1, y): element c receives the product of c - 1
  // and gives away its own.
  int cx = std::min(gx.m, m - 1), rx = std::min(gx.n, n);
  for (int y = 0; cx > 0 && y < rx; y++) {
    const float* g = gx.z[y];
    const float* w = wx.z[y];
    float* r = z[y];
    if (simd) {
      forwardDifferenceAdjointRowSse(g, w, r, cx);
      continue;
    }
    double previous = 0;
    for (int c = 0; c < cx; c++) {
      double p = static_cast<double>(w[c]) * g[c];
      r[c] = static_cast<float>(r[c] + previous - p);
      previous = p;
    }
    if (cx > 0) r[cx] = static_cast<float>(r[cx] + previous);
  }
  int cy = std::min(gy.m, m), ry = std::min(gy.n, n - 1);
  for (int y = 0; cy > 0 && y < ry; y++) {
    const float* g = gy.z[y];
    const float* w = wy.z[y];
    float* r0 = z[y];
    float* r1 = z[y + 1];
    if (simd) {
      rowDifferenceAdjointSse(g, w, r0, r1, cy);
      continue;
    }
    for (int c = 0; c < cy; c++) {
      double p = static_cast<double>(w[c]) * g[c];
      r0[c] = static_cast<float>(r0[c] - p);
      r1[c] = static_cast<float>(r1[c] + p);
    }
  }
  return *this;
}

matrix& matrix::diagonalDiffsWeighted(matrix& gd, matrix& ga, const matrix& w) {
  gd.dim(w.m, w.n);
  ga.dim(w.m, w.n);
  const bool simd = useSimd;
  int cols = std::min(w.m, m - 1), rows = std::min(w.n, n - 1);
  for (int y = 0; y < rows; y++) {
    const float* r0 = z[y];
    const float* r1 = z[y + 1];
    const float* wr = w.z[y];
    float* d = gd.z[y];
    float* a = ga.z[y];
    if (simd) {
      diagonalDifferenceRowSse(r0, r1, wr, d, a, cols);
      continue;
    }
    for (int c = 0; c < cols; c++) {
      d[c] = static_cast<float>((static_cast<double>(r1[c + 1]) - r0[c]) * wr[c]);
      a[c] = static_cast<float>((static_cast<double>(r0[c + 1]) - r1[c]) * wr[c]);
    }
  }
  return *this;
}

matrix& matrix::addDiagonalDiffsAdjoint(const matrix& gd, const matrix& ga, const matrix& w) {
  const bool simd = useSimd;
  int cols = std::min({gd.m, ga.m, w.m, m - 1}), rows = std::min({gd.n, ga.n, w.n, n - 1});
  for (int y = 0; y < rows; y++) diagonalAdjointRow(gd.z[y], ga.z[y], w.z[y], z[y], z[y + 1], cols, simd);
  return *this;
}

void DiagonalDifferencesRow(int m, const float* row0, const float* row1, float* gd, float* ga,
                            int prefetchDistance) {
  const int count = m - 1;
  if (count <= 0) return;
  int x = 0;
  int head = std::min(FloatsToAlignment(gd), count);
  for (; x < head; x++) {
    gd[x] = row1[x + 1] - row0[x];
    ga[x] = row0[x + 1] - row1[x];
  }
#if VIQ_HAVE_SSE2
  // The outputs of one shape share their alignment; should they not, the stores stay unaligned.
  if (FloatsToAlignment(ga + x) == 0) {
    for (; x + 4 <= count; x += 4) {
      if (prefetchDistance > 0) {
        _mm_prefetch(reinterpret_cast<const char*>(row0 + x + prefetchDistance), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(row1 + x + prefetchDistance), _MM_HINT_T0);
      }
      __m128 a0 = _mm_loadu_ps(row0 + x), a1 = _mm_loadu_ps(row0 + x + 1);
      __m128 b0 = _mm_loadu_ps(row1 + x), b1 = _mm_loadu_ps(row1 + x + 1);
      _mm_stream_ps(gd + x, _mm_sub_ps(b1, a0));
      _mm_stream_ps(ga + x, _mm_sub_ps(a1, b0));
    }
    _mm_sfence();
  } else {
    for (; x + 4 <= count; x += 4) {
      __m128 a0 = _mm_loadu_ps(row0 + x), a1 = _mm_loadu_ps(row0 + x + 1);
      __m128 b0 = _mm_loadu_ps(row1 + x), b1 = _mm_loadu_ps(row1 + x + 1);
      _mm_storeu_ps(gd + x, _mm_sub_ps(b1, a0));
      _mm_storeu_ps(ga + x, _mm_sub_ps(a1, b0));
    }
  }
#endif
  for (; x < count; x++) {
    gd[x] = row1[x + 1] - row0[x];
    ga[x] = row0[x + 1] - row1[x];
  }
}

matrix& matrix::diagonalDifferences(matrix& gd, matrix& ga, bool asPlanes, int prefetchDistance) {
  int w = std::max(0, m - 1), h = std::max(0, n - 1);
  if (asPlanes) {
    gd.dim(w, h);
    ga.dim(w, h);
  } else {
    gd.dim(w * h, 1);
    ga.dim(w * h, 1);
  }
  ParallelRows(0, h, 2.0 * w, [&](long y0, long y1) {
    for (long y = y0; y < y1; y++) {
      std::ptrdiff_t o = static_cast<std::ptrdiff_t>(y) * w;
      DiagonalDifferencesRow(m, z[y], z[y + 1], gd.x + o, ga.x + o, prefetchDistance);
    }
  });
  return *this;
}

matrix& matrix::accumulateDifferenceAdjoint(const matrix& A1, const matrix& A2, const matrix& A3,
                                            const matrix& A4, bool diagonal) {
  // Neighbour k of (c, y) is (c + dx[k], y + dy[k]), whole-sample mirrored at the edges.
  static constexpr int kAxisX[4] = {1, 0, -1, 0}, kAxisY[4] = {0, 1, 0, -1};
  static constexpr int kDiagX[4] = {1, 1, -1, -1}, kDiagY[4] = {1, -1, -1, 1};
  const int* dx = diagonal ? kDiagX : kAxisX;
  const int* dy = diagonal ? kDiagY : kAxisY;
  const matrix* A[4] = {&A1, &A2, &A3, &A4};
  for (const matrix* a : A)
    if (a->m < m || a->n < n) return *this;
  for (int y = 0; y < n; y++) {
    float* rows[4];
    for (int k = 0; k < 4; k++) rows[k] = z[MirrorIndex(y + dy[k], n)];
    const float* v[4] = {A1.z[y], A2.z[y], A3.z[y], A4.z[y]};
    float* self = z[y];
    for (int c = 0; c < m; c++) {
      double total = 0;
      for (int k = 0; k < 4; k++) {
        int nc = c + dx[k];
        if (nc < 0 || nc >= m) nc = MirrorIndex(nc, m);
        rows[k][nc] += v[k][c];
        total += v[k][c];
      }
      self[c] = static_cast<float>(self[c] - total);
    }
  }
  return *this;
}

// ---- Edge magnitudes ------------------------------------------------------------------------------------

namespace {

// Runs the 3 x 3 detector over the interior; `gradient` gives (gx, gy) from rows r, c, b at x.
template <class G>
void edgeMagnitude(matrix& plane, double threshold, bitmask* mask, G gradient) {
  const int m = plane.m, n = plane.n;
  if (mask) {
    // The plane stays as it is; pixels beyond a smaller mask have no bit to set.
    const int xEnd = std::min(m - 1, mask->width), yEnd = std::min(n - 1, mask->height);
    for (int y = 1; y < yEnd; y++) {
      const float* r = plane.z[y - 1];
      const float* c = plane.z[y];
      const float* b = plane.z[y + 1];
      for (int x = 1; x < xEnd; x++) {
        auto [gx, gy] = gradient(r, c, b, x);
        if (gx * gx + gy * gy >= threshold) mask->set(x, y, true);
      }
    }
    return;
  }
  matrix copy(plane);
  plane.zero();
  for (int y = 1; y < n - 1; y++) {
    const float* r = copy.z[y - 1];
    const float* c = copy.z[y];
    const float* b = copy.z[y + 1];
    float* d = plane.z[y];
    for (int x = 1; x < m - 1; x++) {
      auto [gx, gy] = gradient(r, c, b, x);
      d[x] = static_cast<float>(std::sqrt(gx * gx + gy * gy));
    }
  }
}

}  // namespace

matrix& matrix::sobelMagnitude(float t, bitmask* mask) {
  float threshold = (4 * t) * (4 * t);
  edgeMagnitude(*this, threshold, mask, [](const float* r, const float* c, const float* b, int x) {
    double gy = (static_cast<double>(b[x - 1]) + 2.0 * b[x] + b[x + 1]) -
                (static_cast<double>(r[x - 1]) + 2.0 * r[x] + r[x + 1]);
    double gx = (static_cast<double>(r[x + 1]) + 2.0 * c[x + 1] + b[x + 1]) -
                (static_cast<double>(r[x - 1]) + 2.0 * c[x - 1] + b[x - 1]);
    return std::pair<double, double>(gx, gy);
  });
  return *this;
}

matrix& matrix::prewittMagnitude(float t, bitmask* mask) {
  float threshold = (3 * t) * (3 * t);
  edgeMagnitude(*this, threshold, mask, [](const float* r, const float* c, const float* b, int x) {
    double gy = (static_cast<double>(b[x - 1]) + b[x] + b[x + 1]) - (static_cast<double>(r[x - 1]) + r[x] + r[x + 1]);
    float gx = static_cast<float>((static_cast<double>(r[x + 1]) + c[x + 1] + b[x + 1]) -
                                  (static_cast<double>(r[x - 1]) + c[x - 1] + b[x - 1]));
    return std::pair<double, double>(gx, gy);
  });
  return *this;
}

// ---- Scan order -----------------------------------------------------------------------------------------

const matrix& matrix::scatterScan(matrix& A, int type) const {
  if (type < 0 || type > 3 || A.mn == 0) return *this;
  const int X = A.m - 1, Y = A.n - 1;
  const int count = std::min(mn, A.mn);
  int k = 0;
  if (type == 0) {
    for (int y = 0; y <= Y && k < count; y++)
      for (int i = 0; i <= X && k < count; i++) A.z[y][y % 2 ? X - i : i] = x[k++];
    return *this;
  }
  if (type == 1) {
    for (int c = 0; c <= X && k < count; c++)
      for (int i = 0; i <= Y && k < count; i++) A.z[c % 2 ? Y - i : i][c] = x[k++];
    return *this;
  }
  // Zigzag over the anti-diagonals; type 2 counts the rows from the last one.
  auto put = [&](int px, int py) { A.z[type == 2 ? Y - py : py][px] = x[k++]; };
  int px = 0, py = 0;
  bool towardsRow0 = false;  // (0, 0) ends a run towards column 0: the first step goes down
  put(px, py);
  while (k < count) {
    if (towardsRow0) {
      if (px == X)
        py++;
      else
        px++;
    } else {
      if (py == Y)
        px++;
      else
        py++;
    }
    towardsRow0 = !towardsRow0;
    put(px, py);
    if (towardsRow0) {
      while (k < count && py > 0 && px < X) put(++px, --py);
    } else {
      while (k < count && px > 0 && py < Y) put(--px, ++py);
    }
  }
  return *this;
}

// ---- The disc median --------------------------------------------------------------------------------------

// The disc frame of numeric/disc_window.h: a selection network for the small unmasked discs, a
// sorted sliding window otherwise.
matrix& matrix::medianFilterDisc(int r, const bitmask* mask, bool insideOnly) {
  FilterDisc(*this, r, mask, insideOnly, MedianOfSorted);
  return *this;
}
