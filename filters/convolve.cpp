// 2-D kernel convolution with mirrored borders, the separable form through the singular value
// decomposition of a kernel, and the blur operator pairs of the deconvolution.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "filters/kernels.h"
#include "image/layer.h"
#include "numeric/dmatrix.h"
#include "numeric/matrix2.h"
#include "numeric/parallel_rows.h"
#include "numeric/progress.h"
#include "numeric/resample.h"

// ---- 2-D convolution ----------------------------------------------------------------------------

namespace {

constexpr int kChunk = 512;  // outputs per block of a row (the sums stay in L1)

// A tap of a kernel row: its column offset and weight.
struct Tap {
  int i;
  double w;
};

// acc[x] += sum over the taps of w * row[x + i], for x < count; four taps a round.
void addTaps(double* __restrict acc, const float* __restrict row, int count, const Tap* taps, int n) {
  int t = 0;
  for (; t + 4 <= n; t += 4) {
    const float* __restrict p0 = row + taps[t].i;
    const float* __restrict p1 = row + taps[t + 1].i;
    const float* __restrict p2 = row + taps[t + 2].i;
    const float* __restrict p3 = row + taps[t + 3].i;
    const double w0 = taps[t].w, w1 = taps[t + 1].w, w2 = taps[t + 2].w, w3 = taps[t + 3].w;
    for (int x = 0; x < count; x++) acc[x] += w0 * p0[x] + w1 * p1[x] + w2 * p2[x] + w3 * p3[x];
  }
  for (; t < n; t++) {
    const float* __restrict p0 = row + taps[t].i;
    const double w0 = taps[t].w;
    for (int x = 0; x < count; x++) acc[x] += w0 * p0[x];
  }
}

// out = S correlated with K, centre (K.m/2, K.n/2), indices outside S mirrored about the edge
// samples; out is already sized like S and is not S. Each source row is first copied with a
// mirrored margin of the kernel's half-widths, so that the inner loop reads plain runs of memory
// and mirrors no index; zero taps are skipped.
void correlate2d(matrix& out, const matrix& K, const matrix& S, bool progress) {
  const int W = S.m, H = S.n, km = K.m, kn = K.n, cx = km / 2, cy = kn / 2;
  if (S.mn == 0) return;
  if (K.mn == 0) {
    out.zero();
    return;
  }
  const int PW = W + km - 1;
  matrix padded(PW, H);
  for (int y = 0; y < H; y++) {
    const float* s = S.z[y];
    float* p = padded.z[y];
    for (int i = 0; i < PW; i++) p[i] = s[MirrorIndex(i - cx, W)];
  }
  std::vector<std::vector<Tap>> rows(static_cast<std::size_t>(kn));
  for (int j = 0; j < kn; j++)
    for (int i = 0; i < km; i++)
      if (K.z[j][i] != 0) rows[static_cast<std::size_t>(j)].push_back({i, K.z[j][i]});
  long taps = 0;
  for (const std::vector<Tap>& r : rows) taps += static_cast<long>(r.size());
  // Rows are independent: chunks of rows run on all threads, each with its own sums.
  ParallelRows(
      0, H, static_cast<double>(W) * std::max(1L, taps),
      [&](long y0, long y1) {
        std::vector<double> acc(kChunk);
        for (int y = static_cast<int>(y0); y < y1; y++) {
          float* o = out.z[y];
          for (int x0 = 0; x0 < W; x0 += kChunk) {
            const int count = std::min(kChunk, W - x0);
            std::fill(acc.begin(), acc.begin() + count, 0.0);
            for (int j = 0; j < kn; j++) {
              const std::vector<Tap>& taps = rows[static_cast<std::size_t>(j)];
              if (!taps.empty())
                addTaps(acc.data(), padded.z[MirrorIndex(y + j - cy, H)] + x0, count, taps.data(),
                        static_cast<int>(taps.size()));
            }
            for (int x = 0; x < count; x++) o[x0 + x] = static_cast<float>(acc[static_cast<std::size_t>(x)]);
          }
        }
      },
      progress);
}

}  // namespace

matrix& matrix::convolve2d(matrix& K, const matrix& S, bool normalise, bool progress) {
  if (&S == this || &K == this) {
    matrix s(S);
    if (&K == this) {
      matrix k(K);
      convolve2d(k, s, normalise, progress);
      return *this;
    }
    return convolve2d(K, s, normalise, progress);
  }
  dim(S.m, S.n);
  if (normalise) {
    double s = K.sum();
    if (s != 0) K.scale(static_cast<float>(1 / s));
  }
  correlate2d(*this, K, S, progress);
  return *this;
}

layer& layer::convolve(const matrix& K, bool cond) {
  int planesDone = 0;
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, cond)) planesDone++;
  if (planesDone == 0 || count == 0) return *this;
  StartProgress(static_cast<float>(planesDone) * height);
  matrix copy;
  for (int i = 0; i < channels; i++) {
    if (!channelProcessed(i, cond)) continue;
    copy = planes[i];
    correlate2d(planes[i], K, copy, true);
  }
  return *this;
}

matrix& matrix::applyOperator(const matrix& in) {
  matrix* K = CallbackOperator();
  if (!K) return *this;
  return convolve2d(*K, in, false, false);
}

// ---- Separable decomposition --------------------------------------------------------------------

void matrix::svd(matrix& U, matrix& w, matrix& V) const {
  auto toFloat = [](matrix& out, const dmatrix& d) {
    out.dim(d.m, d.n);
    out.fromDmatrix(d);
  };
  dmatrix dU, dw, dV;
  if (m >= n) {
    dmatrix(*this).svd(dU, dw, dV);
    toFloat(U, dU);
    toFloat(w, dw);
    toFloat(V, dV);
    return;
  }
  // Taller than wide: the decomposition of the transpose, with the roles of U and V exchanged.
  matrix t;
  t.transposeFrom(*this);
  dmatrix(t).svd(dU, dw, dV);
  toFloat(U, dV);
  toFloat(w, dw);
  toFloat(V, dU);
}

namespace {

// A 1-D profile as the separable passes centre it (tap (L-1)/2): an even-length profile gets a
// zero appended, so that its centre stays on sample L/2 as in a 2-D kernel.
const matrix& centred(const matrix& k, matrix& store) {
  if (k.mn % 2 == 1) return k;
  store.dim(k.mn + 1, 1);
  std::copy(k.x, k.x + k.mn, store.x);
  store.x[k.mn] = 0;
  return store;
}

// A profile of one element is a plain factor (an empty one the factor 0); the other profile is
// scaled by it so that only one pass runs.
double factorOf(const matrix& k) { return k.mn == 1 ? k.x[0] : 0; }

bool isPass(const matrix& k) { return k.mn > 1; }

// The passes of a separable term: a along rows, b along columns, into op(rows, columns) with the
// single-element factors folded in.
template <class Both, class RowsOnly, class ColumnsOnly, class Neither>
void separableTerm(const matrix& a0, const matrix& b0, Both both, RowsOnly rowsOnly, ColumnsOnly columnsOnly,
                   Neither neither) {
  matrix sa, sb;
  const matrix& a = centred(a0, sa);
  const matrix& b = centred(b0, sb);
  if (isPass(a) && isPass(b)) {
    both(a, b);
  } else if (isPass(a)) {
    matrix s(a);
    s.scale(static_cast<float>(factorOf(b)));
    rowsOnly(s);
  } else if (isPass(b)) {
    matrix s(b);
    s.scale(static_cast<float>(factorOf(a)));
    columnsOnly(s);
  } else {
    neither(static_cast<float>(factorOf(a) * factorOf(b)));
  }
}

}  // namespace

matrix& matrix::convolveSeparable(const matrix& a, const matrix& b, const matrix& S) {
  if (&S == this) {
    matrix s(S);
    return convolveSeparable(a, b, s);
  }
  separableTerm(
      a, b,
      [&](const matrix& ra, const matrix& cb) {
        matrix T;
        T.correlateRows(ra, S);
        correlateColumns(cb, T);
      },
      [&](const matrix& ra) { correlateRows(ra, S); },
      [&](const matrix& cb) { correlateColumns(cb, S); },
      [&](float f) {
        dim(S.m, S.n);
        copyData(S);
        scale(f);
      });
  return *this;
}

matrix& matrix::addCorrelateSeparable(const matrix& a, const matrix& b, const matrix& S) {
  if (&S == this) {
    matrix s(S);
    return addCorrelateSeparable(a, b, s);
  }
  separableTerm(
      a, b,
      [&](const matrix& ra, const matrix& cb) {
        matrix T;
        T.correlateRows(ra, S);
        addCorrelateColumns(cb, T);
      },
      [&](const matrix& ra) { addCorrelateRows(ra, S); },
      [&](const matrix& cb) { addCorrelateColumns(cb, S); },
      [&](float f) { addScaled(f, S); });
  return *this;
}

matrix& matrix::addConvolveSeparable(const matrix& a, const matrix& b, const matrix& S) {
  if (&S == this) {
    matrix s(S);
    return addConvolveSeparable(a, b, s);
  }
  separableTerm(
      a, b,
      [&](const matrix& ra, const matrix& cb) {
        matrix T(S.m, S.n);
        T.convolveRows(ra, S);
        addConvolveColumns(cb, T);
      },
      [&](const matrix& ra) { addConvolveRows(ra, S); },
      [&](const matrix& cb) { addConvolveColumns(cb, S); },
      [&](float f) { addScaled(f, S); });
  return *this;
}

matrix& matrix::convolveSeparableAdjoint(const matrix& a, const matrix& b, const matrix& S) {
  if (&S == this) {
    matrix s(S);
    return convolveSeparableAdjoint(a, b, s);
  }
  dim(S.m, S.n);
  zero();
  return addConvolveSeparable(a, b, S);
}

namespace {

// The two profiles of term t, trimmed of zero ends and scaled so that their outer product is
// c*w[t] U_t V_t (a negative scale goes to the column profile).
void termProfiles(const matrix& U, const matrix& w, const matrix& V, int t, double c, matrix& a, matrix& b) {
  a.dim(U.m, 1);
  std::copy(U.z[t], U.z[t] + U.m, a.x);
  b.dim(V.m, 1);
  std::copy(V.z[t], V.z[t] + V.m, b.x);
  a.trimZeroEnds();
  b.trimZeroEnds();
  const double s = c * w.x[t], r = std::sqrt(std::fabs(s));
  a.scale(static_cast<float>(r));
  b.scale(static_cast<float>(s < 0 ? -r : r));
}

// The scale that brings the truncated kernel sum over t < terms of w[t] U_t V_t to sum 1 (1 when
// that sum is 0); the sum of an outer product is the product of the sums.
double normaliser(const matrix& U, const matrix& w, const matrix& V, int terms) {
  double s = 0;
  for (int t = 0; t < terms; t++) {
    double su = 0, sv = 0;
    for (int i = 0; i < U.m; i++) su += U.z[t][i];
    for (int i = 0; i < V.m; i++) sv += V.z[t][i];
    s += w.x[t] * su * sv;
  }
  return s != 0 ? 1 / s : 1;
}

int termCount(const matrix& w, int terms) { return std::max(0, std::min(terms, w.mn)); }

}  // namespace

matrix& matrix::convolveSvd(const matrix& S, const matrix& U, const matrix& w, const matrix& V, int terms,
                            bool normalise, bool progress) {
  if (&S == this) {
    matrix s(S);
    return convolveSvd(s, U, w, V, terms, normalise, progress);
  }
  terms = termCount(w, terms);
  dim(S.m, S.n);
  zero();
  const double c = normalise ? normaliser(U, w, V, terms) : 1;
  matrix a, b;
  for (int t = 0; t < terms; t++) {
    termProfiles(U, w, V, t, c, a, b);
    if (t == 0) {
      convolveSeparable(a, b, S);
    } else {
      if (progress) StepProgress();
      addCorrelateSeparable(a, b, S);
    }
  }
  return *this;
}

matrix& matrix::convolveSvdAdjoint(const matrix& S, const matrix& U, const matrix& w, const matrix& V, int terms,
                                   bool normalise) {
  if (&S == this) {
    matrix s(S);
    return convolveSvdAdjoint(s, U, w, V, terms, normalise);
  }
  terms = termCount(w, terms);
  if (terms == 0) return zero();
  const double c = normalise ? normaliser(U, w, V, terms) : 1;
  matrix a, b;
  for (int t = 0; t < terms; t++) {
    termProfiles(U, w, V, t, c, a, b);
    if (t == 0)
      convolveSeparableAdjoint(a, b, S);
    else
      addConvolveSeparable(a, b, S);
  }
  return *this;
}

layer& layer::convolveSeparable(const matrix& U, const matrix& w, const matrix& V, int terms, bool normalise,
                                bool cond) {
  terms = termCount(w, terms);
  int planesDone = 0;
  for (int i = 0; i < channels; i++)
    if (channelProcessed(i, cond)) planesDone++;
  if (planesDone == 0 || count == 0) return *this;
  if (terms > 0) StartProgress(static_cast<float>(terms) * planesDone);
  matrix copy;
  for (int i = 0; i < channels; i++) {
    if (!channelProcessed(i, cond)) continue;
    copy = planes[i];
    planes[i].convolveSvd(copy, U, w, V, terms, normalise, true);
  }
  return *this;
}

// ---- The separable operator pair of the deconvolution ---------------------------------------------

namespace {

struct SeparableKernel {
  const matrix* U = nullptr;
  const matrix* w = nullptr;
  const matrix* V = nullptr;
  int terms = 0;
  bool normalise = false;
};

SeparableKernel separableKernel;

}  // namespace

void SetSeparableKernel(const matrix* U, const matrix* w, const matrix* V, int terms, bool normalise) {
  separableKernel = {U, w, V, terms, normalise};
}

matrix& matrix::applySeparableOperator(const matrix& in) {
  const SeparableKernel& k = separableKernel;
  if (!k.U || !k.w || !k.V) return *this;
  return convolveSvd(in, *k.U, *k.w, *k.V, k.terms, k.normalise, false);
}

matrix& matrix::applySeparableOperatorAdjoint(const matrix& in) {
  const SeparableKernel& k = separableKernel;
  if (!k.U || !k.w || !k.V) return *this;
  return convolveSvdAdjoint(in, *k.U, *k.w, *k.V, k.terms, k.normalise);
}
