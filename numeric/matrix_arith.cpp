// Element-wise arithmetic and reductions of `matrix`, each with its SIMD kernel and plain loop.

#include <cstring>

#include "numeric/matrix2.h"
#include "numeric/simd.h"

matrix& matrix::fillSse(float v) {
  int i = 0;
#if VIQ_HAVE_SSE2
  __m128 value = _mm_set1_ps(v);
  for (; i + 4 <= mn; i += 4) _mm_stream_ps(x + i, value);
  _mm_sfence();
#endif
  for (; i < mn; i++) x[i] = v;
  return *this;
}

matrix& matrix::copySse(const matrix& source) {
  int i = 0;
#if VIQ_HAVE_SSE2
  const float* s = source.x;
  for (; i + 4 <= mn; i += 4) {
    _mm_prefetch(reinterpret_cast<const char*>(s + i) + 1024, _MM_HINT_NTA);
    _mm_stream_ps(x + i, _mm_load_ps(s + i));
  }
  _mm_sfence();
#endif
  for (; i < mn; i++) x[i] = source.x[i];
  return *this;
}

matrix& matrix::fill(float v) {
  if (useSimd) return fillSse(v);
  for (int i = 0; i < mn; i++) x[i] = v;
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
