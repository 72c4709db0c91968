// SIMD and plain sums of float pairs for the correlation measures.

#include "multiimage/moments.h"

#include "numeric/simd.h"

namespace {

#if VIQ_HAVE_SSE2
// Accumulates sums over pairs of floats in double precision, either raw moments or products about
// given means. With useSimd set, an SSE2 loop takes the pairs in blocks of four and a plain loop
// finishes the remainder; otherwise the plain loop does it all. Results are added to what the
// caller's totals already hold, so a plane can be summed row by row or run by run, starting from
// zeroed totals.
inline __m128d lowHalf(__m128 v) { return _mm_cvtps_pd(v); }
// The widening reads only the two low floats, so the upper pair is moved down first: (a0, a1, a2,
// a3) gives (a2, a3).
inline __m128d highHalf(__m128 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
inline double lanes(__m128d v) {
  double t[2];
  _mm_storeu_pd(t, v);
  return t[0] + t[1];
}

// Raw sums of four pairs at a time over [0, n); returns the count done (a multiple of 4).
int momentsSse(const float* a, const float* b, int n, MomentSums& s) {
  __m128d sa = _mm_setzero_pd(), sb = sa, sab = sa, saa = sa, sbb = sa;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 va = _mm_loadu_ps(a + i), vb = _mm_loadu_ps(b + i);
    for (int h = 0; h < 2; h++) {
      const __m128d x = h ? highHalf(va) : lowHalf(va), y = h ? highHalf(vb) : lowHalf(vb);
      sa = _mm_add_pd(sa, x);
      sb = _mm_add_pd(sb, y);
      sab = _mm_add_pd(sab, _mm_mul_pd(x, y));
      saa = _mm_add_pd(saa, _mm_mul_pd(x, x));
      sbb = _mm_add_pd(sbb, _mm_mul_pd(y, y));
    }
  }
  s.a += lanes(sa);
  s.b += lanes(sb);
  s.ab += lanes(sab);
  s.aa += lanes(saa);
  s.bb += lanes(sbb);
  // Only the pairs done here are counted, since addPlain adds the rest of the run to k itself.
  s.k += i;
  return i;
}
#endif

inline void addPlain(const float* a, const float* b, int from, int to, MomentSums& s) {
  for (int i = from; i < to; i++) {
    const double x = a[i], y = b[i];
    s.a += x;
    s.b += y;
    s.ab += x * y;
    s.aa += x * x;
    s.bb += y * y;
  }
  s.k += to - from;
}

}  // namespace

void AddPairSums(const float* a, const float* b, int n, double& sa, double& sb) {
  int i = 0;
#if VIQ_HAVE_SSE2
  if (useSimd) {
    __m128d la = _mm_setzero_pd(), lb = la;
    for (; i + 4 <= n; i += 4) {
      const __m128 va = _mm_loadu_ps(a + i), vb = _mm_loadu_ps(b + i);
      la = _mm_add_pd(la, _mm_add_pd(lowHalf(va), highHalf(va)));
      lb = _mm_add_pd(lb, _mm_add_pd(lowHalf(vb), highHalf(vb)));
    }
    sa += lanes(la);
    sb += lanes(lb);
  }
#endif
  for (; i < n; i++) {
    sa += a[i];
    sb += b[i];
  }
}

void AddCentredProducts(const float* a, const float* b, int n, float ma, float mb, double& sab, double& saa,
                        double& sbb) {
  int i = 0;
#if VIQ_HAVE_SSE2
  if (useSimd) {
    const __m128d da = _mm_set1_pd(ma), db = _mm_set1_pd(mb);
    __m128d lab = _mm_setzero_pd(), laa = lab, lbb = lab;
    for (; i + 4 <= n; i += 4) {
      const __m128 va = _mm_loadu_ps(a + i), vb = _mm_loadu_ps(b + i);
      for (int h = 0; h < 2; h++) {
        const __m128d x = _mm_sub_pd(h ? highHalf(va) : lowHalf(va), da);
        const __m128d y = _mm_sub_pd(h ? highHalf(vb) : lowHalf(vb), db);
        lab = _mm_add_pd(lab, _mm_mul_pd(x, y));
        laa = _mm_add_pd(laa, _mm_mul_pd(x, x));
        lbb = _mm_add_pd(lbb, _mm_mul_pd(y, y));
      }
    }
    sab += lanes(lab);
    saa += lanes(laa);
    sbb += lanes(lbb);
  }
#endif
  // The means are widened before the subtraction, as in the vector loop, so both forms sum the
  // same terms.
  const double dma = ma, dmb = mb;
  for (; i < n; i++) {
    const double x = a[i] - dma, y = b[i] - dmb;
    sab += x * y;
    saa += x * x;
    sbb += y * y;
  }
}

void AddMomentsUnmasked(const float* a, const float* b, int n, const bitmask& exclude, MomentSums& s, int first) {
  ForCountedRuns(exclude, first, n, [&](int from, int to) {
#if VIQ_HAVE_SSE2
    // Of a run of 10 pairs the vector kernel takes 8, from moves on by 8 and addPlain adds the
    // last 2. Runs shorter than 4 go wholly to addPlain.
    if (useSimd) from += momentsSse(a + from, b + from, to - from, s);
#endif
    addPlain(a, b, from, to, s);
  });
}
