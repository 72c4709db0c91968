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
#include <cmath>
#include <vector>

#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// One vector of kLanes lines; the arithmetic on it is element-wise double arithmetic.
constexpr int kLanes = 8;
typedef double Lane __attribute__((vector_size(kLanes * sizeof(double))));

// A column block gathers kColumnBlock adjacent elements of each row (a whole cache line of
// floats) into kColumnBlock / kLanes lane buffers.
constexpr int kColumnBlock = 16;
constexpr int kColumnBuffers = kColumnBlock / kLanes;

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

// The butterflies of all levels on data in bit-reversed order. T is double (one line) or Lane.
template <class T>
void butterflies(T* re, T* im, int len, const double* sinT, const double* cosT) {
  for (int b = 0; b + 1 < len; b += 2) {
    T r0 = re[b], r1 = re[b + 1], i0 = im[b], i1 = im[b + 1];
    re[b] = r0 + r1;
    re[b + 1] = r0 - r1;
    im[b] = i0 + i1;
    im[b + 1] = i0 - i1;
  }
  for (int a = 4; a <= len; a *= 2) {
    int h = a / 2;
    const double* c = cosT + (h - 2);
    const double* s = sinT + (h - 2);
    for (int base = 0; base < len; base += a) {
      T* er = re + base;
      T* ei = im + base;
      T* orr = er + h;
      T* oi = ei + h;
      for (int k = 0; k < h; k++) {
        T tr = orr[k] * c[k] + oi[k] * s[k];
        T ti = oi[k] * c[k] - orr[k] * s[k];
        T xr = er[k], xi = ei[k];
        er[k] = xr + tr;
        ei[k] = xi + ti;
        orr[k] = xr - tr;
        oi[k] = xi - ti;
      }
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

// Forward row pass: each lane carries two real rows as one complex line (first row real part,
// second imaginary part); their spectra are separated afterwards by the symmetry of real
// transforms. The spectra go to the rows of re and im.
void forwardRows(const matrix& src, matrix& re, matrix& im) {
  const int W = src.m, H = src.n;
  Twiddles tw(W);
  std::vector<int> order = inputOrder(W);
  std::vector<Lane> bre(static_cast<std::size_t>(W)), bim(static_cast<std::size_t>(W));
  std::vector<float> zeros(static_cast<std::size_t>(W), 0.0f), sink(static_cast<std::size_t>(W));
  for (int r0 = 0; r0 < H; r0 += 2 * kLanes) {
    const float* inA[kLanes];
    const float* inB[kLanes];
    float* outAr[kLanes];
    float* outAi[kLanes];
    float* outBr[kLanes];
    float* outBi[kLanes];
    for (int l = 0; l < kLanes; l++) {
      int ra = r0 + 2 * l, rb = ra + 1;
      inA[l] = ra < H ? src.z[ra] : zeros.data();
      inB[l] = rb < H ? src.z[rb] : zeros.data();
      outAr[l] = ra < H ? re.z[ra] : sink.data();
      outAi[l] = ra < H ? im.z[ra] : sink.data();
      outBr[l] = rb < H ? re.z[rb] : sink.data();
      outBi[l] = rb < H ? im.z[rb] : sink.data();
    }
    for (int j = 0; j < W; j++) {
      Lane a, b;
      for (int l = 0; l < kLanes; l++) {
        a[l] = inA[l][j];
        b[l] = inB[l][j];
      }
      bre[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])] = a;
      bim[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])] = b;
    }
    transform(bre.data(), bim.data(), W, tw);
    for (int k = 0; k < W; k++) {
      int kk = k == 0 ? 0 : W - k;
      Lane zr = bre[static_cast<std::size_t>(k)], zi = bim[static_cast<std::size_t>(k)];
      Lane wr = bre[static_cast<std::size_t>(kk)], wi = bim[static_cast<std::size_t>(kk)];
      Lane ar = 0.5 * (zr + wr), ai = 0.5 * (zi - wi);
      Lane br = 0.5 * (zi + wi), bi = 0.5 * (wr - zr);
      for (int l = 0; l < kLanes; l++) {
        outAr[l][k] = static_cast<float>(ar[l]);
        outAi[l][k] = static_cast<float>(ai[l]);
        outBr[l][k] = static_cast<float>(br[l]);
        outBi[l][k] = static_cast<float>(bi[l]);
      }
    }
  }
}

// Inverse row pass: each lane carries one row with real and imaginary parts exchanged; the
// results go to the rows of outRe and outIm.
void inverseRows(const matrix& re, const matrix& im, matrix& outRe, matrix& outIm) {
  const int W = re.m, H = re.n;
  Twiddles tw(W);
  std::vector<int> order = inputOrder(W);
  std::vector<Lane> bre(static_cast<std::size_t>(W)), bim(static_cast<std::size_t>(W));
  std::vector<float> zeros(static_cast<std::size_t>(W), 0.0f), sink(static_cast<std::size_t>(W));
  for (int r0 = 0; r0 < H; r0 += kLanes) {
    const float* inR[kLanes];
    const float* inI[kLanes];
    float* oR[kLanes];
    float* oI[kLanes];
    for (int l = 0; l < kLanes; l++) {
      int r = r0 + l;
      inR[l] = r < H ? im.z[r] : zeros.data();
      inI[l] = r < H ? re.z[r] : zeros.data();
      oR[l] = r < H ? outRe.z[r] : sink.data();
      oI[l] = r < H ? outIm.z[r] : sink.data();
    }
    for (int j = 0; j < W; j++) {
      Lane a, b;
      for (int l = 0; l < kLanes; l++) {
        a[l] = inR[l][j];
        b[l] = inI[l][j];
      }
      bre[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])] = a;
      bim[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])] = b;
    }
    transform(bre.data(), bim.data(), W, tw);
    for (int k = 0; k < W; k++) {
      for (int l = 0; l < kLanes; l++) {
        oR[l][k] = static_cast<float>(bre[static_cast<std::size_t>(k)][l]);
        oI[l][k] = static_cast<float>(bim[static_cast<std::size_t>(k)][l]);
      }
    }
  }
}

// Column pass: the columns of (inRe, inIm) are transformed in blocks of adjacent columns and
// scaled. With outIm the results go to (outRe, outIm); without, outRe receives the imaginary
// part of each result (the inverse transform's real output).
void columns(const matrix& inRe, const matrix& inIm, matrix& outRe, matrix* outIm, float scale) {
  const int W = inRe.m, H = inRe.n;
  Twiddles tw(H);
  std::vector<int> order = inputOrder(H);
  std::vector<Lane> bre(static_cast<std::size_t>(H) * kColumnBuffers), bim(bre.size());
  for (int c0 = 0; c0 < W; c0 += kColumnBlock) {
    int width = std::min(kColumnBlock, W - c0);
    for (int j = 0; j < H; j++) {
      const float* r = inRe.z[j] + c0;
      const float* i = inIm.z[j] + c0;
      std::size_t p = static_cast<std::size_t>(order[static_cast<std::size_t>(j)]);
      for (int q = 0; q < kColumnBuffers; q++) {
        Lane a = {}, b = {};
        for (int l = 0; l < kLanes; l++) {
          int c = q * kLanes + l;
          if (c < width) {
            a[l] = r[c];
            b[l] = i[c];
          }
        }
        bre[static_cast<std::size_t>(q) * H + p] = a;
        bim[static_cast<std::size_t>(q) * H + p] = b;
      }
    }
    for (int q = 0; q < kColumnBuffers && q * kLanes < width; q++)
      transform(bre.data() + static_cast<std::size_t>(q) * H, bim.data() + static_cast<std::size_t>(q) * H, H, tw);
    for (int j = 0; j < H; j++) {
      float* r = outRe.z[j] + c0;
      float* i = outIm ? outIm->z[j] + c0 : nullptr;
      for (int c = 0; c < width; c++) {
        std::size_t p = static_cast<std::size_t>(c / kLanes) * H + static_cast<std::size_t>(j);
        int l = c % kLanes;
        if (outIm) {
          r[c] = static_cast<float>(bre[p][l]) * scale;
          i[c] = static_cast<float>(bim[p][l]) * scale;
        } else {
          r[c] = static_cast<float>(bim[p][l]) * scale;
        }
      }
    }
  }
}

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
  // Rows into re and im (a block of rows is gathered before any of it is written, so this
  // plane may be re or im itself), then the columns in place.
  forwardRows(*this, re, im);
  columns(re, im, re, &im, unitaryScale(W, H));
  return *this;
}

matrix& matrix::inverseFft2d(matrix& re, matrix& im) {
  const int W = re.m, H = re.n;
  dim(W, H);
  if (W == 0 || H == 0) return *this;
  matrix rowIm(W, H);
  inverseRows(re, im, *this, rowIm);
  columns(*this, rowIm, *this, nullptr, unitaryScale(W, H));
  return *this;
}
