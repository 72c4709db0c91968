// Row kernels of the directional difference operators in their SSE and plain forms.

#include "resize/plad_rows.h"

#include "numeric/simd.h"

namespace pladrows {

namespace {

#if VIQ_WORKER && defined(__AVX__)
// Viqworker's build takes eight columns per step before the four-column steps (the same float
// operations per element). co and si of the eight pairs at o.
inline void splitPairs(const float* o, __m256& co, __m256& si) {
  // The 256-bit shuffle works inside each 128-bit half, so the halves are regrouped first: lo
  // holds pairs 0 to 3 and hi pairs 4 to 7, first becomes pairs 0, 1, 4, 5 and second pairs 2, 3,
  // 6, 7. The even positions then give co 0 to 7 in column order and the odd positions si.
  const __m256 lo = _mm256_loadu_ps(o), hi = _mm256_loadu_ps(o + 8);
  const __m256 first = _mm256_permute2f128_ps(lo, hi, 0x20), second = _mm256_permute2f128_ps(lo, hi, 0x31);
  co = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
  si = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
}
#endif

// The along and across values of one cell (the plain form of the four-column step).
inline void cellValues(const float* a, const float* b, const DirectionalRow& r, int c, float& along,
                       float& across) {
  // Both differences run over the diagonals of the cell, so column c + 1 of both rows must exist.
  // With a = (1, 2), b = (3, 5), co = 0.6 and si = 0.8, d1 = 4 and d2 = 1, which gives along = 3.2
  // - 0.6 = 2.6 and across = 2.4 + 0.8 = 3.2 before weighting.
  const float d1 = b[c + 1] - a[c], d2 = b[c] - a[c + 1];
  const float co = r.o[c].co, si = r.o[c].si;
  along = si * d1 - co * d2;
  across = co * d1 + si * d2;
  if (r.alongWeight) along = r.alongWeight[c] * along;
  if (r.acrossWeight) across = r.acrossWeight[c] * across;
}

}  // namespace

// The loops share c, so a narrower one resumes where the wider one stopped: with all forms
// compiled in and simd set, n = 15 takes one step of eight, one of four and three single cells.
// Null outputs, not null weights, decide which values are skipped.
void directionalForward(const float* a, const float* b, const DirectionalRow& r, float* along, float* across,
                        int n, bool simd) {
  int c = 0;
#if VIQ_WORKER && defined(__AVX__)
  if (simd) {
    // Reading the pairs as floats relies on orientationPair being exactly two packed floats, co
    // before si; the pair of cell c then starts at o + 2 * c.
    const float* o = reinterpret_cast<const float*>(r.o);
    // The loads at c + 1 reach sample c + 8, which this bound keeps at or below n, the last of the
    // n + 1 samples.
    for (; c + 8 <= n; c += 8) {
      const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(b + c + 1), _mm256_loadu_ps(a + c));
      const __m256 d2 = _mm256_sub_ps(_mm256_loadu_ps(b + c), _mm256_loadu_ps(a + c + 1));
      __m256 co, si;
      splitPairs(o + 2 * c, co, si);
      if (along) {
        __m256 v = _mm256_sub_ps(_mm256_mul_ps(si, d1), _mm256_mul_ps(co, d2));
        if (r.alongWeight) v = _mm256_mul_ps(_mm256_loadu_ps(r.alongWeight + c), v);
        _mm256_storeu_ps(along + c, v);
      }
      if (across) {
        __m256 v = _mm256_add_ps(_mm256_mul_ps(co, d1), _mm256_mul_ps(si, d2));
        if (r.acrossWeight) v = _mm256_mul_ps(_mm256_loadu_ps(r.acrossWeight + c), v);
        _mm256_storeu_ps(across + c, v);
      }
    }
  }
#endif
#if VIQ_HAVE_SSE2
  if (simd) {
    const float* o = reinterpret_cast<const float*>(r.o);
    for (; c + 4 <= n; c += 4) {
      const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(b + c + 1), _mm_loadu_ps(a + c));
      const __m128 d2 = _mm_sub_ps(_mm_loadu_ps(b + c), _mm_loadu_ps(a + c + 1));
      const __m128 lo = _mm_loadu_ps(o + 2 * c), hi = _mm_loadu_ps(o + 2 * c + 4);
      const __m128 co = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 si = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
      if (along) {
        __m128 v = _mm_sub_ps(_mm_mul_ps(si, d1), _mm_mul_ps(co, d2));
        if (r.alongWeight) v = _mm_mul_ps(_mm_loadu_ps(r.alongWeight + c), v);
        _mm_storeu_ps(along + c, v);
      }
      if (across) {
        __m128 v = _mm_add_ps(_mm_mul_ps(co, d1), _mm_mul_ps(si, d2));
        if (r.acrossWeight) v = _mm_mul_ps(_mm_loadu_ps(r.acrossWeight + c), v);
        _mm_storeu_ps(across + c, v);
      }
    }
  }
#endif
  for (; c < n; c++) {
    float u, v;
    cellValues(a, b, r, c, u, v);
    if (along) along[c] = u;
    if (across) across[c] = v;
  }
}

// Works in two passes: cells first leave their coefficients p = s si + t co and q = t si - s co in
// the buffer, then samples gather them. With n = 1, s = 1, no across values, co = 0.6 and si =
// 0.8, p = 0.8 and q = -0.6, so a changes by (-0.8, +0.6) and b by (-0.6, +0.8).
void directionalAdjoint(float* a, float* b, const DirectionalRow& r, const float* alongValues,
                        const float* acrossValues, int n, bool simd, std::vector<float>& buffer) {
  if (n <= 0) return;
  // P[c + 1] and Q[c + 1] hold the coefficients of D1 and D2 in cell c; P[0], Q[0], P[n + 1] and
  // Q[n + 1] are 0, so that every sample j gathers a[j] -= Q[j] + P[j + 1] and
  // b[j] += P[j] + Q[j + 1] without exceptions at the ends.
  // Every inner entry is written below: only the four ends need clearing.
  if (buffer.size() < 2 * static_cast<std::size_t>(n + 2)) buffer.resize(2 * static_cast<std::size_t>(n + 2));
  // Taken after the resize, which may move the storage. P and Q are adjacent runs of n + 2 floats;
  // the buffer never shrinks here, so reuse across rows avoids reallocation.
  float* P = buffer.data();
  float* Q = P + n + 2;
  // A reused buffer still holds coefficients of an earlier row, possibly of another length, so the
  // ends are cleared on each call.
  P[0] = P[n + 1] = Q[0] = Q[n + 1] = 0.0f;
  int c = 0;
#if VIQ_WORKER && defined(__AVX__)
  if (simd) {
    const float* o = reinterpret_cast<const float*>(r.o);
    for (; c + 8 <= n; c += 8) {
      __m256 co, si;
      splitPairs(o + 2 * c, co, si);
      __m256 p = _mm256_setzero_ps(), q = _mm256_setzero_ps();
      if (alongValues) {
        __m256 s = _mm256_loadu_ps(alongValues + c);
        // The weight is applied here as well as in the forward pass because the transpose of W D
        // is D' W; already weighted values therefore end up weighted twice.
        if (r.alongWeight) s = _mm256_mul_ps(_mm256_loadu_ps(r.alongWeight + c), s);
        p = _mm256_mul_ps(s, si);
        q = _mm256_sub_ps(q, _mm256_mul_ps(s, co));
      }
      if (acrossValues) {
        __m256 t = _mm256_loadu_ps(acrossValues + c);
        if (r.acrossWeight) t = _mm256_mul_ps(_mm256_loadu_ps(r.acrossWeight + c), t);
        p = _mm256_add_ps(p, _mm256_mul_ps(t, co));
        q = _mm256_add_ps(q, _mm256_mul_ps(t, si));
      }
      // Stored one place to the right; the last entry reached is at most P[n], so the cleared ends
      // stay 0.
      _mm256_storeu_ps(P + c + 1, p);
      _mm256_storeu_ps(Q + c + 1, q);
    }
  }
#endif
#if VIQ_HAVE_SSE2
  if (simd) {
    const float* o = reinterpret_cast<const float*>(r.o);
    for (; c + 4 <= n; c += 4) {
      const __m128 lo = _mm_loadu_ps(o + 2 * c), hi = _mm_loadu_ps(o + 2 * c + 4);
      const __m128 co = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 si = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
      __m128 p = _mm_setzero_ps(), q = _mm_setzero_ps();
      if (alongValues) {
        __m128 s = _mm_loadu_ps(alongValues + c);
        if (r.alongWeight) s = _mm_mul_ps(_mm_loadu_ps(r.alongWeight + c), s);
        p = _mm_mul_ps(s, si);
        q = _mm_sub_ps(q, _mm_mul_ps(s, co));
      }
      if (acrossValues) {
        __m128 t = _mm_loadu_ps(acrossValues + c);
        if (r.acrossWeight) t = _mm_mul_ps(_mm_loadu_ps(r.acrossWeight + c), t);
        p = _mm_add_ps(p, _mm_mul_ps(t, co));
        q = _mm_add_ps(q, _mm_mul_ps(t, si));
      }
      _mm_storeu_ps(P + c + 1, p);
      _mm_storeu_ps(Q + c + 1, q);
    }
  }
#endif
  for (; c < n; c++) {
    const float co = r.o[c].co, si = r.o[c].si;
    // Starting from 0 lets an absent term drop out, and with both value rows null a and b gain
    // nothing.
    float p = 0, q = 0;
    if (alongValues) {
      const float s = r.alongWeight ? r.alongWeight[c] * alongValues[c] : alongValues[c];
      p = s * si;
      q = q - s * co;
    }
    if (acrossValues) {
      const float t = r.acrossWeight ? r.acrossWeight[c] * acrossValues[c] : acrossValues[c];
      p = p + t * co;
      q = q + t * si;
    }
    P[c + 1] = p;
    Q[c + 1] = q;
  }
  // The second pass counts samples, n + 1 of them, not cells. Neighbouring cells share a sample,
  // so gathering from P and Q lets a vector step write disjoint samples instead of overlapping
  // ones.
  int j = 0;
#if VIQ_WORKER && defined(__AVX__)
  if (simd)
    for (; j + 8 <= n + 1; j += 8) {
      // The coefficients are subtracted one after the other, as in the plain loop; summing them
      // first could round differently. For n = 7 a single step covers all eight samples, and its
      // load at P + 1 ends on the cleared P[8].
      const __m256 aj = _mm256_sub_ps(_mm256_sub_ps(_mm256_loadu_ps(a + j), _mm256_loadu_ps(Q + j)),
                                      _mm256_loadu_ps(P + j + 1));
      const __m256 bj = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(b + j), _mm256_loadu_ps(P + j)),
                                      _mm256_loadu_ps(Q + j + 1));
      _mm256_storeu_ps(a + j, aj);
      _mm256_storeu_ps(b + j, bj);
    }
#endif
#if VIQ_HAVE_SSE2
  if (simd)
    for (; j + 4 <= n + 1; j += 4) {
      const __m128 aj =
          _mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(a + j), _mm_loadu_ps(Q + j)), _mm_loadu_ps(P + j + 1));
      const __m128 bj =
          _mm_add_ps(_mm_add_ps(_mm_loadu_ps(b + j), _mm_loadu_ps(P + j)), _mm_loadu_ps(Q + j + 1));
      _mm_storeu_ps(a + j, aj);
      _mm_storeu_ps(b + j, bj);
    }
#endif
  // Runs up to and including n: the last sample takes Q[n] and P[n] from the last cell and zeros
  // from beyond it.
  for (; j <= n; j++) {
    a[j] = (a[j] - Q[j]) - P[j + 1];
    b[j] = (b[j] + P[j]) + Q[j + 1];
  }
}

}  // namespace pladrows
