#pragma once
// The program-wide SIMD switch and the processor test behind it.
//
// Every matrix operation with a SIMD form reads `useSimd` once per call and runs either its
// 4-float SSE kernel or its plain loop; both always exist and mean the same.

#include <cstdint>

#if defined(__SSE2__)
#define VIQ_HAVE_SSE2 1
#include <emmintrin.h>
#include <xmmintrin.h>
#if defined(__AVX__)
#include <immintrin.h>
#endif
#else
#define VIQ_HAVE_SSE2 0
#endif

extern bool useSimd;

// The feature word EDX of CPUID leaf 1 (bit 25 SSE, bit 26 SSE2); 0 where there is no such word.
std::uint32_t CpuidFeatures();

// True when the processor reports both SSE and SSE2 and this build has the SSE kernels.
bool ProcessorHasSse2();

// The number of floats from the address to the next 16-byte boundary (0 when on one).
inline int FloatsToAlignment(const float* p) {
  auto a = reinterpret_cast<std::uintptr_t>(p);
  return static_cast<int>(((16 - (a & 15)) & 15) / sizeof(float));
}
