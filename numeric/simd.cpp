#include "numeric/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// Viqworker has no switch: its vector kernels always run (it needs a processor with AVX).
#if VIQ_WORKER
bool useSimd = true;
#else
bool useSimd = false;
#endif

std::uint32_t CpuidFeatures() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) return d;
#endif
  return 0;
}

bool ProcessorHasSse2() {
  std::uint32_t edx = CpuidFeatures();
  return VIQ_HAVE_SSE2 && (edx & (1u << 25)) && (edx & (1u << 26));
}
