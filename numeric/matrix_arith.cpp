// Element-wise arithmetic and reductions of `matrix`, each with its SIMD kernel and plain loop.
//
// The plain loops compute every element in double and round once to float; they are written so
// that the compiler can vectorise them (numeric/CMakeLists.txt gives this file the vectoriser's
// full cost model). The SIMD kernels compute element-wise results in float and reduce in two
// double lanes; their last mn mod B elements follow the plain rule.
//
// The kernels load and store with the unaligned forms, which cost nothing extra on the aligned
// block of a matrix, so that a view of a row or window of a larger plane (any float address) is
// handled too. Only the streaming stores of fillSse and copySse need the 16-byte boundary: they
// do the few elements before it one by one.
//
// Viqworker's build (VIQ_WORKER, compiled for AVX) runs the same kernels on 8-float vectors,
// reducing into four double lanes (even positions in lanes 0 and 2, odd ones in 1 and 3).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "numeric/bitmask.h"
#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/simd.h"

namespace {

// The element count that an operation of `a` with operand `b` can run over: the operand is read
// element i against element i and never beyond its own count.
inline int common(const matrix& a, const matrix& b) { return std::min(a.mn, b.mn); }

// Prefetching: both forms ask for the data a fixed distance ahead in every stream they read; on
// planes larger than the caches this roughly doubles their speed over the hardware prefetcher
// alone. A hint is never a fault, so reaching past the end of a block is harmless.
constexpr int kAheadBytes = 2048;
constexpr int kLine = 16;  // floats in one 64-byte cache line

inline const void* ahead(const float* p) {
  return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + kAheadBytes);
}

#if VIQ_HAVE_SSE2
inline void prefetch(const float* p) { _mm_prefetch(static_cast<const char*>(ahead(p)), _MM_HINT_T0); }
#endif

// ---- Plain loops ---------------------------------------------------------------------------------
// One function per rule; the SIMD kernels run the same functions over their tails. Each works a
// cache line at a time (the inner loop of 16 is what the compiler vectorises) with one prefetch
// per line and stream, then the last elements one by one.

template <class Rule>
inline void plainBinary(float* x, const float* X, int count, Rule rule) {
  auto one = [&](int i) { x[i] = static_cast<float>(rule(static_cast<double>(x[i]), static_cast<double>(X[i]))); };
  int i = 0;
  for (; i + kLine <= count; i += kLine) {
    __builtin_prefetch(ahead(x + i));
    __builtin_prefetch(ahead(X + i));
    for (int k = 0; k < kLine; k++) one(i + k);
  }
  for (; i < count; i++) one(i);
}

template <class Rule>
inline void plainUnary(float* x, int count, Rule rule) {
  auto one = [&](int i) { x[i] = static_cast<float>(rule(static_cast<double>(x[i]))); };
  int i = 0;
  for (; i + kLine <= count; i += kLine) {
    __builtin_prefetch(ahead(x + i));
    for (int k = 0; k < kLine; k++) one(i + k);
  }
  for (; i < count; i++) one(i);
}

// Sequential sums in double onto s, element after element: the plain form of the reductions,
// and the tail of the SIMD form.
template <class Term>
inline double plainReduce(int count, double s, Term term, const float* a, const float* b) {
  int i = 0;
  for (; i + kLine <= count; i += kLine) {
    __builtin_prefetch(ahead(a + i));
    if (b) __builtin_prefetch(ahead(b + i));
    for (int k = 0; k < kLine; k++) s += term(i + k);
  }
  for (; i < count; i++) s += term(i);
  return s;
}
inline double plainSum(const float* x, int count, double s) {
  return plainReduce(count, s, [=](int i) { return static_cast<double>(x[i]); }, x, nullptr);
}
inline double plainSumSquares(const float* x, int count, double s) {
  return plainReduce(count, s, [=](int i) { return static_cast<double>(x[i]) * x[i]; }, x, nullptr);
}
inline double plainDot(const float* a, const float* b, int count, double s) {
  return plainReduce(count, s, [=](int i) { return static_cast<double>(a[i]) * b[i]; }, a, b);
}

// ---- Masks ----------------------------------------------------------------------------------------
// Bit i of a mask selects element i. Bits that the mask does not hold (past its count or its word
// block) select nothing, so a mask smaller than the matrix leaves the rest as it is.

inline bool selected(const bitmask& mask, long long i) {
  return i >= 0 && i < mask.count && (i >> 5) < mask.words && ((mask.bits[i >> 5] >> (i & 31)) & 1u);
}

struct AddRule {
  double operator()(double v, double w) const { return v + w; }
};
struct SubtractRule {
  double operator()(double v, double w) const { return v - w; }
};
struct ReverseSubtractRule {
  double operator()(double v, double w) const { return w - v; }
};
struct MultiplyRule {
  double operator()(double v, double w) const { return v * w; }
};
struct AddScaledRule {
  double a;
  double operator()(double v, double w) const { return v + a * w; }
};
struct ScaleThenAddRule {
  double a;
  double operator()(double v, double w) const { return a * v + w; }
};
struct AddConstantRule {
  double c;
  double operator()(double v) const { return v + c; }
};
struct ScaleRule {
  double a;
  double operator()(double v) const { return a * v; }
};

#if VIQ_HAVE_SSE2

// ---- Vectors ---------------------------------------------------------------------------------------
// kVec floats a vector; the reductions widen them into double lanes.

#if VIQ_WORKER && defined(__AVX__)
using vfloat = __m256;
using vdouble = __m256d;
constexpr int kVec = 8;
inline vfloat vload(const float* p) { return _mm256_loadu_ps(p); }
inline void vstore(float* p, vfloat v) { _mm256_storeu_ps(p, v); }
inline vfloat vset(float a) { return _mm256_set1_ps(a); }
inline vfloat vadd(vfloat a, vfloat b) { return _mm256_add_ps(a, b); }
inline vfloat vsub(vfloat a, vfloat b) { return _mm256_sub_ps(a, b); }
inline vfloat vmul(vfloat a, vfloat b) { return _mm256_mul_ps(a, b); }
inline vdouble dzero() { return _mm256_setzero_pd(); }
// Adds the eight floats of v to the four double lanes: element k to lane k mod 4.
inline vdouble addWidened(vdouble lanes, vfloat v) {
  lanes = _mm256_add_pd(lanes, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
  return _mm256_add_pd(lanes, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
}
// The end of a reduction: the even lanes, then the tail (already summed onto them), then the odd.
inline double evenLanes(vdouble lanes) {
  double t[4];
  _mm256_storeu_pd(t, lanes);
  return t[0] + t[2];
}
inline double oddLanes(vdouble lanes) {
  double t[4];
  _mm256_storeu_pd(t, lanes);
  return t[1] + t[3];
}
#else
using vfloat = __m128;
using vdouble = __m128d;
constexpr int kVec = 4;
inline vfloat vload(const float* p) { return _mm_loadu_ps(p); }
inline void vstore(float* p, vfloat v) { _mm_storeu_ps(p, v); }
inline vfloat vset(float a) { return _mm_set1_ps(a); }
inline vfloat vadd(vfloat a, vfloat b) { return _mm_add_ps(a, b); }
inline vfloat vsub(vfloat a, vfloat b) { return _mm_sub_ps(a, b); }
inline vfloat vmul(vfloat a, vfloat b) { return _mm_mul_ps(a, b); }
inline vdouble dzero() { return _mm_setzero_pd(); }
// Adds the four floats of v to the two double lanes: elements 0 and 2 to lane 0, 1 and 3 to lane
// 1, in that order.
inline vdouble addWidened(vdouble lanes, vfloat v) {
  lanes = _mm_add_pd(lanes, _mm_cvtps_pd(v));
  return _mm_add_pd(lanes, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
}
// The end of a reduction: lane 0, then the tail (already summed onto it), then lane 1.
inline double evenLanes(vdouble lanes) { return _mm_cvtsd_f64(lanes); }
inline double oddLanes(vdouble lanes) { return _mm_cvtsd_f64(_mm_unpackhi_pd(lanes, lanes)); }
#endif

// The block of at least b floats that is a whole number of vectors.
constexpr int blockOf(int b) { return (b + kVec - 1) / kVec * kVec; }

// ---- SIMD kernels --------------------------------------------------------------------------------
// Blocks of B floats (B a multiple of kVec), one prefetch per stream and block, then the plain
// tail. (The hint is T0 throughout: the non-temporal hint measured slower in every kernel, the
// copy included.)

template <int B, class Op, class Rule>
void binaryKernel(float* x, const float* X, int count, Op op, Rule rule) {
  static_assert(B % kVec == 0);
  int i = 0;
  for (; i + B <= count; i += B) {
    prefetch(x + i);
    prefetch(X + i);
    for (int k = 0; k < B; k += kVec) vstore(x + i + k, op(vload(x + i + k), vload(X + i + k)));
  }
  plainBinary(x + i, X + i, count - i, rule);
}

template <int B, class Op, class Rule>
void unaryKernel(float* x, int count, Op op, Rule rule) {
  static_assert(B % kVec == 0);
  int i = 0;
  for (; i + B <= count; i += B) {
    prefetch(x + i);
    for (int k = 0; k < B; k += kVec) vstore(x + i + k, op(vload(x + i + k)));
  }
  plainUnary(x + i, count - i, rule);
}

#endif

}  // namespace

// ---- Fills and copies --------------------------------------------------------------------------------

namespace {

// Planes of at least this many floats are filled and copied in blocks on all threads: a new
// plane takes its first-touch page faults, and a large one its memory traffic, on every core.
// Smaller ones stay on the calling thread without a call of the parallel helper.
constexpr int kBlocksFrom = 1 << 20;

template <class F>
void inBlocks(int count, F f) {
  if (count < kBlocksFrom) {
    f(0, count);
    return;
  }
  ParallelRows(0, count, 1, [&](long b, long e) { f(static_cast<int>(b), static_cast<int>(e)); });
}

// The element-wise operations: planes of at least this many floats in pieces of kUnit floats on
// all threads. A piece starts on a multiple of kUnit, a whole number of every SIMD kernel's
// blocks, so each element takes the same path (vector block or plain tail) as in one pass.
constexpr int kElementwiseFrom = 1 << 18;
constexpr int kUnit = 3072;

template <class F>
void inUnits(int count, F f) {
  if (count < kElementwiseFrom) {
    f(0, count);
    return;
  }
  ParallelRows(0, (count + kUnit - 1) / kUnit, 2.0 * kUnit, [&](long b, long e) {
    f(static_cast<int>(b * kUnit), static_cast<int>(std::min<long>(e * kUnit, count)));
  });
}

void fillSseRange(float* x, int count, float v) {
  int i = 0;
#if VIQ_HAVE_SSE2
  int head = std::min(count, FloatsToAlignment(x));
  for (; i < head; i++) x[i] = v;
  __m128 value = _mm_set1_ps(v);
  for (; i + 4 <= count; i += 4) _mm_stream_ps(x + i, value);
  _mm_sfence();
#endif
  for (; i < count; i++) x[i] = v;
}

void copySseRange(float* x, const float* s, int count) {
  int i = 0;
#if VIQ_HAVE_SSE2
  int head = std::min(count, FloatsToAlignment(x));
  for (; i < head; i++) x[i] = s[i];
  for (; i + 4 <= count; i += 4) {
    prefetch(s + i);
    _mm_stream_ps(x + i, _mm_loadu_ps(s + i));
  }
  _mm_sfence();
#endif
  for (; i < count; i++) x[i] = s[i];
}

}  // namespace

matrix& matrix::fillSse(float v) {
  inBlocks(mn, [&](int b, int e) { fillSseRange(x + b, e - b, v); });
  return *this;
}

matrix& matrix::copySse(const matrix& source) {
  inBlocks(common(*this, source), [&](int b, int e) { copySseRange(x + b, source.x + b, e - b); });
  return *this;
}

matrix& matrix::fill(float v) {
  if (useSimd) return fillSse(v);
  std::fill(x, x + mn, v);
  return *this;
}

matrix& matrix::zero() {
  if (useSimd) return fillSse(0.0f);
  return zeroBytes();
}

matrix& matrix::zeroBytes() {
  if (mn) std::memset(x, 0, sizeof(float) * static_cast<std::size_t>(mn));
  return *this;
}

// ---- Reductions with a SIMD form ----------------------------------------------------------------------

double matrix::sumSse() const {
#if VIQ_HAVE_SSE2
  vdouble lanes = dzero();
  int i = 0;
  for (; i + kVec <= mn; i += kVec) {
    prefetch(x + i);
    lanes = addWidened(lanes, vload(x + i));
  }
  return plainSum(x + i, mn - i, evenLanes(lanes)) + oddLanes(lanes);
#else
  return plainSum(x, mn, 0.0);
#endif
}

namespace {

double sumSquaresSseRange(const float* x, int count) {
#if VIQ_HAVE_SSE2
  vdouble lanes = dzero();
  int i = 0;
  for (; i + kVec <= count; i += kVec) {
    prefetch(x + i);
    vfloat v = vload(x + i);
    lanes = addWidened(lanes, vmul(v, v));
  }
  return plainSumSquares(x + i, count - i, evenLanes(lanes)) + oddLanes(lanes);
#else
  return plainSumSquares(x, count, 0.0);
#endif
}

}  // namespace

double matrix::sumSquaresSse() const { return sumSquaresSseRange(x, mn); }

double matrix::sumSquaresInBlocks() const {
  constexpr int kBlock = 1 << 16;
  const bool simd = useSimd;
  auto block = [&](int b, int e) { return simd ? sumSquaresSseRange(x + b, e - b) : plainSumSquares(x + b, e - b, 0.0); };
  if (mn <= kBlock) return block(0, mn);
  const long blocks = (mn + kBlock - 1) / kBlock;
  std::vector<double> partial(static_cast<std::size_t>(blocks));
  ParallelRows(0, blocks, kBlock, [&](long k0, long k1) {
    for (long k = k0; k < k1; k++)
      partial[static_cast<std::size_t>(k)] =
          block(static_cast<int>(k * kBlock), static_cast<int>(std::min<long>((k + 1) * kBlock, mn)));
  });
  double s = 0;
  for (double p : partial) s += p;
  return s;
}

double DotProductSse(const matrix& A, const matrix& B) {
  int count = common(A, B);
  const float* a = A.x;
  const float* b = B.x;
#if VIQ_HAVE_SSE2
  vdouble lanes = dzero();
  int i = 0;
  for (; i + 3 * kVec <= count; i += 3 * kVec) {
    prefetch(a + i);
    prefetch(b + i);
    lanes = addWidened(lanes, vmul(vload(a + i), vload(b + i)));
    lanes = addWidened(lanes, vmul(vload(a + i + kVec), vload(b + i + kVec)));
    lanes = addWidened(lanes, vmul(vload(a + i + 2 * kVec), vload(b + i + 2 * kVec)));
  }
  return plainDot(a + i, b + i, count - i, evenLanes(lanes)) + oddLanes(lanes);
#else
  return plainDot(a, b, count, 0.0);
#endif
}

double matrix::sum() const { return useSimd ? sumSse() : plainSum(x, mn, 0.0); }

double SumElements(const matrix& A) { return A.sum(); }

double matrix::sumSquares() const { return useSimd ? sumSquaresSse() : plainSumSquares(x, mn, 0.0); }

double DotProductFloat(const matrix& A, const matrix& B) {
  return useSimd ? DotProductSse(A, B) : plainDot(A.x, B.x, common(A, B), 0.0);
}

double matrix::average() const { return sum() / mn; }

// ---- Element-wise operations with a SIMD form ---------------------------------------------------------

#if VIQ_HAVE_SSE2
#define VIQ_SIMD_BINARY(B, RULE, EXPR)                                                                         \
  static_assert(kUnit % blockOf(B) == 0);                                                                      \
  inUnits(common(*this, X), [&](int b, int e) {                                                                \
    binaryKernel<blockOf(B)>(x + b, X.x + b, e - b, [&](vfloat v, vfloat w) { return EXPR; }, RULE);          \
  })
#define VIQ_SIMD_UNARY(B, RULE, EXPR)                                                                          \
  static_assert(kUnit % blockOf(B) == 0);                                                                      \
  inUnits(mn, [&](int b, int e) { unaryKernel<blockOf(B)>(x + b, e - b, [&](vfloat v) { return EXPR; }, RULE); })
#else
#define VIQ_SIMD_BINARY(B, RULE, EXPR) \
  inUnits(common(*this, X), [&](int b, int e) { plainBinary(x + b, X.x + b, e - b, RULE); })
#define VIQ_SIMD_UNARY(B, RULE, EXPR) inUnits(mn, [&](int b, int e) { plainUnary(x + b, e - b, RULE); })
#endif

matrix& matrix::addSse(const matrix& X) {
  VIQ_SIMD_BINARY(12, AddRule{}, vadd(v, w));
  return *this;
}

matrix& matrix::subtractSse(const matrix& X) {
  VIQ_SIMD_BINARY(12, SubtractRule{}, vsub(v, w));
  return *this;
}

matrix& matrix::reverseSubtractSse(const matrix& X) {
  VIQ_SIMD_BINARY(12, ReverseSubtractRule{}, vsub(w, v));
  return *this;
}

matrix& matrix::multiplyElementwiseSse(const matrix& X) {
  VIQ_SIMD_BINARY(12, MultiplyRule{}, vmul(v, w));
  return *this;
}

matrix& matrix::addScaledSse(float a, const matrix& X) {
#if VIQ_HAVE_SSE2
  vfloat av = vset(a);
#endif
  VIQ_SIMD_BINARY(8, AddScaledRule{a}, vadd(v, vmul(av, w)));
  return *this;
}

matrix& matrix::scaleThenAddSse(float a, const matrix& X) {
#if VIQ_HAVE_SSE2
  vfloat av = vset(a);
#endif
  VIQ_SIMD_BINARY(8, ScaleThenAddRule{a}, vadd(vmul(av, v), w));
  return *this;
}

matrix& matrix::addConstantSse(float c) {
#if VIQ_HAVE_SSE2
  vfloat cv = vset(c);
#endif
  VIQ_SIMD_UNARY(16, AddConstantRule{c}, vadd(v, cv));
  return *this;
}

matrix& matrix::scaleSse(float a) {
#if VIQ_HAVE_SSE2
  vfloat av = vset(a);
#endif
  VIQ_SIMD_UNARY(16, ScaleRule{a}, vmul(v, av));
  return *this;
}

#undef VIQ_SIMD_BINARY
#undef VIQ_SIMD_UNARY

matrix& matrix::add(const matrix& X) {
  if (useSimd) return addSse(X);
  inUnits(common(*this, X), [&](int b, int e) { plainBinary(x + b, X.x + b, e - b, AddRule{}); });
  return *this;
}

matrix& matrix::subtract(const matrix& X) {
  if (useSimd) return subtractSse(X);
  inUnits(common(*this, X), [&](int b, int e) { plainBinary(x + b, X.x + b, e - b, SubtractRule{}); });
  return *this;
}

matrix& matrix::reverseSubtract(const matrix& X) {
  if (useSimd) return reverseSubtractSse(X);
  plainBinary(x, X.x, common(*this, X), ReverseSubtractRule{});
  return *this;
}

matrix& matrix::multiplyElementwise(const matrix& X) {
  if (useSimd) return multiplyElementwiseSse(X);
  plainBinary(x, X.x, common(*this, X), MultiplyRule{});
  return *this;
}

matrix& matrix::addConstant(float c) {
  if (useSimd) return addConstantSse(c);
  plainUnary(x, mn, AddConstantRule{c});
  return *this;
}

matrix& matrix::subtractConst(float c) { return addConstant(-c); }

matrix& matrix::scale(float a) {
  if (useSimd) return scaleSse(a);
  inUnits(mn, [&](int b, int e) { plainUnary(x + b, e - b, ScaleRule{a}); });
  return *this;
}

matrix& matrix::addScaled(float a, const matrix& X) {
  if (a == 0) return *this;
  if (useSimd) return addScaledSse(a, X);
  inUnits(common(*this, X), [&](int b, int e) { plainBinary(x + b, X.x + b, e - b, AddScaledRule{a}); });
  return *this;
}

matrix& matrix::scaleThenAdd(float a, const matrix& X) {
  if (useSimd) return scaleThenAddSse(a, X);
  inUnits(common(*this, X), [&](int b, int e) { plainBinary(x + b, X.x + b, e - b, ScaleThenAddRule{a}); });
  return *this;
}

// ---- Other reductions ---------------------------------------------------------------------------------

double matrix::minimum() const {
  double lo = 1e16;
  for (int i = 0; i < mn; i++)
    if (x[i] < lo) lo = x[i];
  return lo;
}

matrix& matrix::minMax(float& lo, float& hi, bool reset) {
  if (reset) {
    lo = 1e16f;
    hi = -1e16f;
  }
  float l = lo, h = hi;
  for (int i = 0; i < mn; i++) {
    l = x[i] < l ? x[i] : l;
    h = x[i] > h ? x[i] : h;
  }
  lo = l;
  hi = h;
  return *this;
}

double LeastSquaresScale(const matrix& A, const matrix& B) {
  int count = common(A, B);
  double ab = 0, aa = 0;
  for (int i = 0; i < count; i++) {
    ab += static_cast<double>(A.x[i]) * B.x[i];
    aa += static_cast<double>(A.x[i]) * A.x[i];
  }
  if (count == 0 || aa == 0) return 1;
  return ab / aa;
}

double matrix::maxNeighbourDifference() const {
  double largest = 0;
  auto take = [&](float a, float b) { largest = std::max(largest, std::fabs(static_cast<double>(a) - b)); };
  for (int j = 0; j < n; j++) {
    const float* row = x + static_cast<std::ptrdiff_t>(j) * m;
    for (int i = 0; i + 1 < m; i++) take(row[i], row[i + 1]);
    if (j + 1 == n) break;
    const float* up = row + m;
    for (int i = 0; i < m; i++) take(row[i], up[i]);
    for (int i = 0; i + 1 < m; i++) {
      take(row[i], up[i + 1]);
      take(row[i + 1], up[i]);
    }
  }
  return largest;
}

// The window is clipped to the matrix; an empty window gives 0.
double matrix::rectStdDev(int x0, int y0, int w, int h) const {
  int i0 = std::max(x0, 0), i1 = static_cast<int>(std::min<long long>(static_cast<long long>(x0) + w, m));
  int j0 = std::max(y0, 0), j1 = static_cast<int>(std::min<long long>(static_cast<long long>(y0) + h, n));
  if (i1 <= i0 || j1 <= j0) return 0;
  double count = static_cast<double>(i1 - i0) * (j1 - j0);
  double s = 0;
  for (int j = j0; j < j1; j++) s = plainSum(z[j] + i0, i1 - i0, s);
  double mean = s / count;
  double q = 0;
  for (int j = j0; j < j1; j++)
    for (int i = i0; i < i1; i++) {
      double d = z[j][i] - mean;
      q += d * d;
    }
  return std::sqrt(q / count);
}

int matrix::histogram256(int* counts, float lo, float hi) const {
  if (lo == hi) return 0;
  std::fill(counts, counts + 256, 0);
  bool direct = lo == 0 && hi == 255;
  double k = static_cast<float>(255 / (static_cast<double>(hi) - lo));
  for (int i = 0; i < mn; i++) {
    double b = direct ? std::floor(x[i] + 0.5) : std::floor(k * (static_cast<double>(x[i]) - lo) + 0.5);
    if (b >= 0 && b <= 255) counts[static_cast<int>(b)]++;  // also drops NaN
  }
  return *std::max_element(counts, counts + 256);
}

double matrix::mean(const bitmask* mask) const {
  if (!mask) return plainSum(x, mn, 0.0) / mn;
  double s = 0;
  int k = 0;
  ForEachSelected(mask, mn, [&](int i) {
    s += x[i];
    k++;
  });
  return k ? s / k : 0;
}

namespace {

// The mean of term(i) over the elements whose mask bit is clear; the sum itself (0) when every
// bit is set; 0 when A, B and the mask differ in count.
template <class Term>
double meanOverClear(const matrix& A, const bitmask& mask, const matrix& B, Term term) {
  if (A.mn != B.mn || A.mn != mask.count) return 0;
  double s = 0;
  int k = 0;
  for (int i = 0; i < A.mn; i++)
    if (!selected(mask, i)) {
      s += term(static_cast<double>(A.x[i]) - B.x[i]);
      k++;
    }
  return k ? s / k : s;
}

}  // namespace

double MeanSquaredDifferenceUnmasked(const matrix& A, const bitmask& mask, const matrix& B) {
  return meanOverClear(A, mask, B, [](double d) { return d * d; });
}

double MeanAbsDifferenceUnmasked(const matrix& A, const bitmask& mask, const matrix& B) {
  return meanOverClear(A, mask, B, [](double d) { return std::fabs(d); });
}

// ---- Element-wise operations without a SIMD form ---------------------------------------------------------

matrix& matrix::blend(float a, const matrix& X, const bitmask* mask) {
  double da = a, db = 1.0f - a;
  ForEachSelected(mask, common(*this, X), [&](int i) { x[i] = static_cast<float>(da * X.x[i] + db * x[i]); });
  return *this;
}

matrix& matrix::linearMapMasked(float a, float b, const bitmask* mask) {
  if (!mask) return linearMapNoMask(a, b);
  double da = a, db = b;
  ForEachSelected(mask, mn, [&](int i) { x[i] = static_cast<float>(da * x[i] + db); });
  return *this;
}

matrix& matrix::subtractFromConstant(float c, const bitmask* mask) {
  double dc = c;
  ForEachSelected(mask, mn, [&](int i) { x[i] = static_cast<float>(dc - x[i]); });
  return *this;
}

matrix& matrix::minWith(const matrix& X, const bitmask* mask) {
  ForEachSelected(mask, common(*this, X), [&](int i) { x[i] = std::min(x[i], X.x[i]); });
  return *this;
}

matrix& matrix::maxWith(const matrix& X, const bitmask* mask) {
  ForEachSelected(mask, common(*this, X), [&](int i) { x[i] = std::max(x[i], X.x[i]); });
  return *this;
}

namespace {

// v > 0 becomes s*f(v / s); v < 0 becomes n*f(v / n) with a negative scale n, else -s*f(v / -s);
// 0 stays. f (a power or a curve) costs tens of operations: the elements, independent, run on
// all threads in chunks of whole mask words.
template <class F>
void applyScaled(matrix& a, float negativeScale, float positiveScale, const bitmask* mask, F f) {
  double s = positiveScale;
  double n = negativeScale < 0 ? static_cast<double>(negativeScale) : -s;
  ParallelRows(0, (a.mn + 31) / 32, 32 * 40, [&](long w0, long w1) {
    ForEachSelectedIn(mask, static_cast<int>(w0 * 32), static_cast<int>(std::min<long>(a.mn, w1 * 32)), [&](int i) {
      double v = a.x[i];
      if (v > 0)
        a.x[i] = static_cast<float>(s * f(v / s));
      else if (v < 0)
        a.x[i] = static_cast<float>(n * f(v / n));
    });
  });
}

}  // namespace

matrix& matrix::applyGamma(float g, float negativeScale, float positiveScale, const bitmask* mask) {
  double dg = g;
  applyScaled(*this, negativeScale, positiveScale, mask, [=](double t) { return std::pow(t, dg); });
  return *this;
}

matrix& matrix::applyCurve(double (*fn)(double t, double p), double p, float negativeScale, float positiveScale,
                           const bitmask* mask) {
  if (!fn || p == 0) return *this;
  applyScaled(*this, negativeScale, positiveScale, mask, [=](double t) { return fn(t, p); });
  return *this;
}

// The curve is taken by copy and released on return.
matrix& matrix::applyCurveTable(dmatrix curve, float negativeScale, float positiveScale, const bitmask* mask) {
  if (curve.mn == 0) return *this;
  applyScaled(*this, negativeScale, positiveScale, mask, [&curve](double t) { return curve.curveAt(t); });
  return *this;
}

// The ramp equal to a at (xa, ya) and b at (xb, yb), constant across the line between them. The
// mask is indexed by column + row * its own width.
matrix& matrix::fillRamp(float a, float xa, float ya, float b, float xb, float yb, const bitmask* mask) {
  double dx = static_cast<double>(xb) - xa, dy = static_cast<double>(yb) - ya;
  double length = std::sqrt(dx * dx + dy * dy);
  if (length < 1e-5) return *this;
  double c = dx / length, s = dy / length;
  double pa = c * xa + s * ya;
  double k = (static_cast<double>(b) - a) / length;
  for (int j = 0; j < n; j++)
    for (int i = 0; i < m; i++)
      if (!mask || selected(*mask, i + static_cast<long long>(j) * mask->width))
        z[j][i] = static_cast<float>(a + k * (c * i + s * j - pa));
  return *this;
}

matrix& matrix::linearMapNoMask(float a, float b) {
  double da = a, db = b;
  plainUnary(x, mn, [=](double v) { return da * v + db; });
  return *this;
}

matrix& matrix::maxAbsMerge(const matrix& X) {
  int count = common(*this, X);
  for (int i = 0; i < count; i++)
    if (std::fabs(x[i]) < std::fabs(X.x[i])) x[i] = X.x[i];
  return *this;
}

matrix& matrix::addSignedPower(const matrix& X, float p) {
  if (!(p > 0 && p <= 16)) return maxAbsMerge(X);
  int count = common(*this, X);
  for (int i = 0; i < count; i++) {
    double w = X.x[i];
    double t = w >= 0 ? std::pow(w, static_cast<double>(p)) : -std::pow(-w, static_cast<double>(p));
    x[i] = static_cast<float>(x[i] + t);
  }
  return *this;
}

matrix& matrix::softThreshold(float t) {
  if (t == 0) return *this;
  double dt = t;
  plainUnary(x, mn, [=](double v) { return v >= 0 ? std::max(v - dt, 0.0) : -std::max(-v - dt, 0.0); });
  return *this;
}

matrix& matrix::hardThreshold(float t) {
  for (int i = 0; i < mn; i++)
    if (std::fabs(x[i]) < t) x[i] = 0;
  return *this;
}

matrix& matrix::clampNegative() {
  for (int i = 0; i < mn; i++) x[i] = x[i] < 0 ? 0.0f : x[i];
  return *this;
}

matrix& matrix::fillLinear(double a, double b) {
  double v = a;
  for (int i = 0; i < mn; i++, v += b) x[i] = static_cast<float>(v);
  return *this;
}

// r^-p of the distance from the centre, scaled to sum to mn. The centre element of an odd-sized
// matrix (r = 0) takes the value at r = 1/2, so that the kernel stays finite and peaks there.
matrix& matrix::fillPowerKernel(float p) {
  double ci = (m - 1) / 2.0, cj = (n - 1) / 2.0;
  for (int j = 0; j < n; j++)
    for (int i = 0; i < m; i++) {
      double r = std::hypot(i - ci, j - cj);
      if (r == 0 && p > 0) r = 0.5;
      z[j][i] = static_cast<float>(std::pow(r, -static_cast<double>(p)));
    }
  double s = sum();
  double k = mn / s;
  plainUnary(x, mn, [=](double v) { return v * k; });
  return *this;
}

matrix& matrix::setDiagonal(float v) {
  int k = std::min(m, n);
  for (int i = 0; i < k; i++) x[i + static_cast<std::ptrdiff_t>(i) * m] = v;
  return *this;
}

// ---- Small free functions ----------------------------------------------------------------------------

float SignOf(float x, float y) { return y >= 0 ? std::fabs(x) : -std::fabs(x); }

double WeightInverseQuadratic(float x) { return 1 / (static_cast<double>(x) * x + 1); }
double WeightExpAbs(float x) { return std::exp(-std::fabs(static_cast<double>(x))); }
double WeightGaussian(float x) { return std::exp(-static_cast<double>(x) * x); }
double WeightBox(float x) { return std::fabs(x) <= 1 ? 1 : 0; }
double WeightInverseRoot(float x) { return 1 / std::sqrt(static_cast<double>(x) * x + 1); }
double WeightInversePower(float x) { return 1 / std::pow(static_cast<double>(x) * x + 1, 0.4); }
double WeightInverseLinear(float x) { return 1 / (static_cast<double>(x) + 1); }
double WeightExpSqrt(float x) { return std::exp(-std::sqrt(static_cast<double>(x))); }
double WeightExp(float x) { return std::exp(-static_cast<double>(x)); }
