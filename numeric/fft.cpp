// The FFT: twiddle tables, the recursive step, the one-dimensional transform, and the unitary
// two-dimensional transforms of float planes.
//
// The transforms run iteratively: the input is put in bit-reversed order and the butterflies of
// the decimation-in-time FFT are applied level by level with the twiddle tables, which performs
// exactly the operations of the recursive step. The planes are transformed several lines at a
// time: a block of rows or columns is gathered into "lanes" (element j of every line of the
// block side by side), so that each butterfly works on whole vectors of lines, rows are read
// and written contiguously, and columns are read in blocks of adjacent elements of each row
// instead of one strided column at a time.

#include "numeric/fft.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/simd.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// One vector of two lines (a whole SSE2 register); the arithmetic on it is element-wise double
// arithmetic, the same as on one line.
constexpr int kLanes = 2;
typedef double Lane __attribute__((vector_size(kLanes * sizeof(double))));

// The column pass works on blocks of kTile adjacent columns (a cache line of floats), split
// into kTile / kLanes lane buffers.
constexpr int kTile = 16;
constexpr int kTileBuffers = kTile / kLanes;
constexpr std::size_t kBufferGap = 8;  // lanes between the column buffers

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Position of element j in the order the butterflies expect: bit-reversed for powers of two,
// unchanged for the lengths that the direct sum handles.
std::vector<int> inputOrder(int len) {
  std::vector<int> rev(static_cast<std::size_t>(len));
  if (!isPowerOfTwo(len)) {
    for (int j = 0; j < len; j++) rev[static_cast<std::size_t>(j)] = j;
    return rev;
  }
  rev[0] = 0;
  for (int j = 1; j < len; j++)
    rev[static_cast<std::size_t>(j)] = (rev[static_cast<std::size_t>(j >> 1)] >> 1) | ((j & 1) ? len >> 1 : 0);
  return rev;
}

// The twiddle tables of one length, built once for all the lines of a pass.
struct Twiddles {
  dmatrix sinTable, cosTable;
  explicit Twiddles(int len) {
    if (!isPowerOfTwo(len) || len < 4) return;
    sinTable.dim(len - 2, 1);
    cosTable.dim(len - 2, 1);
    int next = 0;
    FillTwiddles(len, sinTable, cosTable, next);
  }
};

// One butterfly of level a: (E, O) becomes (E + t, E - t) with t = O exp(-i theta), the twiddle
// given by its cosine c and sine s.
template <class T>
inline void butterfly(T& er, T& ei, T& orr, T& oi, double c, double s) {
  T tr = orr * c + oi * s;
  T ti = oi * c - orr * s;
  orr = er - tr;
  oi = ei - ti;
  er = er + tr;
  ei = ei + ti;
}

// The butterflies of all levels on data in bit-reversed order, T being double (one line) or
// Lane. Two levels are done per pass over the data (four points loaded, both levels' butterflies
// applied, four points stored); the operations are those of the level-by-level order.
template <class T>
void butterflies(T* re, T* im, int len, const double* sinT, const double* cosT) {
  if (len < 4) {
    for (int b = 0; b + 1 < len; b += 2) {
      T r0 = re[b], r1 = re[b + 1], i0 = im[b], i1 = im[b + 1];
      re[b] = r0 + r1;
      re[b + 1] = r0 - r1;
      im[b] = i0 + i1;
      im[b + 1] = i0 - i1;
    }
    return;
  }
  // Levels 2 and 4.
  const double c40 = cosT[0], s40 = sinT[0], c41 = cosT[1], s41 = sinT[1];
  for (int b = 0; b < len; b += 4) {
    T r0 = re[b], r1 = re[b + 1], r2 = re[b + 2], r3 = re[b + 3];
    T i0 = im[b], i1 = im[b + 1], i2 = im[b + 2], i3 = im[b + 3];
    T ar = r0 + r1, ai = i0 + i1, br = r0 - r1, bi = i0 - i1;
    T cr = r2 + r3, ci = i2 + i3, dr = r2 - r3, di = i2 - i3;
    butterfly(ar, ai, cr, ci, c40, s40);
    butterfly(br, bi, dr, di, c41, s41);
    re[b] = ar;
    im[b] = ai;
    re[b + 1] = br;
    im[b + 1] = bi;
    re[b + 2] = cr;
    im[b + 2] = ci;
    re[b + 3] = dr;
    im[b + 3] = di;
  }
  // Levels a and 2a together: blocks of 4q points, q = a/2.
  int a = 8;
  for (; 2 * a <= len; a *= 4) {
    const int q = a / 2;
    const double* c1 = cosT + (q - 2);
    const double* s1 = sinT + (q - 2);
    const double* c2 = cosT + (a - 2);
    const double* s2 = sinT + (a - 2);
    for (int base = 0; base < len; base += 4 * q) {
      T* r = re + base;
      T* i = im + base;
      for (int k = 0; k < q; k++) {
        T r0 = r[k], r1 = r[k + q], r2 = r[k + 2 * q], r3 = r[k + 3 * q];
        T i0 = i[k], i1 = i[k + q], i2 = i[k + 2 * q], i3 = i[k + 3 * q];
        butterfly(r0, i0, r1, i1, c1[k], s1[k]);
        butterfly(r2, i2, r3, i3, c1[k], s1[k]);
        butterfly(r0, i0, r2, i2, c2[k], s2[k]);
        butterfly(r1, i1, r3, i3, c2[k + q], s2[k + q]);
        r[k] = r0;
        r[k + q] = r1;
        r[k + 2 * q] = r2;
        r[k + 3 * q] = r3;
        i[k] = i0;
        i[k + q] = i1;
        i[k + 2 * q] = i2;
        i[k + 3 * q] = i3;
      }
    }
  }
  // A last single level when the count of levels above 4 is odd.
  if (a <= len) {
    const int h = a / 2;
    const double* c = cosT + (h - 2);
    const double* s = sinT + (h - 2);
    for (int k = 0; k < h; k++) butterfly(re[k], im[k], re[k + h], im[k + h], c[k], s[k]);
  }
}

// Puts a buffer in bit-reversed order in place (`order` from inputOrder).
void bitReverse(Lane* re, Lane* im, const std::vector<int>& order) {
  for (std::size_t j = 0; j < order.size(); j++) {
    std::size_t p = static_cast<std::size_t>(order[j]);
    if (p > j) {
      std::swap(re[j], re[p]);
      std::swap(im[j], im[p]);
    }
  }
}

// The direct sum for lengths that are not powers of two (data in natural order).
template <class T>
void directSum(T* re, T* im, int len) {
  std::vector<T> outRe(static_cast<std::size_t>(len)), outIm(static_cast<std::size_t>(len));
  for (int k = 0; k < len; k++) {
    T sr = re[0] - re[0], si = sr;
    for (int j = 0; j < len; j++) {
      long long q = static_cast<long long>(j) * k % len;
      double angle = kTwoPi * static_cast<double>(q) / len;
      double c = std::cos(angle), s = std::sin(angle);
      sr += re[j] * c + im[j] * s;
      si += im[j] * c - re[j] * s;
    }
    outRe[static_cast<std::size_t>(k)] = sr;
    outIm[static_cast<std::size_t>(k)] = si;
  }
  std::copy(outRe.begin(), outRe.end(), re);
  std::copy(outIm.begin(), outIm.end(), im);
}

template <class T>
void transform(T* re, T* im, int len, const Twiddles& t) {
  if (len <= 1) return;
  if (isPowerOfTwo(len))
    butterflies(re, im, len, t.sinTable.x, t.cosTable.x);
  else
    directSum(re, im, len);
}

// The intermediate result between the row and the column pass, in tiles of kTile columns:
// the kTile elements of one row of a tile are adjacent and the rows of a tile follow each other,
// so the row pass writes whole lines and the column pass reads each tile as one block.
struct TiledPlanes {
  int W, H, tiles;
  float* re;
  float* im;
  // reBlock and imBlock become kTile x (tiles * H) each: the storage, with the matrix's failure
  // texts.
  TiledPlanes(int w, int h, matrix& reBlock, matrix& imBlock) : W(w), H(h), tiles((w + kTile - 1) / kTile) {
    reBlock.dim(kTile, tiles * h);
    imBlock.dim(kTile, tiles * h);
    re = reBlock.x;
    im = imBlock.x;
    if (w % kTile) {  // the unused columns of the last tile are transformed too: keep them 0
      reBlock.zeroBytes();
      imBlock.zeroBytes();
    }
  }
  std::size_t index(int row, int col) const {
    return (static_cast<std::size_t>(col / kTile) * H + static_cast<std::size_t>(row)) * kTile + col % kTile;
  }
  // Copies `count` rows from row r0 on, given as row-major planes of W floats each.
  void storeRows(int r0, int count, const float* srcRe, const float* srcIm) {
    for (int t = 0; t < tiles; t++) {
      int c0 = t * kTile, width = std::min(kTile, W - c0);
      for (int l = 0; l < count; l++) {
        std::size_t at = index(r0 + l, c0), from = static_cast<std::size_t>(l) * W + c0;
        if (width == kTile) {
          std::memcpy(re + at, srcRe + from, kTile * sizeof(float));
          std::memcpy(im + at, srcIm + from, kTile * sizeof(float));
        } else {
          std::copy(srcRe + from, srcRe + from + width, re + at);
          std::copy(srcIm + from, srcIm + from + width, im + at);
        }
      }
    }
  }
  // The reverse: `count` rows from row r0 on into row-major planes of W floats each.
  void loadRows(int r0, int count, float* dstRe, float* dstIm) const {
    for (int t = 0; t < tiles; t++) {
      int c0 = t * kTile, width = std::min(kTile, W - c0);
      for (int l = 0; l < count; l++) {
        std::size_t at = index(r0 + l, c0), to = static_cast<std::size_t>(l) * W + c0;
        std::copy(re + at, re + at + width, dstRe + to);
        std::copy(im + at, im + at + width, dstIm + to);
      }
    }
  }
};

// The lane buffer of one line length for the row passes; the imaginary part starts a gap
// after the real part, so that the two do not fall on the same cache sets.
struct LineBuffer {
  std::vector<Lane> block;
  Lane* re;
  Lane* im;
  explicit LineBuffer(int len)
      : block(2 * static_cast<std::size_t>(len) + kBufferGap), re(block.data()), im(re + len + kBufferGap) {}
};

// The lane buffers of the column pairs of one tile for the column passes, each a gap apart
// (buffers of power-of-two lengths would all fall on the same cache sets).
struct ColumnBuffers {
  std::size_t stride;
  std::vector<Lane> block;
  Lane* re;
  Lane* im;
  explicit ColumnBuffers(int H)
      : stride(static_cast<std::size_t>(H) + kBufferGap),
        block(2 * stride * kTileBuffers + kBufferGap),
        re(block.data()),
        im(re + stride * kTileBuffers + kBufferGap / 2) {}
  Lane& atRe(int q, int j) { return re[static_cast<std::size_t>(q) * stride + static_cast<std::size_t>(j)]; }
  Lane& atIm(int q, int j) { return im[static_cast<std::size_t>(q) * stride + static_cast<std::size_t>(j)]; }
  // The first `buffers` buffers, filled in natural order, are put in bit-reversed order (each by
  // itself, while it stays in the first-level cache) and transformed.
  void transformAll(int buffers, int H, const std::vector<int>& order, const Twiddles& tw) {
    for (int q = 0; q < buffers; q++) {
      Lane* br = re + static_cast<std::size_t>(q) * stride;
      Lane* bi = im + static_cast<std::size_t>(q) * stride;
      bitReverse(br, bi, order);
      transform(br, bi, H, tw);
    }
  }
};

// About the work of transforming one line of n samples.
double LineWork(int n) { return 8.0 * n * std::max(1, static_cast<int>(std::bit_width(static_cast<unsigned>(n)))); }

// body(b, e) for chunks of the blocks [0, count) on all threads.
template <class Body>
void eachBlock(int count, double workPerBlock, Body body) {
  ParallelRows(0, count, workPerBlock, [&](long b, long e) { body(static_cast<int>(b), static_cast<int>(e)); });
}

// Forward row pass: each lane carries two real rows as one complex line (first row real part,
// second imaginary part); their spectra are separated afterwards by the symmetry of real
// transforms. Only the first out.W frequencies of each row are kept (the others are the
// conjugates of these).
void forwardRows(const matrix& src, TiledPlanes& out) {
  const int W = src.m, H = src.n, kept = out.W;
  Twiddles tw(W);
  std::vector<int> order = inputOrder(W);
  const std::vector<float> zeros(static_cast<std::size_t>(W), 0.0f);
  // Blocks of rows are independent: they run on all threads, each chunk with its own buffers.
  eachBlock((H + 2 * kLanes - 1) / (2 * kLanes), LineWork(W), [&](int b0, int b1) {
    LineBuffer line(W);
    Lane* bre = line.re;
    Lane* bim = line.im;
    std::vector<float> stageRe(static_cast<std::size_t>(2 * kLanes) * kept), stageIm(stageRe.size());
    for (int r0 = b0 * 2 * kLanes; r0 < std::min(H, b1 * 2 * kLanes); r0 += 2 * kLanes) {
      const float* in[2 * kLanes];
      for (int l = 0; l < 2 * kLanes; l++) in[l] = r0 + l < H ? src.z[r0 + l] : zeros.data();
      for (int j = 0; j < W; j++) {
        std::size_t p = static_cast<std::size_t>(order[static_cast<std::size_t>(j)]);
        bre[p] = Lane{in[0][j], in[2][j]};
        bim[p] = Lane{in[1][j], in[3][j]};
      }
      transform(bre, bim, W, tw);
      // The spectra of the block's rows are unpacked into a row-major staging area and then
      // copied to the tiles a whole tile row at a time.
      for (int k = 0; k < kept; k++) {
        std::size_t kk = static_cast<std::size_t>(k == 0 ? 0 : W - k);
        Lane zr = bre[static_cast<std::size_t>(k)], zi = bim[static_cast<std::size_t>(k)];
        Lane wr = bre[kk], wi = bim[kk];
        Lane ar = 0.5 * (zr + wr), ai = 0.5 * (zi - wi);  // the first row of each lane
        Lane br = 0.5 * (zi + wi), bi = 0.5 * (wr - zr);  // the second
        for (int l = 0; l < kLanes; l++) {
          stageRe[static_cast<std::size_t>(2 * l) * kept + k] = static_cast<float>(ar[l]);
          stageIm[static_cast<std::size_t>(2 * l) * kept + k] = static_cast<float>(ai[l]);
          stageRe[static_cast<std::size_t>(2 * l + 1) * kept + k] = static_cast<float>(br[l]);
          stageIm[static_cast<std::size_t>(2 * l + 1) * kept + k] = static_cast<float>(bi[l]);
        }
      }
      out.storeRows(r0, std::min(2 * kLanes, H - r0), stageRe.data(), stageIm.data());
    }
  });
}

// The inverse transform's output is real: it is the inverse of the conjugate-symmetric part
// zh(u, v) = (z(u, v) + conj z(-u, -v)) / 2 of the spectrum, whose columns W - u are the
// conjugates of columns u. So only columns 0 .. W/2 of zh are transformed (the inverse formed
// as the forward transform with real and imaginary parts exchanged), into (cRe, cIm); the rows
// follow in inverseRowsReal.
void inverseColumns(const matrix& re, const matrix& im, TiledPlanes& out) {
  const int W = re.m, H = re.n, kept = out.W;
  Twiddles tw(H);
  std::vector<int> order = inputOrder(H);
  // Tiles of columns are independent: they run on all threads, each chunk with its own buffers.
  eachBlock((kept + kTile - 1) / kTile, kTile * LineWork(H), [&](int t0, int t1) {
    ColumnBuffers b(H);
    for (int c0 = t0 * kTile; c0 < std::min(kept, t1 * kTile); c0 += kTile) {
      const int width = std::min(kTile, kept - c0);
      const int buffers = (width + kLanes - 1) / kLanes;
      // The rows are a plane's width apart: the lines of a few rows ahead (and of their mirrors)
      // are fetched early so that the loads below do not wait for memory.
      constexpr int kAhead = 6;
      const int mirrorFrom = std::max(0, W - (c0 + width - 1)), mirrorTo = c0 == 0 ? 0 : W - c0;
      for (int v = 0; v < H; v++) {
        if (v + kAhead < H) {
          const int a = v + kAhead, ma = H - a;
          __builtin_prefetch(re.z[a] + c0);
          __builtin_prefetch(im.z[a] + c0);
          __builtin_prefetch(re.z[a] + c0 + width - 1);
          __builtin_prefetch(im.z[a] + c0 + width - 1);
          __builtin_prefetch(re.z[ma] + mirrorFrom);
          __builtin_prefetch(im.z[ma] + mirrorFrom);
          __builtin_prefetch(re.z[ma] + std::min(mirrorTo, W - 1));
          __builtin_prefetch(im.z[ma] + std::min(mirrorTo, W - 1));
        }
        int mv = v == 0 ? 0 : H - v;
        const float* r = re.z[v];
        const float* i = im.z[v];
        const float* mr = re.z[mv];
        const float* mi = im.z[mv];
  #if VIQ_HAVE_SSE2
        if (width == kTile && c0 > 0) {
          // Columns u .. u + 3 and their mirrors W - u - 3 .. W - u (reversed into u's order),
          // the same sums as below four at a time.
          const __m128d half = _mm_set1_pd(0.5);
          for (int c = 0; c < kTile; c += 4) {
            const int u = c0 + c;
            const __m128 ar = _mm_loadu_ps(r + u), ai = _mm_loadu_ps(i + u);
            __m128 br = _mm_loadu_ps(mr + (W - u - 3)), bi = _mm_loadu_ps(mi + (W - u - 3));
            br = _mm_shuffle_ps(br, br, _MM_SHUFFLE(0, 1, 2, 3));
            bi = _mm_shuffle_ps(bi, bi, _MM_SHUFFLE(0, 1, 2, 3));
            const __m128d rLo = _mm_mul_pd(half, _mm_add_pd(_mm_cvtps_pd(ar), _mm_cvtps_pd(br)));
            const __m128d rHi =
                _mm_mul_pd(half, _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(ar, ar)), _mm_cvtps_pd(_mm_movehl_ps(br, br))));
            const __m128d iLo = _mm_mul_pd(half, _mm_sub_pd(_mm_cvtps_pd(ai), _mm_cvtps_pd(bi)));
            const __m128d iHi =
                _mm_mul_pd(half, _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(ai, ai)), _mm_cvtps_pd(_mm_movehl_ps(bi, bi))));
            const int q = c / kLanes;
            b.atRe(q, v) = reinterpret_cast<const Lane&>(iLo);
            b.atRe(q + 1, v) = reinterpret_cast<const Lane&>(iHi);
            b.atIm(q, v) = reinterpret_cast<const Lane&>(rLo);
            b.atIm(q + 1, v) = reinterpret_cast<const Lane&>(rHi);
          }
          continue;
        }
  #endif
        double hr[kTile] = {}, hi[kTile] = {};
        for (int c = 0; c < width; c++) {
          int u = c0 + c, mu = u == 0 ? 0 : W - u;
          hr[c] = 0.5 * (static_cast<double>(r[u]) + mr[mu]);
          hi[c] = 0.5 * (static_cast<double>(i[u]) - mi[mu]);
        }
        for (int q = 0; q < buffers; q++) {
          b.atRe(q, v) = Lane{hi[2 * q], hi[2 * q + 1]};
          b.atIm(q, v) = Lane{hr[2 * q], hr[2 * q + 1]};
        }
      }
      b.transformAll(buffers, H, order, tw);
      for (int v = 0; v < H; v++) {
        float* outR = out.re + out.index(v, c0);
        float* outI = out.im + out.index(v, c0);
        int c = 0;
  #if VIQ_HAVE_SSE2
        for (; c + 2 * kLanes <= width; c += 2 * kLanes) {
          const int q = c / kLanes;
          const Lane r0 = b.atIm(q, v), r1 = b.atIm(q + 1, v), i0 = b.atRe(q, v), i1 = b.atRe(q + 1, v);
          _mm_storeu_ps(outR + c, _mm_movelh_ps(_mm_cvtpd_ps(reinterpret_cast<const __m128d&>(r0)),
                                                _mm_cvtpd_ps(reinterpret_cast<const __m128d&>(r1))));
          _mm_storeu_ps(outI + c, _mm_movelh_ps(_mm_cvtpd_ps(reinterpret_cast<const __m128d&>(i0)),
                                                _mm_cvtpd_ps(reinterpret_cast<const __m128d&>(i1))));
        }
  #endif
        for (; c < width; c++) {
          outR[c] = static_cast<float>(b.atIm(c / kLanes, v)[c % kLanes]);
          outI[c] = static_cast<float>(b.atRe(c / kLanes, v)[c % kLanes]);
        }
      }
    }
  });
}

// The row pass of the inverse: every row of (cRe, cIm) holds the first W/2 + 1 frequencies of a
// real row's spectrum. Each lane carries two rows a and b as A + iB, whose inverse is a + ib.
void inverseRowsReal(const TiledPlanes& c, matrix& out, float scale) {
  const int W = out.m, H = out.n, kept = c.W;
  Twiddles tw(W);
  std::vector<int> order = inputOrder(W);
  // Blocks of rows are independent: they run on all threads, each chunk with its own buffers.
  eachBlock((H + 2 * kLanes - 1) / (2 * kLanes), LineWork(W), [&](int b0, int b1) {
    LineBuffer line(W);
    Lane* bre = line.re;
    Lane* bim = line.im;
    // The block's rows are copied out of the tiles into a row-major staging area first (rows
    // past the end stay 0).
    std::vector<float> stageRe(static_cast<std::size_t>(2 * kLanes) * kept), stageIm(stageRe.size());
    std::vector<float> sink(static_cast<std::size_t>(W));
    for (int y0 = b0 * 2 * kLanes; y0 < std::min(H, b1 * 2 * kLanes); y0 += 2 * kLanes) {
      const float* inR[2 * kLanes];
      const float* inI[2 * kLanes];
      float* o[2 * kLanes];
      const int rows = std::min(2 * kLanes, H - y0);
      c.loadRows(y0, rows, stageRe.data(), stageIm.data());
      if (rows < 2 * kLanes) {
        std::fill(stageRe.begin() + static_cast<std::ptrdiff_t>(rows) * kept, stageRe.end(), 0.0f);
        std::fill(stageIm.begin() + static_cast<std::ptrdiff_t>(rows) * kept, stageIm.end(), 0.0f);
      }
      for (int l = 0; l < 2 * kLanes; l++) {
        bool valid = l < rows;
        inR[l] = stageRe.data() + static_cast<std::size_t>(l) * kept;
        inI[l] = stageIm.data() + static_cast<std::size_t>(l) * kept;
        o[l] = valid ? out.z[y0 + l] : sink.data();
      }
      for (int k = 0; k < W; k++) {
        // Frequencies beyond W/2 are the conjugates of W - k.
        int src = k < kept ? k : W - k;
        double sign = k < kept ? 1 : -1;
        double zr[kLanes], zi[kLanes];
        for (int l = 0; l < kLanes; l++) {
          double ar = inR[2 * l][src], ai = sign * inI[2 * l][src];
          double br = inR[2 * l + 1][src], bi = sign * inI[2 * l + 1][src];
          zr[l] = ar - bi;
          zi[l] = ai + br;
        }
        std::size_t p = static_cast<std::size_t>(order[static_cast<std::size_t>(k)]);
        bre[p] = Lane{zi[0], zi[1]};  // exchanged: the forward transform then gives the inverse
        bim[p] = Lane{zr[0], zr[1]};
      }
      transform(bre, bim, W, tw);
      int k = 0;
  #if VIQ_HAVE_SSE2
      // Four outputs of each of the four rows at a time: each lane pair narrowed to floats, the
      // rows taken apart by shuffles, then scaled as below.
      const __m128 scaleV = _mm_set1_ps(scale);
      auto narrow = [](const Lane& x, const Lane& y) {
        return _mm_movelh_ps(_mm_cvtpd_ps(reinterpret_cast<const __m128d&>(x)),
                             _mm_cvtpd_ps(reinterpret_cast<const __m128d&>(y)));
      };
      for (; k + 4 <= W; k += 4) {
        const std::size_t q = static_cast<std::size_t>(k);
        const __m128 a01 = narrow(bim[q], bim[q + 1]), a23 = narrow(bim[q + 2], bim[q + 3]);
        const __m128 b01 = narrow(bre[q], bre[q + 1]), b23 = narrow(bre[q + 2], bre[q + 3]);
        _mm_storeu_ps(o[0] + k, _mm_mul_ps(_mm_shuffle_ps(a01, a23, _MM_SHUFFLE(2, 0, 2, 0)), scaleV));
        _mm_storeu_ps(o[2] + k, _mm_mul_ps(_mm_shuffle_ps(a01, a23, _MM_SHUFFLE(3, 1, 3, 1)), scaleV));
        _mm_storeu_ps(o[1] + k, _mm_mul_ps(_mm_shuffle_ps(b01, b23, _MM_SHUFFLE(2, 0, 2, 0)), scaleV));
        _mm_storeu_ps(o[3] + k, _mm_mul_ps(_mm_shuffle_ps(b01, b23, _MM_SHUFFLE(3, 1, 3, 1)), scaleV));
      }
  #endif
      for (; k < W; k++) {
        Lane a = bim[static_cast<std::size_t>(k)], b = bre[static_cast<std::size_t>(k)];
        for (int l = 0; l < kLanes; l++) {
          o[2 * l][k] = static_cast<float>(a[l]) * scale;
          o[2 * l + 1][k] = static_cast<float>(b[l]) * scale;
        }
      }
    }
  });
}

// Writes one row of a tile: kTile floats to a whole, aligned cache line with streaming stores
// (the plane is not read again here), else element by element.
inline void storeTileRow(float* dst, const float* v, int width) {
#if VIQ_HAVE_SSE2
  if (width == kTile && (reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) {
    for (int c = 0; c < kTile; c += 4) _mm_stream_ps(dst + c, _mm_loadu_ps(v + c));
    return;
  }
#endif
  for (int c = 0; c < width; c++) dst[c] = v[c];
}

// Column pass of the forward transform: the tiles hold the first columns of the row spectra of
// a real plane; they are transformed tile by tile, scaled and stored in (outRe, outIm), and
// column u of the rest is the conjugate of column W - u read from the opposite row:
// F(W - u, H - v) = conj F(u, v).
void forwardColumns(const TiledPlanes& in, matrix& outRe, matrix& outIm, float scale) {
  const int W = in.W, H = in.H, fullW = outRe.m, lastMirrored = fullW - W;
  const std::size_t h = static_cast<std::size_t>(H);
  Twiddles tw(H);
  std::vector<int> order = inputOrder(H);
  // Tiles are independent (a tile's mirrored columns lie past W, apart from every tile's own):
  // they run on all threads, each chunk with its own buffers and streaming stores fenced.
  eachBlock(in.tiles, kTile * LineWork(H), [&](int t0, int t1) {
    ColumnBuffers b(H);
    for (int t = t0; t < t1; t++) {
      const int c0 = t * kTile;
      const int width = std::min(kTile, W - c0);
      const int buffers = (width + kLanes - 1) / kLanes;
      const float* tr = in.re + static_cast<std::size_t>(t) * h * kTile;
      const float* ti = in.im + static_cast<std::size_t>(t) * h * kTile;
      for (int j = 0; j < H; j++) {
        const float* r = tr + static_cast<std::size_t>(j) * kTile;
        const float* i = ti + static_cast<std::size_t>(j) * kTile;
        for (int q = 0; q < buffers; q++) {
          b.atRe(q, j) = Lane{r[2 * q], r[2 * q + 1]};
          b.atIm(q, j) = Lane{i[2 * q], i[2 * q + 1]};
        }
      }
      b.transformAll(buffers, H, order, tw);
      for (int j = 0; j < H; j++) {
        alignas(16) float vr[kTile], vi[kTile];
        for (int q = 0; q < buffers; q++) {
          Lane a = b.atRe(q, j), c = b.atIm(q, j);
          for (int l = 0; l < kLanes; l++) {
            vr[q * kLanes + l] = static_cast<float>(a[l]) * scale;
            vi[q * kLanes + l] = static_cast<float>(c[l]) * scale;
          }
        }
        storeTileRow(outRe.z[j] + c0, vr, width);
        storeTileRow(outIm.z[j] + c0, vi, width);
        int row = j == 0 ? 0 : H - j;
        float* mr = outRe.z[row] + fullW;
        float* mi = outIm.z[row] + fullW;
        for (int c = std::max(c0, 1); c < c0 + width && c <= lastMirrored; c++) {
          mr[-c] = vr[c - c0];
          mi[-c] = -vi[c - c0];
        }
      }
    }
  #if VIQ_HAVE_SSE2
    _mm_sfence();
  #endif
  });
}

// The two intermediate planes of a transform, kept from one transform to the next: an
// intermediate is about as large as the plane, and allocating it anew for every transform costs
// a page fault per page. One set is kept; a transform that finds it in use (another thread's)
// uses planes of its own, and sets larger than kKeptFloats floats are not kept.
constexpr long long kKeptFloats = 1LL << 26;
std::atomic<bool> keptInUse{false};

struct Intermediate {
  matrix a, b;
};

class IntermediateLease {
 public:
  IntermediateLease() {
    bool expected = false;
    shared_ = keptInUse.compare_exchange_strong(expected, true, std::memory_order_acquire);
    set_ = shared_ ? &kept() : &own_;
  }
  ~IntermediateLease() {
    if (!shared_) return;
    if (static_cast<long long>(set_->a.mn) + set_->b.mn > kKeptFloats) {
      set_->a.clear();
      set_->b.clear();
    }
    keptInUse.store(false, std::memory_order_release);
  }
  IntermediateLease(const IntermediateLease&) = delete;
  IntermediateLease& operator=(const IntermediateLease&) = delete;
  matrix& a() { return set_->a; }
  matrix& b() { return set_->b; }

 private:
  static Intermediate& kept() {
    static Intermediate k;
    return k;
  }
  Intermediate own_;
  Intermediate* set_;
  bool shared_;
};

float unitaryScale(int W, int H) { return static_cast<float>(1 / std::sqrt(static_cast<double>(W) * H)); }

}  // namespace

// ---- Lengths and twiddle tables -----------------------------------------------------------------------

int NextPowerOfTwo(int n) {
  if (n <= 1) return 1;
  if (n > 65536) return 0;
  int p = 2;
  while (p < n) p *= 2;
  return p;
}

int TwiddleCount(int n) {
  if (n <= 2) return 0;
  return TwiddleCount(n / 2) + n / 2;
}

void FillTwiddles(int n, dmatrix& sinTable, dmatrix& cosTable, int& next) {
  if (n <= 2) return;
  FillTwiddles(n / 2, sinTable, cosTable, next);
  double step = kTwoPi / n;
  for (int k = 0; k < n / 2; k++) {
    double angle = step * k;
    cosTable.x[next] = std::cos(angle);
    sinTable.x[next] = std::sin(angle);
    next++;
  }
}

// ---- One-dimensional transforms ---------------------------------------------------------------------------

void FftRecursive(int size, int start, int stride, const dmatrix& inRe, const dmatrix& inIm, dmatrix& outRe,
                  dmatrix& outIm, dmatrix& scratchRe, dmatrix& scratchIm, const dmatrix& sinTable,
                  const dmatrix& cosTable, int& next) {
  const int s = start, b = stride;
  if (size == 2) {
    outRe.x[s] = inRe.x[s] + inRe.x[s + b];
    outRe.x[s + b] = inRe.x[s] - inRe.x[s + b];
    outIm.x[s] = inIm.x[s] + inIm.x[s + b];
    outIm.x[s + b] = inIm.x[s] - inIm.x[s + b];
    return;
  }
  int h = size / 2;
  int evenNext = next;
  FftRecursive(h, s, 2 * b, inRe, inIm, scratchRe, scratchIm, outRe, outIm, sinTable, cosTable, evenNext);
  FftRecursive(h, s + b, 2 * b, inRe, inIm, scratchRe, scratchIm, outRe, outIm, sinTable, cosTable, next);
  for (int k = 0; k < h; k++) {
    double c = cosTable.x[next], sn = sinTable.x[next];
    next++;
    int e = s + 2 * b * k, o = e + b;
    double er = scratchRe.x[e], ei = scratchIm.x[e];
    double tr = scratchRe.x[o] * c + scratchIm.x[o] * sn;
    double ti = scratchIm.x[o] * c - scratchRe.x[o] * sn;
    outRe.x[s + b * k] = er + tr;
    outIm.x[s + b * k] = ei + ti;
    outRe.x[s + b * (k + h)] = er - tr;
    outIm.x[s + b * (k + h)] = ei - ti;
  }
}

void Fft1d(const dmatrix& inRe, const dmatrix& inIm, dmatrix& outRe, dmatrix& outIm, dmatrix& sinTable,
           dmatrix& cosTable) {
  const int N = inRe.mn;
  std::vector<int> order = inputOrder(N);
  std::vector<double> re(static_cast<std::size_t>(N)), im(static_cast<std::size_t>(N));
  for (int j = 0; j < N; j++) {
    re[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])] = inRe.x[j];
    im[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])] = inIm.x[j];
  }
  // Tables are built when the caller passes empty ones, and also when they do not hold the
  // entries of this length, which would otherwise be read past their end.
  int count = isPowerOfTwo(N) ? TwiddleCount(N) : 0;
  if (isPowerOfTwo(N) && N >= 2 && (sinTable.mn == 0 || sinTable.mn != count || cosTable.mn != count)) {
    sinTable.dim(N - 2, 1);
    cosTable.dim(N - 2, 1);
    int next = 0;
    FillTwiddles(N, sinTable, cosTable, next);
  }
  if (N > 1) {
    if (isPowerOfTwo(N))
      butterflies(re.data(), im.data(), N, sinTable.x, cosTable.x);
    else
      directSum(re.data(), im.data(), N);
  }
  outRe.dim(N, 1);
  outIm.dim(N, 1);
  std::copy(re.begin(), re.end(), outRe.x);
  std::copy(im.begin(), im.end(), outIm.x);
}

// ---- Two-dimensional transforms ---------------------------------------------------------------------------

matrix& matrix::fft2d(matrix& re, matrix& im) {
  const int W = m, H = n;
  re.dim(W, H);
  im.dim(W, H);
  if (W == 0 || H == 0) return *this;
  // The rows go to a tiled intermediate, so this plane may be re or im itself. The spectrum of
  // a real plane is conjugate-symmetric: columns 0 .. W/2 are transformed, the rest mirrored.
  IntermediateLease scratch;
  TiledPlanes rows(W / 2 + 1, H, scratch.a(), scratch.b());
  forwardRows(*this, rows);
  forwardColumns(rows, re, im, unitaryScale(W, H));
  return *this;
}

matrix& matrix::inverseFft2d(matrix& re, matrix& im) {
  const int W = re.m, H = re.n;
  if (W == 0 || H == 0) {
    dim(W, H);
    return *this;
  }
  // The columns go to an intermediate before this plane is written, so it may be re or im.
  IntermediateLease scratch;
  TiledPlanes columns(W / 2 + 1, H, scratch.a(), scratch.b());
  inverseColumns(re, im, columns);
  dim(W, H);
  inverseRowsReal(columns, *this, unitaryScale(W, H));
  return *this;
}
